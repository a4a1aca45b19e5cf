// Calendar arithmetic on days: reading and printing dates, building them from
// year, month and day, shifting by years and months, weekdays, spans and overlaps.
#include "domains/leave/vacation/calendar.h"

#include "base/core/text.h"

namespace daze::vacation {

using namespace std::chrono;

namespace {

// Floor division for month arithmetic.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Gives the clamp for subMonths and periodEnd, which otherwise could build 30 February. month must
// already lie in 1 to 12.
unsigned LastDay(int64_t year, unsigned month) {
  return static_cast<unsigned>(
      year_month_day_last(std::chrono::year(static_cast<int>(year)), month_day_last(std::chrono::month(month)))
          .day());
}

}  // namespace

std::optional<Date> parseDate(std::string_view s) {
  auto ymd = ParseDate(s);
  if (!ymd) return std::nullopt;
  return Date(*ymd);
}

bool parseInto(Date& target, std::string_view s) {
  if (auto d = parseDate(s)) {
    target = *d;
    return true;
  }
  target = kZeroDate;
  return false;
}

std::string stampDate(Date d) {
  year_month_day ymd(d);
  int y = static_cast<int>(ymd.year());
  // The buffer below has four year digits, so years outside 0 to 9999 go through FormatDate.
  if (y < 0 || y > 9999) return FormatDate(ymd);
  unsigned m = static_cast<unsigned>(ymd.month()), dd = static_cast<unsigned>(ymd.day());
  char buf[10] = {static_cast<char>('0' + y / 1000),     static_cast<char>('0' + y / 100 % 10),
                  static_cast<char>('0' + y / 10 % 10),  static_cast<char>('0' + y % 10),
                  '-',
                  static_cast<char>('0' + m / 10),       static_cast<char>('0' + m % 10),
                  '-',
                  static_cast<char>('0' + dd / 10),      static_cast<char>('0' + dd % 10)};
  // buf has no terminating zero, so the length has to be passed.
  return std::string(buf, sizeof buf);
}

// Works on a zero-based month: month 0 gives m0 = -1, floor division takes one year off and leaves
// m0 = 11, December. The day is added as an offset from the first, so 31 April becomes 1 May.
Date mkDate(int64_t y, int64_t m, int64_t d) {
  int64_t m0 = m - 1;
  y += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  Date first = Date(std::chrono::year(static_cast<int>(y)) / std::chrono::month(static_cast<unsigned>(m0 + 1)) / 1);
  return first + days(d - 1);
}

// Rolls over where subMonths clamps: 29 February 2024 plus one year is 1 March 2025, but addMonths
// by 12 gives 28 February 2025.
Date addYears(Date d, int64_t n) {
  year_month_day ymd(d);
  return mkDate(static_cast<int>(ymd.year()) + n, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
}

int weekdayIndex(Date d) {
  // Sunday is 0 in the civil encoding.
  return static_cast<int>((weekday(d).c_encoding() + 6) % 7);
}

int64_t spanDays(Date first, Date last) {
  if (last < first) return 0;
  int64_t diff = (last - first).count();
  // The difference as a 64-bit count of nanoseconds saturates.
  constexpr int64_t kMaxDays = INT64_MAX / (int64_t{86400} * 1000000000);
  // The cap of 106751 applies to the difference, before the inclusive day is added.
  if (diff > kMaxDays) diff = kMaxDays;
  return diff + 1;
}

Date yearEndOf(Date start) { return prevDay(addYears(start, 1)); }

// Counts months from year 0 and splits them again: 31 March 2024 minus 1 gives m0 = 24289, so year
// 2024, month 2, and day 31 is clamped to 29.
Date subMonths(Date d, int64_t n) {
  year_month_day ymd(d);
  int64_t m0 = static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1 - n;
  int64_t y = FloorDiv(m0, 12);
  unsigned m = static_cast<unsigned>(m0 - y * 12 + 1);
  unsigned day = std::min(static_cast<unsigned>(ymd.day()), LastDay(y, m));
  return Date(std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) / std::chrono::day(day));
}

// Takes the day off before clamping: 31 January 2023 plus one month ends on 28 February. Clamping
// first and then stepping back would end on the 27th.
Date periodEnd(Date start, int64_t n) {
  year_month_day ymd(start);
  int64_t m0 = static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1 + n;
  int64_t y = FloorDiv(m0, 12);
  unsigned m = static_cast<unsigned>(m0 - y * 12 + 1);
  unsigned day = static_cast<unsigned>(ymd.day()) - 1;
  // A period begun on the first has no day 0 to land on: 1 January plus 3 months ends the day
  // before 1 April.
  if (day == 0) return prevDay(Date(std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) / 1));
  day = std::min(day, LastDay(y, m));
  return Date(std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) / std::chrono::day(day));
}

int64_t monthIndex(Date d) {
  year_month_day ymd(d);
  return static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1;
}

int64_t yearOf(Date d) { return static_cast<int>(year_month_day(d).year()); }

Date yearEndDec(Date d) { return dec31(yearOf(d)); }

// Spans that meet on a single day overlap, with start equal to end.
std::optional<dateSpan> overlapOf(Date a0, Date a1, Date b0, Date b1) {
  Date s = std::max(a0, b0);
  Date e = std::min(a1, b1);
  if (s > e) return std::nullopt;
  return dateSpan{s, e};
}

}  // namespace daze::vacation
