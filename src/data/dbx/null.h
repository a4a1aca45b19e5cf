// Conversions between optional request values and nullable query values
// (std::nullopt is SQL null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"

namespace daze::dbx {

// Valid when not empty.
std::optional<std::string> NullString(std::string_view s);
// Trimmed; valid when the trimmed text is not empty.
std::optional<std::string> NullStringTrim(std::string_view s);
// Unchanged; valid when the trimmed text is not empty.
std::optional<std::string> NullStringNonBlank(std::string_view s);
// Valid whenever present, also when empty.
std::optional<std::string> NullStringPtr(const std::optional<std::string>& s);
// Valid when present and not empty.
std::optional<std::string> NullStringPtrNonEmpty(const std::optional<std::string>& s);
inline std::optional<int64_t> NullInt64(const std::optional<int64_t>& v) { return v; }
// "YYYY-MM-DD" (a real calendar day, nothing around it) as that day; null
// otherwise.
std::optional<Date> NullDate(const std::optional<std::string>& s);
// The day as "YYYY-MM-DD"; "" for null.
std::string DateString(const std::optional<Date>& d);

}  // namespace daze::dbx
