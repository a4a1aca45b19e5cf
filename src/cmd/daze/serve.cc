#include "cmd/daze/serve.h"

#include "logging/logging.h"

namespace daze::cmd {

int Serve(appconfig::Config cfg) {
  (void)cfg;
  // Start-up continues here once the database and the server are part of the
  // executable; until then the daemon stops as a failed start.
  logging::Error("serving is not available in this build");
  return 1;
}

}  // namespace daze::cmd
