// What a function that runs the statements of several packages takes from
// its caller: the pool (each statement on a pooled connection) or the
// caller's open transaction. It holds nothing but that DBTX; copy it freely.
// Each package makes its own query object from it:
//
//   Error Archive(const Context& ctx, dbx::Handle on, const std::string& id) {
//     DAZE_RETURN_IF_ERROR(sql::Queries(on.db()).MarkArchived(ctx, id));
//     return other::Touch(ctx, on.db(), id);
//   }
//
// dbx::InTx and the frame's transaction helpers hand a body that asks for a
// Handle one bound to the transaction, as they do any package's query object.
#pragma once

#include "base/core/context.h"
#include "data/dbx/dbx.h"

namespace daze::dbx {

// The store function Fn run on `db`, as a callable (ctx, argument): for the
// routines that take a lookup or a write as a function (liveRow, checks).
// `db` must outlive it.
//
//   auto day = frame::liveRow(ctx, dbx::Bind<recordstore::GetTimeDay>(*srv_.DB), id, kDayNotFound);
template <auto Fn>
auto Bind(DBTX& db) {
  return [&db](const Context& ctx, const auto& arg) { return Fn(ctx, db, arg); };
}

class Handle {
 public:
  explicit Handle(DBTX& db) : db_(&db) {}
  DBTX& db() const { return *db_; }
  // A handle bound to the transaction; this one stays as it is.
  Handle WithTx(Tx& tx) const { return Handle(tx); }

 private:
  DBTX* db_;
};

}  // namespace daze::dbx
