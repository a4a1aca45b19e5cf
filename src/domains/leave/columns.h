// Stored columns as the leave records write them: a fraction only when both
// of its columns hold a value, passed on unreduced (an optional date is
// dateText of base/core/text.h). Shared by the leave profile and leave
// statement mappings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/apigen/shared.h"
#include "base/core/text.h"

namespace daze::leave {

inline std::optional<apigen::Rational> rationalOf(const std::optional<int64_t>& num,
                                                  const std::optional<int64_t>& den) {
  if (!num || !den) return std::nullopt;
  return apigen::Rational{.Den = *den, .Num = *num};
}

}  // namespace daze::leave
