// Employees as the API answers them: the stored employee with its
// employment periods and flextime agreements, their cycle weeks and recorded
// days, its leave profile and leave statement, and the mapping to the
// `Employee` record with its private members. Included by operation files
// only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/apigen/parts/employees.h"
#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "config/modules/modules.h"
#include "data/dbx/handle.h"
#include "domains/staff/employment_rules.h"
#include "domains/staff/staff.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/frame.h"

namespace daze::searchindex {
class Indexer;
}  // namespace daze::searchindex

namespace daze::staff {

using frame::Frame;

// Cycle weeks (seven minutes each, Monday first) and recorded days of
// employment periods, by period id.
using cycleWeeksByPeriod = std::map<std::string, std::vector<std::vector<int64_t>>>;
using recordedDaysByPeriod = std::map<std::string, std::vector<apigen::RecordedWorkDay>>;

// The entry of a by-period map; an empty one when the period has none.
template <class T>
const T& entryOr(const std::map<std::string, T>& m, const std::string& key) {
  static const T empty{};
  auto it = m.find(key);
  return it == m.end() ? empty : it->second;
}

// What an answer is mapped from besides the employee row. The list reads
// leave `Leave` and `Vacation` empty.
struct employeeDetail {
  std::vector<staffstore::EmploymentPeriod> Periods;
  std::vector<staffstore::FlextimeAgreement> Agreements;
  cycleWeeksByPeriod CycleWeeks;
  recordedDaysByPeriod RecordedDays;
  std::optional<apigen::LeaveProfile> Leave;
  std::optional<apigen::VacationStatement> Vacation;
};

// The record of an employee. Without `private_details` the address, the
// periods, agreements, hourly rate, note, leave profile and statement are
// null; the hourly rate is shown only while the field "employee.hourlyRate"
// is switched on.
apigen::Employee employeeToAPI(const staffstore::EmployeeView& v, const employeeDetail& d,
                               const modules::Effective& cfg, bool private_details);
std::vector<apigen::EmploymentPeriod> employmentPeriodsToAPI(const employeeDetail& d);
std::vector<apigen::FlextimeAgreement> flextimeAgreementsToAPI(const std::vector<staffstore::FlextimeAgreement>& rows);

// The cycle weeks and recorded days of the periods of the employees; no
// query for an empty list.
struct employmentParts {
  cycleWeeksByPeriod CycleWeeks;
  recordedDaysByPeriod RecordedDays;
};
Result<employmentParts> employmentPeriodParts(const Context& ctx, const dbx::Handle& q,
                                              const std::vector<std::string>& employee_ids);

// Periods, agreements, cycle weeks and recorded days of the employees, one
// query per kind.
Result<std::map<std::string, employeeDetail>> employeeDetailsByEmployee(const Context& ctx, const dbx::Handle& q,
                                                                        const std::vector<std::string>& employee_ids);

// One live employee with everything an answer shows, its stale leave
// statement recomputed first; refused (not found) "employee not found" when
// it is missing or deleted.
struct employeeRecord {
  staffstore::EmployeeView View;
  employeeDetail Detail;
};
Result<employeeRecord> employeeWithPeriods(const Frame& s, const Parts& parts, const Context& ctx,
                                           const std::string& id);

// The employee read again and mapped with the effective configuration: the
// answer of the adapters that show an employee.
problem::OrProblem<apigen::Employee> employeeAnswer(Frame& s, const Parts& parts, const Context& ctx,
                                                    const std::string& id, bool private_details);

// ---------------------------------------------------------------------------
// Engine terms and the merge-patch state

// Request dates as a span: an absent end is open; a text that does not
// parse gives the zero date (callers validate first).
clocktime::DateSpan inputDateSpan(const std::string& starts_on, const std::optional<std::string>& ends_on);
clocktime::DateSpan storedDateSpan(Date starts_on, const std::optional<Date>& ends_on);
// One term per period in the given order; the cycle weeks each take their
// first seven values.
std::vector<ContractInput> contractTermsOf(const std::vector<staffstore::EmploymentPeriod>& periods,
                                           const cycleWeeksByPeriod& weeks, const recordedDaysByPeriod& days);
std::vector<FlextimeInput> flextimeTermsOf(const std::vector<staffstore::FlextimeAgreement>& agreements);
// The first seven minutes of a week list, missing ones 0 (absent: all 0).
std::array<int64_t, 7> weekOf(const std::vector<int64_t>& minutes);
std::array<int64_t, 7> weekOf(const std::optional<std::vector<int64_t>>& minutes);
// "not-applicable" for an absent or empty reduction.
std::string reductionOf(const std::optional<std::string>& reduction);
// What a merge patch of the employee starts from.
apigen::EmployeePatch employeePatchState(const staffstore::EmployeeView& v);

// ---------------------------------------------------------------------------
// Claims and administrators

// The claims of a new colleague: the "employee" preset.
std::vector<std::string> newColleagueClaims();
// Every domain at write, the list read leniently.
bool isAdministrator(const std::vector<std::string>& claims);
// The claims to store: without requested claims the default; otherwise the
// requested set, which the caller must hold together with the default
// unless it equals the default. Refused: "unknown claim" (validation), "you
// may only grant and withdraw claims you hold yourself" (forbidden).
Result<std::vector<std::string>> desiredEmployeeClaims(const Context& ctx,
                                                       const std::optional<std::vector<apigen::Claim>>& requested,
                                                       const std::vector<std::string>& fallback);
// Refused (forbidden) unless the desired claims are the stored ones (a
// self-update).
Error selfClaimsUnchanged(const std::vector<std::string>& desired, const std::vector<std::string>& stored);
// The rules that keep an (active) administrator, after the office-wide lock
// on q: `active_after` is whether the employee is active once saved.
// Refused (conflict) "The office must keep at least one administrator.".
Error keepAdministratorOnUpdate(const Context& ctx, const dbx::Handle& q, const staffstore::EmployeeView& stored,
                                const std::vector<std::string>& desired, bool active_after);
Error keepAdministratorOnDelete(const Context& ctx, const dbx::Handle& q, const staffstore::EmployeeView& stored);
// Whether the employee is active after a save with these periods (none:
// the stored state) on `today` ("YYYY-MM-DD").
bool activeAfterSave(const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods, bool stored_active,
                     std::string_view today);

// ---------------------------------------------------------------------------
// Employment periods and flextime agreements

bool employmentPeriodsDiffer(const std::vector<staffstore::EmploymentPeriod>& stored, const cycleWeeksByPeriod& weeks,
                             const recordedDaysByPeriod& days,
                             const std::optional<std::vector<apigen::EmploymentPeriodInput>>& requested);
bool contractTermsDiffer(const staffstore::EmploymentPeriod& stored, const apigen::EmploymentPeriodInput& requested);
bool flextimeAgreementsDiffer(const std::vector<staffstore::FlextimeAgreement>& stored,
                              const std::optional<std::vector<apigen::FlextimeAgreementInput>>& requested);
// Replace the stored rows whole when a list is given (new ids, created at
// `at`); nothing without one.
Error replaceEmploymentPeriods(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                               const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods, SysTime at);
Error replaceFlextimeAgreements(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                const std::optional<std::vector<apigen::FlextimeAgreementInput>>& agreements,
                                SysTime at);
// The checks of what a save stored: agreements against the periods and the
// leave country, reductions against the leave country. A finding is
// refused (validation) with its wording (EmploymentRules::FlextimeFinding).
Error checkFlextimeAgreements(const Parts& parts, const Context& ctx, const dbx::Handle& q,
                              const std::string& employee_id);
Error checkEmploymentReductions(const Parts& parts, const Context& ctx, const dbx::Handle& q,
                                const std::string& employee_id);
// The country of the stored leave profile; "" without one.
Result<std::string> storedLeaveCountry(const Parts& parts, const Context& ctx, const dbx::Handle& q,
                                       const std::string& employee_id);

// ---------------------------------------------------------------------------
// The save: the sequence of the services above and the flextime guards
// (flextime_guard.h), each refusal an error of domains/staff/errors.h that the adapters
// answer once

// What a create or update stores besides the body's own members.
struct employeeSave {
  const apigen::EmployeeInput& In;
  std::vector<std::string> Claims;
  std::optional<int64_t> HourlyRateCents;
  std::optional<std::string> Note;
  SysTime At;
};
// The rows of one employee inside the caller's transaction: staff person,
// employee row, periods, agreements with their guards, leave profile and
// the checks of what was stored.
Error saveEmployeeRows(const Parts& parts, const Context& ctx, const dbx::Handle& q, const std::string& id,
                       const std::string& contact_id, const employeeSave& save);
// The employee's search entry read back and written.
Error indexEmployee(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix, const std::string& id);
// The whole save: the rows, the leave statement, the work-time statements
// and the search entry.
Error saveEmployee(const Parts& parts, const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                   const std::string& id, const std::string& contact_id, const employeeSave& save);
// The profile of a new employee sent without one: as of the earliest start,
// the organisation's country ("at" when unknown); none without periods.
Result<std::optional<apigen::LeaveProfileInput>> initialLeaveProfile(
    const Frame& s, const Context& ctx, const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods);
// Fills the holiday cache from the earliest start (at the latest the first
// of this month) to today, outside any transaction.
void warmWorktimeHolidays(const Parts& parts, const Context& ctx,
                          const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods);

}  // namespace daze::staff
