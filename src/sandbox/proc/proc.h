// Child processes: start one program, feed it, collect what it writes and
// wait for it, bounded by a Context.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::proc {

struct Command {
  // The program file; it is also argument 0. A "/proc/self/fd/N" path works
  // as long as N is open here. The program starts with its standard input,
  // output and error alone: every other descriptor of ours closes with the
  // execve (not before it), whether it was opened close-on-exec or not.
  std::string path;
  std::vector<std::string> args;  // after argument 0
  std::vector<std::string> env;   // the complete environment, "NAME=value" each
  std::string dir;                // working directory; empty: the caller's
  // Written to the program's standard input, which is then closed; without
  // it the program reads an empty input (/dev/null).
  std::optional<std::string> input;
  // Standard error into `Outcome::errors` instead of beside standard output.
  bool separate_errors = false;
  // Killing the program (the end of the context, Kill, destruction) kills
  // every process it started as well, down the whole tree, also those that
  // left its process group or session. The program leads a process group of
  // its own.
  bool whole_tree = false;
  // With whole_tree, for a launcher such as bubblewrap: the program starts as
  // the first process of a new pid namespace where the system allows one (with
  // the right to make one, or inside a new user namespace that maps only our
  // own user and group). However that first process ends (killed by us or by
  // anyone, by the death of the thread that started it, or by its own exit),
  // the kernel ends every process of the namespace with it: nothing it
  // started outlives it, not even a process still being forked when the kill
  // comes. That closes the launcher's set-up, whose inner process would
  // otherwise be left waiting for ever when the launcher dies before it. The
  // first process of a namespace drops the signals it has no handler for that
  // come from inside the namespace (its own SIGPIPE), so this is for the
  // launcher, not for the work itself. Where no namespace can be made the
  // program starts as with whole_tree alone.
  bool pid_namespace = false;
  // The data the program (and each process it starts) may map, in bytes
  // (RLIMIT_DATA, set in the child before the execve; never above the limit
  // this process has): an allocation beyond it fails. 0: ours, unchanged.
  int64_t data_limit = 0;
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

// Starts the program with an empty input (cmd.input is not used) and hands
// its standard output to `each` piece by piece as it arrives; standard error
// is kept apart (`Outcome::errors`, its first 64 KiB). An error from `each`
// kills the program and becomes `Outcome::err`; otherwise the run ends as Run
// does. `Outcome::output` stays empty.
Outcome Stream(const Context& ctx, const Command& cmd, const std::function<Error(std::string_view)>& each);

// A program started ahead of its input: its standard input stays an open
// pipe until Finish writes the input and closes it. Destroying a Process whose
// program still runs kills it (SIGKILL) and reaps it.
class Process {
 public:
  struct State;
  Process();
  explicit Process(std::shared_ptr<State> st);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const;
  // True when the program has ended (it is not reaped yet).
  bool Exited() const;
  // Writes `input` (when given) to standard input and closes it, collects the
  // output and waits, exactly as Run does once its program started. Once.
  Outcome Finish(const Context& ctx, std::optional<std::string_view> input);
  // Kills the program and reaps it; nothing more is read.
  void Kill();

 private:
  std::shared_ptr<State> st_;
};

// Starts the program with a pipe as standard input (cmd.input is not used)
// and returns once it runs (its execve succeeded). The program dies with the
// calling thread (PR_SET_PDEATHSIG): start it from a thread that outlives it.
// Fails with "start <path>: <cause>".
Result<Process> Start(const Command& cmd);

// Whether Command::pid_namespace takes effect here (found on first use).
bool PidNamespaces();

// The system's temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string TempDir();

// Creates a fresh directory in TempDir() whose name is `prefix` followed by a
// unique part, readable only by its owner. Fails with "mkdir <path>: <cause>".
Result<std::string> MakeTempDir(std::string_view prefix);

}  // namespace daze::proc
