// Text forms shared by messages, logs and the API.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"

namespace daze {

// A double-quoted text with special characters escaped: \" \\ \a \b \f \n \r
// \t \v, other control and invisible characters as \xNN, \uNNNN, invalid
// UTF-8 bytes as \xNN. (The "%q" form of messages.)
std::string Quote(std::string_view s);

// Durations the way messages show them: "0s", "1.5s", "1m30s", "5m0s",
// "1h0m0s", "250ms", "1.5µs", "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);
// A time limit in seconds alone, as the limits named to clients read when
// below a minute: "60s", "90s", "1.5s", "0.25s", "-2s".
std::string FormatSeconds(std::chrono::nanoseconds d);
// Parses the same form (units ns, us, µs, ms, s, m, h; sums like "1h30m";
// a sign in front; "0" alone). Empty on failure.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// RFC 3339 in UTC with whole seconds: "2024-05-01T12:00:00Z".
std::string FormatRFC3339(SysTime t);
// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped:
// "2024-05-01T12:00:00.123456789Z", "2024-05-01T12:00:00.5Z",
// "2024-05-01T12:00:00Z". The version-token form.
std::string FormatRFC3339Nano(SysTime t);
// Parses RFC 3339 with an optional fraction of up to nine digits and a "Z" or
// "+hh:mm"/"-hh:mm" offset. Empty on failure, also for an instant outside
// SysTime's range.
std::optional<SysTime> ParseRFC3339(std::string_view s);

// "YYYY-MM-DD" of a calendar day.
std::string FormatDate(std::chrono::year_month_day d);
inline std::string FormatDate(Date d) { return FormatDate(std::chrono::year_month_day(d)); }
// An optional day as its "YYYY-MM-DD"; none without one.
inline std::optional<std::string> dateText(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return FormatDate(*d);
}
// Parses "YYYY-MM-DD" (a real calendar day from kFirstDate to kLastDate
// only, clock.h). Empty on failure.
std::optional<std::chrono::year_month_day> ParseDate(std::string_view s);

// Decodes the UTF-8 sequence at s[i]: its length, with the code point in *r,
// or 0 when the bytes there are not well-formed UTF-8 (overlong forms,
// surrogates, code points above U+10FFFF, cut sequences).
size_t DecodeRune(std::string_view s, size_t i, uint32_t* r);

// Whether all of s is well-formed UTF-8 (in the sense of DecodeRune).
bool ValidUtf8(std::string_view s);
// The offset of the first byte of s that does not begin a well-formed UTF-8
// sequence (in the sense of DecodeRune); npos when all of s is well-formed.
size_t InvalidUtf8At(std::string_view s);

// White space trimming (ASCII space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
// Equal when ASCII letter case is ignored.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace daze
