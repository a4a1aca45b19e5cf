// The JSON value, parser and encoder of the whole system.
//
//   Result<Value> v = json::Parse(text);
//   const json::Value& name = v->Get("name");          // null when missing
//   std::string out = json::Encode(*v, {.order = json::Order::kSorted}).value();
//
// Properties every user relies on:
//  - A number keeps the literal it was read with (or the shortest form that
//    reads back to the same double when built from one), so re-encoding a
//    document never changes its numbers ("12.30" stays "12.30").
//  - An object keeps its members in input order, duplicates included; a
//    lookup finds the last member of that key.
//  - Text is UTF-8; invalid bytes and lone surrogates are read as U+FFFD.
//  - Nesting deeper than ParseOptions::max_depth is refused.
//
// Building: json::Object{{"id", id}, {"tags", json::Array{"a", "b"}}}.
// Answers that are written from typed records use json::Writer directly
// (base/json/writer.h), which is what Encode uses underneath.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/core/error.h"

namespace daze::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// Member order of encoded objects.
enum class Order : uint8_t {
  kInsertion,  // as held, duplicates included
  kSorted,     // ascending by the UTF-8 bytes of the keys at every level; of
               // duplicate keys only the last one is written
};

// A number as text: the literal as read, or the formatted value it was built
// from. A non-finite double is held as "NaN", "+Inf" or "-Inf" and refused by
// the encoder.
struct NumberText {
  std::string text;
};

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}  // NOLINT: implicit by design
  Value(bool b) noexcept : v_(b) {}  // NOLINT
  Value(int n) : Value(static_cast<long long>(n)) {}                       // NOLINT
  Value(long n) : Value(static_cast<long long>(n)) {}                      // NOLINT
  Value(long long n);                                                      // NOLINT
  Value(unsigned n) : Value(static_cast<unsigned long long>(n)) {}         // NOLINT
  Value(unsigned long n) : Value(static_cast<unsigned long long>(n)) {}    // NOLINT
  Value(unsigned long long n);                                             // NOLINT
  Value(double d);                                                         // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                             // NOLINT
  Value(std::string s) noexcept : v_(std::move(s)) {}                      // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}                        // NOLINT
  Value(Array a) noexcept : v_(std::move(a)) {}                            // NOLINT
  Value(Object o) noexcept : v_(std::move(o)) {}                           // NOLINT
  Value(NumberText n) noexcept : v_(std::move(n)) {}                       // NOLINT

  // A number from a literal; nil error only when it is a valid JSON number.
  static Result<Value> FromLiteral(std::string_view literal);
  static Value EmptyArray() { return Value(Array{}); }
  static Value EmptyObject() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Typed reads: nullopt (or nullptr) when the value is of another kind or
  // the number does not fit.
  std::optional<bool> as_bool() const;
  std::optional<double> as_double() const;
  std::optional<int64_t> as_int64() const;  // integral literals only ("2", "-7", not "2.0")
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  // The number's text; empty for other kinds.
  std::string_view number_text() const;

  // "null", "boolean", "number", "string", "array" or "object".
  std::string_view kind_name() const;

  // The text, or `fallback` for other kinds.
  std::string_view string_or(std::string_view fallback) const;

  // Object lookup: the last member named `key`, or nullptr.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // The last member named `key`, or a null value.
  const Value& Get(std::string_view key) const;
  const Value& operator[](std::string_view key) const { return Get(key); }
  // Array element, or a null value when out of range or not an array.
  const Value& At(size_t i) const;
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  // Sets member `key` (the last one, when there are several) or appends it;
  // a value of another kind becomes an empty object first. Returns the
  // stored value.
  Value& Set(std::string_view key, Value v);
  // Removes every member named `key`; true when there was one.
  bool Erase(std::string_view key);
  // Appends to an array; a value of another kind becomes an empty array first.
  Value& Append(Value v);

  // Elements of an array or members of an object; 0 for other kinds.
  size_t size() const;

  // Deep equality; numbers compare by value when both read as doubles.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, NumberText, std::string, Array, Object> v_;
};

struct Member {
  Member() = default;
  Member(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
  Member(const char* k, Value v) : key(k), value(std::move(v)) {}
  Member(std::string_view k, Value v) : key(k), value(std::move(v)) {}
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

// Errors of Parse: the error's text is the reason ("invalid character 'x'
// looking for beginning of value", "unexpected end of JSON input",
// "exceeded max depth"); every one wraps ErrSyntax and carries a
// SyntaxError payload.
extern const Error ErrSyntax;  // "json: syntax error"
struct SyntaxError {
  size_t offset = 0;  // byte offset where reading stopped
};

// Encoding a non-finite number.
extern const Error ErrUnsupportedValue;  // "json: unsupported value"

struct ParseOptions {
  // Arrays and objects nested deeper than this are refused.
  int max_depth = 1000;
  // Read the first complete value and ignore whatever follows it (by default
  // anything but white space after the value is refused).
  bool first_value = false;
};

Result<Value> Parse(std::string_view text, const ParseOptions& opts = {});

struct EncodeOptions {
  Order order = Order::kInsertion;
  // Write every number in its shortest round-trip form instead of the
  // literal it was read with.
  bool canonical_numbers = false;
};

// Compact JSON without a trailing line feed.
Result<std::string> Encode(const Value& v, const EncodeOptions& opts = {});
// Appends to `out`; on error `out` holds a partial document.
Error EncodeTo(const Value& v, std::string* out, const EncodeOptions& opts = {});

// True when `s` is a JSON number literal.
bool IsNumberLiteral(std::string_view s);

// JSON merge patch (RFC 7396) of two texts: the first value of each is read
// (numbers keep their literals; a text that does not read is that error),
// the patch is merged into the target (a null member removes, an object
// merges member by member, anything else replaces whole) and the result is
// written back as compact JSON, the members of every object in ascending
// order of their keys.
Result<std::string> MergePatch(std::string_view target, std::string_view patch);
// The same on values: the merged value.
Value MergePatchValue(Value target, const Value& patch);

// One reference token of a JSON pointer (RFC 6901): "~" written "~0" and
// "/" written "~1", and back.
std::string PointerEscape(std::string_view token);
std::string PointerUnescape(std::string_view token);

}  // namespace daze::json
