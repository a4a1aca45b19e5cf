// The bubblewrap and plain-child sandboxes, the policy with its environment
// overrides, the start-up probe, and the arguments and environment of a worker.
#include "print/typst/sandbox.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/core/text.h"
#include "print/typst/worker.h"
#include "sandbox/bwrap/bwrap.h"
#include "sandbox/proc/proc.h"

namespace daze::typst {
namespace {

// Starts workers under bubblewrap, as plain children, or refuses to start them. The first
// DefaultSandbox call reads the policy, looks for a bubblewrap binary, tries it on one worker and
// keeps the resulting object for the life of the process. SetSandboxPolicy therefore has to come
// before that call. Finding and probing report failures as errors, and SelectSandbox alone decides
// whether these lead to a plain child or a refusal.
constexpr const char* kSandboxEnv = "NUV_SANDBOX";
constexpr const char* kBwrapEnv = "NUV_BWRAP";

// bubblewrap starts as the first process of a pid namespace of its own where
// the system allows one: whatever ends it, also the death of this process
// while it sets up, ends its inner process and the worker with it.
class BwrapSandbox final : public Sandbox {
 public:
  explicit BwrapSandbox(std::string bwrap) : bwrap_(std::move(bwrap)) {}
  std::string_view Name() const override { return "bwrap"; }
  // Run and Start build on the same Command, so a waiting and a prestarted worker are confined
  // alike. The output is handed on also when the run failed.
  SandboxRun Run(const Context& ctx, const SandboxSpec& spec) const override {
    proc::Outcome r = proc::Run(ctx, Command(spec));
    return {std::move(r.output), r.err};
  }
  Result<proc::Process> Start(const SandboxSpec& spec) const override { return proc::Start(Command(spec)); }

 private:
  // Sets no working directory, because BwrapArgs has bubblewrap change into the root itself. The
  // memory bound is passed on with the process, not as a bubblewrap argument.
  proc::Command Command(const SandboxSpec& spec) const {
    return {.path = bwrap_, .args = BwrapArgs(spec), .env = spec.Env, .whole_tree = true, .pid_namespace = true,
            .data_limit = spec.Memory};
  }

  std::string bwrap_;
};

class NoopSandbox final : public Sandbox {
 public:
  explicit NoopSandbox(std::string reason) : reason_(std::move(reason)) {}
  std::string_view Name() const override { return "none"; }
  // Executes the worker directly with its own arguments; the given environment and the memory
  // bound apply here as well.
  SandboxRun Run(const Context& ctx, const SandboxSpec& spec) const override {
    proc::Outcome r = proc::Run(
        ctx, {.path = spec.Bin, .args = spec.Args, .env = spec.Env, .whole_tree = true, .data_limit = spec.Memory});
    return {std::move(r.output), r.err};
  }
  // A worker started ahead of its job works in its work directory, as it
  // does confined.
  Result<proc::Process> Start(const SandboxSpec& spec) const override {
    return proc::Start({.path = spec.Bin,
                        .args = spec.Args,
                        .env = spec.Env,
                        .dir = spec.Root,
                        .whole_tree = true,
                        .data_limit = spec.Memory});
  }

 private:
  std::string reason_;  // why rendering runs unconfined
};

// Lets the choice of a sandbox succeed even when confinement is impossible: the stored cause is
// then reported by each attempt to run or start a worker.
class BrokenSandbox final : public Sandbox {
 public:
  explicit BrokenSandbox(Error err) : err_(std::move(err)) {}
  std::string_view Name() const override { return "unavailable"; }
  SandboxRun Run(const Context&, const SandboxSpec&) const override {
    return {{}, Wrap(err_, "sandbox required but unavailable")};
  }
  Result<proc::Process> Start(const SandboxSpec&) const override {
    return Wrap(err_, "sandbox required but unavailable");
  }

 private:
  Error err_;
};

// Guards stored_policy, which one thread may set while another is choosing the sandbox.
std::mutex policy_mu;
std::string stored_policy;

// The policy in force: NUV_SANDBOX when it holds more than blanks, else the
// stored one.
std::string SandboxMode() {
  if (const char* env = std::getenv(kSandboxEnv)) {
    std::string_view v = TrimSpace(env);
    if (!v.empty()) return std::string(v);
  }
  // The return value is copied while the lock is held, so a later change of the policy can't
  // disturb it.
  std::lock_guard lock(policy_mu);
  return stored_policy;
}

Result<std::string> ResolveBwrapPath() {
  const char* env = std::getenv(kBwrapEnv);
  // An empty variable counts as unset and leads to the path that bwrap::Path gives.
  if (env == nullptr || *env == '\0') {
    Result<std::string> path = bwrap::Path();
    if (!path) {
      // The cause appears in the text and is wrapped as well, so callers can still examine the
      // original error.
      return Error::Wrapping(fmt::format("no bwrap binary: {} (build it with make bwrap-build, or set {})",
                                         path.error().message(), kBwrapEnv),
                             {path.error()});
    }
    return path;
  }
  std::string path = env;
  // A given path has to pass two tests: an execute bit, then a version answer. If either fails
  // there is no return to bwrap::Path; the error goes up to SelectSandbox.
  if (!IsExecutable(path)) return Errorf("{}={} is not executable", kBwrapEnv, path);
  Result<std::string> version = bwrap::VersionAt(path);
  if (!version) return Wrapf(version.error(), "{}={}", kBwrapEnv, path);
  std::fprintf(stderr, "typst: %s=%s reports %s; the embedded bwrap %s is unused\n", kBwrapEnv, path.c_str(),
               Quote(*version).c_str(), std::string(bwrap::EmbeddedVersion()).c_str());
  return path;
}

// Runs a worker with "--version" in an empty directory through the same BwrapSandbox that real
// jobs use, so the namespaces and mounts are tried as they will be needed. An empty Error means
// that it worked.
Error ProbeSandbox(const std::string& bwrap) {
  Result<WorkerCommand> cmd = Invocation({"--version"});
  if (!cmd) return cmd.error();
  Result<std::string> dir = proc::MakeTempDir("nuv-sandbox-probe-");
  if (!dir) return dir.error();
  // A bubblewrap that hangs ends with the time limit and counts as a failed probe.
  auto [ctx, cancel] = WithTimeout(Context::Background(), kProbeLimit);
  SandboxRun run = BwrapSandbox(bwrap).Run(ctx, {.Bin = cmd->path, .Args = cmd->args, .Root = *dir, .Env = WorkerEnv()});
  cancel();
  std::error_code ec;
  // Removed before the result is looked at, so both outcomes clean up; a failure to remove is
  // ignored.
  std::filesystem::remove_all(*dir, ec);
  if (!run.err) return Error();
  return Error::Wrapping(fmt::format("bwrap {} cannot confine a worker: {} ({}); unprivileged user namespaces may be "
                                     "disabled or restricted, check /proc/sys/user/max_user_namespaces and the "
                                     "container's seccomp profile",
                                     bwrap, run.err.message(), TrimSpace(run.output)),
                         {run.err});
}

// Gives a path only when the binary was found and the probe passed; otherwise the error of the
// step that failed.
Result<std::string> PlatformSandbox() {
  Result<std::string> path = ResolveBwrapPath();
  if (!path) return path;
  if (Error e = ProbeSandbox(*path)) return e;
  return path;
}

std::unique_ptr<Sandbox> SelectSandbox(const std::string& policy) {
  // Case and surrounding blanks don't matter: " Require " becomes "require".
  std::string mode = ToLowerASCII(TrimSpace(policy));
  // Decided before the probe, so with "off" no bubblewrap is looked for or started.
  if (mode == "off") return std::make_unique<NoopSandbox>("NUV_SANDBOX=off");
  if (!mode.empty() && mode != "require") {
    std::fprintf(stderr, "typst: WARNING: unknown sandbox policy %s; using default policy\n", Quote(policy).c_str());
    // An unknown word such as "strict" is handled like an empty policy: bubblewrap when the probe
    // passes, else a plain child with a warning.
    mode.clear();
  }
  Result<std::string> path = PlatformSandbox();
  if (path) return std::make_unique<BwrapSandbox>(*path);
  // Only "require" turns a failed probe into refusal; the default mode goes on to the warning
  // below.
  if (mode == "require") return std::make_unique<BrokenSandbox>(path.error());
  std::fprintf(stderr,
               "typst: WARNING: Typst sandbox unavailable (%s); rendering UNCONFINED. Set security.sandbox = require "
               "(or %s=require) in production.\n",
               path.error().message().c_str(), kSandboxEnv);
  return std::make_unique<NoopSandbox>(path.error().message());
}

std::once_flag chosen_once;
// Never deleted, so references from DefaultSandbox stay valid until the process ends.
const Sandbox* chosen = nullptr;

}  // namespace

void SetSandboxPolicy(std::string_view policy) {
  std::lock_guard lock(policy_mu);
  stored_policy = std::string(TrimSpace(policy));
}

const Sandbox& DefaultSandbox() {
  // Threads that arrive during the first call wait until the probe is over. Code run inside this
  // choice must not call DefaultSandbox, as that would wait for itself; ProbeSandbox builds its
  // own BwrapSandbox instead.
  std::call_once(chosen_once, [] { chosen = SelectSandbox(SandboxMode()).release(); });
  return *chosen;
}

std::pair<std::string, bool> SandboxStatus() {
  std::string name(DefaultSandbox().Name());
  // Works by name: another kind of sandbox that doesn't confine would have to be listed here, or
  // it would be reported as confining.
  bool confined = name != "none" && name != "unavailable";
  return {std::move(name), confined};
}

bool IsExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // One bit of the three is enough. Whether this very process may execute the file is not tested,
  // so starting it can still fail.
  return !S_ISDIR(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::vector<std::string> WorkerEnv(std::optional<std::string_view> source_date_epoch) {
  std::vector<std::string> env = {"LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  if (source_date_epoch) env.push_back("SOURCE_DATE_EPOCH=" + std::string(*source_date_epoch));
  return env;
}

std::vector<std::string> BwrapArgs(const SandboxSpec& s) {
  // The root is bound under its own path, so absolute paths into it mean the same inside and
  // outside. It is also the one host folder bound for writing, which is why TMPDIR points there.
  // The "-try" forms skip a source that doesn't exist, such as /nix/store on many systems, while a
  // missing worker or root makes bubblewrap fail.
  std::vector<std::string> a = {
      "--ro-bind", s.Bin, s.Bin,
      "--bind", s.Root, s.Root,
      "--ro-bind-try", "/usr", "/usr",
      "--ro-bind-try", "/lib", "/lib",
      "--ro-bind-try", "/lib64", "/lib64",
      "--ro-bind-try", "/nix/store", "/nix/store",
      "--ro-bind-try", "/run/current-system", "/run/current-system",
      "--ro-bind", "/proc", "/proc",
      "--dev", "/dev",
      "--setenv", "TMPDIR", s.Root,
      "--chdir", s.Root,
      "--unshare-user",
      "--unshare-net",
      "--unshare-ipc",
      "--unshare-uts",
      "--unshare-cgroup-try",
      "--die-with-parent",
      "--new-session",
      s.Bin,
  };
  // The worker's arguments have to follow its path: bubblewrap stops reading options at the
  // program name and passes the rest on.
  a.insert(a.end(), s.Args.begin(), s.Args.end());
  return a;
}

}  // namespace daze::typst
