// Attaching the documents' operation adapter, with the editing server and the mail
// operations, after the resource answers of the frame's gates.
#include "domains/documents/documents.h"

#include <utility>

#include "domains/documents/access.h"

namespace daze::documents {

void Attach(frame::Frame& srv, collab::Server* editing, DocumentMail mail) {
  registerResourceAnswers(srv);
  srv.AttachAdapter<API>(editing, std::move(mail));
}

}  // namespace daze::documents
