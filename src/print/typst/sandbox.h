// The typesetting sandbox: how every worker is started. One process-wide
// sandbox, chosen once on first use from the policy (security.sandbox,
// overridden by NUV_SANDBOX) and a probe that starts one worker under
// bubblewrap: "bwrap" confines, "none" runs workers as plain children,
// "unavailable" refuses every run because confinement was required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "sandbox/proc/proc.h"

namespace daze::typst {

// One worker to run.
struct SandboxSpec {
  std::string Bin;                // the worker executable
  std::vector<std::string> Args;  // after argument 0 (the marker first)
  std::string Root;               // absolute path of the work directory
  std::vector<std::string> Env;   // the complete environment
  int64_t Memory = 0;             // the data each of its processes may map, bytes; 0: no bound of its own
};

// The started program's combined standard output and standard error (for
// bubblewrap, its own messages and the worker's), also when it failed.
struct SandboxRun {
  std::string output;
  Error err;
};

class Sandbox {
 public:
  virtual ~Sandbox() = default;
  // "bwrap", "none" or "unavailable".
  virtual std::string_view Name() const = 0;
  // Starts the worker and waits; the end of `ctx` kills it. Killing a worker
  // kills every process of it (bubblewrap, the worker and what it started).
  virtual SandboxRun Run(const Context& ctx, const SandboxSpec& spec) const = 0;
  // Starts the worker the way Run does but returns at once; its standard
  // input is a pipe that Finish feeds. The refusing kind starts nothing.
  virtual Result<proc::Process> Start(const SandboxSpec& spec) const = 0;
};

// Stores the policy (white space trimmed). No effect once the sandbox is chosen.
void SetSandboxPolicy(std::string_view policy);

// The chosen sandbox's name, and whether it confines; chooses it first when
// needed (as long as the probe takes).
std::pair<std::string, bool> SandboxStatus();

// The process-wide sandbox; the first call chooses it.
const Sandbox& DefaultSandbox();

// True when `path` (links followed) exists, is no directory and has an
// execute permission bit.
bool IsExecutable(const std::string& path);

// The environment of every worker: LANG=C.UTF-8, PATH=/usr/bin:/bin and, when
// given, SOURCE_DATE_EPOCH. Nothing of the daemon's own environment (its
// secrets, NODE_OPTIONS, LD_PRELOAD) reaches a worker.
std::vector<std::string> WorkerEnv(std::optional<std::string_view> source_date_epoch = std::nullopt);

// bubblewrap's argument list for a confined run: the 38 fixed arguments,
// then the worker.
std::vector<std::string> BwrapArgs(const SandboxSpec& spec);

// The probe's time limit.
inline constexpr std::chrono::seconds kProbeLimit{10};

}  // namespace daze::typst
