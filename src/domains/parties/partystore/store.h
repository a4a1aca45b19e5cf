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

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/text.h"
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

// Whether a live company other than `exclude` holds the legal-name key.
Result<bool> LegalNameTaken(const Context& ctx, dbx::DBTX& db, const std::string& key,
                            const std::optional<std::string>& exclude);

// The company marked deleted at `at` by `actor`, with its search entry and
// those of its live contacts; the contact deleted likewise with its entry.
// The caller has locked the row and checked its references.
Error RemoveCompany(const Context& ctx, dbx::DBTX& db, searchindex::Indexer& ix, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor);
Error RemoveContact(const Context& ctx, dbx::DBTX& db, searchindex::Indexer& ix, const std::string& id, SysTime at,
                    const std::optional<std::string>& actor);

// The kind of the party of an id; ErrNoRows when no live company, live
// contact of a live company or employee that is not deleted has it.
Result<std::string> PartyKind(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::partystore
