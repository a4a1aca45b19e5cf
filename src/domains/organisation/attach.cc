#include "domains/organisation/organisation.h"

namespace daze::organisation {

void Attach(frame::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::organisation
