/*
 * Attaches the staff API adapter to the frame, handing it the stores.
 */
#include "staff/staff.h"

namespace daze::staff {

void Attach(handlers::Frame& srv, const employeeStores& stores) { srv.AttachAdapter<API>(stores); }

}  // namespace daze::staff
