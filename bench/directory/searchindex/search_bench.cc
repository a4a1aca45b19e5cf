// Latency of the global search over two corpora: the plain generated one
// (companies, contacts, projects and protocol items from short word lists)
// and a realistic one (a construction firm's companies, contacts, employees,
// projects, invoices with up to 60 lines, protocols and their items, with
// owner rows), each at 10,000 and 100,000 index rows. For each corpus, size
// and way of matching it reports p50 and p99 in milliseconds per query class
// (prefix, name, misspelling, number, project) and over all queries, and the
// load average when it started:
//
//   first    the matching statement as first written, once at 0.3
//   rewrite  the rewritten statement, once at 0.3
//   steps    the rewritten statement with the threshold steps
//   search   the whole search: match (the trigram index), ordering, mix of
//            kinds, display fields; the index is loaded by one search before
//            the timed ones (load_ms)
//   search4  the same with four searches running at once
//
// The search ways also report what the loaded index holds on the heap:
// index_bytes (the allocator's bytes in use after the load, less before it)
// and index_bytes_per_entry.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...), e.g. from a
// shell that sourced it, or `bash bench/directory/searchindex/run.sh [ARGS]`, which starts a
// throwaway cluster. DAZE_BENCH_SEARCH_ENTRIES sets one other corpus size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "data/dbx/dbx.h"
#include "directory/searchindex/index.h"
#include "directory/searchindex/searchindex.h"
#include "testlib/dbtest.h"
#include "testlib/searchcorpus.h"

namespace daze::searchindex {
namespace {

std::vector<int> Sizes() {
  const char* v = std::getenv("DAZE_BENCH_SEARCH_ENTRIES");
  const int n = v ? std::atoi(v) : 0;
  if (n > 0) return {n};
  return {10000, 100000};
}

struct Corpus {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string error;
};

// Each corpus is built once, on first use, in its own database.
Corpus& Get(bool realistic, int entries) {
  static std::map<std::pair<bool, int>, Corpus> built;
  auto [it, fresh] = built.try_emplace(std::make_pair(realistic, entries));
  Corpus& c = it->second;
  if (!fresh) return c;
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  if (!db) {
    c.error = db.error().message();
    return c;
  }
  c.db = std::move(*db);
  auto pool = dbx::Pool::OpenUnmigrated(ctx, c.db->Dsn(), dbx::PoolConfig{4, 4, {}, {}, std::string(kWarmUp)});
  if (!pool) {
    c.error = pool.error().message();
    return c;
  }
  c.pool = std::move(*pool);
  Error err;
  if (realistic) {
    auto filled = searchcorpus::FillRealistic(ctx, *c.pool, entries, 20240601);
    if (!filled) err = filled.error();
  } else {
    err = searchcorpus::FillGenerated(ctx, *c.pool, entries);
    if (!err) {
      auto r = c.pool->Exec(ctx, "VACUUM ANALYZE search_document");
      if (!r) err = r.error();
    }
  }
  if (err) c.error = err.message();
  return c;
}

// Bytes the allocator holds for the process, mapped chunks included.
double HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

double Load1() {
  std::ifstream f("/proc/loadavg");
  double v = 0;
  f >> v;
  return v;
}

enum class Way { kFirst, kRewrite, kSteps, kSearch, kSearch4 };

void BM_Search(benchmark::State& state, bool realistic, int entries, Way way) {
  Corpus& c = Get(realistic, entries);
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const Context ctx = Context::Background();
  const Viewer viewer{.doc_types = {"invoice", "protocol"}};
  const std::set<std::string> kinds(kKinds.begin(), kKinds.end());
  std::map<std::string, std::vector<double>> ms;
  std::mutex mu;
  std::string failure;
  const double load = Load1();
  // One query, timed; false after a failure.
  auto run = [&](const searchcorpus::Query& q) {
    const std::string text(q.text);
    const searchindex::sql::SearchDocumentsLexicalParams p = LexicalParams(text, kinds, ResultLimit(20), viewer);
    const auto t0 = std::chrono::steady_clock::now();
    Error err;
    size_t n = 0;
    switch (way) {
      case Way::kFirst:
      case Way::kRewrite: {
        auto rows = searchcorpus::RowsAtFloor(ctx, *c.pool, p, way == Way::kFirst);
        if (rows) n = rows->size(); else err = rows.error();
        break;
      }
      case Way::kSteps: {
        auto rows = LadderRows(ctx, *c.pool, p);
        if (rows) n = rows->size(); else err = rows.error();
        break;
      }
      case Way::kSearch:
      case Way::kSearch4: {
        auto hits = Service(*c.pool).Search(ctx, text, {}, 20, viewer);
        if (hits) n = hits->size(); else err = hits.error();
        break;
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(n);
    std::lock_guard<std::mutex> lock(mu);
    if (err) {
      failure = err.message();
      return false;
    }
    const double d = std::chrono::duration<double, std::milli>(t1 - t0).count();
    ms[std::string(q.klass)].push_back(d);
    ms["all"].push_back(d);
    return true;
  };
  if (way == Way::kSearch || way == Way::kSearch4) {
    // The first search of a process loads the index; then each connection
    // the timed searches use runs every statement once (its first run plans
    // the statement over the views). The index of an earlier benchmark on
    // the same database is dropped first, so that each one loads and
    // measures its own.
    ResetIndexes();
    (void)malloc_trim(0);
    const double heap0 = HeapInUse();
    const auto t0 = std::chrono::steady_clock::now();
    if (auto hits = Service(*c.pool).Search(ctx, "Warmlauf", {}, 20, viewer); !hits) {
      state.SkipWithError(hits.error().message().c_str());
      return;
    }
    state.counters["load_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double index_bytes = HeapInUse() - heap0;
    state.counters["index_bytes"] = index_bytes;
    state.counters["index_bytes_per_entry"] = index_bytes / static_cast<double>(Counts().entries);
    std::vector<std::thread> warm;
    for (int t = 0; t < (way == Way::kSearch4 ? 4 : 1); ++t) {
      warm.emplace_back([&] {
        for (const searchcorpus::Query& q : searchcorpus::kQueries) (void)Service(*c.pool).Search(ctx, q.text, {}, 20, viewer);
      });
    }
    for (auto& t : warm) t.join();
  }
  for (auto _ : state) {
    if (way == Way::kSearch4) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          const size_t n = searchcorpus::kQueries.size();
          for (size_t i = 0; i < n; ++i) {
            if (!run(searchcorpus::kQueries[(i + static_cast<size_t>(t) * 4) % n])) return;
          }
        });
      }
      for (auto& t : threads) t.join();
    } else {
      for (const searchcorpus::Query& q : searchcorpus::kQueries) {
        if (!run(q)) break;
      }
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  for (auto& [klass, v] : ms) {
    std::sort(v.begin(), v.end());
    state.counters[klass + "_p50_ms"] = v[v.size() / 2];
    state.counters[klass + "_p99_ms"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  }
  state.counters["entries"] = entries;
  state.counters["load1"] = load;
}

const bool kRegistered = [] {
  struct W {
    const char* name;
    Way way;
    int rounds;
  };
  for (int entries : Sizes()) {
    for (bool realistic : {false, true}) {
      for (const W& w : {W{"first", Way::kFirst, 2}, W{"rewrite", Way::kRewrite, 2}, W{"steps", Way::kSteps, 3},
                         W{"search", Way::kSearch, 5}, W{"search4", Way::kSearch4, 3}}) {
        std::string name = fmt::format("BM_Search/{}/{}/{}", realistic ? "realistic" : "generated", entries, w.name);
        benchmark::RegisterBenchmark(name.c_str(), BM_Search, realistic, entries, w.way)
            ->Iterations(w.rounds)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace daze::searchindex

BENCHMARK_MAIN();
