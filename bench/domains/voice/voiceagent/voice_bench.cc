// The voice core's own cost: one block through the agent's turn with two tool
// calls against the offline model service (which answers at once), on the
// test cluster (the test command's environment: DAZE_TEST_PGHOST, ...), and
// the throughput of a pipe between one producer and one consumer.
//
// BM_TurnTwoCalls reports per block the whole turn, the two model calls (the
// same calls timed right after the turn, on the conversation as it then
// stands), the tool set's own time (instructions and the two writes), and
// what is left: the core's own time (goal: p50 under 5 ms).
// BM_PipeThroughput reports elements per second (goal: at least 100,000).
// BM_LiveSessions streams 24 kHz PCM in 20 ms frames from 50 browsers at
// once, in real time, through the voice socket and the realtime client to
// the offline transcription service; it reports the delay from a frame's
// sending to its append's arrival upstream (goal: p99 under 20 ms) and the
// process's CPU per session, which also holds the browsers and the service
// (goal: the 50 sessions under one core).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/ids/ids.h"
#include "benchlib/stats.h"
#include "cmd/daze/voice.h"
#include "domains/voice/voiceagent/voiceagent.h"
#include "net/httpserver/server.h"
#include "net/router/router.h"
#include "testlib/dbtest.h"
#include "testlib/llmfake/llmfake.h"
#include "testlib/realtimefake/realtimefake.h"
#include "testlib/wsclient.h"

namespace daze::voiceagent {
namespace {

using bench::percentile;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One tool that adds to a row; it times itself.
class Tally : public ToolSet {
 public:
  explicit Tally(dbx::Pool& pool) : pool_(pool) {}
  Clock::duration spent{};

  std::string Preamble() const override { return "You keep a tally."; }
  Result<std::string> Instructions(const Context& ctx) override {
    auto t0 = Clock::now();
    dbx::Row row = pool_.QueryRow(ctx, "SELECT n FROM tally");
    spent += Clock::now() - t0;
    if (row.Err()) return row.Err();
    return "The tally is " + std::string(row.rows().Value(0)) + ".";
  }
  std::vector<ToolDef> Tools() override {
    return {{.Name = "add",
             .Description = "Adds to the tally.",
             .Schema = json::Object{{"type", "object"},
                                    {"properties", json::Object{{"n", json::Object{{"type", "integer"}}}}}}}};
  }
  Result<ToolResult> Execute(const Context& ctx, const ToolCall&) override {
    auto t0 = Clock::now();
    dbx::Row row = pool_.QueryRow(ctx, "UPDATE tally SET n = n + 1 RETURNING n");
    spent += Clock::now() - t0;
    if (row.Err()) return row.Err();
    return ToolResult{.Payload = json::Object{{"n", std::string(row.rows().Value(0))}},
                      .Inverse = json::Object{{"n", 1}}};
  }

 private:
  dbx::Pool& pool_;
};

void BM_TurnTwoCalls(benchmark::State& state) {
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  if (!db.ok()) return state.SkipWithError(db.error().message().c_str());
  auto pool = dbtest::OpenPool(**db);
  if (!pool.ok()) return state.SkipWithError(pool.error().message().c_str());
  for (const char* sql : {"CREATE TABLE tally (n bigint NOT NULL)", "INSERT INTO tally VALUES (0)"}) {
    if (auto n = (*pool)->Exec(ctx, sql); !n) return state.SkipWithError(n.error().message().c_str());
  }
  auto model = llmfake::Service::Start();
  if (!model.ok()) return state.SkipWithError(model.error().message().c_str());
  auto client = llm::New(ctx, {.APIKey = "k", .BaseURL = (*model)->OpenAIBase(), .Model = "gpt-bench"});
  if (!client.ok()) return state.SkipWithError(client.error().message().c_str());

  auto tally = std::make_shared<Tally>(**pool);
  Config cfg{.APIKey = "k"};
  cfg.Agent = *client;
  auto srv = New(cfg, NewSQLStore(**pool), std::nullopt,
                 [tally](const Context&, const SessionRef&) -> Result<std::shared_ptr<ToolSet>> {
                   return std::shared_ptr<ToolSet>(tally);
                 });
  auto h = srv->Create(ctx, {.Scope = "protocol"});
  if (!h.ok()) return state.SkipWithError(h.error().message().c_str());
  session s(*srv, h->Ref, tally);
  Error failed;
  agent a(*client, s, [&](const Error& e) { failed = e; });
  auto script = [&] {
    (*model)->Script(llmfake::Answer::Tools({{"c1", "add", R"({"n":1})"}, {"c2", "add", R"({"n":1})"}}));
    (*model)->Script(llmfake::Answer::Say("ok"));
  };
  llm::GenerateOptions ref;
  ref.System = "You keep a tally.\n\nThe tally is 0.";
  for (auto& d : tally->Tools())
    ref.Tools.push_back({.Name = d.Name, .Description = d.Description, .Schema = d.Schema});

  std::vector<double> turn_ms, model_ms, tools_ms, core_ms;
  int i = 0;
  for (auto _ : state) {
    Block b;
    b.Segments.push_back({.ID = "", .Text = "add two, block " + std::to_string(i++)});
    script();
    tally->spent = {};
    auto t0 = Clock::now();
    a.turn(ctx, b);
    auto turn = Clock::now() - t0;
    if (failed) return state.SkipWithError(failed.message().c_str());
    auto tools = tally->spent;

    // The same two model calls alone, on the conversation as it now stands.
    script();
    ref.Messages = a.messages();
    auto m0 = Clock::now();
    auto r1 = client->Call(ctx, ref);
    auto r2 = client->Call(ctx, ref);
    auto models = Clock::now() - m0;
    if (!r1.ok() || !r2.ok()) return state.SkipWithError("the model service failed");

    turn_ms.push_back(Ms(turn));
    model_ms.push_back(Ms(models));
    tools_ms.push_back(Ms(tools));
    core_ms.push_back(Ms(turn - models - tools));
  }
  state.counters["turn_p50_ms"] = percentile(turn_ms, 0.5);
  state.counters["model_p50_ms"] = percentile(model_ms, 0.5);
  state.counters["tools_p50_ms"] = percentile(tools_ms, 0.5);
  state.counters["core_p50_ms"] = percentile(core_ms, 0.5);
  state.counters["core_p99_ms"] = percentile(core_ms, 0.99);
}
BENCHMARK(BM_TurnTwoCalls)->Iterations(::daze::bench::sized(300, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipeThroughput(benchmark::State& state) {
  const size_t capacity = static_cast<size_t>(state.range(0));
  const int kElements = ::daze::bench::sized(1'000'000, 10'000);
  int64_t moved = 0;
  double seconds = 0;
  for (auto _ : state) {
    Pipe<Segment> p(capacity);
    auto t0 = Clock::now();
    std::thread producer([&] {
      Segment s;
      for (int i = 0; i < kElements; ++i) {
        s.Seq = i;
        if (p.Send(Context::Background(), s)) return;
      }
      p.CloseSend();
    });
    int64_t got = 0;
    while (p.Next(Context::Background()).ok()) ++got;
    producer.join();
    moved += got;
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["elements_per_s"] = static_cast<double>(moved) / seconds;
}
BENCHMARK(BM_PipeThroughput)
    ->Arg(kSegmentPipe)
    ->Arg(kAudioPipe)
    ->Iterations(::daze::bench::sized(3, 2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Tools that are never called.
class Idle : public ToolSet {
 public:
  std::string Preamble() const override { return ""; }
  Result<std::string> Instructions(const Context&) override { return std::string(); }
  std::vector<ToolDef> Tools() override { return {}; }
  Result<ToolResult> Execute(const Context&, const ToolCall&) override { return ToolResult{}; }
};

double CPUSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_LiveSessions(benchmark::State& state) {
  constexpr int kSessions = 50;
  constexpr int64_t kRate = 24000;
  constexpr size_t kFrame = kRate / 50 * 2;
  const int seconds = 10;
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  if (!db.ok()) return state.SkipWithError(db.error().message().c_str());
  auto pool = dbtest::OpenPool(**db);
  if (!pool.ok()) return state.SkipWithError(pool.error().message().c_str());
  auto model = llmfake::Service::Start();
  if (!model.ok()) return state.SkipWithError(model.error().message().c_str());
  auto rt = realtimefake::Service::Start("k");
  if (!rt.ok()) return state.SkipWithError(rt.error().message().c_str());
  auto client = llm::New(ctx, {.APIKey = "k", .BaseURL = (*model)->OpenAIBase(), .Model = "gpt-bench"});
  if (!client.ok()) return state.SkipWithError(client.error().message().c_str());

  Config cfg{.APIKey = "k", .BaseURL = (*rt)->BaseURL()};
  cfg.Agent = *client;
  cfg.Transcribe = cmd::RealtimeTranscriber();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("voice-bench-" + ids::New());
  std::filesystem::create_directories(dir / "blobs");
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  cfg.AudioDir = dir.string();
  auto srv = New(cfg, NewSQLStore(**pool), blob::Store::New((dir / "blobs").string()),
                 [](const Context&, const SessionRef&) -> Result<std::shared_ptr<ToolSet>> {
                   return std::shared_ptr<ToolSet>(std::make_shared<Idle>());
                 });
  router::Router r;
  r.MustHandle("GET /voice/{session}", srv->Handler());
  auto http = httpserver::Server::Listen(
      {.listen = {"127.0.0.1:0"}}, [&r](http::ResponseWriter& w, http::Request& req) { r.Serve(w, req); });
  if (!http.ok()) return state.SkipWithError(http.error().message().c_str());
  (*http)->Start();
  const std::string addr = (*http)->Addresses().front();
  const int port = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());

  std::vector<double> delay_ms;
  double cpu_per_session = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<wstest::Client>> browsers;
    for (int i = 0; i < kSessions; ++i) {
      auto h = srv->Create(ctx, {.Scope = "protocol", .SampleRate = kRate});
      if (!h.ok()) return state.SkipWithError(h.error().message().c_str());
      browsers.push_back(std::make_unique<wstest::Client>(port, h->WSPath + "?token=" + h->Token));
      if (browsers.back()->Answer() != "101") return state.SkipWithError("a socket was refused");
    }
    while (srv->liveCount() < kSessions) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (*rt)->RecordDelays(true);
    std::string frame(kFrame, '\0');
    const double cpu0 = CPUSeconds();
    const auto start = Clock::now();
    const int frames = seconds * 50;
    for (int f = 0; f < frames; ++f) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * f);
      for (auto& b : browsers) {
        const int64_t stamp =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        for (int i = 0; i < 8; ++i) frame[i] = static_cast<char>((stamp >> (8 * i)) & 0xff);
        b->Send(frame);
      }
    }
    const int64_t want = static_cast<int64_t>(frames) * kSessions * static_cast<int64_t>(kFrame);
    while ((*rt)->Bytes() < want && Clock::now() - start < std::chrono::seconds(seconds + 30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    cpu_per_session = (CPUSeconds() - cpu0) / wall / kSessions;
    (*rt)->RecordDelays(false);
    for (auto d : (*rt)->Delays()) delay_ms.push_back(Ms(d));
    (void)srv->Shutdown(ctx);
  }
  state.counters["delay_p50_ms"] = percentile(delay_ms, 0.5);
  state.counters["delay_p99_ms"] = percentile(delay_ms, 0.99);
  state.counters["cpu_per_session_cores"] = cpu_per_session;
  state.counters["cpu_all_sessions_cores"] = cpu_per_session * kSessions;
  auto [down, cancel] = WithTimeout(ctx, std::chrono::seconds(10));
  (void)(*http)->Shutdown(down);
  cancel();
}
BENCHMARK(BM_LiveSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace daze::voiceagent

BENCHMARK_MAIN();
