// The address index the tests run against: built at test time from the
// hand-written table tests/testlib/address/streets.tsv, and private
// directories to put index files in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "addrindex/build.h"

namespace daze::addresstest {

// The meta values of the fixture: attribution, build time, two sources.
const addrindex::MetaValues& FixtureMeta();
// The fixture table and the index built from it (once per process).
const std::string& FixtureTable();
const std::string& FixtureIndex();

// A private directory under the system's temporary directory, removed with
// everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes the file and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace daze::addresstest
