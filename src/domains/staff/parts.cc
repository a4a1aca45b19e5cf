// The parts staff asks of the domains above it, their unset members made to
// fail instead of being called empty.
#include "domains/staff/parts.h"

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/core/error.h"

namespace daze::staff {

namespace {

// Sets an unset `f` to one that fails with "staff: <what> is not registered".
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

template <class... F>
void failWhenUnset(const char* what, F&... members) {
  (failWhenUnsetOne(what, members), ...);
}

}  // namespace

Parts Completed(Parts parts) {
  EmployeeLeave& l = parts.Leave;
  failWhenUnset("the leave part of employees", l.Profile, l.ReplaceProfile, l.CheckEvidence, l.Statement, l.Lock,
                l.Recompute, l.Country);
  EmploymentRules& r = parts.Rules;
  failWhenUnset("the employment rules", r.DueFlextimeSpans, r.FlextimeSpans, r.WarmHolidays, r.Lock, r.Recompute,
                r.StatutoryBreakMinutes, r.FlextimeApplies, r.FlextimeFinding, r.LeaveCountryKnown, r.LeaveValueKnown);
  return parts;
}

}  // namespace daze::staff
