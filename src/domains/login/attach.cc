// Attaching the login adapter.
#include "domains/login/login.h"

namespace daze::login {

void Attach(frame::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::login
