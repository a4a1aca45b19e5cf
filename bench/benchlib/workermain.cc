// The main of benchmarks whose code starts typesetting workers. A worker
// command with an empty engine path runs the running executable in worker
// mode, so with the worker marker as argument 1 this binary is a worker, as
// the daze executable is. Otherwise it runs its benchmarks with TMPDIR
// pointed at a private folder (the prints' work directories land there),
// removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "print/typst/typstworker/typstworker.h"
#include "print/typst/worker.h"

int main(int argc, char** argv) {
  if (daze::typst::IsWorker(argc, argv)) return nuv_typst_main();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char tmp[] = "/tmp/daze-bench.XXXXXX";
  if (::mkdtemp(tmp) == nullptr) return 1;
  ::setenv("TMPDIR", tmp, 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return 0;
}
