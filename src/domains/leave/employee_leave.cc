// The leave part of employees that staff and the domains above it ask
// through (staff::EmployeeLeave), over the leave profile, the stored leave
// statements and the leave statement store, and the leave law's checks of
// an employment (staff::EmploymentRules).
#include "base/core/errors.h"
#include "domains/leave/vacation/vacation.h"
#include "domains/leave/leave.h"
#include "domains/leave/leave_profile.h"
#include "domains/leave/vacation_statement.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::leave {

namespace {

vacation::ValueSet valueSetOf(staff::LeaveValues kind) {
  using staff::LeaveValues;
  using vacation::ValueSet;
  switch (kind) {
    case LeaveValues::kAbsenceReason: return ValueSet::kAbsenceReason;
    case LeaveValues::kExitKind: return ValueSet::kExitKind;
    case LeaveValues::kSwitchBasis: return ValueSet::kSwitchBasis;
    case LeaveValues::kPriorTerminationCause: return ValueSet::kPriorTerminationCause;
    case LeaveValues::kWorkingTimeReduction: return ValueSet::kWorkingTimeReduction;
    case LeaveValues::kPriorServiceKind: return ValueSet::kPriorServiceKind;
    case LeaveValues::kCarryoverReason: return ValueSet::kCarryoverReason;
    case LeaveValues::kRoundingRule: return ValueSet::kRoundingRule;
    case LeaveValues::kAgreementBasis: return ValueSet::kAgreementBasis;
  }
  return ValueSet::kAbsenceReason;
}

}  // namespace

staff::EmployeeLeave employeeLeavePart(std::shared_ptr<const vacationstore::Service> vacation) {
  return staff::EmployeeLeave{
      .Profile = leaveProfileOf,
      .ReplaceProfile = replaceLeaveProfile,
      .CheckEvidence = checkLeaveEvidenceBlobs,
      .Statement = [vacation](const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
        return vacationStatementOf(vacation.get(), ctx, db, employee_id);
      },
      .Recompute = [vacation](const Context& ctx, const dbx::Handle& q, const std::string& employee_id) -> Error {
        if (!vacation) return {};
        return vacation->Recompute(ctx, q, employee_id);
      },
      .Country = [](const Context& ctx, dbx::DBTX& db, const std::string& employee_id) -> Result<std::string> {
        Result<std::string> country = vacationstore::LeaveCountry(ctx, db, employee_id);
        if (!country.ok() && Is(country.error(), ErrNoRows)) return std::string();
        return country;
      },
  };
}

void addLeaveLaw(staff::EmploymentRules& rules) {
  rules.LeaveCountryKnown = [](std::string_view country) { return vacation::ValidCountry(country); };
  rules.LeaveValueKnown = [](staff::LeaveValues kind, std::string_view country, std::string_view value) {
    return vacation::SetOf(valueSetOf(kind), country).Valid(value);
  };
}

}  // namespace daze::leave
