// Attaching the leave domain's operation adapter with its stores.
#include "domains/leave/leave.h"
#include "domains/staff/errors.h"

namespace daze::leave {

void Attach(frame::Frame& srv, const Stores& stores) { srv.AttachAdapter<API>(stores); }

}  // namespace daze::leave
