// The validators of an employee save: its employment periods, flextime
// agreements and leave profile, built from the frame's check builders
// (frame/validation.h) and the leave rules below. The first failure is
// the operation's whole answer, and nothing has been written by then.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/employees.h"
#include "api/apigen/shared.h"
#include "domains/staff/employment_rules.h"
#include "frame/validation.h"

namespace daze::staff {

using frame::check;

// ---------------------------------------------------------------------------
// Rule builders of the leave rules

// "<path>: "<value>" is not one of the values <country> knows" (the value
// quoted with escapes), and the validation problem with that detail.
std::string closedSetDetail(std::string_view path, std::string_view value, std::string_view country);
problem::Problem closedSetProblem(std::string_view path, std::string_view value, std::string_view country);
// Membership is decided by the caller when the list is built (the value
// looked up in the country's set); a non-member fails with closedSetProblem.
check closedSet(std::string path, std::string value, bool member, std::string country);
// The period `path` with both dates already checked: an absent end passes,
// an end before the start fails with "<path>.endsOn must be on or after
// startsOn"; an end on the start passes.
check periodOrder(std::string path, std::string startsOn, std::optional<std::string> endsOn);
// Whether the leave country allows the working-time reduction:
// "not-applicable" always, otherwise its set of the country.
bool reductionAllowed(const EmploymentRules& rules, std::string_view country, std::string_view reduction);
// An employment period's reduction against the leave profile's country:
// without a profile it passes; an absent or empty reduction counts as
// "not-applicable"; a value not allowed fails with closedSetProblem for
// "<path>.reduction".
check reductionCheck(const EmploymentRules& rules, const std::optional<apigen::LeaveProfileInput>& profile,
                     const std::optional<std::string>& reduction, std::string path);

// ---------------------------------------------------------------------------
// The validators

// The employment periods, the flextime agreements and the leave profile, in
// this order, each only when the body carries it.
problem::Refusal validateEmployeeDomain(const EmploymentRules& rules,
                                        const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods,
                                        const std::optional<std::vector<apigen::FlextimeAgreementInput>>& agreements,
                                        const std::optional<apigen::LeaveProfileInput>& profile);
inline problem::Refusal validateEmployeeDomain(const EmploymentRules& rules, const apigen::EmployeeInput& in) {
  return validateEmployeeDomain(rules, in.EmploymentPeriods, in.FlextimeAgreements, in.LeaveProfile);
}
// Each period's dates, reduction, order and recorded days, then the first
// overlapping pair (a person is under one contract at a time).
problem::Refusal validateEmploymentPeriods(const EmploymentRules& rules,
                                           const std::vector<apigen::EmploymentPeriodInput>& periods,
                                           const std::optional<apigen::LeaveProfileInput>& profile);
// Flextime applies only under an "at" (or no) leave country; each
// agreement's dates, weekdays and frame, then the first overlapping pair.
problem::Refusal validateFlextimeAgreements(const EmploymentRules& rules,
                                            const std::vector<apigen::FlextimeAgreementInput>& agreements,
                                            const std::optional<apigen::LeaveProfileInput>& profile);
// The frame ends after it starts and holds every fictitious day plus its
// rest break.
problem::Refusal validateFlextimeFrame(const EmploymentRules& rules, std::string_view path,
                                       const apigen::FlextimeAgreementInput& a);
bool flextimeAgreementsOverlap(const apigen::FlextimeAgreementInput& a, const apigen::FlextimeAgreementInput& b);
// The jurisdiction first (nothing else runs for an unknown one), then every
// date and closed value set of the profile's country.
problem::Refusal validateLeaveProfile(const EmploymentRules& rules, const apigen::LeaveProfileInput& profile);
// Two absences naming the same reason must not share a day.
problem::Refusal overlappingAbsences(const std::vector<apigen::LeaveAbsence>& absences);

}  // namespace daze::staff
