// Target minutes, absence minutes and period summaries: contracts, flextime
// agreements, recorded days and public holidays turned into per-day targets
// and period totals. Dates are "YYYY-MM-DD" text, compared as text; ranges
// include both ends; minutes are 64-bit integers and absent differs from 0.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::worktimelaw {

// Minutes per weekday, Monday first.
using WeekdayMinutes = std::array<int64_t, 7>;

// One contract period of an employment.
struct Period {
  std::string StartsOn;
  std::string EndsOn;  // empty: open-ended
  worktimelaw::WeekdayMinutes WeekdayMinutes{};
};

// One flextime agreement: its fictitious normal minutes per weekday replace
// the contract's while it runs.
struct Agreement {
  std::string StartsOn;
  std::string EndsOn;  // empty: open-ended
  worktimelaw::WeekdayMinutes WeekdayMinutes{};
};

// What was recorded for one day.
struct Recorded {
  int64_t Minutes = 0;            // recorded working minutes
  std::string Kind;               // day kind id; empty: working day
  std::string AbsenceStartTime;   // clock times of a part-day absence; empty when none
  std::string AbsenceEndTime;
};

// One day of a summary.
struct Day {
  std::string Day;
  std::optional<int64_t> ContractMinutes;  // absent: no contract covers the day
  std::optional<int64_t> TargetMinutes;    // absent: nothing to work
  int64_t RecordedMinutes = 0;
  std::string Kind;  // never empty
  std::optional<int64_t> AbsenceMinutes;
};

// A day's total, the input of the week checks.
struct DayMinutes {
  std::string Day;
  int64_t Minutes = 0;
  bool operator==(const DayMinutes&) const = default;
};

struct Summary {
  std::vector<worktimelaw::Day> Days;  // in date order
  int64_t TargetMinutes = 0;
  int64_t RecordedMinutes = 0;
  int64_t BalanceMinutes = 0;  // recorded - target
};

// Monday 0 to Sunday 6; none when the text is not a date.
std::optional<int> WeekdayIndex(std::string_view date);

// The contracted minutes of the date's weekday under the first covering
// period, replaced by the first covering agreement's; absent without a
// covering period or for a text that is not a date.
std::optional<int64_t> PeriodTargetMinutes(const std::vector<Period>& periods, const std::vector<Agreement>& agreements,
                                           std::string_view date);

// The minutes a day's absence counts: absent for a working day. With absence
// times, their span (both must read, start before end), capped at the
// contract minutes less the recorded minutes unless the kind is time off in
// lieu; without times, the contract minutes.
std::optional<int64_t> AbsenceMinutes(const Recorded& recorded, std::optional<int64_t> contract);

// The minutes still to work: absent on a holiday, without contract minutes,
// and when the absence leaves nothing.
std::optional<int64_t> DayTargetMinutes(std::optional<int64_t> contract, std::optional<int64_t> absence,
                                        bool holiday);

// Every day from start to end inclusive with its contract, target, recorded
// and absence minutes, and the totals. Fails with "parse period start: ...",
// "parse period end: ..." or "period end %s is before period start %s".
Result<Summary> Summarize(std::string_view start, std::string_view end, const std::vector<Period>& periods,
                          const std::map<std::string, Recorded>& recorded, const std::set<std::string>& holidays,
                          const std::vector<Agreement>& agreements);

// The target when the date lies strictly before today, else absent.
std::optional<int64_t> AccruedTargetMinutes(std::string_view date, std::string_view today,
                                            std::optional<int64_t> target);

// opening + earned - payout - lieu.
int64_t ClosingBalance(int64_t opening, int64_t earned, int64_t payout, int64_t lieu);

// The error every date-reading failure of this package wraps.
extern const Error ErrNotADate;

}  // namespace daze::worktimelaw
