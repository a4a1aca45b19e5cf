// The search's trigram index, kept in the process per database and brought
// up to date at the start of every search, in the search's own read-only
// snapshot; the database still decides full-text matches, ranks and who may
// see what. Used by Service::Search through LexicalRows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/jobs/jobs.h"
#include "directory/searchindex/sql/queries.h"

namespace daze::dbx {
class Pool;
}

namespace daze::searchindex {

// The rows SearchDocumentsLexical gives at the threshold 0.3, computed with
// the index: the candidates in falling order of what their word similarity
// can reach, each one's exact similarity only when it could still take a
// place on the page. Empty when the index cannot serve this database (not
// UTF-8, a character type this process cannot load, or similarities that
// differ from the server's); the caller then runs the statement.
Result<std::optional<std::vector<sql::SearchDocumentsLexicalRow>>> IndexedRows(
    const Context& ctx, dbx::Pool& pool, const sql::SearchDocumentsLexicalParams& p);

// Forgets every database's index (tests).
void ResetIndexes();

// How often, in this process, an index was read in whole, how often a
// search found it behind its snapshot and fell back to the statement, and
// how many rows the index the last search used held.
struct IndexCounts {
  int64_t loads = 0;
  int64_t misses = 0;
  int64_t entries = 0;
};
IndexCounts Counts();

// The keys of removed rows are kept for the indexes to find removals by, and
// forgotten once their transactions ended at least `retention` ago: the
// pruning marks the oldest transaction running when it looks and, once that
// mark is older than the retention, deletes the keys stamped below it (in
// batches of `batch`, at most `max_batches` of them per run) and takes a new
// mark. An index whose last look came before the mark (a transaction below
// a deleted key's stamp still running then) loads afresh; one that looked
// since never needed a deleted key.
struct PruneOptions {
  std::chrono::seconds retention = std::chrono::hours(1);
  int64_t batch = 10000;
  int max_batches = 50;
};
// Returns how many keys were deleted.
Result<int64_t> PruneRemovedKeys(const Context& ctx, dbx::Pool& pool, const PruneOptions& opts = {});

// The job "search_prune" (arguments: the empty object), every 10 minutes.
class PruneWorker : public jobs::Worker {
 public:
  static constexpr std::string_view kKind = "search_prune";
  explicit PruneWorker(dbx::Pool* pool, PruneOptions opts = {}) : pool_(pool), opts_(opts) {}
  std::string Kind() const override { return std::string(kKind); }
  Error Work(const Context& ctx, const jobs::Job& job) override;
  static jobs::PeriodicJob Periodic();

 private:
  dbx::Pool* pool_;
  PruneOptions opts_;
};

}  // namespace daze::searchindex
