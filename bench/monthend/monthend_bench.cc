// The month-end listing of a busy month: GET /v1/month-end for March 2026
// through the whole handler chain on the test cluster, 200 employees with
// every weekday of the quarter recorded and their statements stored, half of
// them with a flextime agreement whose averaging period (January to March)
// ends in the month, 20 with an open draft of March. BM_ListMonth prints p50,
// p99 and the statements one listing runs; BM_ObservedPeriods the time per
// averaging period observed (the listing's period column alone).
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appsettings/appsettings.h"
#include "auth/auth.h"
#include "conf/binder.h"
#include "handlers/handlers.h"
#include "handlers/helpers.h"
#include "handlers/month_end.h"
#include "http/http.h"
#include "ids/ids.h"
#include "testlib/dbtest.h"
#include "testlib/holidayfake/holidayfake.h"
#include "worktimestore/worktimestore.h"

namespace daze::handlers {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

// The agreements go to employees 0 to 99 and the drafts to the last 20, 180 to 199, so no employee
// has both.
constexpr int kEmployees = 200;
constexpr int kWithPeriod = 100;
constexpr int kDrafts = 20;
// The clock stands in the middle of April, after March and the averaging period that ends with it
// are over. A fixed time keeps the results the same on whatever day the benchmark runs.
const SysTime kNow = SysTime(sys_days(year(2026) / April / 15)) + hours(10);
SysTime fixedNow() { return kNow; }

// Members are destroyed in reverse order: the chain and the server go first, then the holiday
// service, the pool and at last the database, so nothing outlives what it was built on. An empty
// error means the world is complete.
struct World {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<holidayfake::Service> fake;
  std::unique_ptr<Server> server;
  http::Handler chain;
  std::string error;
};

// The samples are taken by value because they get sorted. The index is p times the size, cut to a
// whole number and held to the last element: for 20 samples 0.5 gives index 10 and 0.99 gives 19,
// the slowest run. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Runs the statements of the text (separated by ";", none inside a literal)
// one by one; the first failure's message.
std::string exec(dbx::Pool& pool, const std::string& sql) {
  for (size_t at = 0; at < sql.size();) {
    size_t end = sql.find(';', at);
    // The last statement may lack its semicolon. It then reaches to the end of the text, and at
    // moves past the size, which ends the loop.
    if (end == std::string::npos) end = sql.size();
    const std::string statement = sql.substr(at, end - at);
    at = end + 1;
    // Blank pieces, such as the rest after a closing semicolon, are passed over and not sent to
    // the database.
    if (statement.find_first_not_of(" \n") == std::string::npos) continue;
    auto r = pool.Exec(Context::Background(), statement);
    if (!r.ok()) return r.error().message();
  }
  return "";
}

// Both benchmarks share this world, which is built on first use. A failed step stores its message
// and ends the setup, so members of later steps stay null and error has to be read first.
World& world() {
  static World w = [] {
    World w;
    auto db = dbtest::Migrated();
    // The comma operator sets the error before w is moved out, so the message travels with the
    // result. The move must be spelled out: the returned expression is not a plain name, and World
    // cannot be copied because of its unique_ptr members.
    if (!db.ok()) return w.error = db.error().message(), std::move(w);
    w.db = std::move(*db);
    auto pool = dbtest::OpenPool(*w.db);
    if (!pool.ok()) return w.error = pool.error().message(), std::move(w);
    w.pool = std::move(*pool);
    auto fake = holidayfake::Service::Start();
    if (!fake.ok()) return w.error = fake.error().message(), std::move(w);
    w.fake = std::move(*fake);

    appconfig::Config cfg = conf::Defaults<appconfig::Config>();
    // The address of the local holiday service has to be in the configuration before it is moved
    // into the server.
    cfg.services.holiday_base_url = w.fake->URL();
    setClock(fixedNow);
    w.server = NewWithOptions(*w.pool, "off", blob::Store("blobs"), std::move(cfg));
    // The worktime part has a clock of its own, so it gets the same fixed time as the one set
    // above.
    w.server->Worktime->Now = fixedNow;
    w.chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                     auth::Principal{})(HandlerForServer(*w.server));
    const Context ctx = Context::Background();
    auto settings = appsettings::UpsertMap(
        ctx, w.server->Q, {{"org.config", R"({"capabilities":{"timeTracking":true,"worktime":true}})"}});
    if (!settings.ok()) return w.error = settings.error().message(), std::move(w);
    auto org =
        appsettings::ReplaceOrganizationSettings(ctx, w.server->Q, {.OrgPostalCode = "1010", .OrgCountry = "AT"});
    if (!org.ok()) return w.error = org.error().message(), std::move(w);

    std::string sql;
    std::vector<std::string> employees;
    for (int i = 0; i < kEmployees; ++i) {
      const std::string contact = ids::New(), emp = ids::New();
      employees.push_back(emp);
      // Rows are written in the order in which they refer to each other: contact, employee, then
      // the employment period and the days. The week is 5 times 480 = 2400 minutes. The isodow
      // test keeps Monday to Friday, which leaves 22 + 20 + 22 = 64 days from January to March for
      // each employee, or 12800 in all.
      sql += "INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + contact +
             "', 'Bench', now(), now());"
             "INSERT INTO employee (id, contact_id, claims, created_at, updated_at) VALUES ('" +
             emp + "', '" + contact +
             "', '{}', now(), now());"
             "INSERT INTO employment_period (id, employee_id, starts_on, minutes_mon, minutes_tue, minutes_wed, "
             "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) "
             "VALUES ('" +
             ids::New() + "', '" + emp +
             "', '2026-01-01', 480, 480, 480, 480, 480, 2400, 100, now(), now());"
             "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) "
             "SELECT gen_random_uuid(), '" +
             emp +
             "', d, 'arbeitszeit', 'approved', now(), now() "
             "FROM generate_series('2026-01-01'::date, '2026-03-31', '1 day') AS d WHERE extract(isodow FROM d) < 6;";
      // Three months from 1 January end on 31 March, so the averaging period closes in the month
      // that is listed. BM_ObservedPeriods later expects exactly one period for each of these
      // employees.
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
    // One statement gives every day two entries, 270 and 240 minutes, so it must come after all
    // the days are inserted. That makes 510 minutes a day against a target of 480, and 25600
    // entries in total. ANALYZE then gives the planner statistics on the filled tables.
    sql +=
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
        "SELECT gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('07:30'::time, "
        "'12:00'::time, 0, 270), ('12:30'::time, '16:30'::time, 1, 240)) AS t(s, e, o, m); ANALYZE;";
    if (std::string err = exec(*w.pool, sql); !err.empty()) return w.error = err, std::move(w);
    // The holidays are loaded for a range wider than the recorded quarter, and before the
    // recomputation below.
    w.server->Worktime->WarmHolidays(ctx, sys_days(year(2025) / 1 / 1), sys_days(year(2026) / 12 / 31));
    for (const std::string& emp : employees) {
      // This runs once all rows are in place, since results computed earlier would miss the
      // entries. An Error that tests true is a failure and ends the setup.
      Error err = w.server->Worktime->RecomputeEmployee(ctx, emp);
      if (err) return w.error = err.message(), std::move(w);
    }
    return w;
  }();
  return w;
}

void BM_ListMonth(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    auto req = http::Request::Make("GET", "/v1/month-end?month=2026-03-01");
    http::Recorder rec;
    // The clock starts after the request and the recorder are made, so p50 and p99 cover the
    // handler chain alone.
    auto t0 = Clock::now();
    w.chain(rec, *req);
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    // Any answer other than 200 ends the benchmark with its body as the message, so the time of a
    // failed listing is not reported as a result.
    if (rec.response().status != 200) return state.SkipWithError(std::string(rec.response().body).c_str());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);

  // The statements of one listing through the server's query object.
  dbtest::Counting counting(*w.pool);
  // The counting runs once, after the timed loop, so it does not touch the timings. The server's
  // own query object is kept here and put back afterwards.
  const db::Queries pooled = w.server->Q;
  w.server->Q = db::New(counting);
  // The rows are asked for directly and not through the chain, so the principal has to be put into
  // the context by hand.
  const Context ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  auto rows = monthEndRows(*w.server, ctx, *monthend::MonthOf("2026-03-01"), std::nullopt);
  // This comes before the error check because counting is a local object: the shared server must
  // not keep pointing to it when the function returns, on failure included.
  w.server->Q = pooled;
  if (!rows.ok()) return state.SkipWithError(rows.error().message().c_str());
  state.counters["rows"] = static_cast<double>(rows->size());
  state.counters["queries"] = counting.count;
}
BENCHMARK(BM_ListMonth)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObservedPeriods(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const Context ctx = Context::Background();
  const monthend::Month march = *monthend::MonthOf("2026-03-01");
  std::vector<double> per_period;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto periods = monthEndPeriods(*w.server, ctx, w.server->Q, march, std::nullopt, worktimestore::Today(kNow));
    const double ms = duration<double, std::milli>(Clock::now() - t0).count();
    if (!periods.ok()) return state.SkipWithError(periods.error().message().c_str());
    // The time is divided by the number of periods, so a different number would change what the
    // figure means. With all 100 found, a run of 50 ms counts as 0.5 ms per period.
    if (periods->size() != kWithPeriod) return state.SkipWithError("not every averaging period was observed");
    per_period.push_back(ms / static_cast<double>(periods->size()));
  }
  // Of the 10 runs set below, this reports the sample at index 5 in sorted order, which a single
  // slow run does not shift much.
  state.counters["ms_per_period"] = percentile(per_period, 0.5);
}
BENCHMARK(BM_ObservedPeriods)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::handlers
