// Attaching device sync's operation adapter to the frame.
#include "domains/devicesync/devicesync.h"

namespace daze::devicesync {

void Attach(frame::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::devicesync
