// What the preparation tests of import runs look at: the process's threads
// and one run through the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "domains/imports/importrun/importrun.h"

namespace daze::importrun::preparetest {

// Whether a thread of the process has begun to end: a joined thread stays
// listed for a moment after the join returns, flagged as exiting.
inline bool Ending(const std::string& task) {
  constexpr unsigned kExiting = 0x4;  // the kernel's PF_EXITING
  std::ifstream in(task + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;  // gone meanwhile
  const size_t at = line.rfind(')');
  unsigned flags = 0;
  if (at == std::string::npos ||
      std::sscanf(line.c_str() + at + 1, " %*c %*d %*d %*d %*d %*d %u", &flags) != 1) {
    return true;
  }
  return (flags & kExiting) != 0;
}

// The names of the process's threads, those that have begun to end left out.
inline std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* ent = ::readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + ent->d_name;
    std::ifstream in(task + "/comm");
    std::string name;
    if (std::getline(in, name) && !Ending(task)) names.insert(name);
  }
  ::closedir(d);
  return names;
}

inline bool PreparationThreadsGone() {
  auto names = ThreadNames();
  return names.count("import-prepare") == 0 && names.count("jsbox-keeper") == 0;
}

inline void RunsThrough(std::string_view script = "log(typeof XLSX, typeof files)") {
  auto [res, err] =
      importrun::Run(Context::Background(), Input{.script = std::string(script), .base_url = "http://127.0.0.1:9/"});
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(res.failed) << res.failed->Text();
}

}  // namespace daze::importrun::preparetest
