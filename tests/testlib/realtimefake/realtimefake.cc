// The fake transcription service's WebSocket server: the session set-up checked, audio
// appends counted, each commit answered from the script, stalls and closed sockets.
#include "testlib/realtimefake/realtimefake.h"

#include <fmt/format.h>

#include "base/core/base64.h"
#include "net/httpserver/server.h"

namespace daze::realtimefake {

// Plays the service side of a realtime transcription session for each socket that connects. Serve
// checks the request, upgrades it and stores a Peer; Receive then handles that socket's messages
// one at a time, first the set-up, then appends and commits, and asks for the next by calling
// Resume. Stall works by withholding that Resume: the peer is marked held until Stall(false)
// releases it. The script, the peer list, the stall flag and held are guarded by mu_, while the
// counters are atomics. A peer's set_up and items are touched only in Receive, without a lock, and
// so rely on this one-at-a-time delivery.
struct Service::Peer {
  std::shared_ptr<http::WebSocket> ws;
  bool set_up = false;
  int items = 0;
  bool held = false;
};

namespace {

std::string Encoded(const json::Value& v) {
  auto out = json::Encode(v);
  return out ? *out : "{}";
}

// A missing member and one that isn't a string both give an empty string, which the checks in
// Receive treat as absent.
std::string Text(const json::Value& v, std::string_view key) {
  const std::string* s = v.Get(key).as_string();
  return s ? *s : std::string();
}

}  // namespace

Result<std::unique_ptr<Service>> Service::Start(std::string key) {
  std::unique_ptr<Service> s(new Service());
  s->key_ = std::move(key);
  Service* self = s.get();
  auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}},
                                        [self](http::ResponseWriter& w, http::Request& req) { self->Serve(w, req); });
  if (!srv) return srv.error();
  s->server_ = std::move(*srv);
  s->url_ = "http://" + s->server_->Addresses().at(0);
  s->server_->Start();
  return s;
}

Service::~Service() {
  {
    // The lock is released before Shutdown, since a Receive still running needs mu_ to finish.
    // Dropping the peers also turns later frames into no-ops, because the handlers hold only weak
    // pointers.
    std::lock_guard lock(mu_);
    peers_.clear();
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  (void)server_->Shutdown(ctx);
  cancel();
}

// Replies are used in order, one per commit, and the queue is shared by all sockets.
void Service::Script(Reply r) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(r));
}

// Includes set-ups that were then refused, as long as they parsed as JSON.
std::vector<json::Value> Service::Setups() const {
  std::lock_guard lock(mu_);
  return setups_;
}

std::vector<std::chrono::nanoseconds> Service::Delays() const {
  std::lock_guard lock(mu_);
  return delays_;
}

void Service::Stall(bool on) {
  std::vector<std::shared_ptr<Peer>> wake;
  {
    std::lock_guard lock(mu_);
    stalled_ = on;
    // Nothing else to do when stalling: each socket still gets the answer to its current message
    // and is held at the end of Receive.
    if (on) return;
    for (auto& p : peers_) {
      if (p->held) {
        p->held = false;
        wake.push_back(p);
      }
    }
  }
  // Resumed outside the lock, because the Receive that follows takes mu_ itself.
  for (auto& p : wake) p->ws->Resume();
}

void Service::CloseAll() {
  std::vector<std::shared_ptr<Peer>> all;
  {
    std::lock_guard lock(mu_);
    // Closes from a copy, so mu_ isn't held during the calls. The peers stay in peers_ until the
    // service is destroyed.
    all = peers_;
  }
  for (auto& p : all) p->ws->Close(1011, "gone");
}

void Service::Serve(http::ResponseWriter& w, http::Request& req) {
  const bool ok = req.Path().ends_with("/realtime") && req.query.Get("intent") == "transcription" &&
                  req.headers.Get("Authorization") == "Bearer " + key_ &&
                  req.headers.Get("OpenAI-Beta") == "realtime=v1";
  if (!ok) {
    ++refused_;
    w.WriteHeader(401);
    (void)w.Write("refused\n");
    return;
  }
  auto ws = w.Upgrade(req, {.max_message = 16 << 20});
  if (!ws) return;
  auto peer = std::make_shared<Peer>();
  peer->ws = *ws;
  {
    std::lock_guard lock(mu_);
    peers_.push_back(peer);
  }
  // peers_ owns the peer. A shared pointer in the handler would form a cycle, peer to socket to
  // handler to peer, and keep all three alive.
  std::weak_ptr<Peer> weak = peer;
  peer->ws->Start({.on_close = [] {},
                   .on_frame =
                       [this, weak](std::string msg, http::WebSocket::Kind) {
                         if (auto p = weak.lock()) Receive(p, std::move(msg));
                       },
                   .paced = true});
}

void Service::Receive(const std::shared_ptr<Peer>& p, std::string msg) {
  auto v = json::Parse(msg);
  // Anything but a JSON object gives an empty type: refused as a set-up, ignored afterwards. A
  // non-empty type therefore means that v holds an object, which the branches below rely on.
  const std::string type = v && v->is_object() ? Text(*v, "type") : "";
  std::vector<json::Value> out;
  if (!p->set_up) {
    const json::Value& s = v ? v->Get("session") : json::Value();
    const bool good = type == "transcription_session.update" && Text(s, "input_audio_format") == "pcm16" &&
                      !Text(s.Get("input_audio_transcription"), "model").empty();
    {
      std::lock_guard lock(mu_);
      // Recorded before the verdict, so a test can inspect a set-up that was refused.
      if (v) setups_.push_back(*v);
    }
    if (!good) {
      ++refused_;
      p->ws->Close(1008, "bad set-up");
      return;
    }
    p->set_up = true;
  } else if (type == "input_audio_buffer.append") {
    auto pcm = base64::DecodeStd(Text(*v, "audio"));
    // Audio that doesn't decode adds no bytes but still counts as an append.
    if (pcm) bytes_ += static_cast<int64_t>(pcm->size());
    ++appends_;
    if (record_ && pcm && pcm->size() >= 8) {
      int64_t stamp = 0;
      // Runs from the last byte down because the stamp is little-endian: bytes 01 02 followed by
      // six zeros give 2, then 2 * 256 + 1 = 513. The cast to uint8_t keeps bytes from 0x80 up
      // from being sign-extended.
      for (int i = 7; i >= 0; --i) stamp = (stamp << 8) | static_cast<uint8_t>((*pcm)[i]);
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::lock_guard lock(mu_);
      delays_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now) - std::chrono::nanoseconds(stamp));
    }
  } else if (type == "input_audio_buffer.commit") {
    // Counts scripted commits as well and runs across all sockets, while item numbers are per
    // socket. The service's third commit, if it is the first on its socket and unscripted, gets
    // "piece 3" for item_1.
    const int n = ++commits_;
    Reply r;
    {
      std::lock_guard lock(mu_);
      if (!script_.empty()) {
        r = std::move(script_.front());
        script_.pop_front();
      } else {
        r.Deltas = {"piece"};
        r.Final = fmt::format("piece {}", n);
      }
    }
    const std::string item = fmt::format("item_{}", ++p->items);
    out.push_back(json::Object{{"type", "input_audio_buffer.committed"}, {"item_id", item}});
    for (const auto& d : r.Deltas) {
      out.push_back(json::Object{
          {"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", item}, {"delta", d}});
    }
    // The deltas have already been queued, so a scripted failure can follow partial text. Final is
    // then ignored.
    if (!r.Failure.empty()) {
      out.push_back(json::Object{{"type", "conversation.item.input_audio_transcription.failed"},
                                 {"item_id", item},
                                 {"error", json::Object{{"message", r.Failure}}}});
    } else {
      out.push_back(json::Object{{"type", "conversation.item.input_audio_transcription.completed"},
                                 {"item_id", item},
                                 {"transcript", r.Final}});
    }
  }
  for (const auto& o : out) p->ws->Send(Encoded(o), http::WebSocket::Kind::kText);
  {
    // Testing stalled_ and setting held under one lock closes the gap with Stall(false): either it
    // finds the peer held and resumes it, or this code sees the stall lifted. Otherwise a socket
    // could stay unread for good.
    std::lock_guard lock(mu_);
    if (stalled_) {
      p->held = true;
      return;
    }
  }
  p->ws->Resume();
}

}  // namespace daze::realtimefake
