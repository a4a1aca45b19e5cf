// The backups that the operator's control plane keeps for this deployment,
// and the snapshot instances booted from them, at the API: list, take now,
// download, boot a copy and shut it down; and the nightly push of a fresh
// archive to the control plane.
//
//   tenantbackup::AttachControl(srv);  // as assembly::Attach does
//   ...
//   controlplane::Client cp = tenantbackup::ControlClient(cfg);
//   Error e = tenantbackup::PushBackup(ctx, cp, tenantbackup::ArchiveOptions(srv));
//
// A deployment without control plane (self-hosted, or one whose control
// plane refuses its token) answers the list with `available` false and the
// other operations 501 "control_plane_unconfigured".
#pragma once

#include <memory>
#include <string>

#include "api/apigen/parts/admin.h"
#include "config/processconfig/processconfig.h"
#include "data/jobs/jobs.h"
#include "domains/tenantbackup/backup/backup.h"
#include "frame/frame.h"
#include "services/controlplane/controlplane.h"

namespace daze::tenantbackup {

// The process's control-plane client from the configuration: disabled when
// the instance sends nothing outbound (a throwaway copy, a read-only snapshot
// not frozen for an import) or when URL or token are blank.
controlplane::Client ControlClient(const processconfig::Config& cfg);

// The archive options of the server's export: pool, direct DSN, blob store,
// slug of the public host, build revision and secret key.
backup::Options ArchiveOptions(const frame::Frame& srv);

// Streams a fresh archive of the workspace into the control plane's upload
// without storing it: the export runs on a task of its own and writes into
// a pipe the upload reads. Logs INFO "backup pushed" (backup, bytes) or
// ERROR "backup push failed" and returns the upload's error.
Error PushBackup(const Context& ctx, const controlplane::Client& cp, const backup::Options& opts);

// The job kind "backup_push": one PushBackup per run, within one hour.
class BackupPushWorker final : public jobs::Worker {
 public:
  BackupPushWorker(controlplane::Client cp, backup::Options opts) : cp_(std::move(cp)), opts_(std::move(opts)) {}
  std::string Kind() const override { return "backup_push"; }
  Error Work(const Context& ctx, const jobs::Job&) override { return PushBackup(ctx, cp_, opts_); }
  jobs::nanoseconds Timeout() const override { return std::chrono::hours(1); }

 private:
  controlplane::Client cp_;
  backup::Options opts_;
};

// Reports the build revision and release channel to the control plane once,
// within 30 s; a failure only logs WARN "version report failed" (not when
// `ctx` ended: the process is stopping). Nothing without a control plane.
void ReportVersion(const Context& ctx, const controlplane::Client& cp, const std::string& channel);

// The five control-plane operations of the "admin/backup" part. The other
// operations of the part go to `next` (another adapter of the part), or
// answer as unimplemented without one.
class ControlAPI final : public apigen::AdminServer {
 public:
  ControlAPI(frame::Frame& srv, controlplane::Client cp, apigen::AdminServer* next)
      : srv_(srv), cp_(std::move(cp)), next_(next) {}
  ControlAPI(const ControlAPI&) = delete;
  ControlAPI& operator=(const ControlAPI&) = delete;

  apigen::Reply ListTenantBackups(const Context& ctx, apigen::ListTenantBackupsRequestObject& request) override;
  apigen::Reply CreateTenantBackup(const Context& ctx, apigen::CreateTenantBackupRequestObject& request) override;
  apigen::Reply DownloadTenantBackup(const Context& ctx, apigen::DownloadTenantBackupRequestObject& request) override;
  apigen::Reply CreateBackupInstance(const Context& ctx, apigen::CreateBackupInstanceRequestObject& request) override;
  apigen::Reply DeleteBackupInstance(const Context& ctx, apigen::DeleteBackupInstanceRequestObject& request) override;

  apigen::Reply ExportTenantBackup(const Context& ctx, apigen::ExportTenantBackupRequestObject& request) override;
  apigen::Reply GetTenantBackupManifest(const Context& ctx,
                                        apigen::GetTenantBackupManifestRequestObject& request) override;
  apigen::Reply RestoreTenantBackup(const Context& ctx, apigen::RestoreTenantBackupRequestObject& request) override;

  const controlplane::Client& client() const { return cp_; }

 private:
  frame::Frame& srv_;
  controlplane::Client cp_;
  apigen::AdminServer* next_;
};

// The problem of a failed control-plane call: 501 for no control plane or a
// refused token (401/403), 404 and 409 with the control plane's detail, else
// 502 "control_plane_unavailable" (logged as ERROR "control plane call
// failed").
problem::Problem ControlPlaneProblem(const Error& err);

// Serves the five operations on the server with a client built from its
// configuration (`cp` when given, for tests); the part's other operations
// stay with the adapter attached before.
void AttachControl(frame::Frame& srv, std::optional<controlplane::Client> cp = std::nullopt);

}  // namespace daze::tenantbackup
