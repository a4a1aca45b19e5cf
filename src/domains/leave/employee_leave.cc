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

// The closed set of the leave law each input member an employment check
// asks about names (its path without list positions).
struct fieldSet {
  std::string_view field;
  vacation::ValueSet set;
};
constexpr fieldSet kFieldSets[] = {
    {"employmentPeriods.reduction", vacation::ValueSet::kWorkingTimeReduction},
    {"leaveProfile.calendarSwitch.basis", vacation::ValueSet::kSwitchBasis},
    {"leaveProfile.exit.kind", vacation::ValueSet::kExitKind},
    {"leaveProfile.agreement.basis", vacation::ValueSet::kAgreementBasis},
    {"leaveProfile.agreement.rounding", vacation::ValueSet::kRoundingRule},
    {"leaveProfile.absences.reason", vacation::ValueSet::kAbsenceReason},
    {"leaveProfile.carryovers.reason", vacation::ValueSet::kCarryoverReason},
    {"leaveProfile.priorService.kind", vacation::ValueSet::kPriorServiceKind},
    {"leaveProfile.priorService.endedBy", vacation::ValueSet::kPriorTerminationCause},
};

}  // namespace

staff::EmployeeLeave employeeLeavePart(std::shared_ptr<const vacationstore::Service> vacation) {
  return staff::EmployeeLeave{
      .Profile = leaveProfileOf,
      .ReplaceProfile = replaceLeaveProfile,
      .CheckEvidence = checkLeaveEvidenceBlobs,
      .Statement = [vacation](const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
        return vacationStatementOf(vacation.get(), ctx, db, employee_id);
      },
      .Lock = [](const Context& ctx, const dbx::Handle& q, const std::string& employee_id) -> Error {
        return vacationstore::LockEmployee(ctx, q.db(), employee_id);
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
  rules.LeaveValueKnown = [](std::string_view field, std::string_view country, std::string_view value) {
    for (const fieldSet& f : kFieldSets) {
      if (f.field == field) return vacation::SetOf(f.set, country).Valid(value);
    }
    return false;
  };
}

}  // namespace daze::leave
