// Attaching the mailing adapter with the mail service.
#include "domains/mailing/mailing.h"

namespace daze::mailing {

void Attach(frame::Frame& srv, const std::shared_ptr<mailstore::MailService>& mail) { srv.AttachAdapter<API>(mail); }

}  // namespace daze::mailing
