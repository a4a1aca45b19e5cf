// The JSON codec of generated records: descriptor-driven encode and decode.
#include <limits>

#include "api/apigen/runtime.h"
#include "base/json/writer.h"
#include "net/http/respond.h"

namespace daze::apigen {

// The scalar descriptors carry no hooks: kind and the optional flag are enough for Has, Plain, Set
// and ResetScalar to pick the right cast. An optional one shares its plain twin's name, so a fault
// reads the same for both.
const TypeOps kText{.kind = Kind::kText, .name = "string"};
const TypeOps kOptText{.kind = Kind::kText, .optional = true, .name = "string"};
const TypeOps kInt32{.kind = Kind::kInt32, .name = "int32"};
const TypeOps kOptInt32{.kind = Kind::kInt32, .optional = true, .name = "int32"};
const TypeOps kInt64{.kind = Kind::kInt64, .name = "int64"};
const TypeOps kOptInt64{.kind = Kind::kInt64, .optional = true, .name = "int64"};
const TypeOps kNumber{.kind = Kind::kNumber, .name = "number"};
const TypeOps kOptNumber{.kind = Kind::kNumber, .optional = true, .name = "number"};
const TypeOps kBool{.kind = Kind::kBool, .name = "bool"};
const TypeOps kOptBool{.kind = Kind::kBool, .optional = true, .name = "bool"};
const TypeOps kUuid{.kind = Kind::kUuid, .name = "uuid"};
const TypeOps kOptUuid{.kind = Kind::kUuid, .optional = true, .name = "uuid"};
const TypeOps kFree{.kind = Kind::kFree, .name = "object"};

const Error ErrDecode = Error::New("apigen: cannot decode");

namespace {

// The caller picks T to match the kind and makes sure that an optional holds a value, since
// dereferencing an empty std::optional is undefined. EncodeRecord does so by asking Has first.
template <class T>
const T& Plain(const TypeOps& t, const void* v) {
  return t.optional ? **static_cast<const std::optional<T>*>(v) : *static_cast<const T*>(v);
}

// An optional is given a fresh T even if it held one, and the caller then assigns through the
// returned reference.
template <class T>
T& Set(const TypeOps& t, void* v) {
  if (t.optional) return static_cast<std::optional<T>*>(v)->emplace();
  return *static_cast<T*>(v);
}

template <class T>
void ResetScalar(const TypeOps& t, void* v) {
  if (t.optional) static_cast<std::optional<T>*>(v)->reset();
  else *static_cast<T*>(v) = T{};
}

// Absence is told in three ways: a free-form value by JSON null, a list or optional record by its
// hook, an optional scalar by its std::optional. A plain scalar or record always counts as
// present.
bool Has(const TypeOps& t, const void* v) {
  switch (t.kind) {
    case Kind::kFree: return !static_cast<const json::Value*>(v)->is_null();
    case Kind::kList: return t.has(v);
    // A plain record has no hook, so the optional flag must be tested before the call.
    case Kind::kRecord: return !t.optional || t.has(v);
    default: break;
  }
  if (!t.optional) return true;
  switch (t.kind) {
    case Kind::kText: return static_cast<const std::optional<std::string>*>(v)->has_value();
    case Kind::kInt32: return static_cast<const std::optional<int32_t>*>(v)->has_value();
    case Kind::kInt64: return static_cast<const std::optional<int64_t>*>(v)->has_value();
    case Kind::kNumber: return static_cast<const std::optional<double>*>(v)->has_value();
    case Kind::kBool: return static_cast<const std::optional<bool>*>(v)->has_value();
    case Kind::kUuid: return static_cast<const std::optional<ids::Uuid>*>(v)->has_value();
    default: return true;
  }
}

void EncodeRecord(const RecordDesc& d, const void* rec, json::Writer& w) {
  w.BeginObject();
  for (const FieldDesc& f : d.fields) {
    // The accessor takes a mutable record because decoding shares it; encoding only reads through
    // the pointer.
    const void* v = f.at(const_cast<void*>(rec));
    if (Has(*f.type, v)) {
      w.Key(f.key);
      // Has was true here, which is what Plain and the get hook rely on.
      EncodeValue(*f.type, v, w);
    } else if (f.presence == Presence::kRequired || f.presence == Presence::kNullable) {
      w.Key(f.key).Null();
    }
  }
  w.EndObject();
}

// Where a value stands in the document: a chain of member names and list
// indexes on the stack, spelt out only when a fault names it.
struct Path {
  // Paths point at their parents and view their keys, so one is valid only while the decode calls
  // above it are still running.
  const Path* parent = nullptr;
  std::string_view key;
  size_t index = 0;
  bool is_index = false;

  // The root adds nothing, so no dot leads the text: root, "tags", index 0 and "label" give
  // "tags.0.label".
  std::string Text() const {
    std::string up = parent ? parent->Text() : std::string();
    if (!parent) return up;
    if (!up.empty()) up.push_back('.');
    if (is_index) up += std::to_string(index);
    else up.append(key);
    return up;
  }
};

// How a decode reads its values: a document parsed for this decode alone
// gives up its texts and free-form values instead of copying them.
struct Reader {
  DecodeMode mode;
  // True only under Decode, whose parsed document is a non-const local that dies with the call.
  // DecodeValue reads a document its caller keeps, so there it must stay false.
  bool steal;
};

// The text is for reading, while the payload carries the same parts separately and the wrapped
// ErrDecode marks the kind of failure. A fault at the root is named "(document)".
Error Fault(const Path& path, std::string reason, std::string unknown = {}) {
  std::string member = path.Text();
  if (member.empty()) member = "(document)";
  std::string text = !path.parent ? "document: " + reason : "member \"" + member + "\": " + reason;
  return Error::WithPayload(std::move(text), DecodeFault{std::move(member), std::move(reason), std::move(unknown)},
                            {ErrDecode});
}

Error Mismatch(const TypeOps& t, const json::Value& v, const Path& path) {
  return Fault(path, "cannot read " + std::string(v.kind_name()) + " as " + std::string(t.name));
}

Error DecodeAt(const TypeOps& t, const json::Value& v, void* out, const Reader& rd, const Path& path);

// The document's members drive the loop, not the record's fields: a field the document does not
// name keeps what it held, and a missing required member is not reported here.
Error DecodeRecord(const RecordDesc& d, const json::Object& obj, void* rec, const Reader& rd, const Path& path) {
  const DecodeMode mode = rd.mode;
  for (const json::Member& m : obj) {
    const FieldDesc* field = nullptr;
    for (const FieldDesc& f : d.fields) {
      if (f.key == m.key) {
        field = &f;
        break;
      }
    }
    // The folded search runs only after the exact one has tried every field, so an exact name wins
    // over an earlier field that differs just in letter case.
    if (!field && mode == DecodeMode::kLenient) {
      for (const FieldDesc& f : d.fields) {
        if (http::EqualFold(f.key, m.key)) {
          field = &f;
          break;
        }
      }
    }
    if (!field) {
      if (mode == DecodeMode::kStrict) return Fault(Path{&path, m.key}, "unknown member of " + std::string(d.name), m.key);
      continue;
    }
    // The path takes the declared key, so a member matched by folding is reported in the record's
    // spelling.
    if (Error err = DecodeAt(*field->type, m.value, field->at(rec), rd, Path{&path, field->key})) return err;
  }
  return {};
}

// Stops at the first fault and leaves what was decoded before it in place, so after an error the
// output may be partly filled.
Error DecodeAt(const TypeOps& t, const json::Value& v, void* out, const Reader& rd, const Path& path) {
  // Checked before the kind, so null suits every type: a plain int32 becomes 0 and an optional one
  // becomes empty.
  if (v.is_null()) {
    ResetValue(t, out);
    return {};
  }
  switch (t.kind) {
    case Kind::kText: {
      const std::string* s = v.as_string();
      if (!s) return Mismatch(t, v, path);
      if (rd.steal) Set<std::string>(t, out) = std::move(*const_cast<std::string*>(s));
      else Set<std::string>(t, out) = *s;
      return {};
    }
    case Kind::kInt32:
    case Kind::kInt64: {
      if (!v.is_number()) return Mismatch(t, v, path);
      std::optional<int64_t> n = v.as_int64();
      if (!n) return Fault(path, "number " + std::string(v.number_text()) + " is not an " + std::string(t.name));
      if (t.kind == Kind::kInt64) {
        Set<int64_t>(t, out) = *n;
        return {};
      }
      // The value was read as 64 bits, so 3000000000 gets this far; it exceeds 2147483647, and the
      // cast below would change it.
      if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
        return Fault(path, "number " + std::string(v.number_text()) + " is not an int32");
      }
      Set<int32_t>(t, out) = static_cast<int32_t>(*n);
      return {};
    }
    case Kind::kNumber: {
      std::optional<double> d = v.as_double();
      if (!v.is_number() || !d) return Mismatch(t, v, path);
      Set<double>(t, out) = *d;
      return {};
    }
    case Kind::kBool: {
      std::optional<bool> b = v.as_bool();
      if (!b) return Mismatch(t, v, path);
      Set<bool>(t, out) = *b;
      return {};
    }
    case Kind::kUuid: {
      const std::string* s = v.as_string();
      if (!s) return Mismatch(t, v, path);
      Result<ids::Uuid> u = ids::ParseUuid(*s);
      if (!u) return Fault(path, u.error().message());
      Set<ids::Uuid>(t, out) = *u;
      return {};
    }
    case Kind::kFree:
      if (!v.is_object()) return Mismatch(t, v, path);
      if (rd.steal) *static_cast<json::Value*>(out) = std::move(const_cast<json::Value&>(v));
      else *static_cast<json::Value*>(out) = v;
      return {};
    case Kind::kRecord: {
      const json::Object* obj = v.as_object();
      if (!obj) return Mismatch(t, v, path);
      // An optional record that already holds a value is decoded in place and keeps the members
      // the document leaves out; otherwise an empty one is made first.
      void* rec = t.optional ? (t.has(out) ? const_cast<void*>(t.get(out)) : t.emplace(out)) : out;
      return DecodeRecord(*t.record, *obj, rec, rd, path);
    }
    case Kind::kList: {
      const json::Array* arr = v.as_array();
      if (!arr) return Mismatch(t, v, path);
      // Starts from an empty list, so old elements are replaced, not extended. For an optional
      // list, [] therefore gives a present, empty list, unlike null.
      t.emplace(out);
      for (size_t i = 0; i < arr->size(); ++i) {
        // The pointer from append is good only until the list grows again, so each element is
        // decoded fully before the next is added.
        if (Error err = DecodeAt(*t.elem, (*arr)[i], t.append(out), rd, Path{&path, {}, i, true})) return err;
      }
      return {};
    }
  }
  return {};
}

}  // namespace

// A plain record has no reset hook and is emptied field by field, through nested plain records
// too; an optional one is dropped whole.
void ResetValue(const TypeOps& t, void* v) {
  switch (t.kind) {
    case Kind::kText: return ResetScalar<std::string>(t, v);
    case Kind::kInt32: return ResetScalar<int32_t>(t, v);
    case Kind::kInt64: return ResetScalar<int64_t>(t, v);
    case Kind::kNumber: return ResetScalar<double>(t, v);
    case Kind::kBool: return ResetScalar<bool>(t, v);
    case Kind::kUuid: return ResetScalar<ids::Uuid>(t, v);
    case Kind::kFree: *static_cast<json::Value*>(v) = json::Value(); return;
    case Kind::kList: t.reset(v); return;
    case Kind::kRecord:
      if (t.optional) {
        t.reset(v);
        return;
      }
      for (const FieldDesc& f : t.record->fields) ResetValue(*f.type, f.at(v));
      return;
  }
}

// An optional scalar or record must hold a value when it is passed in; only lists check for
// absence themselves.
void EncodeValue(const TypeOps& t, const void* v, json::Writer& w) {
  switch (t.kind) {
    case Kind::kText: w.String(Plain<std::string>(t, v)); return;
    case Kind::kInt32: w.Int(Plain<int32_t>(t, v)); return;
    case Kind::kInt64: w.Int(Plain<int64_t>(t, v)); return;
    case Kind::kNumber: w.Double(Plain<double>(t, v)); return;
    case Kind::kBool: w.Bool(Plain<bool>(t, v)); return;
    case Kind::kUuid: {
      // The 36 characters fill the array with no terminator, so the length has to be passed along.
      const std::array<char, 36> c = Plain<ids::Uuid>(t, v).Chars();
      w.String(std::string_view(c.data(), c.size()));
      return;
    }
    case Kind::kFree: w.Write(*static_cast<const json::Value*>(v)); return;
    case Kind::kRecord: EncodeRecord(*t.record, t.optional ? t.get(v) : v, w); return;
    case Kind::kList: {
      // EncodeRecord has already filtered out absent lists; this serves a list passed in directly,
      // which becomes null, while an empty one becomes [].
      if (!t.has(v)) {
        w.Null();
        return;
      }
      w.BeginArray();
      const size_t n = t.size(v);
      for (size_t i = 0; i < n; ++i) EncodeValue(*t.elem, t.at(v, i), w);
      w.EndArray();
      return;
    }
  }
}

namespace {
// Free-form values: keys sorted at every depth, numbers in their shortest form.
constexpr json::EncodeOptions kEncodeOptions{.order = json::Order::kSorted, .canonical_numbers = true};
}  // namespace

// The writer is asked for its error once, after the whole value; on failure the partial text is
// dropped.
Result<std::string> Encode(const TypeOps& t, const void* v) {
  std::string out;
  json::Writer w(&out, kEncodeOptions);
  EncodeValue(t, v, w);
  if (w.error()) return w.error();
  return out;
}

// Copies texts and free-form values, leaving the caller's document unchanged.
Error DecodeValue(const TypeOps& t, const json::Value& v, void* out, DecodeMode mode) {
  return DecodeAt(t, v, out, Reader{mode, false}, Path{});
}

// A parse error is returned as it came, without the DecodeFault payload that member faults carry.
Error Decode(const TypeOps& t, std::string_view text, void* out, DecodeMode mode) {
  Result<json::Value> v = json::Parse(text, {.first_value = true});
  if (!v) return v.error();
  return DecodeAt(t, *v, out, Reader{mode, true}, Path{});
}

// Uses the same options as Encode, so key order and number form agree between the two.
Error WriteJSONBody(http::ResponseWriter& w, int status, const TypeOps& t, const void* body) {
  return http::WriteJSONWith(w, status, [&](json::Writer& jw) { EncodeValue(t, body, jw); }, kEncodeOptions);
}

}  // namespace daze::apigen
