// Streaming JSON writer: appends compact JSON to a string.
//
//   std::string out;
//   json::Writer w(&out);
//   w.BeginObject();
//   w.Key("items"); w.BeginArray(); ... w.EndArray();
//   w.Field("total", total).Field("limit", 50);
//   w.EndObject();
//
// Commas and colons are placed automatically; the caller is responsible for
// a well-formed sequence of calls (a key before every member value). Text is
// escaped for embedding in HTML: <, > and & as \u003c, \u003e, \u0026,
// U+2028/U+2029 as \u2028/\u2029, control characters as \b \f \n \r \t or
// \u00xx, invalid UTF-8 bytes as \ufffd.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::json {

class Writer {
 public:
  explicit Writer(std::string* out, EncodeOptions opts = {}) : out_(out), opts_(opts) {}

  Writer& BeginObject() { Sep(); out_->push_back('{'); comma_ = false; return *this; }
  Writer& EndObject() { out_->push_back('}'); comma_ = true; return *this; }
  Writer& BeginArray() { Sep(); out_->push_back('['); comma_ = false; return *this; }
  Writer& EndArray() { out_->push_back(']'); comma_ = true; return *this; }
  Writer& Key(std::string_view k);

  Writer& Null() { Sep(); out_->append("null", 4); comma_ = true; return *this; }
  Writer& Bool(bool b);
  Writer& Int(int64_t n);
  Writer& Uint(uint64_t n);
  // Shortest form that reads back exactly; a non-finite value writes null and
  // records ErrUnsupportedValue.
  Writer& Double(double d);
  Writer& String(std::string_view s);
  // A number literal written as given (the caller vouches for it).
  Writer& RawNumber(std::string_view literal);
  // Pre-encoded JSON written as given.
  Writer& Raw(std::string_view json);
  // A whole value under the writer's options.
  Writer& Write(const Value& v);

  // Key and value in one call for the common member kinds.
  Writer& Field(std::string_view k, std::string_view s) { return Key(k).String(s); }
  Writer& Field(std::string_view k, const std::string& s) { return Key(k).String(s); }
  Writer& Field(std::string_view k, const char* s) { return Key(k).String(s); }
  Writer& Field(std::string_view k, bool b) { return Key(k).Bool(b); }
  Writer& Field(std::string_view k, double d) { return Key(k).Double(d); }
  Writer& Field(std::string_view k, const Value& v) { return Key(k).Write(v); }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Writer& Field(std::string_view k, T n) {
    Key(k);
    if constexpr (std::is_signed_v<T>) return Int(n);
    else return Uint(n);
  }
  // Written only when present.
  template <class T>
  Writer& OptionalField(std::string_view k, const std::optional<T>& v) {
    if (v) Field(k, *v);
    return *this;
  }
  // Written only when not empty, zero or false.
  Writer& FieldIfAny(std::string_view k, std::string_view s) { return s.empty() ? *this : Field(k, s); }
  Writer& FieldIfAny(std::string_view k, const std::string& s) { return s.empty() ? *this : Field(k, s); }
  Writer& FieldIfAny(std::string_view k, const char* s) { return FieldIfAny(k, std::string_view(s)); }
  Writer& FieldIfAny(std::string_view k, bool b) { return b ? Field(k, true) : *this; }
  Writer& FieldIfAny(std::string_view k, double d) { return d != 0 ? Field(k, d) : *this; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Writer& FieldIfAny(std::string_view k, T n) {
    return n != 0 ? Field(k, n) : *this;
  }
  // Always written: the value, or null when absent.
  template <class T>
  Writer& NullableField(std::string_view k, const std::optional<T>& v) {
    if (v) return Field(k, *v);
    return Key(k).Null();
  }
  // Always written: write(*this, *v), or null when absent.
  template <class T, class Fn>
  Writer& NullableField(std::string_view k, const std::optional<T>& v, Fn&& write) {
    Key(k);
    if (!v) return Null();
    write(*this, *v);
    return *this;
  }
  // A list of texts.
  Writer& Strings(const std::vector<std::string>& list);
  // A list of integers.
  Writer& Ints(std::span<const int64_t> list);

  // The first error met (only non-finite numbers can fail).
  const Error& error() const { return err_; }
  std::string* out() { return out_; }

 private:
  void Sep() {
    if (comma_) out_->push_back(',');
  }
  void WriteValue(const Value& v, int depth);

  std::string* out_;
  EncodeOptions opts_;
  bool comma_ = false;
  Error err_;
};

// Appends `s` as a JSON string (quotes included) with the escaping above.
void AppendString(std::string* out, std::string_view s);
// Appends the shortest round-trip form of a finite double: no exponent from
// 1e-6 up to below 1e21 (12, 0.5), else with one (1e+21, 1e-7). False (and
// nothing appended) for a non-finite value.
bool AppendDouble(std::string* out, double d);
void AppendInt(std::string* out, int64_t n);

}  // namespace daze::json
