/*
 * Attaches the API adapter to the server frame it is given.
 */
#include "auditlog/auditlog.h"

namespace daze::auditlog {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::auditlog
