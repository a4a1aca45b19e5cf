// Reading strings, numbers, booleans and bounded integers from JSON values and
// members, with errors that name the member and what it held.
#include "base/json/fields.h"

#include <optional>

namespace daze::json {

// Converts parsed JSON values into C++ variables, or returns an error that says what was found.
// The Read functions test for null first, then the kind, then the range, and assign *out last, so
// a refused value leaves the caller's variable as it was. ReadField looks the member up and passes
// it through readMember to the matching reader.
Error TypeError(const Value& v, std::string_view want) { return Errorf("cannot read {} as {}", v.kind_name(), want); }

Error FieldKindError(std::string_view name, const Value& got, std::string_view want) {
  return Errorf("field {} is {}, want {}", name, got.kind_name(), want);
}

Error ReadString(const Value& v, std::string* out, std::string_view want) {
  if (v.is_null()) return {};
  const std::string* s = v.as_string();
  if (!s) return TypeError(v, want);
  *out = *s;
  return {};
}

Error ReadDouble(const Value& v, double* out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return TypeError(v, "number");
  std::optional<double> d = v.as_double();
  if (!d) return Errorf("number {} out of range", v.number_text());
  *out = *d;
  return {};
}

Error ReadBool(const Value& v, bool* out) {
  if (v.is_null()) return {};
  std::optional<bool> b = v.as_bool();
  if (!b) return TypeError(v, "boolean");
  *out = *b;
  return {};
}

Error ReadInt(const Value& v, int64_t* out, int bits) {
  if (v.is_null()) return {};
  if (!v.is_number()) return TypeError(v, "integer");
  std::string_view lit = v.number_text();
  std::optional<int64_t> n = v.as_int64();
  if (!n) {
    // The literal tells the two failures apart: 2.0 and 1e3 are refused as not integral,
    // 9223372036854775808 as too large.
    if (lit.find_first_of(".eE") != std::string_view::npos) return Errorf("cannot read number {} as integer", lit);
    return Errorf("number {} out of range for int64", lit);
  }
  // 64 bits need no second check, and the shift would reach the sign bit. For 8 bits hi is 127, so
  // -128 to 127 pass.
  if (bits < 64) {
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    if (*n < -hi - 1 || *n > hi) return Errorf("number {} out of range for int{}", lit, bits);
  }
  *out = *n;
  return {};
}

namespace {

// A function pointer carries no default arguments, so extra ones such as `want` travel in `a`.
template <class T, class... A>
Error readMember(const Value& obj, std::string_view key, Error (*read)(const Value&, T*, A...), T* out, A... a) {
  const Value* v = obj.Find(key);
  return v ? Wrap(read(*v, out, a...), key) : Error();
}

}  // namespace

Error ReadField(const Value& obj, std::string_view key, std::string* out, std::string_view want) {
  return readMember(obj, key, ReadString, out, want);
}
Error ReadField(const Value& obj, std::string_view key, double* out) { return readMember(obj, key, ReadDouble, out); }
Error ReadField(const Value& obj, std::string_view key, bool* out) { return readMember(obj, key, ReadBool, out); }

}  // namespace daze::json
