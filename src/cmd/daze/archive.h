// The archive commands: `daze backup -o <file>` writes the tenant archive of
// the configured database and blob store into a new file; `daze restore
// <file>` loads one into them (an empty, migrated database).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daze::cmd {

// Runs the command named by `word` ("backup" or "restore") with the arguments after it;
// the process's exit status. Failures print "<word>: <error>" on standard
// error and give 1.
int RunArchive(std::string_view word, const std::vector<std::string>& args);

}  // namespace daze::cmd
