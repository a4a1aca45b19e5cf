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

// The calendar of the server: the days it takes from outside (ParseDate
// refuses every other, text.h), stores, issues and prints. Their years have
// four digits, as the API's dates, RFC 3339 and the e-invoice formats write
// them, and PostgreSQL holds every one of them as a date. Work on a day goes
// by days (Date), never through SysTime, whose range is far narrower.
inline constexpr std::chrono::year_month_day kFirstDate{std::chrono::year(1), std::chrono::January,
                                                        std::chrono::day(1)};
inline constexpr std::chrono::year_month_day kLastDate{std::chrono::year(9999), std::chrono::December,
                                                       std::chrono::day(31)};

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
