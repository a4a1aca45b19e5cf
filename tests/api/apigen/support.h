// Helpers of the contract tests: child processes, files, temporary folders,
// the test contract and the fixture tables.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace daze::apigen::testcontract {
std::string_view ContractText();
}

namespace daze::apigen::test {

struct RunResult {
  int status = -1;     // exit status, -1 when the command did not end normally
  std::string output;  // standard output and standard error
};
// Runs `argv` (no shell) and collects its output.
RunResult RunCommand(const std::vector<std::string>& argv);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

// A fresh folder under the test's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A table of tab-separated values: the first line names the columns; empty
// lines are skipped.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::map<std::string, std::string>> rows;
};
Table ReadTable(const std::string& path);

// The generated test contract, loaded.
json::Value TestContract();

}  // namespace daze::apigen::test
