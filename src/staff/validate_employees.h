// The validators of an employee save: its employment periods, flextime
// agreements and leave profile, built from the frame's rule builders
// (handlers/validators.h). The first failure is the operation's whole
// answer, and nothing has been written by then.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "apigen/parts/employees.h"
#include "apigen/shared.h"
#include "handlers/validation.h"

namespace daze::staff {

using handlers::Refusal;

// The employment periods, the flextime agreements and the leave profile, in
// this order, each only when the body carries it.
Refusal validateEmployeeDomain(const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods,
                                   const std::optional<std::vector<apigen::FlextimeAgreementInput>>& agreements,
                                   const std::optional<apigen::LeaveProfileInput>& profile);
inline Refusal validateEmployeeDomain(const apigen::EmployeeInput& in) {
  return validateEmployeeDomain(in.EmploymentPeriods, in.FlextimeAgreements, in.LeaveProfile);
}
// Each period's dates, reduction, order and recorded days, then the first
// overlapping pair (a person is under one contract at a time).
Refusal validateEmploymentPeriods(const std::vector<apigen::EmploymentPeriodInput>& periods,
                                      const std::optional<apigen::LeaveProfileInput>& profile);
// Flextime applies only under an "at" (or no) leave country; each
// agreement's dates, weekdays and frame, then the first overlapping pair.
Refusal validateFlextimeAgreements(const std::vector<apigen::FlextimeAgreementInput>& agreements,
                                       const std::optional<apigen::LeaveProfileInput>& profile);
// The frame ends after it starts and holds every fictitious day plus its
// rest break.
Refusal validateFlextimeFrame(std::string_view path, const apigen::FlextimeAgreementInput& a);
bool flextimeAgreementsOverlap(const apigen::FlextimeAgreementInput& a, const apigen::FlextimeAgreementInput& b);
// The jurisdiction first (nothing else runs for an unknown one), then every
// date and closed value set of the profile's country.
Refusal validateLeaveProfile(const apigen::LeaveProfileInput& profile);
// Two absences naming the same reason must not share a day.
Refusal overlappingAbsences(const std::vector<apigen::LeaveAbsence>& absences);

}  // namespace daze::staff
