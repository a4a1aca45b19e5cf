// The JSON value: numbers kept as their literal text, typed access, object members
// found, set and erased, equality, and JSON pointer escaping.
#include <charconv>
#include <cmath>

#include "base/json/json.h"
#include "base/json/writer.h"

namespace daze::json {

// Implements a JSON value whose accessors report a wrong kind through empty results instead of
// failing: an empty optional, a null pointer, an empty view or the shared null. Constructors turn
// native numbers into text, and as_double and as_int64 parse that text again on each call. Set and
// Append go the other way and turn a value of another kind into an empty object or array first.
// Lookups scan members from the back, so the last of several equal keys is the one that counts.
const Error ErrSyntax = Error::New("json: syntax error");
const Error ErrUnsupportedValue = Error::New("json: unsupported value");

namespace {
// Get and At return a reference to this for a missing entry, so lookups can be chained without
// checks: a further Get or At on it yields it again.
const Value kNull;

// A 64-bit integer needs at most 20 characters, sign included, so the conversion can't run out of
// buffer.
std::string IntText(long long n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}
}  // namespace

Value::Value(long long n) : v_(NumberText{IntText(n)}) {}

Value::Value(unsigned long long n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  v_ = NumberText{std::string(buf, r.ptr)};
}

Value::Value(double d) {
  std::string t;
  // AppendDouble refuses non-finite input, so these marker texts stand in. They are not JSON; the
  // writer recognises them and writes null with an error.
  if (!AppendDouble(&t, d)) t = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
  v_ = NumberText{std::move(t)};
}

Result<Value> Value::FromLiteral(std::string_view literal) {
  if (!IsNumberLiteral(literal)) return Errorf("json: invalid number literal {:?}", std::string(literal));
  return Value(NumberText{std::string(literal)});
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::string_view Value::kind_name() const {
  switch (kind()) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "boolean";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

std::string_view Value::number_text() const {
  if (const NumberText* n = std::get_if<NumberText>(&v_)) return n->text;
  return {};
}

std::optional<double> Value::as_double() const {
  const NumberText* n = std::get_if<NumberText>(&v_);
  if (!n || n->text.empty()) return std::nullopt;
  double d = 0;
  const char* b = n->text.data();
  const char* e = b + n->text.size();
  auto r = std::from_chars(b, e, d);
  // The whole text must be consumed. "1e999" is out of range, and "NaN" parses but isn't finite,
  // so both give nullopt.
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<int64_t> Value::as_int64() const {
  const NumberText* n = std::get_if<NumberText>(&v_);
  if (!n || n->text.empty()) return std::nullopt;
  int64_t v = 0;
  const char* b = n->text.data();
  const char* e = b + n->text.size();
  auto r = std::from_chars(b, e, v);
  // Parsing stops at the first character that is no digit, so "1.0" and "1e3" give nullopt
  // although their values are whole.
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::string_view Value::string_or(std::string_view fallback) const {
  if (const std::string* s = as_string()) return *s;
  return fallback;
}

const Value* Value::Find(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  for (auto it = o->rbegin(); it != o->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

const Value& Value::Get(std::string_view key) const {
  const Value* v = Find(key);
  return v ? *v : kNull;
}

const Value& Value::At(size_t i) const {
  const Array* a = as_array();
  if (!a || i >= a->size()) return kNull;
  return (*a)[i];
}

Value& Value::Set(std::string_view key, Value v) {
  // Whatever a non-object held is dropped here.
  if (!is_object()) v_ = Object{};
  Object* o = as_object();
  // With duplicate keys this replaces the last one, the one Find reports; earlier ones stay in the
  // list.
  if (Value* existing = Find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  o->emplace_back(key, std::move(v));
  return o->back().value;
}

bool Value::Erase(std::string_view key) {
  Object* o = as_object();
  if (!o) return false;
  const size_t before = o->size();
  // Removes every duplicate, since dropping just the last would let an earlier one show up in
  // Find.
  std::erase_if(*o, [&](const Member& m) { return m.key == key; });
  return o->size() != before;
}

Value& Value::Append(Value v) {
  if (!is_array()) v_ = Array{};
  Array* a = as_array();
  a->push_back(std::move(v));
  return a->back();
}

size_t Value::size() const {
  if (const Array* a = as_array()) return a->size();
  if (const Object* o = as_object()) return o->size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNull: return true;
    case Kind::kBool: return *a.as_bool() == *b.as_bool();
    case Kind::kNumber: {
      // Equal text settles it without parsing, and lets two "NaN" markers compare equal. Otherwise
      // the values decide: "1.0" equals "1".
      if (a.number_text() == b.number_text()) return true;
      auto x = a.as_double(), y = b.as_double();
      return x && y && *x == *y;
    }
    case Kind::kString: return *a.as_string() == *b.as_string();
    case Kind::kArray: return *a.as_array() == *b.as_array();
    case Kind::kObject: return *a.as_object() == *b.as_object();
  }
  return false;
}

std::string PointerEscape(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PointerUnescape(std::string_view token) {
  std::string out;
  for (size_t i = 0; i < token.size(); ++i) {
    // A "~" not followed by 0 or 1 is copied as it stands. Reading each pair once, left to right,
    // matters: "~01" becomes "~1", not "/".
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

}  // namespace daze::json
