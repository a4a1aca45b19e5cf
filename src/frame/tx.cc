// The write transaction of the operations and its search indexer.
#include "data/dbx/tx.h"
#include "directory/searchindex/searchindex.h"
#include "frame/chain.h"
#include "frame/helpers.h"

namespace daze::frame {

namespace detail {

const Error errProblemRollback = Error::New("transaction rolled back with a problem response");

}  // namespace detail

namespace {

// The name of the request's transactions.
struct OperationTxName {
  std::string name;
};

}  // namespace

http::Handler nameTransactions(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    if (!req.pattern.empty()) req.ctx = WithValue(req.ctx, OperationTxName{req.pattern});
    next(w, req);
  };
}

std::string_view Frame::txName(const Context& ctx) {
  const OperationTxName* op = ctx.Value<OperationTxName>();
  return op ? std::string_view(op->name) : std::string_view("api");
}

}  // namespace daze::frame
