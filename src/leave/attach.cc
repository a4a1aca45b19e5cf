/*
 * Binds the leave API and its stores to the frame.
 */
#include "leave/leave.h"

namespace daze::leave {

void Attach(handlers::Frame& srv, const Stores& stores) { srv.AttachAdapter<API>(stores); }

}  // namespace daze::leave
