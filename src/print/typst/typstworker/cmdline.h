// The engine's command line as the worker accepts it: the subcommands
// compile and query with the options the worker commands use, --version and
// --help, and --spare (a worker started ahead of its job, which reads the
// job's command line from standard input). The worker marker has already
// been removed.
#pragma once

#include <string>
#include <vector>

#include "base/core/error.h"

namespace daze::typstworker {

inline constexpr const char* kVersionLine = "typst 0.14.2 (typst-ts-node-compiler 0.7.0)";

struct Command {
  enum class Kind { kVersion, kHelp, kCompile, kQuery, kSpare };
  Kind kind = Kind::kHelp;
  std::string root;  // empty: the input's folder
  std::vector<std::string> font_paths;
  bool ignore_system_fonts = false;
  std::string package_path, package_cache_path;
  std::string input;
  // compile
  std::string output;        // empty: the input's name with the format's extension
  std::string format;        // "pdf" or "png"; empty: from the output's extension
  std::string pdf_standard;  // empty: the engine's default
  int ppi = 144;
  int page = 0;  // 0: every page (a PNG then needs a one-page document)
  // query
  std::string selector, field;
  bool one = false;
};

// Parses the arguments after the program name. A usage error's message
// describes the fault; the caller prints it and ends with status 2.
Result<Command> ParseCommandLine(const std::vector<std::string>& args);

// The text --help prints.
std::string Usage();

}  // namespace daze::typstworker
