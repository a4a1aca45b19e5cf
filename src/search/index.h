// The search's trigram index, kept in the process per database and brought
// up to date at the start of every search, in the search's own read-only
// snapshot; the database still decides full-text matches, ranks and who may
// see what. Used by Service::Search through LexicalRows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"

namespace daze::dbx {
class Pool;
}

namespace daze::search {

// The rows SearchDocumentsLexical gives at the threshold 0.3, computed with
// the index: the candidates in falling order of what their word similarity
// can reach, each one's exact similarity only when it could still take a
// place on the page. Empty when the index cannot serve this database (not
// UTF-8, a character type this process cannot load, or similarities that
// differ from the server's); the caller then runs the statement.
Result<std::optional<std::vector<db::SearchDocumentsLexicalRow>>> IndexedRows(
    const Context& ctx, dbx::Pool& pool, const db::SearchDocumentsLexicalParams& p);

// Forgets every database's index (tests).
void ResetIndexes();

// How often, in this process, an index was read in whole, and how often a
// search found it behind its snapshot and fell back to the statement.
struct IndexCounts {
  int64_t loads = 0;
  int64_t misses = 0;
};
IndexCounts Counts();

}  // namespace daze::search
