// The parts staff asks of the domains above it, which assembly::Attach
// registers at start (employee_leave.h, employment_rules.h): a member left
// unset answers with the server's own failure instead of being called empty.
#pragma once

#include <functional>
#include <string>
#include <type_traits>

#include "base/core/error.h"

namespace daze::staff {

// Sets an unset `f` to one that fails with "staff: <what> is not registered"
// (one returning nothing does nothing).
template <class R, class... A>
void failWhenUnset(std::function<R(A...)>& f, const char* what) {
  if (f) return;
  f = [what](A...) -> R {
    if constexpr (!std::is_void_v<R>) return Error::New(std::string("staff: ") + what + " is not registered");
  };
}

}  // namespace daze::staff
