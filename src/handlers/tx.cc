// The write transaction of the operations and its search indexer.
#include "handlers/helpers.h"
#include "search/search.h"

namespace daze::handlers {

namespace detail {

const Error errProblemRollback = Error::New("transaction rolled back with a problem response");

}  // namespace detail

Error Frame::withTx(const Context& ctx, const std::function<Error(const db::Queries&, search::Indexer&)>& fn) {
  return search::InTx(ctx, *DB, fn);
}

}  // namespace daze::handlers
