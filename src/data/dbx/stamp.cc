// The forward step of a version token.
#include "data/dbx/stamp.h"

namespace daze::dbx {

SysTime LaterTimestamp(SysTime a, SysTime b) { return a > b ? a : b + std::chrono::microseconds(1); }

}  // namespace daze::dbx
