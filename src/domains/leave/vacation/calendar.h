// The leave-law engine's calendar: whole days at midnight UTC, written
// YYYY-MM-DD. Weekdays run Monday 0 to Sunday 6.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace daze::vacation {

using Date = std::chrono::sys_days;

// The day an open end stands for: 9999-12-31.
inline constexpr Date kOpenEnd = Date(std::chrono::year(9999) / 12 / 31);
// The zero date a failed parseInto leaves behind: 0001-01-01.
inline constexpr Date kZeroDate = Date(std::chrono::year(1) / 1 / 1);

// The date when the text is an existing date in the form YYYY-MM-DD.
std::optional<Date> parseDate(std::string_view s);
// Parses into target and returns true; on failure sets it to kZeroDate and
// returns false.
bool parseInto(Date& target, std::string_view s);
std::string stampDate(Date d);

// The date of year, month, day; months and days out of range roll over
// (month 13 is January of the next year, day 0 the last day of the month
// before).
Date mkDate(int64_t year, int64_t month, int64_t day);
inline Date nextDay(Date d) { return d + std::chrono::days(1); }
inline Date prevDay(Date d) { return d - std::chrono::days(1); }
inline Date addDays(Date d, int64_t n) { return d + std::chrono::days(n); }
// The date n years later, an overflowing day normalised into the next month
// (29 February plus one year is 1 March).
Date addYears(Date d, int64_t n);

// Monday 0 to Sunday 6.
int weekdayIndex(Date d);
// The Monday of the date's week.
inline Date mondayOf(Date d) { return d - std::chrono::days(weekdayIndex(d)); }

// Days from first to last, both included; 0 when last is before first.
// Spans longer than a signed 64-bit count of nanoseconds can hold (about 292
// years) count 106752 days.
int64_t spanDays(Date first, Date last);
// The last day of a year that begins on start.
Date yearEndOf(Date start);
// n months earlier (negative n: later), the day clamped to the target month.
Date subMonths(Date d, int64_t n);
inline Date addMonths(Date d, int64_t n) { return subMonths(d, -n); }
// The last day of a period of n months that begins on start.
Date periodEnd(Date start, int64_t n);
// year × 12 + month − 1.
int64_t monthIndex(Date d);
int64_t yearOf(Date d);
// 31 December of the date's year.
Date yearEndDec(Date d);
inline Date dec31(int64_t year) { return mkDate(year, 12, 31); }

// An inclusive span of days.
struct dateSpan {
  Date start;
  Date end;
};
// The later start and the earlier end of two inclusive spans; none when
// they share no day.
std::optional<dateSpan> overlapOf(Date a0, Date a1, Date b0, Date b1);

}  // namespace daze::vacation
