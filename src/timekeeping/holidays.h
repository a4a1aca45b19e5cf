// The answer to a failed holiday lookup, shared by the operations that need
// the organisation's holidays: the holiday list, the day targets and the
// settlements.
#pragma once

#include "core/error.h"
#include "problem/problem.h"

namespace daze::timekeeping {

// A holiday configuration error 400 "validation_failed", a provider failure
// 503 "holiday_provider_unavailable", each with the error's whole text;
// anything else the internal problem.
problem::Problem holidayProblem(const Error& err);

}  // namespace daze::timekeeping
