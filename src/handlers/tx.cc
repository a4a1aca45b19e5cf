// The write transaction of the operations and its search indexer.
#include <memory>

#include "handlers/helpers.h"
#include "search/search.h"

namespace daze::handlers {

namespace detail {

const Error errProblemRollback = Error::New("transaction rolled back with a problem response");

Result<std::unique_ptr<dbx::Tx>> beginTx(Frame& s, const Context& ctx) { return s.DB->Begin(ctx); }

}  // namespace detail

Error Frame::withTx(const Context& ctx, const std::function<Error(const db::Queries&, search::Indexer&)>& fn) {
  Result<std::unique_ptr<dbx::Tx>> tx = detail::beginTx(*this, ctx);
  if (!tx.ok()) return tx.error();
  detail::rollbackGuard guard(**tx);
  const db::Queries q = Q.WithTx(**tx);
  search::Indexer ix(q);
  if (Error err = fn(q, ix)) return err;
  return (*tx)->Commit(ctx);
}

}  // namespace daze::handlers
