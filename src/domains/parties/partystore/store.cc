// The writes of companies and contacts with their locks, pages and counts,
// their photos and the party directory, each in the caller's pool or
// transaction.
#include "domains/parties/partystore/store.h"

#include "data/tally/tally.h"
#include "directory/searchindex/searchindex.h"

namespace daze::partystore {

Result<CompanyView> WriteCompany(const Context& ctx, dbx::DBTX& db, const sql::UpsertCompanyParams& p) {
  // The upsert's row serves only for its error: a write that returns no row ends here, before
  // anything is read back.
  auto row = sql::Queries(db).UpsertCompany(ctx, p);
  if (!row.ok()) return row.error();
  // Read on the same `db`, because inside a transaction only that connection sees the row before
  // the commit.
  return partyrecords::GetCompany(ctx, db, p.ID);
}

Result<ContactView> WriteContact(const Context& ctx, dbx::DBTX& db, const sql::UpsertContactParams& p) {
  auto row = sql::Queries(db).UpsertContact(ctx, p);
  if (!row.ok()) return row.error();
  // GetContact finds only contacts of live companies, so a contact saved under a deleted company
  // fails here although its upsert went through. The caller then has to roll back, and locks the
  // company first with LockNamedCompany to keep it live.
  return partyrecords::GetContact(ctx, db, p.ID);
}

Result<int64_t> CountCompanies(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& pattern) {
  // Absence is tested, not emptiness: a pattern that is set but empty still goes to the matching
  // count.
  if (!pattern) return tally::Count(ctx, db, tally::kCompany);
  return sql::Queries(db).CountCompaniesMatching(ctx, *pattern);
}

Result<int64_t> CountContacts(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& pattern) {
  if (!pattern) return tally::Count(ctx, db, tally::kContact);
  return sql::Queries(db).CountContactsMatching(ctx, *pattern);
}

Result<bool> LegalNameTaken(const Context& ctx, dbx::DBTX& db, const std::string& key,
                            const std::optional<std::string>& exclude) {
  auto n = sql::Queries(db).CountLiveCompaniesByLegalNameKey(ctx, {.LegalNameKey = key, .ExcludeID = exclude});
  if (!n.ok()) return n.error();
  // No holder is a count of 0 and so a plain false; a failed query comes back as an error and must
  // not be read as a free name.
  return *n > 0;
}

Result<std::string> UpdateCompanyAtVersion(const Context& ctx, dbx::DBTX& db,
                                           const sql::UpdateCompanyExpectedParams& p) {
  // ErrNoRows does not tell a moved version from a deleted row; a caller that answers them
  // differently has to read the row again.
  return sql::Queries(db).UpdateCompanyExpected(ctx, p);
}

Result<std::string> UpdateContactAtVersion(const Context& ctx, dbx::DBTX& db,
                                           const sql::UpdateContactExpectedParams& p) {
  return sql::Queries(db).UpdateContactExpected(ctx, p);
}

Result<std::string> LockCompany(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // `db` must be the transaction that also counts the references and deletes: on a bare pool the
  // lock would end with its own statement.
  return sql::Queries(db).LockCompany(ctx, id);
}

Result<int32_t> CountCompanyReferences(const Context& ctx, dbx::DBTX& db,
                                       const std::optional<std::string>& company_id) {
  // Counted before the lock, a reference saved in between would be missed and the company deleted
  // under it.
  return sql::Queries(db).CountCompanyReferences(ctx, company_id);
}

Result<std::string> LockContact(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockContact(ctx, id);
}

Result<int32_t> CountContactReferences(const Context& ctx, dbx::DBTX& db,
                                       const std::optional<std::string>& contact_id) {
  return sql::Queries(db).CountContactReferences(ctx, contact_id);
}

Result<std::string> LockNamedCompany(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockNamedCompany(ctx, id);
}

// The bound itself still gathers: 12,000 hits are gathered, 12,001 walked.
SearchForm SearchFormFor(int64_t hits) { return hits <= kGatherBound ? SearchForm::kGathered : SearchForm::kWalked; }

bool LeadingPageIsWhole(size_t rows, int64_t hits, int32_t limit, int32_t offset) {
  const auto n = static_cast<int64_t>(rows);
  // With limit 50, offset 100 and 130 hits, 30 rows are the whole last page (100 + 30 = 130),
  // while 20 rows mean that further hits sort behind the leading entries. Zero rows never count as
  // a last page, even where the offset equals the hits. `n` is 64 bits wide, so the sum cannot
  // overflow.
  return n == limit || (n > 0 && offset + n == hits);
}

Result<std::vector<CompanyView>> LeadingCompanies(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                                  const std::string& pattern) {
  // `Rows` bounds the entries tested, not the rows returned. A short result may therefore be the
  // end of the hits or just the end of the walk, and only the count tells which.
  return sql::Queries(db).ListCompaniesLeading(
      ctx, {.Limit = limit, .Offset = offset, .Q = pattern, .Rows = kLeadingRows});
}

Result<std::vector<ContactView>> LeadingContacts(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                                 const std::string& pattern) {
  return sql::Queries(db).ListContactsLeading(
      ctx, {.Limit = limit, .Offset = offset, .Q = pattern, .Rows = kLeadingRows});
}

Result<std::vector<CompanyView>> CompaniesByCount(const Context& ctx, dbx::DBTX& db, int64_t hits, int32_t limit,
                                                  int32_t offset, const std::string& pattern) {
  const sql::Queries q(db);
  // The count picks the statement but is not passed to it. Both statements must keep the same
  // filter and order, or a page would change its rows when the hits cross the bound.
  if (SearchFormFor(hits) == SearchForm::kGathered) {
    return q.ListCompaniesGathered(ctx, {.Limit = limit, .Offset = offset, .Q = pattern});
  }
  return q.ListCompaniesWalked(ctx, {.Limit = limit, .Offset = offset, .Q = pattern});
}

Result<std::vector<ContactView>> ContactsByCount(const Context& ctx, dbx::DBTX& db, int64_t hits, int32_t limit,
                                                 int32_t offset, const std::string& pattern) {
  const sql::Queries q(db);
  if (SearchFormFor(hits) == SearchForm::kGathered) {
    return q.ListContactsGathered(ctx, {.Limit = limit, .Offset = offset, .Q = pattern});
  }
  return q.ListContactsWalked(ctx, {.Limit = limit, .Offset = offset, .Q = pattern});
}

Result<Found<CompanyView>> SearchCompanies(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                           const std::string& pattern) {
  // Both reads have run before Settle is entered, in an order C++ leaves open, so even a count of
  // 0 has paid for the walk. With 15,000 hits, limit 50 and offset 0, 20 leading rows are neither
  // a full page nor the last one, and the third read walks.
  return Settle(LeadingCompanies(ctx, db, limit, offset, pattern), sql::Queries(db).CountCompaniesMatching(ctx, pattern),
                limit, offset, [&](int64_t hits) { return CompaniesByCount(ctx, db, hits, limit, offset, pattern); });
}

Result<Found<ContactView>> SearchContacts(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                          const std::string& pattern) {
  // With 300 hits and limit 50, offset 280 is settled by 20 leading rows; offset 300 gives no rows
  // but still the total of 300.
  return Settle(LeadingContacts(ctx, db, limit, offset, pattern), sql::Queries(db).CountContactsMatching(ctx, pattern),
                limit, offset, [&](int64_t hits) { return ContactsByCount(ctx, db, hits, limit, offset, pattern); });
}

Result<std::vector<ContactView>> ListContacts(const Context& ctx, dbx::DBTX& db, const sql::ListContactsParams& p) {
  if (!p.Q) return sql::Queries(db).ListContactsPage(ctx, {.Limit = p.Limit, .Offset = p.Offset});
  // The total is dropped here, yet its count still runs, since Settle needs it to judge the
  // leading rows.
  auto found = SearchContacts(ctx, db, p.Limit, p.Offset, *p.Q);
  if (!found.ok()) return found.error();
  // `rows` is a member, not a local, so without the move the page would be copied.
  return std::move(found->rows);
}

Result<std::vector<CompanyView>> ListCompanies(const Context& ctx, dbx::DBTX& db,
                                               const partyrecords::sql::ListCompaniesParams& p) {
  if (!p.Q) return partyrecords::ListCompanies(ctx, db, {.Limit = p.Limit, .Offset = p.Offset});
  auto found = SearchCompanies(ctx, db, p.Limit, p.Offset, *p.Q);
  if (!found.ok()) return found.error();
  return std::move(found->rows);
}

Result<std::vector<ContactView>> ListCompanyContacts(const Context& ctx, dbx::DBTX& db,
                                                     const sql::ListContactsByCompanyParams& p) {
  return sql::Queries(db).ListContactsByCompanyPage(
      ctx, {.CompanyID = p.CompanyID, .Limit = p.Limit, .Offset = p.Offset});
}

Result<int64_t> CountCompanyContacts(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& company_id) {
  return sql::Queries(db).CountContactsByCompany(ctx, company_id);
}

Result<std::vector<sql::ListPartiesRow>> ListParties(const Context& ctx, dbx::DBTX& db, const sql::ListPartiesParams& p) {
  // The total of CountParties fits this page only when the caller gives both the same filters.
  return sql::Queries(db).ListParties(ctx, p);
}

Result<int64_t> CountParties(const Context& ctx, dbx::DBTX& db, const sql::CountPartiesParams& p) {
  return sql::Queries(db).CountParties(ctx, p);
}

Result<std::vector<CompanyView>> ListCompaniesByIDs(const Context& ctx, dbx::DBTX& db,
                                                    const std::vector<std::string>& ids) {
  // The result can be shorter than `ids`, so callers match rows by id, not by position.
  return sql::Queries(db).ListCompaniesByIDs(ctx, ids);
}

Result<std::vector<ContactView>> ListContactsByIDs(const Context& ctx, dbx::DBTX& db,
                                                   const std::vector<std::string>& ids) {
  return sql::Queries(db).ListContactsByIDs(ctx, ids);
}

Error RemoveCompany(const Context& ctx, dbx::DBTX& db, searchindex::Indexer& ix, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor) {
  // The row goes first: when it is already gone, the error returns before the index is touched. A
  // later failure leaves the earlier steps done in `db`, so the caller must roll back.
  auto row = sql::Queries(db).SoftDeleteCompany(ctx, {.ID = id, .DeletedAt = at, .UpdatedByID = actor});
  if (!row.ok()) return row.error();
  if (Error e = ix.Delete(ctx, "company", id)) return e;
  // Contacts of a deleted company can no longer be read through GetContact; entries left behind
  // would lead a search to them.
  return ix.DeleteContactsByCompany(ctx, id);
}

Error RemoveContact(const Context& ctx, dbx::DBTX& db, searchindex::Indexer& ix, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor) {
  // No id comes back from this statement; the caller's LockContact is what shows that a live
  // contact was there.
  if (Error e = sql::Queries(db).DeleteContact(ctx, {.ID = id, .DeletedAt = at, .UpdatedByID = actor})) return e;
  return ix.Delete(ctx, "contact", id);
}

Result<std::string> PartyKind(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  auto party = sql::Queries(db).GetPartyKind(ctx, id);
  if (!party) return party.error();
  // The row also carries the sort name, which is dropped here; PartyKindAndSortName runs the same
  // statement and keeps it.
  return std::move(party->Kind);
}

Result<sql::GetPartyKindRow> PartyKindAndSortName(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetPartyKind(ctx, id);
}

Result<std::string> WriteStaffPerson(const Context& ctx, dbx::DBTX& db, const sql::UpsertStaffPersonParams& p) {
  return sql::Queries(db).UpsertStaffPerson(ctx, p);
}

Error RemoveStaffPerson(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, SysTime at) {
  // Keyed by the employee's id, and unlike RemoveContact it touches no search entry.
  return sql::Queries(db).DeleteStaffPerson(ctx, {.ID = employee_id, .DeletedAt = at});
}

Result<std::string> SetStaffPersonPhoto(const Context& ctx, dbx::DBTX& db, const sql::SetEmployeePhotoParams& p) {
  return sql::Queries(db).SetEmployeePhoto(ctx, p);
}

Result<std::string> SetStaffPersonPhotoCrop(const Context& ctx, dbx::DBTX& db,
                                            const sql::SetEmployeePhotoCropParams& p) {
  return sql::Queries(db).SetEmployeePhotoCrop(ctx, p);
}

Result<std::string> ClearStaffPersonPhoto(const Context& ctx, dbx::DBTX& db, const sql::ClearEmployeePhotoParams& p) {
  // With the source columns emptied too, a later reframe finds no source and answers that no photo
  // is set.
  return sql::Queries(db).ClearEmployeePhoto(ctx, p);
}

Error FillStaffPerson(const Context& ctx, dbx::DBTX& db, const sql::FillAuthEmployeeProfileParams& p) {
  // Only failure is reported, not whether any column was filled.
  return sql::Queries(db).FillAuthEmployeeProfile(ctx, p);
}

Result<std::string> CompanyPhotos::Set(const Context& ctx, const sql::SetCompanyPhotoParams& p) const {
  // `db_` is borrowed, so the object must not outlive its connection; writePhotoRow builds a new
  // one inside each transaction. The method stays const because photoWrites takes pointers to
  // const members.
  return sql::Queries(*db_).SetCompanyPhoto(ctx, p);
}

Result<std::string> CompanyPhotos::Crop(const Context& ctx, const sql::SetCompanyPhotoCropParams& p) const {
  return sql::Queries(*db_).SetCompanyPhotoCrop(ctx, p);
}

Result<std::string> CompanyPhotos::Clear(const Context& ctx, const sql::ClearCompanyPhotoParams& p) const {
  return sql::Queries(*db_).ClearCompanyPhoto(ctx, p);
}

Result<std::string> ContactPhotos::Set(const Context& ctx, const sql::SetContactPhotoParams& p) const {
  // ErrNoRows passes through writePhotoRow unchanged, and recordProblem turns it into the 404 of
  // the contact.
  return sql::Queries(*db_).SetContactPhoto(ctx, p);
}

Result<std::string> ContactPhotos::Crop(const Context& ctx, const sql::SetContactPhotoCropParams& p) const {
  // The digests in `p` are already in the blob store, as storeCut runs before this write; the
  // reverse order could leave a row naming an image that was not stored.
  return sql::Queries(*db_).SetContactPhotoCrop(ctx, p);
}

Result<std::string> ContactPhotos::Clear(const Context& ctx, const sql::ClearContactPhotoParams& p) const {
  return sql::Queries(*db_).ClearContactPhoto(ctx, p);
}

}  // namespace daze::partystore
