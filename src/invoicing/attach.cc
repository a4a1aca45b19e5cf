#include "invoicing/invoicing.h"

namespace daze::invoicing {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::invoicing
