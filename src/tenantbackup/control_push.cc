// The backup push: the export writes into a pipe without buffer on a task
// of its own, the upload reads from it; each side waits for the other, so
// the archive is never held whole and never touches the disk.
#include <thread>

#include "logging/logging.h"
#include "tenantbackup/control.h"
#include "tenantbackup/pipe.h"

namespace daze::tenantbackup {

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
