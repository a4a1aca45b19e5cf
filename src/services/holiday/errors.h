// The package's error texts: each begins with the text of the fixed error it
// wraps.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

#include "services/holiday/holiday.h"

namespace daze::holiday {

// "holiday configuration: <detail>", wrapping ErrConfiguration.
template <class... Args>
Error ConfigError(fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrapping(ErrConfiguration.message() + ": " + fmt::format(f, std::forward<Args>(args)...),
                         {ErrConfiguration});
}

// "holiday provider: <detail>", wrapping ErrProvider and, when given, the
// underlying error (whose text ends the detail).
template <class... Args>
Error ProviderError(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  std::string text = ErrProvider.message() + ": " + fmt::format(f, std::forward<Args>(args)...);
  if (!cause) return Error::Wrapping(std::move(text), {ErrProvider});
  return Error::Wrapping(std::move(text) + ": " + cause.message(), {ErrProvider, cause});
}

}  // namespace daze::holiday
