// Address suggestions over a synthetic index of about 1,000,000 entries
// (the builder's syllable table, 50 entries a place): file size, term count
// and open time, then Suggest for street names typed as prefixes of 3 to 12
// bytes, alone and followed by the place's postal code, reported as p50 and
// p99 in milliseconds per query over a fixed set of queries.
//
// DAZE_BENCH_ADDRESS_ENTRIES sets another table size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "addrindex/build.h"
#include "benchlib/stats.h"
#include "engines/address/addressindex/index.h"
#include "engines/address/dataset.h"

namespace daze::address {
namespace {

using Clock = std::chrono::steady_clock;

size_t Entries() {
  const char* v = std::getenv("DAZE_BENCH_ADDRESS_ENTRIES");
  const long n = v ? std::atol(v) : 0;
  return n > 0 ? static_cast<size_t>(n) : 1000000;
}

struct Fixture {
  std::filesystem::path dir;
  std::string path;
  size_t fileBytes = 0;
  double buildSeconds = 0;
  std::vector<std::pair<std::string, std::string>> streets;  // name, postal code
  std::string error;
  ~Fixture() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Get() {
  static Fixture f = [] {
    Fixture f;
    const std::string table = addrindex::Synthetic(Entries());
    const auto start = Clock::now();
    auto bytes = addrindex::Build(table, {{"attribution", "synthetic"}});
    f.buildSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!bytes) {
      f.error = bytes.error().message();
      return f;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "daze-address-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      f.error = "mkdtemp failed";
      return f;
    }
    f.dir = tmpl;
    f.path = (f.dir / "address.idx").string();
    std::ofstream(f.path, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    f.fileBytes = bytes->size();
    // Every 997th street row: name and postal code.
    size_t line = 0;
    for (size_t at = 0; at < table.size();) {
      size_t nl = table.find('\n', at);
      std::string_view row(table.data() + at, (nl == std::string::npos ? table.size() : nl) - at);
      at = nl == std::string::npos ? table.size() : nl + 1;
      if (++line % 997 != 0) continue;
      std::vector<std::string_view> cols = addrindex::Fields(row);
      if (cols.size() == 7 && !cols[5].empty()) f.streets.emplace_back(cols[5], cols[1]);
    }
    return f;
  }();
  return f;
}

void BM_Open(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    auto ds = Dataset::Open(f.path);
    if (!ds || !*ds) return state.SkipWithError("open failed");
    benchmark::DoNotOptimize(ds->get());
  }
  auto ix = addressindex::Index::Open(f.path);
  if (!ix) return state.SkipWithError(ix.error().message().c_str());
  state.counters["entries"] = (*ix)->NumEntries();
  state.counters["terms"] = (*ix)->NumTerms();
  state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
  state.counters["build_s"] = f.buildSeconds;
}
BENCHMARK(BM_Open)->Unit(benchmark::kMicrosecond);

// Arg 0: prefix length; arg 1: 1 to add the postal code.
void BM_Suggest(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  auto ds = Dataset::Open(f.path);
  if (!ds || !*ds) return state.SkipWithError("open failed");
  const size_t len = static_cast<size_t>(state.range(0));
  const bool withZip = state.range(1) != 0;
  std::vector<std::string> queries;
  for (const auto& [name, zip] : f.streets) {
    std::string q = name.substr(0, std::min(len, name.size()));
    while (!q.empty() && (static_cast<unsigned char>(q.back()) & 0xC0) == 0x80) q.pop_back();  // whole characters
    if (!q.empty() && (static_cast<unsigned char>(q.back()) & 0xC0) == 0xC0) q.pop_back();
    queries.push_back(withZip ? q + ", " + zip : q);
  }
  std::vector<double> ms;
  size_t found = 0;
  const Context ctx = Context::Background();
  for (auto _ : state) {
    for (const std::string& q : queries) {
      const auto start = Clock::now();
      std::vector<Suggestion> got = (*ds)->Suggest(ctx, Query{q, "", 0});
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      found += !got.empty();
      benchmark::DoNotOptimize(got.data());
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["answered"] = static_cast<double>(found) / static_cast<double>(ms.size());
  state.counters["queries"] = static_cast<double>(queries.size());
}
BENCHMARK(BM_Suggest)->ArgsProduct({{3, 5, 8, 12}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(::daze::bench::sized(3, 2));

}  // namespace
}  // namespace daze::address

BENCHMARK_MAIN();
