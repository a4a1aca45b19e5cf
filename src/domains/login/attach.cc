// Attaching the login adapter after the error table's answers for broker errors.
#include "domains/login/login.h"

namespace daze::login {

void Attach(frame::Frame& srv) {
  problem::Register(brokerAnswers());
  srv.AttachAdapter<API>();
}

}  // namespace daze::login
