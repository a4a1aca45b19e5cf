// The failures of numbering scripts and their tests, and the bounds they
// are held to: what the service (numbers.h) and the helpers of its runs
// (script_js.h) both answer with, below either.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/error.h"

namespace daze::numbers {

// "invalid number-range script": every ScriptError wraps it.
extern const Error ErrInvalidScript;

// The failures of numbering scripts and their tests, each with its fixed
// summary; clients translate a summary by whole-sentence lookup.
enum class ScriptProblem {
  kEmpty,
  kTooLarge,
  kSyntax,
  kRuntime,
  kTimeout,
  kMemory,
  kBusy,
  kNoReturn,
  kNotTextOrNumber,
  kEmptyNumber,
  kNumberTooLong,
  kNumberCharacter,
  kProtocolRank,
  kNoRank,
  kRankNotNumber,
  kRankTooLong,
  kRankNotDecimal,
  kStateNotObject,
  kStateReplaced,
  kStateUnsavable,
  kStateTooLarge,
  kStateSelfReference,
  kStateTooDeep,
  kStateTooManyEntries,
  kTestNoName,
  kTestNoCode,
  kTestTooLarge,
};

struct ScriptProblemText {
  std::string_view kind;
  std::string_view summary;
};

// Indexed by ScriptProblem.
inline constexpr ScriptProblemText kScriptProblems[] = {
    {"empty", "The script is empty."},
    {"too_large", "The script is larger than 16 KB."},
    {"syntax", "The script has a syntax error."},
    {"runtime", "The script stopped with an error while it ran."},
    {"timeout", "The script took longer than a second, so it was stopped."},
    {"memory", "The script used too much memory, so it was stopped."},
    {"busy", "Too many scripts were already running, so this one was not started."},
    {"return", "The script did not return a number."},
    {"return", "The script returned something that is not text or a number."},
    {"return", "The script returned an empty number."},
    {"return", "The number the script returned is too long."},
    {"return", "The number the script returned contains a character that is not allowed."},
    {"rank", "A protocol point is read in rank order, so its rule must return {name: ..., rank: ...}."},
    {"rank", "The script returned an object without a rank. Every name needs a rank to sort by."},
    {"rank", "The rank the script returned is not a number."},
    {"rank", "The rank the script returned has too many digits."},
    {"rank", "The rank the script returned is not a plain decimal number."},
    {"state", "The saved state is not a JSON object."},
    {"state", "The script replaced state with something that is not an object."},
    {"state", "The state the script left behind holds a value that cannot be saved."},
    {"state", "The state the script left behind is larger than 64 KB."},
    {"state", "The state the script left behind refers to itself."},
    {"state", "The state the script left behind is nested too deeply."},
    {"state", "The state the script left behind has too many entries."},
    {"state", "This test needs a name."},
    {"empty", "This test has no JavaScript code."},
    {"too_large", "This test is larger than 16 KB."},
};

// A failed numbering script or test.
struct ScriptError {
  std::string Kind;  // "empty", "too_large", "syntax", "runtime", ...
  int Line = 0;      // 0: unknown
  int Column = 0;    // 0: unknown
  std::string Summary;
  std::string Detail;  // may be empty

  // The summary, " (line N)" when the line is known, ": " and the detail
  // when there is one.
  std::string Text() const {
    std::string out = Summary;
    if (Line > 0) out += " (line " + std::to_string(Line) + ")";
    if (!Detail.empty()) out += ": " + Detail;
    return out;
  }
};

// The error of a problem (wrapping ErrInvalidScript, ScriptError payload).
Error NewScriptError(ScriptProblem p, std::string detail = {}, int line = 0, int column = 0);
Error NewScriptError(ScriptError e);
// The payload of a numbering-script failure, or nullptr.
inline const ScriptError* AsScriptError(const Error& err) { return As<ScriptError>(err); }

// Bounds of scripts, tests and states.
inline constexpr size_t kMaxScriptBytes = 16384;
inline constexpr size_t kMaxStateBytes = 65536;
inline constexpr size_t kMaxNumberBytes = 256;
inline constexpr size_t kMaxRankBytes = 64;
inline constexpr size_t kMaxTests = 50;
inline constexpr Clock::duration kSlotWait = std::chrono::seconds(2);

}  // namespace daze::numbers
