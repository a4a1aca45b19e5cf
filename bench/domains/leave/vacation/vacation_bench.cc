// One Austrian statement of a ten-year employment: three contracts with a
// change of rhythm, a Karenz, an expiry notice, 200 taken periods and an
// exit settlement.
#include <benchmark/benchmark.h>

#include "domains/leave/vacation/at.h"

namespace daze::vacation {
namespace {

// Times the Austrian engine on one fixed, in-memory employment. The helpers build that employment
// and the taken leave before the timing loops start, so building them is not measured. The
// statement benchmark feeds the entitlement into the resolving step, while the other runs the
// entitlement alone; the gap between their times is roughly the cost of resolving.
Contract MakeContract(const char* start, const char* end, WeekMinutes week) {
  Contract c;
  c.StartsOn = start;
  c.EndsOn = end;
  c.Pattern.Cycle = {week};
  c.ReferenceMinutesPerWeek = 2400;
  c.WeeklyWageCents = 95000;
  return c;
}

Employment TenYearsEmployment() {
  Employment e;
  // The contracts join without a gap, and the last ends on the exit day. The middle week has 4 x
  // 480 = 1920 minutes against the unchanged reference of 2400, so 80%.
  e.Contracts = {MakeContract("2014-03-01", "2018-06-30", {480, 480, 480, 480, 480, 0, 0}),
                 MakeContract("2018-07-01", "2021-12-31", {480, 480, 480, 480, 0, 0, 0}),
                 MakeContract("2022-01-01", "2024-06-30", {480, 480, 480, 480, 480, 0, 0})};
  e.Contracts[1].Reduction = "elternteilzeit";
  e.AsOf = "2024-06-30";
  e.Exit = Exit{"2024-06-30", "kuendigung-arbeitgeber"};
  Absence k;
  k.StartsOn = "2016-05-01";
  k.EndsOn = "2017-04-30";
  k.Reason = "parental-leave";
  e.Absences = {k};
  Notice n;
  n.LeaveYearStartsOn = "2019-03-01";
  n.On = "2021-01-15";
  n.DeliveryEvidenceAttached = true;
  e.Notices = {n};
  for (int y = 2014; y <= 2024; ++y) e.Holidays.push_back(fmt::format("{}-05-01", y));
  return e;
}

std::vector<Taken> TwoHundredPeriods() {
  std::vector<Taken> out;
  Date d = mkDate(2014, 9, 1);
  for (int i = 0; i < 200; ++i) {
    Taken t;
    t.StartsOn = stampDate(d);
    t.EndsOn = stampDate(addDays(d, 1));
    out.push_back(t);
    // Since 17 leaves 3 when divided by 7, the two-day periods move through the weekdays, weekends
    // included. The last starts 199 x 17 = 3383 days on, at 2023-12-06, before the exit.
    d = addDays(d, 17);
  }
  return out;
}

void BM_ATStatement(benchmark::State& state) {
  Employment e = TenYearsEmployment();
  std::vector<Taken> taken = TwoHundredPeriods();
  for (auto _ : state) {
    auto ent = EntitlementAT(e);
    auto st = ResolveAT(*ent, taken, e);
    if (!st.ok()) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_ATStatement);

void BM_ATEntitlement(benchmark::State& state) {
  Employment e = TenYearsEmployment();
  for (auto _ : state) benchmark::DoNotOptimize(EntitlementAT(e));
}
BENCHMARK(BM_ATEntitlement);

}  // namespace
}  // namespace daze::vacation

BENCHMARK_MAIN();
