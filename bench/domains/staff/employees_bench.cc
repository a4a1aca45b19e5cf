// Employee writes and the staff directory through the whole handler chain on
// the test cluster, the offline holiday service warm.
//
// BM_UpdateEmployee: PUT /v1/employees/{id} for an employee with five years
// of recorded days (two entries each), a flextime agreement and an Austrian
// leave profile; p50 and p99. BM_UpdateEmployeeSplit times the parts of the
// same save in a transaction that is rolled back: the rows (staff person,
// employee, periods, agreements, profile and their checks), the leave
// statement, the work-time statements of every month, the search entry.
// BM_ListEmployees: GET /v1/employees?limit=500 over 500 employees; p50.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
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
#include "directory/searchindex/searchindex.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/staff/employee.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/frame.h"
#include "frame/helpers.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::frame {
namespace {

using namespace staff;  // the employees' services under test

using namespace std::chrono;
using Clock = steady_clock;

// The API creates the one employee the updates write to and the setup loop counts from 1 to 499,
// so 1 + 499 gives the 500 rows that the list request's limit asks for.
constexpr int kDirectory = 500;
// Fixed clock for the chain and for the split's save. It lies two weeks after the last recorded
// day, 2026-05-31, so the history is wholly in the past whatever the date of the run.
const SysTime kNow = SysTime(sys_days(year(2026) / June / 15)) + hours(10);
SysTime fixedNow() { return kNow; }

// The chain on a fresh database with the employee the benchmarks update.
struct World : bench::ChainWorld {
  // Both ids are kept because the split calls saveEmployeeRows directly, which takes the contact's
  // id beside the employee's; the PUT needs just the employee's.
  std::string employee, contact;
  std::string body;             // the update
  apigen::EmployeeInput input;  // the same update decoded
};

using bench::exec;
using bench::percentile;

// Runs one request through the chain in process, without a socket, and returns the recorded
// response. An empty body leaves out the Content-Type header as well, which is what the GET relies
// on. Callers time the whole call, so building the request is part of their figures.
http::Response send(World& w, std::string method, const std::string& target, std::string body = "") {
  auto req = http::Request::Make(std::move(method), target);
  if (!body.empty()) {
    req->headers.Set("Content-Type", "application/json");
    req->body = http::Body(std::move(body));
  }
  http::Recorder rec;
  w.chain(rec, *req);
  return rec.response();
}

// Builds the shared database once, on the first call from whichever benchmark runs first, and
// before that benchmark's timed loop. A setup failure is not thrown but left in error, so a
// benchmark has to test that before it touches the other members.
World& world() {
  static World w = [] {
    World w;
    // Assigns the base part alone; the employee, the body and the decoded input are filled in
    // further down.
    static_cast<bench::ChainWorld&>(w) = bench::NewChainWorld(fixedNow, R"({"capabilities":{"timeTracking":true}})");
    if (!w.error.empty()) return w;
    const Context ctx = Context::Background();
    // The range spans the employment's start in 2021 to the end of the fixed clock's year, and is
    // loaded before the POST so that no later step meets a cold year.
    w.server->Worktime->WarmHolidays(ctx, sys_days(year(2021) / 1 / 1), sys_days(year(2026) / 12 / 31));

    // The employee, created through the API with its period, agreement and
    // profile, then five years of days.
    const std::string period = R"({"startsOn":"2021-06-01","weekdayMinutes":[480,480,480,480,480,0,0],)"
                               R"("referenceMinutesPerWeek":2400,"workloadPercent":100})";
    // Period and agreement are spliced unchanged into both the POST and the later PUT, so the
    // update writes the values that are already there.
    const std::string agreement =
        R"({"startsOn":"2021-06-01","periodMonths":6,"creditCapMinutes":600,"debitCapMinutes":600,)"
        R"("fictitiousNormalMinutes":[480,480,480,480,480,0,0],"frameStartsMinutes":360,"frameEndsMinutes":1200,)"
        R"("wholeDayConsumption":false})";
    http::Response created =
        send(w, "POST", "/v1/employees",
             R"({"firstName":"Berta","lastName":"Bench","employmentPeriods":[)" + period +
                 R"(],"flextimeAgreements":[)" + agreement +
                 R"(],"leaveProfile":{"country":"at","asOf":"2021-06-01"}})");
    // The comma expression stores the message first and then yields the world. The explicit move
    // is needed because such an expression is not a plain local name, which a return would move by
    // itself.
    if (created.status != 201) return w.error = std::string(created.body), std::move(w);
    auto answer = json::Parse(created.body);
    if (!answer.ok()) return w.error = answer.error().message(), std::move(w);
    w.employee = std::string(answer->Get("id").string_or(""));
    // Weekdays from Tuesday 2021-06-01 to Sunday 2026-05-31 are 260 full weeks plus four days,
    // 1304 days and so 2608 entries. A day's entries add up to 270 + 210 = 480 minutes, the
    // period's weekday target. The second insert has no employee filter: it must run while the
    // database holds no other days.
    std::string sql =
        "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) "
        "SELECT gen_random_uuid(), '" +
        w.employee +
        "', d, 'arbeitszeit', 'approved', now(), now() "
        "FROM generate_series('2021-06-01'::date, '2026-05-31', '1 day') AS d WHERE extract(isodow FROM d) < 6;"
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
        "SELECT gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('07:30'::time, "
        "'12:00'::time, 0, 270), ('12:30'::time, '16:00'::time, 1, 210)) AS t(s, e, o, m);";
    // The directory: 500 employees, each with a period.
    for (int i = 1; i < kDirectory; ++i) {
      // The ids are made here rather than in SQL because the employee row repeats the contact's id
      // and the period row the employee's.
      const std::string contact = ids::New(), emp = ids::New();
      sql += "INSERT INTO contact (id, first_name, last_name, created_at, updated_at) VALUES ('" + contact +
             "', 'Person', 'Staff " + std::to_string(i) + "', now(), now());" +
             "INSERT INTO employee (id, contact_id, claims, created_at, updated_at) VALUES ('" + emp + "', '" +
             contact + "', '{projects:read}', now(), now());" +
             "INSERT INTO employment_period (id, employee_id, starts_on, minutes_mon, minutes_tue, minutes_wed, "
             "minutes_thu, minutes_fri, created_at, updated_at) VALUES ('" +
             ids::New() + "', '" + emp + "', '2022-01-01', 480, 480, 480, 480, 480, now(), now());";
    }
    // Refreshes the planner's statistics after the bulk inserts, so that query plans reflect the
    // filled tables.
    sql += "ANALYZE;";
    if (std::string err = exec(*w.pool, sql); !err.empty()) return w.error = err, std::move(w);
    auto view = staffstore::GetEmployee(ctx, *w.server->DB, w.employee);
    if (!view.ok()) return w.error = view.error().message(), std::move(w);
    w.contact = view->ContactID;

    w.body = R"({"firstName":"Berta","lastName":"Bench","employmentPeriods":[)" + period +
             R"(],"flextimeAgreements":[)" + agreement + "]}";
    // Decoding the very text that the PUT sends keeps the split and the whole request on the same
    // update.
    if (Error err = apigen::Decode(apigen::types::EmployeeInput, w.body, &w.input)) {
      return w.error = err.message(), std::move(w);
    }
    // The statements exist, as they would after the first save.
    http::Response first = send(w, "PUT", "/v1/employees/" + w.employee, w.body);
    // This untimed save also proves that the body is accepted. It has to follow the inserted days,
    // or the first measured round would do the work of creating their statements.
    if (first.status != 200) return w.error = std::string(first.body), std::move(w);
    return w;
  }();
  return w;
}

// These saves commit and nothing is reset between rounds: the body repeats the stored values, so a
// round finds the same data as the one before.
void BM_UpdateEmployee(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    http::Response r = send(w, "PUT", "/v1/employees/" + w.employee, w.body);
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (r.status != 200) return state.SkipWithError(std::string(r.body).c_str());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}
// Real time is used because much of the work is done by the database server, whose time this
// process's CPU clock would miss.
BENCHMARK(BM_UpdateEmployee)->Iterations(::daze::bench::sized(30, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateEmployeeSplit(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  // The steps are called directly instead of through the chain, so the principal has to be put
  // into the context here.
  const Context ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  std::vector<double> rows, leave, worktime, index;
  for (auto _ : state) {
    auto tx = w.pool->Begin(ctx);
    if (!tx.ok()) return state.SkipWithError(tx.error().message().c_str());
    // All four steps go through this handle, so later ones see the uncommitted rows of earlier
    // ones and the rollback undoes them together.
    const dbx::Handle q = w.server->Q.WithTx(**tx);
    searchindex::Indexer ix(q);
    const employeeSave save{.In = w.input, .Claims = {"projects:read"}, .At = kNow};
    auto t0 = Clock::now();
    if (Error err = saveEmployeeRows(w.server->Staff, ctx, q, w.employee, w.contact, save)) {
      return state.SkipWithError(err.message().c_str());
    }
    // One time stamp ends a step and starts the next, so the four parts cover the span from t0 to
    // t4 without gaps.
    auto t1 = Clock::now();
    if (Error err = w.server->Vacation->Recompute(ctx, q, w.employee)) return state.SkipWithError(err.message().c_str());
    auto t2 = Clock::now();
    if (Error err = w.server->Worktime->RecomputeAll(ctx, q, w.employee)) {
      return state.SkipWithError(err.message().c_str());
    }
    auto t3 = Clock::now();
    if (Error err = indexEmployee(ctx, q, ix, w.employee)) return state.SkipWithError(err.message().c_str());
    auto t4 = Clock::now();
    // The rollback stays out of the benchmark's own time, and it gives the next round the same
    // starting rows.
    state.PauseTiming();
    (void)(*tx)->Rollback(ctx);
    state.ResumeTiming();
    rows.push_back(duration<double, std::milli>(t1 - t0).count());
    leave.push_back(duration<double, std::milli>(t2 - t1).count());
    worktime.push_back(duration<double, std::milli>(t3 - t2).count());
    index.push_back(duration<double, std::milli>(t4 - t3).count());
  }
  // Medians are taken per part, so their sum need not equal the median of a whole save.
  state.counters["writes_ms"] = percentile(rows, 0.5);
  state.counters["leave_ms"] = percentile(leave, 0.5);
  state.counters["worktime_ms"] = percentile(worktime, 0.5);
  state.counters["search_ms"] = percentile(index, 0.5);
}
BENCHMARK(BM_UpdateEmployeeSplit)->Iterations(::daze::bench::sized(30, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListEmployees(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    http::Response r = send(w, "GET", "/v1/employees?limit=500");
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (r.status != 200) return state.SkipWithError(std::string(r.body).c_str());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
}
BENCHMARK(BM_ListEmployees)->Iterations(::daze::bench::sized(50, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::frame

// Defines main, hence its place outside the namespaces.
BENCHMARK_MAIN();
