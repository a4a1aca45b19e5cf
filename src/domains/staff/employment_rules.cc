// The registered employment rules, their unset members made to fail.
#include "domains/staff/employment_rules.h"

#include <utility>

#include "domains/staff/registered.h"

namespace daze::staff {

namespace {

// Keeps one set of employment rules for the whole process: registering completes the listed
// members and replaces the set, and employmentRules() hands it out by reference.
EmploymentRules completed(EmploymentRules r) {
  failWhenUnset("the employment rules", r.DueFlextimeSpans, r.FlextimeSpans, r.WarmHolidays, r.Recompute,
                r.StatutoryBreakMinutes, r.FlextimeApplies, r.FlextimeFinding, r.LeaveCountryKnown, r.LeaveValueKnown);
  return r;
}

}  // namespace

void registerEmploymentRules(EmploymentRules rules) {
  // Assigns into the same static object, so a reference taken earlier sees the new rules.
  registeredPart<EmploymentRules, completed>() = completed(std::move(rules));
}

const EmploymentRules& employmentRules() { return registeredPart<EmploymentRules, completed>(); }

}  // namespace daze::staff
