// The worker commands run: the engine's version checked once per executable,
// bounded turns for workers, a waiting spare taken, PDF, page and query answers.
#include "print/typst/compiler.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "print/typst/files.h"
#include "print/typst/sandbox.h"
#include "print/typst/spare.h"
#include "print/typst/worker.h"
#include "sandbox/proc/proc.h"

namespace daze::typst {
namespace {

// The version check's outcome per engine executable, for the life of the
// process; nothing is ever removed.
std::mutex checked_mu;
std::map<std::string, Error, std::less<>>& Checked() {
  static auto* checked = new std::map<std::string, Error, std::less<>>();
  return *checked;
}

std::mutex limits_mu;
Limits& StoredLimits() {
  static auto* limits = new Limits();
  return *limits;
}

// The turns of the workers: each holds a whole engine in memory. As many
// are taken at once as MaxWorkers says at the time.
class Turns {
 public:
  // Waits for a free turn, at most `wait`; fails with the context's error
  // when it ends first, and busy when the wait is over.
  Error Take(const Context& ctx, std::chrono::milliseconds wait) {
    CancelRegistration wake = ctx.OnCancel([this](const Error&) {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    const int most = MaxWorkers();
    std::unique_lock lock(mu_);
    const bool free = cv_.wait_for(lock, wait, [&] { return taken_ < most || ctx.Done(); });
    if (ctx.Done() && taken_ >= most) return ctx.Err();
    if (!free) {
      return Error::Wrapping(
          fmt::format("every print worker is busy ({} at once, print.workers); try again shortly", most),
          {ErrBusy});
    }
    ++taken_;
    return Error();
  }

  void Give() {
    std::lock_guard lock(mu_);
    --taken_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int taken_ = 0;
};

Turns& WorkerTurns() {
  static auto* turns = new Turns();
  return *turns;
}

// Whether a failed worker ran out of its memory: its allocator or its
// runtime said so before it ended, or it aborted or crashed (the signal, or
// the status bubblewrap reports for it), which a worker that only fails
// (exit status 1, its diagnostics on standard error) never does: a part of
// the engine that finds no memory may not even manage to say so. A worker
// killed from outside (SIGKILL) is not counted.
bool OutOfMemory(const Error& err, std::string_view output) {
  for (std::string_view said : {"memory allocation of", "out of memory", "Out of memory", "Cannot allocate memory",
                                "allocation failed", "bad_alloc", "failed to initiate panic"}) {
    if (output.find(said) != std::string_view::npos) return true;
  }
  const proc::Exit* exit = As<proc::Exit>(err);
  if (exit == nullptr) return false;
  const int sig = exit->signal != 0 ? exit->signal : exit->status > 128 ? exit->status - 128 : 0;
  return sig == SIGABRT || sig == SIGSEGV || sig == SIGTRAP || sig == SIGBUS || sig == SIGILL;
}

Result<std::string> ReadOutput(const std::string& path) {
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) return Wrap(bytes.error(), "typst: read output");
  return bytes;
}

// One engine command's arguments after the head, and its output file.
struct Output {
  std::vector<std::string> tail;
  std::string path;
};

Output PdfCommand(const std::string& dir, const std::string& file) {
  std::string out = dir + "/out.pdf";
  return {{"--pdf-standard", "a-2b", file, out}, out};
}

Output PageCommand(const std::string& dir, const std::string& file, int page, int ppi) {
  std::string out = dir + "/out.png";
  return {{"--format", "png", "--ppi", std::to_string(ppi), "--pages", std::to_string(page), file, out}, out};
}

// A turn held until the end of the scope.
struct TurnHeld {
  ~TurnHeld() { WorkerTurns().Give(); }
};

// A work directory removed with everything in it at the end of the scope.
struct DirRemoved {
  std::string path;
  ~DirRemoved() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

void SetLimits(const Limits& limits) {
  std::lock_guard lock(limits_mu);
  StoredLimits() = limits;
}

Limits CurrentLimits() {
  std::lock_guard lock(limits_mu);
  return StoredLimits();
}

int MaxWorkers() {
  const int set = CurrentLimits().workers;
  if (set > 0) return set;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
}

std::vector<std::string> CommandLine(const std::string& dir, std::string_view sub,
                                     const std::vector<std::string>& tail) {
  std::vector<std::string> args = {
      std::string(sub),
      "--root", dir,
      "--font-path", dir + "/" + std::string(kFontsDir),
      "--ignore-system-fonts",
      "--package-path", dir + "/" + std::string(kPackagesDir),
      "--package-cache-path", dir + "/" + std::string(kPackageCacheDir),
  };
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

Result<std::string> QueryAnswer(std::string_view selector, std::string_view output) {
  for (size_t i = 0; i < output.size(); ++i) {
    if ((output[i] == '{' || output[i] == '[') && (i == 0 || output[i - 1] == '\n')) {
      return std::string(output.substr(i));
    }
  }
  return Errorf("typst: query {} returned no JSON: {}", selector, TrimSpace(output));
}

Error Compiler::Check(const Context& ctx) const {
  if (Bin.empty()) return Error();
  {
    std::lock_guard lock(checked_mu);
    auto it = Checked().find(Bin);
    if (it != Checked().end()) return it->second;
  }
  // Run directly, not through the sandbox; the environment is a worker's.
  proc::Outcome run = proc::Run(ctx, {.path = Bin, .args = {"--version"}, .env = WorkerEnv()});
  std::string out(TrimSpace(run.output));
  Error outcome;
  if (run.err) {
    outcome = Error::Wrapping(fmt::format("typst: version check failed: {}: {}", run.err.message(), out), {run.err});
  } else if (out.find(kEngineVersion) == std::string::npos) {
    outcome = Errorf("typst: version {} does not contain required {}", Quote(out), kEngineVersion);
  }
  std::lock_guard lock(checked_mu);
  Checked()[Bin] = outcome;
  return outcome;
}

struct Compiler::Spared {
  proc::Process process;
};

Result<std::string> Compiler::Run(const Context& ctx, const std::string& dir, int64_t epoch, std::string_view sub,
                                  const std::vector<std::string>& tail) const {
  auto [limited, cancel] = WithTimeout(ctx, kCommandLimit);
  struct Release {
    CancelFunc& cancel;
    ~Release() { cancel(); }
  } release{cancel};

  if (Error err = Check(limited)) return err;
  for (std::string_view name : {kPackagesDir, kPackageCacheDir}) {
    if (Error err = MakeDir(dir + "/" + std::string(name))) return Wrap(err, "typst: prepare package dir");
  }
  DefaultSandbox();
  if (Error err = WorkerTurns().Take(limited, CurrentLimits().wait)) {
    return Wrapf(err, "typst: {} waits for a worker", sub);
  }
  TurnHeld turn;
  return RunInTurn(limited, dir, epoch, sub, tail, nullptr);
}

Result<std::string> Compiler::RunInTurn(const Context& limited, const std::string& dir, int64_t epoch,
                                        std::string_view sub, const std::vector<std::string>& tail,
                                        Spared* spare) const {
  const Sandbox& sandbox = DefaultSandbox();
  const int64_t memory = CurrentLimits().worker_memory;
  SandboxRun run;
  if (spare) {
    // The spare was started as this worker would be, without the command
    // line and the document date, which it reads now.
    proc::Outcome out =
        spare->process.Finish(limited, EncodeSpareJob({std::to_string(epoch), CommandLine(dir, sub, tail)}));
    run = {std::move(out.output), out.err};
  } else {
    SandboxSpec spec{.Bin = Bin, .Args = CommandLine(dir, sub, tail), .Root = dir,
                     .Env = WorkerEnv(std::to_string(epoch)), .Memory = memory};
    if (Bin.empty()) {
      Result<WorkerCommand> self = Invocation(spec.Args);
      if (!self) return Wrap(self.error(), "typst: prepare worker");
      spec.Bin = std::move(self->path);
      spec.Args = std::move(self->args);
    }
    run = sandbox.Run(limited, spec);
  }
  // A worker that ran out of its memory was asked too much; one whose
  // context ended was not.
  if (run.err && memory > 0 && !limited.Done() && OutOfMemory(run.err, run.output)) {
    return NewTooLarge(fmt::format("the document needs more memory to print than a print may use ({} MiB, "
                                   "print.worker_memory_mib)",
                                   memory >> 20));
  }
  if (run.err) {
    return Error::Wrapping(fmt::format("typst: {} failed (sandbox={}): {}: {}", sub, sandbox.Name(),
                                       run.err.message(), TrimSpace(run.output)),
                           {run.err});
  }
  return std::move(run.output);
}

Result<std::string> Compiler::CompileFresh(const Context& ctx, Format format, int64_t epoch,
                                           const std::function<Error(const std::string& dir)>& fill) const {
  auto [limited, cancel] = WithTimeout(ctx, kCommandLimit);
  struct Release {
    CancelFunc& cancel;
    ~Release() { cancel(); }
  } release{cancel};
  if (format != Format::PDF && format != Format::PNG) {
    return Errorf("typst: unknown format {}", static_cast<int>(format));
  }
  if (Error err = Check(limited)) return err;
  DefaultSandbox();
  if (Error err = WorkerTurns().Take(limited, CurrentLimits().wait)) return Wrap(err, "typst: compile waits for a worker");
  TurnHeld turn;
  // An ended context starts no worker; a spare is not taken for it.
  std::optional<Spare> spare = Bin.empty() && !limited.Err() ? TakeSpare() : std::nullopt;
  DirRemoved dir;
  if (spare) {
    dir.path = std::move(spare->dir);
  } else {
    Result<std::string> made = proc::MakeTempDir("nuv-layout-");
    if (!made) return Wrap(made.error(), "typst: create temp dir");
    dir.path = std::move(*made);
  }
  if (Error err = fill(dir.path)) return err;
  for (std::string_view name : {kPackagesDir, kPackageCacheDir}) {
    if (Error err = MakeDir(dir.path + "/" + std::string(name))) return Wrap(err, "typst: prepare package dir");
  }
  const std::string file = dir.path + "/layout.typ";
  Output cmd = format == Format::PDF ? PdfCommand(dir.path, file) : PageCommand(dir.path, file, 1, 72);
  std::optional<Spared> spared;
  if (spare) spared = Spared{std::move(spare->process)};
  Result<std::string> run = RunInTurn(limited, dir.path, epoch, "compile", cmd.tail, spared ? &*spared : nullptr);
  Result<std::string> out = run ? ReadOutput(cmd.path) : Result<std::string>(run.error());
  // Removing the directory (its font files) costs the file system several
  // milliseconds; with spares kept the keeper does it, right after.
  if (spare) RemoveLater(std::exchange(dir.path, {}));
  return out;
}

Result<std::string> Compiler::Compile(const Context& ctx, const std::string& dir, const std::string& file,
                                      Format format, int64_t epoch) const {
  switch (format) {
    case Format::PDF: {
      Output cmd = PdfCommand(dir, file);
      Result<std::string> run = Run(ctx, dir, epoch, "compile", cmd.tail);
      if (!run) return run.error();
      return ReadOutput(cmd.path);
    }
    case Format::PNG:
      return Page(ctx, dir, file, 1, 72, epoch);
  }
  return Errorf("typst: unknown format {}", static_cast<int>(format));
}

Result<std::string> Compiler::Page(const Context& ctx, const std::string& dir, const std::string& file, int page,
                                   int ppi, int64_t epoch) const {
  Output cmd = PageCommand(dir, file, page, ppi);
  Result<std::string> run = Run(ctx, dir, epoch, "compile", cmd.tail);
  if (!run) return run.error();
  return ReadOutput(cmd.path);
}

Result<std::string> Compiler::Query(const Context& ctx, const std::string& dir, const std::string& file,
                                    int64_t epoch, const std::string& selector) const {
  Result<std::string> run =
      Run(ctx, dir, epoch, "query", {file, selector, "--field", "value", "--one", "--format", "json"});
  if (!run) return run.error();
  return QueryAnswer(selector, *run);
}

}  // namespace daze::typst
