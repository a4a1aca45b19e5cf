// GET /v1/documents/{id}/blocks through the API chain in process for an open
// protocol of 10, 100 and 1,000 blocks, each listed block taking edits and so
// carrying a fresh grant to its editing room (one stored session a block).
// `BM_ListBlocks/N` prints p50 and p99 of a list; `BM_ListBlocksRepeated`
// lists the 1,000 blocks again and again (`DAZE_BENCH_LISTS`, default 40),
// every list leaving 1,000 more valid sessions, over 20,000 expired sessions
// that the first list sweeps, and prints the p50 of the first five lists and
// of the last five, their ratio and the sessions stored at the end. Goal:
// a list of 1,000 blocks at most 50 ms however often it is listed.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "benchlib/stats.h"
#include "domains/protocols/seed.h"

namespace daze::frame {
namespace {

using namespace std::chrono;
using bench::percentile;
using bench::V7;

const std::string kProject = "'00000000-0000-7000-8000-000000000031'";
const std::string kSeries = "'00000000-0000-7000-8000-000000000032'";

// An open protocol whose document holds `n` text blocks in "content".
std::vector<std::string> seed(int n) {
  const std::string doc = V7("'blocksdoc'");
  return {
      "INSERT INTO project (id, number, name, created_at, updated_at) VALUES (" + kProject +
          ", 'P-1', 'Schule', now(), now())",
      "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES (" + kSeries + ", " +
          kProject + ", 'Bau', now(), now())",
      "INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
      "updated_at) VALUES (" + doc + ", 'protocol', 'Baubesprechung', false, 'de', 0, now(), now())",
      "INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) VALUES (" +
          V7("'blocksprotocol'") + ", " + doc + ", " + kSeries + ", 1, now(), now())",
      "INSERT INTO document_block (id, document_id, anchor, sort_order, block, created_at, updated_at) SELECT " +
          V7("'block' || k") + ", " + doc +
          ", 'content', k, jsonb_build_object('kind', 'text', 'text', jsonb_build_array(jsonb_build_object('text', "
          "'Absatz ' || k))), now(), now() FROM generate_series(0, " + std::to_string(n - 1) + ") k",
      "ANALYZE",
  };
}

struct Setup : bench::ChainSetup {
  std::string path;
};

std::unique_ptr<Setup> open(int n) {
  auto s = std::make_unique<Setup>();
  if (!bench::OpenChain(*s, seed(n))) return s;
  s->path = "/v1/documents/" + s->Value("SELECT " + V7("'blocksdoc'") + "::text") + "/blocks";
  return s;
}

// One list, its time in ms; negative (the state skipped) unless it answers
// 200 with a grant on each of the `n` blocks.
double listOnce(benchmark::State& state, Setup& s, int n) {
  auto t0 = steady_clock::now();
  http::Response r = s.Call("GET", s.path);
  const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  size_t grants = 0;
  for (size_t at = r.body.find("\"token\":"); at != std::string::npos; at = r.body.find("\"token\":", at + 1)) {
    ++grants;
  }
  if (r.status != 200 || grants != static_cast<size_t>(n)) {
    state.SkipWithError(("list: " + std::to_string(r.status) + " with " + std::to_string(grants) + " grants " +
                         r.body.substr(0, 200)).c_str());
    return -1;
  }
  return ms;
}

void BM_ListBlocks(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<Setup> s = open(n);
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    // Each list as the first after a quiet while: the sessions of the lists
    // before it are gone (expired and swept alike).
    state.PauseTiming();
    (void)s->Value("DELETE FROM document_collaboration_session RETURNING 1");
    state.ResumeTiming();
    const double t = listOnce(state, *s, n);
    if (t < 0) return;
    ms.push_back(t);
  }
  state.counters["blocks"] = n;
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["load1"] = ::daze::bench::load1();
}

void BM_ListBlocksRepeated(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  const int n = ::daze::bench::sized(1000, 100);
  const int lists = ::daze::bench::sized(::daze::bench::envCount("DAZE_BENCH_LISTS", 40), 10);
  std::unique_ptr<Setup> s = open(n);
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  std::vector<double> first, last;
  std::string stored;
  for (auto _ : state) {
    state.PauseTiming();
    (void)s->Value("DELETE FROM document_collaboration_session RETURNING 1");
    (void)s->Value("INSERT INTO document_collaboration_session (token_hash, block_id, display_name, expires_at, "
                   "created_at) SELECT md5('expired' || k || '/' || b.id), b.id, 'Alt', now() - interval '1 minute', "
                   "now() - interval '11 minutes' FROM document_block b, generate_series(1, " +
                   std::to_string(20000 / n) + ") k RETURNING 1");
    (void)s->Value("ANALYZE document_collaboration_session");
    state.ResumeTiming();
    for (int i = 0; i < lists; ++i) {
      const double t = listOnce(state, *s, n);
      if (t < 0) return;
      if (i < 5) first.push_back(t);
      if (i >= lists - 5) last.push_back(t);
    }
    state.PauseTiming();
    stored = s->Value("SELECT count(*)::text FROM document_collaboration_session");
    state.ResumeTiming();
  }
  const double a = percentile(first, 0.5), b = percentile(last, 0.5);
  state.counters["blocks"] = n;
  state.counters["lists"] = lists;
  state.counters["first5_p50_ms"] = a;
  state.counters["last5_p50_ms"] = b;
  state.counters["last_over_first"] = a > 0 ? b / a : 0;
  state.counters["sessions_stored"] = std::stod(stored.empty() ? "0" : stored);
  state.counters["load1"] = ::daze::bench::load1();
}

BENCHMARK(BM_ListBlocks)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(::daze::bench::sized(30, 2))
    ->UseRealTime();
BENCHMARK(BM_ListBlocksRepeated)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace daze::frame
BENCHMARK_MAIN();
