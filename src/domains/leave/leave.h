// Leave: the employees' leave at the API. The stored leave statements,
// recomputed first where a change of leave marked them stale (the part
// "vacation", vacation.cc), and the evidence files a leave profile points
// at (the upload and download of the part "employees", leave_evidence.cc);
// below them the leave profile an employee's record shows and its save
// writes (leave_profile.h), the stored leave statements as the API writes
// them (vacation_statement.h); their refusals are the staff's
// (domains/staff/errors.h). The month-end rows show leave statements through
// vacationSummary (vacation_statement.h), handed by assembly::Attach to the
// reckoning.
//
//   leave::Attach(srv, {.Vacation = vacation});  // before staff::Attach, as assembly::Attach does
#pragma once

#include <memory>

#include "api/apigen/parts/employees.h"
#include "api/apigen/parts/vacation.h"
#include "domains/staff/employee_leave.h"
#include "domains/staff/employment_rules.h"
#include "frame/frame.h"

namespace daze::vacationstore {
struct Service;  // domains/leave/vacationstore/vacationstore.h
}  // namespace daze::vacationstore

namespace daze::leave {

// The leave statement store the leave reads refresh, handed to the adapter
// when the domain is attached; absent on a server built without it.
struct Stores {
  const vacationstore::Service* Vacation = nullptr;
};

// The operations of the leave statements and the evidence files over the
// frame's services (its pool, blob store and checks) and the store; the
// part "employees"'s other operations answer as unimplemented here (staff
// serves them and passes these on).
class API final : public apigen::EmployeesServer, public apigen::VacationServer {
 public:
  API(frame::Frame& srv, Stores stores) : srv_(srv), stores_(stores) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // leave_evidence.cc
  apigen::Reply UploadLeaveEvidence(const Context& ctx, apigen::UploadLeaveEvidenceRequestObject& request) override;
  apigen::Reply DownloadLeaveEvidence(const Context& ctx, apigen::DownloadLeaveEvidenceRequestObject& request) override;
  DAZE_APIGEN_VACATION_OPERATIONS  // vacation.cc

 private:
  frame::Frame& srv_;
  Stores stores_;
};

// Serves the part "vacation" and the evidence files of the part
// "employees" (until staff's API, attached after it, takes the part over)
// on the server with an API that the server keeps.
void Attach(frame::Frame& srv, const Stores& stores);

// The leave part of employees (employee_leave.cc): the profile, its
// evidence files, the stored statement and its recomputation, the leave
// country; assembly::Attach hands it to staff with the server's other parts (staff::Parts).
// The statement and its recomputation work with `vacation` (none on a
// server built without it).
staff::EmployeeLeave employeeLeavePart(std::shared_ptr<const vacationstore::Service> vacation);

// The checks of an employment against the leave law (employee_leave.cc):
// the countries it knows and their closed value sets, set into `rules`;
// assembly::Attach adds them to the reckoning's before it registers them.
void addLeaveLaw(staff::EmploymentRules& rules);

}  // namespace daze::leave
