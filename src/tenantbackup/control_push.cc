// The backup push: the export writes into a pipe without buffer on a task
// of its own, the upload reads from it; each side waits for the other, so
// the archive is never held whole and never touches the disk.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "logging/logging.h"
#include "tenantbackup/control.h"

namespace daze::tenantbackup {

namespace {

const Error ErrPipeClosed = Error::New("backup push: upload ended before the archive");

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

}  // namespace

Error PushBackup(const Context& ctx, const controlplane::Client& cp, const backup::Options& opts) {
  Pipe pipe;
  Pipe::Writer writer(pipe);
  Pipe::Reader reader(pipe);
  std::thread exporter([&] {
    auto manifest = backup::Export(ctx, writer, opts);
    pipe.CloseWrite(manifest ? Error{} : manifest.error());
  });
  auto pushed = cp.UploadBackup(ctx, reader);
  reader.Close();
  exporter.join();
  if (!pushed) {
    logging::Error("backup push failed", {logging::Err(pushed.error())});
    return pushed.error();
  }
  logging::Info("backup pushed", {{"backup", pushed->id}, {"bytes", pushed->sizeBytes}});
  return {};
}

}  // namespace daze::tenantbackup
