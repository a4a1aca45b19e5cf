// What admission needs of the staff records when it lets a person in: for
// the first time the person's contact details, staff person and employee,
// whether the employee has an employment already, and the employment it
// starts from today; for a returning identity what the office has not
// entered of the staff person and its e-mail. Auth keeps only the login
// tables; the package that owns the staff records gives this
// (staffstore::AdmissionStaffing), the server keeps it
// (frame::Server::AdmissionStaffing) and hands it to the login service it
// builds (NewService). Every step runs on the admission's transaction.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::dbx {
class DBTX;
}

namespace daze::auth {

// A staff person of a new identity: the broker's name split into first and
// last name, and the contact details made for its address when it has one.
struct NewStaffPerson {
  std::optional<std::string> FirstName;
  std::string LastName;
  std::optional<std::string> ContactDetailsID;
};

// The employee made for a new identity: its id and stored claims.
struct AdmittedEmployee {
  std::string ID;
  std::vector<std::string> Claims;
};

struct AdmissionStaffing {
  // New contact details holding `email`; their id.
  std::function<Result<std::string>(const Context&, dbx::DBTX&, const std::string& email, SysTime now)>
      CreateContactDetails;
  // A new staff person; its contact id.
  std::function<Result<std::string>(const Context&, dbx::DBTX&, const NewStaffPerson&, SysTime now)>
      CreateStaffPerson;
  // A new employee of the staff person `contact_id` holding `claims` (their
  // stored form); the stored employee.
  std::function<Result<AdmittedEmployee>(const Context&, dbx::DBTX&, const std::string& contact_id,
                                         const std::vector<std::string>& claims, SysTime now)>
      CreateEmployee;
  // Completes the employee's staff person without overwriting what the
  // office entered: each name only where the stored one is empty (an absent
  // or empty one fills nothing), the contact details only where it has none;
  // the instant is stamped in every case.
  std::function<Error(const Context&, dbx::DBTX&, const std::string& employee_id, const NewStaffPerson&, SysTime now)>
      FillStaffPerson;
  // Puts `email` into the contact details when they have no e-mail; others
  // stay untouched.
  std::function<Error(const Context&, dbx::DBTX&, const std::string& contact_details_id, const std::string& email,
                      SysTime now)>
      FillContactDetailsEmail;
  // Whether the employee has an employment period at all.
  std::function<Result<bool>(const Context&, dbx::DBTX&, const std::string& employee_id)> HasEmployment;
  // An employment from the day of `now` on: five days of eight hours.
  std::function<Error(const Context&, dbx::DBTX&, const std::string& employee_id, SysTime now)> StartEmployment;
};

}  // namespace daze::auth
