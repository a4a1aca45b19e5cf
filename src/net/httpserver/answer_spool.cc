// A long answer's pieces between the handler's thread that makes them and the
// strand that sends them as the client takes them: memory, a temporary file
// beyond the memory bound (its sent ranges given back), and files sent from
// their own descriptors.
#include "net/httpserver/answer_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/asio/post.hpp>

#include "net/httpserver/conn.h"
#include "net/httpserver/wire.h"

namespace daze::httpserver {

namespace {

// The most of one Push that becomes one piece, and the most of a file read
// for one write.
constexpr size_t kMaxPiece = 1 << 20;
constexpr size_t kFileRead = 256 << 10;

bool WriteAllAt(int fd, std::string_view data, uint64_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

AnswerSpool::AnswerSpool(std::shared_ptr<Conn> c, std::string counted)
    : c_(std::move(c)),
      counted_(std::move(counted)),
      memory_cap_(c_->srv->opts.answer_memory_bytes),
      ahead_cap_(std::max(c_->srv->opts.answer_spool_bytes, c_->srv->opts.answer_memory_bytes)) {}

AnswerSpool::~AnswerSpool() {
  for (Piece& p : pieces_) {
    if (p.own) ::close(p.fd);
  }
  if (file_ >= 0) ::close(file_);
  c_->srv->GiveLong(counted_);
}

Error AnswerSpool::WaitForRoom(std::unique_lock<std::mutex>& lock) {
  // Bounded by the client: each write that takes nothing within the I/O
  // timeout fails, and so does every write once the connection is closed.
  room_.wait(lock, [&] { return failed_ || (ahead_ <= ahead_cap_ && (!file_failed_ || in_memory_ <= memory_cap_)); });
  return failed_;
}

Error AnswerSpool::Push(std::string_view bytes) {
  while (!bytes.empty()) {
    std::unique_lock lock(mu_);
    if (Error err = WaitForRoom(lock)) return err;
    const size_t n = std::min(bytes.size(), kMaxPiece);
    Piece p;
    if (in_memory_ + n > memory_cap_ && !file_failed_) {
      // Only this thread writes the file, always past what the strand reads.
      lock.unlock();
      if (file_ < 0) file_ = OpenTempFile(c_->srv->opts.temp_dir);
      if (file_ < 0 || !WriteAllAt(file_, bytes.substr(0, n), file_end_)) {
        file_failed_ = true;  // the rest waits in memory, a bound at a time
      } else {
        p.fd = file_;
        p.offset = file_end_;
        p.length = n;
        file_end_ += n;
      }
      lock.lock();
      if (file_failed_) {
        if (Error err = WaitForRoom(lock)) return err;
      }
    }
    if (p.fd < 0) {
      p.bytes.assign(bytes.substr(0, n));
      in_memory_ += n;
    }
    ahead_ += n;
    Queue(std::move(p), lock);
    bytes.remove_prefix(n);
  }
  return {};
}

Error AnswerSpool::PushFile(int fd, uint64_t offset, uint64_t length) {
  if (length == 0) return {};
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Errorf("http: keep the answer's file: {}", std::strerror(errno));
  std::unique_lock lock(mu_);
  if (failed_) {
    ::close(own);
    return failed_;
  }
  // A file costs no room: it is not counted ahead.
  Queue(Piece{.fd = own, .own = true, .offset = offset, .length = length}, lock);
  return {};
}

void AnswerSpool::Queue(Piece p, std::unique_lock<std::mutex>&) {
  pieces_.push_back(std::move(p));
  if (pumping_) return;
  pumping_ = true;
  net::post(c_->stream.get_executor(), [self = shared_from_this()] { self->Pump(); });
}

void AnswerSpool::Finish(std::function<void(beast::error_code)> done) {
  std::unique_lock lock(mu_);
  finished_ = true;
  if (failed_ || (!pumping_ && pieces_.empty())) {
    const beast::error_code ec = failed_ec_;
    lock.unlock();
    return done(ec);
  }
  done_ = std::move(done);
}

void AnswerSpool::Pump() {
  auto msg = std::make_shared<std::string>();
  size_t spooled = 0;
  beast::error_code read_failed;
  {
    std::unique_lock lock(mu_);
    if (pieces_.empty() || failed_) {
      pumping_ = false;
      if (!finished_ || !done_) return;
      auto done = std::move(done_);
      done_ = nullptr;
      const beast::error_code ec = failed_ec_;
      lock.unlock();
      return done(ec);
    }
    Piece& p = pieces_.front();
    if (p.fd < 0) {
      in_memory_ -= p.bytes.size();
      spooled = p.bytes.size();
      msg->swap(p.bytes);
      pieces_.pop_front();
    } else {
      msg->resize(static_cast<size_t>(std::min<uint64_t>(p.length, kFileRead)));
      ssize_t n;
      do {
        n = ::pread(p.fd, msg->data(), msg->size(), static_cast<off_t>(p.offset));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        read_failed = n == 0 ? beast::error_code(net::error::eof) : beast::error_code(errno, beast::system_category());
      } else {
        msg->resize(static_cast<size_t>(n));
        if (!p.own) {
          // The sent range of the spool file gives its room back.
          spooled = static_cast<size_t>(n);
          (void)::fallocate(p.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(p.offset), n);
        }
        p.offset += static_cast<uint64_t>(n);
        p.length -= static_cast<uint64_t>(n);
        if (p.length == 0) {
          if (p.own) ::close(p.fd);
          pieces_.pop_front();
        }
      }
    }
  }
  if (read_failed) return Wrote(0, read_failed);
  c_->WriteOut(std::shared_ptr<const std::string>(msg),
               [self = shared_from_this(), spooled](beast::error_code ec) { self->Wrote(spooled, ec); });
}

void AnswerSpool::Wrote(size_t spooled, beast::error_code ec) {
  {
    std::lock_guard lock(mu_);
    ahead_ -= std::min<uint64_t>(ahead_, spooled);
    if (ec && !failed_) {
      failed_ = c_->write_stalled ? ClientStalled(c_->srv->opts.io_timeout) : WriteFailed(ec);
      failed_ec_ = ec;
      for (Piece& p : pieces_) {
        if (p.own) ::close(p.fd);
      }
      pieces_.clear();
      in_memory_ = 0;
    }
  }
  room_.notify_all();
  Pump();
}

}  // namespace daze::httpserver
