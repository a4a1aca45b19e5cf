// The store of the contact-sync feed: each stream of the address book
// (companies, contacts, employees) read as one page after a position (the
// last row's change instant and id), at most PageLimit rows. Every function
// runs one statement on the caller's connection or transaction.
//
//   auto companies = syncstore::SyncListCompanies(ctx, db, {.SinceUpdatedAt = at, .SinceID = id, .PageLimit = 100});
#pragma once

#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "directory/partyrecords/sql/queries.h"
#include "directory/staffrows/sql/queries.h"
#include "domains/devicesync/syncstore/sql/queries.h"

namespace daze::syncstore {

// The live and deleted companies changed after the position.
Result<std::vector<partyrecords::sql::CompanyView>> SyncListCompanies(const Context& ctx, dbx::DBTX& db,
                                                                      const sql::SyncListCompaniesParams& arg);
// The live and deleted contacts changed after the position.
Result<std::vector<partyrecords::sql::ContactView>> SyncListContacts(const Context& ctx, dbx::DBTX& db,
                                                                     const sql::SyncListContactsParams& arg);
// The employees' cards changed after the position.
Result<std::vector<staffrows::sql::EmployeeCardView>> SyncListEmployees(const Context& ctx, dbx::DBTX& db,
                                                                        const sql::SyncListEmployeesParams& arg);

}  // namespace daze::syncstore
