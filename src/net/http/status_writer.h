// The status writer: a response writer in front of another that knows the
// status the answer went out with. The request log and the request metrics
// read it after the handler; the API chain holds the status back with it
// until the first byte, so a stage may still replace it.
#pragma once

#include <memory>
#include <string_view>

#include "net/http/http.h"

namespace daze::http {

class StatusWriter final : public ResponseWriter {
 public:
  // When the status goes on to the writer behind.
  enum class Pass {
    // With the first WriteHeader; later ones are dropped.
    kAtOnce,
    // Held back until the first byte, a flush, an abort or Commit; the last
    // WriteHeader before wins. A handed-over connection ends the hold
    // without a status, and no WebSocket handshake is answered
    // (ErrNotSupported).
    kHeld,
  };

  explicit StatusWriter(ResponseWriter& inner, Pass pass = Pass::kAtOnce) : inner_(inner), pass_(pass) {}

  Headers& header() override { return inner_.header(); }
  void WriteHeader(int status) override;
  Error Write(std::string_view data) override;
  Error Flush() override;
  Error SendFile(int fd, uint64_t offset, uint64_t length) override;
  int RefusedWith() const override { return inner_.RefusedWith(); }
  void Abort() override;
  Result<std::unique_ptr<RawConn>> Hijack() override;
  Result<std::shared_ptr<WebSocket>> Upgrade(const Request& req, const WebSocketOptions& o) override;

  // Sends the status now unless it went out already: the one held back, or
  // 200.
  void Commit();
  // The status the answer went out with: the first one sent, 200 for a body
  // without one, 101 for an answered WebSocket handshake; 200 before any;
  // the transport's when it answered in place of the handler.
  int status() const {
    const int refused = RefusedWith();
    return refused != 0 ? refused : status_;
  }

 private:
  void Send(int status);

  ResponseWriter& inner_;
  Pass pass_;
  int held_ = 0;
  int status_ = 200;
  bool sent_ = false;
};

}  // namespace daze::http
