// The wire form of the room's messages (varints, sync, denial, awareness), and the
// room's state: merges when due, peers joining and leaving, awareness, messages received.
#include "domains/collab/room.h"

#include <time.h>

#include "base/json/json.h"
#include "base/logging/logging.h"
#include "engines/yjs/yjs.h"

namespace daze::collab {

namespace {

// Updates received since the last merge before the room merges them, at
// least; past that it waits until they add up to a quarter of the merged
// state (at most kMergeAtMost of them), so that a large room's merges cost
// in proportion to what it received rather than to its size each time.
constexpr size_t kMergeEvery = 64;
constexpr size_t kMergeAtMost = 1024;

// The clock counts only what the calling thread itself runs, not time it sleeps or waits. Two
// readings can be subtracted only when the same thread took both, so a ThreadCpu must end on the
// thread that made it.
int64_t threadCpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

ThreadCpu::ThreadCpu(std::atomic<int64_t>* into) : into_(into) {
  if (into_) start_ = threadCpuNanos();
}

ThreadCpu::~ThreadCpu() {
  // Relaxed order is enough: the counters are only sums, and no other data is published through
  // them.
  if (into_) into_->fetch_add(threadCpuNanos() - start_, std::memory_order_relaxed);
}

// Each byte adds its low 7 bits above those already read, and a clear top bit ends the number: AC
// 02 gives 0x2c + (2 << 7) = 44 + 256 = 300. Input that ends in the middle of a number gives
// nullopt.
std::optional<uint64_t> WireReader::Uint() {
  uint64_t n = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ >= data_.size()) return std::nullopt;
    const auto b = static_cast<uint8_t>(data_[pos_++]);
    n |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (n > yjs::MaxNumber) return std::nullopt;
    if (!(b & 0x80)) return n;
  }
  // Ten bytes (shifts 0 to 63) all had the continuation bit set, so the number never ended.
  return std::nullopt;
}

std::optional<std::string_view> WireReader::Bytes() {
  auto len = Uint();
  // The length is compared with what remains rather than added to pos_, so a huge claimed length
  // cannot wrap around. The view returned points into the reader's input and is good only as long
  // as that buffer.
  if (!len || *len > data_.size() - pos_) return std::nullopt;
  std::string_view out = data_.substr(pos_, *len);
  pos_ += *len;
  return out;
}

void PutUint(std::string* out, uint64_t n) {
  // 300 goes out as AC 02: the low 7 bits (44) with the top bit set, then 300 >> 7 = 2. Zero skips
  // the loop and still writes its one byte.
  while (n >= 0x80) {
    out->push_back(static_cast<char>(0x80 | (n & 0x7f)));
    n >>= 7;
  }
  out->push_back(static_cast<char>(n));
}

void PutBytes(std::string* out, std::string_view bytes) {
  PutUint(out, bytes.size());
  out->append(bytes);
}

std::string SyncMessage(uint64_t step, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 8);
  PutUint(&out, kMessageSync);
  PutUint(&out, step);
  PutBytes(&out, payload);
  return out;
}

std::string DeniedMessage(std::string_view reason) {
  std::string out;
  PutUint(&out, kMessageAuth);
  PutUint(&out, kAuthPermissionDenied);
  PutBytes(&out, reason);
  return out;
}

std::optional<std::vector<AwarenessEntry>> DecodeAwareness(std::string_view payload) {
  WireReader r(payload);
  auto n = r.Uint();
  if (!n) return std::nullopt;
  std::vector<AwarenessEntry> out;
  // The count is only the sender's claim, so no memory is reserved from it. Each round has to read
  // an entry, and a count too high ends in nullopt when the bytes run out.
  for (uint64_t i = 0; i < *n; ++i) {
    auto client = r.Uint();
    // Each read happens only if the one before succeeded, so the single test of `state` covers all
    // three.
    auto clock = client ? r.Uint() : std::nullopt;
    auto state = clock ? r.Bytes() : std::nullopt;
    if (!state) return std::nullopt;
    if (!json::Parse(*state).ok()) return std::nullopt;
    out.push_back({*client, *clock, std::string(*state)});
  }
  if (!r.AtEnd()) return std::nullopt;
  return out;
}

std::string AwarenessMessage(const std::vector<AwarenessEntry>& entries) {
  // The entries are built apart because their total length has to be written in front of them.
  std::string inner;
  PutUint(&inner, entries.size());
  for (const auto& e : entries) {
    PutUint(&inner, e.client);
    PutUint(&inner, e.clock);
    PutBytes(&inner, e.state);
  }
  std::string out;
  PutUint(&out, kMessageAwareness);
  PutBytes(&out, inner);
  return out;
}

std::string RoomFullReason(uint64_t max_room_bytes) {
  const uint64_t mib = max_room_bytes >> 20;
  // The size is given in MiB only when it is a whole number of them: 33554432 reads "32 MiB",
  // while 1572864 (one and a half) reads "1572864 bytes".
  const std::string size = mib > 0 && (max_room_bytes & ((uint64_t{1} << 20) - 1)) == 0
                               ? std::to_string(mib) + " MiB"
                               : std::to_string(max_room_bytes) + " bytes";
  return std::string(kRoomFull) + "; a block holds at most " + size +
         " of collaborative content: move text into another block, or delete some and reload the block first";
}

// If the merge fails, state_, since_ and since_bytes_ are all as before, so a later call can try
// again with nothing lost.
Error RoomState::Fold() {
  if (since_.empty()) return Error();
  std::vector<std::string_view> parts;
  parts.reserve(since_.size() + 1);
  // Without content state_ is an empty string, not an encoded update, so it is kept out of the
  // merge; merged() puts the encoded empty update in its place.
  if (!state_.empty()) parts.push_back(state_);
  parts.insert(parts.end(), since_.begin(), since_.end());
  DAZE_ASSIGN_OR_RETURN(std::string merged, yjs::Merge(parts));
  // The old state goes before what came since is let go of.
  state_ = std::move(merged);
  since_.clear();
  since_.shrink_to_fit();
  since_bytes_ = 0;
  return Error();
}

std::string_view RoomState::merged() const {
  // Static, so that the view returned for a room without content stays valid. A view of state_
  // lasts only until the next Fold or SetContent replaces it.
  static const std::string empty = yjs::EmptyUpdate();
  return state_.empty() ? std::string_view(empty) : std::string_view(state_);
}

Result<std::string> RoomState::Content() {
  DAZE_RETURN_IF_ERROR(Fold());
  return std::string(merged());
}

bool RoomState::Fits(std::string_view update) {
  const uint64_t max = limits_.max_room_bytes;
  // With a budget of 32 MiB, a state of 20, 10 received since and an update of 3 add up to 33, so
  // the cheap test fails. If folding brings the 30 down to 25, the next test sees 28 and the
  // update fits.
  if (state_.size() + since_bytes_ + update.size() <= max) return true;
  // The sizes add up to more than the merge would make: merge and see.
  if (Fold()) return false;
  if (state_.size() + update.size() <= max) return true;
  // A trial merge whose result is thrown away; Receive adds the update to since_ once it is
  // accepted.
  auto merged = yjs::Merge({state_, update});
  return merged.ok() && merged->size() <= max;
}

void RoomState::MergeWhenDue() {
  if (since_.size() < kMergeEvery) return;
  // With a state of 1 MiB, 64 updates of 100 bytes make 6400 * 4 = 25600, far below 1048576, so
  // the merge waits until 256 KiB have come in or 1024 updates are held.
  if (since_.size() < kMergeAtMost && since_bytes_ * 4 < state_.size()) return;
  // A failure is only logged: the updates stay in since_, still count in since_bytes_, and are
  // tried again after the next one kept.
  if (Error err = Fold()) {
    logging::Error("collaboration: merging the room failed", {{"room", name_}, logging::Err(err)});
  }
}

void RoomState::SendAll(const std::string& msg, const Peer* except) {
  ThreadCpu t(part(&WorkTimes::send));
  for (const auto& p : peers_) {
    if (p.get() != except && !p->gone) p->ws->Send(msg);
  }
}

void RoomState::Join(const std::shared_ptr<Peer>& p) {
  // The peer is listed before its room is read, so a failure below can go through Drop, which
  // takes it out again.
  peers_.push_back(p);
  Result<yjs::StateVector> sv = yjs::StateVector();
  {
    ThreadCpu t(part(&WorkTimes::codec));
    Error folded = Fold();
    sv = folded ? Result<yjs::StateVector>(folded) : yjs::StateVectorOf(merged());
  }
  if (!sv.ok()) {
    // Checked on the way in, so this is no peer's fault: the room is broken.
    logging::Error("collaboration: room content unreadable", {{"room", name_}, logging::Err(sv.error())});
    return Drop(p, 1011, "room unavailable");
  }
  // This asks the peer for what the room lacks; its answer arrives in Receive as step 2. The
  // room's own content goes out only when the peer sends a step 1 itself.
  p->ws->Send(SyncMessage(kSyncStep1, yjs::EncodeStateVector(*sv)));
  std::vector<AwarenessEntry> states;
  for (const auto& [client, a] : aware_) states.push_back({client, a.clock, a.state});
  if (!states.empty()) p->ws->Send(AwarenessMessage(states));
}

void RoomState::Drop(const std::shared_ptr<Peer>& p, uint16_t code, const std::string& reason) {
  // Makes a second Drop harmless: one close is sent and the awareness is removed once.
  if (p->gone) return;
  p->ws->Close(code, reason);
  Leave(p);
}

void RoomState::Leave(const std::shared_ptr<Peer>& p) {
  // The peer is marked and unlisted before its awareness goes, so the removal is sent only to
  // those who remain. `announced` is cleared last because RemoveAwareness reads it by reference.
  p->gone = true;
  std::erase(peers_, p);
  RemoveAwareness(p->announced);
  p->announced.clear();
}

std::vector<std::shared_ptr<Peer>> RoomState::Evict(uint16_t code, const std::string& reason) {
  // A copy, because each Drop erases from peers_, which would break a loop over it. The caller
  // also needs the peers afterwards, to give their places back.
  auto all = peers_;
  for (const auto& p : all) Drop(p, code, reason);
  return all;
}

void RoomState::RemoveAwareness(const std::set<uint64_t>& clients) {
  std::vector<AwarenessEntry> removed;
  for (uint64_t client : clients) {
    auto it = aware_.find(client);
    // Already gone, for instance expired: Expire does not touch the peers' `announced` sets, so
    // they may name clients no longer held.
    if (it == aware_.end()) continue;
    // The clock goes up by one so that receivers take the removal as newer than the state they
    // hold: a client at 7 is sent as 8 with "null".
    removed.push_back({client, it->second.clock + 1, "null"});
    aware_bytes_ -= it->second.state.size();
    aware_.erase(it);
  }
  if (!removed.empty()) SendAll(AwarenessMessage(removed), nullptr);
}

void RoomState::Expire(std::chrono::steady_clock::time_point now) {
  // Collected first, since RemoveAwareness erases from aware_, which must not happen during the
  // loop over it.
  std::set<uint64_t> old;
  for (const auto& [client, a] : aware_) {
    if (now - a.seen >= limits_.awareness_expiry) old.insert(client);
  }
  if (!old.empty()) RemoveAwareness(old);
}

bool RoomState::ApplyAwareness(const std::shared_ptr<Peer>& p, const std::vector<AwarenessEntry>& entries,
                               std::chrono::steady_clock::time_point now) {
  // What the message would leave, before anything is applied.
  int64_t clients = static_cast<int64_t>(aware_.size());
  int64_t bytes = static_cast<int64_t>(aware_bytes_);
  std::map<uint64_t, const AwarenessEntry*> last;
  // A later entry replaces an earlier one, so a client named twice in a message counts once, with
  // its last state.
  for (const auto& e : entries) last[e.client] = &e;
  for (const auto& [client, e] : last) {
    auto it = aware_.find(client);
    const bool removal = e->state == "null";
    if (it != aware_.end()) {
      bytes -= static_cast<int64_t>(it->second.state.size());
      --clients;
    }
    if (!removal) {
      bytes += static_cast<int64_t>(e->state.size());
      ++clients;
    }
  }
  if (clients > limits_.awareness_clients || bytes > static_cast<int64_t>(limits_.awareness_bytes)) return false;

  std::vector<AwarenessEntry> changed;
  for (const auto& e : entries) {
    const bool removal = e.state == "null";
    auto it = aware_.find(e.client);
    const uint64_t current = it == aware_.end() ? 0 : it->second.clock;
    // Only news passes. For a client held at clock 5, 6 is taken, 4 is ignored, and 5 counts only
    // as a removal. An unknown client starts from 0, so its first clock must be at least 1.
    if (!(current < e.clock || (current == e.clock && removal && it != aware_.end()))) continue;
    if (removal) {
      if (it != aware_.end()) {
        aware_bytes_ -= it->second.state.size();
        aware_.erase(it);
      }
      p->announced.erase(e.client);
    } else {
      if (it != aware_.end()) aware_bytes_ -= it->second.state.size();
      // `seen` is renewed only here, so a client escapes expiry only by sending a state with a
      // higher clock.
      aware_[e.client] = Aware{e.clock, e.state, now};
      aware_bytes_ += e.state.size();
      p->announced.insert(e.client);
    }
    changed.push_back(e);
  }
  // Every peer hears it, the sender too: a browser's provider takes a
  // silent connection for a dead one.
  if (!changed.empty()) SendAll(AwarenessMessage(changed), nullptr);
  return true;
}

std::optional<std::string> RoomState::Receive(const std::shared_ptr<Peer>& p, std::string_view message,
                                              std::chrono::steady_clock::time_point now) {
  // Messages queued before the peer left or was dropped may still arrive here; they are ignored.
  if (p->gone) return std::nullopt;
  WireReader r(message);
  auto type = r.Uint();
  if (!type) {
    Drop(p, kCloseUnsupported, "invalid message");
    return std::nullopt;
  }
  switch (*type) {
    case kMessageSync: {
      auto step = r.Uint();
      auto payload = step ? r.Bytes() : std::nullopt;
      if (!payload) {
        Drop(p, kCloseUnsupported, "invalid message");
        return std::nullopt;
      }
      if (*step == kSyncStep1) {
        Result<std::string> answer = std::string();
        {
          ThreadCpu t(part(&WorkTimes::codec));
          auto sv = yjs::DecodeStateVector(*payload);
          // The vector is decoded first, so a malformed one costs no merge. Fold is needed because
          // merged() shows state_ alone, without the updates received since.
          Error err = sv.ok() ? Fold() : sv.error();
          // A peer that holds nothing yet (one that enters) lacks all of it:
          // the content itself, with no second copy in between.
          if (err) {
            answer = err;
          } else if (sv->empty()) {
            answer = SyncMessage(kSyncStep2, merged());
          } else {
            auto diff = yjs::Diff(merged(), *sv);
            answer = diff.ok() ? Result<std::string>(SyncMessage(kSyncStep2, *diff)) : diff;
          }
        }
        if (!answer.ok()) {
          Drop(p, kCloseUnsupported, "invalid message");
          return std::nullopt;
        }
        p->ws->Send(std::move(*answer));
        return std::nullopt;
      }
      // Step 2 and update are treated alike from here on: both carry an update to check, keep and
      // relay.
      if (*step != kSyncStep2 && *step != kSyncUpdate) {
        Drop(p, kCloseUnsupported, "invalid message");
        return std::nullopt;
      }
      // Tested before decoding, so an oversized payload costs no parsing.
      if (payload->size() > limits_.max_update) {
        Drop(p, kCloseTooBig, "update too large");
        return std::nullopt;
      }
      // Checked before anything else sees it: one malformed update stored
      // would make the room unloadable for everybody.
      bool valid = false, empty = false, fits = false;
      {
        ThreadCpu t(part(&WorkTimes::codec));
        auto update = yjs::Decode(*payload);
        valid = update.ok();
        empty = valid && update->clients.empty() && update->deletes.empty();
        // Fits comes last because it may fold and merge, work that an invalid or empty update
        // should not cause.
        fits = valid && !empty && Fits(*payload);
      }
      if (!valid) {
        Drop(p, kCloseUnsupported, "invalid update");
        return std::nullopt;
      }
      if (empty) return std::nullopt;
      // Beyond the room's budget the update is refused, the room unchanged;
      // its sender stays (what it holds is its own until it leaves).
      if (!fits) {
        logging::Warn("collaboration: update refused, the room is full",
                      {{"room", name_}, {"bytes", static_cast<int64_t>(payload->size())}});
        p->ws->Send(DeniedMessage(RoomFullReason(limits_.max_room_bytes)));
        return std::nullopt;
      }
      // The payload is a view into the message, while since_ and the caller's store queue keep the
      // bytes longer, hence the copy.
      std::string bytes(*payload);
      since_bytes_ += bytes.size();
      since_.push_back(bytes);
      SendAll(SyncMessage(kSyncUpdate, bytes), p.get());
      {
        // Merging comes after the relay, so the other peers do not wait for it.
        ThreadCpu t(part(&WorkTimes::codec));
        MergeWhenDue();
      }
      if (times_) times_->updates.fetch_add(1, std::memory_order_relaxed);
      return bytes;
    }
    case kMessageAwareness: {
      auto payload = r.Bytes();
      auto entries = payload ? DecodeAwareness(*payload) : std::nullopt;
      if (!entries) {
        Drop(p, kCloseUnsupported, "invalid awareness");
        return std::nullopt;
      }
      if (!ApplyAwareness(p, *entries, now)) Drop(p, kClosePolicy, "awareness limit exceeded");
      return std::nullopt;
    }
    case kMessageQueryAwareness: {
      std::vector<AwarenessEntry> states;
      for (const auto& [client, a] : aware_) states.push_back({client, a.clock, a.state});
      // Only the asker gets the answer, and it is sent even when there are no states, unlike in
      // Join.
      p->ws->Send(AwarenessMessage(states));
      return std::nullopt;
    }
    default:
      // Authentication messages and kinds of later versions: nothing to do.
      return std::nullopt;
  }
}

}  // namespace daze::collab
