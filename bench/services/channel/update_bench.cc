// Resolving, downloading, verifying and unpacking a release from the test
// registry on loopback, against curl + sha256sum + tar -xzf of the same files
// in the same run. Each size runs our path, then the tools'; the peak
// resident memory of this process (our path) and of the tools' processes is
// reported after each, so a peak that does not move from the small release
// to the large one shows memory not growing with the archive.
//
//   bench_update [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>

#include "benchlib/stats.h"
#include "services/channel/artifact/artifact.h"
#include "services/channel/channel.h"
#include "testlib/proctest.h"
#include "testlib/registry.h"

namespace daze {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string dir;
  registry::Keys keys;
  std::unique_ptr<registry::Registry> reg;
  std::string version = "dev-1712345678-abc1234";
  ~Fixture() {
    reg.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

// One published release per size (MB), made on first use.
Fixture& Release(int mb) {
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[mb];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  char tmpl[] = "/tmp/daze-bench-update.XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  f->dir = tmpl;
  f->keys = *registry::NewKeys();
  f->reg = std::move(*registry::Registry::Start(f->dir + "/registry", registry::Tls::kOff));
  std::string archive = f->dir + "/release.tar.gz";
  if (registry::MakeArchive(archive, {"dir:bin", "exec:bin/daze=#!/bin/sh\n",
                                      "random:share/payload=" + std::to_string(int64_t{mb} << 20)})) {
    std::abort();
  }
  if (f->reg->Publish("acme", "daze", f->version, archive, f->keys)) std::abort();
  fs::remove(archive);
  return *f;
}

double PeakMB(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_Daze(benchmark::State& state) {
  Fixture& f = Release(static_cast<int>(state.range(0)));
  auto client = std::make_shared<const httpclient::Client>(httpclient::Options{.timeout = std::chrono::minutes(5)});
  channel::GenericPackages reg{.base_url = f.reg->URL(), .owner = "acme", .package = "daze",
                               .signing_key = f.keys.public_b64, .client = client};
  for (auto _ : state) {
    artifact::Store store{.root = f.dir + "/store", .client = client};
    auto rel = reg.Latest(Context::Background(), "dev");
    if (!rel.ok()) {
      state.SkipWithError(rel.error().message().c_str());
      return;
    }
    auto got = store.Ensure(Context::Background(), {.url = rel->url, .digest = rel->digest});
    if (!got.ok()) {
      state.SkipWithError(got.error().message().c_str());
      return;
    }
    state.PauseTiming();
    fs::remove_all(f.dir + "/store");
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = PeakMB(RUSAGE_SELF);
}

void BM_Tools(benchmark::State& state) {
  Fixture& f = Release(static_cast<int>(state.range(0)));
  std::string base = f.reg->URL() + "/api/packages/acme/generic/daze/" + f.version + "/daze-linux-amd64.tar.gz";
  std::string work = f.dir + "/tools";
  std::string script =
      "set -e; mkdir -p \"$1/out\"; cd \"$1\"; "
      "curl -sSf -o daze-linux-amd64.tar.gz.sha256 \"$2.sha256\"; "
      "curl -sSf -o daze-linux-amd64.tar.gz \"$2\"; "
      "sha256sum -c --quiet daze-linux-amd64.tar.gz.sha256; "
      "tar -xzf daze-linux-amd64.tar.gz -C out";
  for (auto _ : state) {
    proctest::Outcome o =
        proctest::RunProgram({"/bin/sh", "-c", script, "sh", work, base}, {"PATH=/usr/bin:/bin"});
    if (o.status != 0) {
      state.SkipWithError(o.err.c_str());
      return;
    }
    state.PauseTiming();
    fs::remove_all(work);
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = PeakMB(RUSAGE_CHILDREN);
}

// The sizes in MB: 25 and 100, in the smoke run 2 and 8 (it shows that the
// paths work, not how they scale), each once.
BENCHMARK(BM_Daze)->Arg(::daze::bench::sized(25, 2))->Iterations(::daze::bench::sized(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tools)->Arg(::daze::bench::sized(25, 2))->Iterations(::daze::bench::sized(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Daze)->Arg(::daze::bench::sized(100, 8))->Iterations(::daze::bench::sized(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tools)->Arg(::daze::bench::sized(100, 8))->Iterations(::daze::bench::sized(3, 1))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze

BENCHMARK_MAIN();
