// The server's side of live sessions: the browser's socket admitted and
// joined to its session, which the first socket starts; stopping one or all
// of them, and letting an ended one go.
#include <thread>

#include "api/auth/auth.h"
#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "domains/voice/voiceagent/live_session.h"

namespace daze::voiceagent {
namespace {

// Admits browser sockets to live voice sessions and takes those sessions down again. A request
// passes the token, status, scope and shutdown checks as plain HTTP, is upgraded, and then joins
// the session that goLive finds running or starts. lives_ maps ids to running sessions under
// live_mu_; start_mu_ lets one start run at a time and is taken before live_mu_ where both are
// held. A session leaves the table through ended, which gives the joining of its threads to a
// detached helper counted in reaping_.
void Refuse(http::ResponseWriter& w, int status, std::string_view text) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

}  // namespace

Server::~Server() {
  (void)Shutdown(Context::Background());
  // Ended sessions' threads are done before what they use goes.
  std::unique_lock lock(live_mu_);
  // The helpers started by ended still use live_mu_, live_cv_ and reaping_, so these members must
  // outlive the last of them.
  live_cv_.wait(lock, [&] { return reaping_ == 0; });
}

size_t Server::liveCount() const {
  std::lock_guard lock(live_mu_);
  return lives_.size();
}

size_t Server::browserCount(const std::string& id) const {
  std::shared_ptr<liveSession> s;
  {
    std::lock_guard lock(live_mu_);
    auto it = lives_.find(id);
    if (it == lives_.end()) return 0;
    // The copied pointer lets browsers() run without live_mu_ and keeps the session alive if ended
    // erases it meanwhile.
    s = it->second;
  }
  return s->browsers();
}

void Server::ended(const std::string& id) {
  std::lock_guard lock(live_mu_);
  auto it = lives_.find(id);
  if (it == lives_.end()) return;
  // The supervisor thread cannot join itself: a helper does, once it is
  // done, and lets the session go; the server's end waits for it.
  ++reaping_;
  std::thread([this, s = std::move(it->second)]() mutable {
    s->joinThreads();
    // Dropped before the count falls, because the session refers to this server, which may be
    // destroyed once reaping_ is 0.
    s.reset();
    std::lock_guard lock(live_mu_);
    --reaping_;
    // Notified with live_mu_ held, so the destructor cannot leave its wait and destroy live_cv_
    // during this call.
    live_cv_.notify_all();
  }).detach();
  lives_.erase(it);
}

http::Handler Server::Handler() {
  return [this](http::ResponseWriter& w, http::Request& req) { attachSocket(w, req); };
}

void Server::attachSocket(http::ResponseWriter& w, http::Request& req) {
  const std::string id(req.PathValue("session"));
  const std::string_view token = req.query.Get("token");
  if (id.empty() || token.empty()) return Refuse(w, 401, "unauthorized");
  auto row = store_->SessionByTokenHash(req.ctx, auth::hashToken(token));
  if (!row) {
    if (!Is(row.error(), ErrNoRows)) {
      logging::Error("voice session not loaded", {logging::Err(row.error())});
      return Refuse(w, 500, "internal error");
    }
    return Refuse(w, 401, "unauthorized");
  }
  // A token of another session is refused like an unknown one; one that expires exactly now has
  // already expired.
  if (row->ID != id || row->TokenExpiresAt <= Now()) return Refuse(w, 401, "unauthorized");
  if (row->Status != "recording") return Refuse(w, 409, "this voice session has ended");
  if (Error e = Allowed(req.ctx, row->Scope)) return Refuse(w, 403, kNotAvailable);
  {
    std::lock_guard lock(live_mu_);
    // An early answer while a plain 503 is still possible; goLive checks again, as shutdown may
    // begin in between.
    if (stopping_) return Refuse(w, 503, "shutting down");
  }

  auto ws = w.Upgrade(req, {.max_message = kMaxSocketMessage,
                            .max_queued = 8 << 20,
                            .max_queued_messages = kSocketQueue,
                            .read_buffer = kSocketReadBuffer,
                            .write_buffer = kSocketWriteBuffer});
  if (!ws) {
    if (Is(ws.error(), http::ErrNotWebSocket)) return Refuse(w, 400, "websocket upgrade required");
    logging::Debug("voice: upgrade failed", {{"session", id}, logging::Err(ws.error())});
    return;
  }
  auto sock = *ws;
  auto live = goLive(req.ctx, *row);
  std::optional<std::string> refused;
  if (!live) {
    logging::Warn("voice session did not start", {{"session", id}, logging::Err(live.error())});
    refused = live.error().message();
  } else {
    refused = (*live)->join(sock);
  }
  if (refused) {
    const std::string why = *refused;
    // The HTTP response is spent on the upgrade, so the reason travels as an error message,
    // followed by close code 1011 (internal error).
    sock->Start({.on_close = [] {}});
    sock->Send(Encoded(ErrorMessage(why)), http::WebSocket::Kind::kText);
    sock->Close(1011, "session unavailable");
    return;
  }
  std::weak_ptr<liveSession> weak = *live;
  // Weak, so that the callbacks given to the socket keep neither the socket nor the session alive.
  std::weak_ptr<http::WebSocket> wsock = sock;
  const http::WebSocket* raw = sock.get();
  sock->Start({.on_close =
                   [weak, raw] {
                     if (auto s = weak.lock()) s->left(raw);
                   },
               .on_frame =
                   [weak, wsock](std::string msg, http::WebSocket::Kind kind) {
                     auto s = weak.lock();
                     auto ws = wsock.lock();
                     if (s && ws) s->receive(ws, std::move(msg), kind);
                   },
               .paced = true});
}

Result<std::shared_ptr<liveSession>> Server::goLive(const Context& ctx, const sql::VoiceSession& row) {
  // Held through the whole start: a second socket for the same session waits here and then finds
  // the entry in lives_, unless the first start failed.
  std::lock_guard start(start_mu_);
  {
    std::lock_guard lock(live_mu_);
    if (stopping_) return Error::New("the voice service is shutting down");
    auto it = lives_.find(row.ID);
    if (it != lives_.end()) return it->second;
  }
  if (!factory_) return Error::New("no tool sets are configured");
  auto tools = factory_(ctx, RefOf(row));
  if (!tools) return tools.error();
  auto live = std::make_shared<liveSession>(*this, row, *tools);
  if (Error e = live->start()) {
    // A session that cannot record or transcribe is over; the browser
    // hears why.
    auto [ectx, ecancel] = WithTimeout(WithoutCancel(ctx), kEndLimit);
    if (Error end = store_->EndSession(ectx, row.ID, "failed", std::nullopt)) {
      logging::Error("voice session not ended", {{"session", row.ID}, logging::Err(end)});
    }
    ecancel();
    return e;
  }
  {
    std::lock_guard lock(live_mu_);
    lives_[row.ID] = live;
  }
  attach(live->sess());
  return live;
}

Error Server::Stop(const Context& ctx, const std::string& id) {
  std::shared_ptr<liveSession> live;
  {
    std::lock_guard lock(live_mu_);
    auto it = lives_.find(id);
    if (it != lives_.end()) live = it->second;
  }
  if (live) {
    if (live->requestEnd("stopped", {}, ctx.Deadline())) live->waitEnded(ctx);
    return {};
  }
  auto row = store_->Session(ctx, id);
  if (!row) return row.error();
  if (row->Status != "recording") return {};
  return store_->EndSession(ctx, id, "completed", std::nullopt);
}

Error Server::Shutdown(const Context& ctx) {
  std::vector<std::shared_ptr<liveSession>> all;
  {
    std::lock_guard start(start_mu_);
    // Having start_mu_ means no start is half done: its session is in lives_ or has failed, and
    // later starts see stopping_ and give up.
    std::lock_guard lock(live_mu_);
    stopping_ = true;
    for (auto& [id, s] : lives_) all.push_back(s);
  }
  // Each gets the time that is left, less a margin for storing its end.
  std::optional<Clock::time_point> until = ctx.Deadline();
  // With 10 s left, the sessions are told to finish within 9.5 s; without a deadline they get
  // none.
  if (until) *until -= std::chrono::milliseconds(500);
  // All are asked before any is waited for, so they wind down side by side and share the time
  // left.
  for (auto& s : all) s->requestEnd("stopped", {}, until);
  for (auto& s : all) s->waitEnded(ctx);
  return {};
}

}  // namespace daze::voiceagent
