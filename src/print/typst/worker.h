// Worker mode: the daemon and the typesetting worker are one executable. A
// process whose argument 1 is exactly the worker marker runs the engine's
// command line (typstworker) and exits; nothing of the daemon's start-up runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::typst {

// 20 bytes of ASCII; counts only as argument 1, and only byte for byte.
inline constexpr std::string_view kWorkerMarker = "__nuv_typst_worker__";

// True when argv[1] is exactly the marker.
bool IsWorker(int argc, const char* const* argv);

// A worker command line: the program to start (argument 0 is the same path)
// and the arguments after argument 0, the marker first.
struct WorkerCommand {
  std::string path;
  std::vector<std::string> args;
};

// The running executable's absolute path (/proc/self/exe, looked up on every
// call) and the marker followed by `engine_args`. Fails with
// "typst: locate daze: <cause>".
Result<WorkerCommand> Invocation(const std::vector<std::string>& engine_args);

// The engine argument that starts a spare: a worker started ahead of its job,
// on its job's empty work directory, which loads the engine and then reads
// the job from its standard input.
inline constexpr std::string_view kSpareArg = "--spare";

// The file a spare makes in its working directory (its work directory) once
// its engine is loaded, and removes once it has read its job: the keeper
// starts no more spares than it lets load at once. It holds the instants on
// the machine's monotonic clock (nanoseconds) when the load began and ended:
// "<began> <ended>\n".
inline constexpr std::string_view kSpareLoadedFile = ".spare-loaded";

// A spare's job: the document date (the value of SOURCE_DATE_EPOCH, empty for
// none) and the engine's arguments. Written as fields each ended by a NUL byte.
struct SpareJob {
  std::string epoch;
  std::vector<std::string> args;
};
inline constexpr size_t kMaxSpareJob = 1 << 20;
std::string EncodeSpareJob(const SpareJob& job);
Result<SpareJob> ParseSpareJob(std::string_view text);

}  // namespace daze::typst
