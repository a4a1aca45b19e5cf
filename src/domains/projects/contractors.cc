// Contractors: the orders the firm awarded within its projects. Contract
// sum and retention guarantee belong to the project's financial
// information: reads leave them null for callers who may not see them,
// writes need the financial view of the project (of both projects when a
// contractor moves). A deleted contractor stays readable by id, and a full
// update makes it live again.
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "domains/projects/projects.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "domains/projects/projectaccess/financials.h"
#include "domains/projects/projectstore/contractors.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/projects/validate.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::projects {

namespace sql = projectstore::sql;

using namespace partyrecords;  // addressee, address, contact details and photo columns

namespace {

// Given to both the stored row lookup and the guarded delete, so a contractor that disappears
// between the two is reported with the same words.
constexpr std::string_view kContractorNotFound = "contractor not found";

// The members a contractor row and a list row share.
template <class Row>
apigen::Contractor contractorRecord(const Row& r, bool financials) {
  // Contract sum and retention guarantee are left out of this initializer on purpose of the
  // financials switch: they stay null unless the branch below sets them. A new money field belongs
  // in that branch, or callers without the financial view would see it. Both row types work here
  // because they use the same member names.
  apigen::Contractor out{.Audit = frame::auditOf(r.CreatedAt, r.UpdatedAt, r.UpdatedByID),
                         .CompanyId = r.CompanyID,
                         .ContactId = r.ContactID,
                         .ContractNo = r.ContractNo,
                         .Id = r.ID,
                         .Name = r.Name,
                         .Notes = r.Notes,
                         .ProjectId = r.ProjectID,
                         .SubProjectId = r.SubProjectID,
                         .Trade = r.Trade};
  // Dereferencing is allowed just when the column holds a value; without one the API field stays
  // unset. The contract date is given as a calendar date, the deletion as an instant.
  if (r.ContractDate) out.ContractDate = FormatDate(*r.ContractDate);
  if (r.DeletedAt) out.DeletedAt = frame::instantFrom(*r.DeletedAt);
  if (financials) {
    out.ContractSumCents = r.ContractSumCents;
    out.RetentionGuarantee = r.RetentionGuarantee;
  }
  return out;
}

// A single contractor row carries no photo columns here, so the company and contact photos stay
// unset in the answers of create, read and update.
apigen::Contractor contractorToAPI(const sql::Contractor& c, bool financials) {
  return contractorRecord(c, financials);
}

// List rows add the photos of the company and the contact on top of the shared members. The
// financials flag is passed through unchanged, so the list follows the same rule for the figures.
apigen::Contractor contractorListToAPI(const sql::ListContractorsRow& r, bool financials) {
  apigen::Contractor out = contractorRecord(r, financials);
  out.CompanyPhoto = frame::listPhoto(r.CompanyPhotoSha, r.CompanyPhotoWidth, r.CompanyPhotoHeight);
  out.ContactPhoto = frame::listPhoto(r.ContactPhotoSha, r.ContactPhotoWidth, r.ContactPhotoHeight);
  return out;
}

// The fields to write: texts as sent.
Result<projectstore::ContractorFields> contractorFields(const apigen::ContractorInput& in) {
  // The date is the one field whose conversion can fail. The macro then returns the error at once,
  // and the name given here tells which input field it concerns.
  DAZE_ASSIGN_OR_RETURN(std::optional<Date> contract_date, frame::nullLocalDate(in.ContractDate, "contractDate"));
  // The figures are copied without a look at the caller's rights. Whoever leads here must have
  // passed requireProjectFinancials first, as create and update do.
  return projectstore::ContractorFields{.ProjectID = in.ProjectId,
                                        .SubProjectID = in.SubProjectId,
                                        .CompanyID = in.CompanyId,
                                        .ContactID = in.ContactId,
                                        .Trade = in.Trade,
                                        .Name = in.Name,
                                        .ContractNo = in.ContractNo,
                                        .ContractDate = contract_date,
                                        .ContractSumCents = in.ContractSumCents,
                                        .RetentionGuarantee = in.RetentionGuarantee,
                                        .Notes = in.Notes};
}

// The write's answer: the row, or the problem of its error.
problem::OrProblem<sql::Contractor> savedContractor(Result<sql::Contractor> row) {
  // Sorts the outcome of a write: validation errors keep their own mapping, a broken foreign key
  // and a duplicate become conflicts, and whatever is left counts as internal. Because a bare
  // Error converts to the Result parameter, the move check can use this mapping too.
  if (row.ok()) return problem::OrProblem<sql::Contractor>(std::move(*row));
  if (Is(row.error(), errors::ErrValidation)) return frame::refused<sql::Contractor>(problem::FromError(row.error()));
  if (problem::IsForeignKeyViolation(row.error())) {
    return frame::refused<sql::Contractor>(problem::Conflict("contractor references a missing related record"));
  }
  if (problem::IsUniqueViolation(row.error())) {
    return frame::refused<sql::Contractor>(problem::Conflict("contractor already exists"));
  }
  return frame::refused<sql::Contractor>(problem::Internal(row.error()));
}

// The input checks, then the write, in a transaction of its own: the checks
// hold the rows the contractor names until it is stored.
problem::OrProblem<sql::Contractor> saveContractor(frame::Frame& s, const Context& ctx, const std::string& id,
                                                   const apigen::ContractorInput& in) {
  // The time is taken once before the transaction starts, so the write is stamped with the start
  // of the save and not with the moment the checks finished.
  const SysTime now = Now();
  return frame::withTxValue<sql::Contractor>(s, ctx, [&](const dbx::Handle& q) -> problem::OrProblem<sql::Contractor> {
    // The checks receive the transaction's handle q and not the frame's, which is what ties the
    // rows they hold to the write below. Using another handle here would break that link.
    if (problem::Refusal p = validateContractorInput(ctx, q, in)) return frame::refused<sql::Contractor>(std::move(*p));
    auto fields = contractorFields(in);
    if (!fields.ok()) return frame::refused<sql::Contractor>(problem::FromError(fields.error()));
    // Must run before the write, while the stored project can still be compared with the new one.
    // On create the id has just been generated, on update it is that of the stored row.
    if (Error e = projectstore::CheckContractorMove(ctx, q.db(), id, fields->ProjectID)) return savedContractor(e);
    return savedContractor(
        projectstore::SaveContractor(ctx, q.db(), id, *fields, now, frame::nullCurrentEmployee(ctx)));
  });
}

// Used by read, update and delete. It reads through the frame's handle, outside the transaction of
// any later write, so the row is a snapshot and may have changed by the time that write runs.
problem::OrProblem<sql::Contractor> storedContractor(frame::Frame& s, const Context& ctx, const std::string& id) {
  return frame::liveRow(ctx, dbx::Bind<projectstore::GetContractor>(s.Q.db()), id,
                           kContractorNotFound);
}

}  // namespace

apigen::Reply API::ListContractors(const Context& ctx, apigen::ListContractorsRequestObject& request) {
  const apigen::ListContractorsParams& p = request.Params;
  // The pairs hold pointers to the parameters, and the loop stops at the first bad one. If both
  // projectId and companyId are malformed, the answer names projectId alone.
  for (auto [value, name] : {std::pair{&p.ProjectId, "projectId"}, std::pair{&p.SubProjectId, "subProjectId"},
                             std::pair{&p.CompanyId, "companyId"}}) {
    if (problem::Refusal bad = frame::validateOptionalUUID(*value, name)) return frame::answer(std::move(*bad));
  }
  const frame::listWindow w = frame::windowOf(p.Limit, p.Offset);
  const std::optional<std::string> pattern = frame::likeParam(p.Q);
  // The project, subproject, company and text filters go into both parameter sets. A new filter
  // has to be added to both, or Total would count other rows than the items come from. Limit and
  // offset belong to the list query alone.
  problem::OrProblem<frame::Page<sql::ListContractorsRow>> page = frame::listAndCount(
      ctx, dbx::Bind<projectstore::ListContractors>(srv_.Q.db()),
      sql::ListContractorsParams{.Limit = static_cast<int32_t>(w.Limit),
                                 .Offset = static_cast<int32_t>(w.Offset),
                                 .Q = pattern,
                                 .ProjectID = p.ProjectId,
                                 .SubProjectID = p.SubProjectId,
                                 .CompanyID = p.CompanyId,
                                 .IncludeDeleted = 0},
      dbx::Bind<projectstore::CountContractors>(srv_.Q.db()),
      sql::CountContractorsParams{
          .Q = pattern, .ProjectID = p.ProjectId, .SubProjectID = p.SubProjectId, .CompanyID = p.CompanyId},
      [](const sql::ListContractorsRow& r) { return r; });
  if (!page.ok()) return frame::answer(std::move(page).problem());

  // The financial view once per project of the page; a project that cannot
  // be read shows its contractors without the figures.
  std::map<std::string, bool, std::less<>> financials;
  frame::Page<apigen::Contractor> out{.Total = page->Total};
  out.Items.reserve(page->Items.size());
  for (const sql::ListContractorsRow& r : page->Items) {
    // The entry starts as false, and fresh is true just for the first row of a project. For rows
    // of projects A, A and B the check runs twice: the second A finds its stored answer.
    auto [it, fresh] = financials.try_emplace(r.ProjectID, false);
    if (fresh) {
      auto allowed = projectaccess::canViewProjectFinancials(ctx, srv_.Q.db(), r.ProjectID);
      // An error of the check counts as no here, so one unreadable project does not fail the whole
      // page. GetContractor is stricter and answers other errors as internal.
      it->second = allowed.ok() && *allowed;
    }
    out.Items.push_back(contractorListToAPI(r, it->second));
  }
  return frame::pageReply<apigen::ListContractors200JSONResponse>(std::move(out), w);
}

apigen::Reply API::CreateContractor(const Context& ctx, apigen::CreateContractorRequestObject& request) {
  const apigen::ContractorInput& in = request.Body;
  // Checked against the project named in the body, before anything is validated or written.
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), in.ProjectId))
    return frame::answer(problem::FromTagged(e));
  // A new contractor goes through the same save as an update, with a freshly generated id in place
  // of a stored one.
  auto row_or = saveContractor(srv_, ctx, ids::New(), in);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  // The figures can be shown without another check, since the caller has just passed the financial
  // check for this project.
  return frame::reply<apigen::CreateContractor201JSONResponse>(contractorToAPI(row, true));
}

apigen::Reply API::GetContractor(const Context& ctx, apigen::GetContractorRequestObject& request) {
  auto row_or = storedContractor(srv_, ctx, request.Id);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  // A contractor whose project is gone is shown without the figures, as in
  // the list.
  auto allowed = projectaccess::canViewProjectFinancials(ctx, srv_.Q.db(), row.ProjectID);
  // A missing project row is let through and leads to an answer without figures. Any other error
  // ends the request, so a database failure is not mistaken for a lack of rights.
  if (!allowed.ok() && !problem::NoRows(allowed.error(), ""))
    return frame::answer(problem::Internal(allowed.error()));
  // The ok test must stand first: it keeps the value from being read when the check returned an
  // error.
  return frame::reply<apigen::GetContractor200JSONResponse>(contractorToAPI(row, allowed.ok() && *allowed));
}

apigen::Reply API::UpdateContractor(const Context& ctx, apigen::UpdateContractorRequestObject& request) {
  const apigen::ContractorInput& in = request.Body;
  // The target project is checked before the contractor is loaded, so a caller without its
  // financial view gets that refusal even when the contractor id is unknown.
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), in.ProjectId))
    return frame::answer(problem::FromTagged(e));
  auto current_or = storedContractor(srv_, ctx, request.Id);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  // Moving a contractor needs the financial view of both projects.
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), current.ProjectID))
    return frame::answer(problem::FromTagged(e));
  // The save runs under the id of the stored row, while the project comes from the body; that
  // difference is what makes a move.
  auto row_or = saveContractor(srv_, ctx, current.ID, in);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<apigen::UpdateContractor200JSONResponse>(contractorToAPI(row, true));
}

apigen::Reply API::DeleteContractor(const Context& ctx, apigen::DeleteContractorRequestObject& request) {
  auto current_or = storedContractor(srv_, ctx, request.Id);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  // The check uses the stored row's project, because a delete request carries no project of its
  // own. Without the financial view nothing is locked or counted.
  if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), current.ProjectID))
    return frame::answer(problem::FromTagged(e));
  // The invoices that name it are counted under its lock, which waits for
  // an invoice write naming it: no invoice names a deleted contractor.
  const SysTime now = Now();
  // The lock and the reference count are given as template arguments, and the lambda supplies the
  // deletion itself. It borrows now and ctx from this method, which works because the refusal is
  // awaited here.
  problem::Refusal r = frame::guardedDelete<projectstore::LockContractor, projectstore::CountContractorReferences>(
      srv_, ctx, current.ID, kContractorNotFound, "contractor is referenced by incoming invoices or other records",
      [&](const dbx::Handle& q, searchindex::Indexer&, const std::string& id) -> Error {
        // The deletion also records the time and the acting employee. The search indexer parameter
        // is left unnamed because this step does not use it.
        Result<sql::Contractor> deleted =
            projectstore::DeleteContractor(ctx, q.db(), id, now, frame::nullCurrentEmployee(ctx));
        // The deleted row is dropped, as the caller gets an empty 204; a default Error stands for
        // success.
        return deleted.ok() ? Error() : deleted.error();
      });
  if (r) return frame::answer(std::move(*r));
  return apigen::DeleteContractor204Response{};
}

}  // namespace daze::projects
