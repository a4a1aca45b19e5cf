// Target minutes of a day from contracts and flextime agreements, absence
// minutes, period summaries, accrued targets up to today and closing balances.
#include "domains/reckoning/worktimelaw/targets.h"

#include <chrono>

#include "base/clocktime/clocktime.h"
#include "base/core/text.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::worktimelaw {

using std::chrono::sys_days;

// Derives what a person owed and recorded on each day of a date range, and the totals. Summarize
// drives the other helpers day by day: PeriodTargetMinutes gives the contract minutes,
// AbsenceMinutes measures the absence against them, and DayTargetMinutes subtracts one from the
// other, so the three must run in that order. An absent optional means that a figure does not
// apply, and it stays distinct from 0 up to the totals, which skip it.
const Error ErrNotADate = Error::New("not a calendar date");

namespace {

Result<sys_days> readDate(std::string_view s) {
  auto ymd = ParseDate(s);
  if (!ymd) return Error::Wrapping(Quote(s) + " is not a calendar date", {ErrNotADate});
  return sys_days(*ymd);
}

template <class T>
bool covers(const T& p, std::string_view date) {
  // Text order equals calendar order only because the dates are zero-padded with the year first;
  // an unpadded month 2 would sort after month 10.
  return p.StartsOn <= date && (p.EndsOn.empty() || p.EndsOn >= date);
}

std::string dayKindOrWorking(const std::string& kind) {
  return kind.empty() ? std::string(daykind::kArbeitszeit) : kind;
}

}  // namespace

std::optional<int> WeekdayIndex(std::string_view date) {
  auto ymd = ParseDate(date);
  if (!ymd) return std::nullopt;
  // c_encoding counts from Sunday as 0, so adding 6 modulo 7 moves the start to Monday: Monday 1
  // becomes 0, Sunday 0 becomes 6.
  return static_cast<int>((std::chrono::weekday(sys_days(*ymd)).c_encoding() + 6) % 7);
}

std::optional<int64_t> PeriodTargetMinutes(const std::vector<Period>& periods, const std::vector<Agreement>& agreements,
                                           std::string_view date) {
  auto index = WeekdayIndex(date);
  if (!index) return std::nullopt;
  std::optional<int64_t> minutes;
  // The first match wins, so for overlapping periods the caller's order decides.
  for (const Period& p : periods) {
    if (covers(p, date)) {
      minutes = p.WeekdayMinutes[*index];
      break;
    }
  }
  // An agreement only replaces contract minutes; without a covering contract it gives no target.
  if (!minutes) return std::nullopt;
  for (const Agreement& a : agreements) {
    if (covers(a, date)) {
      minutes = a.WeekdayMinutes[*index];
      break;
    }
  }
  return minutes;
}

std::optional<int64_t> AbsenceMinutes(const Recorded& recorded, std::optional<int64_t> contract) {
  if (!daykind::IsAbsence(recorded.Kind)) return std::nullopt;
  if (recorded.AbsenceStartTime.empty() && recorded.AbsenceEndTime.empty()) return contract;
  auto start = clocktime::Minutes(recorded.AbsenceStartTime);
  auto end = clocktime::Minutes(recorded.AbsenceEndTime);
  // An absence does not run past midnight.
  if (!start || !end || *start >= *end) return std::nullopt;
  int64_t span = *end - *start;
  if (contract && !daykind::IsLieu(recorded.Kind)) {
    // With a contract of 480, 300 minutes recorded and an absence of 240, only 180 count, so work
    // and absence together do not exceed the contract. The inner max keeps a day worked beyond the
    // contract from giving a negative absence.
    span = std::min(span, std::max<int64_t>(0, *contract - recorded.Minutes));
  }
  return span;
}

std::optional<int64_t> DayTargetMinutes(std::optional<int64_t> contract, std::optional<int64_t> absence,
                                        bool holiday) {
  // A weekday with 0 contract minutes is treated like one without a contract: no target, not a
  // target of 0.
  if (holiday || !contract || *contract == 0) return std::nullopt;
  int64_t target = *contract - absence.value_or(0);
  if (target <= 0) return std::nullopt;
  return target;
}

Result<Summary> Summarize(std::string_view start, std::string_view end, const std::vector<Period>& periods,
                          const std::map<std::string, Recorded>& recorded, const std::set<std::string>& holidays,
                          const std::vector<Agreement>& agreements) {
  auto first = readDate(start);
  if (!first) return Wrap(first.error(), "parse period start");
  auto last = readDate(end);
  if (!last) return Wrap(last.error(), "parse period end");
  if (*last < *first) return Errorf("period end {} is before period start {}", end, start);

  static const Recorded kNothing;
  Summary sum;
  for (sys_days d = *first; d <= *last; d += std::chrono::days(1)) {
    std::string date = FormatDate(std::chrono::year_month_day(d));
    auto it = recorded.find(date);
    const Recorded& r = it == recorded.end() ? kNothing : it->second;
    std::optional<int64_t> contract = PeriodTargetMinutes(periods, agreements, date);
    bool holiday = holidays.contains(date);
    // A holiday already removes the target, so an absence recorded on it uses up no minutes.
    std::optional<int64_t> absence = holiday ? std::nullopt : AbsenceMinutes(r, contract);
    std::optional<int64_t> target = DayTargetMinutes(contract, absence, holiday);
    if (target) sum.TargetMinutes += *target;
    // Recorded minutes count even on days without a target, so work on a holiday goes fully into
    // the balance.
    sum.RecordedMinutes += r.Minutes;
    sum.Days.push_back(worktimelaw::Day{.Day = std::move(date),
                                        .ContractMinutes = contract,
                                        .TargetMinutes = target,
                                        .RecordedMinutes = r.Minutes,
                                        .Kind = dayKindOrWorking(r.Kind),
                                        .AbsenceMinutes = absence});
  }
  sum.BalanceMinutes = sum.RecordedMinutes - sum.TargetMinutes;
  return sum;
}

std::optional<int64_t> AccruedTargetMinutes(std::string_view date, std::string_view today,
                                            std::optional<int64_t> target) {
  // Today itself is left out, so an unfinished day does not yet weigh on the balance.
  if (date < today) return target;
  return std::nullopt;
}

int64_t ClosingBalance(int64_t opening, int64_t earned, int64_t payout, int64_t lieu) {
  // Payout and lieu are passed as positive amounts: 600 + 120 - 60 - 240 leaves 420.
  return opening + earned - payout - lieu;
}

}  // namespace daze::worktimelaw
