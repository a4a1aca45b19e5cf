// Staff: the firm's employees. The staff directory and one employee with
// their contact profile, claims, employment periods (cycle weeks and
// recorded days), flextime agreements and leave profile; the one save that
// writes them with their checks (at least one administrator stays, the
// agreements fit the periods and the leave country, ended flextime periods
// keep their cut) and recomputes the leave and work-time statements; the
// employee's photo.
//
// This folder holds the operation adapters of the contract's part
// "employees" (employee.cc, photos.cc; the evidence files of leave profiles
// are leave's, which the adapter passes on) and the services behind them,
// which return errors (their refusals in domains/staff/errors.h; the adapters
// answer them once): the mapping of stored employees to their record
// (employee_map.cc), claims and administrators (employee_claims.cc),
// employment periods and agreements (employment.cc), the validators of a
// save (validate_employees.h) and the flextime guards of a save
// (flextime_guard.h). The leave profile and the stored leave statement an
// employee's record shows and its save writes, and the leave country, are
// leave's: staff asks for them through the part of its server's
// (staff::Parts, parts.h: the leave part and the employment rules). The photo routines
// shared with companies and contacts are in parties/partyphoto; the party
// directory lists employees through directoryEmployees and
// directoryEmployee below, handed by assembly::Attach to the domain that
// asks.
//
//   leave::Attach(srv, {.Vacation = vacation});  // the evidence files first
//   staff::Attach(srv, parts);                    // as assembly::Attach does
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/employees.h"
#include "domains/staff/parts.h"
#include "frame/frame.h"

namespace daze::staff {

// The operations of employees over the frame's services (its pool, blob
// store, configuration and checks); the statements a save recomputes and
// the leave reads refresh are those of the server's parts.
class API final : public apigen::EmployeesServer {
 public:
  // `evidence`: the part "employees"'s implementation before this one, which
  // serves the evidence files of leave profiles (none: those operations
  // answer as unimplemented).
  API(frame::Frame& srv, Parts parts, apigen::EmployeesServer* evidence = nullptr)
      : srv_(srv), parts_(Completed(std::move(parts))), evidence_(evidence) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_EMPLOYEES_OPERATIONS  // employee.cc, photos.cc; the evidence files attach.cc

 private:
  frame::Frame& srv_;
  const Parts parts_;
  apigen::EmployeesServer* evidence_;
};

// Serves the part "employees" on the server with an API that the server
// keeps over the server's parts, passing the evidence files to the part's
// implementation so far (leave's, attached before it).
void Attach(frame::Frame& srv, Parts parts);

// The employees of the party directory: the records of the live employees
// among `ids`, one batch read per kind, and the record of one (refused
// "employee not found" when missing or deleted); each with its private
// details when the caller may read people or is that employee; `parts`
// completed (Completed).
Result<std::map<std::string, apigen::Employee, std::less<>>> directoryEmployees(frame::Frame& s, const Parts& parts,
                                                                                const Context& ctx,
                                                                                const std::vector<std::string>& ids,
                                                                                const modules::Effective& cfg);
problem::OrProblem<apigen::Employee> directoryEmployee(frame::Frame& s, const Parts& parts, const Context& ctx,
                                                       const std::string& id);

}  // namespace daze::staff
