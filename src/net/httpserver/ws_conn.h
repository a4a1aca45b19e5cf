// Internal to this package: a connection upgraded to a WebSocket.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/http/http.h"
#include "net/httpserver/asio.h"
#include "net/httpserver/server_impl.h"

namespace daze::httpserver {

namespace websocket = boost::beast::websocket;

// An upgraded connection. Every operation runs on the connection's strand;
// Send and Close may be called from any thread.
struct WsConn : http::WebSocket, std::enable_shared_from_this<WsConn> {
  WsConn(Server::Impl* srv, beast::tcp_stream stream, const http::WebSocketOptions& o)
      : srv(srv), ws(std::move(stream)), opts(o), piece(o.read_buffer < 512 ? 512 : o.read_buffer) {}
  // A paced reader waiting for Resume holds no operation: when its owner
  // lets go of it there, it leaves the server's list here.
  ~WsConn() override;

  Server::Impl* srv;
  websocket::stream<beast::tcp_stream> ws;
  http::WebSocketOptions opts;
  std::vector<char> piece;
  std::string message;  // the message being read
  std::function<void(std::string, Kind)> on_message;  // strand only
  bool paced = false;  // strand only
  bool held = false;  // strand only: a paced reader waiting for Resume
  std::mutex close_mu;  // guards on_close and finished
  std::function<void()> on_close;
  bool finished = false;
  std::deque<std::pair<std::string, Kind>> queue;  // strand only
  // Unsent messages' sizes, counted when sent from any thread: the backlog
  // beyond the largest is what the byte limit holds; their number is what
  // the message limit holds.
  std::mutex queued_mu;
  uint64_t queued = 0;                // guarded by queued_mu
  std::multiset<uint64_t> unsent;     // guarded by queued_mu
  std::atomic<bool> closing{false};
  bool writing = false;
  bool ended = false;
  std::optional<websocket::close_reason> close_after;

  void Start(Handlers h) override;
  bool Send(std::string message, Kind kind) override;
  void Resume() override;
  // Drops what is queued and closes at once (on the strand).
  void CloseNow(uint16_t code, std::string reason);
  void Close(uint16_t code, std::string reason) override;
  // Accepts the handshake; runs on the strand.
  void Accept(std::shared_ptr<bhttp::request<bhttp::empty_body>> req, std::shared_ptr<std::promise<beast::error_code>> done);
  // Reads piece by piece and counts the message itself: a message over
  // the limit is answered with the close handshake (which reads and drops
  // the rest), so the peer sees the code rather than a reset connection.
  void Read();
  void Unqueue(uint64_t n);
  void Pump();
  // Ends the connection once: the socket closes (pending operations finish
  // with an error) and the owner hears of it.
  void End();
  void Notify();
};

}  // namespace daze::httpserver
