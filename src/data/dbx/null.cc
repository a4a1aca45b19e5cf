// Optional texts and dates as nullable values: empty or blank as null, and dates
// read from and printed to their text.
#include "data/dbx/null.h"

#include <chrono>

namespace daze::dbx {

std::optional<std::string> NullString(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> NullStringTrim(std::string_view s) { return NullString(TrimSpace(s)); }

std::optional<std::string> NullStringNonBlank(std::string_view s) {
  if (TrimSpace(s).empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> NullStringPtr(const std::optional<std::string>& s) { return s; }

std::optional<std::string> NullStringPtrNonEmpty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

std::optional<Date> NullDate(const std::optional<std::string>& s) {
  if (!s || s->size() != 10) return std::nullopt;
  auto d = ParseDate(*s);
  if (!d) return std::nullopt;
  return Date(*d);
}

std::string DateString(const std::optional<Date>& d) { return d ? FormatDate(*d) : ""; }

}  // namespace daze::dbx
