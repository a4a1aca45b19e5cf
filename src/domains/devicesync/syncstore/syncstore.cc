// The feed's three page statements (companies, contacts, employees), each run on
// the caller's connection.
#include "domains/devicesync/syncstore/syncstore.h"

namespace daze::syncstore {

// Each function builds a query object over the handle it is given, runs one statement and returns
// the rows or the error as they come. Nothing here opens a transaction or checks the position and
// limit, so a caller that wants the three pages from one transaction passes the same handle to
// each.
Result<std::vector<partyrecords::sql::CompanyView>> SyncListCompanies(const Context& ctx, dbx::DBTX& db,
                                                                      const sql::SyncListCompaniesParams& arg) {
  return sql::Queries(db).SyncListCompanies(ctx, arg);
}

Result<std::vector<partyrecords::sql::ContactView>> SyncListContacts(const Context& ctx, dbx::DBTX& db,
                                                                     const sql::SyncListContactsParams& arg) {
  return sql::Queries(db).SyncListContacts(ctx, arg);
}

Result<std::vector<staffrows::sql::EmployeeCardView>> SyncListEmployees(const Context& ctx, dbx::DBTX& db,
                                                                        const sql::SyncListEmployeesParams& arg) {
  return sql::Queries(db).SyncListEmployees(ctx, arg);
}

}  // namespace daze::syncstore
