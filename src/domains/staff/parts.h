// The parts staff asks of the domains above it (employee_leave.h,
// employment_rules.h), built for each server by assembly::Attach and handed
// to staff::Attach and to whatever else reads employees on that server: the
// stores they carry are that server's.
//
//   staff::Parts parts = staff::Completed({.Leave = leave::employeeLeavePart(vacation), .Rules = rules});
//   staff::Attach(srv, parts);  // `parts` outlives the server's adapters
#pragma once

#include "domains/staff/employee_leave.h"
#include "domains/staff/employment_rules.h"

namespace daze::staff {

struct Parts {
  EmployeeLeave Leave;
  EmploymentRules Rules;
};

// The parts with every member left unset made to fail with "staff: <what>
// is not registered" (one returning nothing does nothing; one whose answer
// cannot carry an error answers its empty value).
Parts Completed(Parts parts);

}  // namespace daze::staff
