// The schema graph: compilation of schema objects into nodes, and the check
// of a JSON value against a node.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "api/openapi/openapi.h"
#include "base/core/base64.h"
#include "base/core/text.h"

namespace daze::openapi {

// Compiles JSON schema objects into a graph of Schema nodes and checks JSON values against it.
// Compilation enters through Schemas::Compile; Impl::Fill reads the keywords of one schema object
// and goes back through Compile and Ref for the schemas inside it. Nodes point at one another with
// plain pointers and belong to the Impl that made them, so the Schemas object must outlive every
// use of a node. Validate then walks value and graph side by side through Check, which tracks the
// current path and gathers failures instead of stopping at the first.
enum class Type : uint8_t { kAny, kString, kInteger, kNumber, kBoolean, kArray, kObject };
enum class Format : uint8_t { kNone, kInt32, kInt64, kDate, kDateTime, kByte };

// One compiled schema object. A member left at its initial value constrains nothing. The Schema
// pointers are not owned here and may lead back to this same node.
struct Schema {
  Type type = Type::kAny;
  // Kept as text because TypeOf returns a view of it.
  std::string type_name;
  Format format = Format::kNone;
  bool nullable = false;
  std::vector<const Schema*> all_of;
  std::vector<const Schema*> one_of;
  // In document order, which is also the order in which defaults are added.
  std::vector<std::pair<std::string, const Schema*>> properties;
  std::vector<std::string> required;
  // Matters only while additional is null; once there is a schema for the other members, that
  // schema decides.
  bool additional_allowed = true;
  const Schema* additional = nullptr;
  std::optional<uint64_t> min_properties;
  const Schema* items = nullptr;
  std::optional<uint64_t> min_items, max_items;
  std::vector<json::Value> enum_values;
  // Kept as JSON values so that a failure message can print the number from the document.
  std::optional<json::Value> minimum, maximum;
  std::optional<uint64_t> min_length, max_length;
  std::unique_ptr<RE2> pattern;
  std::optional<json::Value> default_value;

  const Schema* Property(std::string_view name) const {
    for (const auto& [k, s] : properties) {
      if (k == name) return s;
    }
    return nullptr;
  }
};

namespace {

// "null" is not among the names, and Fill turns nullopt into a build error.
std::optional<Type> TypeNamed(std::string_view name) {
  if (name == "string") return Type::kString;
  if (name == "integer") return Type::kInteger;
  if (name == "number") return Type::kNumber;
  if (name == "boolean") return Type::kBoolean;
  if (name == "array") return Type::kArray;
  if (name == "object") return Type::kObject;
  return std::nullopt;
}

// Fill passes over these keywords without looking at their values, so readOnly and writeOnly do
// not affect a check.
bool Annotation(std::string_view key) {
  return key == "description" || key == "title" || key == "example" || key == "readOnly" || key == "writeOnly" ||
         key.starts_with("x-");
}

// Counts the bytes that do not continue a UTF-8 character; continuation bytes have the form
// 10xxxxxx. "é" is the two bytes C3 A9 and counts as 1.
uint64_t CodePoints(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The bounds check comes first, so callers may ask beyond the end of the text and simply get
// false.
bool Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD" by its shape.
bool DateShape(std::string_view s) {
  // Digits and dashes are tested, not the calendar: "2024-99-99" passes.
  return s.size() == 10 && Digits(s, 0, 4) && s[4] == '-' && Digits(s, 5, 2) && s[7] == '-' && Digits(s, 8, 2);
}

// RFC 3339 date-time by its shape: date "T" hh:mm:ss [.fraction] zone.
bool DateTimeShape(std::string_view s) {
  // The shortest form, "2024-01-01T00:00:00Z", has 20 characters, so the fixed positions read
  // below all exist.
  if (s.size() < 20 || !DateShape(s.substr(0, 10)) || (s[10] != 'T' && s[10] != 't')) return false;
  if (!Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2)) return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    // A dot needs at least one digit after it: "00:00:00.Z" is refused.
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  // All that is left must be the zone, so trailing text fails. An offset needs its colon: "+02:00"
  // fits, "+0200" does not.
  std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2) && zone[3] == ':' &&
         Digits(zone, 4, 2);
}

std::string Quoted(const json::Value& v) {
  auto text = json::Encode(v);
  return text ? *text : "?";
}

Result<uint64_t> Count(const json::Value& v, std::string_view where, std::string_view key) {
  auto n = v.as_int64();
  if (!n || *n < 0) return Errorf("{}: {} must be a non-negative integer", where, key);
  return static_cast<uint64_t>(*n);
}

}  // namespace

struct Schemas::Impl {
  const json::Value& root;
  // A deque because emplace_back leaves earlier elements where they are. Compile and Ref hold a
  // node pointer while Fill adds more nodes, and a growing vector would leave that pointer
  // dangling.
  std::deque<Schema> nodes;
  // Keyed by the text of the reference, so every use of "#/a/b" shares one node. std::less<> lets
  // find take a string_view without building a string.
  std::map<std::string, Schema*, std::less<>> by_ref;

  explicit Impl(const json::Value& r) : root(r) {}

  Result<const Schema*> Ref(std::string_view ref, std::string_view where) {
    if (auto it = by_ref.find(ref); it != by_ref.end()) return it->second;
    if (!ref.starts_with("#")) return Errorf("{}: $ref {} is not inside the document", where, Quote(ref));
    const json::Value* v = &root;
    // rest keeps its leading slash from round to round: "#/a/b" gives "/a/b", then "/b", then "".
    // A lone "#" skips the loop and names the whole document.
    std::string_view rest = ref.substr(1);
    while (!rest.empty()) {
      if (rest[0] != '/') return Errorf("{}: $ref {} is no JSON pointer", where, Quote(ref));
      rest.remove_prefix(1);
      size_t slash = rest.find('/');
      std::string seg = json::PointerUnescape(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      if (v->is_object()) {
        v = v->Find(seg);
      } else if (v->is_array()) {
        // For an array the whole segment must be a number in range. "1x" leaves text over and ""
        // does not parse, so both name nothing.
        size_t i = 0;
        auto [p, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), i);
        v = ec == std::errc() && p == seg.data() + seg.size() && i < v->size() ? &v->At(i) : nullptr;
      } else {
        v = nullptr;
      }
      if (!v) return Errorf("{}: $ref {} names nothing", where, Quote(ref));
    }
    Schema* node = &nodes.emplace_back();
    // Registered before Fill runs: a schema that refers to itself then finds this node in by_ref
    // and links to it, where otherwise compilation would recurse without end.
    by_ref.emplace(std::string(ref), node);
    // The reference is passed as the place, so an error inside the target names the target and not
    // the spot that referred to it.
    if (Error err = Fill(node, *v, ref)) return err;
    return node;
  }

  Result<const Schema*> Compile(const json::Value& v, std::string_view where) {
    if (v.is_object()) {
      // A reference returns the shared node itself and adds no wrapper. The $ref branch in Fill
      // serves a target that is in turn a reference.
      if (const json::Value* ref = v.Find("$ref")) {
        if (!ref->is_string()) return Errorf("{}: $ref must be a string", where);
        return Ref(*ref->as_string(), where);
      }
    }
    Schema* node = &nodes.emplace_back();
    if (Error err = Fill(node, v, where)) return err;
    return node;
  }

  // Reads one schema object into s, whose address may already be linked from other nodes. The
  // first malformed or unsupported keyword ends it with an error that names the place.
  Error Fill(Schema* s, const json::Value& v, std::string_view where) {
    // false gets past this line and is refused by the next; additionalProperties deals with its
    // own booleans before it would call Compile.
    if (v.is_bool() && *v.as_bool()) return {};  // true: anything
    if (!v.is_object()) return Errorf("{}: a schema must be an object", where);
    if (const json::Value* ref = v.Find("$ref")) {
      // A reference beside other keywords: the reference alone counts.
      if (!ref->is_string()) return Errorf("{}: $ref must be a string", where);
      DAZE_ASSIGN_OR_RETURN(const Schema* target, Ref(*ref->as_string(), where));
      // Treated as an allOf with one part: this node keeps the type kAny, and TypeOf, DefaultOf,
      // AdmitsNull and Run reach the target through all_of.
      s->all_of.push_back(target);
      return {};
    }
    for (const json::Member& m : *v.as_object()) {
      const std::string at = fmt::format("{}/{}", where, json::PointerEscape(m.key));
      const json::Value& x = m.value;
      if (Annotation(m.key)) continue;
      if (m.key == "type") {
        auto t = x.is_string() ? TypeNamed(*x.as_string()) : std::nullopt;
        if (!t) return Errorf("{}: unsupported type {}", at, Quote(Quoted(x)));
        s->type = *t;
        s->type_name = *x.as_string();
      } else if (m.key == "format") {
        if (!x.is_string()) return Errorf("{}: format must be a string", at);
        const std::string& f = *x.as_string();
        s->format = f == "int32"       ? Format::kInt32
                    : f == "int64"     ? Format::kInt64
                    : f == "date"      ? Format::kDate
                    : f == "date-time" ? Format::kDateTime
                    : f == "byte"      ? Format::kByte
                                       : Format::kNone;
      } else if (m.key == "nullable") {
        s->nullable = x.as_bool().value_or(false);
      } else if (m.key == "allOf") {
        if (!x.is_array() || x.size() == 0) return Errorf("{}: allOf must be a non-empty array", at);
        for (size_t i = 0; i < x.size(); ++i) {
          DAZE_ASSIGN_OR_RETURN(const Schema* sub, Compile(x.At(i), fmt::format("{}/{}", at, i)));
          s->all_of.push_back(sub);
        }
      } else if (m.key == "oneOf") {
        if (!x.is_array() || x.size() == 0) return Errorf("{}: oneOf must be a non-empty array", at);
        for (size_t i = 0; i < x.size(); ++i) {
          DAZE_ASSIGN_OR_RETURN(const Schema* sub, Compile(x.At(i), fmt::format("{}/{}", at, i)));
          s->one_of.push_back(sub);
        }
      } else if (m.key == "properties") {
        if (!x.is_object()) return Errorf("{}: properties must be an object", at);
        for (const json::Member& p : *x.as_object()) {
          DAZE_ASSIGN_OR_RETURN(const Schema* sub, Compile(p.value, fmt::format("{}/{}", at, json::PointerEscape(p.key))));
          s->properties.emplace_back(p.key, sub);
        }
      } else if (m.key == "required") {
        if (!x.is_array()) return Errorf("{}: required must be an array", at);
        for (const json::Value& r : *x.as_array()) {
          if (!r.is_string()) return Errorf("{}: required names must be strings", at);
          s->required.push_back(*r.as_string());
        }
      } else if (m.key == "additionalProperties") {
        if (x.is_bool()) {
          s->additional_allowed = *x.as_bool();
        } else {
          DAZE_ASSIGN_OR_RETURN(s->additional, Compile(x, at));
        }
      } else if (m.key == "items") {
        if (!x.is_object() && !x.is_bool()) return Errorf("{}: items must be one schema", at);
        DAZE_ASSIGN_OR_RETURN(s->items, Compile(x, at));
      } else if (m.key == "minProperties") {
        DAZE_ASSIGN_OR_RETURN(s->min_properties, Count(x, at, m.key));
      } else if (m.key == "minItems") {
        DAZE_ASSIGN_OR_RETURN(s->min_items, Count(x, at, m.key));
      } else if (m.key == "maxItems") {
        DAZE_ASSIGN_OR_RETURN(s->max_items, Count(x, at, m.key));
      } else if (m.key == "minLength") {
        DAZE_ASSIGN_OR_RETURN(s->min_length, Count(x, at, m.key));
      } else if (m.key == "maxLength") {
        DAZE_ASSIGN_OR_RETURN(s->max_length, Count(x, at, m.key));
      } else if (m.key == "minimum" || m.key == "maximum") {
        if (!x.is_number()) return Errorf("{}: {} must be a number", at, m.key);
        (m.key == "minimum" ? s->minimum : s->maximum) = x;
      } else if (m.key == "enum") {
        if (!x.is_array() || x.size() == 0) return Errorf("{}: enum must be a non-empty array", at);
        s->enum_values = *x.as_array();
      } else if (m.key == "pattern") {
        if (!x.is_string()) return Errorf("{}: pattern must be a string", at);
        RE2::Options o;
        // A bad pattern is reported through the error below, so RE2 does not have to log it as
        // well.
        o.set_log_errors(false);
        auto re = std::make_unique<RE2>(*x.as_string(), o);
        if (!re->ok()) return Errorf("{}: pattern {}: {}", at, Quote(*x.as_string()), re->error());
        s->pattern = std::move(re);
      } else if (m.key == "default") {
        // Stored without being checked against the schema. Once filled into an object it is
        // checked like any member that was sent.
        s->default_value = x;
      } else {
        return Errorf("{}: unsupported keyword {}", where, Quote(m.key));
      }
    }
    return {};
  }
};

Schemas::Schemas(const json::Value& root) : impl_(std::make_unique<Impl>(root)) {}
Schemas::~Schemas() = default;

Result<const Schema*> Schemas::Compile(const json::Value& schema, std::string_view where) {
  return impl_->Compile(schema, where);
}

// The node's own type wins, then the first allOf part that yields one, then the first oneOf part
// alone. The view points into a node and lasts only as long as the graph.
std::string_view TypeOf(const Schema& s) {
  if (s.type != Type::kAny) return s.type_name;
  for (const Schema* sub : s.all_of) {
    if (std::string_view t = TypeOf(*sub); !t.empty()) return t;
  }
  if (!s.one_of.empty()) return TypeOf(*s.one_of.front());
  return "";
}

// The node's own default comes before those of its allOf parts, which are tried in order; oneOf is
// not searched. The pointer leads into a node, so FillDefaults copies the value from there.
const json::Value* DefaultOf(const Schema& s) {
  if (s.default_value) return &*s.default_value;
  for (const Schema* sub : s.all_of) {
    if (const json::Value* d = DefaultOf(*sub)) return d;
  }
  return nullptr;
}

namespace {

// Whether null is admitted, as OpenAPI 3.0.3 reads it: "nullable" counts
// only beside a type of the same node (without a type null passes the type
// anyway), and every other keyword keeps its meaning: each allOf part must
// admit null, exactly one oneOf part, and an enum must list it.
bool AdmitsNull(const Schema& s) {
  // Take {"nullable": true, "allOf": [A]} where A has type object and is not nullable. This node
  // has no type, so its nullable is not consulted; A fails this line, and null is refused.
  if (s.type != Type::kAny && !s.nullable) return false;
  for (const Schema* sub : s.all_of) {
    if (!AdmitsNull(*sub)) return false;
  }
  if (!s.one_of.empty() && std::count_if(s.one_of.begin(), s.one_of.end(), [](const Schema* sub) {
                             return AdmitsNull(*sub);
                           }) != 1) {
    return false;
  }
  if (!s.enum_values.empty() &&
      std::none_of(s.enum_values.begin(), s.enum_values.end(), [](const json::Value& e) { return e.is_null(); })) {
    return false;
  }
  return true;
}

std::string_view Article(Type t) {
  switch (t) {
    case Type::kString: return "a string";
    case Type::kInteger: return "an integer";
    case Type::kNumber: return "a number";
    case Type::kBoolean: return "a boolean";
    case Type::kArray: return "an array";
    case Type::kObject: return "an object";
    case Type::kAny: break;
  }
  return "a value";
}

// A number read once: its exact integer when the literal is one, else its
// value as a double.
struct Num {
  std::optional<int64_t> i;
  double d = 0;
  bool integral = false;
  // For 7, i is 7. 1e20 is beyond int64, so i stays empty while integral is true. 1.5 has neither.
  explicit Num(const json::Value& v) : i(v.as_int64()) {
    if (i) {
      d = static_cast<double>(*i);
      integral = true;
    } else {
      d = v.as_double().value_or(0);
      integral = std::isfinite(d) && std::floor(d) == d;
    }
  }
  // Two exact integers are compared as integers, because doubles merge large neighbours:
  // 9007199254740993 and 9007199254740992 become the same double.
  bool operator<(const Num& o) const { return i && o.i ? *i < *o.i : d < o.d; }
};

bool HasType(Type t, const json::Value& v, const std::optional<Num>& num) {
  switch (t) {
    case Type::kAny: return true;
    case Type::kString: return v.is_string();
    // Goes by value, so 1e20 counts as an integer; its range is left to the format check in
    // Number.
    case Type::kInteger: return num && num->integral;
    case Type::kNumber: return v.is_number();
    case Type::kBoolean: return v.is_bool();
    case Type::kArray: return v.is_array();
    case Type::kObject: return v.is_object();
  }
  return false;
}

// One walk over a value. path works as a stack: whoever pushes a step pops it after the call, so
// Fail can build the pointer at any depth, and values that pass cost no string building.
struct Check {
  std::vector<Failure>* out;
  bool fill;
  bool* filled;
  std::string base;
  // The place of the value being checked below `base`: member names, or
  // positions (a null name).
  struct Step {
    // Borrowed from a member of the value or from a schema's required list, so that string must
    // not move while the step is on the stack.
    const std::string* key;
    size_t index;
  };
  std::vector<Step> path;

  void Fail(std::string message) {
    // With base "/body" and the steps "items" and 2, the pointer becomes "/body/items/2".
    std::string pointer = base;
    for (const Step& st : path) {
      pointer += '/';
      if (st.key) {
        pointer += json::PointerEscape(*st.key);
      } else {
        pointer += std::to_string(st.index);
      }
    }
    out->push_back({std::move(pointer), std::move(message)});
  }

  // Adds members to this object only. Objects below it get theirs when Run reaches them, including
  // those inside a default just added. A member that is present keeps its value.
  void FillDefaults(const Schema& s, json::Value& v) {
    for (const auto& [name, sub] : s.properties) {
      if (v.Find(name)) continue;
      if (const json::Value* d = DefaultOf(*sub)) {
        v.Set(name, *d);
        if (filled) *filled = true;
      }
    }
    for (const Schema* sub : s.all_of) FillDefaults(*sub, v);
  }

  void Run(const Schema& s, json::Value& v) {
    // Null is settled here in full. AdmitsNull looks at allOf, oneOf and enum itself, so going on
    // into them would report the same null more than once.
    if (v.is_null()) {
      if (!AdmitsNull(s)) Fail("value must not be null");
      return;
    }
    // The parts see the same value at the same path, so their failures add up with this node's
    // own, and defaults they fill are in place before the checks below.
    for (const Schema* sub : s.all_of) Run(*sub, v);
    if (!s.one_of.empty()) OneOf(s, v);
    std::optional<Num> num;
    if (v.is_number()) num.emplace(v);
    if (!HasType(s.type, v, num)) {
      Fail(fmt::format("value must be {}", Article(s.type)));
      return;
    }
    // From here on the kind of the value decides, not s.type: with kAny, a minLength binds a text
    // and says nothing about a number.
    Enum(s, v);
    if (num) Number(s, *num);
    if (v.is_string()) String(s, *v.as_string());
    if (v.is_array()) {
      const uint64_t n = v.size();
      if (s.min_items && n < *s.min_items) Fail(fmt::format("array must have at least {} items", *s.min_items));
      if (s.max_items && n > *s.max_items) Fail(fmt::format("array must have at most {} items", *s.max_items));
      if (s.items) {
        json::Array& items = *v.as_array();
        for (size_t i = 0; i < items.size(); ++i) {
          path.push_back({nullptr, i});
          Run(*s.items, items[i]);
          path.pop_back();
        }
      }
    }
    if (v.is_object()) Object(s, v);
  }

  // Exactly one part must match; when none does, the first part's
  // failures are reported (in "a schema or null" that is the schema).
  void OneOf(const Schema& s, json::Value& v) {
    const Schema* hit = nullptr;
    size_t matched = 0;
    for (const Schema* sub : s.one_of) {
      std::vector<Failure> scratch;
      // Each trial has its own failure list and does not fill: a part that turns out not to match
      // must leave neither failures nor defaults behind.
      Check trial{&scratch, false, nullptr, "", {}};
      trial.Run(*sub, v);
      if (scratch.empty()) {
        ++matched;
        hit = sub;
      }
    }
    if (matched > 1) {
      Fail("value matches more than one schema of oneOf");
    } else {
      // The chosen part runs once more in this Check, so that its failures carry the full path and
      // reach the caller's list.
      Run(matched == 1 ? *hit : *s.one_of.front(), v);  // fills defaults of the match
    }
  }

  void Enum(const Schema& s, const json::Value& v) {
    if (s.enum_values.empty()) return;
    for (const json::Value& e : s.enum_values) {
      if (e == v) return;
    }
    std::string allowed;
    for (const json::Value& e : s.enum_values) allowed += (allowed.empty() ? "" : ", ") + Quoted(e);
    Fail(fmt::format("value is not one of the allowed values [{}]", allowed));
  }

  void Number(const Schema& s, const Num& n) {
    // Both bounds are inclusive, since only a strictly smaller or larger number fails.
    if (s.minimum && n < Num(*s.minimum)) Fail(fmt::format("number must be at least {}", s.minimum->number_text()));
    if (s.maximum && Num(*s.maximum) < n) Fail(fmt::format("number must be at most {}", s.maximum->number_text()));
    if ((s.format == Format::kInt32 || s.format == Format::kInt64) && n.integral) {
      // 3000000000 has i but exceeds 2147483647, so int32 refuses it and int64 takes it. 1e20 has
      // no i and fits neither.
      const bool fits = n.i && (s.format == Format::kInt64 || (*n.i >= std::numeric_limits<int32_t>::min() &&
                                                               *n.i <= std::numeric_limits<int32_t>::max()));
      if (!fits) Fail(fmt::format("number must be an {} integer", s.format == Format::kInt32 ? "int32" : "int64"));
    }
  }

  // A text is told one thing wrong with it, the first of: its format (which
  // says what it is meant to be), its length, its pattern. A date written
  // "1.12.2026" is not a date; that it also misses the date's pattern adds
  // nothing.
  void String(const Schema& s, const std::string& text) {
    if (std::optional<std::string> wrong = StringFault(s, text)) Fail(std::move(*wrong));
  }

  static std::optional<std::string> StringFault(const Schema& s, const std::string& text) {
    switch (s.format) {
      case Format::kDate:
        if (!DateShape(text)) return "string is not a date (YYYY-MM-DD)";
        break;
      case Format::kDateTime:
        if (!DateTimeShape(text)) return "string is not an RFC 3339 date-time";
        break;
      case Format::kByte:
        if (!base64::DecodeStd(text)) return "string is not standard base64";
        break;
      default: break;
    }
    if (s.min_length || s.max_length) {
      // Counted only when a bound is set, as it scans the whole text.
      const uint64_t n = CodePoints(text);
      if (s.min_length && n < *s.min_length) return fmt::format("minimum string length is {}", *s.min_length);
      if (s.max_length && n > *s.max_length) return fmt::format("maximum string length is {}", *s.max_length);
    }
    // A match anywhere is enough: "[0-9]" accepts "a1", and a pattern meant for the whole text
    // needs ^ and $.
    if (s.pattern && !RE2::PartialMatch(text, *s.pattern)) {
      return fmt::format("string does not match the pattern {}", Quote(s.pattern->pattern()));
    }
    return std::nullopt;
  }

  void Object(const Schema& s, json::Value& v) {
    // Filling comes first so that a default can satisfy required and minProperties and is itself
    // checked by the loop at the end. That loop holds references into the member list, so nothing
    // may add members to v while it runs.
    if (fill) FillDefaults(s, v);
    for (const std::string& name : s.required) {
      if (v.Find(name)) continue;
      // The absent name is pushed so that the failure points at the missing member, such as
      // "/body/name", and not at the object around it.
      path.push_back({&name, 0});
      Fail("property is required");
      path.pop_back();
    }
    if (s.min_properties && v.size() < *s.min_properties) {
      Fail(fmt::format("object must have at least {} properties", *s.min_properties));
    }
    for (json::Member& m : *v.as_object()) {
      // A named property's schema comes first, then additional, and with neither
      // additional_allowed decides. Only this node's own properties are known here: if one allOf
      // part sets additionalProperties to false, it refuses members that only another part
      // declares.
      const Schema* p = s.Property(m.key);
      if (!p) p = s.additional;
      if (!p && s.additional_allowed) continue;
      path.push_back({&m.key, 0});
      if (p) {
        Run(*p, m.value);
      } else {
        Fail("property is not allowed");
      }
      path.pop_back();
    }
  }
};

}  // namespace

void Validate(const Schema& schema, json::Value& value, std::string pointer, std::vector<Failure>* out,
              bool fill_defaults, bool* filled) {
  // pointer becomes the base that path steps are appended to. *filled is only ever set to true, so
  // the caller must start it at false.
  Check c{out, fill_defaults, filled, std::move(pointer), {}};
  c.Run(schema, value);
}

}  // namespace daze::openapi
