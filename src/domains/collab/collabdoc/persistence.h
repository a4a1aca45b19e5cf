// Durable content of collaboration rooms: a merged state plus an append-only
// log of the updates applied since, folded into the state when the log
// reaches 128 updates. A block room (named by its block id) that has no
// state yet gets the seed of its block's rich text, stored on first load so
// that every later load and fold builds on the same base; a document room
// ("doc:" + document id) without a stored row starts empty unless a
// document seeder is set.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/collab/collabdoc/sql/queries.h"

namespace daze::collabdoc {

// Updates logged before a fold.
inline constexpr int64_t FoldAt = 128;

// Refusal of a room name that is blank.
extern const Error ErrEmptyRoom;  // "empty collaboration room"

// The six operations of one room's log.
class roomLog {
 public:
  virtual ~roomLog() = default;
  // The stored state, seeding it when there is none; ErrNoRows when the room's owner is missing.
  virtual Result<std::string> loadState(const Context& ctx, sql::Queries& q) const = 0;
  // The same, on a transaction that holds the room's lock (after append).
  virtual Result<std::string> loadLockedState(const Context& ctx, sql::Queries& q) const { return loadState(ctx, q); }
  virtual Result<std::vector<std::string>> listUpdates(const Context& ctx, sql::Queries& q) const = 0;
  // Locks the room's row for the transaction, then appends.
  virtual Error append(const Context& ctx, sql::Queries& q, const std::string& update) const = 0;
  virtual Result<int64_t> count(const Context& ctx, sql::Queries& q) const = 0;
  virtual Error storeState(const Context& ctx, sql::Queries& q, const std::string& state) const = 0;
  virtual Error clear(const Context& ctx, sql::Queries& q) const = 0;
};

// What the rooms need of the rows the documents own, which the documents
// give (doccore::CollabBlockStore) and assembly hands to the collaboration
// server it builds: the lock of a document's row, and the writes of a
// block's collaborative state (document_block.yjs_state). Each runs on the
// caller's transaction.
struct BlockStore {
  // Locks the document's row until the transaction ends; ErrNoRows when it
  // is missing.
  std::function<Error(const Context& ctx, dbx::DBTX& db, const std::string& document_id)> LockDocument;
  // Stores the block room's first state; a state already stored stays.
  std::function<Error(const Context& ctx, dbx::DBTX& db, const std::string& block_id, const std::string& state)>
      SeedState;
  // Replaces the block room's state, stamping the block's change.
  std::function<Error(const Context& ctx, dbx::DBTX& db, const std::string& block_id, const std::string& state,
                      SysTime updated_at)>
      StoreState;
};

// The error of a room that needs a block store member its owner left unset.
extern const Error ErrNoBlockStore;  // "the collaboration rooms have no block store"

// Gives the first state of a document room, or an error.
using DocumentSeeder = std::function<Result<std::string>(const Context&, const std::string& documentID)>;

// The log a room name selects: "doc:" with text after it a document's,
// every other name a block's.
std::unique_ptr<roomLog> logFor(std::string_view room, const BlockStore& blocks, const DocumentSeeder& seedDocument);

class Persistence {
 public:
  // `pool` outlives this; `seedDocument` may be empty.
  Persistence(dbx::Pool& pool, BlockStore blocks, DocumentSeeder seedDocument = {})
      : pool_(&pool), blocks_(std::move(blocks)), seedDocument_(std::move(seedDocument)) {}

  // The room's content as one update; nullopt for an empty room.
  Result<std::optional<std::string>> LoadDoc(std::string_view room) const;
  // Appends one applied update (refused when it does not decode); folds the
  // log on its 128th row.
  Error StoreUpdate(std::string_view room, const std::string& update) const;

  // The same with the caller's context (the two above use a background one
  // bounded by OperationTimeout).
  Result<std::optional<std::string>> LoadDoc(const Context& ctx, std::string_view room) const;
  Error StoreUpdate(const Context& ctx, std::string_view room, const std::string& update) const;

  static constexpr std::chrono::seconds OperationTimeout{30};

 private:
  dbx::Pool* pool_;
  BlockStore blocks_;
  DocumentSeeder seedDocument_;
};

// Inside the caller's transaction and under the block room's lock: when
// the block has collaborative state, appends (folding at FoldAt) one update
// that deletes every item of the room and writes the block's new content
// from a client the room has not seen, and answers true; without state it
// changes nothing and answers false. The caller stores the block's JSON in
// the same transaction and closes the room after the commit.
Result<bool> ReplaceBlockContent(const Context& ctx, dbx::Handle& q, const BlockStore& blocks,
                                 const std::string& blockID, std::string_view blockJSON);

}  // namespace daze::collabdoc
