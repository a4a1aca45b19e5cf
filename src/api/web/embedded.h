// The web application's files, compiled into the executable.
#pragma once

#include <string_view>
#include <vector>

namespace daze::web {

struct EmbeddedFile {
  std::string_view name;  // relative, with slashes: "assets/app-1a2b.js"
  std::string_view data;
};

// Every file, sorted by name.
const std::vector<EmbeddedFile>& Files();

}  // namespace daze::web
