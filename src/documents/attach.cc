#include "documents/documents.h"

namespace daze::documents {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::documents
