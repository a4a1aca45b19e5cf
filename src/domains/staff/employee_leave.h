// An employee's leave part, which the leave domain keeps: the leave profile
// an employee's record shows and its save replaces, the check of the
// evidence files the profile points at, the stored leave statement of the
// record, its recomputation after a save, and the country whose leave law
// the employee follows. Staff and the domains above it ask through the part
// their server hands them (staff::Parts, parts.h); assembly::Attach builds
// leave's for each server over that server's leave statement store.
//
//   staff::EmployeeLeave leave = leave::employeeLeavePart(vacation);  // as assembly::Attach does
//   Result<std::string> country = leave.Country(ctx, q.db(), employee_id);
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/apigen/parts/employees.h"
#include "api/apigen/shared.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"

namespace daze::staff {

// Each works on the caller's connection or transaction and returns the
// first failing read or write as its error.
struct EmployeeLeave {
  // The employee's leave profile; none when the employee has none.
  std::function<Result<std::optional<apigen::LeaveProfile>>(const Context& ctx, dbx::DBTX& db,
                                                            const std::string& employee_id)>
      Profile;
  // Replaces the employee's profile inside the caller's transaction with the
  // validated input, created and updated at `at`; without an input the
  // stored profile stays. A required date that is no date is refused
  // (validation).
  std::function<Error(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                      const std::optional<apigen::LeaveProfileInput>& in, SysTime at)>
      ReplaceProfile;
  // Every evidence handle of the input's absences and notices names a
  // stored file and carries a file name, else refused (validation); without
  // an input nothing is looked up.
  std::function<Error(const Context& ctx, const dbx::Handle& q, const std::optional<apigen::LeaveProfileInput>& in)>
      CheckEvidence;
  // The employee's stored leave statement, recomputed first by the leave
  // statement store the part carries when stale; none without one.
  std::function<Result<std::optional<apigen::VacationStatement>>(const Context& ctx, dbx::DBTX& db,
                                                                 const std::string& employee_id)>
      Statement;
  // Takes the employee's leave lock until the transaction ends; a save takes
  // it, then the working-time lock (EmploymentRules::Lock), before it writes
  // any row of the employee.
  std::function<Error(const Context& ctx, const dbx::Handle& q, const std::string& employee_id)> Lock;
  // Recomputes and stores the employee's statement after a save; nothing
  // on a server built without the store.
  std::function<Error(const Context& ctx, const dbx::Handle& q, const std::string& employee_id)> Recompute;
  // The country whose leave law the employee's leave follows; "" when the
  // employee has no leave profile.
  std::function<Result<std::string>(const Context& ctx, dbx::DBTX& db, const std::string& employee_id)> Country;
};

}  // namespace daze::staff
