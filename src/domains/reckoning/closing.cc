// The closing operations put on the server, settlements before closing.
#include "domains/reckoning/closing.h"

#include "domains/reckoning/reckoning.h"

namespace daze::reckoning {

void Attach(frame::Frame& srv, const Stores& stores) {
  srv.AttachAdapter<SettlementsAPI>(stores);
  srv.AttachAdapter<ClosingAPI>(stores);
}

}  // namespace daze::reckoning
