// A connection's life: reading and parsing a request under its timeouts, the body
// gate, refusals and lingering close, watching the peer while a handler runs, and keep-alive.
#include "net/httpserver/conn.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "base/core/context.h"
#include "base/core/text.h"
#include "base/logging/logging.h"
#include "net/httpserver/listen.h"
#include "net/httpserver/requestlog.h"
#include "net/httpserver/wire.h"

namespace daze::httpserver {

namespace {

constexpr size_t kReadPiece = 16 * 1024;
// Bytes of a pipelined next request taken in while a handler runs (to see
// the peer go away); beyond them the connection is no longer watched.
constexpr size_t kMaxPipelined = 64 * 1024;

}  // namespace

Conn::Conn(Server::Impl* srv, tcp::socket sock, std::string counted_address)
    : srv(srv),
      stream(std::move(sock)),
      fd(stream.socket().native_handle()),
      idle_timer(stream.get_executor()),
      deadline_timer(stream.get_executor()),
      counted_address(std::move(counted_address)) {
  srv->open_conns.fetch_add(1);
}

Conn::~Conn() {
  srv->open_conns.fetch_sub(1);
  if (!counted_address.empty()) srv->GiveAddress(counted_address);
}

const std::string& Conn::RemoteText() {
  if (!remote_text) {
    beast::error_code ec;
    auto remote = stream.socket().remote_endpoint(ec);
    remote_text = ec ? std::string() : EndpointText(remote);
  }
  return *remote_text;
}

void Conn::Begin() {
  SetDeadline(srv->opts.header_timeout);
  StartRequest();
}

void Conn::ReadNext() {
  if (srv->stopping) return Close();
  if (buf.size() > 0) {
    SetDeadline(srv->opts.header_timeout);
    return StartRequest();
  }
  // A large header section leaves no large buffer behind on an idle
  // connection.
  if (buf.capacity() > 4 * kReadPiece) buf.shrink_to_fit();
  SetDeadline(srv->opts.idle_timeout);
  stream.socket().async_read_some(buf.prepare(kReadPiece), [self = shared_from_this()](beast::error_code ec, size_t n) {
    if (ec || n == 0) return self->Close();
    self->buf.commit(n);
    self->SetDeadline(self->srv->opts.header_timeout);
    self->StartRequest();
  });
}

void Conn::StartRequest() {
  request_began = Clock::now();
  awaiting_first_byte = buf.size() == 0;
  parser.emplace(RequestParser::Limits{
      .max_fields = srv->opts.max_header_fields,
      .memory_body = srv->opts.memory_body_bytes,
      .budget = srv->opts.body_budget,
      .temp_dir = srv->opts.temp_dir,
      .reserve = srv->opts.spool_reserve,
  });
  parser->header_limit(srv->opts.max_header_bytes);
  parser->body_limit(boost::none);
  header_done = false;
  Parse();
}

void Conn::ReadMore() {
  // The header section must be whole within its timeout; a body only must
  // not stall: each read that brings bytes gives it the I/O timeout again.
  body_read_pending = header_done;
  body_stalled = false;
  stream.socket().async_read_some(buf.prepare(kReadPiece), [self = shared_from_this()](beast::error_code ec, size_t n) {
    const bool body = self->body_read_pending;
    self->body_read_pending = false;
    if (!ec && n > 0) {
      self->body_stalled = false;
      if (self->awaiting_first_byte) {
        self->awaiting_first_byte = false;
        self->request_began = Clock::now();
      }
      self->buf.commit(n);
      if (body) self->SetDeadline(self->srv->opts.io_timeout);
      return self->Parse();
    }
    if (self->body_stalled && !self->closed) return self->Refuse(408);
    self->Close();  // gone, or out of time
  });
}

void Conn::Parse() {
  // A read that completed with data after the connection was closed (at
  // shutdown, say) finds no parser any more.
  if (closed || !parser) return;
  try {
    RequestParser& p = *parser;
    while (true) {
      if (header_done && p.is_done()) return Dispatch();
      beast::error_code ec;
      size_t used = 0;
      // Past the header, the parser sees at most a header section's worth
      // at once, so that a chunk line or trailer cannot grow beyond it.
      const size_t window = header_done ? std::min<size_t>(buf.size(), srv->opts.max_header_bytes) : buf.size();
      if (window > 0) {
        used = p.put(net::buffer(buf.data().data(), window), ec);
        buf.consume(used);
      } else {
        ec = bhttp::error::need_more;
      }
      if (p.refusal) return Refuse(p.refusal);
      if (ec == bhttp::error::body_limit && p.cut_done) return Dispatch();
      if (ec == bhttp::error::header_limit) return Refuse(431);
      if (ec == bhttp::error::bad_version) return Refuse(505);
      if (ec && ec != bhttp::error::need_more) {
        logging::Debug("bad request", {{"reason", ec.message()}});
        return Refuse(400);
      }
      if (!header_done && p.is_header_done()) {
        header_done = true;
        if (!OnHeader()) return;
        continue;
      }
      if (p.is_done()) return Dispatch();
      if (used > 0 && buf.size() > 0) continue;
      // A chunk line or the trailer beyond the size of a header section.
      if (header_done && used == 0 && window >= srv->opts.max_header_bytes) return Refuse(400);
      return ReadMore();
    }
  } catch (const std::exception& e) {
    logging::Error("http: reading a request failed", {{"what", e.what()}});
    Close();
  }
}

bool Conn::OnHeader() {
  RequestParser& p = *parser;
  // One Host; HTTP/1.1 requires it.
  size_t hosts = 0;
  size_t codings = 0;
  bool chunked_only = true;
  for (const auto& [name, value] : p.headers.fields()) {
    if (http::EqualFold(name, "Host")) ++hosts;
    if (http::EqualFold(name, "Transfer-Encoding")) {
      ++codings;
      chunked_only = chunked_only && http::EqualFold(TrimSpace(value), "chunked");
    }
  }
  if (hosts > 1 || (hosts == 0 && p.version >= 11)) return Refuse(400), false;
  // Any coding but chunked alone leaves the body's end unknown.
  if (codings > 1 || !chunked_only) return Refuse(400), false;
  if (p.is_done()) return true;
  BodyLimit limit = srv->LimitFor(p.method, p.target);
  auto cl = p.content_length();
  if (cl && *cl > limit.max && !limit.cut) return Refuse(413), false;
  // A large body waits for the gate's word on the header section.
  const uint64_t above = srv->opts.gate_body_above;
  if (srv->opts.body_gate && limit.max > above && (!cl || *cl > above)) return RunGate(limit), false;
  return PrepareBody(limit);
}

bool Conn::PrepareBody(BodyLimit limit) {
  RequestParser& p = *parser;
  if (!p.StartBody(limit)) return Refuse(p.refusal), false;
  p.eager(true);
  SetDeadline(srv->opts.io_timeout);
  if (http::EqualFold(TrimSpace(p.headers.Get("Expect")), "100-continue")) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Parse();
    });
    return false;
  }
  return true;
}

void Conn::RunGate(BodyLimit limit) {
  auto made = http::Request::Make(parser->method, parser->target);
  if (!made.ok()) return Refuse(400);
  auto req = std::make_shared<http::Request>(std::move(*made));
  req->headers = parser->headers;
  if (req->host.empty()) req->host = std::string(TrimSpace(req->headers.Get("Host")));
  req->remote_addr = RemoteText();
  ClearDeadline();
  auto self = shared_from_this();
  bool posted = srv->workers.TryPost([self, req, limit] {
    auto [ctx, cancel] = WithCancel(*self->requests);
    req->ctx = ctx;
    auto rec = std::make_shared<http::Recorder>();
    try {
      self->srv->opts.body_gate(*rec, *req);
    } catch (const std::exception& e) {
      logging::Error("http body gate threw", {{"what", e.what()}});
      rec = std::make_shared<http::Recorder>();
      rec->WriteHeader(500);
    }
    cancel();
    req->ctx = Context::Background();
    net::post(self->stream.get_executor(), [self, rec, limit] { self->OnGated(*rec, limit); });
  });
  if (!posted) Refuse(503);
}

void Conn::OnGated(const http::Recorder& rec, BodyLimit limit) {
  if (closed || !parser) return;
  try {
    if (rec.wrote_header()) {
      // The gate's answer, logged like every refusal of the server.
      http::Handler replay = [&rec](http::ResponseWriter& w, http::Request&) {
        for (const auto& [name, value] : rec.response().headers.fields()) w.header().Add(name, value);
        w.WriteHeader(rec.response().status);
        if (!rec.response().body.empty()) (void)w.Write(rec.response().body);
      };
      if (srv->opts.wrap_refusals) replay = srv->opts.wrap_refusals(std::move(replay));
      return RefuseWith(replay);
    }
    SetDeadline(srv->opts.io_timeout);
    if (PrepareBody(limit)) Parse();
  } catch (const std::exception& e) {
    logging::Error("http: reading a request failed", {{"what", e.what()}});
    Close();
  }
}

void Conn::RefuseWith(const http::Handler& answer) {
  try {
    http::Request req;
    if (parser) {
      auto made = http::Request::Make(parser->method, parser->target);
      if (made.ok()) req = std::move(*made);
      req.method = parser->method;
      req.target = parser->target;
      req.headers = std::move(parser->headers);
    }
    parser.reset();
    req.remote_addr = RemoteText();
    req.started = request_began;
    http::Recorder rec;
    answer(rec, req);
    auto msg = std::make_shared<std::string>(RefusalBytes(rec.response()));
    SetDeadline(srv->opts.io_timeout);
    net::async_write(stream, net::buffer(*msg),
                     [self = shared_from_this(), msg](beast::error_code ec, size_t) {
                       if (ec) return self->Close();
                       self->Linger();
                     });
  } catch (const std::exception& e) {
    logging::Error("http: refusing a request failed", {{"what", e.what()}});
    Close();
  }
}

void Conn::Linger() {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  SetDeadline(std::chrono::milliseconds(500));
  Drain(256 * 1024);
}

void Conn::Drain(size_t left) {
  buf.clear();
  stream.socket().async_read_some(buf.prepare(kReadPiece), [self = shared_from_this(), left](beast::error_code ec, size_t n) {
    if (ec || n == 0 || n >= left) return self->Close();
    self->Drain(left - n);
  });
}

void Conn::Close() {
  if (closed) return;
  closed = true;
  handed_off = false;
  idle_timer.cancel();
  DropDeadline();
  beast::error_code ec;
  {
    std::lock_guard lock(send_mu);
    send_open = false;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.socket().close(ec);
  }
  parser.reset();
  srv->Remove(shared_from_this());
}

void Conn::SetDeadline(std::chrono::milliseconds in) {
  const auto now = Clock::now();
  deadline = now + in;
  // The timer fires no later than the deadline, and at most a tick ahead.
  const auto at = std::min(deadline, now + Tick());
  if (at < deadline_armed) ArmDeadline(at);
}

Conn::Clock::duration Conn::Tick() const {
  Clock::duration tick = srv->opts.header_timeout;
  if (write_pending) tick = std::min<Clock::duration>(tick, srv->opts.io_timeout / 4);
  return std::max<Clock::duration>(tick, std::chrono::milliseconds(1));
}

std::optional<int64_t> Conn::Unacknowledged() const {
  if (closed) return std::nullopt;  // the descriptor's number may be another's by now
  int held = 0;
  if (::ioctl(fd, SIOCOUTQ, &held) != 0) return std::nullopt;
  return held;
}

bool Conn::ClientTookMore() {
  const std::optional<int64_t> held = Unacknowledged();
  if (!held) return false;
  const int64_t taken = static_cast<int64_t>(write_accepted) - *held;
  if (taken <= write_taken) return false;
  write_taken = taken;
  return true;
}

void Conn::DropDeadline() {
  deadline = Clock::time_point::max();
  if (deadline_armed == Clock::time_point::max()) return;
  deadline_armed = Clock::time_point::max();
  deadline_timer.cancel();
}

void Conn::ArmDeadline(Clock::time_point at) {
  // A timer armed later is moved; its wait ends as cancelled.
  deadline_armed = at;
  deadline_timer.expires_at(at);
  deadline_timer.async_wait([self = shared_from_this()](beast::error_code ec) { self->OnDeadline(ec); });
}

void Conn::OnDeadline(beast::error_code ec) {
  if (ec) return;  // moved or stopped
  deadline_armed = Clock::time_point::max();
  if (closed || deadline == Clock::time_point::max()) return;
  const auto now = Clock::now();
  // A write waiting for room: what the client took meanwhile is progress.
  if (write_pending && ClientTookMore()) deadline = now + srv->opts.io_timeout;
  if (now >= deadline) {
    if (body_read_pending) {
      // The body stalled: the read ends, and its handler answers 408.
      body_stalled = true;
      ClearDeadline();
      beast::error_code ignored;
      stream.socket().cancel(ignored);
      return;
    }
    if (write_pending) return CutStalledWrite();
    return Close();
  }
  ArmDeadline(std::min(deadline, now + Tick()));
}

void Conn::CutStalledWrite() {
  write_stalled = true;
  // The request ends for this cause, before the closed socket wakes the
  // watch, which would take it for a client that left.
  if (cancel_request) cancel_request(http::ErrClientStalled);
  StopWatch();
  std::string path;
  if (auto req = http::Request::Make(serving_method, serving_target); req.ok()) path = LoggedPath(req->Path());
  logging::Info("client stopped reading", {{"method", serving_method},
                                           {"path", path},
                                           {"remote", RemoteText()},
                                           {"waited", FormatDuration(srv->opts.io_timeout)}});
  Close();
}

size_t Conn::SendNow(std::string_view out) {
  size_t sent = 0;
  std::lock_guard lock(send_mu);
  if (!send_open) return 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // full, or failed: an asynchronous write finishes it or fails as well
  }
  return sent;
}

void Conn::StartWatch(std::function<void(Error)> cancel, std::shared_ptr<const http::PeerInput> input) {
  cancel_request = std::move(cancel);
  peer_input = std::move(input);
  watching = true;
  Watch(++watch_gen);
}

void Conn::StopWatch() {
  watching = false;
  ++watch_gen;
  cancel_request = nullptr;
  peer_input = nullptr;
}

void Conn::Watch(uint64_t gen) {
  stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), gen](beast::error_code ec) {
    self->OnReadable(gen, ec);
  });
}

void Conn::OnReadable(uint64_t gen, beast::error_code ec) {
  if (gen != watch_gen || !watching) return;
  // The answer went out directly: whatever woke the watch is the next
  // request's (or the peer's end), read as usual.
  if (handback.load(std::memory_order_acquire) & kAnswered) return StrandWaits();
  OnWatched(gen, ec);
  if (!watching || buf.size() > 0) StrandWaits();
}

void Conn::OnWatched(uint64_t gen, beast::error_code ec) {
  if (ec) return PeerGone();
  const int fd = stream.socket().native_handle();
  char probe;
  ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  // The end of the peer's input only ends reading (it may still wait for
  // the answer); no next request can come.
  if (n == 0) return PeerDone();
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return PeerGone();
    return Watch(gen);
  }
  // The next request arrives early: keep it for later.
  if (buf.size() >= kMaxPipelined) {
    watching = false;
    return;
  }
  auto space = buf.prepare(4096);
  ssize_t k = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
  if (k == 0) return PeerDone();
  if (k > 0) buf.commit(static_cast<size_t>(k));
  Watch(gen);
}

void Conn::PeerGone() {
  watching = false;
  if (cancel_request) cancel_request(http::ErrClientClosed);
}

void Conn::PeerDone() {
  watching = false;
  if (peer_input) peer_input->Ended();
}

void Conn::StrandWaits() {
  const uint8_t was = handback.fetch_or(kStrandWaits, std::memory_order_acq_rel);
  if ((was & kAnswered) && !(was & kStrandWaits)) TakeBack();
}

void Conn::Answered() {
  busy.store(false, std::memory_order_release);
  // Only a shutdown waits for connections to fall idle.
  if (srv->stopping) srv->idle_cv.notify_all();
  answered_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  const uint8_t was = handback.fetch_or(kAnswered, std::memory_order_acq_rel);
  if (was & kStrandWaits) net::post(stream.get_executor(), [self = shared_from_this()] { self->TakeBack(); });
}

void Conn::TakeBack() {
  StopWatch();
  if (closed || !handed_off) return;
  handed_off = false;
  if (srv->stopping) return Linger();
  ReadNext();
}

void Conn::ArmIdle(std::chrono::steady_clock::time_point at) {
  if (idle_armed) return;
  idle_armed = true;
  idle_timer.expires_at(at);
  idle_timer.async_wait([self = shared_from_this()](beast::error_code ec) { self->OnIdleTimer(ec); });
}

void Conn::OnIdleTimer(beast::error_code ec) {
  idle_armed = false;
  if (ec || closed || !handed_off) return;
  const auto now = std::chrono::steady_clock::now();
  if (!(handback.load(std::memory_order_acquire) & kAnswered)) return ArmIdle(now + srv->opts.idle_timeout);
  const auto sent = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(answered_at.load(std::memory_order_relaxed)));
  const auto until = sent + srv->opts.idle_timeout;
  if (now >= until) return Close();
  ArmIdle(until);
}

bool Conn::SendDirect(std::string* out) {
  const size_t sent = SendNow(*out);
  if (sent < out->size()) {
    out->erase(0, sent);
    return false;
  }
  Answered();
  return true;
}

}  // namespace daze::httpserver
