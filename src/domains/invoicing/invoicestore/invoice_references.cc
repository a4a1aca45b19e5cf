// The references that keep an invoice from being deleted.
#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicestore {

Result<int64_t> countInvoiceReferences(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& id) {
  return sql::Queries(db).CountInvoiceReferences(ctx, id);
}

}  // namespace daze::invoicestore
