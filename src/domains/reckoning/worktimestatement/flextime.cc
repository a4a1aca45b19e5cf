// The month's flextime: period ends inside the month, the settled, open and
// reported periods, balances on a day, excluded minutes and the week totals judged.
#include "domains/reckoning/worktimestatement/flextime.h"

#include <algorithm>

#include "domains/reckoning/worktimelaw/finding.h"
#include "domains/reckoning/worktimelaw/rules.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::worktimestatement {

namespace {

using vacation::Date;

// One period end inside the month and the agreement whose period ends there.
struct boundary {
  std::string day;
  // Points into the caller's agreement list, which must outlive the boundary and stay unchanged.
  const Agreement* row = nullptr;
};

// The agreements with a reckoning period that overlap the month, in the
// order given.
std::vector<const Agreement*> agreementRows(const std::vector<Agreement>& agreements, std::string_view first,
                                            std::string_view last) {
  std::vector<const Agreement*> rows;
  for (const Agreement& a : agreements) {
    // Keeps the given order, so with agreements ordered by start the last row is the one that
    // starts latest; reportedPeriod relies on this.
    if (a.PeriodMonths > 0 && a.StartsOn <= last && (a.EndsOn.empty() || a.EndsOn >= first)) rows.push_back(&a);
  }
  return rows;
}

// The period ends of one agreement from first to last.
void rowBoundaries(const Agreement& a, Date first, Date last, std::vector<boundary>& out) {
  auto start = vacation::parseDate(a.StartsOn);
  if (!start || a.PeriodMonths <= 0) return;
  std::optional<Date> end = a.EndsOn.empty() ? std::nullopt : vacation::parseDate(a.EndsOn);
  // Periods before the range end before it: start the count a period short
  // of the range.
  int64_t k = std::max<int64_t>(1, (vacation::monthIndex(first) - vacation::monthIndex(*start)) / a.PeriodMonths - 1);
  for (;; k++) {
    // Counts from the agreement's start each time, so a short month does not shift later periods:
    // monthly from 31 January, the second period starts on 29 February 2024 and the third on 31
    // March. With a start of 2024-01-15 and three months, the first candidate is 2024-04-14.
    Date candidate = vacation::prevDay(AddMonths(*start, k * a.PeriodMonths));
    if (candidate > last) break;
    if (candidate < first) continue;
    // A period cut short by the agreement's end is no boundary. An end date that cannot be read
    // gives no boundaries, unlike an empty one, which means open.
    if (!a.EndsOn.empty() && (!end || candidate > *end)) continue;
    out.push_back({vacation::stampDate(candidate), &a});
  }
}

std::vector<boundary> boundariesIn(const std::vector<const Agreement*>& rows, std::string_view first,
                                   std::string_view last) {
  std::vector<boundary> out;
  auto f = vacation::parseDate(first);
  auto l = vacation::parseDate(last);
  if (!f || !l) return out;
  for (const Agreement* a : rows) rowBoundaries(*a, *f, *l, out);
  // Settlement runs in date order and the last boundary decides the reported period, so the rows'
  // boundaries must be mixed by day.
  std::stable_sort(out.begin(), out.end(), [](const boundary& a, const boundary& b) { return a.day < b.day; });
  return out;
}

Flextime periodOf(const PeriodSpan& p, const Agreement& a) {
  Flextime f;
  f.PeriodStartsOn = p.StartsOn;
  f.PeriodEndsOn = p.EndsOn;
  f.PeriodMonths = a.PeriodMonths;
  f.CreditCapMinutes = a.CreditCapMinutes;
  f.DebitCapMinutes = a.DebitCapMinutes;
  return f;
}

// The period that ends on the boundary day.
std::optional<Flextime> settledPeriod(const boundary& b) {
  auto p = flextimePeriod(b.day, *b.row);
  if (!p) return std::nullopt;
  return periodOf(*p, *b.row);
}

// The period running at the month's end (or the agreement's, when earlier),
// cut to the agreement's end.
std::optional<Flextime> openPeriod(std::string_view last, const Agreement& a) {
  std::string ref(last);
  // For an agreement that ends on 10 June in a month ending 30 June, the period is looked up for
  // 10 June.
  if (!a.EndsOn.empty() && a.EndsOn < ref) ref = a.EndsOn;
  auto p = flextimePeriod(ref, a);
  if (!p) return std::nullopt;
  if (!a.EndsOn.empty() && a.EndsOn < p->EndsOn) p->EndsOn = a.EndsOn;
  if (p->EndsOn < p->StartsOn) return std::nullopt;
  return periodOf(*p, a);
}

std::optional<Flextime> reportedPeriod(const FlextimeInputs& in, const std::vector<const Agreement*>& rows,
                                       const std::vector<boundary>& boundaries) {
  // Both ways need a non-empty list: boundaries is tested here, while rows must be checked by the
  // caller, as applyFlextime does.
  if (in.Reported && !boundaries.empty()) return settledPeriod(boundaries.back());
  return openPeriod(in.Last, *rows.back());
}

// The balance at the end of a day. Without a settled-on date it runs
// forward from the base (the month's opening balance) over the month's days;
// with one it counts back from the settled closing balance.
int64_t balanceOn(std::string_view day, const Statement& st, const FlextimeInputs& in) {
  if (!in.RecordedInMonth) return in.BaseMinutes;
  const std::string& settled = in.SettledOn;
  int64_t b = in.BaseMinutes;
  for (const Day& d : st.Days) {
    // With a settlement on the 10th, the balance of the 15th adds days 11 to 15 and that of the
    // 5th takes off days 6 to 10. For the settled day itself the base comes back unchanged.
    if (d.Day > settled && d.Day <= day) b += dayBalanceMinutes(d);
    else if (d.Day > day && d.Day <= settled) b -= dayBalanceMinutes(d);
  }
  if (in.Forfeitures) {
    for (const Forfeiture& f : *in.Forfeitures) {
      // Earlier months' forfeitures are in the opening balance already.
      if (f.Day < in.First) continue;
      // A forfeiture dated on the asked day is not part of that day's balance: going forward only
      // earlier ones are added, and going back those from that day on are taken out.
      if (f.Day > settled && f.Day < day) b += f.Minutes;
      else if (f.Day >= day && f.Day < settled) b -= f.Minutes;
    }
  }
  return b;
}

// Overwrites the settlement fields on each call, so after several boundaries the record holds the
// last one.
void settleAt(const Statement& st, Flextime& rec, const boundary& b, const FlextimeInputs& in) {
  const int64_t balance = balanceOn(b.day, st, in);
  const Agreement& a = *b.row;
  rec.SettledOn = b.day;
  rec.ClosingBalanceMinutes = balance;
  // The debit cap is a positive number. With caps of 600 credit and 300 debit, a balance of 750
  // carries 600 with 150 excess, and a balance of -400 carries -300 with 100 over the debit cap.
  rec.CarriedMinutes = std::max(std::min(balance, a.CreditCapMinutes), -a.DebitCapMinutes);
  rec.ExcessMinutes = std::max<int64_t>(0, balance - a.CreditCapMinutes);
  rec.OverDebitMinutes = std::max<int64_t>(0, -balance - a.DebitCapMinutes);
}

int64_t excludedOn(const FlextimeInputs& in, const std::string& date) {
  if (!in.Excluded) return 0;
  auto it = in.Excluded->find(date);
  return it == in.Excluded->end() ? 0 : it->second;
}

// Recorded minutes less excluded minutes of the week from monday.
int64_t weekMinutes(const std::string& monday, const FlextimeInputs& in) {
  auto m = vacation::parseDate(monday);
  if (!m) return 0;
  int64_t sum = 0;
  for (int i = 0; i < 7; i++) {
    // Walks all seven days even across the month's edge, so the recorded map has to reach beyond
    // the month for full week sums.
    std::string date = vacation::stampDate(vacation::addDays(*m, i));
    auto it = in.Recorded->find(date);
    if (it != in.Recorded->end()) sum += it->second.Minutes;
    sum -= excludedOn(in, date);
  }
  return sum;
}

void observePeriod(const Statement& st, Flextime& rec, const FlextimeInputs& in) {
  if (!in.Limits) return;
  for (const Day& d : st.Days) {
    // Only statement days inside the record's period count here, whereas the week findings below
    // cover all judged weeks of the month.
    if (d.Day >= rec.PeriodStartsOn && d.Day <= rec.PeriodEndsOn) rec.MonthExcludedMinutes += d.ExcludedMinutes;
  }
  std::vector<int64_t> weeks;
  for (const std::string& monday : judgedMondays(in.First, in.Last, *in.Agreements)) {
    weeks.push_back(weekMinutes(monday, in));
  }
  rec.MonthFindings = worktimelaw::FindingStrings(worktimelaw::CheckFlextimeWeeks(weeks));
}

}  // namespace

Date AddMonths(Date d, int64_t months) { return vacation::addMonths(d, months); }

int64_t BalanceMinutes(int64_t recorded, std::optional<int64_t> target, std::optional<int64_t> absence,
                       std::string_view kind) {
  int64_t b = recorded - target.value_or(0);
  // Time off in lieu uses up balance: 240 recorded, 240 target and 240 absence minutes give -240,
  // while another absence kind gives 0.
  if (absence && daykind::IsLieu(kind)) b -= *absence;
  return b;
}

int64_t dayBalanceMinutes(const Day& day) {
  return BalanceMinutes(day.RecordedMinutes, day.TargetMinutes, day.AbsenceMinutes, day.Kind);
}

// Ignores the agreement's end, so the result can run past it; openPeriod does the cutting.
std::optional<PeriodSpan> flextimePeriod(std::string_view date, const Agreement& agreement) {
  auto start = vacation::parseDate(agreement.StartsOn);
  auto d = vacation::parseDate(date);
  const int64_t months = agreement.PeriodMonths;
  // The check on months also guards the division and the loops below, which would not advance with
  // zero.
  if (!start || !d || *d < *start || months <= 0) return std::nullopt;
  // A first estimate from month numbers alone, corrected by the loops. From 2024-01-15 with three
  // months, 2024-04-10 gives n = 1, but that period starts on 15 April, so n drops to 0 and the
  // span is 2024-01-15 to 2024-04-14.
  int64_t n = (vacation::monthIndex(*d) - vacation::monthIndex(*start)) / months;
  while (n > 0 && AddMonths(*start, n * months) > *d) n--;
  while (AddMonths(*start, (n + 1) * months) <= *d) n++;
  return PeriodSpan{vacation::stampDate(AddMonths(*start, n * months)),
                    vacation::stampDate(vacation::prevDay(AddMonths(*start, (n + 1) * months)))};
}

std::vector<std::string> judgedMondays(std::string_view first, std::string_view last,
                                       const std::vector<Agreement>& agreements) {
  std::vector<std::string> out;
  auto f = vacation::parseDate(first);
  if (!f) return out;
  const int index = vacation::weekdayIndex(*f);
  // For May 2024, which starts on a Wednesday, this adds 2024-04-29 if no agreement covers 30
  // April; the loop then adds 6, 13, 20 and 27 May.
  if (index != 0 && !AgreementAt(agreements, vacation::stampDate(vacation::prevDay(*f)))) {
    out.push_back(vacation::stampDate(vacation::mondayOf(*f)));
  }
  for (Date m = index == 0 ? *f : vacation::addDays(*f, 7 - index);; m = vacation::addDays(m, 7)) {
    std::string text = vacation::stampDate(m);
    if (text > last) break;
    out.push_back(std::move(text));
  }
  return out;
}

DayExclusions Exclusions(const std::vector<Agreement>& agreements, const std::map<std::string, Recorded>& recorded) {
  return exclusionsIn(agreements, recorded, "", "");
}

DayExclusions exclusionsIn(const std::vector<Agreement>& agreements, const std::map<std::string, Recorded>& recorded,
                           std::string_view from, std::string_view to) {
  DayExclusions out;
  if (agreements.empty()) return out;
  // upper_bound keeps the day `to` itself in the range. `from` must not lie after a given `to`, or
  // the loop would start behind its end.
  auto end = to.empty() ? recorded.end() : recorded.upper_bound(std::string(to));
  for (auto it = recorded.lower_bound(std::string(from)); it != end; ++it) {
    const auto& [date, r] = *it;
    const Agreement* a = AgreementAt(agreements, date);
    // A frame whose start is not before its end counts as no frame, and the day is left out.
    if (!a || a->FrameStartsMinutes >= a->FrameEndsMinutes) continue;
    worktimelaw::Frame frame{a->FrameStartsMinutes, a->FrameEndsMinutes, a->WholeDayConsumption};
    worktimelaw::FlextimeDay day = worktimelaw::CheckFlextimeDay(frame, r.Minutes, attendanceOf(r.Entries));
    if (day.ExcludedMinutes > 0) out.Minutes[date] = day.ExcludedMinutes;
    if (!day.Findings.empty()) out.Findings[date] = worktimelaw::FindingStrings(day.Findings);
  }
  return out;
}

// Needs the statement's days filled in first, since balances and excluded minutes are read from
// them. The record is built aside and stored at the end, so an early return leaves the statement
// untouched.
void applyFlextime(Statement& st, const FlextimeInputs& in) {
  const std::vector<const Agreement*> rows = agreementRows(*in.Agreements, in.First, in.Last);
  if (rows.empty()) return;
  const std::vector<boundary> boundaries = boundariesIn(rows, in.First, in.Last);
  std::optional<Flextime> rec = reportedPeriod(in, rows, boundaries);
  if (!rec) return;
  observePeriod(st, *rec, in);
  if (in.Reported) {
    // Each balance is worked out from the base and the forfeitures, not from the carried minutes
    // of the boundary before. The last boundary is also the one reportedPeriod chose, so period
    // and settlement match.
    for (const boundary& b : boundaries) settleAt(st, *rec, b, in);
  }
  st.Flextime = std::move(rec);
}

}  // namespace daze::worktimestatement
