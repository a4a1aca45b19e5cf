// Internal to this package: the response writer a handler answers with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpserver {

struct Conn;
class AnswerSpool;

// The response writer handed to handlers. Runs on a worker. An answer that
// fits one buffer is sent when the handler returns; a longer one (or one
// flushed, or sent from a file) takes a place among the long answers and
// goes to its spool, which the connection's strand sends as the client
// takes it, so the handler returns without waiting for a slow client.
class ConnWriter : public http::ResponseWriter {
 public:
  // `on_io_thread`: the handler runs on the connection's own I/O thread, so
  // nothing may wait for a write: the whole answer goes out after it.
  // `cancel` ends the request's context when a write fails.
  ConnWriter(std::shared_ptr<Conn> c, bool head, bool keep_alive, bool http10, bool on_io_thread = false,
             std::function<void(Error)> cancel = nullptr)
      : c_(std::move(c)),
        head_(head),
        keep_alive_(keep_alive),
        http10_(http10),
        on_io_thread_(on_io_thread),
        cancel_(std::move(cancel)) {}

  http::Headers& header() override { return headers_; }

  void WriteHeader(int status) override;
  Error Write(std::string_view data) override;
  Error Flush() override;
  Error SendFile(int fd, uint64_t offset, uint64_t length) override;
  int RefusedWith() const override { return refused_; }

  // Completes the answer: the bytes still to send go to *out (the caller
  // writes them without waiting) or, for a long answer, to its spool;
  // returns whether the connection may be reused afterwards.
  bool Finish(std::string* out_bytes);

  void Abort() override;
  bool failed() const { return static_cast<bool>(failed_); }
  bool hijacked() const { return hijacked_; }
  // Pieces of the answer went out before it was complete.
  bool streamed() const { return streaming_; }
  // A long answer's pieces not yet sent (null for any other answer).
  const std::shared_ptr<AnswerSpool>& spool() const { return spool_; }
  void ForceClose() { close_ = true; }

  Result<std::unique_ptr<http::RawConn>> Hijack() override;
  Result<std::shared_ptr<http::WebSocket>> Upgrade(const http::Request& req, const http::WebSocketOptions& o) override;

 private:
  static constexpr size_t kBuffer = 64 * 1024;

  void Head(std::string* out, bool chunked);
  void AppendChunk(std::string* out);
  Error StreamOut();
  // Queues bytes of a long answer.
  Error Send(std::string_view data);
  // Sets the failure of a write and ends the request's context for it.
  Error Fail(Error err);

  std::shared_ptr<Conn> c_;
  bool head_, keep_alive_, http10_, on_io_thread_;
  std::function<void(Error)> cancel_;
  http::Headers headers_, sent_headers_;
  bool wrote_header_ = false;
  int status_ = 200;
  std::string body_;
  size_t head_bytes_ = 0;
  bool streaming_ = false, chunked_ = false, has_length_ = false, close_ = false;
  std::string declared_length_;
  Error failed_;
  bool hijacked_ = false;
  std::shared_ptr<AnswerSpool> spool_;
  // The status of the refusal sent in place of a long answer (0: none).
  int refused_ = 0;
};

}  // namespace daze::httpserver
