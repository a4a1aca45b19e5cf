// The work-week tool set of the voice assistant for one employee with 18
// months of booked days (two blocks on every working day, on projects with
// activities) and their statements, among 70 projects of which 65 are open
// (60 reach the lists), each with two sub-projects, and 12 activities: the
// instructions of a fresh tool set (the reference lists loaded first), the
// instructions once the lists are loaded, "list_week", and the writing tools
// "add_entry", "update_entry" and "set_day_kind" on a day of the current month
// and on one 12 months back, each with its statement recompute in the same
// transaction. p50 and p99.
// Goals: p50 under 60 ms for the first instructions, under 30 ms after, and
// under 20 ms for "list_week"; the writes p50 under 30 ms in the current
// month and under 150 ms 12 months back.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/ids/ids.h"
#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/voice/timetools/timetools.h"
#include "testlib/dbtest.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::timetools {
namespace {

using bench::percentile;
using namespace std::chrono;

const SysTime kWeekNow = SysTime(sys_days(year(2025) / June / 18)) + hours(10);

struct WeekSetup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<holidayfake::Service> fake;
  worktimestore::Service svc;
  std::string employee;
  std::string error;

  std::unique_ptr<ToolSet> Tools() {
    return std::make_unique<ToolSet>(*pool, Options{.Worktime = &svc, .Language = "de", .Now = [] { return kWeekNow; }},
                                     voiceagent::SessionRef{.ID = "bench", .Scope = "time", .ActorID = employee},
                                     employee);
  }
};

std::vector<std::string> weekSeed(const std::string& emp, const std::string& contact) {
  return {
      "INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activities'), ('project_status', 'Status') "
      "ON CONFLICT DO NOTHING",
      "INSERT INTO lookup_value (id, group_code, code, name, is_open) VALUES ('status:done', 'project_status', "
      "'done', 'Abgeschlossen', false)",
      "INSERT INTO lookup_value (id, group_code, code, name, sort_order) SELECT 'activity:' || k, 'activity', "
      "'a' || k, 'Tätigkeit ' || k, k FROM generate_series(1, 12) k",
      "INSERT INTO project (id, number, name, status_id, created_at, updated_at) SELECT "
      "(lpad(to_hex(k), 8, '0') || '-0000-7000-8000-000000000041')::uuid, 'P-' || lpad(k::text, 3, '0'), "
      "'Baustelle ' || k, CASE WHEN k % 14 = 0 THEN 'status:done' END, now(), now() FROM generate_series(1, 70) k",
      "INSERT INTO sub_project (id, project_id, sub_no, name, created_at, updated_at) SELECT gen_random_uuid(), p.id, "
      "s, 'Bauteil ' || s, now(), now() FROM project p, generate_series(1, 2) s",
      "INSERT INTO contact (id, first_name, last_name, created_at, updated_at) VALUES ('" + contact +
          "', 'Eva', 'Berger', now(), now())",
      "INSERT INTO employee (id, contact_id, claims, created_at, updated_at) VALUES ('" + emp + "', '" + contact +
          "', '{}', now(), now())",
      "INSERT INTO employment_period (id, employee_id, starts_on, minutes_mon, minutes_tue, minutes_wed, "
      "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
          ids::New() + "', '" + emp + "', '2024-01-01', 480, 480, 480, 480, 480, 2400, 100, now(), now())",
      "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) SELECT gen_random_uuid(), '" +
          emp + "', d, 'arbeitszeit', 'approved', now(), now() FROM generate_series('2024-01-01'::date, "
          "'2025-06-30', '1 day') AS d WHERE extract(isodow FROM d) < 6",
      // Two blocks a day on one of the projects, with an activity.
      "INSERT INTO time_entry (id, time_day_id, project_id, activity_id, start_time, end_time, sort_order, minutes, "
      "note) SELECT gen_random_uuid(), d.id, (lpad(to_hex(1 + (extract(doy FROM d.day)::int % 60)), 8, '0') || "
      "'-0000-7000-8000-000000000041')::uuid, 'activity:' || (1 + extract(dow FROM d.day)::int), t.s, t.e, t.o, "
      "t.m, 'Arbeit' FROM time_day d, (VALUES ('07:30'::time, '12:00'::time, 0, 270), ('12:30'::time, "
      "'16:15'::time, 1, 225)) AS t(s, e, o, m) WHERE d.employee_id = '" + emp + "'",
      "ANALYZE",
  };
}

std::unique_ptr<WeekSetup> openWeek() {
  auto s = std::make_unique<WeekSetup>();
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  if (!db.ok()) return s->error = db.error().message(), std::move(s);
  s->db = std::move(*db);
  auto pool = dbtest::OpenPool(*s->db);
  if (!pool.ok()) return s->error = pool.error().message(), std::move(s);
  s->pool = std::move(*pool);
  auto fake = holidayfake::Service::Start();
  if (!fake.ok()) return s->error = fake.error().message(), std::move(s);
  s->fake = std::move(*fake);
  s->svc.DB = s->pool.get();
  s->svc.Holidays = holiday::Client{.BaseURL = s->fake->URL(), .Cache = std::make_shared<holiday::Cache>()};
  s->svc.Region = [](const Context&, const dbx::Handle&) {
    return holiday::RegionFromSettings({{"org.country", "AT"}, {"org.postal_code", "1010"}});
  };
  s->svc.Country = [](const Context&, const dbx::Handle&) -> std::optional<std::string> { return "AT"; };
  s->svc.Now = [] { return kWeekNow; };
  s->employee = ids::New();
  for (const std::string& sql : weekSeed(s->employee, ids::New())) {
    auto r = s->pool->Exec(ctx, sql);
    if (!r.ok()) return s->error = r.error().message() + "\n" + sql, std::move(s);
  }
  // The statements of the 18 months.
  if (Error err = s->svc.RecomputeEmployee(ctx, s->employee)) return s->error = err.message(), std::move(s);
  return s;
}

double msSince(steady_clock::time_point t0) { return duration<double, std::milli>(steady_clock::now() - t0).count(); }

void report(benchmark::State& state, const std::vector<double>& took) {
  state.counters["p50_ms"] = percentile(took, 0.5);
  state.counters["p99_ms"] = percentile(took, 0.99);
}

// A fresh tool set each round: its first instructions load the lists.
void BM_WeekInstructionsFirst(benchmark::State& state) {
  std::unique_ptr<WeekSetup> s = openWeek();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  std::vector<double> took;
  for (auto _ : state) {
    auto tools = s->Tools();
    auto t0 = steady_clock::now();
    auto text = tools->Instructions(Context::Background());
    took.push_back(msSince(t0));
    if (!text.ok()) return state.SkipWithError(text.error().message().c_str());
  }
  report(state, took);
}

BENCHMARK(BM_WeekInstructionsFirst)->Iterations(::daze::bench::sized(100, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WeekInstructions(benchmark::State& state) {
  std::unique_ptr<WeekSetup> s = openWeek();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  auto tools = s->Tools();
  if (auto ref = tools->load(Context::Background()); !ref.ok()) return state.SkipWithError(ref.error().message().c_str());
  std::vector<double> took;
  size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    auto text = tools->Instructions(Context::Background());
    took.push_back(msSince(t0));
    if (!text.ok()) return state.SkipWithError(text.error().message().c_str());
    bytes = text->size();
  }
  report(state, took);
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_WeekInstructions)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListWeek(benchmark::State& state) {
  std::unique_ptr<WeekSetup> s = openWeek();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  auto tools = s->Tools();
  if (auto ref = tools->load(Context::Background()); !ref.ok()) return state.SkipWithError(ref.error().message().c_str());
  std::vector<double> took;
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    auto r = tools->Execute(Context::Background(), {.Name = "list_week", .Args = R"({"weekStart":"2025-05-14"})"});
    took.push_back(msSince(t0));
    if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
  }
  report(state, took);
}

BENCHMARK(BM_ListWeek)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

// One writing tool (0 "add_entry", 1 "update_entry", 2 "set_day_kind") on a
// Tuesday of the current month (0) or 12 months back (12). An added block is
// taken back untimed so every round writes the same day.
void BM_Write(benchmark::State& state) {
  std::unique_ptr<WeekSetup> s = openWeek();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  const Context ctx = Context::Background();
  const std::string date = state.range(1) == 0 ? "2025-06-17" : "2024-06-18";
  dbx::Row row = s->pool->QueryRow(ctx, "SELECT e.id FROM time_entry e JOIN time_day d ON d.id = e.time_day_id WHERE "
                                        "d.day = '" + date + "' AND e.sort_order = 0");
  if (row.Err()) return state.SkipWithError(row.Err().message().c_str());
  const std::string block(row.rows().Value(0));
  auto tools = s->Tools();
  if (auto ref = tools->load(ctx); !ref.ok()) return state.SkipWithError(ref.error().message().c_str());
  std::vector<double> took;
  int round = 0;
  for (auto _ : state) {
    ++round;
    voiceagent::ToolCall call;
    switch (state.range(0)) {
      case 0: call = {.Name = "add_entry", .Args = R"({"date":")" + date + R"(","minutes":30,"note":"Nachtrag"})"}; break;
      case 1:
        call = {.Name = "update_entry", .Args = R"({"entryId":")" + block + R"(","note":"Arbeit )" +
                                                std::to_string(round) + R"("})"};
        break;
      default:
        call = {.Name = "set_day_kind",
                .Args = R"({"date":")" + date + R"(","kind":")" + (round % 2 ? "zeitausgleich" : "arbeitszeit") + R"("})"};
    }
    auto t0 = steady_clock::now();
    auto r = tools->Execute(ctx, call);
    took.push_back(msSince(t0));
    if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
    if (state.range(0) == 0) {
      state.PauseTiming();
      Error err = tools->Undo(ctx, "add_entry", call.Args, json::Encode(r->Inverse).value_or("null"));
      state.ResumeTiming();
      if (err) return state.SkipWithError(err.message().c_str());
    }
  }
  report(state, took);
}

BENCHMARK(BM_Write)
    ->ArgsProduct({{0, 1, 2}, {0, 12}})
    ->ArgNames({"tool", "months_back"})
    ->Iterations(::daze::bench::sized(100, 2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace daze::timetools
