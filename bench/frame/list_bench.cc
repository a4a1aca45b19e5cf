// A paged list with its total: listAndCount (the count on a worker beside the
// page) against the page and the count run one after the other, and each
// statement alone, over 100,000 companies filtered by a text that about a
// fifth of them match ("bau"). The goal: listAndCount close to the slower
// statement alone.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...), e.g. from a
// shell that sourced it; the rows are built once in a database of their own.
// DAZE_BENCH_LIST_ROWS sets another number of companies.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/sql/queries.h"
#include "domains/parties/partystore/sql/queries.h"
#include "frame/helpers.h"
#include "testlib/dbtest.h"

namespace daze::frame {
namespace {

// An unset variable, text that is no number, zero and a negative value all fall back to 100000,
// because atoi gives 0 for text without leading digits.
int Rows() {
  const char* v = std::getenv("DAZE_BENCH_LIST_ROWS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 100000;
}

// The pool is declared after the database and is therefore destroyed before it, so the connections
// go before the database they point to. An empty error means that the rows are in place.
struct Companies {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string error;
};

// The rows are built on the first call and shared by all four benchmarks. A failure is stored in
// error and kept: later calls return the same half-built object without trying again, so a caller
// has to look at error before it uses the pool.
Companies& Get() {
  static Companies c = [] {
    Companies c;
    const Context ctx = Context::Background();
    auto db = dbtest::Migrated();
    if (!db) {
      c.error = db.error().message();
      return c;
    }
    c.db = std::move(*db);
    auto pool = dbx::Pool::OpenUnmigrated(ctx, c.db->Dsn(), dbx::kAppPoolDefaults);
    if (!pool) {
      c.error = pool.error().message();
      return c;
    }
    c.pool = std::move(*pool);
    const std::string n = std::to_string(Rows());
    // The ids are md5 values of a letter and the row number, so a later statement can compute the
    // key of an earlier row without reading it back. Addresses come first, then the addressees
    // that point to them, then the companies. Row 10 is named "Bau Hochbau 10": 1 + 10 % 10 picks
    // the first trade and 1 + (10 / 10) % 7 the second suffix. "Bau" is one trade in ten and
    // "Hochbau" one suffix in seven, so 1/10 + 9/10 * 1/7, about 23 percent, contain the text in
    // either case. ANALYZE runs last so that the planner has statistics on the loaded rows.
    for (const std::string& sql : {
             "INSERT INTO address (id, street, postal_code, city, country, created_at, updated_at) "
             "SELECT md5('a' || i)::uuid, 'Hauptstrasse ' || i, (1000 + i % 9000)::text, "
             "(ARRAY['Wien','Graz','Linz','Salzburg','Innsbruck'])[1 + i % 5], 'AT', now(), now() "
             "FROM generate_series(1, " + n + ") i",
             "INSERT INTO addressee (id, name, legal_name, address_id, created_at, updated_at) "
             "SELECT md5('e' || i)::uuid, w || ' ' || i, w || ' ' || i || ' GmbH', md5('a' || i)::uuid, now(), now() "
             "FROM (SELECT i, (ARRAY['Bau','Dach','Holz','Elektro','Glas','Maler','Installateur','Tischler','Fliesen',"
             "'Garten'])[1 + i % 10] || ' ' || (ARRAY['Meier','Hochbau','Technik','Huber','Werkstaette','Gruber',"
             "'Partner'])[1 + (i / 10) % 7] AS w FROM generate_series(1, " + n + ") i) s",
             "INSERT INTO company (id, addressee_id, profession, created_at, updated_at) "
             "SELECT md5('c' || i)::uuid, md5('e' || i)::uuid, 'Gewerbe', now(), now() "
             "FROM generate_series(1, " + n + ") i",
             std::string("ANALYZE"),
         }) {
      auto r = c.pool->Exec(ctx, sql);
      if (!r) {
        c.error = r.error().message();
        return c;
      }
    }
    return c;
  }();
  return c;
}

// The page and the count take this same value, so the total describes the set the page is cut
// from.
const std::optional<std::string> kFilter = likeParam("bau");

// The API's first page of 50 with the filter.
using partyrecords::sql::CompanyView;
using partyrecords::sql::ListCompaniesParams;

// Both statements are held as plain callables so that each mode runs exactly the same two, whether
// it hands them to listAndCount or calls them itself.
struct Statements {
  std::function<Result<std::vector<CompanyView>>(const Context&, const ListCompaniesParams&)> page;
  std::function<Result<int64_t>(const Context&, const std::optional<std::string>&)> count;
  ListCompaniesParams params{.Limit = 50, .Offset = 0, .Q = kFilter};
};

enum class Mode { kListAndCount, kOneAfterTheOther, kPageAlone, kCountAlone };

// Every mode goes through this function, so setup and parameters are the same and the modes differ
// in the switch alone. If the rows could not be built, the benchmark is reported as skipped with
// the stored message.
void Run(benchmark::State& state, Mode mode) {
  Companies& c = Get();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const Context ctx = Context::Background();
  const dbx::Handle q(*c.pool);
  // bind_front keeps the Queries object inside the callable, so the temporaries made here may end
  // with this statement. The page and the count come from two different Queries classes.
  Statements st{std::bind_front(&partyrecords::sql::Queries::ListCompanies, partyrecords::sql::Queries(q.db())),
                std::bind_front(&partystore::sql::Queries::CountCompanies, partystore::sql::Queries(q.db()))};
  // A company without a name becomes an empty string, so the number of items still equals the
  // number of rows.
  auto name = [](const CompanyView& v) { return v.Name.value_or(""); };
  int64_t total = 0;
  for (auto _ : state) {
    switch (mode) {
      case Mode::kListAndCount: {
        problem::OrProblem<Page<std::string>> p = listAndCount(ctx, st.page, st.params, st.count, kFilter, name);
        if (!p.ok()) return state.SkipWithError(p.problem().detail.c_str());
        total = p->Total;
        benchmark::DoNotOptimize(p->Items);
        break;
      }
      // The rows are turned into names here as well, with the same function that listAndCount is
      // given. Without that step this mode would do less work and the comparison would not be
      // even.
      case Mode::kOneAfterTheOther: {
        auto rows = st.page(ctx, st.params);
        auto n = st.count(ctx, kFilter);
        if (!rows || !n) return state.SkipWithError("statement failed");
        std::vector<std::string> items;
        items.reserve(rows->size());
        for (const auto& r : *rows) items.push_back(name(r));
        total = *n;
        benchmark::DoNotOptimize(items);
        break;
      }
      // The rows are left as they come from the statement, with no conversion to names, and total
      // stays 0.
      case Mode::kPageAlone: {
        auto rows = st.page(ctx, st.params);
        if (!rows) return state.SkipWithError(rows.error().message().c_str());
        benchmark::DoNotOptimize(*rows);
        break;
      }
      case Mode::kCountAlone: {
        auto n = st.count(ctx, kFilter);
        if (!n) return state.SkipWithError(n.error().message().c_str());
        total = *n;
        break;
      }
    }
  }
  // The page alone sets no total, so it shows no counter. For the other modes it is the count of
  // the last iteration, which should agree between them.
  if (total) state.counters["total"] = static_cast<double>(total);
}

void BM_ListAndCount(benchmark::State& s) { Run(s, Mode::kListAndCount); }
void BM_PageThenCount(benchmark::State& s) { Run(s, Mode::kOneAfterTheOther); }
void BM_PageAlone(benchmark::State& s) { Run(s, Mode::kPageAlone); }
void BM_CountAlone(benchmark::State& s) { Run(s, Mode::kCountAlone); }

// Real time is reported because the calling thread mostly waits for the database, and its CPU time
// would leave that waiting out.
BENCHMARK(BM_PageAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageThenCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListAndCount)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::frame
