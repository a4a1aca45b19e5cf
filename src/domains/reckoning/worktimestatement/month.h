// The monthly work-time statement's records: the facts of one month that the
// statement store loads (Input) and the computed month (Statement), with the
// small lookups the computation, the flextime step, the snapshot comparison
// and the store share.
//
// Dates are "YYYY-MM-DD" text and compare as text; an empty end date means
// an open span. Working time is whole minutes in 64-bit integers; leave and
// absence days are exact fractions of the leave engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domains/leave/vacation/vacation.h"
#include "domains/reckoning/worktimelaw/rules.h"
#include "domains/reckoning/worktimelaw/targets.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::worktimestatement {

// One employment contract span. Compute reads the span, the weekday minutes
// and whether absences are deducted in hours; the rest is copied into the
// statement.
struct Contract : vacation::Period {
  std::string EmploymentPeriodID;
  worktimelaw::WeekdayMinutes WeekdayMinutes{};  // Monday first
  int64_t ReferenceMinutesPerWeek = 0;        // the full-time week
  int64_t WorkloadPercent = 0;
  vacation::Weeks AgreedWeeks;                // not stated: none agreed
  bool HoursDeductionAgreed = false;          // absences count in hours
  std::optional<int64_t> WeeklyWageCents;
  std::optional<vacation::Supplement> Supplement;
  std::string Reduction;  // the working-time reduction as the leave engine names it
};

// One flextime agreement span: one record for the computation's input, the
// statement's segment (clipped to the month) and the snapshot's agreement,
// whose JSON names the fictitious minutes "fictitiousNormalMinutes".
struct Agreement {
  std::string StartsOn;
  std::string EndsOn;        // inclusive; empty = open
  int64_t PeriodMonths = 0;  // reckoning period; not positive: none
  int64_t CreditCapMinutes = 0;
  int64_t DebitCapMinutes = 0;
  worktimelaw::WeekdayMinutes FictitiousMinutes{};  // replace the contract's weekday minutes
  int64_t FrameStartsMinutes = 0;                // the daily frame exists only when start < end
  int64_t FrameEndsMinutes = 0;
  bool WholeDayConsumption = false;
  std::string FlextimeAgreementID;  // the stored agreement; not digested
  bool operator==(const Agreement&) const = default;
};

// One time entry of a day; the clock times are empty when only a duration
// was recorded.
struct Entry {
  std::string StartTime;
  std::string EndTime;
  int64_t Minutes = 0;
};

// What was recorded for one day.
struct Recorded {
  int64_t Minutes = 0;  // recorded working minutes
  std::string Kind;     // day kind; empty: "arbeitszeit"
  std::string AbsenceStartTime;
  std::string AbsenceEndTime;
  std::string Note;
  std::optional<int64_t> OvertimeCarryMinutes;  // an overtime balance stated on that day
  std::vector<Entry> Entries;
};

// One overtime settlement over its settled span.
struct Settlement : vacation::Period {
  std::string ID;
  bool Closed = false;  // false: draft
  int64_t OpeningMinutes = 0;
  int64_t EarnedMinutes = 0;
  int64_t PayoutMinutes = 0;
  int64_t LieuMinutes = 0;
  int64_t CorrectionMinutes = 0;
  std::string Note;
};

// A signed change of the overtime and flextime balance on the last day of a
// closed flextime period: negative when credit lapses, positive when debit is
// forgiven.
struct Forfeiture {
  std::string Day;
  int64_t Minutes = 0;
};

// The facts of one month.
struct Input {
  std::string Month;  // a date inside the month
  std::vector<Contract> Contracts;    // any order
  std::vector<Agreement> Agreements;  // any order
  // May reach before and after the month: the week limits and flextime
  // weeks read the neighbouring days.
  std::map<std::string, worktimestatement::Recorded> Recorded;
  std::map<std::string, bool> Holidays;  // true on a public holiday
  bool HolidaysKnown = false;
  std::optional<worktimestatement::Settlement> Settlement;  // closed, covering the whole month
  std::optional<worktimestatement::Settlement> Draft;       // open, spanning exactly this month
  std::optional<int64_t> Carry;                             // the previous month's closing balance
  std::vector<Forfeiture> Forfeitures;
  vacation::Amount VacationBalance;
  bool Limits = false;  // the working-time limits and flextime checks apply
};

// The records below (Span, Day, Overtime and Flextime), like Agreement, are
// one record each for the computed month, its snapshot (snapshot.h) and the
// printed statement: the snapshot's JSON writes their members under its own
// names.

// One merged clock span of a day ("HH:MM").
struct Span {
  std::string StartTime;
  std::string EndTime;
  bool operator==(const Span&) const = default;
};

struct Day {
  std::string Day;
  std::string Kind;
  std::optional<int64_t> TargetMinutes;
  int64_t RecordedMinutes = 0;
  std::optional<int64_t> AbsenceMinutes;
  int64_t ExcludedMinutes = 0;  // outside the flextime frame; 0 without limits
  std::vector<Span> Spans;
  int64_t BreakMinutes = 0;
  bool IsHoliday = false;
  std::string Note;
  std::vector<std::string> Violations;  // stored findings "kind:minutes:limit"
  bool operator==(const worktimestatement::Day&) const = default;
};

// An absence kind's total; the snapshot states its days as a 64-bit
// fraction (AbsenceSnapshot).
struct AbsenceTotal {
  std::string Kind;
  daykind::Treatment Treatment;
  int64_t Minutes = 0;
  vacation::Days Days;
};

// Contracts and agreements clipped to the statement.
using ContractSegment = Contract;
using AgreementSegment = Agreement;

struct Overtime {
  int64_t OpeningMinutes = 0;
  int64_t EarnedMinutes = 0;
  int64_t PayoutMinutes = 0;
  int64_t LieuMinutes = 0;
  int64_t ClosingMinutes = 0;
  std::string Source;  // "settlement", "proposal" or "none"
  std::string SettlementID;
  // Not digested: the earned minutes hold the correction, the closing
  // minutes the forfeiture.
  int64_t CorrectionMinutes = 0;
  std::string CorrectionNote;
  int64_t ForfeitedMinutes = 0;
  bool operator==(const Overtime&) const = default;
};

inline constexpr std::string_view kSourceSettlement = "settlement";
inline constexpr std::string_view kSourceProposal = "proposal";
inline constexpr std::string_view kSourceNone = "none";

// The flextime reckoning period the month reports on: one record for the
// computed month, its snapshot and the printed statement.
struct Flextime {
  std::string PeriodStartsOn;
  std::string PeriodEndsOn;
  int64_t PeriodMonths = 0;
  int64_t CreditCapMinutes = 0;
  int64_t DebitCapMinutes = 0;
  std::string SettledOn;  // empty while the period is open
  int64_t ClosingBalanceMinutes = 0;
  int64_t CarriedMinutes = 0;
  int64_t ExcessMinutes = 0;
  int64_t OverDebitMinutes = 0;
  int64_t MonthExcludedMinutes = 0;
  std::vector<std::string> MonthFindings;  // "kind:minutes:limit"; the snapshot writes them joined with ","
  bool operator==(const Flextime&) const = default;
};

// The figures of a month that the computed month and its snapshot
// (snapshot.h) hold alike, declared once for both.
struct MonthFigures {
  std::string Month;  // the first day
  std::string StartsOn;
  std::string EndsOn;
  std::string Note;  // left empty by Compute; the store sets the month's note
  bool HolidaysKnown = false;
  bool HasGap = false;  // some day has no contract
  int64_t AzgViolationDays = 0;
  int64_t TargetMinutes = 0;
  int64_t RecordedMinutes = 0;
  int64_t DifferenceMinutes = 0;
  std::optional<int64_t> VacationTakenMinutes;
  worktimestatement::Overtime Overtime;
  std::optional<worktimestatement::Flextime> Flextime;
  std::vector<worktimestatement::Day> Days;  // computed: one per date from StartsOn to EndsOn
};

// The computed month: the computation's own working form of the snapshot.
// Beside the shared figures and the agreement segments (the snapshot's
// agreements are the same records) it keeps what the computation needs
// exact: the leave balance, the absence days and the contracts' agreed
// weeks as fractions of the leave engine (the snapshot holds 64-bit
// fractions), the contract segments as the Contract records the facts hold,
// clipped to the month; AzgChecked is stored on the row, neither digested
// nor in the snapshot. SnapshotOf (snapshot.h) is its one conversion into
// the snapshot; the store writes the rows from it.
struct Statement : MonthFigures {
  std::vector<AbsenceTotal> Absences;
  std::vector<ContractSegment> Contracts;
  std::vector<AgreementSegment> Agreements;
  vacation::Amount VacationBalance;
  bool AzgChecked = false;
};

// Copies sorted by start date, stably.
std::vector<Contract> OrderedContracts(const std::vector<Contract>& list);
std::vector<Agreement> OrderedAgreements(const std::vector<Agreement>& list);

// The first record, in the order given, whose span covers the date.
const Contract* ContractAt(const std::vector<Contract>& list, std::string_view date);
const Agreement* AgreementAt(const std::vector<Agreement>& list, std::string_view date);

// The minutes of the forfeitures dated from first to last inclusive.
int64_t ForfeitedIn(const std::vector<Forfeiture>& list, std::string_view first, std::string_view last);

// Every key of either table once, ascending by bytes.
template <class A, class B>
std::vector<std::string> unionKeys(const std::map<std::string, A>& a, const std::map<std::string, B>& b) {
  std::vector<std::string> keys;
  keys.reserve(a.size() + b.size());
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() || j != b.end()) {
    if (j == b.end() || (i != a.end() && i->first < j->first)) {
      keys.push_back((i++)->first);
    } else if (i == a.end() || j->first < i->first) {
      keys.push_back((j++)->first);
    } else {
      keys.push_back(i->first);
      ++i, ++j;
    }
  }
  return keys;
}

// The day's merged clock spans: entries with both clock times and start
// before end, sorted and merged where they touch or overlap.
std::vector<Span> spansOf(const std::vector<Entry>& entries);
// Every entry as the working-time rules see it.
std::vector<worktimelaw::Span> attendanceOf(const std::vector<Entry>& entries);
// The entries with clock times, in entry order.
std::vector<worktimelaw::Span> placedOf(const std::vector<worktimelaw::Span>& attendance);
// The break minutes between the day's placed entries.
int64_t breakMinutesOf(const std::vector<Entry>& entries);

}  // namespace daze::worktimestatement
