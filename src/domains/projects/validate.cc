// The validators of project and contractor bodies.
#include "domains/projects/validate.h"

#include <functional>
#include <optional>
#include <string>

#include "data/dbx/handle.h"
#include "directory/partyrecords/rows.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/projects/projectstore/sub_projects.h"

namespace daze::projects {

namespace sql = projectstore::sql;

// The frame's check builders.
using frame::check;
using frame::checks;
using frame::custom;
using frame::field;
using frame::heldLookup;
using frame::invalid;
using frame::optRefBelongsTo;
using frame::optRefRow;
using frame::passed;
using frame::refExists;
using frame::run;
using frame::sub;
using frame::validateOptionalLocalDate;
using frame::validateOptionalRequiredString;
using frame::validateOptionalUUID;
using frame::validateRequiredString;
using frame::validateUUID;

// Turns contractor and project bodies into ordered lists of checks and runs them, so the order of
// a list decides which failure is answered. The contractor list puts the form checks ahead of the
// lookups, so a malformed id is refused before a query uses it. Its lookups go through the
// caller's handle, which keeps what they hold in the transaction of the write. The project list
// checks form and contradictory fields only.
problem::Refusal validateContractorInput(const Context& ctx, const dbx::Handle& q, const apigen::ContractorInput& in) {
  const std::optional<std::string> company = in.CompanyId;
  checks list{
      field(in.ProjectId, "projectId", {validateRequiredString, validateUUID}),
      field(in.Name, "name", {validateRequiredString}),
      field(in.SubProjectId, "subProjectId", {validateOptionalUUID}),
      field(in.CompanyId, "companyId", {validateOptionalUUID}),
      field(in.ContactId, "contactId", {validateOptionalUUID}),
      field(in.ContractDate, "contractDate", {validateOptionalLocalDate}),
      refExists("projectId", in.ProjectId,
                heldLookup(dbx::Bind<projectstore::HoldProject>(q.db()), dbx::Bind<projectstore::ExistsProject>(q.db()))),
      optRefBelongsTo(
          in.SubProjectId,
          heldLookup(dbx::Bind<projectstore::HoldSubProject>(q.db()), dbx::Bind<projectstore::GetSubProject>(q.db())),
          "subProjectId", [project = in.ProjectId](const sql::SubProject& sp) { return sp.ProjectID == project; },
          "projectId"),
      optRefRow(in.CompanyId,
                heldLookup(dbx::Bind<partyrecords::HoldCompany>(q.db()), dbx::Bind<partyrecords::GetCompany>(q.db())),
                "companyId"),
      optRefBelongsTo(
          in.ContactId,
          heldLookup(dbx::Bind<partyrecords::HoldContact>(q.db()), dbx::Bind<partyrecords::GetContact>(q.db())),
          "contactId",
          [company](const partyrecords::sql::ContactView& c) {
            // A body without a company accepts a contact of any company. With one, the two must be
            // equal; a contact that has no company compares as empty text, which no valid UUID
            // equals, so it is refused.
            return !company || c.CompanyID.value_or("") == *company;
          },
          "companyId"),
  };
  return run(list, ctx);
}

problem::Refusal validateProjectInput(const apigen::ProjectInput& in) {
  // managerId is checked for its form only; whether it names a record is not looked up here.
  checks list{
      field(in.Number, "number", {validateOptionalRequiredString}),
      field(in.Name, "name", {validateRequiredString}),
      sub(in.Client,
          [](const apigen::ProjectClient& c) {
            // An addressee that is sent is refused rather than ignored, even beside a valid
            // companyId. The flag is captured by value, so the check does not depend on c.
            return checks{custom([has = c.Addressee.has_value()]() -> problem::Refusal {
              if (has) return invalid("client.addressee is read-only; use client.companyId");
              return passed();
            })};
          }),
      sub(in.Owner,
          [](const apigen::ProjectOwner& o) {
            // An owner with neither id passes. One with both ids and an addressee gets the answer
            // about both ids, which is tested first. The capture is by reference, so o must still
            // exist when the check runs.
            return checks{custom([&o]() -> problem::Refusal {
              if (o.CompanyId && o.ContactId) return invalid("an owner is either a company or a contact, not both");
              if (o.Addressee) return invalid("owner.addressee is read-only; use owner.companyId or owner.contactId");
              return passed();
            })};
          }),
      field(in.ManagerId, "managerId", {validateOptionalUUID}),
  };
  // With no lookups there is nothing for a request's context to cancel, so a background context is
  // enough.
  return run(list, Context::Background());
}

}  // namespace daze::projects
