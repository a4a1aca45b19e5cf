// A company's rename at two sizes, interleaved in one run: a company with one
// live contact and one with 2,000 (DAZE_BENCH_RENAME_CONTACTS sets the
// larger; the smoke run 50), among 2,000 other companies with a contact
// each. Each round renames both, in turns that change which comes first:
//
//   BM_RenameThroughTheAPI   PUT /v1/companies/{id} through the whole chain
//                            (a new addressee, the company's row and search
//                            entry, the list entry)
//   BM_RenameInPlace         UPDATE addressee SET name (the addressee's own
//                            name, as a restore or a script writes it)
//
// Prints per form the p50 and p99 of each company and the ratio of the
// p50s (many / one). Goal: at most 1.5x; a rename's cost does not follow the
// company's number of contacts.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchlib/chain_world.h"
#include "benchlib/stats.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"

namespace daze::bench {
namespace {

using namespace std::chrono;

const SysTime kNow = SysTime(sys_days(year(2025) / June / 15)) + hours(8);
SysTime fixedNow() { return kNow; }

// The companies renamed: "one" with a contact, "many" with the larger count.
struct World : frame::bench::ChainWorld {
  std::string one, many;
  int contacts = 0;
};

std::string companyID(int n) { return "overlay(md5('c' || " + std::to_string(n) + ") placing '7' from 13)::uuid"; }

// Companies 1 (one contact) and 2 (the many), then 2,000 others with one
// contact each; every company with its addressee.
std::string fill(int many) {
  const std::string others = std::to_string(sized(2000, 100));
  return "INSERT INTO addressee (id, name, created_at, updated_at) "
         "SELECT md5('e' || i)::uuid, 'Firma ' || i, now(), now() FROM generate_series(1, 2 + " + others + ") i;"
         "INSERT INTO company (id, addressee_id, created_at, updated_at) "
         "SELECT overlay(md5('c' || i) placing '7' from 13)::uuid, md5('e' || i)::uuid, now(), now() "
         "FROM generate_series(1, 2 + " + others + ") i;"
         "INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at) "
         "SELECT md5('k' || i)::uuid, overlay(md5('c' || CASE WHEN i <= " + std::to_string(many) +
         " THEN 2 ELSE i - " + std::to_string(many) + " + 2 END) placing '7' from 13)::uuid, 'Anna', "
         "'Huber ' || i, now(), now() FROM generate_series(1, " + std::to_string(many) + " + " + others + ") i;"
         "INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at) "
         "VALUES (md5('k0')::uuid, " + companyID(1) + ", 'Bernd', 'Gruber', now(), now());";
}

World& world() {
  static World w = [] {
    World w;
    w.contacts = envCount("DAZE_BENCH_RENAME_CONTACTS", sized(2000, 50));
    const std::string script = fill(w.contacts);
    const std::string_view statements[] = {script};
    const std::string_view tables[] = {"addressee", "company", "contact"};
    auto loaded = dbtest::MigratedAndLoaded(statements, tables);
    if (!loaded.ok()) return w.error = loaded.error().message(), std::move(w);
    w.db = std::move(loaded->db);
    w.pool = std::move(loaded->pool);
    if (std::string err = frame::bench::exec(*w.pool, "ANALYZE"); !err.empty()) return w.error = err, std::move(w);
    w.error = frame::bench::AttachChain(w, fixedNow, "{}");
    if (!w.error.empty()) return w;
    auto rows = w.pool->Query(Context::Background(),
                              "SELECT c.id::text, c.addressee_id::text, (SELECT count(*) FROM contact ct "
                              "WHERE ct.company_id = c.id AND ct.deleted_at IS NULL) FROM company c WHERE c.id IN (" +
                                  companyID(1) + ", " + companyID(2) + ") ORDER BY 3");
    if (!rows.ok()) return w.error = rows.error().message(), std::move(w);
    std::vector<std::pair<std::string, std::string>> found;
    while (rows->Next()) found.emplace_back(rows->Value(0), rows->Value(1));
    if (found.size() != 2) return w.error = "the two companies are not there", std::move(w);
    w.one = found[0].first;
    w.many = found[1].first;
    return w;
  }();
  return w;
}

int put(World& w, const std::string& target, const std::string& body) {
  auto req = http::Request::Make("PUT", target);
  req->headers.Set("Content-Type", "application/json");
  req->body = http::Body(std::string(body));
  http::Recorder rec;
  w.chain(rec, *req);
  return rec.response().status;
}

// Runs `rename` (world, company, new name) -> error text for both
// companies each iteration, the first of the pair alternating; the figures
// of each and the ratio.
// The last run's p50s of each form (one, many) and the count of the many.
struct Figures {
  double one = 0, many = 0;
  int contacts = 0;
};
std::map<std::string, Figures>& summary() {
  static std::map<std::string, Figures> all;
  return all;
}

template <class Rename>
void interleaved(benchmark::State& state, const char* form, Rename rename) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<double> one, many;
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int k = 0; k < 2; ++k) {
      const bool big = (k == 0) == (round % 2 == 0);
      const std::string name = std::string(big ? "Viele " : "Eine ") + std::to_string(round);
      const auto t0 = steady_clock::now();
      std::string err = rename(w, big ? w.many : w.one, name);
      (big ? many : one).push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      if (!err.empty()) return state.SkipWithError(err.c_str());
    }
  }
  const double p50_one = percentile(one, 0.5), p50_many = percentile(many, 0.5);
  state.counters["contacts"] = w.contacts;
  state.counters["one_p50_ms"] = p50_one;
  state.counters["one_p99_ms"] = percentile(one, 0.99);
  state.counters["many_p50_ms"] = p50_many;
  state.counters["many_p99_ms"] = percentile(many, 0.99);
  state.counters["ratio"] = p50_one > 0 ? p50_many / p50_one : 0;
  summary()[form] = {p50_one, p50_many, w.contacts};
}

void BM_RenameThroughTheAPI(benchmark::State& state) {
  interleaved(state, "RenameThroughTheAPI", [](World& w, const std::string& company, const std::string& name) {
    const int status = put(w, "/v1/companies/" + company, R"({"addressee":{"name":")" + name + R"("}})");
    return status == 200 ? std::string() : "PUT answered " + std::to_string(status);
  });
}

void BM_RenameInPlace(benchmark::State& state) {
  // The company's addressee of now: a rename through the API gives it a new one.
  interleaved(state, "RenameInPlace", [](World& w, const std::string& company, const std::string& name) {
    return frame::bench::exec(*w.pool, "UPDATE addressee SET name = '" + name +
                                           "' WHERE id = (SELECT addressee_id FROM company WHERE id = '" + company + "')");
  });
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime();
  if (smoke()) {
    b->Iterations(5);
  } else {
    b->MinTime(envCount("DAZE_BENCH_RENAME_SECONDS", 3));
  }
}

BENCHMARK(BM_RenameThroughTheAPI)->Apply(configure);
BENCHMARK(BM_RenameInPlace)->Apply(configure);

}  // namespace
}  // namespace daze::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [form, f] : daze::bench::summary()) {
    const double ratio = f.one > 0 ? f.many / f.one : 0;
    std::printf("%-20s 1 contact p50 %.3f ms, %d contacts p50 %.3f ms, ratio %.2fx (goal <= 1.5x: %s)\n",
                form.c_str(), f.one, f.contacts, f.many, ratio, ratio <= 1.5 ? "met" : "MISSED");
  }
  return 0;
}
