// The version report (-version) and the licence texts (-licenses).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/core/error.h"

namespace daze::cmd {

// One third-party component the executable is made of.
struct Component {
  std::string key;
  std::string name;     // display name
  std::string version;  // empty when unknown
  std::string license;  // SPDX identifier
};

// The components in their fixed order.
const std::vector<Component>& Components();

// "daze <revision>", "built <time>" when known, the toolchain line, one
// "<name> <version>" line per component that has a version, then the
// versions of the licence table (licenses::Versions).
void PrintVersion(std::FILE* out);

// The licence index and texts this executable carries (licenses::Print).
Error PrintLicenses(std::FILE* out);

}  // namespace daze::cmd
