// The stored party rows other packages read and write, each one statement
// on the caller's pool or transaction.
#include "directory/partyrecords/rows.h"

#include "data/dbx/hold.h"

namespace daze::partyrecords {

// Gives other packages plain functions over the generated queries, so that they need not build a
// sql::Queries themselves. Each call makes a short-lived Queries on the handle it is given and
// keeps no state between calls; whether calls belong together is decided by the caller passing the
// same transaction. Most results and errors pass through as they come; the holds and the stored
// check turn theirs into a bool.
Result<sql::CompanyView> GetCompany(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetCompany(ctx, id);
}

Result<sql::ContactView> GetContact(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetContact(ctx, id);
}

Result<bool> HoldCompany(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // The query runs with the key that dbx::Hold passes in, not with `id` directly. As the hold
  // lasts until the transaction ends, `db` has to be the transaction of the write it protects.
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).HoldCompany(ctx, key); });
}

Result<bool> HoldContact(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).HoldContact(ctx, key); });
}

Result<bool> CompanyStored(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  Result<int64_t> n = sql::Queries(db).CountCompanyRows(ctx, id);
  // A failed count is returned as an error, so that it cannot be read as a company that was never
  // stored.
  if (!n.ok()) return n.error();
  // A count of 0 gives false and 1 gives true, so a missing company is an answer here and not
  // ErrNoRows as in GetCompany.
  return *n > 0;
}

Result<std::vector<sql::CompanyView>> ListCompanies(const Context& ctx, dbx::DBTX& db,
                                                    const sql::ListCompaniesPageParams& p) {
  return sql::Queries(db).ListCompaniesPage(ctx, p);
}

Result<std::vector<sql::ContactView>> ListLiveContactsByCompany(const Context& ctx, dbx::DBTX& db,
                                                                const sql::ListLiveContactsByCompanyParams& p) {
  return sql::Queries(db).ListLiveContactsByCompany(ctx, p);
}

Result<sql::Address> GetAddress(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetAddress(ctx, id);
}

Result<sql::Addressee> GetAddressee(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetAddressee(ctx, id);
}

// The caller picks the id in `p`, and with it whether a row is inserted or overwritten.
Result<sql::Address> UpsertAddress(const Context& ctx, dbx::DBTX& db, const sql::UpsertAddressParams& p) {
  return sql::Queries(db).UpsertAddress(ctx, p);
}

Result<sql::Addressee> UpsertAddressee(const Context& ctx, dbx::DBTX& db, const sql::UpsertAddresseeParams& p) {
  return sql::Queries(db).UpsertAddressee(ctx, p);
}

Result<sql::ContactDetails> CreateContactDetails(const Context& ctx, dbx::DBTX& db,
                                                 const sql::CreateContactDetailsParams& p) {
  return sql::Queries(db).CreateContactDetails(ctx, p);
}

Error FillContactDetailsEmail(const Context& ctx, dbx::DBTX& db, const sql::FillContactDetailsEmailParams& p) {
  return sql::Queries(db).FillContactDetailsEmail(ctx, p);
}

}  // namespace daze::partyrecords
