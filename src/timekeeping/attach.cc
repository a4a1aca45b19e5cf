#include "timekeeping/closing.h"
#include "timekeeping/recording.h"
#include "timekeeping/timekeeping.h"

namespace daze::timekeeping {

void Attach(handlers::Frame& srv) {
  AttachRecording(srv);
  AttachClosing(srv);
}

}  // namespace daze::timekeeping
