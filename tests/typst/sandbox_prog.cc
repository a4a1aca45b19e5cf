// A small program around the process-wide sandbox, which is chosen once per
// process: each test case runs it afresh. With the worker marker as argument
// 1 it stands in for a worker (the probe's `--version` succeeds). Otherwise it
// works through its arguments in order and reports on standard output; the
// sandbox's own lines stay on standard error.
//
//   --no-memfd              the launcher copy behaves as without memory files
//   --policy P              SetSandboxPolicy(P)
//   status                  "status <name> <confined>"
//   launcher                "launcher <path or error>"
//   run ROOT BIN ARGS...    runs BIN through the sandbox: "run ok" or
//                           "run error <message>"
// At the end: "tmp <entries of TMPDIR>", Cleanup, "tmp-after <entries>", and
// after a run "output" and the run's output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bwrap/bwrap.h"
#include "proc/proc.h"
#include "typst/sandbox.h"
#include "typst/worker.h"

namespace {

std::string TempEntries() {
  std::set<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(daze::proc::TempDir(), ec)) {
    names.insert(e.path().filename().string());
  }
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace daze;
  if (typst::IsWorker(argc, argv)) {
    if (argc == 3 && std::string_view(argv[2]) == "--version") {
      std::puts("stand-in worker");
      return 0;
    }
    return 1;
  }
  std::optional<std::string> output;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--no-memfd") {
      bwrap::DisableMemoryFilesForTesting();
    } else if (a == "--policy" && i + 1 < argc) {
      typst::SetSandboxPolicy(argv[++i]);
    } else if (a == "status") {
      auto [name, confined] = typst::SandboxStatus();
      std::printf("status %s %s\n", name.c_str(), confined ? "true" : "false");
    } else if (a == "launcher") {
      Result<std::string> p = bwrap::Path();
      std::printf("launcher %s\n", p ? p->c_str() : p.error().message().c_str());
    } else if (a == "run" && i + 2 < argc) {
      typst::SandboxSpec spec{.Bin = argv[i + 2], .Args = {}, .Root = argv[i + 1], .Env = typst::WorkerEnv("0")};
      for (int j = i + 3; j < argc; ++j) spec.Args.emplace_back(argv[j]);
      typst::SandboxRun r = typst::DefaultSandbox().Run(Context::Background(), spec);
      if (r.err) {
        std::printf("run error %s\n", r.err.message().c_str());
      } else {
        std::printf("run ok\n");
      }
      output = std::move(r.output);
      break;
    } else {
      std::fprintf(stderr, "sandbox_prog: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("tmp%s\n", TempEntries().c_str());
  bwrap::Cleanup();
  std::printf("tmp-after%s\n", TempEntries().c_str());
  if (output) std::printf("output\n%s", output->c_str());
  return 0;
}
