// The business calendar: months and days of instants in Europe/Vienna.
#include <algorithm>
#include <chrono>

#include "base/clocktime/today.h"
#include "data/dbx/dbx.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::worktimestore {

namespace {

using namespace std::chrono;

// The calendar date of the instant in the business zone.
year_month_day localDate(SysTime t) { return year_month_day(clocktime::DayOf(t)); }

}  // namespace

SysTime instantOf(Date d) { return SysTime(d); }

// Converts to the Vienna date before cutting to the month, so 31 January 23:30 UTC, which is
// already 1 February 00:30 in Vienna, gives 1 February. The result is that date at midnight UTC, a
// plain date marker that compares and sorts as such.
SysTime Month(SysTime t) {
  year_month_day ymd = localDate(t);
  return instantOf(sys_days(ymd.year() / ymd.month() / 1));
}

SysTime Today(SysTime t) { return instantOf(sys_days(localDate(t))); }

// Both ends count: a range within one month gives that month, and a `to` in an earlier month than
// `from` gives an empty list.
std::vector<SysTime> MonthsIn(SysTime from, SysTime to) {
  std::vector<SysTime> out;
  year_month m = [](SysTime x) {
    year_month_day d(floor<days>(Month(x)));
    return d.year() / d.month();
  }(from);
  SysTime last = Month(to);
  for (;;) {
    SysTime at = instantOf(sys_days(m / 1));
    if (at > last) break;
    out.push_back(at);
    m += months(1);
  }
  return out;
}

std::vector<SysTime> normalizeMonths(const std::vector<SysTime>& instants, SysTime limit) {
  std::vector<SysTime> out;
  for (SysTime t : instants) {
    SysTime m = Month(t);
    if (m <= limit) out.push_back(m);
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Takes the UTC date without a zone conversion, so it expects a day or month marker as Today and
// Month return it; a raw instant late in the evening could name the day before its Vienna date.
std::string isoOf(SysTime t) { return FormatDate(year_month_day(floor<days>(t))); }

SysTime Service::now() const { return Now ? Now() : daze::Now(); }

}  // namespace daze::worktimestore
