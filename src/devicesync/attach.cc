/*
 * Registers the devicesync API with a server frame as an adapter.
 */
#include "devicesync/devicesync.h"

namespace daze::devicesync {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::devicesync
