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
// (one returning nothing does nothing; one whose answer cannot carry an
// error answers its empty value).
template <class R, class... A>
void failWhenUnsetOne(const char* what, std::function<R(A...)>& f) {
  if (f) return;
  f = [what](A...) -> R {
    if constexpr (std::is_convertible_v<Error, R>) {
      return Error::New(std::string("staff: ") + what + " is not registered");
    } else if constexpr (!std::is_void_v<R>) {
      return R{};
    }
  };
}

// The same for each member.
template <class... F>
void failWhenUnset(const char* what, F&... members) {
  (failWhenUnsetOne(what, members), ...);
}

// The one registered part of its kind, completed by `Complete` before it is
// first read and on every registration.
template <class Part, Part (*Complete)(Part)>
Part& registeredPart() {
  static Part part = Complete(Part{});
  return part;
}

}  // namespace daze::staff
