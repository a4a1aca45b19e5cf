// The staff records a first login creates: contact details for the broker's
// address, a staff person with its name, and an employment from that day of
// five days of eight hours without reduction.
#include <chrono>

#include "api/auth/staffing.h"
#include "base/ids/ids.h"
#include "directory/partyrecords/rows.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::staffstore {

namespace {

Result<std::string> createContactDetails(const Context& ctx, dbx::DBTX& db, const std::string& email, SysTime now) {
  auto cd = partyrecords::CreateContactDetails(ctx, db,
                                              {.ID = ids::New(), .Email = email, .CreatedAt = now, .UpdatedAt = now});
  if (!cd) return cd.error();
  return cd->ID;
}

Result<std::string> createStaffPerson(const Context& ctx, dbx::DBTX& db, const auth::NewStaffPerson& p, SysTime now) {
  return UpsertStaffPerson(ctx, db,
                           {.ID = ids::New(),
                            .FirstName = p.FirstName,
                            .LastName = p.LastName,
                            .ContactDetailsID = p.ContactDetailsID,
                            .CreatedAt = now,
                            .UpdatedAt = now});
}

Result<bool> hasEmployment(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  DAZE_ASSIGN_OR_RETURN(std::vector<EmploymentPeriod> periods, ListEmploymentPeriodsByEmployee(ctx, db, employee_id));
  return !periods.empty();
}

Error startEmployment(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, SysTime now) {
  Date today = std::chrono::floor<std::chrono::days>(now);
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

void RegisterAdmissionStaffing() {
  auth::registerAdmissionStaffing({.CreateContactDetails = createContactDetails,
                                   .CreateStaffPerson = createStaffPerson,
                                   .HasEmployment = hasEmployment,
                                   .StartEmployment = startEmployment});
}

}  // namespace daze::staffstore
