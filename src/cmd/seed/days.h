// Calendar days of the demo data: month arithmetic that lets a missing day
// run over into the next month, working days against the public holidays,
// the holiday loader and the employees' leave calendars.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "cmd/seed/client.h"

namespace daze::seed {

// Day text ("YYYY-MM-DD") to holiday name.
using HolidayMap = std::map<std::string, std::string>;

std::string DayText(Date d);
// Keeps the day of the month; a day the target month lacks runs over into
// the next month (31 March minus one month is 3 March, or 2 March in a leap
// year; 29 February plus one year is 1 March).
Date AddMonths(Date d, int months);
Date AddYears(Date d, int years);

Date MondayOnOrBefore(Date d);
Date MondayOnOrAfter(Date d);
// The first of t's month moved back `months` months, then forward
// `day_number` - 1 days.
Date MonthDayBefore(Date t, int months, int day_number);
// Monday to Friday from `from` to `to` (both included) that are no holiday.
std::vector<Date> WorkingDays(Date from, Date to, const HolidayMap& holidays);
// The nearest day before t that is Monday to Friday and no holiday.
Date LastWorkdayBefore(Date t, const HolidayMap& holidays);

// A holiday as the server lists it.
struct HolidayItem {
  std::string date;
  std::string name;
};

// The public holidays of the office's region from `from` to `to`, asked for
// in windows of two years. Failures: "load holidays: <client error>" and
// "load holidays: malformed holiday item seed::HolidayItem{Date:"…", Name:"…"}".
Result<HolidayMap> LoadHolidays(const Context& ctx, const ApiClient& client, Date from, Date to);

// One employee's leave: full days and at most one half day.
struct LeaveCalendar {
  std::set<std::string> full;
  std::set<std::string> half;
  // The full days in ascending order.
  std::vector<std::string> FullDays() const { return {full.begin(), full.end()}; }
};

// The yearly leave blocks: offset in days from the start of the employment
// year and length in weeks.
struct LeaveBlock {
  int offset_days;
  int weeks;
};
inline constexpr LeaveBlock kLeaveBlocks[] = {{30, 2}, {120, 2}, {220, 1}};

// Blocks of full leave in every employment year that ends before three days
// before the anchor (or the leaving day); employees whose number mod 3 is 2
// take none in an incomplete last year, those whose number mod 3 is 1 take
// one half day in the last week after their last block.
LeaveCalendar LeaveDaysFor(Date anchor, int64_t number, Date from, const std::function<bool(Date)>& is_workday,
                           std::optional<Date> left_on);

}  // namespace daze::seed
