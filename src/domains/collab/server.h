// The real-time editing server: rooms of block (or whole-document) content
// that browsers edit together over a WebSocket, the admission of each
// connection by a short-lived token, and the tokens themselves.
//
//   auto collab = collab::Server::New(pool);
//   router.MustHandle("GET /collab/{room}", collab->Handler());
//   auto minted = collab->Mint(ctx, {.room = {.BlockID = id}, .DisplayName = "Ada"});
//   ...
//   collab->Shutdown(ctx);  // before the HTTP server
//
// Admission runs before the upgrade and refuses in plain text: 401
// "unauthorized" (every database error too), 503 "too many rooms", "room
// full" or "too many connections" at the limits, 500 "room unavailable"
// when the room does not load. The room of a document whose kind keeps its
// figures restricted (Options::room_kinds) admits besides "finance:read" only
// the manager of its live project (projectaccess::readsProjectFigures over
// projectstore::ProjectManagerID). A room's messages are handled one at a time
// in arrival order on a small pool of workers (a small message to a small
// room whose queue is idle on its socket's thread); its updates are stored in
// order through collabdoc::Persistence: what arrives within a short window
// after the first pending one, or while a store runs, is merged into one
// store. A room whose store fails is closed (its peers re-enter and send
// again what the stored content lacks); closing a room or shutting down
// stores what was received first, without waiting for the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/collab/collabdoc/persistence.h"
#include "net/http/http.h"

namespace daze::collab {

// A block's room or a whole document's.
struct Room {
  std::string BlockID;
  std::string DocumentID;
  // "doc:" and the document id, else the block id.
  std::string Name() const { return IsDocument() ? "doc:" + DocumentID : BlockID; }
  bool IsDocument() const { return !DocumentID.empty(); }
};

// What one token admits.
struct Grant {
  Room room;
  std::string DisplayName;
  std::optional<std::string> ShareID;  // the share link a guest came through
  std::string EmployeeID;              // empty for guests
};

struct Minted {
  std::string Token;  // 43 characters of unpadded base64url
  SysTime ExpiresAt{};
};

// Whether a guest who came through a share of a protocol item's block still
// sees the item: the share's recipient (company and contact, either may be
// absent) in the project against the item's audience; an error refuses. The
// protocols' domain supplies it (protocols::ItemGuests), assembly hands it to
// the server it builds (Options::item_guests); without one no guest enters
// such a room.
using itemGuestReader = std::function<Result<bool>(
    const Context& ctx, dbx::DBTX& db, const std::string& project_id, const std::optional<std::string>& company_id,
    const std::optional<std::string>& contact_id, const std::string& item_id)>;

// What the admission of a document's room asks of the document's type: none
// for a type without a registered kind (no one enters), else whether only
// "finance:read" and the project's manager may read its figures. The
// documents' domain supplies it (documents::RoomKinds), assembly hands it to
// the server it builds (Options::room_kinds); without one no document room
// admits anyone.
struct roomKind {
  bool RestrictedFigures = false;
};
using roomKindReader = std::function<std::optional<roomKind>(std::string_view doc_type)>;

struct Options {
  int max_connections = 500;
  int max_peers = 50;  // in one room
  int max_rooms = 1000;
  uint64_t max_update = 2 << 20;
  uint64_t max_message = 2 << 20;
  // Unsent bytes of one peer beyond its largest unsent message (a room's
  // whole content goes out as one message to a peer that enters).
  uint64_t max_send_queue = 8 << 20;
  // The encoded content of one room: the largest document imagined (a
  // protocol with years of items) stays well within it. An update beyond it
  // is refused with an auth message to its sender; a room stored larger
  // still opens, and takes no more updates.
  uint64_t max_room_bytes = uint64_t{32} << 20;
  uint64_t awareness_bytes = 1 << 20;
  int awareness_clients = 100;
  std::chrono::milliseconds awareness_expiry{std::chrono::seconds(45)};
  std::chrono::milliseconds ping_after{std::chrono::seconds(30)};
  int workers = 8;  // threads for the rooms' messages, and as many for their stores
  // How long a room's first pending update waits for more to join its
  // store; 0 stores at once.
  std::chrono::milliseconds store_window{10};
  // Where the rooms lock documents and keep a block's state (none: a room
  // that needs it fails with collabdoc::ErrNoBlockStore), which guests of a
  // shared item enter, and what a document room asks of its kind.
  collabdoc::BlockStore block_store;
  itemGuestReader item_guests;
  roomKindReader room_kinds;
};

// How long a minted token admits.
inline constexpr std::chrono::minutes TokenLifetime{10};

class Server {
 public:
  // `pool` outlives the server.
  static std::unique_ptr<Server> New(dbx::Pool& pool, Options opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The socket endpoint; the route's wildcard is "room", the token the
  // query parameter "token".
  http::Handler Handler();
  // Sends every peer away, stores what was received and stops; the
  // context's error when its deadline comes first. Logs the CPU time the
  // rooms spent, by part ("collaboration: work done").
  Error Shutdown(const Context& ctx);

  // A new token for the grant's room, valid TokenLifetime; expired
  // sessions are removed first.
  Result<Minted> Mint(const Context& ctx, const Grant& grant);
  // Tokens for one grantor's rooms of many blocks (in the order of the
  // ids), minted in one statement after the expired sessions are swept
  // once; no token for any when it fails.
  Result<std::vector<Minted>> MintBlocks(const Context& ctx, const std::vector<std::string>& blockIDs,
                                         const std::string& displayName, const std::string& employeeID);
  // Whether the block's room takes edits; a failed query counts as no.
  bool BlockTakesWrites(const Context& ctx, const std::string& blockID);
  // Those of the blocks whose rooms take edits, in one statement; a failed
  // query counts as none.
  std::set<std::string> BlocksTakingWrites(const Context& ctx, const std::vector<std::string>& blockIDs);
  // The employee last admitted to a document room.
  std::optional<std::string> RoomActor(const std::string& roomName);
  // Sends every peer of the room away at once; each must pass admission
  // again to come back.
  void CloseRoom(const Room& room);

  // The first state of a document room without stored content; set before
  // serving (none: such a room starts empty).
  collabdoc::DocumentSeeder SeedDocument;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The stored form of a token: the lower-case hex SHA-256 of its text.
std::string HashToken(std::string_view token);

}  // namespace daze::collab
