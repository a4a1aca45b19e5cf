#include "timekeeping/closing.h"

namespace daze::timekeeping {

void AttachClosing(handlers::Frame&) {}

}  // namespace daze::timekeeping
