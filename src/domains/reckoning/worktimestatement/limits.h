// The statutory limits pass of a statement: each day's daily, weekly and
// 17-week averaging findings in their stored form. The recorded days must
// reach 16 weeks before the first statement day's week to the Sunday of the
// last one's; a missing day counts as a day without work.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domains/reckoning/worktimestatement/month.h"

namespace daze::worktimestatement {

// Per date, its findings in stored form; days without findings have no entry.
using Findings = std::map<std::string, std::vector<std::string>>;

// For each statement day its daily findings, then the weekly maximum (on the
// day the week first goes over, when that day is a statement day), then the
// 17-week average (on a statement day that is a Sunday).
Findings dayViolations(const std::map<std::string, Recorded>& recorded, const std::vector<Day>& days);

// The 17 week totals ending with the week of `monday` (slot 16); empty when
// it is not a date.
std::vector<int64_t> weekTotals(const std::map<std::string, Recorded>& recorded, std::string_view monday);

// One bucket per calendar week of the statement days, in the order the weeks
// first appear, each holding the recorded days of that week.
std::vector<std::vector<worktimelaw::DayMinutes>> weekBuckets(const std::map<std::string, Recorded>& recorded,
                                                              const std::vector<Day>& days);

// The days with at least one finding that is not a flextime finding.
int64_t azgViolationDays(const Findings& findings);

// The day before; empty when the text is not a date.
std::string previousDay(std::string_view date);

}  // namespace daze::worktimestatement
