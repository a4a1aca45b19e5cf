#include "documents/documents.h"

#include "documents/docservices/access.h"

namespace daze::documents {

void Attach(handlers::Frame& srv) {
  docservices::registerResourceAnswers(srv);
  srv.AttachAdapter<API>();
}

}  // namespace daze::documents
