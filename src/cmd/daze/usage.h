// The help texts of the executable: the command list at the head of the
// server's usage, and the usage of each command, which shows the command's
// own flags and says when it also takes the server's configuration flags.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "config/conf/flags.h"

namespace daze::cmd {

// "Usage of daze:", one line per command word and how to get a command's
// own help; the server's flags follow it.
std::string DaemonUsage(const conf::FlagSet& fs);

// "Usage of daze <word>:", the synopsis, what the command does and needs,
// its own flags, and, with `config_flags`, the line that it also takes the
// server's configuration flags and where those are listed.
std::string CommandUsage(std::string_view word, std::string_view synopsis, std::string_view about,
                         const conf::FlagSet& own, bool config_flags);

// A command's flag error on standard error: the error itself, unless it is
// a help request (the command's final line names it), then the usage.
void PrintFlagError(const Error& err, const std::string& usage);

}  // namespace daze::cmd
