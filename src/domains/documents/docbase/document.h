// The document row that invoices and site protocols share, read and locked
// on the caller's connection or transaction, and the document with its
// owner: the invoice's or the protocol's number, status and project beside
// the document's own columns.
//
//   if (auto lock = docbase::LockDocument(ctx, db, id); !lock.ok()) return ...;
//   Result<docbase::sql::GetDocumentOwnerRow> head = docbase::GetDocumentOwner(ctx, db, id);
//
// A missing (or, for the owner read, deleted) document is the database's
// no-rows error.
#pragma once

#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/documents/docbase/sql/queries.h"

namespace daze::docbase {

// Locks the document's row until the transaction ends; gives its id.
Result<std::string> LockDocument(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The live document with its owner; an invoice's recipient from its party.
Result<sql::GetDocumentOwnerRow> GetDocumentOwner(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::docbase
