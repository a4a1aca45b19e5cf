// Pruning the keys of removed search entries in batches under the mark's lock, and
// the periodic job that does it.
#include <chrono>

#include "base/logging/logging.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "directory/searchindex/index.h"

namespace daze::searchindex {

Result<int64_t> PruneRemovedKeys(const Context& ctx, dbx::Pool& pool, const PruneOptions& opts) {
  int64_t total = 0;
  bool done = false;
  for (int round = 0; !done && round < opts.max_batches; ++round) {
    int64_t removed = 0;
    // The lock on the mark keeps two prunings apart; the deletion and the
    // raised stamp commit together, so a reader sees both or neither.
    Error err = dbx::InTx(ctx, pool, {.name = "search.prune"}, [&](dbx::Tx& tx) -> Error {
      const sql::Queries q(tx);
      DAZE_ASSIGN_OR_RETURN(auto st, q.SearchPruneState(ctx, opts.retention.count()));
      if (!st.Due) {
        done = true;
        return Error();
      }
      DAZE_ASSIGN_OR_RETURN(auto gone, q.SearchPruneGone(ctx, {.Mark = st.Mark, .Lim = opts.batch}));
      removed = gone.Removed;
      if (gone.Removed > 0) DAZE_RETURN_IF_ERROR(q.SearchPruneRaise(ctx, gone.Above));
      if (gone.Removed < opts.batch) {
        DAZE_RETURN_IF_ERROR(q.SearchPruneMark(ctx, st.Xmin));
        done = true;
      }
      return Error();
    });
    if (err) return Wrap(err, "pruning removed search keys");
    total += removed;
  }
  return total;
}

Error PruneWorker::Work(const Context& ctx, const jobs::Job& job) {
  (void)job;
  auto n = PruneRemovedKeys(ctx, *pool_, opts_);
  if (!n.ok()) return n.error();
  if (*n > 0) logging::Info("search removed keys pruned", {{"count", *n}});
  return Error();
}

jobs::PeriodicJob PruneWorker::Periodic() {
  return jobs::PeriodicJob{.kind = std::string(kKind), .interval = std::chrono::minutes(10)};
}

}  // namespace daze::searchindex
