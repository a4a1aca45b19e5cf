// The update command: replaces the executable by the newest signed release
// of its channel and restarts it once.
#pragma once

#include <string>
#include <vector>

namespace daze::cmd {

// Runs "daze update" with the arguments after the command word; returns the
// exit status (errors are printed as "update: <error>").
int RunUpdate(const std::vector<std::string>& args);

}  // namespace daze::cmd
