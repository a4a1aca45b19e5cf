// Files of a work directory: folders with their parents, whole files written
// and read back. Failures name the path and the system's cause.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::typst {

// Creates `path` with its missing parents; `path` itself gets exactly `mode`.
Error MakeDir(const std::string& path, mode_t mode = 0755);
// Creates or replaces the file with exactly `mode`.
Error WriteFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);
Result<std::string> ReadFile(const std::string& path);

}  // namespace daze::typst
