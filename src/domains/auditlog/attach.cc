// Attaching the audit log's operation adapter to the frame.
#include "domains/auditlog/auditlog.h"

namespace daze::auditlog {

void Attach(frame::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::auditlog
