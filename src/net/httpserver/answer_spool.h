// Internal to this package: the bytes of a long answer that its client has
// not taken yet, sent by the connection's strand as the client takes them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/core/error.h"
#include <boost/beast/core/error.hpp>

#include "net/httpserver/asio.h"

namespace daze::httpserver {

struct Conn;

// A long answer on its way out. The handler's thread queues its pieces and
// goes on (up to a bound ahead of the client, beyond which it waits); the
// strand writes them one after the other under the I/O timeout's progress
// rule. Bytes up to the memory bound wait in memory, more in an unlinked
// temporary file; a file the handler sends waits as its own descriptor and
// range. The answer's place among the long answers is given back when the
// spool goes.
class AnswerSpool : public std::enable_shared_from_this<AnswerSpool> {
 public:
  // `counted`: the address whose place it holds ("" when none).
  AnswerSpool(std::shared_ptr<Conn> c, std::string counted);
  ~AnswerSpool();
  AnswerSpool(const AnswerSpool&) = delete;
  AnswerSpool& operator=(const AnswerSpool&) = delete;

  // On the handler's thread: queues bytes; the error of a failed write (the
  // client stopped taking the answer or left), then and ever after.
  Error Push(std::string_view bytes);
  // On the handler's thread: queues `length` bytes of the file `fd` from
  // `offset`; the spool keeps a descriptor of its own.
  Error PushFile(int fd, uint64_t offset, uint64_t length);
  // On the strand, once the handler has queued all: `done` runs on the
  // strand when every byte went out, or with the error of the write that
  // failed.
  void Finish(std::function<void(beast::error_code)> done);

 private:
  struct Piece {
    std::string bytes;
    int fd = -1;  // a file's range instead of bytes
    bool own = false;  // the descriptor is the piece's (else the spool file)
    uint64_t offset = 0, length = 0;
  };

  // Waits while more than the bound is ahead of the client; the failure.
  Error WaitForRoom(std::unique_lock<std::mutex>& lock);
  // Queues a piece and starts the strand's writing if it is idle.
  void Queue(Piece p, std::unique_lock<std::mutex>& lock);
  // On the strand: writes the next piece, or ends.
  void Pump();
  void Wrote(size_t n, beast::error_code ec);

  const std::shared_ptr<Conn> c_;
  const std::string counted_;
  const uint64_t memory_cap_, ahead_cap_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<Piece> pieces_;  // guarded by mu_
  uint64_t ahead_ = 0;        // bytes queued or being written, guarded by mu_
  uint64_t in_memory_ = 0;    // bytes of the queued pieces held in memory, guarded by mu_
  bool pumping_ = false;      // the strand writes or is about to, guarded by mu_
  bool finished_ = false;     // guarded by mu_
  Error failed_;              // guarded by mu_
  beast::error_code failed_ec_;
  std::function<void(beast::error_code)> done_;  // strand only
  // The file behind pieces beyond the memory bound, written by the
  // handler's thread only.
  int file_ = -1;
  bool file_failed_ = false;
  uint64_t file_end_ = 0;
};

}  // namespace daze::httpserver
