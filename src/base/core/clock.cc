// The process clock with its test hook, and an instant built from a day and the
// time since its midnight, checked against the range of SysTime.
#include "base/core/clock.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace daze {

std::optional<SysTime> InstantOf(Date day, std::chrono::nanoseconds since_midnight) {
  // In 128 bits: the start of the day may lie outside the range while the
  // instant itself does not (the first and last day of the range).
  constexpr __int128 kNanosPerDay = __int128{86400} * 1000 * 1000 * 1000;
  __int128 ns = __int128{day.time_since_epoch().count()} * kNanosPerDay + since_midnight.count();
  if (ns < std::numeric_limits<int64_t>::min() || ns > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return SysTime(std::chrono::nanoseconds(static_cast<int64_t>(ns)));
}

namespace {

std::atomic<ClockFunc> test_clock{nullptr};

}  // namespace

SysTime Now() {
  ClockFunc c = test_clock.load(std::memory_order_acquire);
  return c ? c() : std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void SetClock(ClockFunc clock) { test_clock.store(clock, std::memory_order_release); }

}  // namespace daze
