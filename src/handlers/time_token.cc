// The forward step of a version token.
#include "handlers/time.h"

namespace daze::handlers {

SysTime laterTimestamp(SysTime a, SysTime b) { return a > b ? a : b + std::chrono::microseconds(1); }

}  // namespace daze::handlers
