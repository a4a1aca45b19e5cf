// Tenant backup operations of the API: the tenant archive streamed to an
// administrator, the manifest an export would carry now, and the restore of
// an uploaded archive (the one operation a copy answers while it waits for
// its archive).
//
//   tenantbackup::Attach(srv);  // as domains::Attach does
#pragma once

#include "apigen/api.h"
#include "backup/backup.h"
#include "handlers/handlers.h"

namespace daze::tenantbackup {

// The archive options of the server: its pool, blob store, direct database
// URL, tenant slug, build revision and sealing key.
backup::Options backupOptions(handlers::Frame& srv);

// The API records of a manifest and of a restore's report: never null lists
// or objects.
apigen::BackupManifest backupManifestToAPI(const backup::Manifest& m);
apigen::RestoreReport restoreReportToAPI(const backup::Report& r);

class API final : public apigen::AdminServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  apigen::Reply ExportTenantBackup(const Context& ctx, apigen::ExportTenantBackupRequestObject& request) override;
  apigen::Reply GetTenantBackupManifest(const Context& ctx,
                                        apigen::GetTenantBackupManifestRequestObject& request) override;
  apigen::Reply RestoreTenantBackup(const Context& ctx, apigen::RestoreTenantBackupRequestObject& request) override;

 private:
  handlers::Frame& srv_;
};

// Sets the server's admin operations to these adapters (the others of the
// part stay unimplemented).
void Attach(handlers::Frame& srv);

}  // namespace daze::tenantbackup
