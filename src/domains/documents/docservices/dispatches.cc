// The sending state of documents as the mail outbox holds it.
#include "domains/documents/docservices/docservices.h"

namespace daze::docservices {

Result<std::vector<sql::ListLatestMailDispatchForDocumentsRow>> latestDispatches(
    const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& document_ids) {
  return sql::Queries(q.db()).ListLatestMailDispatchForDocuments(ctx, document_ids);
}

}  // namespace daze::docservices
