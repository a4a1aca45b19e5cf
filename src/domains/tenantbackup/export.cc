// The export operation: the archive written by a background task into a pipe
// without a buffer, read by the answer as the client takes it.
#include <atomic>
#include <memory>
#include <thread>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "domains/tenantbackup/pipe.h"
#include "domains/tenantbackup/streamed.h"
#include "domains/tenantbackup/tenantbackup.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::tenantbackup {
namespace {

// The answer's body: the byte already taken, then the rest of the pipe.
// Closing it closes the pipe's reading end and waits for the export task.
class ResumedStream final : public http::ByteStream {
 public:
  ResumedStream(std::shared_ptr<Pipe> pipe, std::thread task, char first)
      : pipe_(std::move(pipe)), task_(std::move(task)), first_(first) {}
  ~ResumedStream() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (!first_taken_) {
      first_taken_ = true;
      buf[0] = first_;
      return size_t{1};
    }
    return pipe_->Read(buf, n);
  }
  void Close() override {
    pipe_->CloseRead();
    if (task_.joinable()) task_.join();
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  std::thread task_;
  char first_;
  bool first_taken_ = false;
};

// Downloads at once in this process. Each keeps the files its snapshot was
// read into until its client has taken the archive; one more is refused.
constexpr int kDownloadsAtOnce = 2;
std::atomic<int> downloads{0};

// One download's place, given back when the export task ends.
class DownloadSlot {
 public:
  static std::shared_ptr<DownloadSlot> Take() {
    if (downloads.fetch_add(1) >= kDownloadsAtOnce) {
      downloads.fetch_sub(1);
      return nullptr;
    }
    return std::make_shared<DownloadSlot>();
  }
  ~DownloadSlot() { downloads.fetch_sub(1); }
};

}  // namespace

apigen::Reply API::ExportTenantBackup(const Context& ctx, apigen::ExportTenantBackupRequestObject&) {
  std::shared_ptr<DownloadSlot> slot = DownloadSlot::Take();
  if (!slot) {
    return frame::answer(problem::FromError(Error::Wrapping(
        fmt::format("{} backup downloads are in progress; try again once one has finished", kDownloadsAtOnce),
        {ErrBusy})));
  }
  const backup::Options opts = ArchiveOptions(srv_);
  const frame::Actor actor = frame::actorAttr(ctx);
  auto pipe = std::make_shared<Pipe>();
  std::thread task([pipe, opts, actor, ctx, slot = std::move(slot)] {
    Pipe::Writer sink(*pipe);
    Result<backup::Manifest> m = backup::Export(ctx, sink, opts);
    if (!m.ok()) {
      // An archive whose client stopped taking it or left ends where the
      // answer ended; the transport or the answer's failed write has said
      // why, and the export itself did not fail.
      const Error cause = ctx.Cause();
      const bool client = ctx.Done() && (Is(cause, http::ErrClientStalled) || Is(cause, http::ErrClientClosed));
      if (!client) {
        logging::Error("tenant export failed",
                       {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}, logging::Err(m.error())});
      }
      pipe->CloseWrite(m.error());
      return;
    }
    std::string payloads;
    for (const std::string& p : m->Payloads) payloads += (payloads.empty() ? "" : " ") + p;
    logging::Info("tenant exported", {{"actor.subject", actor.Subject},
                                      {"actor.employee", actor.Employee},
                                      {"tenant", m->TenantSlug},
                                      {"payloads", payloads}});
    pipe->CloseWrite({});
  });

  // The answer begins once the archive's first byte exists.
  char first = 0;
  Result<size_t> got = pipe->Read(&first, 1);
  if (!got.ok() || *got == 0) {
    pipe->CloseRead();
    task.join();
    return frame::answer(
        problem::Internal(got.ok() ? Error::New("tenant export ended without writing") : got.error()));
  }
  apigen::ExportTenantBackup200ApplicationzipResponse r;
  r.Headers.ContentDisposition =
      "attachment; filename=\"" + backup::ArchiveName(opts.Slug, Now()) + "\"";
  r.Body = std::make_unique<ResumedStream>(pipe, std::move(task), first);
  return Streamed(std::move(r));
}

}  // namespace daze::tenantbackup
