// The leave statement store on the test cluster (needs the test command's
// environment: DAZE_TEST_PGHOST, ...), with the offline holiday service's
// answers cached: one employee's recompute, and a sweep over 500 employees
// whose statements are due.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/ids/ids.h"
#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "domains/leave/vacation/engine.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "testlib/dbtest.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::vacationstore {
namespace {

using bench::percentile;

using namespace std::chrono;
using Clock = steady_clock;

// Measures the leave statement store against a real migrated database, with a local holiday
// service and a fixed clock. Each benchmark opens its own setup, stages employees through plain
// SQL and makes one untimed call before the measured ones. A failure at any stage ends the
// benchmark with its message instead of figures. The date of this instant is repeated as the
// literal 2026-06-15 in the engine's input and in the sweep's UPDATE, so the three must change
// together.
const SysTime kNow = SysTime(sys_days(year(2026) / June / 15)) + hours(10);

// Member order matters: destruction runs backwards, so the service, which holds a raw pointer to
// the pool, goes first, and the pool goes before its database. Moving a Setup keeps that pointer
// valid, because the pool itself stays on the heap.
struct Setup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<holidayfake::Service> fake;
  Service svc;
  std::string error;
};

Setup open() {
  Setup s;
  auto db = dbtest::Migrated();
  // The comma expression stores the message first and then moves the Setup out. After such an
  // early return the service is not wired up, so callers must check `error` before using anything
  // else.
  if (!db.ok()) return s.error = db.error().message(), std::move(s);
  s.db = std::move(*db);
  auto pool = dbtest::OpenPool(*s.db);
  if (!pool.ok()) return s.error = pool.error().message(), std::move(s);
  s.pool = std::move(*pool);
  auto fake = holidayfake::Service::Start();
  if (!fake.ok()) return s.error = fake.error().message(), std::move(s);
  s.fake = std::move(*fake);
  s.svc.DB = s.pool.get();
  s.svc.Holidays = holiday::Client{.BaseURL = s.fake->URL(), .Cache = std::make_shared<holiday::Cache>()};
  // Ignores both arguments and answers with a constant region, so no settings need to be staged.
  s.svc.Region = [](const Context&, const dbx::Handle&) {
    return holiday::RegionFromSettings({{"org.country", "AT"}, {"org.postal_code", "1010"}});
  };
  s.svc.Now = [] { return kNow; };
  // Discards log records, which keeps writing them out of the measured times.
  s.svc.Logger = [](logging::Level, std::string_view, logging::Attrs) {};
  return s;
}

// Drops the result and keeps only the outcome: a default Error tests false, so callers can write
// `if (Error err = run(...))`.
Error run(dbx::Pool& pool, const std::string& sql) {
  auto r = pool.Exec(Context::Background(), sql);
  return r.ok() ? Error() : r.error();
}

// `n` Austrian employees since 2016 under three contracts, with 200 approved
// leave days from 2017 on. The employees' ids.
Result<std::vector<std::string>> stage(dbx::Pool& pool, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    std::string contact = ids::New(), emp = ids::New();
    // Rows that carry another row's id come after that row. The leave days are the first 200
    // Wednesdays from 2017-01-04, so the limit is reached on 2020-10-28, long before the series
    // ends, and all of them fall under the first two contracts.
    std::vector<std::string> sql = {
        "INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + contact + "', 'Bench', now(), now())",
        "INSERT INTO employee (id, contact_id, claims, created_at, updated_at) VALUES ('" + emp + "', '" + contact +
            "', '{}', now(), now())",
        "INSERT INTO leave_profile (id, employee_id, country, created_at, updated_at) VALUES ('" + ids::New() +
            "', '" + emp + "', 'at', now(), now())",
        "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) "
        "SELECT gen_random_uuid(), '" + emp + "', d, 'urlaub', 'approved', now(), now() FROM "
        "generate_series('2017-01-02'::date, '2026-05-31', '1 day') AS d WHERE extract(isodow FROM d) = 3 "
        "ORDER BY d LIMIT 200",
    };
    // The dates are finished SQL fragments with their own quotes, so that the open end can be a
    // bare NULL. The weeks come to 2400, 1800 and 2400 minutes.
    for (auto [starts, ends, minutes] : {std::tuple{"'2016-01-01'", "'2019-12-31'", 480},
                                         std::tuple{"'2020-01-01'", "'2022-12-31'", 360},
                                         std::tuple{"'2023-01-01'", "NULL", 480}}) {
      const std::string m = std::to_string(minutes);
      sql.push_back("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, "
                    "minutes_wed, minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, "
                    "updated_at) VALUES ('" + ids::New() + "', '" + emp + "', " + starts + ", " + ends + ", " + m +
                    ", " + m + ", " + m + ", " + m + ", " + m + ", 2400, 100, now(), now())");
    }
    for (const auto& s : sql) {
      if (Error err = run(pool, s)) return err;
    }
    out.push_back(emp);
  }
  return out;
}

// One employee's recompute in a transaction of its own, the holidays cached.
void BM_RecomputeEmployee(benchmark::State& state) {
  Setup s = open();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto staged = stage(*s.pool, 1);
  if (!staged.ok()) return state.SkipWithError(staged.error().message().c_str());
  const std::string emp = staged->front();
  const Context ctx = Context::Background();
  // This untimed call writes the statement checked below and fills the holiday cache, so the timed
  // calls don't pay for the first lookup.
  if (Error err = s.svc.RecomputeEmployee(ctx, emp)) return state.SkipWithError(err.message().c_str());
  // Joins the stored error text and the number of statement years into one value: no error and 11
  // years give "11", while an error puts other characters in front. With one employee staged,
  // neither table needs a filter.
  dbx::Row stored = s.pool->QueryRow(ctx, "SELECT coalesce(error, '') || (SELECT count(*)::text FROM "
                                          "vacation_statement_year) FROM vacation_statement");
  if (stored.Err()) return state.SkipWithError(stored.Err().message().c_str());
  const std::string years(stored.rows().Value(0));
  // Only a plain number above zero passes, so a recompute that stored an error or no years is not
  // timed as a success. It also guarantees that `stod` below gets digits.
  if (years.empty() || years.find_first_not_of("0123456789") != std::string::npos || years == "0") {
    return state.SkipWithError(("no figures: " + years).c_str());
  }
  state.counters["years"] = std::stod(years);

  std::vector<double> ms;
  for (auto _ : state) {
    // Each call is clocked separately because the percentiles need single durations.
    auto t0 = Clock::now();
    Error err = s.svc.RecomputeEmployee(ctx, emp);
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (err) return state.SkipWithError(err.message().c_str());
  }

  // The engine alone on the same input: accrual and consumption.
  dbx::Handle q = dbx::Handle(*s.pool);
  // Two checks: the load itself can fail, or it can succeed and hold no input.
  auto in = loadInput(ctx, q, emp);
  if (!in.ok() || !*in) return state.SkipWithError("no input");
  (*in)->Employment.AsOf = "2026-06-15";
  std::string soft, unknown;
  // Runs after AsOf is set, as it is handed the employment, and outside the rounds below, so
  // engine_ms contains neither loading nor holiday lookup.
  auto holidays = s.svc.holidaysFor(ctx, q, (*in)->Employment, (*in)->Booked, soft, unknown);
  if (!holidays.ok()) return state.SkipWithError(holidays.error().message().c_str());
  (*in)->Employment.Holidays = *holidays;
  std::vector<double> engine_ms;
  for (int r = 0; r < 50; r++) {
    auto t0 = Clock::now();
    auto accrual = vacation::Accrue((*in)->Country, (*in)->Employment);
    if (accrual.ok()) {
      // Turning the bookings into taken leave is inside the clocked part and counts towards the
      // engine.
      auto st = accrual->Consume(bookedTaken((*in)->Country, (*in)->Booked, (*in)->Employment));
      benchmark::DoNotOptimize(st);
    }
    engine_ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double p50 = percentile(ms, 0.5);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["engine_ms"] = percentile(engine_ms, 0.5);
  // Median over median: an engine at 1 ms within a recompute of 4 ms gives 0.25.
  state.counters["engine_share"] = percentile(engine_ms, 0.5) / p50;
}
// Real time is needed because the database works in another process, whose time this process's CPU
// clock would miss.
BENCHMARK(BM_RecomputeEmployee)->Iterations(::daze::bench::sized(100, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

// A sweep over 500 employees whose statements are all due today (20 in a
// smoke run).
void BM_Sweep500Due(benchmark::State& state) {
  Setup s = open();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto staged = stage(*s.pool, ::daze::bench::sized(500, 20));
  if (!staged.ok()) return state.SkipWithError(staged.error().message().c_str());
  const Context ctx = Context::Background();
  auto first = s.svc.SweepOnce(ctx);  // writes the statements and warms the cache
  if (!first.ok()) return state.SkipWithError(first.error().message().c_str());
  double secs = 0;
  int64_t count = 0;
  for (auto _ : state) {
    // Makes every statement due again before the sweep. It runs ahead of t0, so sweep_s leaves it
    // out, though the framework's own time includes it.
    if (Error err = run(*s.pool, "UPDATE vacation_statement SET next_edge_on = '2026-06-15'")) {
      return state.SkipWithError(err.message().c_str());
    }
    auto t0 = Clock::now();
    auto n = s.svc.SweepOnce(ctx);
    secs = duration<double>(Clock::now() - t0).count();
    if (!n.ok()) return state.SkipWithError(n.error().message().c_str());
    count = *n;
  }
  // This is the number the sweep returned, not the number staged, so a figure below the staged
  // size shows that some were not counted.
  state.counters["employees"] = static_cast<double>(count);
  state.counters["sweep_s"] = secs;
  state.counters["employees_per_s"] = static_cast<double>(count) / secs;
}
// One iteration, as `secs` and `count` keep only the last sweep's values.
BENCHMARK(BM_Sweep500Due)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace daze::vacationstore

BENCHMARK_MAIN();
