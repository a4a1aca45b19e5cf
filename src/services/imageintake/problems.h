// The answers of a failed image intake, for the operations that take a
// picture.
#pragma once

#include <string_view>

#include "base/core/error.h"
#include "net/problem/problem.h"

namespace daze::imageintake {

// 413 for a picture beyond kMaxUploadBytes.
problem::Problem TooLargeProblem();

// The problem of a failed image intake; `word` names the picture ("logo",
// "photo", "screenshot") in the unsupported-format detail. Anything but an
// intake failure with a known reason is the internal problem. The decoder's
// own text never reaches the detail.
problem::Problem IntakeProblem(const daze::Error& err, std::string_view word);

}  // namespace daze::imageintake
