/*
 * Registers the broker's problem answers, then attaches the login API.
 */
#include "login/login.h"

namespace daze::login {

void Attach(handlers::Frame& srv) {
  problem::Register(brokerAnswers());
  srv.AttachAdapter<API>();
}

}  // namespace daze::login
