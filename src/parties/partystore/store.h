// The parties' own rows: companies and the contact persons of companies
// with their writes, locks and reference counts, and the pages and kinds of
// the party directory. The statements (sql/) are the parties' operations'
// alone; the rows of addresses, addressees and contact details and the views
// of live companies and contacts, which other packages read too, are the
// party records' (parties/partyrecords/rows.h).
//
//   auto kind = partystore::PartyKind(ctx, db, id);  // "company", "person", "employee"
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"
#include "parties/partystore/sql/queries.h"

namespace daze::partystore {

// The kind of the party of an id; ErrNoRows when no live company, live
// contact of a live company or employee that is not deleted has it.
Result<std::string> PartyKind(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::partystore
