// The staff: the plans, the schedules and rhythms, and the step against a
// real server.
#include <gtest/gtest.h>

#include "cmd/seed/data.h"
#include "cmd/seed/employees.h"
#include "target.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

const Date kAnchor = Ymd(2026, 3, 18);

// The change of hours falls in the month before the anchor, and the second period starts the day
// after the first ends, so no day is without a contract. The second is open-ended, which ToJSON
// writes as a null endsOn.
TEST(Employees, TheFirstAdministratorWorksFullTimeToTheFifteenthThenPartTime) {
  const EmployeeInput in = DevEmployeeInput(kAnchor);
  ASSERT_EQ(in.periods.size(), 2u);
  EXPECT_EQ(DayText(in.periods[0].starts_on), "2019-08-18");
  EXPECT_EQ(DayText(*in.periods[0].ends_on), "2026-02-15");
  EXPECT_EQ(DayText(in.periods[1].starts_on), "2026-02-16");
  EXPECT_EQ(in.claims.size(), 6u);
  const Rhythm r = RhythmOf(kAnchor, {}, 1, in.periods[0].starts_on, std::nullopt, -6, in);
  EXPECT_TRUE(r.week.agreements.empty());
  EXPECT_EQ(r.week.Minutes(Ymd(2026, 2, 9)), 480);   // a Monday before the 16th
  // 384 of 480 minutes are 80 percent of the full-time day.
  EXPECT_EQ(r.week.Minutes(Ymd(2026, 2, 16)), 384);  // the Monday of the 16th
  EXPECT_EQ(r.week.Minutes(Ymd(2026, 2, 14)), 0);    // Saturday
  EXPECT_TRUE(r.hours_deduction);
  // The goal is passed in hours and kept in minutes: -6 * 60 = -360.
  EXPECT_EQ(r.goal_minutes, -360);
  json::Value j = in.ToJSON();
  EXPECT_EQ(j["leaveProfile"], json::Value(json::Object{{"country", "at"}}));
  // Without agreements the field is null, not an empty array.
  EXPECT_TRUE(j["flextimeAgreements"].is_null());
  EXPECT_EQ(j["employmentPeriods"].At(1)["endsOn"], json::Value());
}

// The contract decides whether a day counts at all, and an agreement covering it then replaces the
// contract's minutes, even with 0. The spread of 4 * 600 = 2400 minutes equals five days of 480.
// An empty end text means the agreement has no end.
TEST(Employees, ScheduleMinutesFollowContractsThenAgreements) {
  Schedule s;
  s.contracts = {{"2026-01-01", "2026-01-31", kFullTimeWeek}};
  s.agreements = {{"2026-01-01", "", {600, 600, 600, 600, 0, 0, 0}}};
  struct Case {
    Date day;
    int64_t want;
  } cases[] = {
      {Ymd(2026, 1, 5), 600},   // Monday under the agreement
      {Ymd(2026, 1, 9), 0},     // Friday: the spread gives none, the contract 480
      {Ymd(2026, 2, 2), 0},     // after the contract, though the agreement goes on
      {Ymd(2025, 12, 29), 0},   // before the contract
  };
  for (const Case& c : cases) EXPECT_EQ(s.Minutes(c.day), c.want) << DayText(c.day);
  s.agreements.clear();
  EXPECT_EQ(s.Minutes(Ymd(2026, 1, 9)), 480);
}

TEST(Employees, HolidaysAreNoLeaveDaysButKeepTheirMinutes) {
  EmployeeInput in;
  in.periods = {{.starts_on = Ymd(2020, 1, 1), .weekday_minutes = kFullTimeWeek}};
  // Every weekday is a holiday: no leave day can be found, the minutes stay.
  HolidayMap all;
  for (Date d = Ymd(2020, 1, 1); d <= kAnchor; d += days(1)) all[DayText(d)] = "Feiertag";
  const Rhythm none = RhythmOf(kAnchor, all, 0, Ymd(2020, 1, 1), std::nullopt, 0, in);
  EXPECT_TRUE(none.leave.full.empty());
  EXPECT_TRUE(none.leave.half.empty());
  // 2025-05-01 is a Thursday and a holiday in this map, yet the schedule still gives its 480
  // minutes. Code that needs holidays off has to look at the map itself.
  EXPECT_EQ(none.week.Minutes(Ymd(2025, 5, 1)), 480);
  // The same employment without holidays does get leave, so the empty result above comes from the
  // map.
  const Rhythm some = RhythmOf(kAnchor, {}, 0, Ymd(2020, 1, 1), std::nullopt, 0, in);
  EXPECT_FALSE(some.leave.full.empty());
  EXPECT_FALSE(some.hours_deduction);  // no agreement on deduction
}

// Index rules set dates, agreements and weeks, whereas names and titles may vary with the seed.
// The first three plans have special dates around February 2026, the month before the anchor.
TEST(Employees, PlansFollowTheirIndex) {
  Rng rng(1);
  const std::vector<EmployeePlan> plans = PlanEmployees(rng, kAnchor, 3);
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(DayText(plans[0].entry), "2026-02-12");
  EXPECT_FALSE(plans[0].left_on);
  EXPECT_EQ(DayText(*plans[1].left_on), "2026-02-20");
  EXPECT_EQ(plans[1].input.agreements.size(), 0u);
  ASSERT_EQ(plans[0].input.agreements.size(), 1u);
  const FlextimeAgreement& a0 = plans[0].input.agreements[0];
  EXPECT_EQ(a0.fictitious_normal_minutes, (WeekMinutes{600, 600, 600, 600, 0, 0, 0}));
  EXPECT_TRUE(a0.whole_day_consumption);
  EXPECT_EQ(a0.period_months, 3);
  ASSERT_EQ(plans[2].input.agreements.size(), 1u);
  const FlextimeAgreement& a2 = plans[2].input.agreements[0];
  // Three months from 2025-12-01 end with February 2026, so this flextime period closes in the
  // month before the anchor.
  EXPECT_EQ(DayText(a2.starts_on), "2025-12-01");
  EXPECT_EQ(a2.period_months, 3);
  EXPECT_EQ(a2.credit_cap_minutes, 240);
  EXPECT_EQ(a2.fictitious_normal_minutes, kFullTimeWeek);
  EXPECT_FALSE(a2.whole_day_consumption);
  EXPECT_EQ(plans[1].input.periods[0].hours_deduction_agreed, true);
  EXPECT_EQ(plans[0].input.periods[0].hours_deduction_agreed, false);
  for (const EmployeePlan& p : plans) {
    EXPECT_EQ(p.input.email, Slug(p.input.first_name) + "." + Slug(p.input.last_name) + "@hofer-bau.example");
  }

  // An empty title goes as an empty text; those leaving with index mod 6 = 4
  // leave the day the rule names, or six months after entering.
  bool empty_title = false;
  for (uint64_t seed = 1; seed < 40; ++seed) {
    Rng r(seed);
    // 65 plans reach index 64, where 64 % 13 + 1 gives the longest way back, 13 months.
    for (const EmployeePlan& p : PlanEmployees(r, kAnchor, 65)) {
      if (p.input.title.empty()) {
        empty_title = true;
        EXPECT_EQ(p.input.ToJSON()["title"], json::Value(""));
      }
      if (p.index % 6 == 4) {
        // Index 4 goes back 4 % 13 + 1 = 5 months, to 2025-10-18. If the entry were 2025-12-01,
        // that day would lie before it, and the leaving day would become 2026-06-01, after the
        // anchor.
        const Date back = AddMonths(kAnchor, -static_cast<int>(p.index % 13 + 1));
        EXPECT_EQ(*p.left_on, back > p.entry ? back : AddMonths(p.entry, 6)) << p.index;
      }
      // Even indexes have a flextime agreement and odd ones have none.
      EXPECT_EQ(p.input.agreements.empty(), p.index % 2 == 1);
      EXPECT_EQ(p.input.periods[0].weekday_minutes, p.index % 7 == 3 ? kShortWeek : kFullTimeWeek);
    }
  }
  EXPECT_TRUE(empty_title);
}

// The first administrator comes first in the list, so plan i is found at employees[i + 1]. The
// three month-end roles therefore go to plans 0, 1 and 2, whose dates the plan rules fix.
TEST_F(SeedTarget, EmployeesComeWithRhythmsAndMonthEndRoles) {
  ApiClient c(url_);
  Generator g(c, 1, kAnchor, nullptr, *ConfigForScale("small"));
  Error err = RunNamedSteps(g, {"org config", "lookups", "organization settings", "employees"});
  ASSERT_FALSE(err) << err.message();
  const State& st = g.state;
  ASSERT_EQ(st.employees.size(), 4u);
  EXPECT_EQ(st.counts.employees, 4);
  EXPECT_EQ(st.employees[0].id, st.dev_employee.id);
  EXPECT_EQ(st.dev_employee.email, kDevEmployeeEmail);
  EXPECT_EQ(DayText(*st.dev_employee.entered_on), "2019-08-18");
  EXPECT_EQ(st.month_end.missing, st.employees[1].id);
  EXPECT_EQ(st.month_end.changed, st.employees[2].id);
  EXPECT_EQ(st.month_end.period, st.employees[3].id);
  EXPECT_EQ(DayText(*st.employees[1].entered_on), "2026-02-12");
  EXPECT_EQ(DayText(*st.employees[2].left_on), "2026-02-20");
  ASSERT_TRUE(st.holidays);
  EXPECT_FALSE(st.holidays->empty());
  EXPECT_EQ(st.rhythm_by_emp.size(), 4u);
  EXPECT_TRUE(st.rhythm_by_emp.at(st.dev_employee.id).hours_deduction);
  // Leave is laid out against the stored holidays, so no full leave day of any employee may fall
  // on one.
  for (const auto& [day, name] : *st.holidays) {
    for (const auto& [id, r] : st.rhythm_by_emp) EXPECT_FALSE(r.leave.full.contains(day)) << id << " " << day;
  }
  // The server holds what was planned: employee 0's agreement and the
  // first administrator's second period.
  RawJSON e0;
  // Read back over the API, since the generator's own state would not show whether the agreement
  // was stored.
  ASSERT_FALSE(c.Get(Context::Background(), "/v1/employees/" + st.employees[1].id, &e0));
  const json::Value& flex = e0.value["flextimeAgreements"];
  ASSERT_TRUE(flex.is_array()) << json::Encode(e0.value).value();
  EXPECT_EQ(flex.At(0)["wholeDayConsumption"], json::Value(true));
  EXPECT_EQ(Scalar("SELECT count(*) FROM employee"), "4");
}

}  // namespace
}  // namespace daze::seed
