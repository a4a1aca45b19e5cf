#include "login/login.h"

namespace daze::login {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::login
