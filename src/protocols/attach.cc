#include "protocols/protocols.h"

namespace daze::protocols {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::protocols
