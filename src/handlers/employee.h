// Employees as the API answers them: the stored employee with its
// employment periods and flextime agreements, their cycle weeks and recorded
// days, its leave profile and leave statement, and the mapping to the
// `Employee` record with its private members. Included by operation files
// only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apigen/api.h"
#include "core/context.h"
#include "db/queries.h"
#include "handlers/handlers.h"
#include "orgconfig/orgconfig.h"

namespace daze::handlers {

inline constexpr std::string_view kEmployeeNotFound = "employee not found";

// Cycle weeks (seven minutes each, Monday first) and recorded days of
// employment periods, by period id.
using cycleWeeksByPeriod = std::map<std::string, std::vector<std::vector<int64_t>>>;
using recordedDaysByPeriod = std::map<std::string, std::vector<apigen::RecordedWorkDay>>;

// What an answer is mapped from besides the employee row. The list reads
// leave `Leave` and `Vacation` empty.
struct employeeDetail {
  std::vector<db::EmploymentPeriod> Periods;
  std::vector<db::FlextimeAgreement> Agreements;
  cycleWeeksByPeriod CycleWeeks;
  recordedDaysByPeriod RecordedDays;
  std::optional<apigen::LeaveProfile> Leave;
  std::optional<apigen::VacationStatement> Vacation;
};

// The record of an employee. Without `private_details` the address, the
// periods, agreements, hourly rate, note, leave profile and statement are
// null; the hourly rate is shown only while the field "employee.hourlyRate"
// is switched on.
apigen::Employee employeeToAPI(const db::EmployeeView& v, const employeeDetail& d, const orgconfig::Effective& cfg,
                               bool private_details);
std::vector<apigen::EmploymentPeriod> employmentPeriodsToAPI(const employeeDetail& d);
std::vector<apigen::FlextimeAgreement> flextimeAgreementsToAPI(const std::vector<db::FlextimeAgreement>& rows);

// The cycle weeks and recorded days of the periods of the employees; no
// query for an empty list.
struct employmentParts {
  cycleWeeksByPeriod CycleWeeks;
  recordedDaysByPeriod RecordedDays;
};
Result<employmentParts> employmentPeriodParts(const Context& ctx, const db::Queries& q,
                                              const std::vector<std::string>& employee_ids);

// Periods, agreements, cycle weeks and recorded days of the employees, one
// query per kind.
Result<std::map<std::string, employeeDetail>> employeeDetailsByEmployee(const Context& ctx, const db::Queries& q,
                                                                        const std::vector<std::string>& employee_ids);

// One live employee with everything an answer shows; 404 "employee not
// found" when it is missing or deleted.
struct employeeRecord {
  db::EmployeeView View;
  employeeDetail Detail;
};
OrProblem<employeeRecord> employeeWithPeriods(Server& s, const Context& ctx, const std::string& id);

// The employee read again and mapped with the effective configuration.
OrProblem<apigen::Employee> employeeAnswer(Server& s, const Context& ctx, const std::string& id,
                                           bool private_details);

}  // namespace daze::handlers
