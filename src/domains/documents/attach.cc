#include "domains/documents/documents.h"

#include "domains/documents/docservices/access.h"

namespace daze::documents {

void Attach(frame::Frame& srv, collab::Server* editing, const std::shared_ptr<mailstore::MailService>& mail) {
  docservices::registerResourceAnswers(srv);
  srv.AttachAdapter<API>(editing, mail);
}

}  // namespace daze::documents
