// The read-only address book on the root router.
#pragma once

#include <string>

#include "base/core/context.h"
#include "config/processconfig/processconfig.h"
#include "data/dbx/dbx.h"
#include "net/router/router.h"

namespace daze::cmd {

// The firm's display name for the address book: "org.name" trimmed, "nuv"
// when it is blank or the settings cannot be read.
std::string orgFirmName(const Context& ctx, dbx::Pool& pool);

// The address book, its principal and the well-known redirect, unless the
// instance is read-only. Credentials without an owning employee are
// accepted only in development mode; the contact-sharing switch is read per
// request (a failed read counts as off).
void mountDAV(router::Router& r, dbx::Pool& pool, const processconfig::Config& cfg);

}  // namespace daze::cmd
