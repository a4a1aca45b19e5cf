// Attaching the global search's operation adapter to the frame.
#include "domains/globalsearch/globalsearch.h"

namespace daze::globalsearch {

void Attach(frame::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::globalsearch
