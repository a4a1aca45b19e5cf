// Mounting the CardDAV address book with the firm's name and its sharing setting,
// unless the server is read-only.
#include "cmd/daze/dav.h"

#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "directory/carddav/carddav.h"

namespace daze::cmd {

std::string orgFirmName(const Context& ctx, dbx::Pool& pool) { return orgsettings::FirmName(ctx, dbx::Handle(pool)); }

void mountDAV(router::Router& r, dbx::Pool& pool, const processconfig::Config& cfg) {
  if (cfg.server.read_only) return;
  const std::string& auth = cfg.server.auth;
  carddav::Mount(r, {.Pool = &pool,
                     .AllowOwnerless = auth.empty() || auth == "off",
                     .FirmName = [&pool](const Context& ctx) { return orgFirmName(ctx, pool); },
                     .Sharing =
                         [&pool](const Context& ctx) {
                           auto settings = orgsettings::GetOrganizationSettings(ctx, dbx::Handle(pool));
                           return settings.ok() && settings->ContactsSharingEnabled;
                         }});
}

}  // namespace daze::cmd
