// The command's flags and usage text, the seed's strict parsing, the run with
// its summary, and the signal watcher that cancels it.
#include "cmd/seed/seedcmd/seedcmd.h"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "base/core/text.h"
#include "config/conf/flags.h"
#include "cmd/seed/seed.h"

namespace daze::seedcmd {
namespace {

constexpr std::string_view kAbout =
    "Fills a running daze server in development mode (server.auth off, as scripts/run.sh runs it) with\n"
    "a demo firm through its API, the same for one seed, scale and day. The server must reach its\n"
    "public-holiday service (services.holiday_base_url). A target that holds companies is refused\n"
    "unless -force (what an earlier, failed run of the same seed made is reused up to its employees; a\n"
    "run that got to its projects cannot be completed) or -verify (checks the target, writes nothing).\n";

}  // namespace

Error Run(const Context& ctx, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  conf::FlagSet fs("daze seed");
  std::string base_url, seed_text, scale;
  bool force = false, verify = false;
  fs.String("base-url", "nuv API base URL", &base_url, std::string(seed::kDefaultBaseURL));
  fs.String("seed", "deterministic random seed", &seed_text, "1");
  fs.String("scale", "dataset scale: small, medium, or large", &scale, "medium");
  fs.Bool("force", "seed even when the target already contains companies", &force);
  fs.Bool("verify", "run verification after seeding", &verify);
  Error perr = fs.Parse(args);
  uint64_t seed_value = 0;
  if (!perr) {
    const char* end = seed_text.data() + seed_text.size();
    auto [p, ec] = std::from_chars(seed_text.data(), end, seed_value);
    if (seed_text.empty() || ec != std::errc() || p != end) {
      perr = Errorf("invalid value {} for flag -seed: parse error", Quote(seed_text));
    }
  }
  if (perr) {
    if (perr != conf::ErrHelp) err << perr.message() << "\n";
    err << "Usage of daze seed:\n  daze seed [flags]\n" << kAbout << fs.Defaults();
    err.flush();
    return perr;
  }

  seed::RunResult res;
  Error e = seed::Run(ctx,
                      seed::Options{.base_url = base_url,
                                    .seed = seed_value,
                                    .scale = scale,
                                    .force = force,
                                    .verify = verify,
                                    .out = &out,
                                    .err = &err},
                      &res);
  if (e) return e;
  if (res.verification.pdf_checked) {
    err << fmt::format("verify: PDF check passed ({} documents)\n", res.verification.pdf_documents);
  }
  out.flush();
  err.flush();
  return {};
}

int Main(const std::vector<std::string>& args) {
  // SIGINT and SIGTERM go to a watcher thread, which cancels the run.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> finished{false};
  std::thread watcher([&set, &finished, cancel = cancel] {
    const timespec tick{0, 100 * 1000 * 1000};
    while (!finished.load()) {
      if (sigtimedwait(&set, nullptr, &tick) > 0) {
        cancel();
        return;
      }
    }
  });
  Error err = Run(ctx, args, std::cout, std::cerr);
  finished = true;
  watcher.join();
  std::cout.flush();
  if (err) {
    std::cerr << "seed: " << err.message() << "\n";
    std::cerr.flush();
    return 1;
  }
  return 0;
}

}  // namespace daze::seedcmd
