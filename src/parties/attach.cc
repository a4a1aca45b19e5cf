#include "parties/parties.h"

namespace daze::parties {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::parties
