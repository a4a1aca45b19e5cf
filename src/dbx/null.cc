/*
 * Maps empty, blank or malformed text to an absent value, and turns dates into midnight time
 * points and back.
 */
#include "dbx/null.h"

#include <chrono>

namespace daze::dbx {

std::optional<std::string> NullString(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> NullStringTrim(std::string_view s) { return NullString(TrimSpace(s)); }

std::optional<std::string> NullStringNonBlank(std::string_view s) {
  // Trimming serves only the test: " a " is kept with its spaces, whereas NullStringTrim returns
  // "a".
  if (TrimSpace(s).empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> NullStringPtr(const std::optional<std::string>& s) { return s; }

std::optional<std::string> NullStringPtrNonEmpty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

std::optional<SysTime> NullDate(const std::optional<std::string>& s) {
  // Exactly ten characters, as in 2024-05-01; a longer timestamp gives no value.
  if (!s || s->size() != 10) return std::nullopt;
  auto d = ParseDate(*s);
  if (!d) return std::nullopt;
  return SysTime(std::chrono::sys_days(*d));
}

std::string DateString(const std::optional<SysTime>& t) {
  // An absent time becomes empty text.
  if (!t) return "";
  return FormatDate(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*t)));
}

}  // namespace daze::dbx
