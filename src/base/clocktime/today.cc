// The calendar day of an instant at the Vienna offset in force then, and today's.
#include "base/clocktime/today.h"

#include <chrono>

#include "base/zoneinfo/zoneinfo.h"

namespace daze::clocktime {

Date DayOf(SysTime t) {
  auto s = std::chrono::floor<std::chrono::seconds>(t);
  int64_t off = zoneinfo::Vienna().OffsetAt(s.time_since_epoch().count());
  return std::chrono::floor<std::chrono::days>(s + std::chrono::seconds(off));
}

Date Today() { return DayOf(Now()); }

}  // namespace daze::clocktime
