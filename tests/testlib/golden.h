// Reviewed golden files: a test compares what it produced with the file
// <dir>/<name>.json; with NUV_GOLDEN_UPDATE=1 it rewrites the file instead
// (then read the diff before committing).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace daze::golden {

inline void ExpectJSON(const std::string& dir, const std::string& name, const std::string& got) {
  const std::string path = dir + "/" + name + ".json";
  const char* update = std::getenv("NUV_GOLDEN_UPDATE");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << got << "\n";
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got + "\n", want.str()) << name;
}

}  // namespace daze::golden
