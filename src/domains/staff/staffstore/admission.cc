// The staff records a first login creates: contact details for the broker's
// address, a staff person with its name, the employee, and an employment from
// that day of five days of eight hours without reduction; and what a
// returning login completes of the staff person and its e-mail.
#include <chrono>

#include "api/auth/staffing.h"
#include "base/ids/ids.h"
#include "directory/partyrecords/rows.h"
#include "domains/parties/partystore/store.h"
#include "domains/staff/staffstore/staffstore.h"
#include "domains/staff/staffstore/sql/queries.h"

namespace daze::staffstore {

namespace {

// Supplies the staff reads and writes of a login as plain functions, which AdmissionStaffing hands
// over as one table. Each works on the handle it is given and opens no transaction, so the caller
// decides what is committed together. Order matters on creation, since later rows name earlier
// ones: the staff person holds a contact details id, the employee a contact id and the employment
// an employee id. The caller's `now` stamps the rows, so one login can give them all the same
// time.
Result<std::string> createContactDetails(const Context& ctx, dbx::DBTX& db, const std::string& email, SysTime now) {
  auto cd = partyrecords::CreateContactDetails(ctx, db,
                                              {.ID = ids::New(), .Email = email, .CreatedAt = now, .UpdatedAt = now});
  if (!cd) return cd.error();
  return cd->ID;
}

// The id is new on each call, so a retry does not reuse that of an earlier attempt. Names are
// passed on as they came, without the empty-name rule of fillStaffPerson.
Result<std::string> createStaffPerson(const Context& ctx, dbx::DBTX& db, const auth::NewStaffPerson& p, SysTime now) {
  return UpsertStaffPerson(ctx, db,
                           {.ID = ids::New(),
                            .FirstName = p.FirstName,
                            .LastName = p.LastName,
                            .ContactDetailsID = p.ContactDetailsID,
                            .CreatedAt = now,
                            .UpdatedAt = now});
}

Result<auth::AdmittedEmployee> createEmployee(const Context& ctx, dbx::DBTX& db, const std::string& contact_id,
                                              const std::vector<std::string>& claims, SysTime now) {
  auto row = sql::Queries(db).CreateAuthEmployee(
      ctx, {.ID = ids::New(), .ContactID = contact_id, .Claims = claims, .CreatedAt = now, .UpdatedAt = now});
  if (!row.ok()) return row.error();
  // Both values come from the row the statement returned, so the caller gets the claims as stored,
  // not as passed in.
  return auth::AdmittedEmployee{.ID = std::move(row->ID), .Claims = std::move(row->Claims)};
}

Error fillStaffPerson(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, const auth::NewStaffPerson& p,
                      SysTime now) {
  // An empty name counts as not given: "" becomes no value, while "Ada" passes unchanged.
  auto given = [](const std::optional<std::string>& name) -> std::optional<std::string> {
    return name && !name->empty() ? name : std::nullopt;
  };
  return partystore::FillStaffPerson(ctx, db,
                                     {.AuthFirstName = given(p.FirstName),
                                      .AuthLastName = given(p.LastName),
                                      .AuthContactDetailsID = p.ContactDetailsID,
                                      .UpdatedAt = now,
                                      .EmployeeID = employee_id});
}

Error fillContactDetailsEmail(const Context& ctx, dbx::DBTX& db, const std::string& contact_details_id,
                              const std::string& email, SysTime now) {
  return partyrecords::FillContactDetailsEmail(
      ctx, db, {.AuthEmail = email, .UpdatedAt = now, .ContactDetailsID = contact_details_id});
}

// Only emptiness is tested, no dates. A failed read comes back as an error and not as false, so it
// cannot be taken for a missing employment.
Result<bool> hasEmployment(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  DAZE_ASSIGN_OR_RETURN(std::vector<EmploymentPeriod> periods, ListEmploymentPeriodsByEmployee(ctx, db, employee_id));
  return !periods.empty();
}

Error startEmployment(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, SysTime now) {
  // Cuts the time down to its UTC day: 23:30 UTC on 3 May gives 3 May, whatever the local date is.
  Date today = std::chrono::floor<std::chrono::days>(now);
  // Five times 480 minutes make a week of 2400, or 40 hours; the weekend and an end date are not
  // set. No existing period is looked for here, so hasEmployment has to be asked first.
  auto id = InsertEmploymentPeriod(ctx, db,
                                   {.ID = ids::New(),
                                    .EmployeeID = employee_id,
                                    .StartsOn = today,
                                    .MinutesMon = 480,
                                    .MinutesTue = 480,
                                    .MinutesWed = 480,
                                    .MinutesThu = 480,
                                    .MinutesFri = 480,
                                    .Reduction = "not-applicable",
                                    .CreatedAt = now,
                                    .UpdatedAt = now});
  return id.ok() ? Error() : id.error();
}

}  // namespace

auth::AdmissionStaffing AdmissionStaffing() {
  // The functions have internal linkage and are reached from other files only through this table.
  // Designated initializers must keep the order in which the struct declares its members.
  return {.CreateContactDetails = createContactDetails,
          .CreateStaffPerson = createStaffPerson,
          .CreateEmployee = createEmployee,
          .FillStaffPerson = fillStaffPerson,
          .FillContactDetailsEmail = fillContactDetailsEmail,
          .HasEmployment = hasEmployment,
          .StartEmployment = startEmployment};
}

}  // namespace daze::staffstore
