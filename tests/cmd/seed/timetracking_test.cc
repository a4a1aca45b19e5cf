// Working time: the planned days of each employee, the month-end gaps, and
// the two steps against a real server.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cmd/seed/monthend.h"
#include "cmd/seed/timetracking.h"
#include "target.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

// A generator that plans; its client points nowhere unless told.
struct Planned {
  ApiClient client;
  Generator g;
  // The member order matters: client stands before g, so it is already built when g's initializer
  // receives it.
  explicit Planned(Date anchor, int64_t months, std::string url = "http://127.0.0.1:9")
      : client(std::move(url)), g(client, 5, anchor, nullptr, ScaleConfig{.time_months = months}) {
    // With an empty holiday map, the dates the planning tests expect follow from weekdays alone;
    // Easter Monday, for one, counts as a working day here.
    g.state.holidays = HolidayMap{};
    for (int i = 0; i < 3; ++i) {
      Project p;
      p.id = fmt::format("p{}", i);
      g.state.projects.push_back(p);
    }
  }
  // A full-time employee with a contract from `entry` on.
  Employee& Add(const std::string& id, Date entry, bool hours_deduction = true) {
    // The employee and the rhythm are linked through the id alone, so a test can reach the rhythm
    // again by the same key. Do not keep the returned reference across another Add, whose
    // push_back may move the elements.
    Employee e;
    e.id = id;
    e.entered_on = entry;
    g.state.employees.push_back(e);
    Rhythm& r = g.state.rhythm_by_emp[id];
    r.week.contracts = {{DayText(entry), "", kFullTimeWeek}};
    r.hours_deduction = hours_deduction;
    return g.state.employees.back();
  }
};

// A missing key and a value that is not a string both give "". Where absence itself matters, as
// with "kind", the tests ask Contains instead.
std::string Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m && m->is_string() ? *m->as_string() : "";
}

// Expects two digits, a separator and two digits: "12:30" gives 12 * 60 + 30 = 750. An empty
// string makes the parsing throw, so a missing time fails the test rather than counting as
// midnight.
int64_t ClockMinutes(const std::string& s) { return std::stoi(s.substr(0, 2)) * 60 + std::stoi(s.substr(3, 2)); }

// Joins the batches in the order they were planned and does not sort, so checks on the first and
// last element also check the planner's own order.
std::vector<json::Value> DaysOf(const std::vector<TimeDayBatch>& batches, const std::string& id) {
  std::vector<json::Value> out;
  for (const TimeDayBatch& b : batches) {
    if (b.employee_id == id) out.insert(out.end(), b.days.begin(), b.days.end());
  }
  return out;
}

TEST(TimeTracking, RangeLeaveHalfDayAndTheLastWorkingDay) {
  // The anchor of 31 May with three months starts the range on 1 March.
  Planned p(Ymd(2025, 5, 31), 3);
  p.Add("early", Ymd(2020, 1, 1));
  p.Add("late", Ymd(2025, 4, 1));
  LeaveCalendar& leave = p.g.state.rhythm_by_emp["early"].leave;
  // The three days cover three situations: before the range, inside it, and on 30 May, a Friday,
  // after which only Saturday the 31st is left.
  leave.full = {"2024-12-02", "2025-03-04", "2025-05-30"};  // the last is the range's last working day
  leave.half = {"2025-04-08"};
  auto planned = PlanTimeDays(p.g);
  ASSERT_TRUE(planned.ok()) << planned.error().message();

  const std::vector<json::Value> early = DaysOf(*planned, "early");
  // The fixed indexes below need these elements; the assertion ends the test before they are read
  // out of bounds.
  ASSERT_GE(early.size(), 3u);
  EXPECT_EQ(Member(early[0], "day"), "2024-12-02");  // earlier leave comes first
  EXPECT_EQ(Member(early[0], "kind"), "urlaub");
  EXPECT_EQ(Member(early[1], "day"), "2025-03-03");  // 1 and 2 March are a weekend
  // The carry belongs to the first day inside the range, which is index 1 here because the
  // December leave day precedes it. The loop then shows that no later day repeats it.
  EXPECT_EQ(early[1]["overtimeCarryMinutes"].kind(), json::Kind::kNumber);
  for (size_t i = 2; i < early.size(); ++i) EXPECT_TRUE(early[i]["overtimeCarryMinutes"].is_null());
  const json::Value& last = early.back();
  EXPECT_EQ(Member(last, "day"), "2025-05-30");
  // A worked day is recognised by the missing "kind" key, so the absence of the key is tested and
  // not its text.
  EXPECT_FALSE(last.Contains("kind"));  // worked, though a leave day
  EXPECT_FALSE(last["entries"].as_array()->empty());

  // The checks in the loop run only when the date turns up. Without these flags a plan that lacks
  // either day would pass.
  bool saw_half = false, saw_full = false;
  for (const json::Value& d : early) {
    if (Member(d, "day") == "2025-03-04") {
      saw_full = true;
      EXPECT_EQ(Member(d, "note"), "Urlaub");
      EXPECT_TRUE(d["entries"].as_array()->empty());
    }
    // A half day carries both parts: leave from 08:00 to 12:00, a gap of 30 minutes, then a single
    // entry from 12:30 to 16:30, which is 240 minutes.
    if (Member(d, "day") != "2025-04-08") continue;
    saw_half = true;
    EXPECT_EQ(Member(d, "kind"), "urlaub");
    EXPECT_EQ(Member(d, "note"), "Urlaub am Vormittag");
    EXPECT_EQ(Member(d, "absenceStartTime"), "08:00");
    EXPECT_EQ(Member(d, "absenceEndTime"), "12:00");
    ASSERT_EQ(d["entries"].as_array()->size(), 1u);
    const json::Value& e = d["entries"].At(0);
    EXPECT_EQ(Member(e, "startTime"), "12:30");
    EXPECT_EQ(Member(e, "endTime"), "16:30");
    EXPECT_EQ(e["minutes"], json::Value(240));
  }
  EXPECT_TRUE(saw_half);
  EXPECT_TRUE(saw_full);

  // One who entered within the range starts there, without a carry.
  const std::vector<json::Value> late = DaysOf(*planned, "late");
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(Member(late[0], "day"), "2025-04-01");
  for (const json::Value& d : late) EXPECT_TRUE(d["overtimeCarryMinutes"].is_null()) << Member(d, "day");
}

TEST(TimeTracking, AHalfDayNeedsTheHoursDeductionAgreement) {
  Planned p(Ymd(2025, 5, 31), 3);
  p.Add("e", Ymd(2020, 1, 1), false);
  // One half day is enough to refuse the whole plan: PlanTimeDays returns an error naming the
  // employee instead of leaving the day out.
  p.g.state.rhythm_by_emp["e"].leave.half = {"2025-04-08"};
  auto planned = PlanTimeDays(p.g);
  ASSERT_FALSE(planned.ok());
  EXPECT_EQ(planned.error().message(), "employee e books a half day without the hours deduction agreement");
}

// Over three years: batches of one employee in day order, and worked days
// whose entries follow one another with at most one break.
TEST(TimeTracking, WorkedDaysAndBatches) {
  Planned p(Ymd(2026, 3, 18), 36);
  p.Add("a", Ymd(2015, 1, 1));
  p.Add("b", Ymd(2015, 1, 1));
  p.g.state.rhythm_by_emp["a"].goal_minutes = 2400;
  auto planned = PlanTimeDays(p.g);
  ASSERT_TRUE(planned.ok()) << planned.error().message();
  // Four batches for two employees mean that at least one of them has several, so the day order is
  // also checked across a batch boundary.
  ASSERT_GE(planned->size(), 4u);
  std::string prev_emp, prev_day;
  int64_t entries = 0;
  std::set<std::string> kinds;
  for (const TimeDayBatch& b : *planned) {
    EXPECT_LE(b.days.size(), kTimeDayBatch);
    // prev_day survives from one batch to the next of the same employee. For another employee it
    // becomes empty, which sorts before any date, so the first day passes the comparison.
    if (b.employee_id != prev_emp) prev_day.clear();
    prev_emp = b.employee_id;
    for (const json::Value& d : b.days) {
      EXPECT_EQ(Member(d, "employeeId"), b.employee_id);
      // Dates written year first compare as text in calendar order. The strict comparison rejects
      // a repeated day as well.
      EXPECT_LT(prev_day, Member(d, "day"));
      prev_day = Member(d, "day");
      const json::Array& es = *d["entries"].as_array();
      // Counted before the branch on kind, so the sum covers the entries of each planned day and
      // can be compared with the generator's own counter at the end.
      entries += static_cast<int64_t>(es.size());
      const std::string kind = d.Contains("kind") ? Member(d, "kind") : "arbeitszeit";
      kinds.insert(kind);
      if (kind != "arbeitszeit") {
        // Leave is left out of this check because a half day of it keeps an entry. Other absences
        // must have no entries and must give a note.
        if (kind != "urlaub") {
          EXPECT_TRUE(es.empty());
          EXPECT_FALSE(Member(d, "note").empty());
        }
        continue;
      }
      int64_t worked = 0, breaks = 0, end = -1;
      bool unassigned = false;
      for (const json::Value& e : es) {
        // The flag still describes the previous entry here, so an unassigned entry followed by
        // another one fails.
        EXPECT_FALSE(unassigned) << "the unassigned entry comes last: " << prev_day;
        const int64_t from = ClockMinutes(Member(e, "startTime")), to = ClockMinutes(Member(e, "endTime"));
        const int64_t m = e["minutes"].as_int64().value_or(-1);
        EXPECT_EQ(to - from, m) << prev_day;
        EXPECT_EQ(m % 5, 0);
        // Any distance between two entries counts as a break: an end at 12:00 (720) and a start at
        // 12:30 (750) give 30. Overlapping entries give a negative distance and fail the lower
        // bound.
        if (end >= 0 && from != end) {
          ++breaks;
          EXPECT_GE(from - end, 30) << prev_day;
          EXPECT_LE(from - end, 60) << prev_day;
        }
        end = to;
        worked += m;
        unassigned = Member(e, "note") == "Noch keinem Projekt zugeordnet";
        if (unassigned) {
          EXPECT_TRUE(e["projectId"].is_null());
        }
      }
      EXPECT_GE(worked, 60) << prev_day;
      EXPECT_LE(breaks, 1) << prev_day;
      // The break depends on the minutes worked, and the limit itself needs none: 360 minutes go
      // without a break, 365 require exactly one.
      EXPECT_EQ(breaks == 1, worked > 360) << prev_day;
      if (worked < 180) {
        EXPECT_FALSE(unassigned) << prev_day;
      }
    }
  }
  EXPECT_EQ(entries, p.g.state.counts.time_entries);
  // Shows that the plan really contained these kinds, so the branches above were exercised. Leave
  // is not listed because neither employee has been given any.
  for (const char* k : {"arbeitszeit", "krank", "zeitausgleich"}) EXPECT_TRUE(kinds.contains(k)) << k;
}

// The bulk answer pairs with the sent days by position; a short answer
// fails the step and records nothing.
TEST(TimeTracking, BulkAnswersAreRecordedOrRefusedWhole) {
  for (bool short_answer : {false, true}) {
    scriptserver::Server srv([short_answer](const scriptserver::Request& r) {
      auto body = json::Parse(r.body);
      std::string refs;
      const json::Array& days = *(*body)["days"].as_array();
      // The short answer drops the last day but stays consistent in itself, since "created" and
      // the list both use n. What must be noticed is the difference from the number of days sent.
      const size_t n = short_answer ? days.size() - 1 : days.size();
      for (size_t i = 0; i < n; ++i) {
        // The ids start again at t0 with each request. They are unique here because the plan goes
        // out in a single request, which the last check confirms.
        refs += fmt::format(R"({}{{"id":"t{}","employeeId":"{}","day":"{}","kind":"arbeitszeit"}})", i ? "," : "", i,
                            Member(days[i], "employeeId"), Member(days[i], "day"));
      }
      return scriptserver::Reply{.status = 201,
                                 .body = fmt::format(R"({{"created":{},"replaced":0,"days":[{}]}})", n, refs)};
    });
    Planned p(Ymd(2025, 5, 31), 3, srv.URL());
    p.Add("e", Ymd(2020, 1, 1));
    Error err = SeedTimeTracking(p.g, Context::Background());
    if (short_answer) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.message().starts_with("bulk time days: created ")) << err.message();
      // The refs that did arrive are discarded too: the list and both counters stay as they were
      // before the step.
      EXPECT_TRUE(p.g.state.time_days.empty());
      EXPECT_EQ(p.g.state.counts.time_days, 0);
      EXPECT_EQ(p.g.state.counts.time_entries, 0);
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    ASSERT_FALSE(p.g.state.time_days.empty());
    EXPECT_EQ(p.g.state.counts.time_days, static_cast<int64_t>(p.g.state.time_days.size()));
    EXPECT_EQ(p.g.state.time_days[0].id, "t0");
    // Position 0 of the answer belongs to the first day sent, Monday 3 March, so the key built for
    // it shares its index.
    EXPECT_EQ(p.g.state.keys.time_days_by_emp_code[0], "e|2025-03-03");
    EXPECT_EQ(srv.Requests().size(), 1u);
  }
}

TEST(MonthEnd, GapDaysOfTheMissingEmployeeAndTheAdministrator) {
  // April 2025: working days from Tuesday 1 April; 21 April is a holiday.
  HolidayMap holidays{{"2025-04-21", "Ostermontag"}};
  // The days reach into March and May on purpose: the gaps have to come from April, even when
  // April has too few candidates.
  const std::vector<Date> days = WorkingDays(Ymd(2025, 3, 1), Ymd(2025, 5, 16), holidays);
  const Date p = Ymd(2025, 4, 1);
  // The id selects the rule: "m" is set as the missing employee and "dev" as the administrator
  // below. With entry on 8 April the candidates are 8, 9, 10 and so on, and the missing employee
  // gets the second and third. With entry on 29 April just two remain, so the result is empty
  // instead of borrowing from May.
  struct Case {
    std::string name;
    std::string id;
    Date entry;
    std::set<std::string> leave;
    std::set<std::string> want;
  } cases[] = {
      {"missing takes the second and third", "m", Ymd(2020, 1, 1), {}, {"2025-04-02", "2025-04-03"}},
      {"leave days are no candidates", "m", Ymd(2020, 1, 1), {"2025-04-02"}, {"2025-04-03", "2025-04-04"}},
      {"candidates start on entry", "m", Ymd(2025, 4, 8), {}, {"2025-04-09", "2025-04-10"}},
      {"missing with two candidates", "m", Ymd(2025, 4, 29), {}, {}},
      {"the administrator from the 8th", "dev", Ymd(2020, 1, 1), {}, {"2025-04-08", "2025-04-09"}},
      {"the administrator with one candidate", "dev", Ymd(2025, 4, 30), {}, {}},
      {"anyone else", "x", Ymd(2020, 1, 1), {}, {}},
  };
  for (const Case& c : cases) {
    // MonthEndGaps also writes to the state, so each case needs a new one.
    State st;
    st.month_end.missing = "m";
    st.dev_employee.id = "dev";
    Employee e;
    e.id = c.id;
    e.entered_on = c.entry;
    LeaveCalendar leave;
    // The leave is entered as half days, which shows that even a half day removes a date from the
    // candidates.
    leave.half = c.leave;
    EXPECT_EQ(MonthEndGaps(st, days, p, leave, e), c.want) << c.name;
    // Only the administrator's gaps are noted as requested; those of the missing employee are
    // returned but leave that list empty.
    const std::vector<std::string> requested =
        c.id == "dev" ? std::vector<std::string>(c.want.begin(), c.want.end()) : std::vector<std::string>{};
    EXPECT_EQ(st.month_end.requested, requested) << c.name;
  }
}

}  // namespace
}  // namespace daze::seed
