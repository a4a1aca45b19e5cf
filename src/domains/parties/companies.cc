// Companies: list, create, read, full update, delete and the merge patch.
// A company's legal name is unique among live companies (by its key); every
// save writes fresh addressee, address and contact-details rows and the
// company's search entry in the same transaction.
#include <functional>

#include "base/core/unicode.h"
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

// Used by the check before a save and by the mapping of a unique violation during it, so the
// client reads the same text whichever of them finds the clash.
constexpr std::string_view kLegalNameTaken = "company legal name already exists";
constexpr std::string_view kNameRequired = "addressee.name is required";

// The legal name trimmed and fully lower-cased; none when absent or blank.
std::optional<std::string> companyLegalNameKey(const std::optional<std::string>& legal_name) {
  // A blank legal name gives no key, so any number of companies without one can exist side by
  // side. With a key, " North Roofing " and "north roofing" both become "north roofing" and clash.
  if (frame::blankText(legal_name)) return std::nullopt;
  return LowerKey(*legal_name);
}

// 409 while another live company (not `exclude`) holds the key.
problem::Refusal duplicateCompanyLegalNameProblem(const Context& ctx, dbx::DBTX& db,
                                                  const std::optional<std::string>& key,
                                                  const std::optional<std::string>& exclude) {
  // Without a key there is nothing to compare, and no query is made.
  if (!key) return {};
  // `exclude` lets a company keep its own legal name on an update; a create passes none. Outside a
  // transaction this is only an early answer: two creates of the same name can both pass it, and a
  // unique violation in the later write is then mapped to the same conflict.
  auto taken = partystore::LegalNameTaken(ctx, db, *key, exclude);
  if (!taken.ok()) return problem::Internal(taken.error());
  if (*taken) return problem::Conflict(std::string(kLegalNameTaken));
  return {};
}

// Create and full update: the nested rows, the company row, the row read
// back and its search entry, in one transaction.
Result<CompanyView> saveCompany(frame::Frame& s, const Context& ctx, const std::string& id,
                                const apigen::CompanyInput& in) {
  // The second callback receives the row that the first one returns, so the search entry is built
  // from what was stored and not from the input.
  return frame::withTxRow<CompanyView>(
      s, ctx,
      [&](const dbx::Handle& q) -> Result<CompanyView> {
        // Taken once, so that the addressee, the contact details and the company row carry the
        // same time.
        const SysTime now = Now();
        // The nested rows come first, because the company row needs their ids. An error returned
        // from here ends the transaction before the company points at anything new.
        auto addressee = frame::createAddresseeValue(ctx, q.db(), now, in.Addressee);
        if (!addressee.ok()) return addressee.error();
        auto details = frame::createContactDetailsValue(ctx, q.db(), in.ContactDetails, now);
        if (!details.ok()) return details.error();
        return partystore::WriteCompany(ctx, q.db(),
                                        {.ID = id,
                                         .AddresseeID = *addressee,
                                         .ContactDetailsID = *details,
                                         .TradeID = in.TradeId,
                                         .Profession = in.Profession,
                                         .ContactNote = in.ContactNote,
                                         .LegalNameKey = companyLegalNameKey(in.Addressee.LegalName),
                                         .CreatedAt = now,
                                         .UpdatedAt = now,
                                         .UpdatedByID = frame::nullCurrentEmployee(ctx)});
      },
      [&](searchindex::Indexer& ix, const CompanyView& row) { return ix.Upsert(ctx, searchindex::CompanyItem(row)); });
}

// How a failed save is answered: a missing row as not found, with the text that liveCompany uses
// too, and a unique violation as the legal-name conflict. Create and full update share it.
constexpr problem::WriteAnswers kCompanySave{.no_rows = kCompanyNotFound,
                                              .unique = {&problem::kConflict, kLegalNameTaken}};

// Takes the handle from the caller: the plain read and the full update pass the pool, while the
// patch passes its transaction so that the row it checks and the row it writes are seen in one
// piece.
problem::OrProblem<CompanyView> liveCompany(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return frame::liveRow(ctx, dbx::Bind<partyrecords::GetCompany>(db), id, kCompanyNotFound);
}

// The writable members of a stored company.
apigen::CompanyPatch companyPatchState(const CompanyView& v) {
  // The starting point for a merge patch. A member missing here would count as empty in the merge
  // and be written back as such, so these members have to match the names that PatchCompany lists.
  return apigen::CompanyPatch{
      .Addressee = frame::companyAddressee(v),
      .ContactDetails = frame::contactDetailsInputOf(v.ContactDetailsID, v.Phone, v.Mobile, v.Fax, v.Email, v.Web),
      .ContactNote = v.ContactNote,
      .Profession = v.Profession,
      .TradeId = v.TradeID};
}

}  // namespace

apigen::Reply API::ListCompanies(const Context& ctx, apigen::ListCompaniesRequestObject& request) {
  using Params = partyrecords::sql::ListCompaniesParams;
  // A search counts its hits first: the count chooses how the page is read.
  if (const std::optional<std::string> pattern = frame::likeParam(request.Params.Q)) {
    // The counting lambda captures nothing and gets its context and database as arguments, because
    // searchedList runs it on a worker while the leading rows are read on the calling thread.
    return searchedList<apigen::ListCompanies200JSONResponse>(
        ctx, srv_.DB, request.Params.Limit, request.Params.Offset, *pattern, partystore::LeadingCompanies,
        [](const Context& c, dbx::DBTX& db, const std::string& p) { return partystore::CountCompanies(c, db, p); },
        partystore::CompaniesByCount, companyToAPI);
  }
  // Reached only when the request gives no search pattern.
  return frame::textFilteredList<apigen::ListCompanies200JSONResponse, Params>(
      ctx, request.Params.Limit, request.Params.Offset, request.Params.Q,
      [this](const Context& c, const Params& p) { return partystore::ListCompanies(c, *srv_.DB, p); },
      [this](const Context& c, const std::optional<std::string>& q) { return partystore::CountCompanies(c, *srv_.DB, q); },
      companyToAPI);
}

apigen::Reply API::GetCompany(const Context& ctx, apigen::GetCompanyRequestObject& request) {
  auto row_or = liveCompany(ctx, *srv_.DB, request.Id);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<apigen::GetCompany200JSONResponse>(companyToAPI(row));
}

apigen::Reply API::CreateCompany(const Context& ctx, apigen::CreateCompanyRequestObject& request) {
  const apigen::CompanyInput& in = request.Body;
  // Only the addressee's name is mandatory; the legal name may be missing, in which case the
  // company has no key and skips the uniqueness check.
  if (frame::blankText(in.Addressee.Name)) return frame::answer(problem::Validation(std::string(kNameRequired)));
  if (problem::Refusal r =
          duplicateCompanyLegalNameProblem(ctx, *srv_.DB, companyLegalNameKey(in.Addressee.LegalName), {})) {
    return frame::answer(std::move(*r));
  }
  // The id is made here and not in saveCompany, which lets the full update use the same function
  // with an existing id.
  auto row = saveCompany(srv_, ctx, ids::New(), in);
  if (!row.ok()) return frame::answer(problem::FromWrite(row.error(), kCompanySave));
  return frame::reply<apigen::CreateCompany201JSONResponse>(companyToAPI(*row));
}

apigen::Reply API::UpdateCompany(const Context& ctx, apigen::UpdateCompanyRequestObject& request) {
  const apigen::CompanyInput& in = request.Body;
  // Existence is settled before the body is judged, so an unknown id is answered as not found even
  // when the body is invalid as well.
  auto current_or = liveCompany(ctx, *srv_.DB, request.Id);
  if (!current_or.ok()) return frame::answer(std::move(current_or).problem());
  auto& current = *current_or;
  if (frame::blankText(in.Addressee.Name)) return frame::answer(problem::Validation(std::string(kNameRequired)));
  if (problem::Refusal r =
          duplicateCompanyLegalNameProblem(ctx, *srv_.DB, companyLegalNameKey(in.Addressee.LegalName), current.ID)) {
    return frame::answer(std::move(*r));
  }
  // Writes the body as the complete state: a trade, profession or note that it leaves out is
  // passed on as absent. PatchCompany is the operation that keeps members left out.
  auto row = saveCompany(srv_, ctx, current.ID, in);
  if (!row.ok()) return frame::answer(problem::FromWrite(row.error(), kCompanySave));
  return frame::reply<apigen::UpdateCompany200JSONResponse>(companyToAPI(*row));
}

apigen::Reply API::DeleteCompany(const Context& ctx, apigen::DeleteCompanyRequestObject& request) {
  // The lock and the count of references are handed over as template arguments, and the callback
  // does nothing but the removal. The text about references is the refusal for a company that
  // other records still use.
  problem::Refusal r = frame::guardedDelete<partystore::LockCompany, partystore::CountCompanyReferences>(
      srv_, ctx, request.Id, kCompanyNotFound,
      "company is referenced by contacts, projects, documents, or other records",
      [&](const dbx::Handle& q, searchindex::Indexer& ix, const std::string& id) -> Error {
        // Gets the indexer along with the transaction's handle, so the search entry is dealt with
        // in the same transaction as the company.
        return partystore::RemoveCompany(ctx, q.db(), ix, id, Now(), frame::nullCurrentEmployee(ctx));
      });
  if (r) return frame::answer(std::move(*r));
  return apigen::DeleteCompany204Response{};
}

apigen::Reply API::PatchCompany(const Context& ctx, apigen::PatchCompanyRequestObject& request) {
  using R = CompanyView;
  const std::string id = request.Id;
  // The time in the request's header is the version the client loaded; it reaches the callback as
  // `token`. Reading, checking and writing happen in one transaction.
  auto out = frame::versionedPatch<R>(
      srv_, ctx, request.Params.XNuvExpectedUpdatedAt,
      [&](const dbx::Handle& q, searchindex::Indexer& ix, const frame::PatchMembers* patch,
          SysTime token) -> problem::OrProblem<R> {
        auto row_or = liveCompany(ctx, q.db(), id);
        if (!row_or.ok()) return frame::refused<R>(std::move(row_or).problem());
        auto& row = *row_or;
        // Lays the patch over the stored state, limited to the five names given. A patch with only
        // a profession keeps the stored addressee, contact details, trade and note.
        auto next_or = frame::mergePatchState(
            companyPatchState(row), patch, {"addressee", "contactDetails", "tradeId", "profession", "contactNote"});
        if (!next_or.ok()) return frame::refused<R>(std::move(next_or).problem());
        auto& next = *next_or;
        // Judges the merged state, not the patch: a patch that does not mention the addressee
        // passes with the stored name, while one that sets it to null or blanks its name is
        // refused.
        if (!next.Addressee || frame::blankText(next.Addressee->Name)) {
          return frame::refused<R>(problem::Validation(std::string(kNameRequired)));
        }
        const std::optional<std::string> key = companyLegalNameKey(next.Addressee->LegalName);
        // Excluding the company's own id matters even when the patch leaves the legal name alone,
        // since the merged state then carries the key that the company already holds.
        if (problem::Refusal r = duplicateCompanyLegalNameProblem(ctx, q.db(), key, id))
          return frame::refused<R>(std::move(*r));

        // UpdatedAt is also the version that the next patch has to quote, so the save time is
        // derived from the token and not simply taken from the clock.
        const SysTime at = frame::versionSaveTime(token);
        // Fresh nested rows are written even if the patch touches neither of them, and before the
        // version is checked. They share the transaction with that check, so that a stale version
        // does not leave them behind.
        auto addressee = frame::createAddresseeValue(ctx, q.db(), at, *next.Addressee);
        if (!addressee.ok()) return frame::refused<R>(problem::Internal(addressee.error()));
        auto details = frame::createContactDetailsValue(ctx, q.db(), next.ContactDetails, at);
        if (!details.ok()) return frame::refused<R>(problem::Internal(details.error()));
        // Writes only if the stored version still equals the token. If the client loaded the
        // company at 10:00:00 and somebody saved it at 10:00:05, the token no longer matches and
        // the patch is refused with the request to reload.
        auto updated = partystore::UpdateCompanyAtVersion(ctx, q.db(),
            {.AddresseeID = *addressee,
             .ContactDetailsID = *details,
             .TradeID = next.TradeId,
             .Profession = next.Profession,
             .ContactNote = next.ContactNote,
             .LegalNameKey = key,
             .UpdatedAt = at,
             .UpdatedByID = frame::nullCurrentEmployee(ctx),
             .ID = id,
             .ExpectedUpdatedAt = token});
        // Turns the outcome of the update into the answer: the text for a stale version, the one
        // for a legal name taken in the meantime, or the row read back in this transaction, with
        // CompanyItem to build its search entry.
        return frame::versionedRowBack(ctx, ix, updated, "company changed since it was loaded; reload and retry",
                                          kLegalNameTaken, dbx::Bind<partyrecords::GetCompany>(q.db()), id,
                                          searchindex::CompanyItem);
      });
  if (!out.ok()) return frame::answer(std::move(out).problem());
  return frame::reply<apigen::PatchCompany200JSONResponse>(companyToAPI(out.value()));
}

}  // namespace daze::parties
