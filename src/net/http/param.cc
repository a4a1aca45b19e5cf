// The four binding errors with their texts, strict integer and boolean parsing,
// one text converted to a parameter's type (int32 range, UUIDs), and the query and parameter binding.
#include "net/http/param.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/core/text.h"

namespace daze::http {

namespace {

Error RequiredParam(std::string_view name) {
  return Error::WithPayload(fmt::format("Query argument {} is required, but not found", name),
                            RequiredParamError{std::string(name)});
}

Error RequiredHeader(std::string_view name) {
  std::string text = fmt::format("Header parameter {} is required, but not found", name);
  // The cause copies the text, so it must be made before the text is moved into the outer error.
  Error cause = Error::New(text);
  return Error::WithPayload(std::move(text), RequiredHeaderError{std::string(name)}, {cause});
}

Error InvalidFormat(std::string_view name, const Error& cause) {
  return Error::WithPayload(fmt::format("Invalid format for parameter {}: {}", name, cause.message()),
                            InvalidParamFormatError{std::string(name)}, {cause});
}

Error TooManyValues(std::string_view name, int count) {
  return Error::WithPayload(fmt::format("Expected one value for {}, got {}", name, count),
                            TooManyValuesForParamError{std::string(name), count});
}

// Serves only as the cause inside InvalidFormat, for path values and required headers.
Error Empty(std::string_view name) { return Errorf("parameter '{}' is empty, can't bind its value", name); }

// An optional sign, then decimal digits and nothing else. The messages quote
// the value.
Result<int64_t> ParseInt(std::string_view s) {
  // `s` stays whole so that the messages quote the sign too.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Refuses a lone sign, a second sign, blanks and points. After it from_chars reads to the end,
  // so overflow is the one failure left and `p` needs no look.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return Errorf("invalid integer {}", Quote(s));
  }
  // Read the magnitude as unsigned so that the minimum fits.
  uint64_t m = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), m);
  // The negative side reaches one further: `-9223372036854775808` passes, while the same digits
  // without the sign are out of range.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || m > limit) return Errorf("integer {} out of range", Quote(s));
  // Subtracting as unsigned wraps instead of overflowing: 5 becomes 2^64 - 5, which converts to
  // -5, and 2^63 converts to the minimum.
  return negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

Result<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (s == f) return false;
  }
  return Errorf("invalid boolean {}", Quote(s));
}

// One text read as the parameter's type.
Result<ParamValue> Convert(const ParamRule& p, std::string_view text) {
  switch (p.type) {
    case ParamType::kText:
      return ParamValue(std::string(text));
    case ParamType::kInt32:
    case ParamType::kInt64: {
      Result<int64_t> n = ParseInt(text);
      if (!n) return InvalidFormat(p.name, Wrap(n.error(), "error binding string parameter"));
      // `3000000000` parses as 64 bits but lies above 2147483647, so it fails for kInt32. A value
      // that fits is still stored as int64_t, whichever width was asked for.
      if (p.type == ParamType::kInt32 &&
          (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max())) {
        Error cause = Errorf("value '{}' overflows destination of type: int32", text);
        return InvalidFormat(p.name, Wrap(cause, "error binding string parameter"));
      }
      return ParamValue(*n);
    }
    case ParamType::kBool: {
      Result<bool> b = ParseBool(text);
      if (!b) return InvalidFormat(p.name, Wrap(b.error(), "error binding string parameter"));
      return ParamValue(*b);
    }
    case ParamType::kUuid: {
      Result<ids::Uuid> u = ids::ParseUuid(text);
      if (!u) {
        return InvalidFormat(p.name, Errorf("error unmarshaling '{}' text as ids::Uuid: {}", text, u.error().message()));
      }
      return ParamValue(*u);
    }
    case ParamType::kList:
      // Reached for path and header parameters; BindParam builds a query list itself.
      return ParamValue(std::vector<std::string>{std::string(text)});
  }
  return ParamValue(std::string(text));
}

}  // namespace

// Filters the raw pieces before anything is decoded, so an escaped `%3B` stays while a bare `;`
// drops its pair: `a=1&&b=2;c&d=3` becomes `a=1&d=3`. Malformed escapes are left to Query::Parse.
Query ParamQuery(std::string_view raw) {
  std::string kept;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    if (!kept.empty()) kept += '&';
    kept += piece;
  }
  return Query::Parse(kept, /*drop_malformed=*/true);
}

Result<ParamValue> BindParam(const ParamRule& p, std::span<const std::string_view> values) {
  switch (p.place) {
    case ParamPlace::kPath:
      // Does not look at `required`: a path value must be there and not empty in either case.
      if (values.empty() || values.front().empty()) return InvalidFormat(p.name, Empty(p.name));
      return Convert(p, values.front());
    case ParamPlace::kQuery:
      // Stands before the list and count tests, so a required list whose first element is empty
      // fails even when others follow.
      if (p.required && (values.empty() || values.front().empty())) return RequiredParam(p.name);
      // Absent gives the empty variant, while a key with an empty value goes on to Convert: text
      // binds as "", an integer fails.
      if (values.empty()) return ParamValue();
      if (p.type == ParamType::kList) return ParamValue(std::vector<std::string>(values.begin(), values.end()));
      // Lists have returned by now, so a repeated key is an error here.
      if (values.size() > 1) {
        return InvalidFormat(p.name, Errorf("multiple values for single value parameter '{}'", p.name));
      }
      return Convert(p, values.front());
    case ParamPlace::kHeader:
      if (values.empty()) {
        if (p.required) return RequiredHeader(p.name);
        return ParamValue();
      }
      // Holds for optional headers and for kList too, since a header is never gathered into
      // several elements.
      if (values.size() > 1) return TooManyValues(p.name, static_cast<int>(values.size()));
      // An empty required header gets the format error, not RequiredHeader, which is kept for one
      // that was not sent.
      if (p.required && values.front().empty()) return InvalidFormat(p.name, Empty(p.name));
      return Convert(p, values.front());
  }
  return ParamValue();
}

}  // namespace daze::http
