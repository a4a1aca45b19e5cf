// Flextime in the monthly statement: the reckoning period a month reports
// on, its settlement at every period end inside the month (closing balance,
// carried balance within the caps, excess credit, debit beyond the cap), the
// month's minutes outside the flextime frame and the flextime week check.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domains/leave/vacation/vacation.h"
#include "domains/reckoning/worktimestatement/month.h"

namespace daze::worktimestatement {

// The same day number n months later (n may be negative), not past the last
// day of that month: 2024-01-31 plus one month is 2024-02-29.
vacation::Date AddMonths(vacation::Date d, int64_t months);

// A day's flextime balance: recorded − target (when present) − absence
// minutes (when present and the kind is time off in lieu).
int64_t BalanceMinutes(int64_t recorded, std::optional<int64_t> target, std::optional<int64_t> absence,
                       std::string_view kind);
int64_t dayBalanceMinutes(const Day& day);

// Per date: minutes outside the flextime frame (positive only) and the
// flextime day findings (non-empty only).
struct DayExclusions {
  std::map<std::string, int64_t> Minutes;
  std::map<std::string, std::vector<std::string>> Findings;
};

// The flextime day check of every recorded day that an agreement with a
// frame covers (the first covering agreement in the order given).
DayExclusions Exclusions(const std::vector<Agreement>& agreements, const std::map<std::string, Recorded>& recorded);

// As Exclusions, over the recorded days from `from` to `to` (an empty `to`:
// no end).
DayExclusions exclusionsIn(const std::vector<Agreement>& agreements, const std::map<std::string, Recorded>& recorded,
                           std::string_view from, std::string_view to);

// What the flextime step is given besides the statement.
struct FlextimeInputs {
  const std::vector<Agreement>* Agreements = nullptr;  // ordered by start
  const std::map<std::string, worktimestatement::Recorded>* Recorded = nullptr;
  const std::map<std::string, int64_t>* Excluded = nullptr;  // null when the limits do not apply
  const std::vector<Forfeiture>* Forfeitures = nullptr;
  std::string First;  // the month's first and last day
  std::string Last;
  bool RecordedInMonth = false;
  bool Limits = false;
  bool Reported = false;  // the month's overtime is reported
  std::string SettledOn;  // the end of the closed settlement reported this month, else empty
  int64_t BaseMinutes = 0;
};

// Sets the statement's flextime record, or leaves it absent when no
// agreement with a reckoning period overlaps the month.
void applyFlextime(Statement& st, const FlextimeInputs& in);

// A reckoning period's first and last day.
struct PeriodSpan {
  std::string StartsOn;
  std::string EndsOn;
};

// The reckoning period of the agreement that contains the date; none before
// the agreement starts or for a text that is not a date.
std::optional<PeriodSpan> flextimePeriod(std::string_view date, const Agreement& agreement);

// The weeks a month judges: the Monday before the month when the month does
// not start on a Monday and no agreement covers the day before it, then
// every Monday inside the month.
std::vector<std::string> judgedMondays(std::string_view first, std::string_view last,
                                       const std::vector<Agreement>& agreements);

}  // namespace daze::worktimestatement
