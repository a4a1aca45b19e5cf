#include "timekeeping/closing.h"
#include "timekeeping/recording.h"
#include "timekeeping/refusal.h"
#include "timekeeping/timekeeping.h"

namespace daze::timekeeping {

void Attach(handlers::Frame& srv, const Stores& stores) {
  registerAnswers();
  // The settlements first: Recording passes them on to the part "time"'s
  // implementation attached before it.
  AttachClosing(srv, stores);
  AttachRecording(srv, stores);
}

}  // namespace daze::timekeeping
