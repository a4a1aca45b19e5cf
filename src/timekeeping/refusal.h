// Refusals of the closing services: an error whose payload says how the API
// answers it (404, 409 or 400 with the error's text). The services return
// them like any other error; the adapters answer them once (closingProblem).
#pragma once

#include <string_view>

#include "core/error.h"
#include "problem/problem.h"

namespace daze::timekeeping {

// The payload of a refusal.
struct Refused {
  enum Kind { kNotFound, kConflict, kValidation };
  Kind kind = kConflict;
};

// A refusal of the kind with `detail` as its text.
Error Refuse(Refused::Kind kind, std::string_view detail);

// A write that failed with `cause`, answered as the generic mapping of
// service and database errors answers the cause (problem::FromError).
struct WriteFailure {
  Error cause;
};
Error WriteFailed(const Error& cause);

// The answer to an error of a closing service: a refusal with its text, a
// failed write as above, anything else the internal problem.
problem::Problem closingProblem(const Error& err);

}  // namespace daze::timekeeping
