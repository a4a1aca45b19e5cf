// Stored columns as the staff records write them: an optional date as its
// text, and a fraction only when both of its columns hold a value, passed
// on unreduced. Shared by the employee, leave profile and leave statement
// mappings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/apigen/shared.h"
#include "base/core/text.h"

namespace daze::leave {

inline std::optional<std::string> dateText(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return FormatDate(*d);
}

inline std::optional<apigen::Rational> rationalOf(const std::optional<int64_t>& num,
                                                  const std::optional<int64_t>& den) {
  if (!num || !den) return std::nullopt;
  return apigen::Rational{.Den = *den, .Num = *num};
}

}  // namespace daze::leave
