// Typed reading of JSON values and object members, shared by the
// hand-written codecs (the writing side is json::Writer's Field family).
//
//   std::string name;
//   double width = 0;
//   if (Error err = json::ReadField(obj, "name", &name)) return err;
//   if (Error err = json::ReadEach(obj.Get("rows"), [&](const json::Value& row) { ... })) ...
//   if (Error err = json::ReadEachMember(obj.Get("styles"), [&](const std::string& key,
//                                                               const json::Value& v) { ... })) ...
//
// The rules every reader keeps:
//  - null leaves *out as it is, and so does a missing member;
//  - a value of another kind is refused with TypeError: "cannot read <kind>
//    as <want>" ("cannot read number as string");
//  - a member's failure is prefixed with its key ("width: number 1e400 out
//    of range"), an element's with its index ("[2]: ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::json {

// "cannot read <v's kind> as <want>".
Error TypeError(const Value& v, std::string_view want);
// The refusal of a record reader's field of another kind, in the one wording
// of the hand-written readers: "field <name> is <got's kind>, want <want>"
// ("field minutes is string, want an integer").
Error FieldKindError(std::string_view name, const Value& got, std::string_view want);

// --- Values ---

// A string; `want` names it in the refusal ("string" or "text").
Error ReadString(const Value& v, std::string* out, std::string_view want = "string");
// A number as a double; one beyond the double range is refused with
// "number <literal> out of range".
Error ReadDouble(const Value& v, double* out);
Error ReadBool(const Value& v, bool* out);
// An integral literal that fits `bits` signed bits (8 to 64): "cannot read
// number 1.5 as integer", "number 128 out of range for int8"; any other kind
// is "cannot read <kind> as integer".
Error ReadInt(const Value& v, int64_t* out, int bits = 64);
template <class I>
  requires(std::is_integral_v<I> && std::is_signed_v<I> && !std::is_same_v<I, int64_t>)
Error ReadInt(const Value& v, I* out) {
  int64_t n = *out;
  if (Error err = ReadInt(v, &n, static_cast<int>(sizeof(I) * 8))) return err;
  *out = static_cast<I>(n);
  return {};
}

// Calls item(element) -> Error for every element of an array, in order, and
// stops at the first failure, prefixed "[i]". Null has no elements.
template <class Fn>
Error ReadEach(const Value& v, Fn&& item) {
  if (v.is_null()) return {};
  const Array* arr = v.as_array();
  if (!arr) return TypeError(v, "array");
  for (size_t i = 0; i < arr->size(); ++i) {
    if (Error err = item((*arr)[i])) return Wrapf(err, "[{}]", i);
  }
  return {};
}

// Calls item(key, value) -> Error for every member of an object, in order
// (duplicates included), and stops at the first failure, prefixed with the
// member's key. Null has no members.
template <class Fn>
Error ReadEachMember(const Value& v, Fn&& item) {
  if (v.is_null()) return {};
  const Object* obj = v.as_object();
  if (!obj) return TypeError(v, "object");
  for (const Member& m : *obj) {
    if (Error err = item(m.key, m.value)) return Wrap(err, m.key);
  }
  return {};
}

// --- Members of an object ---

// Member `key` read as above (the last one, when there are several).
Error ReadField(const Value& obj, std::string_view key, std::string* out, std::string_view want = "string");
Error ReadField(const Value& obj, std::string_view key, double* out);
Error ReadField(const Value& obj, std::string_view key, bool* out);
template <class I>
  requires(std::is_integral_v<I> && std::is_signed_v<I>)
Error ReadField(const Value& obj, std::string_view key, I* out) {
  const Value* v = obj.Find(key);
  return v ? Wrap(ReadInt(*v, out), key) : Error();
}
// Member `key` into an optional of any of the above: set when the member is
// there, not null, and reads; else *out stays as it is.
template <class T>
Error ReadField(const Value& obj, std::string_view key, std::optional<T>* out) {
  const Value* v = obj.Find(key);
  if (v == nullptr || v->is_null()) return {};
  T value{};
  if (Error err = ReadField(obj, key, &value)) return err;
  *out = std::move(value);
  return {};
}

}  // namespace daze::json
