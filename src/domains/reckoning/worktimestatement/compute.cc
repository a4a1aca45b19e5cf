// Computing a month's statement: the range the contracts and recorded days
// cover, per-day figures and totals, absences by kind, the overtime account and the flags.
#include "domains/reckoning/worktimestatement/compute.h"

#include <set>

#include "base/core/text.h"
#include "domains/leave/vacation/vacation.h"
#include "domains/reckoning/worktimestatement/flextime.h"
#include "domains/reckoning/worktimestatement/limits.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::worktimestatement {

namespace {

// Builds a month's statement in steps that depend on each other. Compute narrows the month to the
// days under contract, widens it again to recorded days and has Summarize work out the daily
// figures. One pass over those days fills the statement and books absences in a ledger. Limit
// findings are merged in next, then overtimeOf settles the account from the finished days and the
// ledger's lieu minutes, and applyFlextime works on the result. Dates remain sortable text, so
// string comparison and map order follow the calendar.
struct dateRange {
  std::string first;
  std::string last;
};

template <class T>
bool overlaps(const T& p, const std::string& first, const std::string& last) {
  return p.StartsOn <= last && (p.EndsOn.empty() || p.EndsOn >= first);
}

// The span clipped to first..last; call only when it overlaps.
template <class T>
T clipped(const T& p, const std::string& first, const std::string& last) {
  // An open end becomes the last day, so the copy's EndsOn is not empty; clip relies on this when
  // it looks for the latest end.
  T out = p;
  if (out.StartsOn < first) out.StartsOn = first;
  if (out.EndsOn.empty() || out.EndsOn > last) out.EndsOn = last;
  return out;
}

// The part of the month the contracts cover, from the earliest clipped start
// to the latest clipped end; the whole month when none overlaps.
dateRange clip(const std::vector<Contract>& contracts, const std::string& first, const std::string& last) {
  // The result is one unbroken range: contracts for days 1 to 10 and from 20 on give the whole
  // month, and days 11 to 19 stay in it. Compute marks such days with HasGap.
  std::string start, end;
  for (const Contract& c : contracts) {
    if (!overlaps(c, first, last)) continue;
    Contract s = clipped(c, first, last);
    if (start.empty() || s.StartsOn < start) start = s.StartsOn;
    if (end.empty() || s.EndsOn > end) end = s.EndsOn;
  }
  // A contract that ends before it starts can still pass overlaps: with start 20 and end 10 the
  // range would be reversed, so the whole month is used instead.
  if (start.empty() || start > end) return {first, last};
  return {start, end};
}

// Extends the range to every recorded day inside the month.
void widen(dateRange& r, const std::map<std::string, Recorded>& recorded, const std::string& first,
           const std::string& last) {
  // The map is sorted by date, so the walk starts at the month's first day and stops after its
  // last without reading other months.
  for (auto it = recorded.lower_bound(first); it != recorded.end() && it->first <= last; ++it) {
    if (it->first < r.first) r.first = it->first;
    if (it->first > r.last) r.last = it->first;
  }
}

template <class T>
std::vector<T> segmentsOf(const std::vector<T>& ordered, const std::string& first, const std::string& last) {
  std::vector<T> out;
  for (const T& p : ordered) {
    if (overlaps(p, first, last)) out.push_back(clipped(p, first, last));
  }
  return out;
}

// Absence minutes and days per kind.
class absenceLedger {
 public:
  void add(const worktimelaw::Day& day, const Contract* contract, const Agreement* agreement) {
    // Noted before the early returns, so a kind appears in totals even when it adds no minutes or
    // days.
    seen_.insert(day.Kind);
    if (day.AbsenceMinutes) minutes_[day.Kind] += *day.AbsenceMinutes;
    // The minutes above count without a contract; a day count needs the scheduled minutes of one.
    if (!contract) return;
    auto index = worktimelaw::WeekdayIndex(day.Day);
    if (!index) return;
    int64_t scheduled = agreement ? agreement->FictitiousMinutes[*index] : contract->WeekdayMinutes[*index];
    // An absence on a weekday without scheduled work costs no day, and the division below never
    // gets a zero divisor.
    if (scheduled <= 0) return;
    mpq_class count(1);
    if (contract->HoursDeductionAgreed) {
      if (!day.AbsenceMinutes) return;
      // With hours deduction, 240 absent minutes of 480 scheduled count as half a day; without it,
      // any absence counts as a full day. The fraction is exact, so three thirds add up to one
      // day.
      count = vacation::newRat(*day.AbsenceMinutes, scheduled);
    }
    days_[day.Kind] += count;
  }

  // One total per kind seen, in the day-kind table's order.
  std::vector<AbsenceTotal> totals() const {
    std::vector<AbsenceTotal> out;
    for (const daykind::Kind& k : daykind::Kinds()) {
      if (!seen_.contains(k.ID)) continue;
      auto m = minutes_.find(k.ID);
      auto d = days_.find(k.ID);
      out.push_back({k.ID, k.Treatment, m == minutes_.end() ? 0 : m->second,
                     vacation::Days(d == days_.end() ? mpq_class(0) : d->second)});
    }
    return out;
  }

  int64_t lieuMinutes() const {
    int64_t sum = 0;
    for (const auto& [kind, m] : minutes_) {
      if (daykind::IsLieu(kind)) sum += m;
    }
    return sum;
  }

 private:
  std::set<std::string> seen_;
  std::map<std::string, int64_t> minutes_;
  std::map<std::string, mpq_class> days_;
};

// The first and last day of the calendar weeks that touch the month: the
// month's days and flextime weeks read no frame check outside them.
std::pair<std::string, std::string> weeksAround(const std::string& first, const std::string& last) {
  // Goes from the Monday on or before the first day to the Sunday on or after the last. A 31-day
  // month that starts on a Wednesday gives a range from two days before it to the 2nd of the next
  // month.
  auto from = vacation::parseDate(first);
  auto to = vacation::parseDate(last);
  if (!from || !to) return {"", ""};
  return {vacation::stampDate(vacation::mondayOf(*from)),
          vacation::stampDate(vacation::addDays(vacation::mondayOf(*to), 6))};
}

bool sameMonth(std::string_view a, std::string_view b) {
  // Compares the year and month prefix. The length test makes an empty date, such as an open end,
  // match no month.
  return a.size() >= 7 && b.size() >= 7 && a.substr(0, 7) == b.substr(0, 7);
}

bool covers(const Settlement& s, const Statement& st) {
  // Measured against the statement's range, which may be shorter than the month.
  return s.StartsOn <= st.StartsOn && (s.EndsOn.empty() || s.EndsOn >= st.EndsOn);
}

bool proposable(const Statement& st, const Input& in) {
  for (const Day& d : st.Days) {
    // An entry is enough, even one with 0 minutes.
    if (in.Recorded.contains(d.Day)) return true;
  }
  return false;
}

// The first carry stated on a statement day, else the input's carry.
std::optional<int64_t> openingCarry(const Statement& st, const Input& in) {
  // Days are in date order, so the earliest stated carry wins.
  for (const Day& d : st.Days) {
    auto it = in.Recorded.find(d.Day);
    if (it != in.Recorded.end() && it->second.OvertimeCarryMinutes) return it->second.OvertimeCarryMinutes;
  }
  return in.Carry;
}

bool settlementReported(const Statement& st, const Input& in) {
  // Reads st.Overtime, so it gives a meaningful answer only after overtimeOf has filled it.
  return in.Settlement && in.Settlement->Closed && st.Overtime.Source == kSourceSettlement &&
         sameMonth(in.Settlement->EndsOn, st.Month);
}

// Picks the account's source: a closed settlement covering the statement, else a proposal, else
// none. Reads the statement's range, Month, Days and DifferenceMinutes, so these must be set
// first.
Overtime overtimeOf(int64_t lieu, int64_t forfeited, const Input& in, const Statement& st) {
  Overtime o;
  if (in.Settlement && in.Settlement->Closed && covers(*in.Settlement, st)) {
    const Settlement& s = *in.Settlement;
    o.Source = kSourceSettlement;
    o.SettlementID = s.ID;
    // Only the month in which the settlement ends shows its amounts; earlier covered months carry
    // just the source and ID, so the same figures do not appear in several months.
    if (sameMonth(s.EndsOn, st.Month)) {
      o.OpeningMinutes = s.OpeningMinutes;
      o.EarnedMinutes = s.EarnedMinutes;
      o.CorrectionMinutes = s.CorrectionMinutes;
      o.CorrectionNote = s.Note;
      o.PayoutMinutes = s.PayoutMinutes;
      o.LieuMinutes = s.LieuMinutes;
      o.ClosingMinutes = worktimelaw::ClosingBalance(s.OpeningMinutes, s.EarnedMinutes, s.PayoutMinutes, s.LieuMinutes);
    }
    return o;
  }
  const std::optional<int64_t> opening = openingCarry(st, in);
  // With no recorded day the month's difference would be the whole target as a deficit, so it is
  // left out and only the carry moves on.
  if (!proposable(st, in)) {
    if (!opening) {
      o.Source = kSourceNone;
      return o;
    }
    o.Source = kSourceProposal;
    o.OpeningMinutes = *opening;
    // The argument is a signed change to the balance, shown with its sign turned: an opening of
    // 600 and -120 show 120 forfeited and close at 480.
    o.ForfeitedMinutes = -forfeited;
    o.ClosingMinutes = *opening + forfeited;
    return o;
  }
  o.Source = kSourceProposal;
  o.OpeningMinutes = opening.value_or(0);
  o.EarnedMinutes = st.DifferenceMinutes;
  // Time off in lieu has already lowered the day's target, so the difference does not show it; it
  // must be taken from the account here or it would cost nothing.
  o.LieuMinutes = lieu;
  o.ForfeitedMinutes = -forfeited;
  if (in.Draft && !in.Draft->Closed && covers(*in.Draft, st)) {
    // The correction reaches the closing balance through the earned minutes: opening 600,
    // difference 120, correction 30, payout 60 and lieu 240 close at 450 before forfeiture.
    o.EarnedMinutes += in.Draft->CorrectionMinutes;
    o.CorrectionMinutes = in.Draft->CorrectionMinutes;
    o.CorrectionNote = in.Draft->Note;
    o.PayoutMinutes = in.Draft->PayoutMinutes;
  }
  o.ClosingMinutes = worktimelaw::ClosingBalance(o.OpeningMinutes, o.EarnedMinutes, o.PayoutMinutes, o.LieuMinutes) +
                     forfeited;
  return o;
}

}  // namespace

Result<std::pair<std::string, std::string>> MonthSpan(std::string_view date) {
  auto d = vacation::parseDate(date);
  if (!d) return Wrapf(worktimelaw::ErrNotADate, "parse month {}", Quote(date));
  std::chrono::year_month_day ymd(*d);
  vacation::Date first = std::chrono::sys_days(ymd.year() / ymd.month() / 1);
  // The last day is the one before the next month's first, which gets month lengths and leap years
  // right without a table.
  return std::pair{vacation::stampDate(first), vacation::stampDate(vacation::prevDay(vacation::addMonths(first, 1)))};
}

// Translates this module's records into the plain types of worktimelaw, whose Summarize does the
// calculation; its errors pass through unchanged.
Result<worktimelaw::Summary> Summarize(const std::vector<Contract>& contracts, const std::vector<Agreement>& agreements,
                                       const std::map<std::string, Recorded>& recorded,
                                       const std::map<std::string, bool>& holidays, std::string_view first,
                                       std::string_view last) {
  std::vector<worktimelaw::Period> periods;
  periods.reserve(contracts.size());
  for (const Contract& c : contracts) periods.push_back({c.StartsOn, c.EndsOn, c.WeekdayMinutes});
  std::vector<worktimelaw::Agreement> windows;
  windows.reserve(agreements.size());
  for (const Agreement& a : agreements) windows.push_back({a.StartsOn, a.EndsOn, a.FictitiousMinutes});
  // Only the days of the range are read.
  std::map<std::string, worktimelaw::Recorded> days;
  for (auto it = recorded.lower_bound(std::string(first)); it != recorded.end() && it->first <= last; ++it) {
    const Recorded& r = it->second;
    // Keys arrive in ascending order, so the hint at the end spares a search for each insert.
    days.emplace_hint(days.end(), it->first,
                      worktimelaw::Recorded{r.Minutes, r.Kind, r.AbsenceStartTime, r.AbsenceEndTime});
  }
  std::set<std::string> holidaySet;
  for (const auto& [date, on] : holidays) {
    // The callee tests only whether a date is in the set, so dates marked false must stay out of
    // it.
    if (on) holidaySet.insert(holidaySet.end(), date);
  }
  return worktimelaw::Summarize(first, last, periods, days, holidaySet, windows);
}

Result<Statement> Compute(const Input& in) {
  auto month = MonthSpan(in.Month);
  if (!month) return month.error();
  const auto& [first, last] = *month;
  // PeriodTargetMinutes takes the first covering entry, so the order set here decides between
  // overlapping contracts or agreements.
  const std::vector<Contract> contracts = OrderedContracts(in.Contracts);
  const std::vector<Agreement> agreements = OrderedAgreements(in.Agreements);

  dateRange range = clip(contracts, first, last);
  // Must follow clip, as it only extends the range. It brings in days recorded outside any
  // contract, which would otherwise be missing from the totals.
  widen(range, in.Recorded, first, last);
  auto sum = Summarize(contracts, agreements, in.Recorded, in.Holidays, range.first, range.last);
  if (!sum) return sum.error();

  Statement st;
  st.StartsOn = range.first;
  st.EndsOn = range.last;
  st.Month = first;
  st.TargetMinutes = sum->TargetMinutes;
  st.RecordedMinutes = sum->RecordedMinutes;
  st.DifferenceMinutes = sum->BalanceMinutes;
  st.Contracts = segmentsOf(contracts, range.first, range.last);
  st.Agreements = segmentsOf(agreements, range.first, range.last);
  st.HolidaysKnown = in.HolidaysKnown;
  st.AzgChecked = in.Limits;

  absenceLedger ledger;
  // Stays absent until a vacation day with minutes turns up, so no vacation differs from 0 minutes
  // taken.
  std::optional<int64_t> taken;
  st.Days.reserve(sum->Days.size());
  for (const worktimelaw::Day& sd : sum->Days) {
    auto rec = in.Recorded.find(sd.Day);
    const Recorded* r = rec == in.Recorded.end() ? nullptr : &rec->second;
    auto hol = in.Holidays.find(sd.Day);
    const bool holiday = hol != in.Holidays.end() && hol->second;
    Day& day = st.Days.emplace_back();
    day.Day = sd.Day;
    day.Kind = sd.Kind;
    day.TargetMinutes = sd.TargetMinutes;
    day.RecordedMinutes = sd.RecordedMinutes;
    day.AbsenceMinutes = sd.AbsenceMinutes;
    if (r) {
      day.Spans = spansOf(r->Entries);
      day.BreakMinutes = breakMinutesOf(r->Entries);
      day.Note = r->Note;
    }
    day.IsHoliday = holiday;
    const Contract* contract = ContractAt(contracts, sd.Day);
    if (!contract) st.HasGap = true;
    // Summarize drops the absence minutes on a holiday but keeps the kind, so without the holiday
    // test the ledger would still count a day of absence.
    if (daykind::IsAbsence(sd.Kind) && !holiday) {
      ledger.add(sd, contract, AgreementAt(agreements, sd.Day));
      if (sd.Kind == daykind::kUrlaub && sd.AbsenceMinutes) taken = taken.value_or(0) + *sd.AbsenceMinutes;
    }
  }

  // Declared outside the block because flex.Excluded points into it until applyFlextime returns.
  DayExclusions exclusions;
  if (in.Limits) {
    const auto [from, to] = weeksAround(first, last);
    exclusions = exclusionsIn(agreements, in.Recorded, from, to);
    Findings merged = dayViolations(in.Recorded, st.Days);
    for (Day& day : st.Days) {
      if (auto it = exclusions.Minutes.find(day.Day); it != exclusions.Minutes.end()) day.ExcludedMinutes = it->second;
      if (auto it = exclusions.Findings.find(day.Day); it != exclusions.Findings.end()) {
        // Creates the day's list if there is none yet; flextime findings go behind those already
        // there.
        auto& list = merged[day.Day];
        list.insert(list.end(), it->second.begin(), it->second.end());
      }
      // Copied only after the append above, so the day shows both sorts of findings.
      if (auto it = merged.find(day.Day); it != merged.end()) day.Violations = it->second;
    }
    // Runs after the loop, so it receives the lists with the flextime findings merged in.
    st.AzgViolationDays = azgViolationDays(merged);
  }

  st.Absences = ledger.totals();
  st.VacationBalance = in.VacationBalance;
  st.VacationTakenMinutes = taken;
  st.Overtime = overtimeOf(ledger.lieuMinutes(), ForfeitedIn(in.Forfeitures, first, last), in, st);

  const bool reportedBySettlement = settlementReported(st, in);
  FlextimeInputs flex;
  // These are pointers to locals and to the input, valid only during this call.
  flex.Agreements = &agreements;
  flex.Recorded = &in.Recorded;
  // Null when limits are not checked, which differs from an empty map, where nothing was excluded.
  flex.Excluded = in.Limits ? &exclusions.Minutes : nullptr;
  flex.Forfeitures = &in.Forfeitures;
  flex.First = first;
  flex.Last = last;
  flex.RecordedInMonth = proposable(st, in);
  flex.Limits = in.Limits;
  // False when there is no source, and for a month inside a settlement that ends in another month.
  flex.Reported = st.Overtime.Source == kSourceProposal || reportedBySettlement;
  flex.SettledOn = reportedBySettlement ? in.Settlement->EndsOn : std::string();
  // A settlement that ends in this month supplies its closing balance as the base; otherwise the
  // opening balance is used.
  flex.BaseMinutes = reportedBySettlement ? st.Overtime.ClosingMinutes : st.Overtime.OpeningMinutes;
  // Runs last, because it takes the statement with its days and overtime account already filled.
  applyFlextime(st, flex);
  return st;
}

}  // namespace daze::worktimestatement
