// One collaboration room and the messages its peers exchange: the sync
// exchange (state vector, the difference against it, updates) and the
// awareness states of the peers' editors, framed as in browsers' providers:
// a variable-length message type, then its content.
//
// A room holds its merged state and the updates received since, stores
// every update in order through its own queue, and relays updates to the
// other peers and awareness to every peer. Everything a room does with its
// peers runs on its message queue, one task at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::collab {

// Message types and sync steps on the wire.
inline constexpr uint64_t kMessageSync = 0;
inline constexpr uint64_t kMessageAwareness = 1;
inline constexpr uint64_t kMessageAuth = 2;
inline constexpr uint64_t kMessageQueryAwareness = 3;
inline constexpr uint64_t kSyncStep1 = 0;
inline constexpr uint64_t kSyncStep2 = 1;
inline constexpr uint64_t kSyncUpdate = 2;

// Close codes of the socket.
inline constexpr uint16_t kCloseGoingAway = 1001;
inline constexpr uint16_t kCloseUnsupported = 1003;
inline constexpr uint16_t kClosePolicy = 1008;
inline constexpr uint16_t kCloseTooBig = 1009;

// The reason an update beyond the room's budget is refused with begins so;
// RoomFullReason adds the budget and what to do.
inline constexpr std::string_view kRoomFull = "document too large: this change is not saved";
// "document too large: this change is not saved; a block holds at most 32
// MiB of collaborative content: move text into another block, or delete
// some and reload the block first".
std::string RoomFullReason(uint64_t max_room_bytes);
// The auth message's refusal.
inline constexpr uint64_t kAuthPermissionDenied = 0;

// The variable-length encoding of the wire (7 bits a byte, least
// significant first, at most 2^53-1).
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::optional<uint64_t> Uint();
  // A length-prefixed byte string.
  std::optional<std::string_view> Bytes();
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};
void PutUint(std::string* out, uint64_t n);
void PutBytes(std::string* out, std::string_view bytes);

// A sync message of the given step carrying `payload`.
std::string SyncMessage(uint64_t step, std::string_view payload);
// An auth message refusing with `reason`: browsers' providers report it
// and stay connected.
std::string DeniedMessage(std::string_view reason);

// One client's awareness as announced: its clock and its state as JSON
// ("null" once removed).
struct AwarenessEntry {
  uint64_t client = 0;
  uint64_t clock = 0;
  std::string state;
};
// The content of an awareness message; nullopt when it does not decode or
// a state is no JSON.
std::optional<std::vector<AwarenessEntry>> DecodeAwareness(std::string_view payload);
// An awareness message holding the entries.
std::string AwarenessMessage(const std::vector<AwarenessEntry>& entries);

struct Limits {
  uint64_t max_update = 2 << 20;
  // The encoded content a room may grow to; an update that would pass it is
  // refused (a room loaded larger takes no more updates).
  uint64_t max_room_bytes = uint64_t{32} << 20;
  uint64_t awareness_bytes = 1 << 20;
  int awareness_clients = 100;
  std::chrono::milliseconds awareness_expiry{std::chrono::seconds(45)};
};

// The CPU time a server's rooms spent, by part (ns of the threads doing
// it): the update codec (checking, merging), the database stores, and
// handing messages to the peers' sockets.
struct WorkTimes {
  std::atomic<int64_t> codec{0};
  std::atomic<int64_t> store{0};
  std::atomic<int64_t> send{0};
  std::atomic<int64_t> updates{0};  // received and kept
  std::atomic<int64_t> stores{0};   // database writes
};

// Adds the calling thread's CPU time between construction and destruction
// to a part of WorkTimes (nothing when it is null).
class ThreadCpu {
 public:
  explicit ThreadCpu(std::atomic<int64_t>* into);
  ~ThreadCpu();
  ThreadCpu(const ThreadCpu&) = delete;
  ThreadCpu& operator=(const ThreadCpu&) = delete;

 private:
  std::atomic<int64_t>* into_;
  int64_t start_ = 0;
};

// A connected peer of one room.
struct Peer {
  std::shared_ptr<http::WebSocket> ws;
  std::set<uint64_t> announced;  // awareness clients this connection set
  bool gone = false;             // left, or sent away
  bool released = false;         // its place in the limits given back (server's own)
};

// A room's content and peers. Every method but the constructor runs on the
// room's message queue.
class RoomState {
 public:
  // `times` (may be null) outlives the room.
  RoomState(std::string name, Limits limits, WorkTimes* times = nullptr)
      : name_(std::move(name)), limits_(limits), times_(times) {}

  const std::string& name() const { return name_; }
  void SetContent(std::string state) {
    state_ = std::move(state);
    since_.clear();
    since_bytes_ = 0;
  }
  // The whole content as one update (merging what came since the last merge).
  Result<std::string> Content();

  // A peer enters: it gets the room's state vector and the awareness states.
  void Join(const std::shared_ptr<Peer>& p);
  // The peer leaves: the awareness clients it announced are removed.
  void Leave(const std::shared_ptr<Peer>& p);
  // One message of a peer. An update to apply and store is returned; a
  // malformed message or update closes the peer.
  std::optional<std::string> Receive(const std::shared_ptr<Peer>& p, std::string_view message,
                                     std::chrono::steady_clock::time_point now);
  // Removes awareness entries not renewed within the expiry.
  void Expire(std::chrono::steady_clock::time_point now);
  // Sends every peer away with the code and reason; returns them.
  std::vector<std::shared_ptr<Peer>> Evict(uint16_t code, const std::string& reason);
  size_t peers() const { return peers_.size(); }
  // Whether the content is small enough that handling a message costs
  // little whatever it asks (a merge, a difference).
  bool Light() const { return state_.size() + since_bytes_ <= kLightBytes; }
  static constexpr uint64_t kLightBytes = 256 << 10;

 private:
  struct Aware {
    uint64_t clock = 0;
    std::string state;
    std::chrono::steady_clock::time_point seen;
  };
  void SendAll(const std::string& msg, const Peer* except);
  void Drop(const std::shared_ptr<Peer>& p, uint16_t code, const std::string& reason);
  // Whether the update keeps the content within the room's budget.
  bool Fits(std::string_view update);
  // Merges what came since the last merge into the state.
  Error Fold();
  // The merged content (Fold first), without a copy.
  std::string_view merged() const;
  // Folds what came since into the state once it is large beside it.
  void MergeWhenDue();
  std::atomic<int64_t>* part(std::atomic<int64_t> WorkTimes::*field) const {
    return times_ ? &(times_->*field) : nullptr;
  }
  bool ApplyAwareness(const std::shared_ptr<Peer>& p, const std::vector<AwarenessEntry>& entries,
                      std::chrono::steady_clock::time_point now);
  void RemoveAwareness(const std::set<uint64_t>& clients);

  std::string name_;
  Limits limits_;
  WorkTimes* times_;
  std::string state_;
  std::vector<std::string> since_;
  uint64_t since_bytes_ = 0;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::map<uint64_t, Aware> aware_;
  uint64_t aware_bytes_ = 0;
};

}  // namespace daze::collab
