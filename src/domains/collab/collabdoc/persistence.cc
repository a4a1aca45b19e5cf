// The rooms' logs in the database: a block's (seeded from its rich text on first
// load) and a document's, the fold into the state, and the content of a block replaced.
#include "domains/collab/collabdoc/persistence.h"

#include <random>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "data/dbx/tx.h"
#include "domains/collab/collabdoc/seed.h"
#include "engines/yjs/yjs.h"

namespace daze::collabdoc {

const Error ErrEmptyRoom = Error::New("empty collaboration room");
const Error ErrNoBlockStore = Error::New("the collaboration rooms have no block store");

namespace {

// The store's lock of a document.
Error lockDocument(const BlockStore& blocks, const Context& ctx, dbx::DBTX& db, const std::string& document_id) {
  if (!blocks.LockDocument) return ErrNoBlockStore;
  return blocks.LockDocument(ctx, db, document_id);
}

// The store's first state of a block room.
Error seedBlockState(const BlockStore& blocks, const Context& ctx, dbx::DBTX& db, const std::string& block_id,
                     const std::string& state) {
  if (!blocks.SeedState) return ErrNoBlockStore;
  return blocks.SeedState(ctx, db, block_id, state);
}

constexpr std::string_view kDocPrefix = "doc:";
// The part of a large state read at once while folding (a result's text
// form is twice as long).
constexpr int64_t kStatePart = int64_t{1} << 20;

class blockLog final : public roomLog {
 public:
  blockLog(std::string id, const BlockStore& blocks) : id_(std::move(id)), blocks_(blocks) {}

  Result<std::string> loadState(const Context& ctx, sql::Queries& q) const override {
    DAZE_ASSIGN_OR_RETURN(sql::GetDocumentBlockYjsRow row, q.GetDocumentBlockYjs(ctx, id_));
    if (!row.YjsState.empty()) return std::move(row.YjsState);
    // Stored before any update is logged: the log's updates were made on
    // this base, whatever the block's JSON becomes later. Two first loads
    // race harmlessly: only the first write lands, both read it back.
    DAZE_RETURN_IF_ERROR(seedBlockState(blocks_, ctx, q.db(), id_, seedOf(row.Block)));
    return q.GetDocumentBlockYjsState(ctx, id_);
  }
  // A state stored is read in parts of kStatePart: the block's lock keeps
  // it from changing in between.
  Result<std::string> loadLockedState(const Context& ctx, sql::Queries& q) const override {
    DAZE_ASSIGN_OR_RETURN(int64_t bytes, q.GetDocumentBlockYjsStateBytes(ctx, id_));
    if (bytes <= kStatePart) return loadState(ctx, q);
    std::string state;
    state.reserve(static_cast<size_t>(bytes));
    for (int64_t from = 0; from < bytes; from += kStatePart) {
      DAZE_ASSIGN_OR_RETURN(std::string part,
                            q.GetDocumentBlockYjsStatePart(ctx, {.ID = id_, .From = from + 1, .Length = kStatePart}));
      state += part;
    }
    if (static_cast<int64_t>(state.size()) != bytes) return Error::New("collaboration: the state changed while read");
    return state;
  }
  Result<std::vector<std::string>> listUpdates(const Context& ctx, sql::Queries& q) const override {
    return q.ListDocumentBlockUpdates(ctx, id_);
  }
  Error append(const Context& ctx, sql::Queries& q, const std::string& update) const override {
    DAZE_ASSIGN_OR_RETURN(auto lock, q.LockDocumentBlockForUpdate(ctx, id_));
    if (lock.Unseeded) {
      DAZE_ASSIGN_OR_RETURN(sql::GetDocumentBlockYjsRow row, q.GetDocumentBlockYjs(ctx, id_));
      DAZE_RETURN_IF_ERROR(seedBlockState(blocks_, ctx, q.db(), id_, seedOf(row.Block)));
    }
    return q.AppendDocumentBlockUpdate(ctx, {.BlockID = id_, .UpdateData = update, .CreatedAt = Now()});
  }
  Result<int64_t> count(const Context& ctx, sql::Queries& q) const override {
    return q.CountDocumentBlockUpdates(ctx, id_);
  }
  Error storeState(const Context& ctx, sql::Queries& q, const std::string& state) const override {
    if (!blocks_.StoreState) return ErrNoBlockStore;
    return blocks_.StoreState(ctx, q.db(), id_, state, Now());
  }
  Error clear(const Context& ctx, sql::Queries& q) const override {
    return q.DeleteDocumentBlockUpdates(ctx, id_);
  }

 private:
  // The seed of the block's JSON; the empty update when there is no content
  // or it does not decode (the room then starts empty).
  static std::string seedOf(const std::string& blockJSON) {
    if (TrimSpace(blockJSON).empty()) return yjs::EmptyUpdate();
    auto seed = seedUpdateFromBlock(blockJSON);
    return seed.ok() ? std::move(seed).value() : yjs::EmptyUpdate();
  }

  std::string id_;
  const BlockStore& blocks_;
};

class documentLog final : public roomLog {
 public:
  documentLog(std::string id, const BlockStore& blocks, const DocumentSeeder& seed)
      : id_(std::move(id)), blocks_(blocks), seed_(seed) {}

  Result<std::string> loadState(const Context& ctx, sql::Queries& q) const override {
    auto state = q.GetDocumentYjsState(ctx, id_);
    if (state.ok() || !Is(state.error(), ErrNoRows)) return state;
    if (!seed_) return std::string();
    auto seeded = seed_(ctx, id_);
    if (!seeded.ok()) return seeded.error();
    if (seeded->empty()) return std::string();
    DAZE_RETURN_IF_ERROR(q.SetDocumentYjsState(ctx, {.DocumentID = id_, .YjsState = *seeded, .UpdatedAt = Now()}));
    return seeded;
  }
  Result<std::vector<std::string>> listUpdates(const Context& ctx, sql::Queries& q) const override {
    return q.ListDocumentYjsUpdates(ctx, id_);
  }
  Error append(const Context& ctx, sql::Queries& q, const std::string& update) const override {
    DAZE_RETURN_IF_ERROR(lockDocument(blocks_, ctx, q.db(), id_));
    return q.AppendDocumentYjsUpdate(ctx, {.DocumentID = id_, .UpdateData = update, .CreatedAt = Now()});
  }
  Result<int64_t> count(const Context& ctx, sql::Queries& q) const override {
    return q.CountDocumentYjsUpdates(ctx, id_);
  }
  Error storeState(const Context& ctx, sql::Queries& q, const std::string& state) const override {
    return q.SetDocumentYjsState(ctx, {.DocumentID = id_, .YjsState = state, .UpdatedAt = Now()});
  }
  Error clear(const Context& ctx, sql::Queries& q) const override {
    return q.DeleteDocumentYjsUpdates(ctx, id_);
  }

 private:
  std::string id_;
  const BlockStore& blocks_;
  const DocumentSeeder& seed_;
};

// The state (when not empty) and the updates after it as one update;
// nullopt when there is nothing.
Result<std::optional<std::string>> mergeRoom(const std::string& state, const std::vector<std::string>& updates) {
  std::vector<std::string_view> parts;
  parts.reserve(updates.size() + 1);
  if (!state.empty() && state != yjs::EmptyUpdate()) parts.push_back(state);
  parts.insert(parts.end(), updates.begin(), updates.end());
  if (parts.empty()) return std::optional<std::string>();
  DAZE_ASSIGN_OR_RETURN(std::string merged, yjs::Merge(parts));
  return std::optional<std::string>(std::move(merged));
}

// Appends inside the caller's transaction; the 128th logged update folds
// the log into the state.
Error appendAndFold(const Context& ctx, sql::Queries& q, const roomLog& log, const std::string& update) {
  DAZE_RETURN_IF_ERROR(log.append(ctx, q, update));
  DAZE_ASSIGN_OR_RETURN(int64_t n, log.count(ctx, q));
  if (n < FoldAt) return Error();
  auto state = log.loadLockedState(ctx, q);
  if (!state.ok() && !Is(state.error(), ErrNoRows)) return state.error();
  DAZE_ASSIGN_OR_RETURN(std::vector<std::string> updates, log.listUpdates(ctx, q));
  DAZE_ASSIGN_OR_RETURN(std::optional<std::string> merged, mergeRoom(state.ok() ? *state : std::string(), updates));
  DAZE_RETURN_IF_ERROR(log.storeState(ctx, q, merged.value_or(yjs::EmptyUpdate())));
  return log.clear(ctx, q);
}

// A client id (as editors draw them, below 2^32) that the state vector
// does not name.
uint64_t freshClient(const yjs::StateVector& sv) {
  std::random_device rd;
  for (;;) {
    uint64_t c = rd();
    if (c > 1 && !sv.count(c)) return c;
  }
}

}  // namespace

Result<bool> ReplaceBlockContent(const Context& ctx, dbx::Handle& q, const BlockStore& blocks,
                                 const std::string& blockID, std::string_view blockJSON) {
  sql::Queries rooms(q.db());
  DAZE_ASSIGN_OR_RETURN(auto lock, rooms.LockDocumentBlockForUpdate(ctx, blockID));
  if (lock.Unseeded) return false;
  block::Block b;
  DAZE_RETURN_IF_ERROR(block::Unmarshal(blockJSON, &b));
  DAZE_ASSIGN_OR_RETURN(sql::GetDocumentBlockYjsRow row, rooms.GetDocumentBlockYjs(ctx, blockID));
  DAZE_ASSIGN_OR_RETURN(std::vector<std::string> updates, rooms.ListDocumentBlockUpdates(ctx, blockID));
  DAZE_ASSIGN_OR_RETURN(std::optional<std::string> merged, mergeRoom(row.YjsState, updates));
  std::vector<std::string> parts;
  yjs::StateVector sv;
  if (merged) {
    DAZE_ASSIGN_OR_RETURN(std::string gone, yjs::DeleteAll(*merged));
    parts.push_back(std::move(gone));
    DAZE_ASSIGN_OR_RETURN(sv, yjs::StateVectorOf(*merged));
  }
  yjs::Writer w(freshClient(sv));
  const yjs::Writer::Parent root{"content", std::nullopt};
  std::optional<yjs::ID> prev;
  for (const auto& node : blockToXML(b)) prev = node->attachTo(w, root, prev);
  parts.push_back(w.Encode());
  DAZE_ASSIGN_OR_RETURN(std::string update, yjs::Merge({parts.begin(), parts.end()}));
  blockLog log(blockID, blocks);
  DAZE_RETURN_IF_ERROR(appendAndFold(ctx, rooms, log, update));
  return true;
}

std::unique_ptr<roomLog> logFor(std::string_view room, const BlockStore& blocks, const DocumentSeeder& seedDocument) {
  if (room.size() > kDocPrefix.size() && room.substr(0, kDocPrefix.size()) == kDocPrefix) {
    return std::make_unique<documentLog>(std::string(room.substr(kDocPrefix.size())), blocks, seedDocument);
  }
  return std::make_unique<blockLog>(std::string(room), blocks);
}

Result<std::optional<std::string>> Persistence::LoadDoc(std::string_view room) const {
  auto [ctx, cancel] = WithTimeout(Context::Background(), OperationTimeout);
  auto out = LoadDoc(ctx, room);
  cancel();
  return out;
}

Error Persistence::StoreUpdate(std::string_view room, const std::string& update) const {
  auto [ctx, cancel] = WithTimeout(Context::Background(), OperationTimeout);
  Error err = StoreUpdate(ctx, room, update);
  cancel();
  return err;
}

Result<std::optional<std::string>> Persistence::LoadDoc(const Context& ctx, std::string_view room) const {
  sql::Queries q = sql::New(*pool_);
  auto log = logFor(room, blocks_, seedDocument_);
  auto state = log->loadState(ctx, q);
  if (!state.ok()) {
    if (Is(state.error(), ErrNoRows)) return std::optional<std::string>();
    return state.error();
  }
  DAZE_ASSIGN_OR_RETURN(std::vector<std::string> updates, log->listUpdates(ctx, q));
  return mergeRoom(*state, updates);
}

Error Persistence::StoreUpdate(const Context& ctx, std::string_view room, const std::string& update) const {
  if (TrimSpace(room).empty()) return ErrEmptyRoom;
  // A malformed update logged would fail every later load of the room.
  DAZE_RETURN_IF_ERROR(yjs::Validate(update));
  return dbx::InTx(ctx, *pool_, {.name = "collab.store_update"}, [&](sql::Queries& q) -> Error {
    auto log = logFor(room, blocks_, seedDocument_);
    return appendAndFold(ctx, q, *log, update);
  });
}

}  // namespace daze::collabdoc
