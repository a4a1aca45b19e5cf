// The errors of numbering scripts: each a ScriptError payload under its text,
// wrapping ErrInvalidScript.
#include "domains/numbering/numbers/script_error.h"

namespace daze::numbers {

const Error ErrInvalidScript = Error::New("invalid number-range script");

Error NewScriptError(ScriptError e) {
  std::string text = e.Text();
  return Error::WithPayload(std::move(text), std::move(e), {ErrInvalidScript});
}

Error NewScriptError(ScriptProblem p, std::string detail, int line, int column) {
  const ScriptProblemText& t = kScriptProblems[static_cast<size_t>(p)];
  return NewScriptError(ScriptError{std::string(t.kind), line, column, std::string(t.summary), std::move(detail)});
}

}  // namespace daze::numbers
