// The statement store on the test cluster (needs the test command's
// environment: DAZE_TEST_PGHOST, ...), with the offline holiday service warm:
// a recompute of 13 months in one transaction, the first and a
// steady-state sweep over 500 employees of 12 months each, and the
// recomputes that follow a bulk week of 100 employees.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/ids/ids.h"
#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestatement/snapshot.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "testlib/dbtest.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::worktimestore {
namespace {

using bench::percentile;

using namespace std::chrono;
using Clock = steady_clock;

// The default clock of the service. It lies in June 2025, so a recompute from June 2024 spans 13
// months, the current one included.
const SysTime kNow = SysTime(sys_days(year(2025) / June / 15)) + hours(10);

// The order of the members matters: they are destroyed from last to first, so the service goes
// before the pool it points to, and the pool before its database. Moving a Setup keeps that
// pointer valid, because the pool itself stays where it is on the heap.
struct Setup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<holidayfake::Service> fake;
  Service svc;
  std::string error;
};

// Makes a new migrated database and a holiday service for each call, so no benchmark sees the rows
// of another. On failure the Setup comes back partly filled with its error set; callers must check
// that before they touch the pool or the service.
Setup open() {
  Setup s;
  auto db = dbtest::Migrated();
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
  // Region, country and clock are constants that ignore the handle they are given, so they add no
  // statements to the counts taken below.
  s.svc.Region = [](const Context&, const dbx::Handle&) {
    return holiday::RegionFromSettings({{"org.country", "AT"}, {"org.postal_code", "1010"}});
  };
  s.svc.Country = [](const Context&, const dbx::Handle&) -> std::optional<std::string> { return "AT"; };
  // Only a default: the sweep moves this clock on by a day, and the bulk week replaces it with one
  // in 2026.
  s.svc.Now = [] { return kNow; };
  // The range is wide enough for both sets of dates used below, 2024 to 2025 and the first half of
  // 2026.
  s.svc.WarmHolidays(Context::Background(), sys_days(year(2020) / 1 / 1), sys_days(year(2026) / 12 / 31));
  return s;
}

// `n` employees with an open employment from `starts`, two clocked entries
// on every working day from then through `until`, and (with `flextime`) a
// flextime agreement.
std::string stage(dbx::Pool& pool, int n, const std::string& starts, bool flextime,
                  const std::string& until = "2025-06-30") {
  // Returns the message of the first statement that fails, or an empty string when all rows are
  // in.
  const Context ctx = Context::Background();
  for (int i = 0; i < n; i++) {
    // The ids are made here and not in the database, because the later statements of the same
    // employee refer to them.
    std::string contact = ids::New(), emp = ids::New();
    // Days are made for ISO weekdays 1 to 5 only. Each gets 270 + 225 = 495 minutes, 15 above the
    // agreed 480. The entries are limited to this employee, since the loop comes back for the next
    // one and would otherwise add entries to days that already have theirs.
    std::string sql =
        "INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + contact +
        "', 'Bench', now(), now());"
        "INSERT INTO employee (id, contact_id, claims, created_at, updated_at) VALUES ('" + emp + "', '" + contact +
        "', '{}', now(), now());"
        "INSERT INTO employment_period (id, employee_id, starts_on, minutes_mon, minutes_tue, minutes_wed, "
        "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
        ids::New() + "', '" + emp + "', '" + starts + "', 480, 480, 480, 480, 480, 2400, 100, now(), now());"
        "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) "
        "SELECT gen_random_uuid(), '" + emp + "', d, 'arbeitszeit', 'approved', now(), now() "
        "FROM generate_series('" + starts + "'::date, '" + until + "', '1 day') AS d WHERE extract(isodow FROM d) < 6;"
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
        "SELECT gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('07:30'::time, '12:00'::time, 0, 270), "
        "('12:30'::time, '16:15'::time, 1, 225)) AS t(s, e, o, m) WHERE d.employee_id = '" + emp + "';";
    // The agreement starts with the employment and runs in periods of 12 months. From 1 May 2024
    // the first one ends on 30 April 2025, so a recompute from June 2024 to June 2025 crosses into
    // a second period.
    if (flextime) {
      sql += "INSERT INTO flextime_agreement (id, employee_id, starts_on, period_months, credit_cap_minutes, "
             "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
             "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
             "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, created_at, updated_at) VALUES ('" +
             ids::New() + "', '" + emp + "', '" + starts +
             "', 12, 2400, 600, 480, 480, 480, 480, 480, 0, 0, 360, 1200, false, now(), now());";
    }
    // One statement at a time: the pool prepares what it runs.
    size_t at = 0;
    // Cuts at every semicolon, so no literal in the SQL may contain one, and each statement, the
    // last included, must end with one: without it find returns npos, and end + 1 wraps to 0 and
    // starts over from the first statement.
    while (at < sql.size()) {
      size_t end = sql.find(';', at);
      auto r = pool.Exec(ctx, std::string_view(sql).substr(at, end - at));
      if (!r.ok()) return r.error().message();
      at = end + 1;
    }
  }
  return "";
}

// One recompute reaching 12 months back: June 2024 through June 2025.
void BM_Recompute13Months(benchmark::State& state) {
  // Measures the recompute with its database work first, then the computation alone on facts
  // loaded once, to show how much of the time is arithmetic.
  Setup s = open();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  if (std::string err = stage(*s.pool, 1, "2024-05-01", true); !err.empty()) return state.SkipWithError(err.c_str());
  const Context ctx = Context::Background();
  dbx::Handle q = dbx::Handle(*s.pool);
  // Needs no condition, as exactly one employee was staged.
  std::string emp = std::string(s.pool->QueryRow(ctx, "SELECT id::text FROM employee").rows().Value(0));
  SysTime from = instantOf(sys_days(year(2024) / June / 1));

  std::vector<double> ms;
  for (auto _ : state) {
    // The clock spans the whole transaction, not just the Recompute call inside it.
    auto t0 = Clock::now();
    Error err = dbx::InTx(ctx, *s.svc.DB, {.name = "bench.recompute"},
                          [&](const dbx::Handle& tq) { return s.svc.Recompute(ctx, tq, emp, {from}); });
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (err) return state.SkipWithError(err.message().c_str());
  }

  // The computation alone: the same 13 months from the same facts.
  auto facts = s.svc.loadFacts(ctx, q, emp, sys_days(year(2024) / June / 1) - days(119), sys_days(year(2025) / July / 7));
  if (!facts.ok()) return state.SkipWithError(facts.error().message().c_str());
  // Fills in the holidays of the loaded facts; it has to run before the loop below dereferences
  // them.
  s.svc.attachHolidays(ctx, q, *facts, sys_days(year(2024) / June / 1), sys_days(year(2025) / June / 30));
  std::vector<double> compute_ms;
  // A fixed number of rounds outside the benchmark's own loop, so this work does not enter the
  // reported iteration time.
  for (int r = 0; r < 20; r++) {
    auto t0 = Clock::now();
    for (SysTime m : MonthsIn(from, kNow)) {
      std::string first = isoOf(m);
      auto span = worktimestatement::MonthSpan(first);
      // Each month starts from a fresh Input. Carry, draft and vacation balance stay at their
      // defaults, so no month depends on the result of the one before it.
      worktimestatement::Input in;
      in.Month = first;
      in.Contracts = facts->contracts;
      in.Agreements = facts->agreements;
      in.Recorded = facts->recordedIn(first, span->second);
      in.Holidays = *facts->holidays;
      in.HolidaysKnown = true;
      in.Limits = true;
      auto st = worktimestatement::Compute(in);
      // The digest is otherwise unused; DoNotOptimize keeps the compiler from dropping the work.
      if (st.ok()) benchmark::DoNotOptimize(worktimestatement::Digest(worktimestatement::SnapshotOf(*st)));
    }
    compute_ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
  }
  double p50 = percentile(ms, 0.5);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["compute_ms"] = percentile(compute_ms, 0.5);
  // Median against median: 5 ms of computation in a recompute of 50 ms gives 0.1.
  state.counters["compute_share"] = percentile(compute_ms, 0.5) / p50;
}
BENCHMARK(BM_Recompute13Months)->Iterations(::daze::bench::sized(50, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

// The first sweep over 500 employees with 12 months each and no statements,
// then the next day's sweep.
void BM_Sweep500Employees(benchmark::State& state) {
  Setup s = open();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  // Employment from July 2024 up to the clock's June 2025 makes 12 months each, so 500 employees
  // have 6000 months.
  if (std::string err = stage(*s.pool, ::daze::bench::sized(500, 5), "2024-07-01", false); !err.empty()) {
    return state.SkipWithError(err.c_str());
  }
  const Context ctx = Context::Background();
  double first_s = 0, steady_s = 0;
  int64_t first_months = 0, steady_months = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto n = s.svc.SweepOnce(ctx);
    first_s = duration<double>(Clock::now() - t0).count();
    if (!n.ok()) return state.SkipWithError(n.error().message().c_str());
    first_months = *n;
    // One day later is 16 June, still the same month, so the second sweep meets no new month. The
    // changed clock stays with the service after the loop.
    s.svc.Now = [] { return kNow + hours(24); };
    t0 = Clock::now();
    n = s.svc.SweepOnce(ctx);
    steady_s = duration<double>(Clock::now() - t0).count();
    if (!n.ok()) return state.SkipWithError(n.error().message().c_str());
    steady_months = *n;
  }
  state.counters["first_months"] = static_cast<double>(first_months);
  state.counters["first_s"] = first_s;
  state.counters["first_months_per_s"] = static_cast<double>(first_months) / first_s;
  state.counters["steady_months"] = static_cast<double>(steady_months);
  state.counters["steady_s"] = steady_s;
}
// Exactly one iteration, because only the first sweep on a new database finds no statements; a
// second round would time something else under the same name.
BENCHMARK(BM_Sweep500Employees)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The statement work after a bulk week: 100 employees with four months of
// recorded days (February through May 2026) and their statements, the
// statistics gathered once they exist; each round writes five days of every
// employee in one transaction, recomputes every employee as the bulk write
// does, and rolls back. Week 0 is the first week of June, the current month
// (new days); week 13 lies 13 weeks back (2 to 6 March), whose days gain
// half an hour each. The recomputes take the written days (by_days 1, as the
// bulk write does) or every month from the first one on (by_days 0). Prints
// p50 and p99 of the recomputes, and the statements they run and the
// statement rows they write (inserted, updated, deleted) per round.
void BM_BulkWeekRecompute(benchmark::State& state) {
  // Every combination of arguments runs this from the start, with its own database. What is set up
  // before the loop is committed and stays; what a round does is undone by its rollback, so all
  // rounds start from the same rows.
  Setup s = open();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  // Replaces the 2025 clock before the first recompute, so that June 2026 is the current month.
  // The lambda holds its own copy of the time.
  const SysTime now = SysTime(sys_days(year(2026) / June / 15)) + hours(10);
  s.svc.Now = [now] { return now; };
  // The recorded days stop at 31 May, so the first week of June is empty and the inserts of week 0
  // add its only days.
  if (std::string err = stage(*s.pool, ::daze::bench::sized(100, 3), "2026-02-01", false, "2026-05-31"); !err.empty()) {
    return state.SkipWithError(err.c_str());
  }
  const Context ctx = Context::Background();
  std::vector<std::string> employees;
  {
    auto rows = s.pool->Query(ctx, "SELECT id::text FROM employee ORDER BY id");
    if (!rows.ok()) return state.SkipWithError(rows.error().message().c_str());
    while (rows->Next()) employees.emplace_back(rows->Value(0));
  }
  for (const std::string& emp : employees) {
    if (Error err = s.svc.RecomputeEmployee(ctx, emp)) return state.SkipWithError(err.message().c_str());
  }
  if (auto r = s.pool->Exec(ctx, "ANALYZE"); !r.ok()) return state.SkipWithError(r.error().message().c_str());

  // Any value but 0 selects the week of 2 March; the 13 is a label and is not used in calculating
  // the date. Another week would need its own case here.
  const bool past = state.range(0) != 0;
  const bool by_days = state.range(1) != 0;
  const sys_days monday = past ? sys_days(year(2026) / March / 2) : sys_days(year(2026) / June / 1);
  // BETWEEN includes both ends, so Monday plus 4 gives the five days to Friday, for example 1 to 5
  // June.
  const std::string from = FormatDate(monday), to = FormatDate(monday + days(4));
  // The update takes only the entry with sort_order 0, so a day gains its half hour once: 270
  // becomes 300, and the day 525 instead of 495. The insert needs no weekday filter, as the range
  // runs from Monday to Friday; 100 employees get 500 days and 1000 entries.
  const std::vector<std::string> write =
      past ? std::vector<std::string>{"UPDATE time_entry e SET minutes = e.minutes + 30 FROM time_day d WHERE "
                                      "d.id = e.time_day_id AND e.sort_order = 0 AND d.day BETWEEN '" + from +
                                      "' AND '" + to + "'"}
           : std::vector<std::string>{
                 "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) SELECT "
                 "gen_random_uuid(), e.id, d, 'arbeitszeit', 'approved', now(), now() FROM employee e, "
                 "generate_series('" + from + "'::date, '" + to + "', '1 day') AS d",
                 "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) SELECT "
                 "gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('07:30'::time, "
                 "'12:00'::time, 0, 270), ('12:30'::time, '16:15'::time, 1, 225)) AS t(s, e, o, m) WHERE d.day "
                 "BETWEEN '" + from + "' AND '" + to + "'"};
  // The same five days as instants. RecomputeDays gets all of them, Recompute only the first.
  std::vector<SysTime> week;
  for (int d = 0; d < 5; d++) week.push_back(instantOf(monday + days(d)));
  // This view holds the counts of the current transaction only, so it must be read through the
  // same transaction and before the rollback. It counts operations, not distinct rows: a row
  // updated twice adds 2.
  const std::string written =
      "SELECT coalesce(sum(n_tup_ins + n_tup_upd + n_tup_del), 0)::bigint FROM pg_stat_xact_user_tables "
      "WHERE relname LIKE 'worktime_statement%'";

  std::vector<double> ms;
  int statements = 0;
  int64_t rows_written = 0;
  for (auto _ : state) {
    auto tx = s.pool->Begin(ctx);
    if (!tx.ok()) return state.SkipWithError(tx.error().message().c_str());
    for (const std::string& sql : write) {
      if (auto r = (*tx)->Exec(ctx, sql); !r.ok()) return state.SkipWithError(r.error().message().c_str());
    }
    // The baseline is taken after the bulk write, so the difference below belongs to the
    // recomputes alone.
    dbx::Row before = (*tx)->QueryRow(ctx, written);
    if (before.Err()) return state.SkipWithError(before.Err().message().c_str());
    const int64_t rows_before = std::stoll(std::string(before.rows().Value(0)));
    // Wraps the open transaction, so the recomputes see the uncommitted week. Made after the write
    // and the baseline query, it counts neither of them.
    dbtest::Counting counting(**tx);
    const dbx::Handle q = dbx::Handle(counting);
    auto t0 = Clock::now();
    // One sample covers all employees: 1500 ms for 100 of them means 15 ms each.
    for (const std::string& emp : employees) {
      Error err = by_days ? s.svc.RecomputeDays(ctx, q, emp, week) : s.svc.Recompute(ctx, q, emp, {week.front()});
      if (err) return state.SkipWithError(err.message().c_str());
    }
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    // Overwritten in each round, so the counter shows the last round and not a sum.
    statements = counting.count;
    dbx::Row after = (*tx)->QueryRow(ctx, written);
    if (after.Err()) return state.SkipWithError(after.Err().message().c_str());
    rows_written = std::stoll(std::string(after.rows().Value(0))) - rows_before;
    (void)(*tx)->Rollback(ctx);
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["statements"] = statements;
  state.counters["rows_written"] = static_cast<double>(rows_written);
}
// Two weeks times two ways of recomputing make four runs, so each week can be compared with
// by_days on and off.
BENCHMARK(BM_BulkWeekRecompute)
    ->ArgsProduct({{0, 13}, {1, 0}})
    ->ArgNames({"weeks_back", "by_days"})
    ->Iterations(::daze::bench::sized(20, 2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace daze::worktimestore

BENCHMARK_MAIN();
