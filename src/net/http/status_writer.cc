// A held status sent at the first byte, flush or abort, and the status a
// taken-over connection or WebSocket upgrade counts as.
#include "net/http/status_writer.h"

namespace daze::http {

void StatusWriter::WriteHeader(int status) {
  if (sent_) return;
  if (pass_ == Pass::kHeld) held_ = status;
  else Send(status);
}

void StatusWriter::Commit() {
  // Zero means no status is held, which is also so under kAtOnce, where a body without WriteHeader
  // goes out as 200.
  if (!sent_) Send(held_ == 0 ? 200 : held_);
}

void StatusWriter::Send(int status) {
  sent_ = true;
  status_ = status;
  inner_.WriteHeader(status);
}

Error StatusWriter::Write(std::string_view data) {
  Commit();
  return inner_.Write(data);
}

Error StatusWriter::SendFile(int fd, uint64_t offset, uint64_t length) {
  Commit();
  return inner_.SendFile(fd, offset, length);
}

Error StatusWriter::Flush() {
  if (pass_ == Pass::kHeld) Commit();
  return inner_.Flush();
}

void StatusWriter::Abort() {
  if (pass_ == Pass::kHeld) Commit();
  inner_.Abort();
}

Result<std::unique_ptr<RawConn>> StatusWriter::Hijack() {
  auto conn = inner_.Hijack();
  // Set only on success, so a failed takeover leaves the handler free to send a status; afterwards
  // WriteHeader and Commit do nothing, and status_ keeps its value.
  if (conn.ok()) sent_ = true;
  return conn;
}

Result<std::shared_ptr<WebSocket>> StatusWriter::Upgrade(const Request& req, const WebSocketOptions& o) {
  if (pass_ == Pass::kHeld) return ErrNotSupported;
  auto ws = inner_.Upgrade(req, o);
  // A status sent earlier stays the recorded one; otherwise 101 is noted without Send, so inner_
  // gets no WriteHeader for it.
  if (ws.ok() && !sent_) {
    sent_ = true;
    status_ = 101;
  }
  return ws;
}

}  // namespace daze::http
