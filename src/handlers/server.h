// The frame's own server: the operations of the contract's parts that have
// no domain folder yet, over the frame's services (handlers/handlers.h),
// and the construction of the server with every service. Included by the
// operation files of this package (through handlers/helpers.h), the domain
// assembly and the tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apigen/api.h"
#include "appconfig/appconfig.h"
#include "blob/blob.h"
#include "dbx/dbx.h"
#include "handlers/handlers.h"

namespace daze::handlers {

// ---------------------------------------------------------------------------
// The server

// The frame's server: the frame's services and the operations of the parts
// that have no domain folder yet (one generated interface per part, nothing
// else: a part served elsewhere is not reachable through this class).
class Server : public Frame {
 public:
  // Use NewWithOptions.
  Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, appconfig::Config cfg);

  // The operations this server still implements, one part of the contract
  // at a time (the generated apigen::<Part>Server).
};

// Builds the server once at start; never fails: a service that cannot be
// made stays absent. Outbound traffic is allowed unless the configuration's
// server section says NoOutbound.
std::unique_ptr<Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                       appconfig::Config cfg);
// Sets the server's model clients from the configuration.
void buildModelClients(Frame& s, const appconfig::Config& cfg, bool outbound);
// A stand-alone server over the configuration's defaults and a blob store
// at "blobs".
std::unique_ptr<Server> NewWithAuthMode(dbx::Pool& pool, std::string auth_mode);

}  // namespace daze::handlers
