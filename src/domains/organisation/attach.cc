// The organisation's operations put on the server.
#include "domains/organisation/organisation.h"

namespace daze::organisation {

void Attach(frame::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::organisation
