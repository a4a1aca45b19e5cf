/*
 * Attaches the settlement adapter, then the closing adapter, over the same stores.
 */
#include "timekeeping/closing.h"

namespace daze::timekeeping {

void AttachClosing(handlers::Frame& srv, const Stores& stores) {
  srv.AttachAdapter<SettlementsAPI>(stores);
  srv.AttachAdapter<ClosingAPI>(stores);
}

}  // namespace daze::timekeeping
