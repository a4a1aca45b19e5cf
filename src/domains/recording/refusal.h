// Refusals of the recording's and the reckoning's services: an error whose
// payload says how the API answers it (404, 409 or 400 with the error's
// text). The services return them like any other error; the error-to-answer
// table answers them once (problem::FromTagged) through the entries the
// packages register.
#pragma once

#include <span>
#include <string_view>

#include "base/core/error.h"
#include "net/problem/problem.h"

namespace daze::recording {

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

// The entries of the error-to-answer table for the recording's tagged
// errors, each beside the errors it answers: a refusal with its text and a
// failed write as above (here), the day writes (time_days.cc) and the
// holiday lookup (holidays.cc).
std::span<const problem::Entry> closingAnswers();
std::span<const problem::Entry> recordingAnswers();
std::span<const problem::Entry> holidayAnswers();

}  // namespace daze::recording
