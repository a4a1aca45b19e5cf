// Projects: list, read, create, full update, delete and the preview of the
// next project number; the client and owner snapshots a save writes.
//
// A project names its client and owner by company or contact, but prints and
// shows a frozen copy of their addressee: every save writes fresh addressee
// and address rows from the party's current record, so a later change of the
// company reaches the project only when the project is saved again.
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "domains/projects/projects.h"

#include <functional>
#include <map>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/ids/ids.h"
#include "domains/numbering/number_ranges.h"
#include "domains/organisation/orgstore/orgstore.h"
#include "domains/projects/projectaudience/audience.h"
#include "domains/projects/projectstore/projects.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/projects/validate.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::projects {

namespace sql = projectstore::sql;

using namespace partyrecords;  // addressee, address, contact details and photo columns

namespace {

// Answers GetProject, UpdateProject and DeleteProject alike, so a malformed id and an unknown one
// read the same to the caller of an update.
constexpr std::string_view kProjectNotFound = "project not found";
constexpr std::string_view kClientNotFound = "client company not found";
constexpr std::string_view kProjectReferenced = "project is referenced by documents, time entries, or other records";
// Shared by two causes: a foreign key the database refuses, and errManagerGone, which saveProject
// raises itself.
constexpr std::string_view kMissingRelated = "project references a missing related record";

// The manager a save names is no live employee (none of the id, or deleted).
const Error errManagerGone = Error::New("the project's manager is no live employee");

// Status id to the office's display name.
using statusNames = std::map<std::string, std::string, std::less<>>;

// The names of the project statuses; empty when they cannot be read (the
// answers then lack statusName, the request goes on).
statusNames projectStatusNames(const Context& ctx, const dbx::Handle& q) {
  statusNames names;
  // The statuses are read in one go and looked up per project in projectToAPI, so a page of fifty
  // projects costs one status query, not fifty.
  auto rows = orgstore::ProjectStatuses(ctx, q.db());
  if (!rows.ok()) return names;
  // The strings are moved out of the rows, which are not used afterwards; should an id come twice,
  // emplace keeps the first name.
  for (orgstore::sql::ListProjectStatusesRow& r : *rows) names.emplace(std::move(r.ID), std::move(r.Name));
  return names;
}

// ---------------------------------------------------------------------------
// Client and owner snapshots

// Title, first and last name, each trimmed, blank parts left out, joined by
// one blank.
std::string contactDisplayName(const partyrecords::sql::ContactView& c) {
  std::string out;
  // The last name is wrapped so that all three parts share one type in the list. A title " Dr. ",
  // no first name and the last name "Muster" give "Dr. Muster"; three blank or absent parts give
  // the empty string, which contactSnapshot tests for.
  for (const std::optional<std::string>& part : {c.Title, c.FirstName, std::optional<std::string>(c.LastName)}) {
    if (!part) continue;
    std::string_view t = TrimUnicodeSpace(*part);
    if (t.empty()) continue;
    // The blank goes in front of a part and only once something stands before it, so a missing
    // title leaves no leading blank and a missing last name no trailing one.
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// The addressee row of a snapshot; none: nothing written, null.
Result<std::optional<std::string>> createOptionalAddresseeValue(const Context& ctx, const dbx::Handle& q,
                                                                const std::optional<apigen::Addressee>& in,
                                                                SysTime at) {
  // An absent addressee is a success with a null id, not an error; callers store that null in the
  // project's column.
  if (!in) return std::optional<std::string>();
  auto id = frame::createAddresseeValue(ctx, q.db(), at, *in);
  if (!id.ok()) return id.error();
  return std::optional<std::string>(std::move(*id));
}

// Both members null is the cleared client; createProjectClient otherwise fills both, as the
// addressee row is written before the columns are returned.
struct clientColumns {
  std::optional<std::string> CompanyID, AddresseeID;
};

// createProjectOwner fills CompanyID or ContactID, never both, and with either one the
// AddresseeID; all three null is a project without owner.
struct ownerColumns {
  std::optional<std::string> CompanyID, ContactID, AddresseeID;
};

// Reads the company as it stands now, through the caller's handle, and turns it into an addressee
// without writing anything. The caller writes the row, which lets contactSnapshot change the
// attention line first. A failed read is passed on unchanged.
Result<apigen::Addressee> companySnapshot(const Context& ctx, const dbx::Handle& q, const std::string& company_id) {
  auto company = partyrecords::GetCompany(ctx, q.db(), company_id);
  if (!company.ok()) return company.error();
  return frame::companyAddressee(*company);
}

// The client company's addressee as the snapshot; a client without company
// is cleared. The company is held first: a deletion in flight is waited for
// and then finds the project, or the project finds the company gone.
Result<clientColumns> createProjectClient(const Context& ctx, const dbx::Handle& q,
                                          const std::optional<apigen::ProjectClient>& in, SysTime at) {
  if (!in || !in->CompanyId) return clientColumns{};
  // heldLookup ties the hold and the read together and gives back a function, which is called at
  // once with the company's id. The lambda keeps q by reference, which is fine only because it
  // does not outlive this statement.
  auto snapshot = frame::heldLookup(dbx::Bind<partyrecords::HoldCompany>(q.db()),
                                    [&q](const Context& c, const std::string& id) { return companySnapshot(c, q, id); })(
      ctx, *in->CompanyId);
  if (!snapshot.ok()) return snapshot.error();
  // The snapshot is there at this point, so a new addressee row is written on every save with a
  // client, even when the company has not changed since the last one.
  auto addressee = createOptionalAddresseeValue(ctx, q, *snapshot, at);
  if (!addressee.ok()) return addressee.error();
  return clientColumns{.CompanyID = in->CompanyId, .AddresseeID = std::move(*addressee)};
}

// An owner contact's snapshot: its company's addressee with the contact's
// name as the attention line (the company's own when the name is blank).
// Only contacts of a live company are found.
Result<apigen::Addressee> contactSnapshot(const Context& ctx, const dbx::Handle& q, const std::string& contact_id) {
  auto contact = partyrecords::GetContact(ctx, q.db(), contact_id);
  if (!contact.ok()) return contact.error();
  // A contact without a company has no addressee to copy, so it is treated like a contact that
  // does not exist: the save ends with the no-rows error.
  if (!contact->CompanyID) return ErrNoRows;
  auto snapshot = companySnapshot(ctx, q, *contact->CompanyID);
  if (!snapshot.ok()) return snapshot.error();
  // Only the attention line is the contact's; name, address and the rest stay the company's. For
  // the contact "Eva Muster" at a company whose own attention is "Einkauf", the snapshot says "Eva
  // Muster"; with a blank contact name it keeps "Einkauf".
  if (const std::string name = contactDisplayName(*contact); !name.empty()) snapshot->Attention = name;
  return snapshot;
}

// Writes the owner's addressee row and returns the columns that name it. The contact takes
// precedence: when the input carries both ids, the snapshot is built from the contact and the
// company id is not stored. An input with neither id clears the owner, just as an absent owner
// does.
Result<ownerColumns> createProjectOwner(const Context& ctx, const dbx::Handle& q,
                                        const std::optional<apigen::ProjectOwner>& in, SysTime at) {
  if (!in || (!in->ContactId && !in->CompanyId)) return ownerColumns{};
  auto snapshot = in->ContactId ? contactSnapshot(ctx, q, *in->ContactId) : companySnapshot(ctx, q, *in->CompanyId);
  if (!snapshot.ok()) return snapshot.error();
  auto addressee = createOptionalAddresseeValue(ctx, q, *snapshot, at);
  if (!addressee.ok()) return addressee.error();
  // The contact's company is not repeated in CompanyID; projectOwnerToAPI therefore reports a
  // contact owner with the contact id alone.
  if (in->ContactId) return ownerColumns{.ContactID = in->ContactId, .AddresseeID = std::move(*addressee)};
  return ownerColumns{.CompanyID = in->CompanyId, .AddresseeID = std::move(*addressee)};
}

// A stored snapshot as the API addressee: none without an addressee row; the
// endpoint is not carried by the read model.
std::optional<apigen::Addressee> snapshotToAPI(const std::optional<std::string>& addressee_id,
                                               const addresseeColumns& c) {
  // The row's id decides, not the columns: an addressee row whose columns are all blank still
  // counts as a snapshot, while columns without an id do not.
  if (!addressee_id) return std::nullopt;
  return frame::addresseeToAPI(c);
}

// The client is left out only when both the company id and the addressee id are null. With just
// one of them the answer still carries a client, holding the part that is known.
std::optional<apigen::ProjectClient> projectClientToAPI(const sql::ProjectView& v) {
  if (!v.ClientCompanyID && !v.ClientAddresseeID) return std::nullopt;
  // These are the columns of the project's own frozen addressee row, not of the company, so the
  // answer shows what the last save copied even if the company has been renamed since.
  const addresseeColumns columns{.Name = v.ClientName,
                                 .LegalName = v.ClientLegalName,
                                 .Salutation = v.ClientSalutation,
                                 .Attention = v.ClientAttention,
                                 .Department = v.ClientDepartment,
                                 .PropertyRef = v.ClientPropertyRef,
                                 .VatID = v.ClientVatID,
                                 .Line1 = v.ClientLine1,
                                 .Line2 = v.ClientLine2,
                                 .Street = v.ClientStreet,
                                 .PostalCode = v.ClientPostalCode,
                                 .City = v.ClientCity,
                                 .Country = v.ClientCountry};
  return apigen::ProjectClient{.Addressee = snapshotToAPI(v.ClientAddresseeID, columns),
                               .CompanyId = v.ClientCompanyID};
}

// Like projectClientToAPI, with a third id: any one of company, contact or addressee is enough for
// an owner to appear in the answer.
std::optional<apigen::ProjectOwner> projectOwnerToAPI(const sql::ProjectView& v) {
  if (!v.OwnerCompanyID && !v.OwnerContactID && !v.OwnerAddresseeID) return std::nullopt;
  const addresseeColumns columns{.Name = v.OwnerName,
                                 .LegalName = v.OwnerLegalName,
                                 .Salutation = v.OwnerSalutation,
                                 .Attention = v.OwnerAttention,
                                 .Department = v.OwnerDepartment,
                                 .PropertyRef = v.OwnerPropertyRef,
                                 .VatID = v.OwnerVatID,
                                 .Line1 = v.OwnerLine1,
                                 .Line2 = v.OwnerLine2,
                                 .Street = v.OwnerStreet,
                                 .PostalCode = v.OwnerPostalCode,
                                 .City = v.OwnerCity,
                                 .Country = v.OwnerCountry};
  return apigen::ProjectOwner{.Addressee = snapshotToAPI(v.OwnerAddresseeID, columns),
                              .CompanyId = v.OwnerCompanyID,
                              .ContactId = v.OwnerContactID};
}

// ---------------------------------------------------------------------------
// Records and writes

apigen::Project projectToAPI(const sql::ProjectView& v, const statusNames& names, bool finance_read) {
  // Builds the API record from one row of the read model, without further queries: the caller
  // brings the status names and its finance permission, so a list works both out once and passes
  // them for each row.
  apigen::Project p{
      .Audit = frame::auditOf(v.CreatedAt, v.UpdatedAt, v.UpdatedByID),
      .Client = projectClientToAPI(v),
      .Id = v.ID,
      .ManagerId = v.ManagerID,
      .Name = v.Name,
      .Notes = v.Notes,
      .Number = v.Number,
      .Open = v.IsOpen,
      .Owner = projectOwnerToAPI(v),
      .SiteAddress = frame::addressToAPI(v.SiteLine1, v.SiteLine2, v.SiteStreet, v.SitePostalCode, v.SiteCity, v.SiteCountry),
      .StatusId = v.StatusID};
  if (v.StatusID) {
    // A status id missing from the map leaves StatusName unset while StatusId is still given. That
    // covers the empty map projectStatusNames returns after a failed read.
    if (auto it = names.find(*v.StatusID); it != names.end()) p.StatusName = it->second;
  }
  // The manager's name columns mean something only together with the id, so without a manager the
  // whole reference stays absent instead of appearing as an empty record.
  if (v.ManagerID) {
    p.Manager = apigen::EmployeeReference{.FirstName = v.ManagerFirstName,
                                          .Id = v.ManagerID,
                                          .LastName = v.ManagerLastName,
                                          .MiddleName = v.ManagerMiddleName,
                                          .Title = v.ManagerTitle};
  }
  // Without finance read permission the sum stays absent, which looks the same as a project with
  // no sum. Every answer that carries a project must pass the caller's real permission here.
  if (finance_read) p.ContractSumCents = v.ContractSumCents;
  return p;
}

// What a save writes besides the input's own members.
struct projectSave {
  // A new id on a create, the stored one on an update; saveProject runs the same steps for both.
  std::string ID;
  // Already settled by the caller: allocated, trimmed from the input, or the stored number.
  // saveProject does not look at the input's own number.
  std::string Number;
  // The manager after the permission check. Reading ManagerId from the input in saveProject
  // instead would bypass the rule that an update without projects:write keeps the stored manager.
  std::optional<std::string> ManagerID;
  // The sum after the permission check, for the same reason as the manager; null stores a project
  // without a sum.
  std::optional<int64_t> ContractSumCents;
};

// The manager held live, the site address and the snapshots as new rows,
// then the project row. Held until the save ends, the manager's deletion in
// flight is waited for and then counts the project, or the save finds the
// manager gone.
Error saveProject(const Context& ctx, const dbx::Handle& q, const projectSave& save, const apigen::ProjectInput& in,
                  SysTime now) {
  // The hold comes before any row is written. A project without manager skips it, and an update
  // that merely keeps its stored manager goes through it too, so that save also fails once the
  // manager is no longer live.
  if (save.ManagerID) {
    Result<bool> held = staffstore::HoldEmployee(ctx, q.db(), *save.ManagerID);
    if (!held.ok()) return held.error();
    // Two different failures: an error means the hold could not be carried out, while false means
    // it ran and found no live employee. Only the second becomes the conflict that
    // projectWriteProblem answers.
    if (!*held) return errManagerGone;
  }
  // Address, client and owner rows come before the project row because that row names their ids.
  // Each step returns on its first error, and the surrounding transaction then drops the rows
  // written so far. All of them carry the same time, the one handed in.
  auto site = frame::createAddressValue(ctx, q.db(), in.SiteAddress, now);
  if (!site.ok()) return site.error();
  auto client = createProjectClient(ctx, q, in.Client, now);
  if (!client.ok()) return client.error();
  auto owner = createProjectOwner(ctx, q, in.Owner, now);
  if (!owner.ok()) return owner.error();
  // Number, manager and contract sum come from save, everything else from the input or the rows
  // just written. A new column that needs a permission belongs in projectSave, not in a direct
  // read of the input here.
  return projectstore::SaveProject(ctx, q.db(),
                                   {.ID = save.ID,
                                    .Number = save.Number,
                                    .Name = in.Name,
                                    .StatusID = in.StatusId,
                                    .SiteAddressID = *site,
                                    .ClientCompanyID = client->CompanyID,
                                    .ClientAddresseeID = client->AddresseeID,
                                    .OwnerCompanyID = owner->CompanyID,
                                    .OwnerContactID = owner->ContactID,
                                    .OwnerAddresseeID = owner->AddresseeID,
                                    .ManagerID = save.ManagerID,
                                    .ContractSumCents = save.ContractSumCents,
                                    .Notes = in.Notes},
                                   now, frame::nullCurrentEmployee(ctx));
}

// The search entry of a project written by a create or an update.
Error indexProject(const Context& ctx, searchindex::Indexer& ix, const sql::ProjectView& row) {
  // Takes the row as read back after the save, so the search entry is built from stored values and
  // not from the request.
  return ix.Upsert(ctx, projectstore::SearchItem(row));
}

// The answers of a project write; `no_rows` names what was missing.
problem::WriteAnswers projectWrite(std::string_view no_rows) {
  // The no-rows text varies because the operations differ in what can be missing; a taken number
  // and a broken reference are conflicts in both.
  return {.no_rows = no_rows,
          .unique = {&problem::kConflict, "project number already exists"},
          .foreign_key = {&problem::kConflict, kMissingRelated}};
}

// The answer of a failed project write: a manager that is no live employee
// is a missing related record too.
problem::Problem projectWriteProblem(const Error& err, std::string_view no_rows) {
  // This error is made in saveProject and does not come from the database, so it is sorted out
  // before FromWrite maps the rest by the table in projectWrite.
  if (Is(err, errManagerGone)) return problem::Conflict(std::string(kMissingRelated));
  return problem::FromWrite(err, projectWrite(no_rows));
}

// Reads one project and turns a missing one into the ready answer, for use outside a transaction.
// Inside one, the code calls projectstore::GetProject directly, since there the plain error must
// travel out and roll the transaction back.
problem::OrProblem<sql::ProjectView> liveProject(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  return frame::liveRow(ctx, dbx::Bind<projectstore::GetProject>(q.db()), id, kProjectNotFound);
}

// Both the permission check and the save in UpdateProject use this, so a number that differs only
// in surrounding blanks counts as unchanged and is stored without them.
std::string trimmedNumber(const std::string& number) { return std::string(TrimUnicodeSpace(number)); }

}  // namespace

// Lists a window of projects in one of two ways: a search query is answered by SearchProjects,
// which yields rows and total together, and a plain list by a list query plus a count query. Both
// end in projectToAPI and the same page reply, so a change to the filters or the default order has
// to be made in both branches.
apigen::Reply API::ListProjects(const Context& ctx, apigen::ListProjectsRequestObject& request) {
  const apigen::ListProjectsParams& p = request.Params;
  const frame::listWindow w = frame::windowOf(p.Limit, p.Offset);
  const std::optional<std::string> pattern = frame::likeParam(p.Q);
  // Names and finance permission are worked out once, before the branches, and reused for every
  // row of the page.
  const statusNames names = projectStatusNames(ctx, srv_.Q);
  const bool finance = frame::can(ctx, "finance", "read");
  if (pattern) {
    // A search counts its hits as it reads them.
    auto found = projectstore::SearchProjects(ctx, *srv_.DB,
                                              {.Limit = static_cast<int32_t>(w.Limit),
                                               .Offset = static_cast<int32_t>(w.Offset),
                                               .Q = pattern,
                                               .Open = p.Open,
                                               .Order = p.Order.value_or("number_asc")});
    if (!found.ok()) return frame::answer(problem::Internal(found.error()));
    frame::Page<apigen::Project> out;
    out.Items.reserve(found->Rows.size());
    for (const sql::ProjectView& v : found->Rows) out.Items.push_back(projectToAPI(v, names, finance));
    // The total counts all hits, not just the rows of this window; with 120 hits and a limit of
    // 50, Items holds at most 50 while Total says 120.
    out.Total = found->Total;
    return frame::pageReply<apigen::ListProjects200JSONResponse>(std::move(out), w);
  }
  // The count must be given the same Q and Open as the list, or the total would not match the
  // rows; limit, offset and order do not affect it. The pattern is absent in this branch, since a
  // search has already returned above.
  auto page = frame::listAndCount(ctx,
                                     [this](const Context& c, const projectstore::ListProjectsParams& lp) {
                                       return projectstore::ListProjects(c, *srv_.DB, lp);
                                     },
                                     projectstore::ListProjectsParams{.Limit = static_cast<int32_t>(w.Limit),
                                                             .Offset = static_cast<int32_t>(w.Offset),
                                                             .Q = pattern,
                                                             .Open = p.Open,
                                                             .Order = p.Order.value_or("number_asc")},
                                     [this](const Context& c, const sql::CountProjectsParams& cp) {
                                       return projectstore::CountProjects(c, srv_.Q.db(), cp);
                                     },
                                     sql::CountProjectsParams{.Q = pattern, .Open = p.Open},
                                     [&](const sql::ProjectView& v) { return projectToAPI(v, names, finance); });
  return frame::pageReply<apigen::ListProjects200JSONResponse>(std::move(page), w);
}

// A read without a transaction. The contract sum is withheld from callers without finance read
// permission rather than the whole project being refused.
apigen::Reply API::GetProject(const Context& ctx, apigen::GetProjectRequestObject& request) {
  auto row_or = liveProject(ctx, srv_.Q, request.Id);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<apigen::GetProject200JSONResponse>(
      projectToAPI(row, projectStatusNames(ctx, srv_.Q), frame::can(ctx, "finance", "read")));
}

// Checks come first and cost no number: input, then the permissions for manager, sum and number.
// Only then does one transaction allocate the number, save the project, seed its audiences and
// read it back; an error at any step undoes all of them.
apigen::Reply API::CreateProject(const Context& ctx, apigen::CreateProjectRequestObject& request) {
  const apigen::ProjectInput& in = request.Body;
  if (problem::Refusal p = validateProjectInput(in)) return frame::answer(std::move(*p));
  // Only an input that names a manager needs this permission; without one the project is created
  // with no manager. Unlike an update, which quietly keeps the stored value, a create has nothing
  // to fall back on and refuses.
  if (in.ManagerId && !frame::can(ctx, "projects", "write")) {
    return frame::answer(problem::Forbidden("assigning a project manager needs projects:write"));
  }
  if (in.ContractSumCents && !frame::can(ctx, "finance", "write")) {
    return frame::answer(problem::Forbidden("setting the contract sum needs finance:write"));
  }
  if (in.Number && !frame::can(ctx, "settings", "write")) {
    return frame::answer(problem::Forbidden(
        "choosing a project number needs settings:write; leave it out and the next one is allocated"));
  }
  auto row = frame::withTxRow<sql::ProjectView>(
      srv_, ctx,
      [&](const dbx::Handle& q) -> Result<sql::ProjectView> {
        // Without a number the range hands out the next one; its state row stays
        // locked until the transaction ends, so a failed create consumes none.
        const SysTime now = Now();
        // The id is made here and not by the database because the project row, the audiences and
        // the final read all need it.
        const std::string id = ids::New();
        std::string number;
        // A chosen number leaves the range untouched. If another project already has it, the
        // unique constraint refuses the save and the caller gets the conflict from projectWrite.
        if (in.Number) {
          number = trimmedNumber(*in.Number);
        } else {
          // The time is cut down to its day, so a project created at 14:20 on 3 May is numbered
          // for 3 May.
          auto next = numbering_.AllocateDocumentNumber(ctx, q, "project", std::chrono::floor<std::chrono::days>(now));
          if (!next.ok()) return next.error();
          number = std::move(*next);
        }
        if (Error err = saveProject(
                ctx, q,
                {.ID = id, .Number = number, .ManagerID = in.ManagerId, .ContractSumCents = in.ContractSumCents}, in,
                now)) {
          return err;
        }
        // Seeded after the save, because the audiences belong to a project that must exist, and in
        // the same transaction, so no project is ever committed without "all" and "internal". No
        // editor is passed for them.
        if (Error err = projectaudience::SeedProjectAudiences(ctx, q.db(), id, std::nullopt)) return err;
        // Read back rather than assembled from the input, because the answer and the search entry
        // need columns the input lacks, such as the snapshots' text and the manager's name.
        return projectstore::GetProject(ctx, q.db(), id);
      },
      [&](searchindex::Indexer& ix, const sql::ProjectView& row) { return indexProject(ctx, ix, row); });
  if (!row.ok()) return frame::answer(projectWriteProblem(row.error(), kClientNotFound));
  return frame::reply<apigen::CreateProject201JSONResponse>(
      projectToAPI(*row, projectStatusNames(ctx, srv_.Q), frame::can(ctx, "finance", "read")));
}

// A full update: members absent from the input are cleared, not kept, so leaving out the client
// removes it from the project. The exceptions are the number, which stays when left out, and the
// manager and contract sum, which stay when the caller may not change them.
apigen::Reply API::UpdateProject(const Context& ctx, apigen::UpdateProjectRequestObject& request) {
  const apigen::ProjectInput& in = request.Body;
  if (problem::Refusal p = validateProjectInput(in)) return frame::answer(std::move(*p));
  // Callers without settings:write may still send the number as long as it is the stored one, so a
  // client can return the whole record it has read. With "P-7" stored, " P-7 " passes and "P-8" is
  // refused.
  if (in.Number && !frame::can(ctx, "settings", "write")) {
    auto current_or = liveProject(ctx, srv_.Q, request.Id);
    if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
    auto& current = *current_or;
    if (trimmedNumber(*in.Number) != current.Number) {
      return frame::answer(problem::Forbidden("changing a project number needs settings:write"));
    }
  }
  // A malformed id is answered here as not found, before it reaches a query as a parameter. The
  // branch above runs only for some callers, so the check is needed for the rest.
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(kProjectNotFound)));
  const bool manager_claim = frame::can(ctx, "projects", "write");
  const bool sum_claim = frame::can(ctx, "finance", "write");
  auto row = frame::withTxRow<sql::ProjectView>(
      srv_, ctx,
      [&](const dbx::Handle& q) -> Result<sql::ProjectView> {
        // Read on the transaction's handle, as the values kept below come from this row. A missing
        // project leaves as the no-rows error and is answered with kProjectNotFound.
        auto current = projectstore::GetProject(ctx, q.db(), request.Id);
        if (!current.ok()) return current.error();
        // Without the permission the input's manager or sum is ignored, not refused. With 300000
        // stored and 500000 sent, a caller without finance:write keeps 300000; a caller with it
        // stores 500000, or null when the input leaves the sum out.
        const projectSave save{.ID = current->ID,
                               .Number = in.Number ? trimmedNumber(*in.Number) : current->Number,
                               .ManagerID = manager_claim ? in.ManagerId : current->ManagerID,
                               .ContractSumCents = sum_claim ? in.ContractSumCents : current->ContractSumCents};
        if (Error err = saveProject(ctx, q, save, in, Now())) return err;
        return projectstore::GetProject(ctx, q.db(), current->ID);
      },
      [&](searchindex::Indexer& ix, const sql::ProjectView& row) { return indexProject(ctx, ix, row); });
  if (!row.ok()) return frame::answer(projectWriteProblem(row.error(), kProjectNotFound));
  return frame::reply<apigen::UpdateProject200JSONResponse>(
      projectToAPI(*row, projectStatusNames(ctx, srv_.Q), frame::can(ctx, "finance", "read")));
}

// guardedDelete is given the project's lock and its reference count as guards and the callback as
// the deletion itself. A project still in use is answered with kProjectReferenced.
apigen::Reply API::DeleteProject(const Context& ctx, apigen::DeleteProjectRequestObject& request) {
  problem::Refusal r = frame::guardedDelete<projectstore::LockProject, projectstore::CountProjectReferences>(
      srv_, ctx, request.Id, kProjectNotFound, kProjectReferenced,
      [&](const dbx::Handle& q, searchindex::Indexer& ix, const std::string& id) -> Error {
        // The row goes first and the search entry second; if the deletion fails, the entry is not
        // touched.
        if (Error e = projectstore::DeleteProject(ctx, q.db(), id, Now(), frame::nullCurrentEmployee(ctx))) return e;
        return ix.Delete(ctx, "project", id);
      });
  // An empty refusal means the deletion succeeded, so the reply has no content.
  if (r) return frame::answer(std::move(*r));
  return apigen::DeleteProject204Response{};
}

apigen::Reply API::GetProjectHours(const Context& ctx, apigen::GetProjectHoursRequestObject& request) {
  // Calling an empty std::function throws, so an API attached without a reader answers with an
  // internal error instead.
  if (!hours_) return frame::answer(problem::Internal(Error::New("projects: no reader of booked hours")));
  // The request is passed on unchecked: whether the project exists and which hours the caller may
  // see is for the reader to decide.
  return hours_(srv_, ctx, request);
}

apigen::Reply API::GetProjectNextNumber(const Context& ctx, apigen::GetProjectNextNumberRequestObject&) {
  // Nothing is reserved for the caller: CreateProject allocates its own number, so the one shown
  // here can go to another project that is created first.
  auto next = numbering_.PreviewNextNumber(ctx, srv_.Q, "project", Now());
  apigen::ProjectNextNumber out;
  if (next.ok()) {
    out.Value = std::move(*next);
  } else if (const numbers::ScriptError* se = numbers::AsScriptError(next.error())) {
    // A failing numbering script is part of a successful answer: the reply is still 200, with
    // Error filled and Value unset, so the user can see what is wrong with the script. Other
    // failures are answered as internal errors.
    out.Error = numbering::ScriptErrorRecord(*se);
  } else {
    return frame::answer(problem::Internal(next.error()));
  }
  return frame::reply<apigen::GetProjectNextNumber200JSONResponse>(std::move(out));
}

}  // namespace daze::projects
