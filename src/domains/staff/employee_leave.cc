// The registered leave part of employees, its unset members made to fail.
#include "domains/staff/employee_leave.h"

#include <utility>

#include "domains/staff/registered.h"

namespace daze::staff {

namespace {

EmployeeLeave completed(EmployeeLeave l) {
  failWhenUnset("the leave part of employees", l.Profile, l.ReplaceProfile, l.CheckEvidence, l.Statement, l.Recompute,
                l.Country);
  return l;
}

}  // namespace

void registerEmployeeLeave(EmployeeLeave leave) {
  registeredPart<EmployeeLeave, completed>() = completed(std::move(leave));
}

const EmployeeLeave& employeeLeave() { return registeredPart<EmployeeLeave, completed>(); }

}  // namespace daze::staff
