// Attaching the mailing adapter with the mail service, after the error table's
// answers for mail errors.
#include "domains/mailing/mailing.h"

namespace daze::mailing {

void Attach(frame::Frame& srv, const std::shared_ptr<mailstore::MailService>& mail) {
  problem::Register(mailAnswers());
  srv.AttachAdapter<API>(mail);
}

}  // namespace daze::mailing
