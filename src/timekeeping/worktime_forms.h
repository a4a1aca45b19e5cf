// The parts of a monthly statement as the API answers them, mapped into the
// two forms derived from it: the printed statement (worktimedoc) and the
// snapshot a release freezes (worktimestatement). Their records carry the
// same member names, so each part is mapped here once for both; what only
// one form has (the day's date member, spans, findings as a list or joined
// text, the flextime block of an old payload) its caller adds. Included by
// the statement files only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apigen/parts/worktime_statements.h"
#include "apigen/shared.h"
#include "timekeeping/worktime.h"

namespace daze::timekeeping {

// A fraction in the form's own rational type.
template <class Ratio>
Ratio worktimeRatio(const apigen::Rational& r) {
  return Ratio{.Num = r.Num, .Den = r.Den};
}
template <class Ratio>
std::optional<Ratio> worktimeRatio(const std::optional<apigen::Rational>& r) {
  if (!r) return std::nullopt;
  return worktimeRatio<Ratio>(*r);
}

template <class Absence>
Absence worktimeAbsenceOf(const apigen::WorktimeAbsenceTotal& a) {
  using Ratio = decltype(Absence::Days);
  return Absence{.Kind = a.Kind, .Treatment = a.Treatment, .Minutes = a.Minutes, .Days = worktimeRatio<Ratio>(a.Days)};
}

template <class Contract>
Contract worktimeContractOf(const apigen::WorktimeContractSegment& c) {
  using Ratio = typename decltype(Contract::AgreedWeeks)::value_type;
  using Supplement = typename decltype(Contract::Supplement)::value_type;
  std::optional<Supplement> supplement;
  if (c.Supplement) {
    supplement = Supplement{.StatedInContract = c.Supplement->StatedInContract,
                            .StatedOnEveryPayslip = c.Supplement->StatedOnEveryPayslip};
  }
  return Contract{.StartsOn = c.StartsOn,
                  .EndsOn = c.EndsOn,
                  .WeekdayMinutes = worktimeWeek(c.WeekdayMinutes),
                  .ReferenceMinutesPerWeek = c.ReferenceMinutesPerWeek,
                  .WorkloadPercent = c.WorkloadPercent,
                  .AgreedWeeks = worktimeRatio<Ratio>(c.AgreedWeeks),
                  .HoursDeductionAgreed = c.HoursDeductionAgreed,
                  .WeeklyWageCents = c.WeeklyWageCents,
                  .Supplement = supplement,
                  .Reduction = c.Reduction};
}

template <class Agreement>
Agreement worktimeAgreementOf(const apigen::WorktimeAgreementSegment& a) {
  return Agreement{.StartsOn = a.StartsOn,
                   .EndsOn = a.EndsOn,
                   .PeriodMonths = a.PeriodMonths,
                   .CreditCapMinutes = a.CreditCapMinutes,
                   .DebitCapMinutes = a.DebitCapMinutes,
                   .FictitiousNormalMinutes = worktimeWeek(a.FictitiousNormalMinutes),
                   .FrameStartsMinutes = a.FrameStartsMinutes,
                   .FrameEndsMinutes = a.FrameEndsMinutes,
                   .WholeDayConsumption = a.WholeDayConsumption};
}

// A day's figures; its date member and spans are the caller's.
template <class Day>
Day worktimeDayFigures(const apigen::WorktimeDay& d) {
  Day out;
  out.Kind = d.Kind;
  out.TargetMinutes = d.TargetMinutes;
  out.RecordedMinutes = d.RecordedMinutes;
  out.AbsenceMinutes = d.AbsenceMinutes;
  out.ExcludedMinutes = d.ExcludedMinutes;
  out.BreakMinutes = d.BreakMinutes;
  out.IsHoliday = d.IsHoliday;
  out.Note = d.Note.value_or("");
  out.Violations = worktimeViolationCodes(d.Violations);
  return out;
}

// The flextime block's figures; its month findings are the caller's.
template <class Flextime>
Flextime worktimeFlextimeFigures(const apigen::WorktimeFlextime& f) {
  Flextime out;
  out.PeriodStartsOn = f.PeriodStartsOn;
  out.PeriodEndsOn = f.PeriodEndsOn;
  out.PeriodMonths = f.PeriodMonths;
  out.CreditCapMinutes = f.CreditCapMinutes;
  out.DebitCapMinutes = f.DebitCapMinutes;
  out.SettledOn = f.SettledOn.value_or("");
  out.ClosingBalanceMinutes = f.ClosingBalanceMinutes;
  out.CarriedMinutes = f.CarriedMinutes;
  out.ExcessMinutes = f.ExcessMinutes;
  out.OverDebitMinutes = f.OverDebitMinutes;
  out.MonthExcludedMinutes = f.MonthExcludedMinutes;
  return out;
}

// Each entry of an optional list mapped; none gives an empty list.
template <class Out, class In, class Fn>
std::vector<Out> worktimeEach(const std::optional<std::vector<In>>& list, Fn&& fn) {
  std::vector<Out> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const In& v : *list) out.push_back(fn(v));
  return out;
}

}  // namespace daze::timekeeping
