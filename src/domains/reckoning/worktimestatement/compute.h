// The monthly work-time statement of one employee: per-day figures, totals,
// absence totals, the contracts and flextime agreements in force, the
// overtime account, the flextime period record and the flags, from facts
// the statement store has loaded. Pure: no database, no clock, no state.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "domains/reckoning/worktimelaw/targets.h"
#include "domains/reckoning/worktimestatement/month.h"

namespace daze::worktimestatement {

// The first and the last day of the date's month; fails with
// "parse month %q: ..." when the text is not a date.
Result<std::pair<std::string, std::string>> MonthSpan(std::string_view date);

// The statement of the input's month.
Result<Statement> Compute(const Input& in);

// Targets, recorded and absence minutes of every day from first to last,
// with agreements' fictitious minutes in place of the contracts' weekday
// minutes.
Result<worktimelaw::Summary> Summarize(const std::vector<Contract>& contracts, const std::vector<Agreement>& agreements,
                                       const std::map<std::string, Recorded>& recorded,
                                       const std::map<std::string, bool>& holidays, std::string_view first,
                                       std::string_view last);

}  // namespace daze::worktimestatement
