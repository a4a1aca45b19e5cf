// Latency of the global search over two corpora of 100,000 index rows: the
// plain generated one (companies, contacts, projects and protocol items from
// short word lists) and a realistic one (a construction firm's companies,
// contacts, employees, projects, invoices with up to 60 lines, protocols and
// their items, with owner rows). For each corpus and way of matching it
// reports p50 and p99 in milliseconds per query class (prefix, name,
// misspelling, number, project) and over all queries:
//
//   first    the matching statement as first written, once at 0.3
//   rewrite  the rewritten statement, once at 0.3
//   steps    the rewritten statement with the threshold steps (the search's match)
//   search   the whole search: match, ordering, mix of kinds, display fields
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...), e.g. from a
// shell that sourced it. DAZE_BENCH_SEARCH_ENTRIES sets another corpus size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "dbx/dbx.h"
#include "search/search.h"
#include "testlib/dbtest.h"
#include "testlib/searchcorpus.h"

namespace daze::search {
namespace {

int Entries() {
  const char* v = std::getenv("DAZE_BENCH_SEARCH_ENTRIES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 100000;
}

struct Corpus {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string error;
};

// Each corpus is built once, on first use, in its own database.
Corpus& Get(bool realistic) {
  static std::map<bool, Corpus> built;
  auto [it, fresh] = built.try_emplace(realistic);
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
    auto filled = searchcorpus::FillRealistic(ctx, *c.pool, Entries(), 20240601);
    if (!filled) err = filled.error();
  } else {
    err = searchcorpus::FillGenerated(ctx, *c.pool, Entries());
    if (!err) {
      auto r = c.pool->Exec(ctx, "VACUUM ANALYZE search_document");
      if (!r) err = r.error();
    }
  }
  if (err) c.error = err.message();
  return c;
}

double Load1() {
  std::ifstream f("/proc/loadavg");
  double v = 0;
  f >> v;
  return v;
}

enum class Way { kFirst, kRewrite, kSteps, kSearch };

void BM_Search(benchmark::State& state, bool realistic, Way way) {
  Corpus& c = Get(realistic);
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const Context ctx = Context::Background();
  const Viewer viewer{.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}, .finance_read = true};
  const std::set<std::string> kinds(kKinds.begin(), kKinds.end());
  std::map<std::string, std::vector<double>> ms;
  const double load = Load1();
  for (auto _ : state) {
    for (const searchcorpus::Query& q : searchcorpus::kQueries) {
      const std::string text(q.text);
      const db::SearchDocumentsLexicalParams p = LexicalParams(text, kinds, ResultLimit(20), viewer);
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
          auto rows = LexicalRows(ctx, *c.pool, p);
          if (rows) n = rows->size(); else err = rows.error();
          break;
        }
        case Way::kSearch: {
          auto hits = Service(*c.pool).Search(ctx, text, {}, 20, viewer);
          if (hits) n = hits->size(); else err = hits.error();
          break;
        }
      }
      const auto t1 = std::chrono::steady_clock::now();
      if (err) {
        state.SkipWithError(err.message().c_str());
        return;
      }
      benchmark::DoNotOptimize(n);
      const double d = std::chrono::duration<double, std::milli>(t1 - t0).count();
      ms[std::string(q.klass)].push_back(d);
      ms["all"].push_back(d);
    }
  }
  for (auto& [klass, v] : ms) {
    std::sort(v.begin(), v.end());
    state.counters[klass + "_p50_ms"] = v[v.size() / 2];
    state.counters[klass + "_p99_ms"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  }
  state.counters["entries"] = Entries();
  state.counters["load1"] = load;
}

const bool kRegistered = [] {
  struct W {
    const char* name;
    Way way;
    int rounds;
  };
  for (bool realistic : {false, true}) {
    for (const W& w : {W{"first", Way::kFirst, 2}, W{"rewrite", Way::kRewrite, 2}, W{"steps", Way::kSteps, 3},
                       W{"search", Way::kSearch, 3}}) {
      std::string name = std::string("BM_Search/") + (realistic ? "realistic/" : "generated/") + w.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Search, realistic, w.way)
          ->Iterations(w.rounds)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
}  // namespace daze::search

BENCHMARK_MAIN();
