// The month-end listing of a busy month: GET /v1/month-end for March 2026
// through the whole handler chain on the test cluster, 200 employees with
// every weekday of the quarter recorded and their statements stored, half of
// them with a flextime agreement whose averaging period (January to March)
// ends in the month, 20 with an open draft of March. BM_ListMonth prints p50,
// p99 and the statements one listing runs; BM_ObservedPeriods the time per
// averaging period observed and the statements it runs (the listing's period
// column alone).
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/ids/ids.h"
#include "benchlib/chain_world.h"
#include "benchlib/stats.h"
#include "domains/reckoning/monthend_api.h"

namespace daze::frame {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

// The agreements go to the first 100 employees (index 0 to 99) and the drafts to the last 20 (180
// to 199), so with these counts no employee has both.
constexpr int kEmployees = 200;
constexpr int kWithPeriod = 100;
constexpr int kDrafts = 20;
// A fixed time after the end of March and of the quarter, so the listed month and its averaging
// periods are over whatever day the benchmark runs on.
const SysTime kNow = SysTime(sys_days(year(2026) / April / 15)) + hours(10);
SysTime fixedNow() { return kNow; }

using World = bench::ChainWorld;
using bench::exec;
using bench::percentile;

// Built on the first call and then shared by both benchmarks, so seeding and recomputing happen
// once and a benchmark must leave the world as it found it. A failed build is kept too: callers
// have to check the error before they use anything else.
World& world() {
  static World w = [] {
    World w = bench::NewChainWorld(fixedNow, R"({"capabilities":{"timeTracking":true,"worktime":true}})");
    if (!w.error.empty()) return w;
    const Context ctx = Context::Background();

    std::string sql;
    std::vector<std::string> employees;
    for (int i = 0; i < kEmployees; ++i) {
      const std::string emp = ids::New();
      employees.push_back(emp);
      sql += bench::employeeSQL(emp, "2026-01-01", "2026-01-01", "2026-03-31");
      // Three months from 1 January end on 31 March, which puts the end of the averaging period
      // into the listed month.
      if (i < kWithPeriod) {
        sql += "INSERT INTO flextime_agreement (id, employee_id, starts_on, period_months, credit_cap_minutes, "
               "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
               "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
               "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, created_at, updated_at) VALUES ('" +
               ids::New() + "', '" + emp +
               "', '2026-01-01', 3, 600, 600, 480, 480, 480, 480, 480, 0, 0, 360, 1200, false, now(), now());";
      }
      if (i >= kEmployees - kDrafts) {
        sql += "INSERT INTO time_settlement (id, employee_id, period_start, period_end, status, "
               "opening_balance_minutes, created_at, updated_at) VALUES ('" +
               ids::New() + "', '" + emp + "', '2026-03-01', '2026-03-31', 'draft', 0, now(), now());";
      }
    }
    // Runs once after the loop because it has no employee filter: each recorded day of everyone
    // gets both entries, and inside the loop earlier employees would get them again. A day comes
    // to 270 + 240 = 510 minutes, 30 more than the 480 fictitious minutes of a weekday.
    sql +=
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
        "SELECT gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('07:30'::time, "
        "'12:00'::time, 0, 270), ('12:30'::time, '16:30'::time, 1, 240)) AS t(s, e, o, m); ANALYZE;";
    if (std::string err = exec(*w.pool, sql); !err.empty()) return w.error = err, std::move(w);
    w.server->Worktime->WarmHolidays(ctx, sys_days(year(2025) / 1 / 1), sys_days(year(2026) / 12 / 31));
    // The recomputes need the days, entries and agreements in place, so they follow the SQL; they
    // run before any clock is started.
    for (const std::string& emp : employees) {
      Error err = w.server->Worktime->RecomputeEmployee(ctx, emp);
      if (err) return w.error = err.message(), std::move(w);
    }
    return w;
  }();
  return w;
}

// Times whole requests first and counts statements afterwards in one extra run, so the counting
// wrapper is not part of the timings. The count covers monthEndRows alone, not what the chain
// around it may run.
void BM_ListMonth(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    // Request and recorder are made before the clock starts, and the status is checked after it
    // stops.
    auto req = http::Request::Make("GET", "/v1/month-end?month=2026-03-01");
    http::Recorder rec;
    auto t0 = Clock::now();
    w.chain(rec, *req);
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (rec.response().status != 200) return state.SkipWithError(std::string(rec.response().body).c_str());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);

  // The statements of one listing through the server's query object.
  dbtest::Counting counting(*w.pool);
  // The counting handle refers to a local object while the server outlives this function, so the
  // old handle has to be put back before any return. That is why the restore comes ahead of the
  // check of the rows.
  const dbx::Handle pooled = w.server->Q;
  w.server->Q = dbx::Handle(counting);
  // This call bypasses the chain, so the context is given its principal here.
  const Context ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  auto rows = reckoning::monthEndRows(*w.server, w.server->ReckoningStores(), ctx, *monthend::MonthOf("2026-03-01"),
                                        std::nullopt);
  w.server->Q = pooled;
  if (!rows.ok()) return state.SkipWithError(rows.error().message().c_str());
  state.counters["rows"] = static_cast<double>(rows->size());
  state.counters["queries"] = counting.count;
}
// Wall time, because the database works in another process whose time the CPU clock of this one
// would miss.
BENCHMARK(BM_ListMonth)->Iterations(::daze::bench::sized(20, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObservedPeriods(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const Context ctx = Context::Background();
  const monthend::Month march = *monthend::MonthOf("2026-03-01");
  std::vector<double> per_period;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Today is passed in from the fixed time, not taken from the system clock.
    auto periods = reckoning::monthEndPeriods(w.server->ReckoningStores(), ctx, w.server->Q, march, std::nullopt,
                                                worktimestore::Today(kNow));
    const double ms = duration<double, std::milli>(Clock::now() - t0).count();
    if (!periods.ok()) return state.SkipWithError(periods.error().message().c_str());
    // Checks the seed and the observation together, and keeps the division below from meeting
    // zero.
    if (periods->size() != kWithPeriod) return state.SkipWithError("not every averaging period was observed");
    per_period.push_back(ms / static_cast<double>(periods->size()));
  }
  // The median over the rounds of each round's mean: a round of 200 ms over 100 periods enters as
  // 2 ms.
  state.counters["ms_per_period"] = percentile(per_period, 0.5);
  // Here the handle is a parameter, so a counting one can be handed in without touching the shared
  // server. The ratio may be a fraction: 50 statements for 100 periods give 0.5.
  dbtest::Counting counting(*w.pool);
  auto periods = reckoning::monthEndPeriods(w.server->ReckoningStores(), ctx, dbx::Handle(counting), march,
                                              std::nullopt, worktimestore::Today(kNow));
  if (!periods.ok()) return state.SkipWithError(periods.error().message().c_str());
  state.counters["queries_per_period"] = static_cast<double>(counting.count) / static_cast<double>(periods->size());
}
BENCHMARK(BM_ObservedPeriods)->Iterations(::daze::bench::sized(10, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::frame
BENCHMARK_MAIN();
