// A numbering script's failure as the operations that run numbering scripts
// answer it: the number ranges' tests and previews, a project's next number.
#pragma once

#include "api/apigen/shared.h"
#include "domains/numbering/numbering.h"

namespace daze::numberanswers {

// The failure as the contract's record; line and column 0 when unknown.
apigen::NumberRangeScriptError ScriptErrorRecord(const numbering::ScriptError& se);

}  // namespace daze::numberanswers
