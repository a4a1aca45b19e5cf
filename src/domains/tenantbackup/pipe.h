// A pipe without a buffer between an archive's writer and its reader: each
// write is handed over only once the reader has taken all of it, so an
// archive is never held whole. The backup push and the export answer use it.
#pragma once

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/core/error.h"
#include "domains/tenantbackup/backup/backup.h"
#include "net/http/http.h"

namespace daze::tenantbackup {

// A write or read after the reading end was closed.
inline const Error ErrPipeClosed = Error::New("archive pipe: the reader is gone");

// One write is handed over only once the reader has taken all of it.
class Pipe {
 public:
  // The writing end: blocks until the reader took the bytes or closed.
  class Writer final : public backup::Sink {
   public:
    explicit Writer(Pipe& p) : p_(p) {}
    Error Write(std::string_view data) override { return p_.Write(data); }

   private:
    Pipe& p_;
  };
  // The reading end.
  class Reader final : public http::ByteStream {
   public:
    explicit Reader(Pipe& p) : p_(p) {}
    Result<size_t> Read(char* buf, size_t n) override { return p_.Read(buf, n); }
    void Close() override { p_.CloseRead(); }

   private:
    Pipe& p_;
  };

  Error Write(std::string_view data) {
    std::unique_lock<std::mutex> l(mu_);
    if (read_closed_) return ErrPipeClosed;
    pending_ = data;
    cv_.notify_all();
    cv_.wait(l, [&] { return pending_.empty() || read_closed_; });
    if (!pending_.empty()) {
      pending_ = {};
      return ErrPipeClosed;
    }
    return {};
  }
  // Ends the archive: a nil error reads as its end, any other in its place.
  void CloseWrite(Error err) {
    std::lock_guard<std::mutex> l(mu_);
    write_closed_ = true;
    write_err_ = std::move(err);
    cv_.notify_all();
  }
  Result<size_t> Read(char* buf, size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return !pending_.empty() || write_closed_ || read_closed_; });
    if (read_closed_) return ErrPipeClosed;
    if (pending_.empty()) {
      if (write_err_) return write_err_;
      return size_t{0};
    }
    size_t k = std::min(n, pending_.size());
    std::memcpy(buf, pending_.data(), k);
    pending_.remove_prefix(k);
    if (pending_.empty()) cv_.notify_all();
    return k;
  }
  void CloseRead() {
    std::lock_guard<std::mutex> l(mu_);
    read_closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool write_closed_ = false;
  bool read_closed_ = false;
  Error write_err_;
};


}  // namespace daze::tenantbackup
