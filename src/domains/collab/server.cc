// The editing server's insides: worker threads and per-room order, the socket's
// admission by token, the rooms' queued stores, expiry, shutdown and minted tokens.
#include "domains/collab/server.h"

#include <malloc.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/auth/claims.h"
#include "api/auth/employee.h"
#include "base/core/base64.h"
#include "base/logging/logging.h"
#include "data/blob/blob.h"
#include "data/dbx/handle.h"
#include "domains/collab/room.h"
#include "domains/collab/sql/queries.h"
#include "domains/projects/projectaccess/financials.h"
#include "domains/projects/projectstore/projectstore.h"
#include "engines/yjs/yjs.h"

namespace daze::collab {

namespace {

constexpr std::string_view kDocPrefix = "doc:";
constexpr std::string_view kNilUUID = "00000000-0000-0000-0000-000000000000";
// How often at most the heaps are trimmed after rooms closed.
constexpr auto kTrimEvery = std::chrono::seconds(10);
// The largest message a room may handle on the socket's thread.
constexpr size_t kHandleInPlace = 16 << 10;
using SteadyClock = std::chrono::steady_clock;

// A fixed set of threads running posted tasks; tasks posted after Stop are
// dropped.
class Workers {
 public:
  void Start(int n) {
    for (int i = 0; i < std::max(1, n); ++i) threads_.emplace_back([this] { Run(); });
  }
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  // Runs what is queued, then ends the threads.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        fn();
      } catch (const std::exception& e) {
        logging::Error("collaboration: task threw", {{"what", e.what()}});
      }
      fn = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// Tasks run one at a time in the order posted, on the workers.
class Serial {
 public:
  explicit Serial(Workers* w) : w_(w) {}
  // `keep` holds the owner alive while tasks wait.
  void Post(std::shared_ptr<void> keep, std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      if (running_) return;
      running_ = true;
    }
    Schedule(std::move(keep));
  }
  // Runs `fn` on the calling thread as the next task when none runs or
  // waits; false, with nothing run, otherwise. What is posted meanwhile
  // goes to the workers after it.
  bool RunHere(const std::shared_ptr<void>& keep, const std::function<void()>& fn) {
    {
      std::lock_guard lock(mu_);
      if (running_) return false;
      running_ = true;
    }
    try {
      fn();
    } catch (const std::exception& e) {
      logging::Error("collaboration: task threw", {{"what", e.what()}});
    }
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        running_ = false;
        return true;
      }
    }
    Schedule(keep);
    return true;
  }

 private:
  void Schedule(std::shared_ptr<void> keep) {
    w_->Post([this, keep] {
      // A turn runs a bounded number of tasks, so one busy room cannot hold
      // a worker for good.
      for (int i = 0; i < 64; ++i) {
        std::function<void()> fn;
        {
          std::lock_guard lock(mu_);
          if (queue_.empty()) {
            running_ = false;
            return;
          }
          fn = std::move(queue_.front());
          queue_.pop_front();
        }
        try {
          fn();
        } catch (const std::exception& e) {
          logging::Error("collaboration: task threw", {{"what", e.what()}});
        }
      }
      Schedule(keep);
    });
  }

  Workers* w_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

std::optional<std::string> nullableID(std::string_view id) {
  if (id.empty() || id == kNilUUID) return std::nullopt;
  return std::string(id);
}

void refuse(http::ResponseWriter& w, int status, std::string_view text) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

}  // namespace

std::string HashToken(std::string_view token) { return blob::Sha256Hex(token); }

// A room in the table: its state (on its message queue), its store queue
// and its place in the limits (under Impl::mu).
struct RoomEntry : std::enable_shared_from_this<RoomEntry> {
  RoomEntry(std::string name, Limits limits, Workers* w, Workers* storers, WorkTimes* times)
      : state(name, limits, times), name(std::move(name)), msgs(w), stores(storers) {}

  RoomState state;  // message queue only
  const std::string name;
  Serial msgs;
  Serial stores;

  // Under Impl::mu.
  int reserved = 0;  // peers admitted or being admitted
  uint64_t closes = 0;  // CloseRoom calls so far
  bool failed = false;
  bool storing = false;  // a store runs or waits for its window
  std::vector<std::string> pending;  // received, not yet stored

  std::mutex load_mu;
  bool loaded = false;  // under load_mu

  void Post(std::function<void()> fn) { msgs.Post(shared_from_this(), std::move(fn)); }
  bool RunHere(const std::function<void()>& fn) { return msgs.RunHere(shared_from_this(), fn); }
};

struct Server::Impl {
  Server* owner = nullptr;
  dbx::Pool* pool = nullptr;
  Options opts;
  Workers workers;  // the rooms' messages
  Workers storers;  // the rooms' stores, which wait for the database

  std::mutex mu;  // rooms, connections, stopping and every room's counters
  std::condition_variable cv;         // a room left the table
  std::condition_variable expiry_cv;  // the server stopped
  std::map<std::string, std::shared_ptr<RoomEntry>> rooms;
  // Rooms whose store waits for its window, by when it is due.
  std::multimap<SteadyClock::time_point, std::shared_ptr<RoomEntry>> due;
  int conns = 0;
  bool stopping = false;
  bool stopped = false;
  // A room left the table since the heaps were last trimmed.
  bool trim_due = false;

  std::mutex actors_mu;
  std::map<std::string, std::string> actors;

  // The parent of every store; cancelled when shutdown runs out of time.
  std::pair<Context, CancelFunc> stores = WithCancel(Context::Background());
  std::thread expiry;  // the awareness expiry and the stores' windows
  WorkTimes times;

  Limits limits() const {
    return Limits{.max_update = opts.max_update,
                  .max_room_bytes = opts.max_room_bytes,
                  .awareness_bytes = opts.awareness_bytes,
                  .awareness_clients = opts.awareness_clients,
                  .awareness_expiry = opts.awareness_expiry};
  }
  collabdoc::Persistence persistence() const {
    return collabdoc::Persistence(*pool, opts.block_store, owner->SeedDocument);
  }

  void Serve(http::ResponseWriter& w, http::Request& req);
  bool Admit(const Context& ctx, const std::string& name, std::string_view token);
  bool AllowDocument(const Context& ctx, const dbx::Handle& q, const std::string& name, const std::string& hash,
                     SysTime now);
  bool FinancialsVisible(const Context& ctx, const dbx::Handle& q, const std::string& employee,
                         std::string_view kind, const std::string& project);

  // Under mu.
  void RemoveIfIdle(const std::shared_ptr<RoomEntry>& r) {
    if (r->reserved > 0 || r->storing || !r->pending.empty()) return;
    if (auto it = rooms.find(r->name); it != rooms.end() && it->second == r) {
      rooms.erase(it);
      trim_due = true;
    }
    cv.notify_all();
  }
  void Release(const std::shared_ptr<RoomEntry>& r) {
    std::lock_guard lock(mu);
    --r->reserved;
    --conns;
    RemoveIfIdle(r);
  }
  // After a task of the room's queue: a peer that left gives its place back.
  void Settle(const std::shared_ptr<RoomEntry>& r, const std::shared_ptr<Peer>& p) {
    if (!p->gone || p->released) return;
    p->released = true;
    Release(r);
  }
  void Evict(const std::shared_ptr<RoomEntry>& r, uint16_t code, std::string reason) {
    r->Post([this, r, code, reason = std::move(reason)] {
      for (const auto& p : r->state.Evict(code, reason)) Settle(r, p);
    });
  }

  void QueueStore(const std::shared_ptr<RoomEntry>& r, std::string update);
  // Under mu: the rooms whose window has passed (all once stopping) go to
  // the storers.
  void PostDue(SteadyClock::time_point now);
  void StoreTurn(const std::shared_ptr<RoomEntry>& r);
  void Fail(const std::shared_ptr<RoomEntry>& r);
  void ExpiryLoop();
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::New(dbx::Pool& pool, Options opts) {
  auto impl = std::make_unique<Impl>();
  impl->pool = &pool;
  impl->opts = opts;
  Impl* raw = impl.get();
  std::unique_ptr<Server> s(new Server(std::move(impl)));
  raw->owner = s.get();
  raw->workers.Start(opts.workers);
  raw->storers.Start(opts.workers);
  raw->expiry = std::thread([raw] { raw->ExpiryLoop(); });
  return s;
}

Server::~Server() {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  (void)Shutdown(ctx);
  cancel();
}

http::Handler Server::Handler() {
  Impl* impl = impl_.get();
  return [impl](http::ResponseWriter& w, http::Request& req) { impl->Serve(w, req); };
}

void Server::Impl::Serve(http::ResponseWriter& w, http::Request& req) {
  const std::string name(req.PathValue("room"));
  const std::string_view token = req.query.Get("token");
  if (name.empty() || token.empty() || !Admit(req.ctx, name, token)) return refuse(w, 401, "unauthorized");

  std::shared_ptr<RoomEntry> room;
  uint64_t closes = 0;
  {
    std::lock_guard lock(mu);
    if (stopping || conns >= opts.max_connections) return refuse(w, 503, "too many connections");
    auto it = rooms.find(name);
    if (it == rooms.end()) {
      if (static_cast<int>(rooms.size()) >= opts.max_rooms) return refuse(w, 503, "too many rooms");
      it = rooms.emplace(name, std::make_shared<RoomEntry>(name, limits(), &workers, &storers, &times)).first;
    }
    if (it->second->reserved >= opts.max_peers) return refuse(w, 503, "room full");
    room = it->second;
    ++room->reserved;
    ++conns;
    closes = room->closes;
  }

  {
    std::lock_guard lock(room->load_mu);
    if (!room->loaded) {
      auto [ctx, cancel] = WithTimeout(stores.first, collabdoc::Persistence::OperationTimeout);
      auto content = persistence().LoadDoc(ctx, name);
      cancel();
      if (!content.ok()) {
        logging::Warn("collaboration: room does not load", {{"room", name}, logging::Err(content.error())});
        Release(room);
        return refuse(w, 500, "room unavailable");
      }
      room->Post([room, state = content->value_or(std::string())]() mutable {
        room->state.SetContent(std::move(state));
      });
      room->loaded = true;
    }
  }

  auto ws = w.Upgrade(req, {.max_message = opts.max_message,
                            .max_queued = opts.max_send_queue,
                            .ping_after = opts.ping_after});
  if (!ws.ok()) {
    Release(room);
    if (Is(ws.error(), http::ErrNotWebSocket)) return refuse(w, 400, "websocket upgrade required");
    logging::Debug("collaboration: upgrade failed", {{"room", name}, logging::Err(ws.error())});
    return;
  }
  auto peer = std::make_shared<Peer>();
  peer->ws = *ws;
  room->Post([this, room, peer, closes] {
    bool failed, away;
    {
      std::lock_guard lock(mu);
      failed = room->failed;
      away = stopping || room->closes != closes;
    }
    // Admitted before the room was closed, failed or the server began to
    // stop: sent away like the peers before it.
    if (failed || away) {
      peer->ws->Close(failed ? 1011 : kCloseGoingAway, failed ? "room unavailable" : "room closed");
      peer->gone = true;
    } else {
      room->state.Join(peer);
    }
    Settle(room, peer);
  });
  (*ws)->Start({
      .on_message =
          [this, room, peer](std::string message) {
            auto handle = [this, room, peer](const std::string& m) {
              auto update = room->state.Receive(peer, m, SteadyClock::now());
              if (update) QueueStore(room, std::move(*update));
              Settle(room, peer);
            };
            // A small message to a small room whose queue is idle is handled
            // on the socket's thread, sparing two hand-offs between threads
            // on its way to the other peers; anything else goes to the
            // workers, after what the room has queued.
            bool handled = false;
            if (message.size() <= kHandleInPlace) {
              room->RunHere([&] {
                if (!room->state.Light()) return;
                handle(message);
                handled = true;
              });
            }
            if (!handled) room->Post([handle, message = std::move(message)] { handle(message); });
          },
      .on_close =
          [this, room, peer] {
            room->Post([this, room, peer] {
              if (!peer->gone) room->state.Leave(peer);
              Settle(room, peer);
            });
          },
  });
}

bool Server::Impl::Admit(const Context& ctx, const std::string& name, std::string_view token) {
  const std::string hash = HashToken(token);
  const SysTime now = Now();
  dbx::Handle q = dbx::Handle(*pool);
  const sql::Queries grants(*pool);
  if (name.size() > kDocPrefix.size() && name.starts_with(kDocPrefix)) return AllowDocument(ctx, q, name, hash, now);

  auto access = grants.GetCollaborationSessionAccess(ctx, {.TokenHash = hash, .BlockID = name, .ExpiresAt = now});
  if (!access.ok()) return false;
  auto writes = grants.BlockTakesWrites(ctx, name);
  if (!writes.ok() || !*writes) return false;
  if (access->Shared && access->ItemID) {
    // A guest sees the item only while its audience still includes the
    // share's recipient.
    if (access->ProjectID.empty()) return false;
    const itemGuestReader& guests = opts.item_guests;
    if (!guests) return false;
    auto visible = guests(ctx, *pool, access->ProjectID, access->CompanyID, access->ContactID, *access->ItemID);
    if (!visible.ok() || !*visible) return false;
  }
  return true;
}

bool Server::Impl::AllowDocument(const Context& ctx, const dbx::Handle& q, const std::string& name,
                                 const std::string& hash, SysTime now) {
  auto access = sql::Queries(q.db()).GetDocumentCollaborationSessionAccess(
      ctx, {.TokenHash = hash, .DocumentID = name.substr(kDocPrefix.size()), .ExpiresAt = now});
  if (!access.ok() || !access->EmployeeID) return false;
  if (!FinancialsVisible(ctx, q, *access->EmployeeID, access->DocType, access->ProjectID)) return false;
  std::lock_guard lock(actors_mu);
  actors[name] = *access->EmployeeID;
  return true;
}

bool Server::Impl::FinancialsVisible(const Context& ctx, const dbx::Handle& q, const std::string& employee,
                                     std::string_view kind, const std::string& project) {
  auto emp = auth::EmployeeAccess(ctx, q.db(), employee);
  if (!emp.ok() || !emp->IsActive || emp->DeletedAt) return false;
  const roomKindReader& kinds = opts.room_kinds;
  if (!kinds) return false;
  std::optional<roomKind> k = kinds(kind);
  if (!k) return false;
  if (!k->RestrictedFigures) return true;
  auto claims = auth::ParseClaimSet(emp->Claims);
  if (!claims.ok()) return false;
  // Besides "finance:read" only the manager of the live project enters.
  auto visible = projectaccess::readsProjectFigures(
      {.FinanceRead = claims->Has("finance", "read"), .EmployeeID = employee},
      [&] { return projectstore::ProjectManagerID(ctx, q.db(), project); });
  return visible.ok() && *visible;
}

void Server::Impl::QueueStore(const std::shared_ptr<RoomEntry>& r, std::string update) {
  std::lock_guard lock(mu);
  if (r->failed) return;
  r->pending.push_back(std::move(update));
  if (r->storing) return;
  r->storing = true;
  if (stopping || opts.store_window.count() <= 0) {
    r->stores.Post(r, [this, r] { StoreTurn(r); });
    return;
  }
  const bool first = due.empty();
  due.emplace(SteadyClock::now() + opts.store_window, r);
  // The loop sleeps until its next tick when nothing else is due.
  if (first) expiry_cv.notify_all();
}

void Server::Impl::PostDue(SteadyClock::time_point now) {
  while (!due.empty() && (stopping || due.begin()->first <= now)) {
    auto r = std::move(due.begin()->second);
    due.erase(due.begin());
    r->stores.Post(r, [this, r] { StoreTurn(r); });
  }
}

void Server::Impl::StoreTurn(const std::shared_ptr<RoomEntry>& r) {
  while (true) {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(mu);
      if (r->failed || r->pending.empty()) {
        r->pending.clear();
        r->storing = false;
        RemoveIfIdle(r);
        return;
      }
      batch.swap(r->pending);
    }
    // What came within the window or while the last store ran goes into
    // one store.
    Result<std::string> update = batch.front();
    if (batch.size() > 1) {
      ThreadCpu t(&times.codec);
      update = yjs::Merge(std::vector<std::string_view>(batch.begin(), batch.end()));
    }
    Error err = update.ok() ? Error() : update.error();
    if (!err) {
      ThreadCpu t(&times.store);
      auto [ctx, cancel] = WithTimeout(stores.first, collabdoc::Persistence::OperationTimeout);
      err = persistence().StoreUpdate(ctx, r->name, *update);
      cancel();
      times.stores.fetch_add(1, std::memory_order_relaxed);
    }
    if (err) {
      logging::Error("collaboration: storing an update failed; room closed", {{"room", r->name}, logging::Err(err)});
      return Fail(r);
    }
  }
}

void Server::Impl::Fail(const std::shared_ptr<RoomEntry>& r) {
  {
    std::lock_guard lock(mu);
    r->failed = true;
    r->pending.clear();
    r->storing = false;
    // The next peer loads the room afresh from what was stored.
    if (auto it = rooms.find(r->name); it != rooms.end() && it->second == r) rooms.erase(it);
    trim_due = true;
    cv.notify_all();
  }
  Evict(r, 1011, "room unavailable");
}

void Server::Impl::ExpiryLoop() {
  const auto tick = std::clamp<std::chrono::milliseconds>(opts.awareness_expiry / 4, std::chrono::milliseconds(10),
                                                          std::chrono::milliseconds(1000));
  std::unique_lock lock(mu);
  auto next = SteadyClock::now() + tick;
  SteadyClock::time_point trim_after{};
  while (!stopped) {
    // A copy: the entry it is read from may go while the lock is let go.
    const SteadyClock::time_point until = due.empty() ? next : std::min(next, due.begin()->first);
    expiry_cv.wait_until(lock, until);
    if (stopped) return;
    const auto now = SteadyClock::now();
    PostDue(now);
    if (now < next) continue;
    next = now + tick;
    for (auto& [name, r] : rooms) {
      r->Post([r] { r->state.Expire(SteadyClock::now()); });
    }
    // What closed rooms held goes back to the system: the free pages inside
    // the threads' heaps, which the allocator would otherwise keep for the
    // next large merge (at most once every kTrimEvery).
    if (trim_due && now >= trim_after) {
      trim_due = false;
      trim_after = now + kTrimEvery;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
    }
  }
}

Error Server::Shutdown(const Context& ctx) {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<RoomEntry>> open;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped) return {};
    s.stopping = true;
    // Pending updates are stored now rather than after their window.
    s.PostDue(SteadyClock::now());
    for (auto& [name, r] : s.rooms) open.push_back(r);
  }
  for (auto& r : open) s.Evict(r, kCloseGoingAway, "server shutting down");
  Error result;
  {
    std::unique_lock lock(s.mu);
    while (!s.rooms.empty()) {
      if (ctx.Done()) {
        result = ctx.Err();
        break;
      }
      s.cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    s.stopped = true;
  }
  s.expiry_cv.notify_all();
  // Stores still running when time is up are abandoned.
  if (result) s.stores.second();
  if (s.expiry.joinable()) s.expiry.join();
  s.workers.Stop();
  s.storers.Stop();
  if (const int64_t n = s.times.updates.load(); n > 0) {
    auto us = [](const std::atomic<int64_t>& ns) { return ns.load() / 1000; };
    logging::Info("collaboration: work done", {{"updates", n},
                                               {"stores", s.times.stores.load()},
                                               {"codec_us", us(s.times.codec)},
                                               {"store_us", us(s.times.store)},
                                               {"send_us", us(s.times.send)}});
  }
  return result;
}

namespace {

// 32 bytes of the random source as unpadded base64url.
Result<std::string> newToken() {
  std::string bytes(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
    return Error::New("collaboration: random source failed");
  }
  return base64::EncodeRawURL(bytes);
}

}  // namespace

Result<Minted> Server::Mint(const Context& ctx, const Grant& grant) {
  sql::Queries q = sql::New(*impl_->pool);
  const SysTime now = Now();
  (void)q.DeleteExpiredCollaborationSessions(ctx, now);
  DAZE_ASSIGN_OR_RETURN(std::string token, newToken());
  Minted out{.Token = std::move(token), .ExpiresAt = now + TokenLifetime};
  std::optional<std::string> share;
  if (grant.ShareID && !grant.ShareID->empty()) share = grant.ShareID;
  DAZE_RETURN_IF_ERROR(q.InsertCollaborationSession(ctx, {.TokenHash = HashToken(out.Token),
                                                          .BlockID = nullableID(grant.room.BlockID),
                                                          .DocumentID = nullableID(grant.room.DocumentID),
                                                          .EmployeeID = nullableID(grant.EmployeeID),
                                                          .ShareID = share,
                                                          .DisplayName = grant.DisplayName,
                                                          .ExpiresAt = out.ExpiresAt,
                                                          .CreatedAt = now}));
  return out;
}

bool Server::BlockTakesWrites(const Context& ctx, const std::string& blockID) {
  auto writes = sql::New(*impl_->pool).BlockTakesWrites(ctx, blockID);
  return writes.ok() && *writes;
}

Result<std::vector<Minted>> Server::MintBlocks(const Context& ctx, const std::vector<std::string>& blockIDs,
                                               const std::string& displayName, const std::string& employeeID) {
  std::vector<Minted> out;
  if (blockIDs.empty()) return out;
  const SysTime now = Now();
  std::vector<std::string> hashes;
  out.reserve(blockIDs.size());
  hashes.reserve(blockIDs.size());
  for (size_t i = 0; i < blockIDs.size(); ++i) {
    DAZE_ASSIGN_OR_RETURN(std::string token, newToken());
    hashes.push_back(HashToken(token));
    out.push_back({.Token = std::move(token), .ExpiresAt = now + TokenLifetime});
  }
  DAZE_RETURN_IF_ERROR(sql::New(*impl_->pool)
                           .InsertBlockCollaborationSessions(ctx, {.Now = now,
                                                                   .TokenHashes = std::move(hashes),
                                                                   .BlockIDs = blockIDs,
                                                                   .EmployeeID = nullableID(employeeID),
                                                                   .DisplayName = displayName,
                                                                   .ExpiresAt = now + TokenLifetime}));
  return out;
}

std::set<std::string> Server::BlocksTakingWrites(const Context& ctx, const std::vector<std::string>& blockIDs) {
  if (blockIDs.empty()) return {};
  auto writes = sql::New(*impl_->pool).BlocksTakingWrites(ctx, blockIDs);
  if (!writes.ok()) return {};
  return std::set<std::string>(writes->begin(), writes->end());
}

std::optional<std::string> Server::RoomActor(const std::string& roomName) {
  std::lock_guard lock(impl_->actors_mu);
  auto it = impl_->actors.find(roomName);
  if (it == impl_->actors.end()) return std::nullopt;
  return it->second;
}

void Server::CloseRoom(const Room& room) {
  const std::string name = room.Name();
  std::shared_ptr<RoomEntry> r;
  {
    std::lock_guard lock(impl_->mu);
    if (auto it = impl_->rooms.find(name); it != impl_->rooms.end()) {
      r = it->second;
      ++r->closes;
    }
  }
  if (r) impl_->Evict(r, kCloseGoingAway, "room closed");
  std::lock_guard lock(impl_->actors_mu);
  impl_->actors.erase(name);
}

}  // namespace daze::collab
