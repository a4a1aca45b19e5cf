// The answer to an operation whose number allocation failed on the office's
// numbering rule: the server's failure status, with a detail that names the
// number range and says what the rule reported, for the office that wrote it.
// It is logged as every internal problem is.
#include "base/logging/logging.h"
#include "domains/numbering/number_ranges.h"
#include "net/problem/problem.h"

namespace daze::numbering {

std::span<const problem::Entry> ruleAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return numbers::AsRangeRuleFailure(err) != nullptr && numbers::AsScriptError(err) != nullptr; },
       [](const Error& err) {
         const numbers::RangeRuleFailure* range = numbers::AsRangeRuleFailure(err);
         std::string detail = numbers::RangeRuleFailureText(*range, *numbers::AsScriptError(err));
         logging::Error("internal error", {logging::Err(err)});
         return problem::Of(problem::kInternal, std::move(detail));
       }},
  };
  return kEntries;
}

}  // namespace daze::numbering
