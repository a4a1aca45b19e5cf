#include "timekeeping/closing.h"

namespace daze::timekeeping {

void AttachClosing(handlers::Frame& srv) {
  srv.AttachAdapter<SettlementsAPI>();
  srv.AttachAdapter<ClosingAPI>();
}

}  // namespace daze::timekeeping
