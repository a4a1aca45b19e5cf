// Contacts: the people of the address book under their companies. List (all,
// or one company's), create, read, full update, delete and the merge patch.
// A contact is visible only while it and its company are live.
#include <functional>

#include "base/ids/ids.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/addressees.h"
#include "frame/party_records.h"
#include "domains/parties/parties.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/parties/partystore/store.h"
#include "domains/parties/api_records.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::parties {

using namespace partyrecords;  // addressee, address, contact details and photo columns

namespace {

// The caller chooses the handle: GetContact and UpdateContact read through the frame's own,
// PatchContact through the one of its open transaction, so that its read and its write belong
// together.
problem::OrProblem<ContactView> liveContact(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return frame::liveRow(ctx, dbx::Bind<partyrecords::GetContact>(db), id, kContactNotFound);
}

// The contact's company: present, a UUID and a live company. Answers the
// trimmed id.
problem::OrProblem<std::string> contactCompany(const Context& ctx, dbx::DBTX& db,
                                               const std::optional<std::string>& id) {
  // value_or turns a missing id into an empty string, so absent, empty and blank input share the
  // one "companyId is required" answer below.
  const std::string trimmed(TrimSpace(id.value_or("")));
  if (trimmed.empty()) return frame::refused<std::string>(problem::Validation("companyId is required"));
  // Checked before the read, so malformed text is answered as invalid input and not as a company
  // that was not found.
  if (!frame::isUUID(trimmed))
    return frame::refused<std::string>(problem::Validation("companyId must be a valid UUID"));
  // Only the outcome counts; the company row itself is dropped. The company can still be deleted
  // before the contact is written, so a save must also call lockNamedCompany inside its
  // transaction.
  auto company_or = frame::getOrProblem(ctx, dbx::Bind<partyrecords::GetCompany>(db), trimmed, kCompanyNotFound);
  if (!company_or.ok()) return frame::refused<std::string>(std::move(company_or).problem());
  return problem::OrProblem<std::string>(trimmed);
}

// An empty refusal means the name passed. PatchContact dereferences its optional last name later
// and relies on this check having run first.
problem::Refusal requireLastName(const std::optional<std::string>& last_name) {
  if (frame::blankText(last_name)) return problem::Validation("lastName is required");
  return {};
}

// The company a contact's save names, locked live in the save's
// transaction: one deleted since it was checked answers as one that is not
// there, and nothing is stored.
problem::Refusal lockNamedCompany(const Context& ctx, dbx::DBTX& db, const std::string& company) {
  // Call this with the handle of the transaction that writes the contact. A lock taken in another
  // transaction would not cover the write.
  auto locked = partystore::LockNamedCompany(ctx, db, company);
  if (locked.ok()) return {};
  // NoRows gives a refusal only for the error that means no row was found. Other errors, such as a
  // lost connection, fall through to the internal problem, so they are not mistaken for a missing
  // company.
  if (problem::Refusal p = problem::NoRows(locked.error(), std::string(kCompanyNotFound))) return p;
  return problem::Internal(locked.error());
}

// Create and full update: the named company locked, the nested rows, the
// contact row, the row read back and its search entry, in one transaction.
// A failed write answers by `answers`, or the internal problem without them.
problem::OrProblem<ContactView> saveContact(frame::Frame& s, const Context& ctx, const std::string& id,
                                            const std::string& company, const apigen::ContactInput& in,
                                            const problem::WriteAnswers* answers) {
  using R = ContactView;
  // The nested rows are written before the contact row, so a failure in a later step relies on the
  // shared transaction to leave none of them behind.
  return frame::withTxValue<R>(s, ctx, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> problem::OrProblem<R> {
    // The lock comes before the first write. Its refusal is already a finished answer and is
    // returned as it is, without passing through failed.
    if (problem::Refusal r = lockNamedCompany(ctx, q.db(), company)) return frame::refused<R>(std::move(*r));
    // CreateContact passes no answers, so each error here is internal. UpdateContact passes
    // kContactSave, so a write that finds no row answers "contact not found".
    auto failed = [&](const Error& err) {
      return frame::refused<R>(answers ? problem::FromWrite(err, *answers) : problem::Internal(err));
    };
    // One clock reading serves the address, the contact details and the contact, so rows of the
    // same save carry the same time.
    const SysTime now = Now();
    // Address and details come first because their results become AddressID and ContactDetailsID
    // of the contact row.
    auto address = frame::createAddressValue(ctx, q.db(), in.Address, now);
    if (!address.ok()) return failed(address.error());
    auto details = frame::createContactDetailsValue(ctx, q.db(), in.ContactDetails, now);
    if (!details.ok()) return failed(details.error());
    auto row = partystore::WriteContact(ctx, q.db(),
                                        {.ID = id,
                                         .CompanyID = company,
                                         .Gender = in.Gender,
                                         .Pronouns = in.Pronouns,
                                         .Title = in.Title,
                                         .FirstName = in.FirstName,
                                         .LastName = std::string(TrimSpace(in.LastName)),
                                         .AddressID = *address,
                                         .ContactDetailsID = *details,
                                         .Note = in.Note,
                                         .CreatedAt = now,
                                         .UpdatedAt = now,
                                         .UpdatedByID = frame::nullCurrentEmployee(ctx)});
    if (!row.ok()) return failed(row.error());
    // The entry is built from the row the write returned, not from the input, so the search shows
    // what was stored. A failure here fails the whole save.
    if (Error err = ix.Upsert(ctx, searchindex::ContactItem(*row))) return failed(err);
    return std::move(*row);
  });
}

// Used by the full update alone: a new contact has no earlier row that could be missing.
constexpr problem::WriteAnswers kContactSave{.no_rows = kContactNotFound};

// The writable members of a stored contact.
apigen::ContactPatch contactPatchState(const ContactView& v) {
  // This is the base PatchContact merges into: a patch that names only title keeps the note given
  // here. A new writable member belongs both here and in the list of names passed to
  // mergePatchState.
  return apigen::ContactPatch{
      .Address = frame::addressToAPI(v.Line1, v.Line2, v.Street, v.PostalCode, v.City, v.Country),
      .CompanyId = v.CompanyID,
      .ContactDetails = frame::contactDetailsInputOf(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
      .FirstName = v.FirstName,
      .Gender = v.Gender,
      .LastName = v.LastName,
      .Note = v.Note,
      .Pronouns = v.Pronouns,
      .Title = v.Title};
}

}  // namespace

apigen::Reply API::ListContacts(const Context& ctx, apigen::ListContactsRequestObject& request) {
  // A search counts its hits first: the count chooses how the page is read.
  if (const std::optional<std::string> pattern = frame::likeParam(request.Params.Q)) {
    return searchedList<apigen::ListContacts200JSONResponse>(
        ctx, srv_.DB, request.Params.Limit, request.Params.Offset, *pattern, partystore::LeadingContacts,
        [](const Context& c, dbx::DBTX& db, const std::string& p) { return partystore::CountContacts(c, db, p); },
        partystore::ContactsByCount, contactToAPI);
  }
  // Reached only when likeParam found no search text in Q.
  return frame::textFilteredList<apigen::ListContacts200JSONResponse, sql::ListContactsParams>(
      ctx, request.Params.Limit, request.Params.Offset, request.Params.Q,
      [this](const Context& c, const sql::ListContactsParams& p) { return partystore::ListContacts(c, *srv_.DB, p); },
      [this](const Context& c, const std::optional<std::string>& pattern) {
        return partystore::CountContacts(c, *srv_.DB, pattern);
      },
      contactToAPI);
}

apigen::Reply API::ListCompanyContacts(const Context& ctx, apigen::ListCompanyContactsRequestObject& request) {
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  // The company is read first, so an unknown id answers "company not found" and not an empty page.
  auto company_or = frame::liveRow(ctx, dbx::Bind<partyrecords::GetCompany>(*srv_.DB), request.Id, kCompanyNotFound);
  if (!company_or.ok()) return frame::answer(std::move(company_or).problem());
  auto& company = *company_or;
  // The same id goes to the list and to the count, so the total belongs to the company whose page
  // is shown.
  const std::optional<std::string> id = company.ID;
  return frame::pageReply<apigen::ListCompanyContacts200JSONResponse>(
      frame::listAndCount(
          ctx, dbx::Bind<partystore::ListCompanyContacts>(*srv_.DB),
          sql::ListContactsByCompanyParams{
              .CompanyID = id, .Limit = static_cast<int32_t>(w.Limit), .Offset = static_cast<int32_t>(w.Offset)},
          dbx::Bind<partystore::CountCompanyContacts>(*srv_.DB), id, contactToAPI),
      w);
}

apigen::Reply API::GetContact(const Context& ctx, apigen::GetContactRequestObject& request) {
  auto row_or = liveContact(ctx, *srv_.DB, request.Id);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<apigen::GetContact200JSONResponse>(contactToAPI(row));
}

apigen::Reply API::CreateContact(const Context& ctx, apigen::CreateContactRequestObject& request) {
  const apigen::ContactInput& in = request.Body;
  // The company is checked before the last name, so a body that lacks both answers "companyId is
  // required".
  auto company_or = contactCompany(ctx, *srv_.DB, in.CompanyId);
  if (!company_or.ok()) return frame::answer(std::move(company_or).problem());
  auto& company = *company_or;
  if (problem::Refusal r = requireLastName(in.LastName)) return frame::answer(std::move(*r));
  auto row = saveContact(srv_, ctx, ids::New(), company, in, nullptr);
  if (!row.ok()) return frame::answer(std::move(row).problem());
  return frame::reply<apigen::CreateContact201JSONResponse>(contactToAPI(*row));
}

apigen::Reply API::UpdateContact(const Context& ctx, apigen::UpdateContactRequestObject& request) {
  const apigen::ContactInput& in = request.Body;
  // The contact is looked up before the body is checked, so an unknown id answers "contact not
  // found" even with an invalid body.
  auto current_or = liveContact(ctx, *srv_.DB, request.Id);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  // The reverse order of CreateContact: a body that lacks both answers "lastName is required".
  if (problem::Refusal r = requireLastName(in.LastName)) return frame::answer(std::move(*r));
  auto company_or = contactCompany(ctx, *srv_.DB, in.CompanyId);
  if (!company_or.ok()) return frame::answer(std::move(company_or).problem());
  auto& company = *company_or;
  // Only the id is taken from the current row. The other values come from the request and are not
  // merged with the stored ones.
  auto row = saveContact(srv_, ctx, current.ID, company, in, &kContactSave);
  if (!row.ok()) return frame::answer(std::move(row).problem());
  return frame::reply<apigen::UpdateContact200JSONResponse>(contactToAPI(*row));
}

apigen::Reply API::DeleteContact(const Context& ctx, apigen::DeleteContactRequestObject& request) {
  problem::Refusal r = frame::guardedDelete<partystore::LockContact, partystore::CountContactReferences>(
      srv_, ctx, request.Id, kContactNotFound, "contact is referenced by documents or other records",
      [&](const dbx::Handle& q, searchindex::Indexer& ix, const std::string& id) -> Error {
        // RemoveContact gets the handle and the indexer of the guarded delete, so record and
        // search entry are handled in the same unit of work.
        return partystore::RemoveContact(ctx, q.db(), ix, id, Now(), frame::nullCurrentEmployee(ctx));
      });
  if (r) return frame::answer(std::move(*r));
  return apigen::DeleteContact204Response{};
}

apigen::Reply API::PatchContact(const Context& ctx, apigen::PatchContactRequestObject& request) {
  using R = ContactView;
  const std::string id = request.Id;
  auto out = frame::versionedPatch<R>(
      srv_, ctx, request.Params.XNuvExpectedUpdatedAt,
      [&](const dbx::Handle& q, searchindex::Indexer& ix, const frame::PatchMembers* patch,
          SysTime token) -> problem::OrProblem<R> {
        auto row_or = liveContact(ctx, q.db(), id);
        if (!row_or.ok()) return frame::refused<R>(std::move(row_or).problem());
        auto& row = *row_or;
        // The names list what a patch may change; id and timestamps are not among them.
        auto next_or = frame::mergePatchState(
            contactPatchState(row), patch,
            {"companyId", "gender", "pronouns", "title", "firstName", "lastName", "address", "contactDetails", "note"});
        if (!next_or.ok()) return frame::refused<R>(std::move(next_or).problem());
        auto& next = *next_or;
        // The checks look at the merged state, not at the patch. A patch with only a note passes
        // on the stored last name, while one that sets lastName to blank is refused.
        if (problem::Refusal r = requireLastName(next.LastName)) return frame::refused<R>(std::move(*r));
        // Runs even when the patch leaves companyId out, because the merged state then carries the
        // stored one.
        auto company_or = contactCompany(ctx, q.db(), next.CompanyId);
        if (!company_or.ok()) return frame::refused<R>(std::move(company_or).problem());
        auto& company = *company_or;
        if (problem::Refusal r = lockNamedCompany(ctx, q.db(), company)) return frame::refused<R>(std::move(*r));

        // The save time is derived from the version token, not read from the clock here, and is
        // shared by the nested rows and UpdatedAt, the value the next patch is compared with.
        const SysTime at = frame::versionSaveTime(token);
        auto address = frame::createAddressValue(ctx, q.db(), next.Address, at);
        if (!address.ok()) return frame::refused<R>(problem::Internal(address.error()));
        auto details = frame::createContactDetailsValue(ctx, q.db(), next.ContactDetails, at);
        if (!details.ok()) return frame::refused<R>(problem::Internal(details.error()));
        // ExpectedUpdatedAt makes the version part of the write itself, so a change made after the
        // read above is still noticed. CreatedAt is not passed, unlike in saveContact.
        auto updated = partystore::UpdateContactAtVersion(ctx, q.db(),
            {.CompanyID = company,
             .Gender = next.Gender,
             .Pronouns = next.Pronouns,
             .Title = next.Title,
             .FirstName = next.FirstName,
             .LastName = std::string(TrimSpace(*next.LastName)),
             .AddressID = *address,
             .ContactDetailsID = *details,
             .Note = next.Note,
             .UpdatedAt = at,
             .UpdatedByID = frame::nullCurrentEmployee(ctx),
             .ID = id,
             .ExpectedUpdatedAt = token});
        // The result of the update is handed over untested: versionedRowBack gets the conflict
        // text, the read for the fresh row and the builder of its search entry.
        return frame::versionedRowBack(ctx, ix, updated, "contact changed since it was loaded; reload and retry",
                                          std::nullopt, dbx::Bind<partyrecords::GetContact>(q.db()), id,
                                          searchindex::ContactItem);
      });
  if (!out.ok()) return frame::answer(std::move(out).problem());
  return frame::reply<apigen::PatchContact200JSONResponse>(contactToAPI(out.value()));
}

}  // namespace daze::parties
