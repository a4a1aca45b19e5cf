// The business calendar and the pure month selections on loaded facts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::worktimestore {
namespace {

using namespace std::chrono;

// An unparsable text fails the test here and yields the epoch, so the caller goes on with a
// defined instant. EXPECT is needed because a fatal ASSERT cannot be used in a function that
// returns a value.
SysTime CalT(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(SysTime{});
}

// Joins the dates with commas in the given order, without sorting or dropping duplicates, so a
// comparison also checks order and repetition. An empty list gives "".
std::string iso(const std::vector<SysTime>& list) {
  std::string out;
  for (SysTime t : list) out += (out.empty() ? "" : ",") + isoOf(t);
  return out;
}

// Each case pairs a UTC instant with the month start and the day it has in Vienna. 21:59:59Z on 31
// March 2025 is 23:59:59 local at +2 h, the last second of March; 22:59:59Z on 31 October 2024 is
// the same at +1 h.
TEST(Calendar, MonthsAndDaysInVienna) {
  struct Case {
    const char* at;
    const char* month;
    const char* today;
  } cases[] = {
      {"2025-03-31T23:30:00Z", "2025-04-01", "2025-04-01"},  // already April in Vienna (summer time)
      {"2025-03-31T21:59:59Z", "2025-03-01", "2025-03-31"},
      {"2025-04-01T22:30:00Z", "2025-04-01", "2025-04-02"},
      {"2024-10-31T23:30:00Z", "2024-11-01", "2024-11-01"},  // winter time: +1 h
      {"2024-10-31T22:59:59Z", "2024-10-01", "2024-10-31"},
      {"2024-05-31T22:30:00Z", "2024-06-01", "2024-06-01"},
      {"2100-07-31T22:30:00Z", "2100-08-01", "2100-08-01"},  // beyond the listed transitions
      {"1970-01-01T00:00:00Z", "1970-01-01", "1970-01-01"},
      {"2024-12-31T23:00:00Z", "2025-01-01", "2025-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isoOf(Month(CalT(c.at))), c.month) << c.at;
    EXPECT_EQ(isoOf(Today(CalT(c.at))), c.today) << c.at;
    // A month is represented by its first day at midnight UTC, not by the instant of local
    // midnight, which for April 2025 would be 22:00Z on 31 March. The remainder by 24 hours shows
    // this, since isoOf prints no time of day.
    EXPECT_EQ(Month(CalT(c.at)).time_since_epoch() % hours(24), nanoseconds(0)) << "midnight UTC";
  }
  // isoOf reads the UTC date and does no shift to Vienna: this instant prints as 1 April, while
  // Today in the table above gives 2 April for it.
  EXPECT_EQ(isoOf(CalT("2025-04-01T22:30:00Z")), "2025-04-01");
}

TEST(Calendar, MonthsAndDaysAgreeWithGlibc) {
  // The pointer from getenv may become invalid once setenv runs, so the value is copied first.
  // Afterwards old serves just to tell whether the variable was set.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", ":Europe/Vienna", 1);
  // localtime_r is not required to read TZ again by itself, so the new zone has to be loaded
  // explicitly.
  tzset();
  int failures = 0;
  // Half-hour steps land on both sides of each full-hour change of the offset and of local
  // midnight. The loop ends after five mismatches, because a wrong offset would otherwise report a
  // great many instants.
  for (int64_t s = 0; s < 4133980800 && failures < 5; s += 1800) {  // 1970 through 2100
    time_t tt = static_cast<time_t>(s);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char want[40];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    SysTime t{seconds(s)};
    std::string today = isoOf(Today(t)), month = isoOf(Month(t));
    // Today must match glibc's date in full. For the month, the first eight characters
    // ("2025-04-") must match and the day must be 01, so want needs no second formatting.
    if (today != want || month.substr(0, 8) != std::string(want, 8) || !month.ends_with("-01")) {
      ADD_FAILURE() << s << ": " << today << " " << month << " want " << want;
      failures++;
    }
  }
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // absent is removed rather than set to the empty copy.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Without this the rest of the test process would keep converting local times by the Vienna
  // rules.
  tzset();
}

TEST(Calendar, MonthLists) {
  // Both ends are included, whatever their day of the month: 15 January to 2 March gives three
  // months.
  EXPECT_EQ(iso(MonthsIn(CalT("2025-01-15T12:00:00Z"), CalT("2025-03-02T12:00:00Z"))), "2025-01-01,2025-02-01,2025-03-01");
  // 23:30Z on 30 November is already 00:30 on 1 December in Vienna, so November is not in the
  // list.
  EXPECT_EQ(iso(MonthsIn(CalT("2024-11-30T23:30:00Z"), CalT("2025-01-01T00:00:00Z"))), "2024-12-01,2025-01-01");
  // A range whose end lies before its start gives an empty list, not an error.
  EXPECT_EQ(iso(MonthsIn(CalT("2025-03-02T12:00:00Z"), CalT("2025-01-15T12:00:00Z"))), "");
  SysTime limit = CalT("2025-06-01T00:00:00Z");
  // The input is unsorted and names March twice. The result is sorted, holds each month once and
  // drops months after the limit: 1 July goes, while 30 June falls in the month that starts on the
  // limit itself and stays.
  EXPECT_EQ(iso(normalizeMonths({CalT("2025-03-20T10:00:00Z"), CalT("2025-02-03T10:00:00Z"), CalT("2025-03-02T10:00:00Z"),
                                 CalT("2025-07-01T10:00:00Z"), CalT("2025-06-30T10:00:00Z")},
                                limit)),
            "2025-02-01,2025-03-01,2025-06-01");
  EXPECT_EQ(iso(normalizeMonths({}, limit)), "");
}

TEST(Facts, HolidayWindows) {
  auto D = [](int y, unsigned m, unsigned d) { return Date(year(y) / month(m) / day(d)); };
  auto text = [](const std::vector<std::pair<Date, Date>>& w) {
    std::string out;
    for (const auto& [a, b] : w) out += (out.empty() ? "" : " ") + FormatDate(a) + ".." + FormatDate(b);
    return out;
  };
  // The expected windows start on 1 January of an even year, last at most two years and stop at
  // the end of the last year asked for. The years 2023 and 2024 therefore give 2022 to 2023 and
  // then 2024 alone.
  EXPECT_EQ(text(holidayWindows(D(2023, 12, 31), D(2024, 1, 2))), "2022-01-01..2023-12-31 2024-01-01..2024-12-31");
  EXPECT_EQ(text(holidayWindows(D(2025, 5, 10), D(2026, 2, 1))), "2024-01-01..2025-12-31 2026-01-01..2026-12-31");
  EXPECT_EQ(text(holidayWindows(D(2024, 3, 1), D(2024, 3, 31))), "2024-01-01..2024-12-31");
  // The start lies one day after the end, so there is no window, although both days are in 2024.
  EXPECT_EQ(text(holidayWindows(D(2024, 3, 2), D(2024, 3, 1))), "");
}

// Sets just the three columns these cases vary. Whether the settlement is closed is no part of
// this row; correctionOf takes it as a separate argument.
worktimestore::sql::TimeSettlement settlement(int64_t earned, std::optional<std::string> proposed,
                                              std::optional<std::string> settled) {
  worktimestore::sql::TimeSettlement s;
  s.EarnedMinutes = earned;
  s.ProposedJson = std::move(proposed);
  s.SettledJson = std::move(settled);
  return s;
}

// The correction is the earned minutes less the stored difference. A closed row takes it from the
// facts in SettledJson: 500 - 200 = 300, ignoring the proposal's 1. A draft takes it from
// ProposedJson: 90 - (-30) = 120. Facts without the difference count it as 0 and give 500, but a
// proposal without it gives no correction at all. Missing or unreadable JSON gives 0 too.
TEST(Facts, CorrectionOfSettlements) {
  struct Case {
    const char* what;
    bool closed;
    worktimestore::sql::TimeSettlement row;
    int64_t want;
  } cases[] = {
      {"closed with facts", true, settlement(500, R"({"differenceMinutes":1})", R"({"facts":{"differenceMinutes":200}})"), 300},
      {"closed without facts", true, settlement(500, std::nullopt, R"({"total":3})"), 0},
      {"closed, facts without the difference", true, settlement(500, std::nullopt, R"({"facts":{}})"), 500},
      {"closed, no settled figures", true, settlement(500, R"({"differenceMinutes":1})", std::nullopt), 0},
      {"closed, unparsable", true, settlement(500, std::nullopt, "{facts"), 0},
      {"closed, the difference no integer", true, settlement(500, std::nullopt, R"({"facts":{"differenceMinutes":"x"}})"), 0},
      {"draft with a proposal", false, settlement(90, R"({"differenceMinutes":-30})", std::nullopt), 120},
      {"draft, proposal without the difference", false, settlement(90, R"({"days":[]})", std::nullopt), 0},
      {"draft without proposal", false, settlement(90, std::nullopt, R"({"facts":{"differenceMinutes":1}})"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(correctionOf(c.closed, c.row), c.want) << c.what;
}

TEST(Facts, LapsedFlextimeBalances) {
  Date end = Date(year(2025) / March / 31);
  // DispositionMinutes is positive in both cases, so the sign comes from the closing balance: a
  // credit of 300 is taken away as -300, a debit of 120 is given back as +120. The entry is dated
  // on the period's last day.
  auto credit = forfeitureOf({.PeriodEndsOn = end, .ClosingBalanceMinutes = 300, .DispositionMinutes = 300});
  auto debit = forfeitureOf({.PeriodEndsOn = end, .ClosingBalanceMinutes = -120, .DispositionMinutes = 120});
  EXPECT_EQ(credit.Day, "2025-03-31");
  EXPECT_EQ(credit.Minutes, -300);
  EXPECT_EQ(debit.Minutes, 120);
}

TEST(Facts, MonthSelections) {
  inputs in;
  for (const char* d : {"2024-11-03", "2024-11-04", "2025-02-28", "2025-03-15", "2025-04-06", "2025-04-07"}) {
    in.recorded[d] = worktimestatement::Recorded{.Minutes = 60};
  }
  std::string kept;
  // The selection reaches beyond the month. 1 March 2025 lies in the week from Monday 24 February,
  // and the seventeen weeks ending with that week begin on 4 November 2024. 31 March is a Monday,
  // so its week runs to 6 April. The days just outside, 3 November and 7 April, are dropped.
  for (const auto& [d, _] : in.recordedIn("2025-03-01", "2025-03-31")) kept += (kept.empty() ? "" : ",") + d;
  EXPECT_EQ(kept, "2024-11-04,2025-02-28,2025-03-15,2025-04-06");

  EXPECT_TRUE(in.covers("2025-03-01", "2025-03-31"));
  // January has no recorded day of its own. Days that recordedIn would add from the weeks before
  // do not make a month covered.
  EXPECT_FALSE(in.covers("2025-01-01", "2025-01-31"));
  worktimestatement::Contract open;
  open.StartsOn = "2024-12-10";
  // The contract has no end, so it covers the months from its start onwards, 2030 included.
  // October 2024 lies before it and has no recorded day, so it stays uncovered.
  in.contracts.push_back(open);
  EXPECT_TRUE(in.covers("2025-01-01", "2025-01-31"));
  EXPECT_TRUE(in.covers("2030-01-01", "2030-01-31"));
  EXPECT_FALSE(in.covers("2024-10-01", "2024-10-31"));

  worktimestatement::Settlement closed, draft, other;
  closed.StartsOn = "2025-01-01", closed.EndsOn = "2025-03-31", closed.Closed = true, closed.ID = "c";
  draft.StartsOn = "2025-04-01", draft.EndsOn = "2025-04-30", draft.ID = "d";
  other.StartsOn = "2025-04-01", other.EndsOn = "2025-05-31", other.ID = "o";
  // The wider draft stands first, so a search that took the first overlapping settlement would
  // return "o" in the checks below.
  in.settlements = {other, closed, draft};
  // A closed settlement serves a month that lies inside its period: February within January to
  // March. The fallback to other turns an empty result into a failed comparison with "o" instead
  // of a read of an empty optional.
  EXPECT_EQ(in.settlementFor("2025-02-01", "2025-02-28").value_or(other).ID, "c");
  EXPECT_FALSE(in.settlementFor("2025-04-01", "2025-04-30"));
  // A draft must have exactly the month's bounds. The one for April and May matches neither April
  // here nor May below, and settlementFor passes over drafts altogether.
  EXPECT_EQ(in.draftFor("2025-04-01", "2025-04-30").value_or(other).ID, "d");
  EXPECT_FALSE(in.draftFor("2025-05-01", "2025-05-31"));

  EXPECT_FALSE(in.balanceFor("2025-06-01", "2025-06-30").Stated());
  in.balance.Days = vacation::Days(vacation::newRat(5, 2));
  // A balance belongs to the month that contains its as-of day. With 15 June it is stated for June
  // but not for May or July; before it was filled in, June had none either.
  in.balanceAsOf = "2025-06-15";
  EXPECT_TRUE(in.balanceFor("2025-06-01", "2025-06-30").Stated());
  EXPECT_FALSE(in.balanceFor("2025-05-01", "2025-05-31").Stated());
  EXPECT_FALSE(in.balanceFor("2025-07-01", "2025-07-31").Stated());
}

TEST(Sweep, DueEmployeesInIdOrder) {
  dueSet due;
  SysTime jan = CalT("2025-01-01T00:00:00Z"), feb = CalT("2025-02-01T00:00:00Z");
  // The months of b are stored in reverse, and the sweep is expected to hand them over in
  // ascending order.
  due["b"] = {feb, jan};
  due["a"] = {jan};
  due["c"] = {jan, feb};
  std::vector<std::string> order, reported;
  std::vector<std::string> months_of_b;
  int64_t n = sweepDue(
      due,
      [&](const std::string& e, const std::vector<SysTime>& months) {
        order.push_back(e);
        if (e == "b") months_of_b = {isoOf(months[0]), isoOf(months[1])};
        // The error for c goes to the report callback with the employee's id. It does not reduce
        // the result, which counts the employees visited and is therefore 3, not 2.
        return e == "c" ? Error::New("boom") : Error();
      },
      [&](const std::string& e, const Error& err) { reported.push_back(e + ": " + err.message()); });
  EXPECT_EQ(n, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(months_of_b, (std::vector<std::string>{"2025-01-01", "2025-02-01"}));
  EXPECT_EQ(reported, (std::vector<std::string>{"c: boom"}));

  order.clear();
  // The last argument is a stop condition, consulted between employees. It is true once a has been
  // handled, so b and c are not visited and the count is 1.
  n = sweepDue(
      due, [&](const std::string& e, const std::vector<SysTime>&) { order.push_back(e); return Error(); },
      [&](const std::string&, const Error&) {}, [&] { return order.size() == 1; });
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace daze::worktimestore
