// Child processes: start one program, feed it, collect what it writes and
// wait for it, bounded by a Context.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace daze::proc {

struct Command {
  // The program file; it is also argument 0. A "/proc/self/fd/N" path works
  // as long as N is open here: no descriptor is closed before execve (those
  // marked close-on-exec close with it).
  std::string path;
  std::vector<std::string> args;  // after argument 0
  std::vector<std::string> env;   // the complete environment, "NAME=value" each
  std::string dir;                // working directory; empty: the caller's
  // Written to the program's standard input, which is then closed; without
  // it the program reads an empty input (/dev/null).
  std::optional<std::string> input;
  // Standard error into `Outcome::errors` instead of beside standard output.
  bool separate_errors = false;
};

// How the program ended. `err` is nil for exit status 0; otherwise it says
// "exit status N", "signal: <name>" (payload `Exit`) or why it did not start
// ("start <path>: <cause>"). When the context ended the run, the program was
// killed and `err` wraps the context's error as well.
struct Outcome {
  std::string output;  // standard output, with standard error unless separate
  std::string errors;  // standard error when `separate_errors`
  Error err;
};

// Payload of a run that ended unsuccessfully: the exit status, or the signal.
struct Exit {
  int status = -1;  // -1 when a signal ended it
  int signal = 0;
};

// Starts the program and waits for it. The program is killed (SIGKILL) when
// `ctx` ends and, through PR_SET_PDEATHSIG, when the calling thread's process
// dies; its signal mask and ignored signals are reset to the defaults.
Outcome Run(const Context& ctx, const Command& cmd);

// The system's temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string TempDir();

// Creates a fresh directory in TempDir() whose name is `prefix` followed by a
// unique part, readable only by its owner. Fails with "mkdir <path>: <cause>".
Result<std::string> MakeTempDir(std::string_view prefix);

}  // namespace daze::proc
