// The update codec on the corpus bench.mjs writes (see there); the corpus
// directory comes from YJS_CORPUS.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engines/yjs/yjs.h"

namespace {

namespace yjs = daze::yjs;

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, not
// an error, which is what the ok test in corpus() relies on.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Corpus {
  std::string state, sv;
  std::vector<std::string> updates;
  bool ok = false;
};

// The files are read on the first call and kept for the whole run, so views into these strings
// stay valid in the benchmarks. Without YJS_CORPUS the result is empty and ok stays false.
const Corpus& corpus() {
  static Corpus c = [] {
    Corpus c;
    const char* dir = std::getenv("YJS_CORPUS");
    if (!dir) return c;
    c.state = readFile(std::filesystem::path(dir) / "state.bin");
    c.sv = readFile(std::filesystem::path(dir) / "sv.bin");
    for (int i = 0; i < 127; ++i) {
      char name[32];
      // The three digits are padded with zeros: i = 0 reads update-000.bin and i = 126, the last,
      // reads update-126.bin.
      std::snprintf(name, sizeof name, "update-%03d.bin", i);
      c.updates.push_back(readFile(std::filesystem::path(dir) / name));
    }
    c.ok = !c.state.empty() && !c.updates.back().empty();
    return c;
  }();
  return c;
}

bool ready(benchmark::State& st) {
  if (corpus().ok) return true;
  st.SkipWithError("set YJS_CORPUS to the directory bench/engines/yjs/bench.mjs wrote");
  return false;
}

void BM_ValidateOneCharacter(benchmark::State& st) {
  if (!ready(st)) return;
  // The reference is bound before the loop, so the timing covers Validate and not the lookup in
  // the corpus.
  const std::string& u = corpus().updates.front();
  for (auto _ : st) benchmark::DoNotOptimize(yjs::Validate(u));
}
BENCHMARK(BM_ValidateOneCharacter);

void BM_MergeStateAnd127Updates(benchmark::State& st) {
  if (!ready(st)) return;
  // The list holds views, so the update bytes are not copied here. The state comes first and the
  // 127 updates follow in file order, which makes 128 inputs.
  std::vector<std::string_view> all{corpus().state};
  all.insert(all.end(), corpus().updates.begin(), corpus().updates.end());
  for (auto _ : st) benchmark::DoNotOptimize(yjs::Merge(all));
  st.SetLabel(std::to_string(corpus().state.size()) + " byte state");
}
BENCHMARK(BM_MergeStateAnd127Updates)->Unit(benchmark::kMicrosecond);

void BM_DiffAgainstStateVector(benchmark::State& st) {
  if (!ready(st)) return;
  std::vector<std::string_view> all{corpus().state};
  all.insert(all.end(), corpus().updates.begin(), corpus().updates.end());
  // Merging and decoding the state vector happen once, ahead of the loop, so that Diff alone is
  // timed.
  std::string merged = *yjs::Merge(all);
  yjs::StateVector sv = *yjs::DecodeStateVector(corpus().sv);
  for (auto _ : st) benchmark::DoNotOptimize(yjs::Diff(merged, sv));
}
BENCHMARK(BM_DiffAgainstStateVector)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
