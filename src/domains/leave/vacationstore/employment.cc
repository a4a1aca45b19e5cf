// The engine's input read from the employment records of one employee.
#include <algorithm>
#include <map>

#include "base/core/errors.h"
#include "base/rational/ratcol/ratcol.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::vacationstore {

using namespace std::chrono;

namespace {

// Days are compared as text in this code, so a missing end is read as this day, which sorts after
// the other four-digit years. It serves comparisons only: contracts with an open end keep an empty
// EndsOn.
constexpr std::string_view kOpenEnd = "9999-12-31";

// A missing day reaches the engine's input as an empty string, so code that compares such days has
// to test for empty first.
std::string dayOrEmpty(const std::optional<Date>& d) { return d ? dayString(*d) : std::string(); }

// Each half of the fraction may be missing on its own and is then passed on as a null. The result
// is optional as well: most callers set their field only when it holds a value, while the
// carryover amounts take the optional as it is.
vacation::OptRat rat(const std::optional<int64_t>& num, const std::optional<int64_t>& den) {
  return ratcol::Rat(num ? ratcol::Int(*num) : ratcol::Null(), den ? ratcol::Int(*den) : ratcol::Null());
}

// Goes through sys_days so that month ends, leap days and year ends roll over: "2024-02-28" plus 1
// gives "2024-02-29", and "2024-01-01" minus 1 gives "2023-12-31". A day that does not parse gives
// an empty string, not an error.
std::string shiftDay(std::string_view day, int delta) {
  auto ymd = ParseDate(day);
  if (!ymd) return {};
  return dayString(sys_days(*ymd) + days(delta));
}

// The order is Monday to Sunday and is held only by position. All seven arguments have the same
// type, so two swapped days would still compile.
vacation::WeekMinutes weekOf(int64_t mon, int64_t tue, int64_t wed, int64_t thu, int64_t fri, int64_t sat,
                             int64_t sun) {
  return {mon, tue, wed, thu, fri, sat, sun};
}

// Tells a real work pattern from one whose weeks are all zero. One positive day in one week is
// enough.
bool anyAbove(const std::vector<vacation::WeekMinutes>& cycle) {
  for (const auto& w : cycle) {
    for (int64_t m : w) {
      if (m > 0) return true;
    }
  }
  return false;
}

// Both lists may be null, which means the period has no such rows. Recorded days take precedence
// over the weekly minutes, and a period with neither leaves the pattern at its default.
vacation::Contract contractOf(const staffstore::EmploymentPeriod& p,
                              const std::vector<staffstore::EmploymentPeriodCycleWeek>* weeks,
                              const std::vector<staffstore::EmploymentPeriodRecordedDay>* recorded) {
  vacation::Contract c;
  // Assigns only the Period part of the contract; the cast to the base keeps the other fields
  // untouched.
  static_cast<vacation::Period&>(c) = period(p.StartsOn, p.EndsOn);
  // Once there is a single recorded day, the period's weekly minutes and its cycle weeks are
  // ignored.
  if (recorded && !recorded->empty()) {
    for (const auto& r : *recorded) c.Pattern.Recorded.push_back({dayString(r.Day), r.Minutes});
  } else {
    // The minutes on the period itself are the first week of the cycle and the extra rows follow
    // in the order given, so a period with two extra rows has a cycle of three weeks.
    std::vector<vacation::WeekMinutes> cycle{
        weekOf(p.MinutesMon, p.MinutesTue, p.MinutesWed, p.MinutesThu, p.MinutesFri, p.MinutesSat, p.MinutesSun)};
    if (weeks) {
      for (const auto& w : *weeks) {
        cycle.push_back(
            weekOf(w.MinutesMon, w.MinutesTue, w.MinutesWed, w.MinutesThu, w.MinutesFri, w.MinutesSat, w.MinutesSun));
      }
    }
    // A cycle of nothing but zeros is not handed over, so the engine sees a contract without a
    // weekly pattern and not one with zero working minutes.
    if (anyAbove(cycle)) c.Pattern.Cycle = std::move(cycle);
  }
  c.ReferenceMinutesPerWeek = p.ReferenceMinutesPerWeek;
  c.HoursDeductionAgreed = p.HoursDeductionAgreed;
  c.Reduction = p.Reduction;
  c.WorkloadPercent = p.WorkloadPercent;
  if (auto w = rat(p.AgreedWeeksNum, p.AgreedWeeksDen)) c.AgreedWeeks = vacation::Weeks(*w);
  c.WeeklyWageCents = p.WeeklyWageCents;
  // The payslip answer counts only when the contract answer is known. If that one is known and the
  // payslip answer is missing, it is taken as false.
  if (p.SupplementStatedInContract) {
    c.Supplement = vacation::Supplement{.StatedInContract = *p.SupplementStatedInContract,
                                        .StatedOnEveryPayslip = p.SupplementStatedOnEveryPayslip.value_or(false)};
  }
  return c;
}

}  // namespace

std::string dayString(Date d) { return FormatDate(d); }

// Drops the year and its hyphen, the first five characters: "2025-03-31" becomes "03-31". A
// missing date gives an empty string.
std::string monthDayString(const std::optional<Date>& d) {
  if (!d) return {};
  return dayString(*d).substr(5);
}

std::string nextDay(std::string_view day) { return shiftDay(day, 1); }
std::string prevDay(std::string_view day) { return shiftDay(day, -1); }

vacation::Period period(Date starts, const std::optional<Date>& ends) {
  return vacation::Period{.StartsOn = dayString(starts), .EndsOn = dayOrEmpty(ends)};
}

// Both ends of an agreement are inclusive. If several cover the day, the first in list order wins.
// The pointer leads into the caller's vector and holds only as long as that vector is neither
// changed nor destroyed; null means no agreement covers the day.
const staffstore::FlextimeAgreement* agreementOn(const std::vector<staffstore::FlextimeAgreement>& agreements,
                                                std::string_view day) {
  for (const auto& a : agreements) {
    std::string start = dayString(a.StartsOn);
    std::string end = a.EndsOn ? dayString(*a.EndsOn) : std::string(kOpenEnd);
    if (start <= day && day <= end) return &a;
  }
  return nullptr;
}

// Cuts a contract so that within each piece the same agreements apply from the first day to the
// last. A contract open from 2024-01-01 with an agreement from 2024-03-01 to 2024-06-30 gets the
// cuts 01-01, 03-01 and 07-01. That makes three pieces: until 02-29, until 06-30, and open from
// 07-01; only the middle one carries fictitious minutes.
std::vector<vacation::Contract> splitByAgreements(const std::vector<staffstore::FlextimeAgreement>& agreements,
                                                  const vacation::Contract& contract) {
  if (agreements.empty()) return {contract};
  const std::string& start = contract.StartsOn;
  const std::string end = contract.EndsOn.empty() ? std::string(kOpenEnd) : contract.EndsOn;
  std::vector<std::string> cuts{start};
  auto take = [&](const std::string& day) {
    // The start is already in the list, and a cut after the end would open a piece outside the
    // contract. The test for empty drops a day that nextDay could not parse.
    if (!day.empty() && day > start && day <= end) cuts.push_back(day);
  };
  for (const auto& a : agreements) {
    take(dayString(a.StartsOn));
    // The agreement still covers its last day, so the next piece begins on the day after.
    if (a.EndsOn) take(nextDay(dayString(*a.EndsOn)));
  }
  // An agreement that ends on 06-30 and another that starts on 07-01 give the same cut twice.
  // unique removes only neighbours that are equal, so the sort has to come first; a duplicate left
  // in would make a piece that ends before it starts.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<vacation::Contract> pieces;
  for (size_t i = 0; i < cuts.size(); i++) {
    vacation::Contract piece = contract;
    piece.StartsOn = cuts[i];
    // A piece ends the day before the next one starts, which leaves neither gap nor overlap. The
    // last piece keeps the contract's own end, including an empty one for an open contract.
    piece.EndsOn = i + 1 < cuts.size() ? prevDay(cuts[i + 1]) : contract.EndsOn;
    // After a real split the piece's dates are no longer those of the contract, so the full span
    // is kept beside them. An uncut contract goes without it.
    if (cuts.size() > 1) piece.Declared = static_cast<const vacation::Period&>(contract);
    piece.FictitiousNormalMinutes.reset();
    // Testing the first day is enough, because every start and end of an agreement within the
    // contract is a cut and so no agreement changes inside a piece.
    if (const auto* a = agreementOn(agreements, piece.StartsOn)) {
      piece.FictitiousNormalMinutes =
          weekOf(a->FictitiousMinutesMon, a->FictitiousMinutesTue, a->FictitiousMinutesWed, a->FictitiousMinutesThu,
                 a->FictitiousMinutesFri, a->FictitiousMinutesSat, a->FictitiousMinutesSun);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Yields the contracts in the order of the employment periods, each split where flextime
// agreements begin or end. One period can therefore give several contracts. The first query that
// fails ends the load, and no partial list is returned.
Result<std::vector<vacation::Contract>> loadContracts(const Context& ctx, const dbx::Handle& q,
                                                      const std::string& employee_id, std::string_view country) {
  auto periods = staffstore::ListEmploymentPeriodsByEmployee(ctx, q.db(), employee_id);
  if (!periods.ok()) return periods.error();
  if (periods->empty()) return std::vector<vacation::Contract>{};
  auto weeks = staffstore::ListEmploymentPeriodCycleWeeksByEmployees(ctx, q.db(), {employee_id});
  if (!weeks.ok()) return weeks.error();
  auto recorded = staffstore::ListEmploymentPeriodRecordedDaysByEmployees(ctx, q.db(), {employee_id});
  if (!recorded.ok()) return recorded.error();
  // Cycle weeks and recorded days are read once for the whole employee and grouped by period here,
  // which spares a query for each period.
  std::map<std::string, std::vector<staffstore::EmploymentPeriodCycleWeek>> weeksOf;
  for (auto& w : *weeks) weeksOf[w.EmploymentPeriodID].push_back(std::move(w));
  std::map<std::string, std::vector<staffstore::EmploymentPeriodRecordedDay>> recordedOf;
  for (auto& r : *recorded) recordedOf[r.EmploymentPeriodID].push_back(std::move(r));
  for (auto& [_, list] : weeksOf) {
    // The position in this list becomes the position in the work cycle, so the order affects the
    // result. Rows with an equal SortOrder stay in the order the query gave.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.SortOrder < b.SortOrder; });
  }
  for (auto& [_, list] : recordedOf) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Day < b.Day; });
  }

  std::vector<staffstore::FlextimeAgreement> agreements;
  // For other countries the list stays empty, and splitByAgreements then returns each contract
  // whole.
  if (country == "at") {
    auto list = staffstore::ListFlextimeAgreementsByEmployee(ctx, q.db(), employee_id);
    if (!list.ok()) return list.error();
    agreements = std::move(*list);
  }

  std::vector<vacation::Contract> contracts;
  for (const auto& p : *periods) {
    // A period without rows is passed as null. The pointers lead into the two maps, which stay
    // unchanged throughout this loop.
    auto w = weeksOf.find(p.ID);
    auto r = recordedOf.find(p.ID);
    vacation::Contract c = contractOf(p, w == weeksOf.end() ? nullptr : &w->second,
                                      r == recordedOf.end() ? nullptr : &r->second);
    for (auto& piece : splitByAgreements(agreements, c)) contracts.push_back(std::move(piece));
  }
  return contracts;
}

// An employee without a leave profile gives an empty optional, which Recompute answers by deleting
// the statement. Any other failed read ends the load with its error, so the engine never works on
// half the records.
Result<std::optional<input>> loadInput(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) {
  sql::Queries own(q.db());
  auto profile = own.GetLeaveProfileByEmployee(ctx, employee_id);
  if (!profile.ok()) {
    if (Is(profile.error(), ErrNoRows)) return std::optional<input>();
    return profile.error();
  }
  const sql::LeaveProfile& p = *profile;
  input in;
  in.Country = p.Country;
  vacation::Employment& e = in.Employment;

  auto contracts = loadContracts(ctx, q, employee_id, p.Country);
  if (!contracts.ok()) return contracts.error();
  e.Contracts = std::move(*contracts);

  e.BornOn = dayOrEmpty(p.BornOn);
  // May stay empty here; Recompute then fills in the current day before it asks for holidays or
  // runs the engine.
  e.AsOf = dayOrEmpty(p.AsOf);
  // The switch needs both its day and its basis. With only one of them it is left out as if none
  // were recorded, and the exit below follows the same rule.
  if (p.CalendarSwitchOn && p.CalendarSwitchBasis) {
    e.CalendarSwitch = vacation::CalendarYearSwitch{
        .On = dayString(*p.CalendarSwitchOn),
        .Basis = *p.CalendarSwitchBasis,
        .TwelfthsForNewcomers = p.CalendarSwitchTwelfthsForNewcomers,
        .HigherMeasureInMajorityYear = p.CalendarSwitchHigherMeasureInMajorityYear};
  }
  if (p.ExitOn && p.ExitKind) e.Exit = vacation::Exit{.On = dayString(*p.ExitOn), .Kind = *p.ExitKind};
  if (p.AgreementBasis) {
    vacation::Agreement a;
    a.Basis = *p.AgreementBasis;
    if (auto r = rat(p.AgreementBaseDaysNum, p.AgreementBaseDaysDen)) a.BaseDays = vacation::Days(*r);
    if (auto r = rat(p.AgreementZusatzurlaubDaysNum, p.AgreementZusatzurlaubDaysDen)) {
      a.ZusatzurlaubDays = vacation::Days(*r);
    }
    a.Rounding = p.AgreementRounding;
    // The value "not-applicable" is kept only where the country's rules accept it, and is
    // otherwise turned into an empty rounding. Other values pass through unchanged, even if they
    // are not valid for the country.
    if (a.Rounding == "not-applicable" && !vacation::ValidRoundingRule(p.Country, a.Rounding)) a.Rounding.clear();
    // Only month and day are passed on, so the year stored with this date has no effect.
    a.CarryoverUntil = monthDayString(p.AgreementCarryoverUntil);
    a.CarryoverWithoutReason = p.AgreementCarryoverWithoutReason;
    a.IncapacityCarryoverMonths = p.AgreementIncapacityCarryoverMonths;
    a.AtLeastEquivalentOverall = p.AgreementAtLeastEquivalentOverall;
    if (auto r = rat(p.AgreementMaxCarryoverWeeksNum, p.AgreementMaxCarryoverWeeksDen)) {
      a.MaxCarryoverWeeks = vacation::Weeks(*r);
    }
    a.GraceMonths = p.AgreementGraceMonths;
    e.Agreement = std::move(a);
  }
  if (p.ParentalReductionDeclaredOn) {
    e.ParentalReduction = vacation::ParentalReduction{.DeclaredOn = dayString(*p.ParentalReductionDeclaredOn),
                                                      .OverGrantReduced = p.ParentalReductionOverGrantReduced};
  }

  auto absences = own.ListLeaveAbsences(ctx, p.ID);
  if (!absences.ok()) return absences.error();
  for (const auto& r : *absences) {
    vacation::Absence a;
    static_cast<vacation::Period&>(a) = period(r.StartsOn, r.EndsOn);
    a.Reason = r.Reason;
    a.Evidence = r.Evidence;
    // The engine learns only whether an evidence file is on record, not its hash or name.
    a.EvidenceAttached = r.EvidenceSha256.has_value();
    a.ContinuedPay = r.ContinuedPay;
    a.IncapacityPercent = r.IncapacityPercent;
    a.SelfInflicted = r.SelfInflicted;
    a.ConflictingWorkCausal = r.ConflictingWorkCausal;
    a.Events = r.Events;
    e.Absences.push_back(std::move(a));
  }

  // Only day kinds that draw on the leave quota count as booked leave. MarkStale uses the same
  // treatment to decide whether a change touches the statement, so the two must stay in step.
  std::vector<std::string> kinds = daykind::IDsWithTreatment(daykind::kQuota);
  auto booked = own.ListVacationBookingDays(ctx, {.EmployeeID = employee_id, .Kinds = kinds});
  if (!booked.ok()) return booked.error();

  auto payouts = own.ListLeavePayouts(ctx, p.ID);
  if (!payouts.ok()) return payouts.error();
  for (const auto& r : *payouts) {
    e.PaidOut.push_back({.On = dayString(r.PaidOn), .Weeks = vacation::Weeks(vacation::newRat(r.WeeksNum, r.WeeksDen))});
  }
  auto carryovers = own.ListLeaveCarryovers(ctx, p.ID);
  if (!carryovers.ok()) return carryovers.error();
  for (const auto& r : *carryovers) {
    vacation::Carryover c{.LeaveYearStartsOn = dayString(r.LeaveYearStartsOn), .Reason = r.Reason};
    // The units are independent of each other and are set without a test, so a unit that is not
    // recorded is handed over as a missing amount and not as zero.
    c.Amount.Weeks = vacation::Weeks(rat(r.WeeksNum, r.WeeksDen));
    c.Amount.Days = vacation::Days(rat(r.DaysNum, r.DaysDen));
    c.Amount.Minutes = vacation::Minutes(rat(r.MinutesNum, r.MinutesDen));
    e.Carryovers.push_back(std::move(c));
  }
  auto notices = own.ListLeaveNotices(ctx, p.ID);
  if (!notices.ok()) return notices.error();
  for (const auto& r : *notices) {
    vacation::Notice n{.LeaveYearStartsOn = dayString(r.LeaveYearStartsOn), .On = dayString(r.NotifiedOn)};
    if (auto v = rat(r.BalanceStatedWeeksNum, r.BalanceStatedWeeksDen)) n.BalanceStatedWeeks = vacation::Weeks(*v);
    if (auto v = rat(r.BalanceStatedDaysNum, r.BalanceStatedDaysDen)) n.BalanceStatedDays = vacation::Days(*v);
    n.DeliveryEvidence = r.DeliveryEvidence;
    n.DeliveryEvidenceAttached = r.DeliveryEvidenceSha256.has_value();
    e.Notices.push_back(std::move(n));
  }
  auto prior = own.ListLeavePriorService(ctx, p.ID);
  if (!prior.ok()) return prior.error();
  for (const auto& r : *prior) {
    vacation::PriorService s;
    s.StartsOn = dayOrEmpty(r.StartsOn);
    s.EndsOn = dayOrEmpty(r.EndsOn);
    s.Kind = r.Kind;
    s.Months = r.Months;
    s.InterruptionMonths = r.InterruptionMonths;
    s.EndedBy = r.EndedBy;
    s.Completed = r.Completed;
    s.Foreign = r.ForeignService;
    e.PriorService.push_back(std::move(s));
  }
  auto priorLeave = own.ListLeavePriorEmployerLeave(ctx, p.ID);
  if (!priorLeave.ok()) return priorLeave.error();
  for (const auto& r : *priorLeave) {
    e.PriorEmployerLeave.push_back({.LeaveYearStartsOn = dayString(r.LeaveYearStartsOn),
                                    .Days = vacation::Days(vacation::newRat(r.DaysNum, r.DaysDen)),
                                    .Evidence = r.Evidence});
  }
  auto disabled = own.ListLeaveSeverelyDisabled(ctx, p.ID);
  if (!disabled.ok()) return disabled.error();
  for (const auto& r : *disabled) e.SeverelyDisabled.push_back(period(r.StartsOn, r.EndsOn));
  auto nights = own.ListLeaveNightHeavyWork(ctx, p.ID);
  if (!nights.ok()) return nights.error();
  for (const auto& r : *nights) {
    e.NightHeavyWork.push_back({.LeaveYearStartsOn = dayString(r.LeaveYearStartsOn), .Nights = r.Nights});
  }
  // Tests whether an answer is recorded, not whether it is yes: a recorded false also reads the
  // household periods and sets the field.
  if (p.VerjaehrungEinredeWaived) {
    auto household = own.ListLeaveHausgemeinschaft(ctx, p.ID);
    if (!household.ok()) return household.error();
    vacation::Verjaehrung v{.EinredeWaived = *p.VerjaehrungEinredeWaived};
    for (const auto& r : *household) v.Hausgemeinschaft.push_back(period(r.StartsOn, r.EndsOn));
    e.Verjaehrung = std::move(v);
  }

  // The bookings stay beside the employment because Recompute needs them apart from it: for the
  // span of the holidays and for the step that consumes leave, after accrual has run.
  in.Booked = bookedDaysOf(*booked);
  return std::optional<input>(std::move(in));
}

// Hands on the query's error unchanged; unlike loadInput, it does not turn a missing row into an
// empty result.
Result<std::string> LeaveCountry(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).GetLeaveCountryByEmployee(ctx, employee_id);
}

}  // namespace daze::vacationstore
