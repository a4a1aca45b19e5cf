// The voice operations through the whole handler chain on the test
// cluster: opening a meeting session (the protocol check, the core's
// registration and the session read again), reading one, and listing a
// session's 500 actions. Goals: p50 under 10 ms for create and get, under
// 20 ms for the list.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "config/orgsettings/orgsettings.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"

namespace daze::frame::voicebench {
namespace {

using ::daze::bench::percentile;
using namespace std::chrono;
using Clock = steady_clock;

struct World {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<Server> server;
  http::Handler chain;
  std::string create_body, session;
  std::string error;
};

http::Response call(World& w, std::string method, const std::string& target, std::string body = "") {
  auto req = http::Request::Make(std::move(method), target);
  if (!body.empty()) {
    req->headers.Set("Content-Type", "application/json");
    req->body = http::Body(std::move(body));
  }
  http::Recorder rec;
  w.chain(rec, *req);
  return rec.response();
}

World& world() {
  static World w = [] {
    World w;
    auto db = dbtest::MigratedWithPool();
    if (!db.ok()) return w.error = db.error().message(), std::move(w);
    w.db = std::move(db->db);
    w.pool = std::move(db->pool);
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.ai.openai_api_key = "sk-bench";
    cfg.ai.openai_base_url = "http://127.0.0.1:9/v1";
    cfg.ai.agent_model = "gpt-bench";
    w.server = assembly::NewWithOptions(*w.pool, "off", blob::Store("blobs"), std::move(cfg));
    const Context ctx = Context::Background();
    const std::string person = ids::New(), employee = ids::New(), project = ids::New(), doc = ids::New();
    for (const std::string& sql :
         {"INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + person + "', 'Bench', now(), now())",
          "INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" + person +
              "', now(), now())",
          "INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
              "', 'P-1', 'Schule', now(), now())"}) {
      if (auto r = w.pool->Exec(ctx, sql); !r.ok()) return w.error = r.error().message(), std::move(w);
    }
    w.chain = auth::OffMiddlewareFor([employee](const Context&) { return std::optional<std::string>(employee); },
                                     auth::Principal{})(HandlerForServer(*w.server));
    auto settings = orgsettings::UpsertMap(
        ctx, w.server->Q,
        {{"org.config", R"({"capabilities":{"projects":true,"protocol":true,"voiceAssistant":true}})"}});
    if (!settings.ok()) return w.error = settings.error().message(), std::move(w);
    http::Response series = call(w, "POST", "/v1/protocol-series",
                                 R"({"title":"Baubesprechung","defaultRecipients":[],"projectId":")" + project + R"("})");
    auto parsed = json::Parse(series.body);
    if (series.status != 201 || !parsed.ok()) return w.error = "series: " + series.body, std::move(w);
    const std::string series_id(parsed->Get("id").string_or(""));
    for (const std::string& sql :
         {"INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, updated_at) "
          "VALUES ('" + doc + "', 'protocol', false, 'de', 0, now(), now())",
          "INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) VALUES ('" +
              ids::New() + "', '" + doc + "', '" + series_id + "', 1, now(), now())"}) {
      if (auto r = w.pool->Exec(ctx, sql); !r.ok()) return w.error = r.error().message(), std::move(w);
    }
    w.create_body = R"({"projectId":")" + project + R"(","documentId":")" + doc + R"("})";
    http::Response created = call(w, "POST", "/v1/voice/sessions", w.create_body);
    auto handle = json::Parse(created.body);
    if (created.status != 201 || !handle.ok()) return w.error = "session: " + created.body, std::move(w);
    w.session = std::string(handle->Get("session").Get("id").string_or(""));
    auto actions = w.pool->Exec(
        ctx, "INSERT INTO voice_action (id, session_id, seq, tool, request, result, inverse, status, created_at) "
             "SELECT gen_random_uuid(), '" + w.session +
                 "', n, 'create_item', '{\"title\":\"Gerüst\"}', "
                 "'{\"payload\":{\"itemId\":\"x\"},\"dates\":[\"2026-06-01\"]}', '{\"itemId\":\"x\"}', 'applied', "
                 "now() FROM generate_series(1, 500) AS n");
    if (!actions.ok()) return w.error = actions.error().message(), std::move(w);
    return w;
  }();
  return w;
}

// Times the request `rounds` times; the answer must have the status.
void run(benchmark::State& state, const std::string& method, const std::string& target, const std::string& body,
         int want) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    http::Response res = call(w, method, target, body);
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (res.status != want) return state.SkipWithError(res.body.c_str());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}

void BM_CreateVoiceSession(benchmark::State& state) {
  run(state, "POST", "/v1/voice/sessions", world().create_body, 201);
}
BENCHMARK(BM_CreateVoiceSession)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetVoiceSession(benchmark::State& state) {
  run(state, "GET", "/v1/voice/sessions/" + world().session, "", 200);
}
BENCHMARK(BM_GetVoiceSession)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListVoiceActions500(benchmark::State& state) {
  run(state, "GET", "/v1/voice/sessions/" + world().session + "/actions", "", 200);
}
BENCHMARK(BM_ListVoiceActions500)->Iterations(::daze::bench::sized(100, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::frame::voicebench
