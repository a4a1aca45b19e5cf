// Tenant backup operations of the API: the tenant archive streamed to an
// administrator, the manifest an export would carry now, and the restore of
// an uploaded archive (the one operation a copy answers while it waits for
// its archive).
//
//   tenantbackup::Attach(srv);  // as assembly::Attach does, before AttachControl
//
// The archive options are ArchiveOptions (control.h).
#pragma once

#include "api/apigen/parts/admin.h"
#include "domains/tenantbackup/backup/backup.h"
#include "domains/tenantbackup/control.h"
#include "frame/frame.h"

namespace daze::tenantbackup {

// The API records of a manifest and of a restore's report: never null lists
// or objects.
apigen::BackupManifest backupManifestToAPI(const backup::Manifest& m);
apigen::RestoreReport restoreReportToAPI(const backup::Report& r);

class API final : public apigen::AdminServer {
 public:
  explicit API(frame::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  apigen::Reply ExportTenantBackup(const Context& ctx, apigen::ExportTenantBackupRequestObject& request) override;
  apigen::Reply GetTenantBackupManifest(const Context& ctx,
                                        apigen::GetTenantBackupManifestRequestObject& request) override;
  apigen::Reply RestoreTenantBackup(const Context& ctx, apigen::RestoreTenantBackupRequestObject& request) override;

 private:
  frame::Frame& srv_;
};

// Sets the server's admin operations to these adapters; the control-plane
// adapter attached after them serves the rest of the part.
void Attach(frame::Frame& srv);

}  // namespace daze::tenantbackup
