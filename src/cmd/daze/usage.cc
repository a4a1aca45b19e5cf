// The server's usage with its command list, a command's usage with its own flags,
// and the report of a flag error.
#include "cmd/daze/usage.h"

#include <cstdio>

#include <fmt/format.h>

namespace daze::cmd {

// Builds help texts from fixed wording and the defaults listing of a flag set, and writes flag
// errors to standard error. The server's command list is literal text, so a new command word needs
// its line added there by hand. A command's text is returned as a string, which its caller passes
// on to the error report.
std::string DaemonUsage(const conf::FlagSet& fs) {
  return fmt::format(
      "Usage of {}:\n"
      "  daze [flags]                    run the server (flags below)\n"
      "  daze seed [flags]               fill a running server in development mode with a demo firm, or verify it\n"
      "  daze backup -o FILE [flags]     write the tenant archive of the database and blob store to a new file\n"
      "  daze restore [flags] ARCHIVE    load a tenant archive into an empty database and the blob store\n"
      "  daze update [flags]             install the newest signed release of the release channel and restart\n"
      "A command word counts only as the first argument; \"daze <command> -help\" shows the command's flags.\n"
      "\n"
      "Flags of the server (one per configuration key that is no secret; a flag wins over the -config file;\n"
      "secrets come from the environment, e.g. NUV_DB, or from the file NUV_DB_FILE names):\n"
      "{}",
      fs.name(), fs.Defaults());
}

std::string CommandUsage(std::string_view word, std::string_view synopsis, std::string_view about,
                         const conf::FlagSet& own, bool config_flags) {
  // `about` is expected to end in a newline, as the update command's does; the one added here then
  // makes a blank line before the flags.
  std::string out = fmt::format("Usage of daze {}:\n  {}\n{}\n{}", word, synopsis, about, own.Defaults());
  if (config_flags) {
    out += fmt::format(
        "\nIt also takes every configuration flag of the server (-blob-dir, -public-host, ...; \"daze -help\" lists "
        "them), read over the -config file as the server reads them.\n");
  }
  return out;
}

void PrintFlagError(const Error& err, const std::string& usage) {
  if (err != conf::ErrHelp) std::fprintf(stderr, "%s\n", err.message().c_str());
  // fputs adds no newline, so `usage` has to bring its own.
  std::fputs(usage.c_str(), stderr);
}

}  // namespace daze::cmd
