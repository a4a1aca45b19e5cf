// The source and build folders from the environment, or from the build tree above the
// running executable and its CMake cache; a clear stop when neither is found.
#include "testlib/testpaths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace daze::testpaths {
namespace {

namespace fs = std::filesystem;

struct Dirs {
  std::string source, binary;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "testpaths: %s; run the test through ctest or set DAZE_SOURCE_DIR and DAZE_BINARY_DIR\n",
               why.c_str());
  std::exit(2);
}

// The build tree holding this executable: the nearest folder above it with a
// CMakeCache.txt.
fs::path BuildTreeOfExecutable() {
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) Fail("cannot read /proc/self/exe");
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::is_regular_file(dir / "CMakeCache.txt")) return dir;
  }
  Fail("no CMakeCache.txt above the test executable");
}

// The source folder recorded in the build tree's cache.
std::string SourceOfBuildTree(const fs::path& build) {
  std::ifstream in(build / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  }
  Fail("no CMAKE_HOME_DIRECTORY in " + (build / "CMakeCache.txt").string());
}

Dirs Find() {
  Dirs d;
  const char* source = std::getenv("DAZE_SOURCE_DIR");
  const char* binary = std::getenv("DAZE_BINARY_DIR");
  if (source && *source && binary && *binary) return {source, binary};
  const fs::path build = BuildTreeOfExecutable();
  d.binary = binary && *binary ? std::string(binary) : build.string();
  d.source = source && *source ? std::string(source) : SourceOfBuildTree(build);
  return d;
}

const Dirs& Get() {
  static const Dirs dirs = Find();
  return dirs;
}

}  // namespace

const std::string& SourceDir() { return Get().source; }
const std::string& BinaryDir() { return Get().binary; }

std::string Source(std::string_view rel) { return SourceDir() + "/" + std::string(rel); }
std::string Built(std::string_view rel) { return BinaryDir() + "/" + std::string(rel); }

}  // namespace daze::testpaths
