// The document row's lock and the document with its owner, one statement each.
#include "domains/documents/docbase/document.h"

namespace daze::docbase {

Result<std::string> LockDocument(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockDocument(ctx, id);
}

Result<sql::GetDocumentOwnerRow> GetDocumentOwner(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetDocumentOwner(ctx, id);
}

}  // namespace daze::docbase
