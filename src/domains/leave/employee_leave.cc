// The leave part of employees that staff and the domains above it ask
// through (staff::EmployeeLeave), over the leave profile, the stored leave
// statements and the leave statement store.
#include "base/core/errors.h"
#include "domains/leave/leave.h"
#include "domains/leave/leave_profile.h"
#include "domains/leave/vacation_statement.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::leave {

staff::EmployeeLeave employeeLeavePart() {
  return staff::EmployeeLeave{
      .Profile = leaveProfileOf,
      .ReplaceProfile = replaceLeaveProfile,
      .CheckEvidence = checkLeaveEvidenceBlobs,
      .Statement = vacationStatementOf,
      .Recompute = [](const vacationstore::Service* vacation, const Context& ctx, const dbx::Handle& q,
                      const std::string& employee_id) -> Error {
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

}  // namespace daze::leave
