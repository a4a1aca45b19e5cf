#include "timekeeping/recording.h"

namespace daze::timekeeping {

void AttachRecording(handlers::Frame&) {}

}  // namespace daze::timekeeping
