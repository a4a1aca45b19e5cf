// The import sessions' two heavy answers through the whole chain: an upload
// of a 32 MB file into the blob store (goal: 100 MB/s or more, with memory
// that does not grow with the file) and the read of a session holding 20
// files and 50 runs (goal: p50 under 10 ms); the start of an import run
// until its 202 (goal: p50 under 50 ms) and the list of an import's 50 runs
// (goal: p50 under 10 ms).
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...). The blob
// store is a temporary directory, removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "domains/imports/imports.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"

namespace daze::frame {
namespace {

constexpr std::string_view kImportBoundary = "bench-boundary";

struct ImportBenchWorld {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string blobs;
  std::unique_ptr<Server> server;
  http::Handler chain;
  std::string error;
  ~ImportBenchWorld() {
    std::error_code ec;
    if (!blobs.empty()) std::filesystem::remove_all(blobs, ec);
  }
};

ImportBenchWorld& ImportWorld() {
  static std::unique_ptr<ImportBenchWorld> world = [] {
    auto w = std::make_unique<ImportBenchWorld>();
    auto db = dbtest::Migrated();
    if (!db.ok()) return w->error = db.error().message(), std::move(w);
    w->db = std::move(*db);
    auto pool = dbtest::OpenPool(*w->db);
    if (!pool.ok()) return w->error = pool.error().message(), std::move(w);
    w->pool = std::move(*pool);
    std::string tmpl = (std::filesystem::temp_directory_path() / "daze-import-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return w->error = "no temporary directory", std::move(w);
    w->blobs = tmpl;
    w->server = assembly::NewWithOptions(*w->pool, "off", blob::Store(w->blobs), conf::Defaults<processconfig::Config>());
    w->chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                      auth::Principal{})(HandlerForServer(*w->server));
    return w;
  }();
  return *world;
}

http::Response ServeImport(ImportBenchWorld& w, std::string method, const std::string& target, std::string body = "",
                     std::string content_type = "") {
  auto r = http::Request::Make(std::move(method), target);
  if (!content_type.empty()) r->headers.Set("Content-Type", content_type);
  if (!body.empty()) r->body = http::Body(std::move(body));
  http::Recorder rec;
  w.chain(rec, *r);
  return rec.response();
}

std::string NewImportSession(ImportBenchWorld& w) {
  http::Response res = ServeImport(w, "POST", "/v1/imports", "{\"title\":\"bench\"}", "application/json");
  auto v = json::Parse(res.body);
  return v.ok() ? std::string(v->Get("id").string_or("")) : "";
}

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_UploadImportFile32MB(benchmark::State& state) {
  ImportBenchWorld& w = ImportWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const std::string prefix = "--" + std::string(kImportBoundary) +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"daten.csv\"\r\n"
                             "Content-Type: text/csv\r\n\r\n";
  const std::string suffix = "\r\n--" + std::string(kImportBoundary) + "--\r\n";
  std::string body = prefix + std::string(size_t{32} << 20, 'x') + suffix;
  const std::string type = "multipart/form-data; boundary=" + std::string(kImportBoundary);
  uint64_t round = 0;
  const long before = PeakRssKiB();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = NewImportSession(w);
    // Fresh content each round, so the store writes it.
    const std::string stamp = std::to_string(++round);
    body.replace(prefix.size(), stamp.size(), stamp);
    std::string copy = body;
    state.ResumeTiming();
    http::Response res = ServeImport(w, "POST", "/v1/imports/" + id + "/files", std::move(copy), type);
    if (res.status != 201) return state.SkipWithError(("upload answered " + std::to_string(res.status)).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{32} << 20));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - before) / 1024.0;
}
BENCHMARK(BM_UploadImportFile32MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(::daze::bench::sized(8, 2));

void BM_GetImport20Files50Runs(benchmark::State& state) {
  ImportBenchWorld& w = ImportWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const std::string id = NewImportSession(w);
  const Context ctx = Context::Background();
  const std::string files =
      "INSERT INTO import_file (id, session_id, filename, sha256, size_bytes, content_type, created_at) "
      "SELECT gen_random_uuid(), '" + id + "', 'f' || i || '.csv', md5(i::text) || md5(i::text), 100, 'text/csv', now() "
      "FROM generate_series(1, 20) i";
  const std::string runs =
      "INSERT INTO import_run (id, session_id, attempt, script, state, started_at, created_at, updated_at) "
      "SELECT gen_random_uuid(), '" + id + "', i, 'log(1)', 'failed', now(), now(), now() FROM generate_series(1, 50) i";
  for (const std::string& sql : {files, runs}) {
    if (auto n = w.pool->Exec(ctx, sql); !n.ok()) return state.SkipWithError(n.error().message().c_str());
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    http::Response res = ServeImport(w, "GET", "/v1/imports/" + id);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (res.status != 200) return state.SkipWithError(("get answered " + std::to_string(res.status)).c_str());
  }
  state.counters["p50_ms"] = bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
}
BENCHMARK(BM_GetImport20Files50Runs)->Unit(benchmark::kMillisecond)->UseRealTime();

// A runner that is done at once: the start is measured, not the program.
class InstantRunner final : public imports::Runner {
 public:
  std::pair<importrun::Result, Error> Run(const Context&, std::string_view, std::string_view) const override {
    return {importrun::Result{}, Error()};
  }
  Error Promote(const Context&, std::string_view) const override { return Error(); }
  Error Discard(const Context&, std::string_view) const override { return Error(); }
};

void BM_StartImportRun(benchmark::State& state) {
  ImportBenchWorld& w = ImportWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  imports::UseRunner(*w.server, std::make_shared<InstantRunner>());
  const std::string body = "{\"script\":\"log('bench')\"}";
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = NewImportSession(w);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    http::Response res = ServeImport(w, "POST", "/v1/imports/" + id + "/runs", body, "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (res.status != 202) return state.SkipWithError(("start answered " + std::to_string(res.status)).c_str());
  }
  state.counters["p50_ms"] = bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
}
BENCHMARK(BM_StartImportRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListImportRuns50(benchmark::State& state) {
  ImportBenchWorld& w = ImportWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const std::string id = NewImportSession(w);
  const std::string runs =
      "INSERT INTO import_run (id, session_id, attempt, script, state, log, calls, error, started_at, finished_at, "
      "created_at, updated_at) SELECT gen_random_uuid(), '" + id + "', i, 'log(1)', 'failed', 'a\nb', "
      "'[{\"method\":\"POST\",\"path\":\"/v1/contacts\",\"status\":201}]', 'throw: x', now(), now(), now(), "
      "now() FROM generate_series(1, 50) i";
  if (auto n = w.pool->Exec(Context::Background(), runs); !n.ok()) {
    return state.SkipWithError(n.error().message().c_str());
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    http::Response res = ServeImport(w, "GET", "/v1/imports/" + id + "/runs");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (res.status != 200) return state.SkipWithError(("list answered " + std::to_string(res.status)).c_str());
  }
  state.counters["p50_ms"] = bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
}
BENCHMARK(BM_ListImportRuns50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::frame
