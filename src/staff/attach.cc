#include "staff/staff.h"

namespace daze::staff {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::staff
