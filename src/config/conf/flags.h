// Command-line flags.
//
// Syntax (one or two leading dashes mean the same):
//   -name            a boolean flag: true
//   -name=value      any flag; a boolean takes 1, t, T, true, True, TRUE, 0, f,
//                    F, false, False or FALSE
//   -name value      a non-boolean flag only
// Parsing stops at the first argument that is not a flag ("-" alone counts as
// one), or after "--"; what is left is available from Args(). Every flag given
// is recorded, whatever its value, so callers can tell an explicit flag from
// its default. -h and -help, unless defined, answer ErrHelp.
//
// Error texts:
//   flag provided but not defined: -name
//   bad flag syntax: ---x
//   flag needs an argument: -name
//   invalid boolean value "yes" for -name: parse error
//   invalid value "x" for flag -name: parse error
//   invalid value "x" for flag -name: <what the flag's check says>
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core/error.h"

namespace daze::conf {

// -h or -help without such a flag defined.
extern const Error ErrHelp;  // "flag: help requested"

// A test of a text flag's value that is not blank: none when it is fit,
// else an error saying what the value must be.
using ValueCheck = Error (*)(std::string_view value);

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define a flag writing into *target, which is set to the default at once
  // and must outlive the set. A name that is empty, begins with "-" or holds
  // "=", or a name defined twice, is a programming error and aborts. A text
  // flag with a check refuses a value that is not blank and fails it.
  void String(std::string_view name, std::string_view usage, std::string* target, std::string def = "",
              ValueCheck check = nullptr);
  void Bool(std::string_view name, std::string_view usage, bool* target, bool def = false);
  void Int(std::string_view name, std::string_view usage, int64_t* target, int64_t def = 0);
  void Duration(std::string_view name, std::string_view usage, std::chrono::nanoseconds* target,
                std::chrono::nanoseconds def = {});

  // Parses the arguments (without the program name).
  Error Parse(const std::vector<std::string>& args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // Whether the flag was given on the command line.
  bool IsSet(std::string_view name) const;
  bool IsDefined(std::string_view name) const;

  const std::string& name() const { return name_; }
  // "Usage of <name>:\n" followed by Defaults().
  std::string Usage() const;
  // One entry per flag in name order: "  -name type\n    \tusage (default v)\n".
  std::string Defaults() const;

 private:
  using Target = std::variant<std::string*, bool*, int64_t*, std::chrono::nanoseconds*>;
  struct Flag {
    std::string name;
    std::string usage;
    Target target;
    std::string def_text;  // default as shown; empty for a zero value
    ValueCheck check = nullptr;
    bool set = false;
  };
  Flag& Define(std::string_view name, std::string_view usage, Target target);
  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;

  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

// strconv-style boolean words of the command line.
bool ParseFlagBool(std::string_view s, bool* out);

}  // namespace daze::conf
