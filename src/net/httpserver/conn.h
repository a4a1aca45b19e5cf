// Internal to this package: one connection of the server, from reading its
// requests to handing it back after an answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/core/error.h"
#include "net/http/http.h"
#include "net/httpserver/asio.h"
#include "net/httpserver/request_parser.h"
#include "net/httpserver/server_impl.h"

namespace daze::httpserver {

// One connection. Its socket is used on its strand only, with one exception:
// the write side while a handler runs.
//
// Who writes: from Dispatch until the answer is complete the handler's
// thread owns the write side; the strand meanwhile only watches for input
// (and takes in a pipelined next request) and sends nothing. A long
// answer, a refusal, an interim answer and every answer that closes the
// connection are written by the strand (a long one from its spool, as the
// client takes it, while the handler's thread goes on). A whole answer on a
// kept-alive connection is sent by the handler's thread itself, without
// blocking, straight to the descriptor: never through
// the socket object, and under send_mu, which Close also takes, so the
// descriptor cannot be closed (and reused) in between. Whatever does not fit
// into the socket at once goes to the strand to finish with a bound.
//
// How the strand learns that a directly sent answer went out: the handler's
// thread marks kAnswered in `handback`, and the strand marks kStrandWaits
// once it would not look on its own (it stopped watching, or holds
// pipelined bytes). Whoever marks second takes the connection back: the
// handler's thread by posting to the strand, the strand at once. Else the
// watch's next wake-up (the next request, or the peer leaving) finds
// kAnswered, so no thread is woken merely to hear that the answer is out;
// the idle timer keeps the idle timeout counted from the answer meanwhile.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(Server::Impl* srv, tcp::socket sock, std::string counted_address);
  ~Conn();

  Server::Impl* srv;
  // The parent of this connection's requests' contexts: its loop's.
  const Context* requests = nullptr;
  beast::tcp_stream stream;
  // The socket's descriptor, for the handler thread's direct send.
  const int fd;
  std::mutex send_mu;
  bool send_open = true;  // guarded by send_mu: the descriptor is still ours
  static constexpr uint8_t kAnswered = 1, kStrandWaits = 2;
  std::atomic<uint8_t> handback{0};
  // When the directly sent answer went out (steady clock, ns).
  std::atomic<int64_t> answered_at{0};
  // Strand only: a handler runs, or its direct answer awaits the take-back.
  bool handed_off = false;
  net::steady_timer idle_timer;
  bool idle_armed = false;  // strand only
  // The time by which the strand's current read or write must be done (the
  // header, idle or I/O timeout; none while a handler runs): past it the
  // connection is closed. Strand only. Setting it costs a clock read: the
  // timer is armed at most a tick ahead (Tick) and looks again when it
  // fires, so that a request moves the deadline without touching the timer.
  // A body being read moves it on with every read that brings bytes, an
  // answer being written with every byte the client takes: the I/O timeout
  // bounds a stall, never a whole body or a whole piece of an answer.
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point deadline_armed = Clock::time_point::max();  // when the timer fires (max: not armed)
  net::steady_timer deadline_timer;
  // The peer address counted against the per-address cap ("" when none).
  const std::string counted_address;
  beast::flat_buffer buf;
  std::optional<RequestParser> parser;
  bool header_done = false;
  // When the request being read began to arrive (its first byte): its
  // logged time, and a refusal's, counts from here.
  Clock::time_point request_began{};
  // No byte of the request being read has arrived yet.
  bool awaiting_first_byte = false;
  // Strand only: a read of a request's body is under way, and whether the
  // deadline ended it (the request is then answered 408).
  bool body_read_pending = false;
  bool body_stalled = false;
  // Strand only: an answer's bytes are being written (WriteOut), and
  // whether the deadline ended the write: the client took nothing within
  // the I/O timeout.
  bool write_pending = false;
  bool write_stalled = false;
  // Strand only, while a write is pending: the bytes of it the socket has
  // accepted, and the most the client had taken at a look (accepted less
  // what the socket still holds unacknowledged; counted from the write's
  // start, so it begins at minus what the socket held then).
  size_t write_accepted = 0;
  int64_t write_taken = 0;
  // The request being served, for the line that names a cut answer.
  std::string serving_method, serving_target;
  // A request is being served. Set and cleared on the strand (cleared by a
  // handler thread after a direct answer); the shutdown reads it to find the
  // idle connections, on the strand before it closes one.
  std::atomic<bool> busy{false};
  bool closed = false;
  // While a handler runs the socket is watched, so that the request's
  // context ends when the peer goes away.
  uint64_t watch_gen = 0;
  bool watching = false;
  std::function<void(Error)> cancel_request;
  // What the request's context holds of the peer's input.
  std::shared_ptr<const http::PeerInput> peer_input;
  // The peer's address, asked of the socket once per connection.
  std::optional<std::string> remote_text;
  const std::string& RemoteText();

  // --- reading, on the strand ---

  // A new connection: the header section must be complete within the
  // header timeout counted from now.
  void Begin();
  // After an answer: the idle timeout until the next request's first byte,
  // then the header timeout.
  void ReadNext();
  void StartRequest();
  void ReadMore();
  // Feeds what is buffered to the parser and acts on the outcome.
  void Parse();
  // Checks the header section and prepares for the body; false when the
  // request was refused or an interim answer is on its way.
  bool OnHeader();
  // Prepares the parser for the body; false when the request was refused
  // or an interim answer is on its way.
  bool PrepareBody(BodyLimit limit);
  // Runs the body gate on a handler thread; the connection reads nothing
  // meanwhile.
  void RunGate(BodyLimit limit);
  void OnGated(const http::Recorder& rec, BodyLimit limit);
  // An answer of the server itself, then close.
  void Refuse(int status) { RefuseWith(srv->Refusal(status)); }
  void RefuseWith(const http::Handler& answer);
  // After a refusal: stop sending and drop what the peer still sends for a
  // moment, so that it reads the answer instead of a reset.
  void Linger();
  void Drain(size_t left);
  void Close();
  // The current read or write must be done within `in` from now.
  void SetDeadline(std::chrono::milliseconds in);
  // No deadline: nothing of the strand's own is under way.
  void ClearDeadline() { deadline = Clock::time_point::max(); }
  // No deadline, and the timer stopped (the socket is handed over).
  void DropDeadline();
  void ArmDeadline(Clock::time_point at);
  void OnDeadline(beast::error_code ec);
  // How far ahead the deadline's timer looks: a header timeout, and while a
  // write is pending a quarter of the I/O timeout, so that a client's
  // progress is seen well within it.
  Clock::duration Tick() const;
  // While a write is pending: the bytes the socket holds that the client
  // has not acknowledged yet; nullopt when the socket cannot tell.
  std::optional<int64_t> Unacknowledged() const;
  // While a write is pending: whether the client took bytes since the last
  // look (or the write's start).
  bool ClientTookMore();
  // On the strand, while it owns the write side: sends what fits into the
  // socket at once without blocking; the number of bytes sent.
  size_t SendNow(std::string_view out);
  // On the strand: writes the whole of *msg under the I/O timeout, counted
  // again from every byte the client takes, then calls done(ec). A write
  // that waits for room in the socket completes only once much of the send
  // buffer has drained, which for a slow client on a large buffer takes
  // longer than the timeout; so while it waits, the deadline's timer looks
  // at the bytes the socket holds unacknowledged, and each look that finds
  // the client took more moves the deadline on. A client that takes no byte
  // within the timeout has its connection closed (write_stalled says so to
  // `done`, and one line names the cut).
  template <class Done>
  void WriteOut(std::shared_ptr<const std::string> msg, Done done);
  // The deadline passed while a write waited for the client.
  void CutStalledWrite();

  // --- watching the peer while a handler runs ---

  void StartWatch(std::function<void(Error)> cancel, std::shared_ptr<const http::PeerInput> input);
  void StopWatch();
  void Watch(uint64_t gen);
  void OnReadable(uint64_t gen, beast::error_code ec);
  void OnWatched(uint64_t gen, beast::error_code ec);
  // A reset: nobody waits for the answer any more.
  void PeerGone();
  // The end of the peer's input: it ends the request only where the
  // handler asked so (http::EndWhenPeerLeaves).
  void PeerDone();

  // --- handing the connection back after a handler ---

  // The strand will not notice a direct answer on its own from here on.
  void StrandWaits();
  // On a handler thread, after the whole answer went out directly.
  void Answered();
  // The strand reads the next request after a direct answer.
  void TakeBack();
  // While a handler runs (and after its direct answer) the connection has
  // no stream timeout; this timer ends it once idle_timeout has passed
  // since a direct answer with no next request. Armed at most once at a
  // time; it looks again while the handler still runs.
  void ArmIdle(std::chrono::steady_clock::time_point at);
  void OnIdleTimer(beast::error_code ec);
  // On a handler thread: sends the whole of `out` without blocking; false
  // with the unsent rest left in `out` (for the strand to finish).
  bool SendDirect(std::string* out);

  // --- serving ---

  void Dispatch();
  // Serves a request the options answer on the I/O thread.
  void AnswerInline();
};

template <class Done>
void Conn::WriteOut(std::shared_ptr<const std::string> msg, Done done) {
  write_pending = true;
  write_stalled = false;
  write_accepted = 0;
  // A socket that cannot tell what it holds shows no progress between
  // writes.
  const std::optional<int64_t> held = Unacknowledged();
  write_taken = held ? -*held : INT64_MAX;
  SetDeadline(srv->opts.io_timeout);
  auto self = shared_from_this();
  // Asked before the first write and after each one that sent bytes: every
  // step forward moves the deadline.
  auto progress = [self](const beast::error_code& ec, size_t sent) -> size_t {
    if (ec) return 0;
    self->write_accepted = sent;
    self->SetDeadline(self->srv->opts.io_timeout);
    return 64 * 1024;
  };
  net::async_write(stream, net::buffer(*msg), progress,
                   [self, msg, done = std::move(done)](beast::error_code ec, size_t) mutable {
                     self->write_pending = false;
                     self->ClearDeadline();
                     done(ec);
                   });
}

}  // namespace daze::httpserver
