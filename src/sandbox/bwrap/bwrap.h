// The launcher copy: the bubblewrap program the executable carries as its
// resource bin/bwrap, turned into a runnable file once per process (a sealed
// memory file, else a private directory in the temporary directory), checked
// to be the expected bubblewrap, and handed out by path.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::bwrap {

// The resource bin/bwrap (empty when the build found no bubblewrap).
std::string_view Embedded();
// The version the carried program reports, recorded when the build was
// configured ("0.8.0"; empty when nothing is carried).
std::string_view EmbeddedVersion();

// The process-wide copy's path; the first call makes it. After Cleanup:
// "bwrap: the embedded binary was released by Cleanup". A "/proc/self/fd/N"
// path is valid only inside this process.
Result<std::string> Path();
// Releases the copy: closes the memory file, removes the disk copy's
// directory. Harmless without Path and when called twice.
void Cleanup();

// Runs `path --version` (at most kVersionLimit) and returns its standard
// output without surrounding white space. Errors: "<path> --version: <exit>
// (<standard error>)" when it ran and failed, "<path> --version: <cause>" when
// it could not run.
inline constexpr std::chrono::seconds kVersionLimit{10};
Result<std::string> VersionAt(const std::string& path);

// Accepts a version text whose first two words are "bubblewrap" and `want`;
// otherwise "<path> reports <text quoted>, want bubblewrap <want>".
Error Verify(const std::string& path, std::string_view text, std::string_view want);

// One launcher state. The process-wide one serves Path and Cleanup; tests
// make their own with another program and without memory files.
class Launcher {
 public:
  struct Options {
    std::string_view binary;  // the program's bytes
    std::string want;         // the version it must report
    bool memory_files = true; // false: behave as a kernel without memfd_create
  };
  explicit Launcher(Options opts);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Result<std::string> Path();
  void Cleanup();
  void DisableMemoryFiles();

 private:
  void Materialise();
  Result<std::string> MemfdPath();
  Result<std::string> DiskPath();

  Options opts_;
  std::mutex mu_;
  bool released_ = false;
  std::string path_;
  Error err_;
  int memfd_ = -1;
  std::string dir_;
};

// Makes the process-wide launcher behave as on a kernel without memory
// files. For test programs, before the first Path.
void DisableMemoryFilesForTesting();

}  // namespace daze::bwrap
