/*
 * Registers the feedback operations on the frame as an adapter.
 */
#include "userfeedback/userfeedback.h"

namespace daze::userfeedback {

void Attach(handlers::Frame& srv) { srv.AttachAdapter<API>(); }

}  // namespace daze::userfeedback
