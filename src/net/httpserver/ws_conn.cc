// A WebSocket's life: the handshake, reading paced or not, sends bounded by the
// queued bytes and messages (a peer that falls behind is dropped), closing and the close callback.
#include "net/httpserver/ws_conn.h"

#include <algorithm>
#include <exception>

#include <boost/asio/post.hpp>

#include "base/logging/logging.h"

namespace daze::httpserver {

// Runs one upgraded connection from handshake to close callback. Public calls post their work to
// the stream's executor, where Read and Pump each keep one operation going by starting the next
// from the completion of the last. Send reserves room under queued_mu before posting, and Unqueue
// gives it back. End closes the socket, tells the owner through Notify and takes the connection
// off the server's list; a connection destroyed without End leaves the list in the destructor.
WsConn::~WsConn() {
  if (ended) return;
  {
    std::lock_guard lock(srv->ws_mu);
    srv->sockets.erase(this);
  }
  srv->ws_cv.notify_all();
}

void WsConn::Start(Handlers h) {
  std::function<void()> now;
  {
    std::lock_guard lock(close_mu);
    // Notify sets finished under the same lock, so on_close is either stored in time for it or
    // called here, and never lost between the two.
    if (finished) now = std::move(h.on_close);
    else on_close = std::move(h.on_close);
  }
  // Ended before it started (the server stopping): told at once, since
  // the I/O threads may be gone.
  if (now) return now();
  std::function<void(std::string, Kind)> m = std::move(h.on_frame);
  if (!m && h.on_message) m = [fn = std::move(h.on_message)](std::string msg, Kind) { fn(std::move(msg)); };
  net::post(ws.get_executor(), [self = shared_from_this(), m = std::move(m), paced = h.paced]() mutable {
    if (self->ended) return;
    self->on_message = std::move(m);
    self->paced = paced;
    self->Read();
  });
}

bool WsConn::Send(std::string message, Kind kind) {
  if (closing.load()) return false;
  const uint64_t n = message.size();
  bool over = false;
  {
    std::lock_guard lock(queued_mu);
    // The largest unsent message is left out of the byte count, so a single message of any size
    // passes. With a limit of 100 and 80 unsent, sending 50 counts as 80 + 50 - 80 = 50 and
    // passes; 60 more counts as 130 + 60 - 80 = 110 and drops the peer.
    const uint64_t largest = unsent.empty() ? n : std::max(n, *unsent.rbegin());
    over = queued + n - largest > opts.max_queued ||
           (opts.max_queued_messages > 0 && unsent.size() + 1 > opts.max_queued_messages);
    if (!over) {
      queued += n;
      unsent.insert(n);
    }
  }
  if (over) {
    // The peer does not keep up: drop it rather than hold its backlog.
    closing.store(true);
    net::post(ws.get_executor(), [self = shared_from_this()] { self->End(); });
    return false;
  }
  net::post(ws.get_executor(), [self = shared_from_this(), m = std::move(message), kind]() mutable {
    if (self->ended) return;
    self->queue.emplace_back(std::move(m), kind);
    self->Pump();
  });
  return true;
}

void WsConn::Resume() {
  net::post(ws.get_executor(), [self = shared_from_this()] {
    // Without the held check, an extra Resume would start a second read while one is running,
    // which the stream does not allow.
    if (self->ended || !self->held) return;
    self->held = false;
    self->Read();
  });
}

void WsConn::CloseNow(uint16_t code, std::string reason) {
  closing.store(true);
  if (ended) return;
  // The front message stays while it is being written, because the pending write still points at
  // its bytes.
  while (queue.size() > (writing ? 1u : 0u)) {
    Unqueue(queue.back().first.size());
    queue.pop_back();
  }
  websocket::close_reason cr(code);
  cr.reason = std::move(reason);
  close_after = cr;
  Pump();
}

void WsConn::Close(uint16_t code, std::string reason) {
  if (closing.exchange(true)) return;
  net::post(ws.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
    if (self->ended) return;
    websocket::close_reason cr(code);
    // A close frame carries at most 125 bytes, two of which are the code, leaving 123 for the
    // reason.
    cr.reason = reason.substr(0, 123);
    self->close_after = cr;
    self->Pump();
  });
}

void WsConn::Accept(std::shared_ptr<bhttp::request<bhttp::empty_body>> req, std::shared_ptr<std::promise<beast::error_code>> done) {
  ws.read_message_max(0);  // counted by Read
  ws.auto_fragment(false);
  ws.write_buffer_bytes(opts.write_buffer < 8 ? 8 : opts.write_buffer);
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(10);
  // With keep-alive pings on, the stream pings after half the idle timeout, so doubling makes the
  // ping go out after ping_after and the drop come after twice that.
  t.idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(opts.ping_after * 2);
  t.keep_alive_pings = true;
  ws.set_option(t);
  ws.binary(true);
  // The lambda holds req so that the request lives until the handshake completes.
  ws.async_accept(*req, [self = shared_from_this(), req, done](beast::error_code ec) {
    if (ec) self->End();
    done->set_value(ec);
  });
}

void WsConn::Read() {
  ws.async_read_some(net::buffer(piece), [self = shared_from_this()](beast::error_code ec, size_t n) {
    if (ec) return self->End();
    // Checked before appending: with a limit of 1000 and 900 held, a piece of 100 passes and one
    // of 101 closes with 1009.
    if (self->message.size() + n > self->opts.max_message) {
      self->message.clear();
      self->CloseNow(1009, "message too big");
      return;
    }
    self->message.append(self->piece.data(), n);
    if (!self->ws.is_message_done()) return self->Read();
    std::string msg = std::move(self->message);
    self->message.clear();
    const Kind kind = self->ws.got_text() ? Kind::kText : Kind::kBinary;
    if (self->on_message && !self->closing.load()) {
      try {
        self->on_message(std::move(msg), kind);
      } catch (const std::exception& e) {
        logging::Error("websocket: message handler threw", {{"what", e.what()}});
        return self->End();
      }
      if (self->paced) {
        // A Resume called inside the handler is posted, so it runs after held is set and is not
        // lost.
        self->held = true;
        return;
      }
    }
    self->Read();
  });
}

void WsConn::Unqueue(uint64_t n) {
  std::lock_guard lock(queued_mu);
  queued -= std::min(n, queued);
  if (auto it = unsent.find(n); it != unsent.end()) unsent.erase(it);
}

void WsConn::Pump() {
  if (ended || writing) return;
  if (!queue.empty()) {
    writing = true;
    ws.text(queue.front().second == Kind::kText);
    ws.async_write(net::buffer(queue.front().first), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing = false;
      // The size must be read before the pop destroys the message.
      self->Unqueue(self->queue.front().first.size());
      self->queue.pop_front();
      if (ec) return self->End();
      self->Pump();
    });
    return;
  }
  if (close_after) {
    // Reached only with an empty queue, so messages accepted before Close go out first.
    writing = true;
    auto cr = *close_after;
    close_after.reset();
    ws.async_close(cr, [self = shared_from_this()](beast::error_code) {
      self->writing = false;
      self->End();
    });
  }
}

void WsConn::End() {
  if (ended) return;
  ended = true;
  closing.store(true);
  beast::error_code ec;
  ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
  ws.next_layer().socket().close(ec);
  // The close callback returns before the connection leaves the list, so whoever waits on ws_cv
  // for it to go also waits for the callback.
  Notify();
  {
    std::lock_guard lock(srv->ws_mu);
    srv->sockets.erase(this);
  }
  srv->ws_cv.notify_all();
}

void WsConn::Notify() {
  on_message = nullptr;
  std::function<void()> fn;
  {
    std::lock_guard lock(close_mu);
    finished = true;
    // Taken out under the lock but called outside it, so the callback runs once and without
    // close_mu held.
    fn = std::move(on_close);
    on_close = nullptr;
  }
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    logging::Error("websocket: close handler threw", {{"what", e.what()}});
  }
}

}  // namespace daze::httpserver
