// The log lines written while a test step runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/logging/logging.h"

namespace daze::frame::test {

struct LoggedLines {
  std::vector<std::string> lines;
  LoggedLines() {
    logging::SetWriter([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LoggedLines() { logging::SetWriter(nullptr); }
};

}  // namespace daze::frame::test
