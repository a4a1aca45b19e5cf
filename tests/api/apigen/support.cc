// The contract tests' helpers: a command run as a child with its output caught,
// whole files, temporary folders, the fixture's TSV tables and the test contract.
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "api/apigen/swagger.h"

// Runs the commands and reads the files that the contract tests work on. RunCommand spawns a child
// whose output and errors go into one pipe, drains that pipe to its end and only then collects the
// exit status. ReadTable parses the text that ReadFile returns, and TestContract passes the
// embedded text through LoadDocument; both throw on bad input, so a broken fixture ends a test at
// once.
extern char** environ;

namespace daze::apigen::test {

RunResult RunCommand(const std::vector<std::string>& argv) {
  RunResult run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end before reading: read reports the end of the pipe only
  // when no write end is open, so the loop below would otherwise wait forever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    run.output = "cannot start " + argv[0];
    return run;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // The wait comes after the pipe is drained, because a child that fills the pipe blocks until
  // someone reads it and would never exit.
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TempDir::TempDir() {
  std::string tmpl = ::testing::TempDir() + "apigen.XXXXXX";
  // mkdtemp overwrites the six X characters in place, so tmpl holds the real folder name only
  // after this call.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Table ReadTable(const std::string& path) {
  Table t;
  std::istringstream in(ReadFile(path));
  std::string line;
  auto split = [](const std::string& l) {
    std::vector<std::string> cells;
    size_t start = 0;
    // Empty cells are kept so that later ones stay in their column: "a", tab, tab, "b" gives three
    // cells, and a trailing tab adds an empty last one.
    while (true) {
      size_t tab = l.find('\t', start);
      cells.push_back(l.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    return cells;
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells = split(line);
    if (t.columns.empty()) {
      t.columns = cells;
      continue;
    }
    // This check also keeps the index into t.columns below within range.
    if (cells.size() != t.columns.size()) {
      throw std::runtime_error(path + ": row with " + std::to_string(cells.size()) + " cells: " + line);
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < cells.size(); ++i) row[t.columns[i]] = cells[i];
    t.rows.push_back(std::move(row));
  }
  return t;
}

json::Value TestContract() {
  Result<json::Value> doc = LoadDocument(testcontract::ContractText());
  if (!doc) throw std::runtime_error("test contract: " + doc.error().message());
  return std::move(doc).value();
}

}  // namespace daze::apigen::test
