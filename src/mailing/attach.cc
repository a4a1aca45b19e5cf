#include "mailing/mailing.h"

namespace daze::mailing {

void Attach(handlers::Frame& srv) {
  BuildMailService(srv);
  srv.AttachAdapter<API>();
}

}  // namespace daze::mailing
