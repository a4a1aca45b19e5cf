// A week of 100 employees written at once: POST /v1/time/days/bulk with 500
// days (5 days each, two entries a day) through the whole handler chain on
// the test cluster, the offline holiday service warm, every employee with
// four months of recorded days before the week. Goal: p50 under 1 s (the
// batch holds the statement locks of all its employees until it commits).
// BM_BulkWeekSplit times the three steps alone on the same batch: the
// checks of every day (before any transaction), the settled check with the
// two inserts, and the statement recomputes with the leave marks.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...). Each round's
// days are removed again (outside the timing) so that every round writes
// the same week over the same history.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/auth/auth.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "benchlib/chain_world.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/recording/time_days.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::frame {
namespace {

using namespace recording;  // the recorded days written in batches

using bench::exec;
using bench::percentile;

using namespace std::chrono;
using Clock = steady_clock;

constexpr int kEmployees = 100;
const SysTime kNow = SysTime(sys_days(year(2026) / June / 15)) + hours(10);
SysTime fixedNow() { return kNow; }

struct World : bench::ChainWorld {
  std::string body;                        // the request
  std::vector<apigen::TimeDayInput> days;  // the same days decoded
};

World& world() {
  static World w = [] {
    World w;
    static_cast<bench::ChainWorld&>(w) = bench::NewChainWorld(fixedNow, R"({"capabilities":{"timeTracking":true}})");
    if (!w.error.empty()) return w;
    const Context ctx = Context::Background();

    const std::string project = ids::New(), activity = "activity:bench";
    std::string sql = "INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
                      "', 'P-1', 'Bench', now(), now());"
                      "INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activities') ON CONFLICT DO NOTHING;"
                      "INSERT INTO lookup_value (id, group_code, name) VALUES ('" +
                      activity + "', 'activity', 'Bench');";
    std::vector<std::string> employees;
    for (int i = 0; i < kEmployees; ++i) {
      const std::string emp = ids::New();
      employees.push_back(emp);
      sql += bench::employeeSQL(emp, "2026-01-01", "2026-02-01", "2026-05-31");
    }
    sql +=
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
        "SELECT gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('07:30'::time, "
        "'12:00'::time, 0, 270), ('12:30'::time, '16:15'::time, 1, 225)) AS t(s, e, o, m); ANALYZE;";
    if (std::string err = exec(*w.pool, sql); !err.empty()) return w.error = err, std::move(w);
    w.server->Worktime->WarmHolidays(ctx, sys_days(year(2025) / 1 / 1), sys_days(year(2026) / 12 / 31));
    // Statements of the history exist, as they would, and the planner knows
    // them as it would (the statistics gathered above saw no statement).
    for (const std::string& emp : employees) {
      Error err = w.server->Worktime->RecomputeEmployee(ctx, emp);
      if (err) return w.error = err.message(), std::move(w);
    }
    if (std::string err = exec(*w.pool, "ANALYZE"); !err.empty()) return w.error = err, std::move(w);

    // The first week of June, Monday to Friday.
    std::string days;
    for (const std::string& emp : employees) {
      for (int d = 1; d <= 5; ++d) {
        const std::string block = R"(,"projectId":")" + project + R"(","activityId":")" + activity + "\"}";
        days += std::string(days.empty() ? "" : ",") + R"({"employeeId":")" + emp + R"(","day":"2026-06-0)" +
                std::to_string(d) + R"(","kind":"arbeitszeit","entries":[)" +
                R"({"startTime":"07:30","endTime":"12:00","minutes":270)" + block + "," +
                R"({"startTime":"12:30","endTime":"16:15","minutes":225)" + block + "]}";
        apigen::TimeEntryInput morning{
            .ActivityId = activity, .EndTime = "12:00", .Minutes = 270, .ProjectId = project, .StartTime = "07:30"};
        apigen::TimeEntryInput afternoon{
            .ActivityId = activity, .EndTime = "16:15", .Minutes = 225, .ProjectId = project, .StartTime = "12:30"};
        w.days.push_back({.Day = "2026-06-0" + std::to_string(d),
                          .EmployeeId = emp,
                          .Entries = std::vector<apigen::TimeEntryInput>{morning, afternoon},
                          .Kind = "arbeitszeit"});
      }
    }
    w.body = R"({"mode":"create","days":[)" + days + "]}";
    return w;
  }();
  return w;
}

// Removes the week again.
std::string clearWeek(World& w) {
  return exec(*w.pool,
              "DELETE FROM time_entry WHERE time_day_id IN (SELECT id FROM time_day WHERE day >= '2026-06-01');"
              "DELETE FROM time_day WHERE day >= '2026-06-01'");
}

void BM_BulkWeek500Days(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    auto req = http::Request::Make("POST", "/v1/time/days/bulk");
    req->headers.Set("Content-Type", "application/json");
    req->body = http::Body(std::string(w.body));
    http::Recorder rec;
    auto t0 = Clock::now();
    w.chain(rec, *req);
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (rec.response().status != 201) return state.SkipWithError(std::string(rec.response().body).c_str());
    state.PauseTiming();
    if (std::string err = clearWeek(w); !err.empty()) return state.SkipWithError(err.c_str());
    state.ResumeTiming();
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_BulkWeek500Days)->Iterations(::daze::bench::sized(20, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BulkWeekSplit(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const Context ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  std::vector<double> checks, inserts, recomputes;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const SysTime now = kNow;
    problem::OrProblem<timeDayBatch> batch =
        prepareTimeDayBatch(ctx, timeRefProbesOver(w.server->Q, w.server->Staff.Leave).cached(), w.days, now);
    if (!batch.ok()) return state.SkipWithError(batch.problem().detail.c_str());
    auto t1 = Clock::now();
    auto tx = w.pool->Begin(ctx);
    if (!tx.ok()) return state.SkipWithError(tx.error().message().c_str());
    const dbx::Handle q = w.server->Q.WithTx(**tx);
    Result<int64_t> stored = recordservice::Days::StoreBatch(ctx, q, *batch, false, now);
    if (!stored.ok()) return state.SkipWithError(stored.error().message().c_str());
    auto t2 = Clock::now();
    if (Error err = daysOf(w.server->RecordingStores()).FollowUpBatch(ctx, q, *batch, now)) {
      return state.SkipWithError(err.message().c_str());
    }
    auto t3 = Clock::now();
    state.PauseTiming();
    (void)(*tx)->Rollback(ctx);
    state.ResumeTiming();
    checks.push_back(duration<double, std::milli>(t1 - t0).count());
    inserts.push_back(duration<double, std::milli>(t2 - t1).count());
    recomputes.push_back(duration<double, std::milli>(t3 - t2).count());
  }
  state.counters["checks_ms"] = percentile(checks, 0.5);
  state.counters["inserts_ms"] = percentile(inserts, 0.5);
  state.counters["recomputes_ms"] = percentile(recomputes, 0.5);
}
BENCHMARK(BM_BulkWeekSplit)->Iterations(::daze::bench::sized(20, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::frame
