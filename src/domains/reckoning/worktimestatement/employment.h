// Checks of an employee's employment terms and flextime agreements when
// they are saved: overlapping spans, coverage of every agreement day by an
// employment, and agreed fictitious minutes against the contracted week.
// These work on calendar dates (midnight UTC).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clocktime/datespan.h"
#include "domains/leave/vacation/vacation.h"

namespace daze::worktimestatement {

using vacation::Date;

// The spans of days the terms run over (base/clocktime/datespan.h).
using clocktime::DateSpan;
using clocktime::SpansOverlap;

struct ContractTerm {
  DateSpan Span;
  std::array<int64_t, 7> WeekMinutes{};             // the first week of the cycle, Monday first
  std::vector<std::array<int64_t, 7>> ExtraWeeks;   // further weeks of a repeating cycle
  bool Recorded = false;  // working days kept as a list, not a weekly schedule
};

struct FlextimeTerm {
  DateSpan Span;
  std::array<int64_t, 7> FictitiousMinutes{};
};

struct DayRange {
  std::string StartsOn;
  std::string EndsOn;  // empty: open
};

// The first failure CheckFlextime finds. Fields that do not belong to the
// kind are zero.
struct FlextimeFinding {
  enum : int { kCountry = 1, kUncovered = 2, kMinutes = 3 };
  int Kind = 0;        // 1 flextime does not apply in the leave country, 2 a day without employment, 3 minutes differ
  int64_t Index = 0;   // the failing agreement's position
  Date Day = vacation::kZeroDate;  // kind 2: the first uncovered day
  int64_t ScheduledMinutes = 0;  // kind 3: the agreement's weekly fictitious minutes
  Date From = vacation::kZeroDate;  // kind 3: the start of the employment term
  int64_t OwedMinutes = 0;       // kind 3: the minutes of the term's whole cycle
  int64_t Weeks = 0;             // kind 3: the weeks of the cycle

  bool operator==(const FlextimeFinding&) const = default;
};

// The covering spans in order of start; adjoining spans merge.
std::vector<DateSpan> MergeSpans(const std::vector<DateSpan>& spans);

struct Coverage {
  Date Day = vacation::kZeroDate;  // the first uncovered day
  bool Covered = false;
};
// The first day of span that no merged span covers.
Coverage FirstUncoveredDay(const std::vector<DateSpan>& merged, const DateSpan& span);

// None when all is well, else the first failure.
std::optional<FlextimeFinding> CheckFlextime(std::string_view leave_country, const std::vector<ContractTerm>& terms,
                                             const std::vector<FlextimeTerm>& agreements);

bool contractCoversAgreement(const DateSpan& term, const DateSpan& agreement);
int64_t WeeklyMinutes(const std::array<int64_t, 7>& minutes);
// The minutes of the first week and every extra week.
int64_t ContractedCycleMinutes(const ContractTerm& term);
// True for an empty country and "at".
bool FlextimeAppliesInCountry(std::string_view leave_country);
// True when some range covers the date.
bool EmploymentCoversDay(const std::vector<DayRange>& ranges, std::string_view date);

}  // namespace daze::worktimestatement
