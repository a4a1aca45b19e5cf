#include "domains/numbering/numberanswers/numberanswers.h"

#include <algorithm>
#include <optional>
#include <string>

namespace daze::numberanswers {

apigen::NumberRangeScriptError ScriptErrorRecord(const numbering::ScriptError& se) {
  // The contract keeps line and column in every error: 0 stands for unknown.
  return apigen::NumberRangeScriptError{
      .Column = std::max(se.Column, 0),
      .Detail = se.Detail.empty() ? std::nullopt : std::optional<std::string>(se.Detail),
      .Kind = se.Kind,
      .Line = std::max(se.Line, 0),
      .Message = se.Summary};
}

}  // namespace daze::numberanswers
