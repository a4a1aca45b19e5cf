/*
 * Registers the mail answers, builds the mail service, then attaches the adapter.
 */
#include "mailing/mailing.h"

namespace daze::mailing {

void Attach(handlers::Frame& srv) {
  problem::Register(mailAnswers());
  BuildMailService(srv);
  srv.AttachAdapter<API>();
}

}  // namespace daze::mailing
