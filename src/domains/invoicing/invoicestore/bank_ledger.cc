// The bank ledger's lines: the set insert of a statement import, the pages,
// the own accounts and the invoices a credit may match.
#include <utility>

#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicestore {

Result<int64_t> insertBankTransactionSet(const Context& ctx, dbx::DBTX& db, std::string rows,
                                         std::optional<std::string> actor, SysTime at) {
  return sql::Queries(db).InsertBankTransactionSet(ctx, {.Rows = std::move(rows), .ActorID = std::move(actor), .At = at});
}

Result<std::vector<sql::ListBankTransactionsRow>> listBankTransactions(const Context& ctx, dbx::DBTX& db,
                                                                       int32_t limit, int32_t offset,
                                                                       const std::optional<std::string>& state) {
  return sql::Queries(db).ListBankTransactions(ctx, {.Limit = limit, .Offset = offset, .State = state});
}

Result<int64_t> countBankTransactions(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& state) {
  return sql::Queries(db).CountBankTransactions(ctx, state);
}

Result<std::vector<std::string>> bankAccountIbans(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListBankAccountIbans(ctx);
}

Result<std::vector<sql::ListOpenInvoicesForMatchingRow>> openInvoicesForMatching(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListOpenInvoicesForMatching(ctx);
}

}  // namespace daze::invoicestore
