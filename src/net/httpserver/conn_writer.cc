// The answer of one request: its status and headers, the body buffered or streamed
// (chunked or sized), and the take-over of the connection or its WebSocket upgrade.
#include "net/httpserver/conn_writer.h"

#include <future>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "base/core/text.h"
#include "net/httpserver/answer_spool.h"
#include "net/httpserver/conn.h"
#include "net/httpserver/hijacked_conn.h"
#include "net/httpserver/wire.h"
#include "net/httpserver/ws_conn.h"
#include "net/problem/problem.h"

namespace daze::httpserver {

namespace {

// The answer sent in place of a long one beyond the caps.
std::string RefusedAnswer(int status) {
  problem::Problem p =
      status == 429
          ? problem::Of(problem::kRateLimited,
                        "too many long answers to this address at once; try again once one has finished")
          : problem::Of(problem::kBusy, "too many long answers at once; try again shortly");
  p.retry_after = problem::kBusyRetryAfterSeconds;
  http::Recorder rec;
  (void)problem::WriteProblem(rec, p);
  return RefusalBytes(rec.response());
}

}  // namespace

// Fixes the answer's status; the first final status wins and later calls change nothing. Write,
// Flush, SendFile and Finish call it with 200 when the handler named none.
void ConnWriter::WriteHeader(int status) {
  if (wrote_header_) return;
  if (status < 100 || status > 999) status = 500;
  // A 103, say, returns before wrote_header_ is set, so the handler can still give its final
  // status afterwards; 101 passes because it is the final answer of a protocol switch.
  if (status >= 100 && status < 200 && status != 101) {
    // Interim answers are not supported by handlers; ignore them.
    return;
  }
  wrote_header_ = true;
  status_ = status;
  // A snapshot: Head and StreamOut read this copy, so headers the handler changes from here on do
  // not reach the client.
  sent_headers_ = headers_;
}

// Collects the body in body_, so that a short answer goes out whole from Finish with its exact
// length. Once kBuffer bytes are held, StreamOut turns it into a long answer; on the I/O thread it
// stays buffered whatever its size.
Error ConnWriter::Write(std::string_view data) {
  if (!wrote_header_) WriteHeader(200);
  if (failed_) return failed_;
  // An answer to HEAD drops its bytes but counts them, since Head reports the count as
  // Content-Length when the handler declared none.
  if (head_) head_bytes_ += data.size();
  if (head_ || !BodyAllowed(status_)) return {};
  body_.append(data);
  if (body_.size() >= kBuffer && !on_io_thread_) return StreamOut();
  return {};
}

Error ConnWriter::Flush() {
  if (!wrote_header_) WriteHeader(200);
  if (failed_) return failed_;
  if (on_io_thread_) return {};
  // Goes ahead even with an empty body_: the first call still sends the headers, and from then on
  // the framing is settled.
  return StreamOut();
}

Error ConnWriter::SendFile(int fd, uint64_t offset, uint64_t length) {
  if (!wrote_header_) WriteHeader(200);
  if (failed_) return failed_;
  if (head_) head_bytes_ += length;
  if (head_ || !BodyAllowed(status_) || length == 0) return {};
  if (on_io_thread_) return http::ResponseWriter::SendFile(fd, offset, length);
  // Sends the headers and the buffered bytes first, so they precede the file. It also decides
  // chunked_, which is therefore read only afterwards.
  if (Error err = StreamOut()) return err;
  // The whole file becomes one chunk: a length of 4096 gives "1000\r\n", then the file's bytes,
  // then the closing "\r\n".
  if (chunked_) {
    if (Error err = Send(fmt::format("{:x}\r\n", length))) return err;
  }
  if (Error err = spool_->PushFile(fd, offset, length)) return Fail(err);
  if (chunked_) return Send("\r\n");
  return {};
}

// Ends the answer and tells whether the connection may serve another request. A buffered answer or
// a refusal is left in *out_bytes for the caller to send; the rest of a streamed one goes through
// the spool and leaves *out_bytes untouched.
bool ConnWriter::Finish(std::string* out_bytes) {
  if (hijacked_) return false;
  if (!wrote_header_) WriteHeader(200);
  // Must come before the failed_ check: StreamOut sets both for a refusal, and the other order
  // would end the connection without the client seeing why.
  if (refused_) {
    *out_bytes = RefusedAnswer(refused_);
    return false;
  }
  if (failed_) return false;
  std::string& out = *out_bytes;
  if (!streaming_) {
    // Head runs while body_ is still full, because it takes the length and the guessed content
    // type from it.
    Head(&out, /*chunked=*/false);
    out.append(body_);
    body_.clear();
  } else {
    // The rest of a long answer follows its pieces.
    std::string last;
    // With "hello" left over this sends "5\r\nhello\r\n0\r\n\r\n"; with nothing left, just the
    // terminating "0\r\n\r\n".
    if (chunked_) {
      AppendChunk(&last);
      last.append("0\r\n\r\n");
    } else {
      last.swap(body_);
    }
    if (Send(last)) return false;
  }
  if (streaming_ && !chunked_ && !has_length_) return false;  // end of body is the end of the connection
  return keep_alive_ && !close_;
}

// Unlike Fail, this does not run cancel_. Later writes return the error and Finish reports the
// connection as not reusable.
void ConnWriter::Abort() {
  if (!failed_) failed_ = Error::New("http: answer abandoned");
}

void ConnWriter::Head(std::string* out, bool chunked) {
  out->reserve(256 + body_.size());
  std::string_view text = http::StatusText(status_);
  out->append(fmt::format("HTTP/1.1 {} {}\r\n", status_, text));
  bool has_type = false, has_date = false;
  for (const auto& [name, value] : sent_headers_.fields()) {
    // The framing headers are written below from the writer's own state; copying the handler's too
    // could send them twice or in contradiction.
    if (http::EqualFold(name, "Content-Length") || http::EqualFold(name, "Transfer-Encoding") ||
        http::EqualFold(name, "Connection")) {
      continue;
    }
    has_type = has_type || http::EqualFold(name, "Content-Type");
    has_date = has_date || http::EqualFold(name, "Date");
    AppendSafe(out, name);
    out->append(": ");
    AppendSafe(out, value);
    out->append("\r\n");
  }
  if (!has_date) {
    out->append("Date: ");
    out->append(DateHeader());
    out->append("\r\n");
  }
  if (BodyAllowed(status_)) {
    // Guesses only from bytes at hand: a HEAD answer, or a stream flushed before its first byte,
    // gets no Content-Type unless the handler set one.
    if (!has_type && !body_.empty()) {
      out->append("Content-Type: ");
      out->append(http::SniffContentType(body_));
      out->append("\r\n");
    }
    if (chunked) {
      out->append("Transfer-Encoding: chunked\r\n");
    } else if (!streaming_ && head_) {
      // The length a GET would have: as the handler declared it, else
      // what it wrote.
      const std::string* declared = sent_headers_.Find("Content-Length");
      out->append("Content-Length: ");
      if (declared) AppendSafe(out, *declared);
      else out->append(std::to_string(head_bytes_));
      out->append("\r\n");
    } else if (!streaming_) {
      out->append(fmt::format("Content-Length: {}\r\n", body_.size()));
    } else if (has_length_) {
      out->append("Content-Length: ");
      AppendSafe(out, declared_length_);
      out->append("\r\n");
    }
  }
  if (!keep_alive_ || close_) out->append("Connection: close\r\n");
  out->append("\r\n");
}

void ConnWriter::AppendChunk(std::string* out) {
  // An empty chunk would read as the end of the body, so nothing is written for an empty buffer.
  if (body_.empty()) return;
  out->append(fmt::format("{:x}\r\n", body_.size()));
  out->append(body_);
  out->append("\r\n");
  body_.clear();
}

// Moves what is buffered into the spool. The first call also takes a place among the long answers,
// chooses the framing and puts the headers in front; later calls send only body bytes.
Error ConnWriter::StreamOut() {
  std::string out;
  if (!streaming_) {
    // A long answer: a place among them, else the refusal in its stead.
    std::string counted;
    refused_ = c_->srv->TakeLong(c_->remote_text.value_or(""), &counted);
    // Nothing has been sent yet, so the answer can still be replaced whole: the body is dropped
    // and Finish supplies the refusal.
    if (refused_) {
      body_.clear();
      close_ = true;
      failed_ = http::ErrAnswerRefused;
      return failed_;
    }
    spool_ = std::make_shared<AnswerSpool>(c_, std::move(counted));
    streaming_ = true;
    const std::string* len = sent_headers_.Find("Content-Length");
    has_length_ = len != nullptr && BodyAllowed(status_);
    if (has_length_) declared_length_ = *len;
    // Without a declared length the body is chunked, except for HTTP/1.0, which lacks chunking,
    // and for HEAD; these close the connection instead.
    chunked_ = !has_length_ && !http10_ && BodyAllowed(status_) && !head_;
    if (!chunked_ && !has_length_) close_ = true;
    Head(&out, chunked_);
  }
  if (chunked_) AppendChunk(&out);
  else {
    out.append(body_);
    body_.clear();
  }
  return Send(out);
}

Error ConnWriter::Send(std::string_view data) {
  if (data.empty()) return {};
  if (Error err = spool_->Push(data)) return Fail(err);
  return {};
}

// Keeps the first error and runs cancel_ at most once, with the cause narrowed to a stalled or a
// closed client.
Error ConnWriter::Fail(Error err) {
  if (!failed_) {
    failed_ = std::move(err);
    if (cancel_) cancel_(Is(failed_, http::ErrClientStalled) ? http::ErrClientStalled : http::ErrClientClosed);
  }
  return failed_;
}

Result<std::unique_ptr<http::RawConn>> ConnWriter::Hijack() {
  if (hijacked_ || streaming_ || failed_ || on_io_thread_) return http::ErrNotSupported;
  hijacked_ = true;
  // The connection leaves the server's books: shutdown does not wait for it,
  // and its handler no longer takes a place in the pool.
  c_->srv->Remove(c_);
  c_->srv->workers.Release();
  auto c = c_;
  // The watch, the timers and handed_off belong to the strand, so they are put to rest there and
  // not on this handler's thread.
  net::post(c->stream.get_executor(), [c] {
    c->StopWatch();
    c->handed_off = false;
    c->idle_timer.cancel();
    c->DropDeadline();
  });
  return std::unique_ptr<http::RawConn>(new HijackedConn(c_));
}

namespace {

// Compares whole comma-separated items, ignoring case: "keep-alive, Upgrade" holds "upgrade",
// while "upgraded" does not.
bool HeaderHasToken(const http::Headers& h, std::string_view name, std::string_view token) {
  for (std::string_view v : h.Values(name)) {
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view part = TrimSpace(v.substr(0, comma));
      if (http::EqualFold(part, token)) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

Result<std::shared_ptr<http::WebSocket>> ConnWriter::Upgrade(const http::Request& req, const http::WebSocketOptions& o) {
  // The I/O thread is excluded also because fut.get() below blocks until work posted to the strand
  // has run.
  if (hijacked_ || wrote_header_ || streaming_ || failed_ || on_io_thread_ || c_->srv->stopping) {
    return http::ErrNotSupported;
  }
  const http::Headers& h = req.headers;
  if (req.method != "GET" || !HeaderHasToken(h, "Connection", "upgrade") || !HeaderHasToken(h, "Upgrade", "websocket") ||
      TrimSpace(h.Get("Sec-WebSocket-Version")) != "13" || TrimSpace(h.Get("Sec-WebSocket-Key")).empty()) {
    return http::ErrNotWebSocket;
  }
  auto breq = std::make_shared<bhttp::request<bhttp::empty_body>>();
  breq->method_string(req.method);
  breq->target(req.target);
  breq->version(11);
  for (const auto& [name, value] : h.fields()) breq->insert(name, value);
  // Set only after the checks, so a handler told ErrNotWebSocket can still answer normally. From
  // here Finish sends nothing, even when the handshake fails.
  hijacked_ = true;
  c_->srv->Remove(c_);
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto fut = done->get_future();
  auto conn = std::make_shared<std::shared_ptr<WsConn>>();
  auto c = c_;
  net::post(c->stream.get_executor(), [c, conn, breq, done, o] {
    c->StopWatch();
    c->handed_off = false;
    c->idle_timer.cancel();
    c->DropDeadline();
    {
      std::lock_guard lock(c->send_mu);
      c->send_open = false;  // the descriptor belongs to the WebSocket now
    }
    beast::error_code ec;
    // Ends the operations still pending on the socket before it is moved into the WebSocket.
    c->stream.socket().cancel(ec);
    c->stream.expires_never();
    auto ws = std::make_shared<WsConn>(c->srv, std::move(c->stream), o);
    {
      std::lock_guard lock(c->srv->ws_mu);
      c->srv->sockets[ws.get()] = ws;
    }
    *conn = ws;
    c->closed = true;  // the socket lives on in the WebSocket
    ws->Accept(breq, done);
  });
  // Holds the handler's thread until the handshake's outcome is known; *conn was filled before
  // Accept was given the promise, so it can be read after this.
  beast::error_code ec = fut.get();
  if (ec) return Errorf("http: websocket handshake: {}", ec.message());
  return std::shared_ptr<http::WebSocket>(*conn);
}

}  // namespace daze::httpserver
