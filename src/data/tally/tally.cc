// The kept totals' reads, the fold of their delta rows and the rebuild from
// the tables (sql/tally.sql over the rows of migration 0051), and the fold's
// periodic job.
#include "data/tally/tally.h"

#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "data/tally/sql/queries.h"

namespace daze::tally {

Result<int64_t> Count(const Context& ctx, dbx::DBTX& db, std::string_view kind) {
  return sql::Queries(db).CountListTally(ctx, std::string(kind));
}

Result<int64_t> CountGroup(const Context& ctx, dbx::DBTX& db, std::string_view kind, std::string_view group) {
  return sql::Queries(db).CountListTallyGroup(ctx, {.Kind = std::string(kind), .Grp = std::string(group)});
}

Result<int64_t> Fold(const Context& ctx, dbx::Pool& pool) {
  int64_t folded = 0;
  Error err = dbx::InTx(ctx, pool, {.name = "tally.fold"}, [&](dbx::Tx& tx) -> Error {
    const sql::Queries q(tx);
    DAZE_RETURN_IF_ERROR(q.LockListTallyFold(ctx));
    DAZE_ASSIGN_OR_RETURN(folded, q.FoldListTally(ctx));
    if (folded > 0) {
      if (auto pruned = q.PruneListTally(ctx); !pruned.ok()) return pruned.error();
    }
    return Error();
  });
  if (err) return Wrap(err, "folding the list totals");
  return folded;
}

Error Rebuild(const Context& ctx, dbx::DBTX& db) {
  return Wrap(sql::Queries(db).RebuildListTally(ctx), "rebuilding the list totals");
}

Error FoldWorker::Work(const Context& ctx, const jobs::Job& job) {
  (void)job;
  return Fold(ctx, *pool_).error();
}

jobs::PeriodicJob FoldWorker::Periodic() {
  return jobs::PeriodicJob{.kind = std::string(kKind), .interval = std::chrono::minutes(1)};
}

}  // namespace daze::tally
