#include "organisation/organisation.h"

namespace daze::organisation {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::organisation
