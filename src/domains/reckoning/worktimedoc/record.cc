// The print record of a monthly statement: one row per calendar day with the
// finding marks, the German labels of every code, the phrases of the
// contract and flextime tables and the totals.
#include <chrono>
#include <map>

#include "base/core/text.h"
#include "domains/reckoning/worktimelaw/finding.h"
#include "domains/reckoning/worktimelaw/rules.h"
#include "domains/reckoning/worktimedoc/statement.h"

namespace daze::worktimedoc {

namespace {

using render::Date;
using render::Duration;
using render::Number;
using render::Phrase;
using render::Text;
using render::Time;

// A code's label from a table, the code itself when the table lacks it.
std::string label(const std::map<std::string_view, std::string_view>& table, std::string_view code) {
  auto it = table.find(code);
  return std::string(it == table.end() ? code : it->second);
}

// The table is built on the first call and then kept. Its views point at string literals, which
// live as long as the program, so entries must not view temporary strings.
const std::map<std::string_view, std::string_view>& kinds() {
  static const std::map<std::string_view, std::string_view> t = {
      {"arbeitszeit", "Arbeitszeit"},     {"urlaub", "Urlaub"},
      {"zeitausgleich", "Zeitausgleich"}, {"krank", "Krankenstand"},
      {"pflege", "Pflegefreistellung"},   {"sonderurlaub", "Sonderurlaub"},
      {"unbezahlt", "unbezahlt"},         {"karenz", "Karenz"},
  };
  return t;
}

// Holds short forms for the absence kinds; "arbeitszeit" has no entry, so shortKindLabel falls
// back to the full table for it.
const std::map<std::string_view, std::string_view>& shortKinds() {
  static const std::map<std::string_view, std::string_view> t = {
      {"urlaub", "Urlaub"},           {"zeitausgleich", "ZA"}, {"krank", "Krank"},   {"pflege", "Pflege"},
      {"sonderurlaub", "Sonderurl."}, {"unbezahlt", "Unbez."}, {"karenz", "Karenz"},
  };
  return t;
}

constexpr std::string_view kDash = "—";

Text T(std::string s) { return Text{std::move(s)}; }
Duration Minutes(int64_t m) { return Duration{static_cast<int32_t>(m)}; }

// An unreadable or empty text yields a default Date instead of an error, so one bad date does not
// stop the whole record.
Date dateOf(std::string_view s) {
  Result<Date> d = render::ParseDate(s);
  return d.ok() ? *d : Date{};
}

std::optional<Time> timeOf(std::string_view s) {
  Result<Time> t = render::ParseTime(s);
  if (!t.ok()) return std::nullopt;
  return *t;
}

// Zero and negative amounts become an absent value, which keeps "nothing to state" apart from a
// stated duration of 0.
std::optional<Duration> positive(int64_t m) {
  if (m <= 0) return std::nullopt;
  return Minutes(m);
}

// A count followed by its noun in singular or plural.
Phrase countPhrase(int64_t n, std::string_view one, std::string_view many) {
  // The nouns bring their own leading space because the parts are simply lined up. Just 1 takes
  // the singular; 0 takes the plural.
  return Phrase{.Parts = {Number{.Units = n}, T(std::string(n == 1 ? one : many))}};
}

// Zero or fewer days give a phrase without parts. 1 gives " Tag" after the number and 3 gives "
// Tagen".
Phrase dayPhrase(int64_t n) {
  if (n <= 0) return {};
  return countPhrase(n, " Tag", " Tagen");
}

// Exact num/den in hundredths, halves away from zero.
std::optional<Number> hundredths(__int128 num, __int128 den) {
  if (den == 0) return std::nullopt;
  // The sign moves to the numerator because the rounding test below compares against den and needs
  // it positive.
  if (den < 0) num = -num, den = -den;
  const __int128 p = num * 100;
  __int128 q = p / den;
  const __int128 r = p % den;
  // Division truncates toward zero and the remainder has the sign of p, so its magnitude is
  // compared with half of den. 1/8 gives p = 100, q = 12, r = 4, and 2 * 4 >= 8 lifts q to 13,
  // that is 0.13. The direction comes from p, not q, as q can be 0: -1/200 gives q = 0, r = -100
  // and ends at -1, that is -0.01.
  if (2 * (r < 0 ? -r : r) >= den) q += p < 0 ? -1 : 1;
  return Number{.Units = static_cast<int64_t>(q), .Scale = 2};
}

// Defined as the complement of the flextime kinds, so an unknown kind, or even an empty text,
// counts as a law finding and still gets a mark.
bool isLawFinding(std::string_view v) { return !worktimelaw::IsFlextimeViolation(worktimelaw::KindOf(v)); }
bool isFlextimeFinding(std::string_view v) { return worktimelaw::IsFlextimeViolation(worktimelaw::KindOf(v)); }

template <class Pred>
bool any(const std::vector<std::string>& findings, Pred p) {
  for (const std::string& f : findings) {
    if (p(f)) return true;
  }
  return false;
}

// Each group of findings adds its sign once, however many findings it has, with "!" before "*". A
// day with both gives "!* " including the separating space; a day without findings gives an empty
// string.
std::string violationMark(const std::vector<std::string>& findings) {
  std::string mark;
  if (any(findings, isLawFinding)) mark += "!";
  if (any(findings, isFlextimeFinding)) mark += "*";
  if (!mark.empty()) mark += " ";
  return mark;
}

using worktimestatement::Day;

std::vector<builtins::WorktimeDay> dayRows(const Statement& s, const Date& month) {
  // Maps date text to days owned by the statement, so the pointers hold while s lives. A day is
  // found just when its text equals what Date::String writes for that date. If two days share a
  // date, emplace keeps the first.
  std::map<std::string, const Day*, std::less<>> byDate;
  for (const Day& d : s.Days) byDate.emplace(d.Day, &d);
  using namespace std::chrono;
  const year_month ym{year{month.Year}, std::chrono::month{static_cast<unsigned>(month.Month)}};
  // The calendar resolves the month's length, leap years included: February 2024 gives 29.
  const unsigned last = static_cast<unsigned>((ym / std::chrono::last).day());
  std::vector<builtins::WorktimeDay> rows;
  for (unsigned n = 1; n <= last; ++n) {
    const Date date{.Year = month.Year, .Month = month.Month, .Day = static_cast<int>(n)};
    const weekday wd{sys_days{ym / day{n}}};
    auto it = byDate.find(date.String());
    const Day* d = it == byDate.end() ? nullptr : it->second;
    builtins::WorktimeDay first{.Date = date};
    // The null test must come first, since d is read right after it. Dates without a recorded day
    // are subdued like weekends and holidays.
    first.IsSubdued.V = !d || d->IsHoliday || wd == Saturday || wd == Sunday;
    // A date the statement has no day for still gets its row, with nothing but the date and the
    // shading, so the month prints without holes.
    if (!d) {
      rows.push_back(std::move(first));
      continue;
    }
    first.Mark = T(violationMark(d->Violations));
    first.Break = Minutes(d->BreakMinutes);
    first.Recorded = Minutes(d->RecordedMinutes);
    first.Excluded = Minutes(d->ExcludedMinutes);
    first.Target = Minutes(d->TargetMinutes.value_or(0));
    // Absence and its kind are set together or not at all; a stored 0 is treated like a missing
    // value.
    if (d->AbsenceMinutes && *d->AbsenceMinutes != 0) {
      first.Absence = Minutes(*d->AbsenceMinutes);
      first.AbsenceKind = T(shortKindLabel(d->Kind));
    }
    // Spans in pairs: one row per pair, the first row carries the figures.
    for (size_t i = 0; i == 0 || i < d->Spans.size(); i += 2) {
      // The loop runs at least once, so a day without spans keeps its row of figures. Three spans
      // give two rows: the first with spans 0 and 1, then a continuation with span 2 and its
      // second pair unset. Continuations leave the figures out so that they don't appear twice.
      builtins::WorktimeDay row = i == 0 ? first : builtins::WorktimeDay{.Date = date, .IsContinuation = {true}};
      if (i > 0) row.IsSubdued = first.IsSubdued;
      if (i < d->Spans.size()) {
        row.From1 = timeOf(d->Spans[i].StartTime);
        row.To1 = timeOf(d->Spans[i].EndTime);
      }
      if (i + 1 < d->Spans.size()) {
        row.From2 = timeOf(d->Spans[i + 1].StartTime);
        row.To2 = timeOf(d->Spans[i + 1].EndTime);
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Both flags give "im Vertrag, auf Abrechnung". A snapshot with neither flag reads the same as no
// snapshot, a dash, and contractRow relies on that dash to leave the term out.
std::string supplementLabel(const std::optional<worktimestatement::SupplementSnapshot>& s) {
  if (!s) return std::string(kDash);
  std::string out;
  if (s->StatedInContract) out = "im Vertrag";
  if (s->StatedOnEveryPayslip) out += std::string(out.empty() ? "" : ", ") + "auf Abrechnung";
  return out.empty() ? std::string(kDash) : out;
}

builtins::WorktimeContract contractRow(const worktimestatement::ContractSnapshot& c) {
  builtins::WorktimeContract row{.StartsOn = dateOf(c.StartsOn), .EndsOn = dateOf(c.EndsOn)};
  int64_t week = 0;
  for (int64_t m : c.WeekdayMinutes) week += m;
  // The weekday minutes win; the reference week is used when they add up to 0. Five days of 462
  // minutes give 2310, that is 38.5 hours.
  row.WeekHours = Minutes(week == 0 ? c.ReferenceMinutesPerWeek : week);
  // The percentage is stored in hundredths, so 50 becomes 5000. Zero or less leaves the workload
  // unset.
  if (c.WorkloadPercent > 0) row.Workload = render::Percent{.V = static_cast<int32_t>(c.WorkloadPercent * 100)};
  if (c.WeeklyWageCents) row.WeeklyWage = render::Money{*c.WeeklyWageCents};
  const std::string supplement = supplementLabel(c.Supplement);
  row.Supplement = T(supplement);
  row.Reduction = T(c.Reduction.empty() ? std::string(kDash) : reductionLabel(c.Reduction));
  row.Deduction = T(c.HoursDeductionAgreed ? "Stunden" : "Tagen");

  // Each inner list is one term, which may span several values. This keeps the wage label and its
  // amount together, with separators going between terms.
  std::vector<std::vector<render::Value>> parts;
  if (c.WeeklyWageCents) parts.push_back({T("Wochenlohn € "), render::Money{*c.WeeklyWageCents}});
  if (supplement != kDash) parts.push_back({T("Zuschlag " + supplement)});
  // "not-applicable" has to be excluded by its code, because its label is a dash and would
  // otherwise show up as a term.
  if (!c.Reduction.empty() && c.Reduction != "not-applicable") parts.push_back({T(reductionLabel(c.Reduction))});
  if (c.HoursDeductionAgreed) parts.push_back({T("Urlaub in Stunden")});
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) row.Terms.Parts.push_back(T(" · "));
    for (render::Value& v : parts[i]) row.Terms.Parts.push_back(std::move(v));
  }
  return row;
}

// Index 0 is Monday. Days with no minutes are skipped, so {480, 480, 0, 0, 240, 0, 0} lists Mo, Di
// and Fr; a week without any minutes reads "keine".
Phrase weekPattern(const std::array<int64_t, 7>& minutes) {
  static constexpr std::array<std::string_view, 7> kNames = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  Phrase p;
  for (size_t i = 0; i < minutes.size(); ++i) {
    if (minutes[i] <= 0) continue;
    if (!p.Parts.empty()) p.Parts.push_back(T(", "));
    p.Parts.push_back(T(std::string(kNames[i]) + " "));
    p.Parts.push_back(Minutes(minutes[i]));
  }
  if (p.Parts.empty()) p.Parts.push_back(T("keine"));
  return p;
}

// Splits minutes counted from midnight: 510 gives 8:30. Nothing wraps, so 1440 gives hour 24.
Time clock(int64_t minutes) {
  return Time{.Hour = static_cast<int>(minutes / 60), .Minute = static_cast<int>(minutes % 60)};
}

builtins::WorktimeAgreement agreementRow(const worktimestatement::Agreement& a) {
  builtins::WorktimeAgreement row{.StartsOn = dateOf(a.StartsOn),
                                  .EndsOn = dateOf(a.EndsOn),
                                  .Period = countPhrase(a.PeriodMonths, " Monat", " Monate"),
                                  .CreditCap = Minutes(a.CreditCapMinutes),
                                  .DebitCap = Minutes(a.DebitCapMinutes),
                                  .Pattern = weekPattern(a.FictitiousMinutes)};
  // The frame is filled in just when it starts before it ends; equal values, such as two zeros,
  // leave both times at their defaults.
  if (a.FrameStartsMinutes < a.FrameEndsMinutes) {
    row.FrameStart = clock(a.FrameStartsMinutes);
    row.FrameEnd = clock(a.FrameEndsMinutes);
  }
  // The daily limit is not in the snapshot but derived by the worktimelaw rules from the whole-day
  // consumption setting, so the printout follows those rules.
  row.DailyMax = Minutes(worktimelaw::Frame{.WholeDayConsumption = a.WholeDayConsumption}.NormalDailyMinutes());
  return row;
}

// The statement is needed beside the flextime block because the converted minutes and the flag for
// an unstated balance are kept there. Closing is filled in either way, so a reader of the record
// must check BalanceNotStated before using it.
builtins::WorktimeFlextime flextimeBlock(const worktimestatement::Flextime& f, const Statement& s) {
  builtins::WorktimeFlextime out{.PeriodStartsOn = dateOf(f.PeriodStartsOn),
                                 .PeriodEndsOn = dateOf(f.PeriodEndsOn),
                                 .MonthExcluded = positive(f.MonthExcludedMinutes),
                                 .SettledOn = dateOf(f.SettledOn),
                                 .BalanceNotStated = {s.FlextimeBalanceNotStated},
                                 .Closing = Minutes(f.ClosingBalanceMinutes),
                                 .Excess = positive(f.ExcessMinutes),
                                 .OverDebit = positive(f.OverDebitMinutes),
                                 .Converted = positive(s.FlextimeConvertedMinutes)};
  for (const std::string& text : f.MonthFindings) {
    // Texts that don't parse and findings of other kinds are passed over. With the text form
    // kind:minutes:limit, a tail of ":3120:2880" gives Minutes 3120 and Limit 2880.
    std::optional<worktimelaw::Finding> found = worktimelaw::ParseFinding(text);
    if (!found || found->Kind != worktimelaw::kGleitzeitwoche) continue;
    out.Findings.push_back({.Limit = Minutes(found->Limit), .Minutes = Minutes(found->Minutes)});
  }
  return out;
}

}  // namespace

std::string kindLabel(std::string_view code) { return label(kinds(), code); }

// Looks in the short table, then the full one, then returns the code itself: "krank" gives
// "Krank", "arbeitszeit" gives "Arbeitszeit".
std::string shortKindLabel(std::string_view code) {
  auto it = shortKinds().find(code);
  return it == shortKinds().end() ? kindLabel(code) : std::string(it->second);
}

std::string reductionLabel(std::string_view code) {
  static const std::map<std::string_view, std::string_view> t = {
      {"elternteilzeit", "Elternteilzeit"}, {"herabsetzung-avrag", "Herabsetzung (AVRAG)"}, {"not-applicable", kDash}};
  return label(t, code);
}

std::string sourceLabel(std::string_view code) {
  static const std::map<std::string_view, std::string_view> t = {
      {"settlement", "abgeschlossen"}, {"proposal", "offen"}, {"none", "nicht geführt"}};
  return label(t, code);
}

std::optional<Number> rational(const worktimestatement::Fraction& r) { return hundredths(r.Num, r.Den); }

Result<builtins::Worktime> Record(const Statement& s) {
  Result<Date> month = render::ParseDate(s.Month);
  if (!month.ok()) return Wrapf(month.error(), "worktimedoc: parse month {}", Quote(s.Month));
  builtins::Worktime w;
  w.Org = {.Name = T(s.Org.Name), .Street = T(s.Org.Street), .PostalCode = T(s.Org.PostalCode), .City = T(s.Org.City)};
  w.Employee = T(s.Employee.Name);
  // The day is forced to 1, whatever day the parsed month text names.
  w.Month = Date{.Year = month->Year, .Month = month->Month, .Day = 1};
  w.StartsOn = dateOf(s.StartsOn);
  w.EndsOn = dateOf(s.EndsOn);
  w.Days = dayRows(s, *month);

  // Breaks and exclusions are added up from the days and absence from the absence list, while the
  // recorded and target totals are taken from the statement as they stand. flagged counts days,
  // not findings: a day with two flextime findings adds 1.
  int64_t breaks = 0, excluded = 0, absence = 0, flagged = 0;
  for (const Day& d : s.Days) {
    breaks += d.BreakMinutes;
    excluded += d.ExcludedMinutes;
    if (any(d.Violations, isFlextimeFinding)) ++flagged;
  }
  for (const worktimestatement::AbsenceSnapshot& a : s.Absences) absence += a.Minutes;
  w.Sums = {.Break = Minutes(breaks),
            .Recorded = Minutes(s.RecordedMinutes),
            .Excluded = Minutes(excluded),
            .Target = Minutes(s.TargetMinutes),
            .Absence = Minutes(absence)};
  w.HasExcluded.V = excluded > 0;
  w.HasAbsence.V = absence > 0;
  w.Target = Minutes(s.TargetMinutes);
  w.Recorded = Minutes(s.RecordedMinutes);
  w.Difference = Minutes(s.DifferenceMinutes);
  for (const worktimestatement::AbsenceSnapshot& a : s.Absences) {
    w.Absences.push_back({.Kind = T(kindLabel(a.Kind)), .Minutes = Minutes(a.Minutes), .Days = rational(a.Days)});
  }

  const worktimestatement::Overtime& o = s.Overtime;
  // Difference is what remains of the earned minutes once the correction is taken out: 300 earned
  // with a correction of 60 gives 240, with one of -60 gives 360.
  w.Overtime = {.Source = T(sourceLabel(o.Source)),
                .Opening = Minutes(o.OpeningMinutes),
                .Earned = Minutes(o.EarnedMinutes),
                .Difference = Minutes(o.EarnedMinutes - o.CorrectionMinutes),
                .Payout = Minutes(o.PayoutMinutes),
                .Lieu = Minutes(o.LieuMinutes),
                .Closing = Minutes(o.ClosingMinutes)};
  // The note travels with the correction, so a note beside a correction of 0 is not carried over.
  if (o.CorrectionMinutes != 0) {
    w.Overtime.Correction = Minutes(o.CorrectionMinutes);
    w.Overtime.CorrectionNote = T(o.CorrectionNote);
  }
  if (s.Flextime) w.Flextime = flextimeBlock(*s.Flextime, s);

  if (s.VacationTakenMinutes && *s.VacationTakenMinutes > 0) w.VacationTaken = Minutes(*s.VacationTakenMinutes);
  const worktimestatement::BalanceSnapshot& v = s.VacationBalance;
  // Either figure is enough for a balance; the one that is missing stays unset.
  if (v.Minutes || v.Days) {
    builtins::WorktimeBalance b;
    // Minutes become hours by multiplying the denominator by 60, which keeps the fraction exact
    // until the single rounding: 2310/1 becomes 2310/60, that is 38.50. The cast comes before the
    // product so that it is computed in 128 bits.
    if (v.Minutes) b.Hours = hundredths(v.Minutes->Num, static_cast<__int128>(v.Minutes->Den) * 60);
    if (v.Days) b.Days = rational(*v.Days);
    w.VacationBalance = b;
  }

  for (const worktimestatement::ContractSnapshot& c : s.Contracts) {
    w.Contracts.push_back(contractRow(c));
    // One contract with a workload, or with any terms, is enough to set the flag for the whole
    // list. The terms test reads the row just appended, so it must follow the push.
    if (c.WorkloadPercent > 0) w.ContractWorkload.V = true;
    if (!w.Contracts.back().Terms.Parts.empty()) w.ContractTerms.V = true;
  }
  for (const worktimestatement::Agreement& a : s.Agreements) w.Agreements.push_back(agreementRow(a));
  w.AgreementsUnknown.V = s.AgreementsUnknown;
  w.Note = T(s.Note);
  w.Draft.V = s.Draft;
  w.ReleasedOn = dateOf(s.ReleasedOn);
  w.HolidaysUnknown.V = !s.HolidaysKnown;
  w.HasGap.V = s.HasGap;
  // The law count comes ready from the statement, whereas the flextime count is the one made in
  // the loop over the days above. Either phrase stays empty at 0.
  w.AzgViolationDays = dayPhrase(s.AzgViolationDays);
  w.FlextimeFlaggedDays = dayPhrase(flagged);
  w.Error = T(s.Error);
  w.ReleaseChanged.V = s.ReleaseChanged;
  return w;
}

}  // namespace daze::worktimedoc
