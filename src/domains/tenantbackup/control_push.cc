// The backup push: the export writes into a pipe without buffer on a task
// of its own, the upload reads from it; each side waits for the other, so
// the archive is never held whole and never touches the disk.
#include <thread>

#include "base/buildinfo/buildinfo.h"
#include "base/logging/logging.h"
#include "domains/tenantbackup/control.h"
#include "domains/tenantbackup/pipe.h"

namespace daze::tenantbackup {

Error PushBackup(const Context& ctx, const controlplane::Client& cp, const backup::Options& opts) {
  Pipe pipe;
  Pipe::Writer writer(pipe);
  Pipe::Reader reader(pipe);
  // The export ends with the upload: an upload that failed before the
  // export wrote anything does not wait for a whole export.
  auto [export_ctx, end_export] = WithCancel(ctx);
  std::thread exporter([&, export_ctx = export_ctx] {
    auto manifest = backup::Export(export_ctx, writer, opts);
    pipe.CloseWrite(manifest ? Error{} : manifest.error());
  });
  auto pushed = cp.UploadBackup(ctx, reader);
  reader.Close();
  end_export();
  exporter.join();
  if (!pushed) {
    logging::Error("backup push failed", {logging::Err(pushed.error())});
    return pushed.error();
  }
  logging::Info("backup pushed", {{"backup", pushed->id}, {"bytes", pushed->sizeBytes}});
  return {};
}

void ReportVersion(const Context& ctx, const controlplane::Client& cp, const std::string& channel) {
  if (!cp.Enabled()) return;
  auto [limited, cancel] = WithTimeout(ctx, std::chrono::seconds(30));
  Error e = cp.ReportVersion(limited, buildinfo::Revision(), channel);
  cancel();
  // A report cut short by the process stopping is no failure.
  if (e && !ctx.Err()) logging::Warn("version report failed", {logging::Err(e)});
}

}  // namespace daze::tenantbackup
