// An unbuffered pipe between an archive export on one thread and its
// reader (an answer body or an upload) on another: every write waits until
// the reader has taken all of its bytes, so the archive is never held in
// memory.
#pragma once

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "backup/backup.h"
#include "core/error.h"

namespace daze::tenantbackup {

class ArchivePipe {
 public:
  // `closed` is what a write meets once the reader is gone, and what a read
  // meets after its own end was closed.
  explicit ArchivePipe(Error closed) : closed_(std::move(closed)) {}

  // The writing end as an export's sink.
  class Sink final : public backup::Sink {
   public:
    explicit Sink(ArchivePipe& p) : p_(p) {}
    Error Write(std::string_view data) override { return p_.Write(data); }

   private:
    ArchivePipe& p_;
  };

  Error Write(std::string_view data) {
    std::unique_lock lock(mu_);
    if (read_closed_) return closed_;
    pending_ = data;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pending_.empty() || read_closed_; });
    if (!pending_.empty()) {
      pending_ = {};
      return closed_;
    }
    return {};
  }
  // Ends the stream: a nil error reads as its end, any other in its place.
  void CloseWrite(Error err) {
    std::lock_guard lock(mu_);
    write_closed_ = true;
    err_ = std::move(err);
    cv_.notify_all();
  }
  Result<size_t> Read(char* buf, size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_.empty() || write_closed_ || read_closed_; });
    if (read_closed_) return closed_;
    if (pending_.empty()) {
      if (err_) return err_;
      return size_t{0};
    }
    const size_t k = std::min(n, pending_.size());
    std::memcpy(buf, pending_.data(), k);
    pending_.remove_prefix(k);
    if (pending_.empty()) cv_.notify_all();
    return k;
  }
  void CloseRead() {
    std::lock_guard lock(mu_);
    read_closed_ = true;
    cv_.notify_all();
  }

 private:
  const Error closed_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool write_closed_ = false, read_closed_ = false;
  Error err_;
};

}  // namespace daze::tenantbackup
