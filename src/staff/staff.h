// Staff: the firm's employees. The staff directory and one employee with
// their contact profile, claims, employment periods (cycle weeks and
// recorded days), flextime agreements and leave profile; the one save that
// writes them with their checks (at least one administrator stays, the
// agreements fit the periods and the leave country, ended flextime periods
// keep their cut) and recomputes the leave and work-time statements; the
// employee's photo; the evidence files a leave profile points at; the
// stored leave statements.
//
// This folder holds the operation adapters of the contract's parts
// "employees" (employee.cc, leave_evidence.cc, photos.cc) and "vacation"
// (vacation.cc) and the services behind them, which return errors (their
// refusals in errors.h; the adapters answer them once): the mapping of
// stored employees to their record (employee_map.cc), claims and
// administrators (employee_claims.cc), employment periods and agreements
// (employment.cc), the leave profile (leave_profile.h), the stored leave
// statements (vacation_statement.h, which the month-end rows of timekeeping
// read too), the validators of a save (validate_employees.h) and the
// flextime guards of a save (flextime_guard.h). The photo routines shared
// with companies and contacts are in parties/partyphoto; the party
// directory lists employees through employee.h.
//
//   srv.AttachAdapter<staff::API>();  // as staff::Attach does
#pragma once

#include <string_view>

#include "apigen/parts/employees.h"
#include "apigen/parts/vacation.h"
#include "handlers/handlers.h"

namespace daze::staff {

inline constexpr std::string_view kEmployeeNotFound = "employee not found";

// The operations of employees and their leave statements over the frame's
// services (its pool, blob store, statement stores, configuration and
// checks).
class API final : public apigen::EmployeesServer, public apigen::VacationServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_EMPLOYEES_OPERATIONS  // employee.cc, leave_evidence.cc, photos.cc
  DAZE_APIGEN_VACATION_OPERATIONS   // vacation.cc

 private:
  handlers::Frame& srv_;
};

// Serves the parts "employees" and "vacation" on the server with an API
// that the server keeps.
void Attach(handlers::Frame& srv);

}  // namespace daze::staff
