// The process clock and the instants it tells: the instant and calendar-day
// types, the instant of a day and a time of day, and the one clock every
// "now" of the server reads (with its test hook). Their text forms are
// text.h's.
#pragma once

#include <chrono>
#include <optional>

namespace daze {

// An instant at nanosecond resolution. Its range is 1677-09-21 to
// 2262-04-11: readers of instants from outside refuse anything beyond it.
using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// A calendar day, counted in days since 1970-01-01: covers every year of
// PostgreSQL dates and RFC 3339 (0001-9999), unlike SysTime.
using Date = std::chrono::sys_days;

// The instant `since_midnight` after the start of `day` (which may reach into
// neighbouring days); empty when SysTime cannot hold it.
std::optional<SysTime> InstantOf(Date day, std::chrono::nanoseconds since_midnight);

// The process clock: the current instant at nanosecond resolution, from the
// system clock unless a test clock is set. Every "now" of the server comes
// from here.
SysTime Now();
// The test hook of the process clock: Now() answers clock() from here on
// (nullptr: the system clock again). Set before the work that reads it.
using ClockFunc = SysTime (*)();
void SetClock(ClockFunc clock);

}  // namespace daze
