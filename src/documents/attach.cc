/*
 * Registers the resource answers on the frame, then attaches the documents adapter.
 */
#include "documents/documents.h"

#include "documents/docservices/access.h"

namespace daze::documents {

// `editing` is a plain pointer, passed on without taking ownership here.
void Attach(handlers::Frame& srv, collab::Server* editing, const std::shared_ptr<mailstore::MailService>& mail) {
  docservices::registerResourceAnswers(srv);
  srv.AttachAdapter<API>(editing, mail);
}

}  // namespace daze::documents
