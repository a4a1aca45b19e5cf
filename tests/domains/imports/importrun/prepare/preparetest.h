// What the preparation tests of import runs look at: the process's threads
// and one run through the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "domains/imports/importrun/importrun.h"

namespace daze::importrun::preparetest {

// The names of the process's threads.
inline std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* ent = ::readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + ent->d_name + "/comm");
    std::string name;
    if (std::getline(in, name)) names.insert(name);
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
