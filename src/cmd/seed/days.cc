// Day texts, month and year steps that run over, Mondays, working days between
// holidays, the holidays read from the API and each employee's leave days.
#include "cmd/seed/days.h"

#include "cmd/seed/api_records.h"

#include <fmt/format.h>

namespace daze::seed {
namespace {

using namespace std::chrono;

// ISO encoding counts Monday as 1 and Sunday as 7, so one comparison excludes both weekend days.
bool IsWeekday(Date d) { return weekday(d).iso_encoding() <= 5; }

// Gives HolidayItem the Read method that ListResponse needs for its rows. Both fields are read
// into a local item first, so a failed read leaves h as it was.
struct HolidayRow {
  static constexpr std::string_view kTypeName = "seed::HolidayItem";
  HolidayItem h;
  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    HolidayItem next;
    if (Error err = ReadText(v, "date", &next.date)) return err;
    if (Error err = ReadText(v, "name", &next.name)) return err;
    h = std::move(next);
    return {};
  }
};
struct HolidayList {
  static constexpr std::string_view kTypeName = "seed::HolidayList";
  std::vector<HolidayRow> items;
  Error Read(const json::Value& v) {
    ListResponse<HolidayRow> page;
    if (Error err = page.Read(v)) return err;
    items = std::move(page.items);
    return {};
  }
};

}  // namespace

std::string DayText(Date d) { return FormatDate(d); }

Date AddMonths(Date d, int n) {
  year_month_day ymd(d);
  // Adding to a year_month carries over year ends in both directions. Because of the run-over
  // below, a step is not always undone by its opposite: 31 January 2031 plus one month is 3 March,
  // and minus one month is then 3 February.
  year_month ym = year_month(ymd.year(), ymd.month()) + months(n);
  // Days past the month's end count on into the next month.
  return sys_days(ym / day(1)) + days(static_cast<unsigned>(ymd.day()) - 1);
}

Date AddYears(Date d, int n) { return AddMonths(d, 12 * n); }

Date MondayOnOrBefore(Date d) {
  while (weekday(d) != Monday) d -= days(1);
  return d;
}

Date MondayOnOrAfter(Date d) {
  while (weekday(d) != Monday) d += days(1);
  return d;
}

// Going to the first of the month before stepping keeps t's own day from running over: 31 March,
// one month back, day 15 is 15 February. Only a day_number beyond the month's length spills into
// the next.
Date MonthDayBefore(Date t, int months_back, int day_number) {
  year_month_day ymd(t);
  Date first = sys_days(ymd.year() / ymd.month() / day(1));
  return AddMonths(first, -months_back) + days(day_number - 1);
}

std::vector<Date> WorkingDays(Date from, Date to, const HolidayMap& holidays) {
  std::vector<Date> out;
  for (Date d = from; d <= to; d += days(1)) {
    if (IsWeekday(d) && !holidays.contains(DayText(d))) out.push_back(d);
  }
  return out;
}

Date LastWorkdayBefore(Date t, const HolidayMap& holidays) {
  Date d = t - days(1);
  while (!IsWeekday(d) || holidays.contains(DayText(d))) d -= days(1);
  return d;
}

Result<HolidayMap> LoadHolidays(const Context& ctx, const ApiClient& client, Date from, Date to) {
  HolidayMap out;
  for (Date s = from; s <= to; s = AddYears(s, 2)) {
    // Each window ends the day before the next begins, so none overlap and no day is missed. From
    // 2030-01-01 to 2033-06-30 the requests end on 2031-12-31 and 2033-06-30.
    Date end = std::min(AddYears(s, 2) - days(1), to);
    HolidayList list;
    if (Error err = client.Get(ctx, fmt::format("/v1/holidays?from={}&to={}", DayText(s), DayText(end)), &list)) {
      // The server keeps a failed answer of the holiday service for a
      // minute: a run started again at once would fail the same way.
      if (err.message().find("\"holiday_provider_unavailable\"") != std::string::npos) {
        return Errorf("load holidays: {} (the server keeps a failed answer of the holiday service for 60 seconds: "
                      "wait that long before running the seed again)",
                      err.message());
      }
      return Wrap(err, "load holidays");
    }
    for (const HolidayRow& it : list.items) {
      if (it.h.date.empty() || it.h.name.empty()) {
        return Errorf("load holidays: malformed holiday item seed::HolidayItem{{Date:{}, Name:{}}}",
                      Quote(it.h.date), Quote(it.h.name));
      }
      out[it.h.date] = it.h.name;
    }
  }
  return out;
}

LeaveCalendar LeaveDaysFor(Date anchor, int64_t number, Date from, const std::function<bool(Date)>& is_workday,
                           std::optional<Date> left_on) {
  LeaveCalendar cal;
  Date end = anchor - days(3);
  if (left_on && *left_on < end) end = *left_on;
  if (end < from) return cal;
  Date last_block_end = from;
  for (Date y = from; y < end; y = AddYears(y, 1)) {
    // A year counts as incomplete when its anniversary lies after end; leaving the loop here skips
    // all its blocks.
    if (number % 3 == 2 && AddYears(y, 1) > end) break;
    for (const LeaveBlock& b : kLeaveBlocks) {
      Date first = MondayOnOrAfter(y + days(b.offset_days));
      // A block runs from a Monday to a Friday: two weeks give 7 * 2 - 3 = 11 days after the first
      // Monday.
      Date last = first + days(7 * b.weeks - 3);
      // A block that would pass the end is dropped whole, not cut short.
      if (last > end) continue;
      for (Date d = first; d <= last; d += days(1)) {
        if (is_workday(d)) cal.full.insert(DayText(d));
      }
      last_block_end = last;
    }
  }
  if (number % 3 == 1) {
    // Takes the first working day of end's week that lies after the last block, so a half day
    // never falls on a full leave day. If the week has none, the half set stays empty.
    for (Date d = MondayOnOrBefore(end); d <= end; d += days(1)) {
      if (d > last_block_end && is_workday(d)) {
        cal.half.insert(DayText(d));
        break;
      }
    }
  }
  return cal;
}

}  // namespace daze::seed
