// The write transaction of indexed records.
#include "dbx/dbx.h"
#include "search/search.h"

namespace daze::search {

Error InTx(const Context& ctx, dbx::Pool& pool, const std::function<Error(const db::Queries&, Indexer&)>& fn) {
  return dbx::InTx(ctx, pool, [&](dbx::Tx& tx) -> Error {
    const db::Queries q = db::New(tx);
    Indexer ix(q);
    return fn(q, ix);
  });
}

}  // namespace daze::search
