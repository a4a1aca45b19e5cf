// Evaluating one reckoning window over the recorded days.
#include <algorithm>
#include <fmt/format.h>

#include "domains/leave/vacation/vacation.h"
#include "domains/reckoning/flextimeperiod/flextimeperiod.h"
#include "domains/reckoning/worktimelaw/finding.h"
#include "domains/reckoning/worktimelaw/rules.h"
#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestatement/flextime.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::flextimeperiod {

namespace ws = worktimestatement;
using vacation::Date;

namespace {

// Observe turns one window and the recorded days into an Observation. It makes a single forward
// walk over the summarized days with a running balance: days before the window settle the opening
// balance, and days inside it also feed the sums. The caps, averages and breach flag are then
// worked out from those sums, and the findings and gaps are gathered last because findingsOf reads
// the finished figures. The helpers above it are pure lookups and per-day rules that answer 0 or
// null where nothing applies. State lives in the local balance and the Observation being filled,
// so the order of the steps in the loop decides the result.
const ws::Recorded* recordOn(const std::map<std::string, ws::Recorded>& recorded, const std::string& day) {
  auto it = recorded.find(day);
  return it == recorded.end() ? nullptr : &it->second;
}

template <class V>
V valueOn(const std::map<std::string, V>& m, const std::string& key, V otherwise) {
  auto it = m.find(key);
  return it == m.end() ? otherwise : it->second;
}

// The window's fictitious minutes for the date's weekday; 0 when negative or
// for a text that is no date.
int64_t scheduledOn(const Window& w, std::string_view day) {
  auto index = worktimelaw::WeekdayIndex(day);
  if (!index) return 0;
  return std::max<int64_t>(0, w.FictitiousMinutes[*index]);
}

// The first closed settlement ending on the day.
const ws::Settlement* settledClosing(const std::vector<ws::Settlement>& settlements, std::string_view day) {
  for (const ws::Settlement& s : settlements) {
    // Settlements that are not closed are passed over, so a draft ending on the day leaves the
    // running balance alone.
    if (s.Closed && s.EndsOn == day) return &s;
  }
  return nullptr;
}

// Absence minutes credited as normal working time: paid absences, not time
// off in lieu and not unpaid leave.
int64_t creditedAbsence(const worktimelaw::Day& d) {
  // A day without absence minutes must leave here, because the last line dereferences them.
  if (!d.AbsenceMinutes || !daykind::IsAbsence(d.Kind)) return 0;
  const daykind::Treatment t = daykind::TreatmentOf(d.Kind);
  if (t == daykind::kLieu || t == daykind::kUnpaid) return 0;
  return *d.AbsenceMinutes;
}

// A public holiday an employment term covers counts with the fictitious
// minutes of its weekday, unless the day is unpaid leave.
int64_t creditedHoliday(const Window& w, const worktimelaw::Day& d, bool holiday,
                        const std::vector<ws::Contract>& contracts) {
  // Without a contract on the day the holiday earns nothing. fictitiousOn applies the same test,
  // so such a day adds to neither side of the average.
  if (!holiday || !ws::ContractAt(contracts, d.Day)) return 0;
  if (daykind::TreatmentOf(d.Kind) == daykind::kUnpaid) return 0;
  return scheduledOn(w, d.Day);
}

// The fictitious normal working time of a day: none outside the employment,
// reduced by the absence minutes of unpaid leave.
int64_t fictitiousOn(const Window& w, const worktimelaw::Day& d, const std::vector<ws::Contract>& contracts) {
  const int64_t f = scheduledOn(w, d.Day);
  if (f <= 0 || !ws::ContractAt(contracts, d.Day)) return 0;
  if (daykind::TreatmentOf(d.Kind) == daykind::kUnpaid) {
    // Unpaid leave without a stated length takes away the whole day's fictitious time. With a
    // length it takes away just that part: 480 scheduled less 300 unpaid leaves 180, and 600
    // unpaid leaves 0 rather than -120.
    if (!d.AbsenceMinutes) return 0;
    return std::max<int64_t>(0, f - *d.AbsenceMinutes);
  }
  return f;
}

// Recorded minutes less excluded minutes of the seven days from monday.
int64_t weekMinutes(const std::string& monday, const std::map<std::string, ws::Recorded>& recorded,
                    const std::map<std::string, int64_t>& excluded) {
  auto m = vacation::parseDate(monday);
  if (!m) return 0;
  int64_t sum = 0;
  // The sum is not clipped to the window, so a week reaching over its edge needs the neighbouring
  // days in `recorded` too. A day without a record adds 0.
  for (int i = 0; i < 7; i++) {
    const std::string day = vacation::stampDate(vacation::addDays(*m, i));
    if (const ws::Recorded* r = recordOn(recorded, day)) sum += r->Minutes;
    sum -= valueOn<int64_t>(excluded, day, 0);
  }
  return sum;
}

std::vector<std::string> findingsOf(const Observation& o, const std::vector<ws::Agreement>& agreements,
                                    const std::map<std::string, ws::Recorded>& recorded,
                                    const std::map<std::string, int64_t>& excluded) {
  std::vector<int64_t> weeks;
  // The weekly findings come first and the average finding after them.
  for (const std::string& monday : ws::judgedMondays(o.StartsOn, o.EndsOn, agreements)) {
    weeks.push_back(weekMinutes(monday, recorded, excluded));
  }
  std::vector<worktimelaw::Finding> findings = worktimelaw::CheckFlextimeWeeks(weeks);
  if (o.AverageBreach) {
    // This finding carries the totals of the whole window, not the weekly averages: total normal
    // minutes against the credit cap plus the total fictitious minutes.
    findings.push_back({std::string(worktimelaw::kGleitzeitdurchschnitt), o.NormalMinutes,
                        o.CreditCapMinutes + o.FictitiousMinutesSum});
  }
  return worktimelaw::FindingStrings(findings);
}

std::vector<Incomplete> incompleteOf(const Window& w, const std::map<std::string, ws::Recorded>& recorded,
                                     const std::map<std::string, bool>& holidays,
                                     const std::vector<std::string>& unreleased) {
  std::vector<Incomplete> out;
  auto first = vacation::parseDate(w.StartsOn);
  if (first) {
    for (Date d = *first;; d = vacation::nextDay(d)) {
      const std::string day = vacation::stampDate(d);
      if (day > w.EndsOn) break;
      // A day is missing when work is scheduled, it is no public holiday and `recorded` has no
      // entry for it. An entry with 0 minutes still counts as a record.
      if (scheduledOn(w, day) <= 0 || valueOn(holidays, day, false) || recordOn(recorded, day)) continue;
      out.push_back({day, "", std::string(kNoRecord)});
    }
  }
  std::vector<std::string> months = unreleased;
  // The caller's list is copied and sorted, so the month entries follow the day entries in date
  // order however they were passed in.
  std::sort(months.begin(), months.end());
  for (std::string& m : months) out.push_back({"", std::move(m), std::string(kMonthUnreleased)});
  return out;
}

// The first day of every month from the window's first to its last day.
std::vector<std::string> monthsIn(const Window& w) {
  std::vector<std::string> out;
  auto first = vacation::parseDate(w.StartsOn);
  if (!first) return out;
  const std::chrono::year_month_day ymd(*first);
  // Starting from the first of the month keeps a month the window enters midway:
  // 2025-01-15..2025-03-14 gives 2025-01-01, 2025-02-01 and 2025-03-01.
  for (Date m = Date(ymd.year() / ymd.month() / 1);; m = vacation::addMonths(m, 1)) {
    std::string text = vacation::stampDate(m);
    if (text > w.EndsOn) break;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

Result<Observation> Observe(const Window& window, const std::vector<ws::Contract>& contracts,
                            const std::vector<ws::Agreement>& agreements,
                            const std::map<std::string, ws::Recorded>& recorded,
                            const std::map<std::string, bool>& holidays,
                            const std::vector<ws::Settlement>& settlements,
                            const std::vector<ws::Forfeiture>& forfeitures, std::string_view walk_start,
                            int64_t opening_carry, const std::vector<std::string>& unreleased_months) {
  // This also guards the two divisions by DaysInPeriod further down.
  if (window.DaysInPeriod < 1) {
    return Error::New(fmt::format("window {}..{} has no days", window.StartsOn, window.EndsOn));
  }
  std::string walk(walk_start);
  // A walk starting after the window's first day would leave window days out of the sums, so it is
  // pulled back to that day.
  if (walk.empty() || walk > window.StartsOn) walk = window.StartsOn;
  auto sum = ws::Summarize(contracts, agreements, recorded, holidays, walk, window.EndsOn);
  if (!sum.ok()) return sum.error();
  // Exclusions are taken over all recorded days rather than the walked ones, because weekMinutes
  // may look at days outside the window.
  const std::map<std::string, int64_t> excluded = ws::Exclusions(agreements, recorded).Minutes;

  Observation o;
  // Copies just the base part. `o.Months` stays the list of month starts filled at the end, while
  // the period length lands in `Window::Months`.
  static_cast<Window&>(o) = window;
  int64_t balance = opening_carry;
  o.OpeningBalanceMinutes = opening_carry;
  for (const worktimelaw::Day& d : sum->Days) {
    const ws::Recorded* r = recordOn(recorded, d.Day);
    // A carry recorded on the day replaces whatever the walk has built up so far, and the day's
    // own movement is then added on top. This has to come before the settlement test, since a
    // closed settlement overrides the carry as well.
    if (r && r->OvertimeCarryMinutes) balance = *r->OvertimeCarryMinutes;
    if (const ws::Settlement* s = settledClosing(settlements, d.Day)) {
      // The settlement's closing figure replaces the balance outright. The day's own minutes are
      // not added, as they would be in the other branch.
      balance = worktimelaw::ClosingBalance(s->OpeningMinutes, s->EarnedMinutes, s->PayoutMinutes, s->LieuMinutes);
    } else {
      balance += ws::BalanceMinutes(d.RecordedMinutes, d.TargetMinutes, d.AbsenceMinutes, d.Kind);
    }
    const int64_t forfeited = ws::ForfeitedIn(forfeitures, d.Day, d.Day);
    // Days before the window move just the balance. The opening balance is rewritten on each of
    // them, so it ends as the balance after the last day before the window, forfeitures included.
    // If the walk starts at the window, it stays `opening_carry`.
    if (d.Day < window.StartsOn) {
      balance += forfeited;
      o.OpeningBalanceMinutes = balance;
      continue;
    }
    const int64_t ex = valueOn<int64_t>(excluded, d.Day, 0);
    // Taken before the day's forfeiture is added. A forfeiture on the window's last day is
    // therefore missing from the closing balance, and shows up in the opening balance of a
    // following window whose walk includes that day.
    o.ClosingBalanceMinutes = balance;
    o.ExcludedMinutes += ex;
    o.NormalMinutes += (r ? r->Minutes : 0) - ex;
    o.AbsenceMinutesCredited +=
        creditedAbsence(d) + creditedHoliday(window, d, valueOn(holidays, d.Day, false), contracts);
    o.FictitiousMinutesSum += fictitiousOn(window, d, contracts);
    balance += forfeited;
  }
  // Up to here the field holds recorded less excluded minutes. The credited time is added once,
  // after the loop, and the averages and the breach test below depend on it.
  o.NormalMinutes += o.AbsenceMinutesCredited;

  const int64_t c = o.ClosingBalanceMinutes;
  const int64_t k = window.CreditCapMinutes;
  const int64_t dc = window.DebitCapMinutes;
  // With a credit cap of 1200 and a debit cap of 600, a closing balance of 1500 carries 1200 with
  // 300 excess, and one of -900 carries -600 with 300 over-debit. With caps of 0 or more, excess
  // and over-debit cannot both be positive.
  o.CarriedMinutes = std::max(std::min(c, k), -dc);
  o.ExcessMinutes = std::max<int64_t>(0, c - k);
  o.OverDebitMinutes = std::max<int64_t>(0, -c - dc);
  o.AverageWeekMinutes = o.NormalMinutes * 7 / window.DaysInPeriod;
  o.AverageAllowedMinutes = (k + o.FictitiousMinutesSum) * 7 / window.DaysInPeriod;
  // Compares totals because the weekly figures are cut to whole minutes. Over 92 days, 31201
  // normal minutes against 31200 allowed both average 2373 a week, yet this is a breach.
  o.AverageBreach = o.NormalMinutes > k + o.FictitiousMinutesSum;

  o.Findings = findingsOf(o, agreements, recorded, excluded);
  o.Incomplete = incompleteOf(window, recorded, holidays, unreleased_months);
  o.RecordsComplete = o.Incomplete.empty();
  o.Months = monthsIn(window);
  return o;
}

}  // namespace daze::flextimeperiod
