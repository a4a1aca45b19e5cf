// The month-end close of the demo firm: past months closed per employee,
// flextime excess carried by agreement, one month changed after its release,
// and the days the time-tracking step leaves open on purpose.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "cmd/seed/days.h"
#include "cmd/seed/api_records.h"

namespace daze::seed {

class Generator;
struct State;

// The first day of d's month.
Date FirstOfMonth(Date d);

// The days of `days` (the working days of the time-tracking window) that get
// no time day for this employee: the `missing` employee's second and third
// candidate day of month `p`, the first administrator employee's first and
// second from the 8th on (then also filed as its requested vacation days).
// Candidates lie in p, on or after the entry day and on no leave day; with
// too few candidates there are none.
std::set<std::string> MonthEndGaps(State& st, const std::vector<Date>& days, Date p, const LeaveCalendar& leave,
                                   const Employee& employee);

// The step.
Error SeedMonthEnd(Generator& g, const Context& ctx);

}  // namespace daze::seed
