// The worker commands: one engine command run against a filled work
// directory, each as its own short-lived child process started through the
// process-wide sandbox, with the document date in its environment.
//
//   typst::Compiler c;  // the running executable in worker mode
//   Result<std::string> pdf = c.Compile(ctx, dir, dir + "/layout.typ", typst::Format::PDF, epoch);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::typst {

// What Compile produces.
enum class Format : int {
  PDF = 0,  // a PDF/A-2b file
  PNG = 1,  // page 1 as PNG at 72 pixels per inch
};

// The engine version the worker commands require of a separate engine.
inline constexpr std::string_view kEngineVersion = "0.14.2";

// Every command ends after this long unless the caller's context ends first;
// its worker is then killed.
inline constexpr std::chrono::seconds kCommandLimit{60};

// The bounds of every render of the process, set once at start (SetLimits)
// before the first render; the defaults hold until then.
struct Limits {
  // Workers running at once; 0: min(4, cores). A further command waits for
  // its turn under its context, at most `wait`, and is then refused as busy
  // (ErrBusy).
  int workers = 0;
  std::chrono::milliseconds wait{std::chrono::seconds(10)};
  // The data a worker process may map (RLIMIT_DATA, set before it starts):
  // a worker that needs more fails, and its render is refused as too large
  // (TooLarge). 0: no bound of its own.
  int64_t worker_memory = int64_t{1536} << 20;
  // The work a layout may ask for, checked before any file is written or any
  // worker asked: its blocks (every paragraph, picture, divider, box, table
  // and table row) and the bytes of its texts. Beyond either the render is
  // refused as too large (TooLarge), naming the bound.
  int64_t max_blocks = 25000;
  int64_t max_text_bytes = int64_t{1} << 20;
};
void SetLimits(const Limits& limits);
Limits CurrentLimits();

// How many workers run at once in the process: Limits::workers, or
// min(4, cores) when that is 0.
int MaxWorkers();

// Names in the work directory.
inline constexpr std::string_view kFontsDir = "fonts";
inline constexpr std::string_view kPackagesDir = "packages";
inline constexpr std::string_view kPackageCacheDir = "package-cache";

// The engine's arguments for one command on the work directory `dir`: the
// subcommand, "--root" dir, "--font-path" dir/fonts, "--ignore-system-fonts",
// "--package-path" dir/packages, "--package-cache-path" dir/package-cache,
// then `tail`.
std::vector<std::string> CommandLine(const std::string& dir, std::string_view sub,
                                     const std::vector<std::string>& tail);

struct Compiler {
  // A separate engine executable; empty: the running executable in worker
  // mode (every caller in the system).
  std::string Bin;

  // The PDF (PDF/A-2b), or page 1 as PNG at 72 pixels per inch.
  Result<std::string> Compile(const Context& ctx, const std::string& dir, const std::string& file, Format format,
                              int64_t epoch) const;
  // Page `page` (first 1) as PNG at `ppi`.
  Result<std::string> Page(const Context& ctx, const std::string& dir, const std::string& file, int page, int ppi,
                           int64_t epoch) const;
  // The JSON of the one value that `selector` ("<label>") finds, with what
  // follows it in the engine's output.
  Result<std::string> Query(const Context& ctx, const std::string& dir, const std::string& file, int64_t epoch,
                            const std::string& selector) const;
  // A render's command: takes a worker turn, fills a new work directory with
  // `fill` and compiles its layout.typ as Compile does; the directory is
  // removed before it returns. With Bin empty and spares kept (spare.h) the
  // directory and the worker are those of a spare taken for this job;
  // otherwise a fresh directory ("typst: create temp dir: %w") and a worker
  // started now.
  Result<std::string> CompileFresh(const Context& ctx, Format format, int64_t epoch,
                                   const std::function<Error(const std::string& dir)>& fill) const;
  // Whether the engine can be used: always with Bin empty; otherwise Bin's
  // "--version" must name kEngineVersion. The outcome for a path is kept for
  // the life of the process.
  Error Check(const Context& ctx) const;

 private:
  struct Spared;
  Result<std::string> Run(const Context& ctx, const std::string& dir, int64_t epoch, std::string_view sub,
                          const std::vector<std::string>& tail) const;
  // Run's work once the turn is taken; on the spare's worker when given.
  Result<std::string> RunInTurn(const Context& limited, const std::string& dir, int64_t epoch, std::string_view sub,
                                const std::vector<std::string>& tail, Spared* spare) const;
};

// The engine's answer to a query: the output from the first "{" or "[" that
// starts it or follows a line feed, to its end. Fails with "typst: query %s
// returned no JSON: %s".
Result<std::string> QueryAnswer(std::string_view selector, std::string_view output);

}  // namespace daze::typst
