// Flextime reckoning windows: every flextime agreement cut into windows of
// its agreed number of months (`Windows`), and one window evaluated over the
// employee's recorded days (`Observe`): normal working time against the
// fictitious normal time, the balance at the window's start and end, what
// may be carried, what lies beyond the caps, the average week, the flextime
// findings and whether the records are complete. Pure: no database, no
// clock, no state. Dates are "YYYY-MM-DD" text and compare as text.
//
//   auto windows = flextimeperiod::Windows(agreements, employment_ends_on, "2025-06-15");
//   auto obs = flextimeperiod::Observe(windows[0], contracts, agreements, recorded, holidays,
//                                      settlements, forfeitures, "2025-01-01", opening, unreleased);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "domains/reckoning/worktimelaw/targets.h"
#include "domains/reckoning/worktimestatement/month.h"

namespace daze::flextimeperiod {

// At most this many windows are cut from one agreement.
inline constexpr int64_t kMaxWindows = 4096;

inline constexpr std::string_view kAgreementEnded = "agreement_ended";
inline constexpr std::string_view kEmploymentEnded = "employment_ended";
inline constexpr std::string_view kNoRecord = "no_record";
inline constexpr std::string_view kMonthUnreleased = "month_unreleased";

// One reckoning window of one agreement.
struct Window {
  std::string StartsOn;
  std::string EndsOn;  // after shortening
  int64_t Months = 0;  // the agreement's reckoning period
  int64_t Index = 0;   // within its agreement, from 0
  int64_t DaysInPeriod = 0;
  bool IsShort = false;     // ends before its full length
  std::string ShortReason;  // kAgreementEnded or kEmploymentEnded when short
  std::string AgreementStartsOn;
  std::string FlextimeAgreementID;
  int64_t CreditCapMinutes = 0;  // the largest positive balance carried
  int64_t DebitCapMinutes = 0;   // the largest negative balance carried, as a positive number
  worktimelaw::WeekdayMinutes FictitiousMinutes{};  // Monday first
  int64_t FrameStartsMinutes = 0;
  int64_t FrameEndsMinutes = 0;
  bool WholeDayConsumption = false;

  bool operator==(const Window&) const = default;
};

// A day without any record (Day set) or a month not released (Month set).
struct Incomplete {
  std::string Day;
  std::string Month;
  std::string Reason;  // kNoRecord or kMonthUnreleased

  bool operator==(const Incomplete&) const = default;
};

// The evaluation of one window: the window's fields, then the figures. Its
// own `Months` (the first day of every month the window touches) hides the
// window's period length, which stays reachable as `Window::Months`.
struct Observation : Window {
  int64_t NormalMinutes = 0;  // recorded outside exclusions plus credited absences and holidays
  int64_t FictitiousMinutesSum = 0;
  int64_t ExcludedMinutes = 0;  // outside the flextime frame
  int64_t AbsenceMinutesCredited = 0;
  int64_t OpeningBalanceMinutes = 0;
  int64_t ClosingBalanceMinutes = 0;  // at the end of the window's last day
  int64_t CarriedMinutes = 0;         // the closing balance held within the caps
  int64_t ExcessMinutes = 0;          // above the credit cap
  int64_t OverDebitMinutes = 0;       // beyond the debit cap
  int64_t AverageWeekMinutes = 0;
  int64_t AverageAllowedMinutes = 0;
  bool AverageBreach = false;
  bool RecordsComplete = false;
  std::vector<flextimeperiod::Incomplete> Incomplete;
  std::vector<std::string> Findings;  // "kind:minutes:limit"
  std::vector<std::string> Months;

  const flextimeperiod::Window& window() const { return *this; }
};

// The windows of every agreement, agreements by their first day (stably),
// each agreement's windows in order; those starting after the last day of
// interest are left out. An empty employment end means an open employment.
// An agreement with an unreadable first day or a period of no months has no
// windows.
std::vector<Window> Windows(const std::vector<worktimestatement::Agreement>& agreements,
                            std::string_view employment_ends_on, std::string_view last_day_of_interest);

// Evaluates the window. The days from `walk_start` (the first day of the
// window's month; the window's first day when empty or later) to the
// window's first day carry the opening carry into the opening balance.
// `holidays` marks public holidays with true. Fails with
// "window %s..%s has no days", or with the summary's error.
Result<Observation> Observe(const Window& window, const std::vector<worktimestatement::Contract>& contracts,
                            const std::vector<worktimestatement::Agreement>& agreements,
                            const std::map<std::string, worktimestatement::Recorded>& recorded,
                            const std::map<std::string, bool>& holidays,
                            const std::vector<worktimestatement::Settlement>& settlements,
                            const std::vector<worktimestatement::Forfeiture>& forfeitures, std::string_view walk_start,
                            int64_t opening_carry, const std::vector<std::string>& unreleased_months);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits; names a
// stored flextime period check by its JSON.
std::string Digest(std::string_view bytes);

// The key windows and stored checks are matched by: "2024-01-01..2024-03-31".
std::string WindowSpan(const Window& w);

// The first window starting on the date; a zero window and false when none
// does.
std::pair<Window, bool> WindowStarting(const std::vector<Window>& windows, std::string_view starts_on);

// Whether the minutes of a disposition fit a check, with the limit they were
// held against and its name for the conflict message.
struct Fit {
  bool Fits = false;
  int64_t LimitMinutes = 0;
  std::string LimitName;  // empty when nothing limits the disposition
};

inline constexpr std::string_view kCreditLimitName = "credit above the agreed carry limit";
inline constexpr std::string_view kDebtLimitName = "time debt below the agreed limit";

// "open" and 0 minutes always fit; a "payout" is held against the excess;
// any other disposition against the over-debit when that is larger than the
// excess, else against the excess.
Fit DispositionFits(int64_t excess_minutes, int64_t over_debit_minutes, std::string_view disposition,
                    int64_t minutes);

}  // namespace daze::flextimeperiod
