// The parties' own rows: companies and the contact persons of companies
// with their writes, locks and reference counts, and the pages and kinds of
// the party directory. The statements (sql/) are the parties' operations'
// alone; the rows of addresses, addressees and contact details and the views
// of live companies and contacts, which other packages read too, are the
// party records' (directory/partyrecords/rows.h).
//
//   auto kind = partystore::PartyKind(ctx, db, id);  // "company", "person", "employee"
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "directory/partyrecords/rows.h"
#include "domains/parties/partystore/sql/queries.h"

namespace daze::searchindex {
class Indexer;
}  // namespace daze::searchindex

namespace daze::partystore {

using CompanyView = partyrecords::sql::CompanyView;
using ContactView = partyrecords::sql::ContactView;

// The company, the contact written whole (inserted, or the row of its id
// overwritten) and read back as the live view, in the caller's transaction.
// Writing a deleted one fails with ErrNoRows.
Result<CompanyView> WriteCompany(const Context& ctx, dbx::DBTX& db, const sql::UpsertCompanyParams& p);
Result<ContactView> WriteContact(const Context& ctx, dbx::DBTX& db, const sql::UpsertContactParams& p);

// The live companies, and the live contacts of live companies, that the
// lists count: for a search pattern (a LIKE pattern) from the rows it
// matches, found by the names' trigram indexes (CountCompanies and
// CountContacts give the same counts), without one from the totals the
// writes keep.
Result<int64_t> CountCompanies(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& pattern);
Result<int64_t> CountContacts(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& pattern);

// Whether a live company other than `exclude` holds the legal-name key.
Result<bool> LegalNameTaken(const Context& ctx, dbx::DBTX& db, const std::string& key,
                            const std::optional<std::string>& exclude);

// The merge patch of a company or contact: its columns rewritten at
// `p.UpdatedAt` while its version is still `p.ExpectedUpdatedAt`; its id,
// ErrNoRows when the version moved or the row is deleted.
Result<std::string> UpdateCompanyAtVersion(const Context& ctx, dbx::DBTX& db, const sql::UpdateCompanyExpectedParams& p);
Result<std::string> UpdateContactAtVersion(const Context& ctx, dbx::DBTX& db, const sql::UpdateContactExpectedParams& p);
// The live company or contact locked for its deletion; its id, ErrNoRows
// when there is none. The references to it are counted after the lock.
Result<std::string> LockCompany(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<int32_t> CountCompanyReferences(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& company_id);
Result<std::string> LockContact(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<int32_t> CountContactReferences(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& contact_id);
// The live company a contact's save names, locked against its deletion until
// the transaction ends; its id, ErrNoRows when there is none (also when it
// was deleted while this waited).
Result<std::string> LockNamedCompany(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A searched page of the live companies, or of the live contacts of live
// companies, with its total (a search pattern: a LIKE pattern). Two reads
// run first, side by side in the adapters: the hits counted exactly
// (CountCompaniesMatching, CountContactsMatching; the total the answer
// carries), and the window taken from the first kLeadingRows entries of the
// list's order alone (LeadingCompanies, LeadingContacts: a walk that tests
// each entry and stops after those rows). Where the window lies within them
// (LeadingPageIsWhole: a full page, or one that ends with the last hit) it
// is the page; else the count chooses how the page is read (SearchFormFor,
// CompaniesByCount, ContactsByCount): up to kGatherBound hits gathered from
// the trigram indexes and sorted down to the window, more by a walk of the
// list's order that tests each entry until the window is full. Hits that
// sort early cost the short walk, few hits anywhere the gathering, many
// hits a walk that soon fills its window; which one runs rests on the
// count and on the entries read, never on the planner's guess of where the
// hits lie. A window past the last hit reads no page.
template <class Row>
struct Found {
  std::vector<Row> rows;
  int64_t total = 0;
};
// The bound: a gathered page costs about its hits (each read from an index
// and the entries, some microseconds, with the sort), a walked one the rows
// it tests before the window's last hit (under a microsecond each). Up to
// 12,000 hits gathering costs about what walking 100,000 rows whose hits sort
// last does, and a walk over more hits than that finds its window sooner.
enum class SearchForm { kGathered, kWalked };
inline constexpr int64_t kGatherBound = 12000;
// The leading entries: a walk of 20,000 entries (a few milliseconds) runs
// beside the count, which takes as long for a text that hits a tenth.
inline constexpr int32_t kLeadingRows = 20000;
SearchForm SearchFormFor(int64_t hits);
bool LeadingPageIsWhole(size_t rows, int64_t hits, int32_t limit, int32_t offset);
Result<std::vector<CompanyView>> LeadingCompanies(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                                  const std::string& pattern);
Result<std::vector<ContactView>> LeadingContacts(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                                 const std::string& pattern);
Result<std::vector<CompanyView>> CompaniesByCount(const Context& ctx, dbx::DBTX& db, int64_t hits, int32_t limit,
                                                  int32_t offset, const std::string& pattern);
Result<std::vector<ContactView>> ContactsByCount(const Context& ctx, dbx::DBTX& db, int64_t hits, int32_t limit,
                                                 int32_t offset, const std::string& pattern);
// The page and total from the two first reads (`leading`, `hits`; the
// count's failure wins), and `by_count` ((hits) -> the page's rows) where
// the leading rows are not the page.
template <class Row, class ByCount>
Result<Found<Row>> Settle(Result<std::vector<Row>> leading, Result<int64_t> hits, int32_t limit, int32_t offset,
                          ByCount by_count) {
  if (!hits.ok()) return hits.error();
  if (!leading.ok()) return leading.error();
  Found<Row> out{.rows = {}, .total = *hits};
  if (*hits == 0 || offset >= *hits) return out;
  if (LeadingPageIsWhole(leading->size(), *hits, limit, offset)) {
    out.rows = std::move(*leading);
    return out;
  }
  auto rows = by_count(*hits);
  if (!rows.ok()) return rows.error();
  out.rows = std::move(*rows);
  return out;
}
// The same reads one after the other on `db`.
Result<Found<CompanyView>> SearchCompanies(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                           const std::string& pattern);
Result<Found<ContactView>> SearchContacts(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset,
                                          const std::string& pattern);
// A page of the live contacts of live companies, and of the live companies:
// for a search pattern the rows of SearchContacts and SearchCompanies
// (the pages of ListContacts and ListCompanies), without one a page cut
// before it is joined (contacts) or the page statement of the party
// records (companies).
Result<std::vector<ContactView>> ListContacts(const Context& ctx, dbx::DBTX& db, const sql::ListContactsParams& p);
Result<std::vector<CompanyView>> ListCompanies(const Context& ctx, dbx::DBTX& db,
                                               const partyrecords::sql::ListCompaniesParams& p);
// A page of the company's live contacts (the page of ListContactsByCompany,
// cut before it is joined), and how many it has.
Result<std::vector<ContactView>> ListCompanyContacts(const Context& ctx, dbx::DBTX& db,
                                                     const sql::ListContactsByCompanyParams& p);
Result<int64_t> CountCompanyContacts(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& company_id);
// A page of the party directory (companies, contact persons, employees of
// the asked kinds), and how many entries it has.
Result<std::vector<sql::ListPartiesRow>> ListParties(const Context& ctx, dbx::DBTX& db, const sql::ListPartiesParams& p);
Result<int64_t> CountParties(const Context& ctx, dbx::DBTX& db, const sql::CountPartiesParams& p);
// The live companies and contacts among `ids` (others are left out).
Result<std::vector<CompanyView>> ListCompaniesByIDs(const Context& ctx, dbx::DBTX& db,
                                                    const std::vector<std::string>& ids);
Result<std::vector<ContactView>> ListContactsByIDs(const Context& ctx, dbx::DBTX& db,
                                                   const std::vector<std::string>& ids);

// The company marked deleted at `at` by `actor`, with its search entry and
// those of its live contacts; the contact deleted likewise with its entry.
// The caller has locked the row and checked its references.
Error RemoveCompany(const Context& ctx, dbx::DBTX& db, searchindex::Indexer& ix, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor);
Error RemoveContact(const Context& ctx, dbx::DBTX& db, searchindex::Indexer& ix, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor);

// The staff person of an employee (a contact without a company), in the
// caller's transaction. Written whole (inserted, or the row of its id
// overwritten; company, gender, photo and creation instant stay): its id,
// ErrNoRows for a deleted one. Deleted at `at` together with the employee
// `employee_id`.
Result<std::string> WriteStaffPerson(const Context& ctx, dbx::DBTX& db, const sql::UpsertStaffPersonParams& p);
Error RemoveStaffPerson(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, SysTime at);

// The photo columns of the staff person of the undeleted employee `p.ID`:
// all of them, a new cut of the kept source, none. The employee's id;
// ErrNoRows when the employee is gone.
Result<std::string> SetStaffPersonPhoto(const Context& ctx, dbx::DBTX& db, const sql::SetEmployeePhotoParams& p);
Result<std::string> SetStaffPersonPhotoCrop(const Context& ctx, dbx::DBTX& db,
                                            const sql::SetEmployeePhotoCropParams& p);
Result<std::string> ClearStaffPersonPhoto(const Context& ctx, dbx::DBTX& db, const sql::ClearEmployeePhotoParams& p);

// Completes the staff person of a live employee from the identity broker
// (sign-in's admission): each name only where the stored one is empty, the
// contact details only where there are none; the change instant is stamped
// in every case.
Error FillStaffPerson(const Context& ctx, dbx::DBTX& db, const sql::FillAuthEmployeeProfileParams& p);

// The photo columns of a live company or contact, each write one statement
// in the caller's transaction: all ten (Set), the cut with its frame while the
// source columns stay (Crop), none (Clear). Each returns the row's id;
// ErrNoRows when the row is gone or deleted. Shaped as a query class for the
// photo routines (partyphoto::photoWrites).
class CompanyPhotos {
 public:
  explicit CompanyPhotos(dbx::DBTX& db) : db_(&db) {}
  Result<std::string> Set(const Context& ctx, const sql::SetCompanyPhotoParams& p) const;
  Result<std::string> Crop(const Context& ctx, const sql::SetCompanyPhotoCropParams& p) const;
  Result<std::string> Clear(const Context& ctx, const sql::ClearCompanyPhotoParams& p) const;

 private:
  dbx::DBTX* db_;
};

class ContactPhotos {
 public:
  explicit ContactPhotos(dbx::DBTX& db) : db_(&db) {}
  Result<std::string> Set(const Context& ctx, const sql::SetContactPhotoParams& p) const;
  Result<std::string> Crop(const Context& ctx, const sql::SetContactPhotoCropParams& p) const;
  Result<std::string> Clear(const Context& ctx, const sql::ClearContactPhotoParams& p) const;

 private:
  dbx::DBTX* db_;
};

// The kind of the party of an id; ErrNoRows when no live company, live
// contact of a live company or employee that is not deleted has it.
Result<std::string> PartyKind(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The same with the party's sort name.
Result<sql::GetPartyKindRow> PartyKindAndSortName(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::partystore
