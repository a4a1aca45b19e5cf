// Staff: the firm's employees. The staff directory and one employee with
// their contact profile, claims, employment periods (cycle weeks and
// recorded days), flextime agreements and leave profile; the one save that
// writes them with their checks (at least one administrator stays, the
// agreements fit the periods and the leave country, ended flextime periods
// keep their cut) and recomputes the leave and work-time statements; the
// employee's photo; the evidence files a leave profile points at.
//
// This folder holds the operation adapters of the contract's part
// "employees" (employee.cc, leave_evidence.cc, photos.cc) and the logic
// behind them: the mapping of stored employees to their record
// (employee_map.cc), claims and administrators (employee_claims.cc),
// employment periods and agreements (employment.cc), the leave profile
// (leave_profile.h) and the validators of a save (validate_employees.cc).
// The photo routines shared with companies and contacts are the frame's
// (handlers/party_photo.h); the party directory lists employees through
// employee.h.
//
//   srv.AttachAdapter<staff::API>();  // as staff::Attach does
#pragma once

#include <string_view>

#include "apigen/api.h"
#include "handlers/handlers.h"

namespace daze::staff {

inline constexpr std::string_view kEmployeeNotFound = "employee not found";

// The operations of employees over the frame's services (its pool, blob
// store, statement stores, configuration and checks).
class API final : public apigen::EmployeesServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_EMPLOYEES_OPERATIONS  // employee.cc, leave_evidence.cc, photos.cc

 private:
  handlers::Frame& srv_;
};

// Serves the part "employees" on the server with an API that the server
// keeps.
void Attach(handlers::Frame& srv);

}  // namespace daze::staff
