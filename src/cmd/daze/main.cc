// The daze executable: a command named by the first argument, or the daemon.
//
// Exit statuses: 0 after a regular shutdown, a successful command, -version,
// -licenses or -help; 2 for a flag error, a stray environment variable, an
// unreadable or invalid configuration file or a bad log level; 1 for every
// other failure during start and for a failed command.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/descriptors.h"
#include "base/logging/logging.h"
#include "cmd/daze/archive.h"
#include "cmd/daze/serve.h"
#include "cmd/daze/update.h"
#include "cmd/daze/usage.h"
#include "cmd/daze/version.h"
#include "config/conf/flags.h"
#include "config/processconfig/processconfig.h"
#include "cmd/seed/seedcmd/seedcmd.h"
#include "print/typst/typstworker/typstworker.h"
#include "print/typst/worker.h"

namespace daze::cmd {
namespace {

// The command words, recognised only as the very first argument.
constexpr std::string_view kCommands[] = {"seed", "update", "backup", "restore"};

int RunCommand(std::string_view word, const std::vector<std::string>& args) {
  if (word == "seed") return seedcmd::Main(args);
  if (word == "backup" || word == "restore") return RunArchive(word, args);
  if (word == "update") return RunUpdate(args);
  // Every command word has its runner above; this only guards the table.
  std::fprintf(stderr, "%.*s: not available in this build\n", static_cast<int>(word.size()), word.data());
  return 1;
}

// Logs the mode banners of a read-only, import-frozen or copy instance.
void LogModes(const processconfig::Server& s) {
  if (s.FrozenForImport()) {
    logging::Info("import mode: only the import endpoints write, background jobs off");
  } else if (s.read_only) {
    logging::Info("read-only mode: writes refused, background jobs off, nothing sent outbound");
  }
  if (s.copy) logging::Info("copy mode: throwaway tenant copy, writes accepted, nothing sent outbound");
}

int RunDaemon(const std::vector<std::string>& args) {
  // What the starter left open beyond the standard streams is the daemon's
  // too, and like every descriptor it opens, close-on-exec: no program it
  // starts inherits it.
  if (!CloseAtExecFrom(3)) {
    std::fprintf(stderr, "close-on-exec: %s\n", std::strerror(errno));
    return 1;
  }
  conf::FlagSet fs("daze");
  std::string config_path;
  bool version = false;
  bool licenses = false;
  fs.String("config", "path to the ini configuration file; explicit flags win over it", &config_path);
  fs.Bool("version", "print the build revision and the versions of the linked third-party components", &version);
  fs.Bool("licenses", "print the third-party license texts this binary ships", &licenses);
  processconfig::Binder binder = processconfig::Binder::Bind(fs);

  if (Error err = fs.Parse(args)) {
    PrintFlagError(err, DaemonUsage(fs));
    return err == conf::ErrHelp ? 0 : 2;
  }
  if (version) {
    PrintVersion(stdout);
    return 0;
  }
  if (licenses) {
    if (Error err = PrintLicenses(stdout)) {
      std::fprintf(stderr, "licenses: %s\n", err.message().c_str());
      return 1;
    }
    return 0;
  }

  if (Error err = processconfig::CheckEnvironment(conf::ProcessEnviron())) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 2;
  }
  Result<processconfig::Config> loaded = processconfig::Load(config_path);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 2;
  }
  processconfig::Config cfg = binder.Resolve(*loaded);
  if (Error err = logging::Configure(cfg.server.log_level)) {
    std::fprintf(stderr, "logging: %s\n", err.message().c_str());
    return 2;
  }
  LogModes(cfg.server);
  return Serve(std::move(cfg));
}

}  // namespace
}  // namespace daze::cmd

int main(int argc, char** argv) {
  // A typesetting worker runs nothing of the daemon's start-up.
  if (daze::typst::IsWorker(argc, argv)) {
    int status = nuv_typst_main();
    std::fflush(nullptr);
    ::_exit(status);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    for (std::string_view word : daze::cmd::kCommands) {
      if (args[0] == word) return daze::cmd::RunCommand(word, {args.begin() + 1, args.end()});
    }
  }
  int status = daze::cmd::RunDaemon(args);
  std::fflush(stdout);
  return status;
}
