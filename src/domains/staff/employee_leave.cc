#include "domains/staff/employee_leave.h"

#include <utility>

#include "domains/staff/registered.h"

namespace daze::staff {

namespace {

EmployeeLeave completed(EmployeeLeave l) {
  constexpr const char* what = "the leave part of employees";
  failWhenUnset(l.Profile, what);
  failWhenUnset(l.ReplaceProfile, what);
  failWhenUnset(l.CheckEvidence, what);
  failWhenUnset(l.Statement, what);
  failWhenUnset(l.Recompute, what);
  failWhenUnset(l.Country, what);
  return l;
}

EmployeeLeave& registered() {
  static EmployeeLeave l = completed({});
  return l;
}

}  // namespace

void registerEmployeeLeave(EmployeeLeave leave) { registered() = completed(std::move(leave)); }

const EmployeeLeave& employeeLeave() { return registered(); }

}  // namespace daze::staff
