// Stored leave statements as the API writes them: the summary row of the
// leave statement list and the month-end rows, and an employee's whole
// statement, recomputed first when a change of leave marked it stale.
#include "domains/leave/vacation_statement.h"

#include "base/core/errors.h"
#include "domains/leave/columns.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "frame/frame.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::leave {

namespace {

// Copies stored statement rows into the API's types, field by field and without recalculating any
// figure. Each amount lies in six columns, which a macro collects by name and passes to one
// function. vacationSummary maps a row that has already been read, while vacationStatementOf does
// its own reading: the statement row, a recomputation if it is stale, then the years, segments,
// conversions and settlement stored under that row's ID.
apigen::LeaveAmount amount(const std::optional<int64_t>& weeks_num, const std::optional<int64_t>& weeks_den,
                           const std::optional<int64_t>& days_num, const std::optional<int64_t>& days_den,
                           const std::optional<int64_t>& minutes_num, const std::optional<int64_t>& minutes_den) {
  // The parameters run weeks, days, minutes, but the initialisers name Days, Minutes, Weeks, as
  // designated initialisers must follow the order of declaration. All six parameters have the same
  // type, so a swapped pair would still compile.
  return apigen::LeaveAmount{.Days = rationalOf(days_num, days_den),
                             .Minutes = rationalOf(minutes_num, minutes_den),
                             .Weeks = rationalOf(weeks_num, weeks_den)};
}

// The six columns of the amount `name` of a row.
#define DAZE_LEAVE_AMOUNT(row, name)                                                                     \
  amount((row).name##WeeksNum, (row).name##WeeksDen, (row).name##DaysNum, (row).name##DaysDen, \
         (row).name##MinutesNum, (row).name##MinutesDen)

// Start dates go through FormatDate and end dates through dateText, in line with
// statementDatesFit, which demands a start date but lets an end be missing.
apigen::VacationSegment segmentOf(const vacationstore::sql::VacationStatementSegment& s) {
  return apigen::VacationSegment{.Accrued = DAZE_LEAVE_AMOUNT(s, Accrued),
                                 .Contract = s.Contract,
                                 .EndsOn = dateText(s.EndsOn),
                                 .Entitlement = DAZE_LEAVE_AMOUNT(s, Entitlement),
                                 .Fraction = rationalOf(s.FractionNum, s.FractionDen),
                                 .Materialised = DAZE_LEAVE_AMOUNT(s, Materialised),
                                 .StartsOn = FormatDate(s.StartsOn)};
}

// Converts the year's own row only; its segments are separate rows that vacationStatementOf
// appends afterwards.
apigen::VacationLeaveYear yearOf(const vacationstore::sql::VacationStatementYear& y) {
  apigen::VacationLeaveYear out;
  out.StartsOn = FormatDate(y.StartsOn);
  out.EndsOn = dateText(y.EndsOn);
  out.Kind = y.Kind;
  out.Basis = y.Basis;
  out.FullMonths = y.FullMonths;
  out.Served = y.Served;
  out.KuerzungTwelfths = y.KuerzungTwelfths;
  out.Base = DAZE_LEAVE_AMOUNT(y, Base);
  out.Zusatzurlaub = DAZE_LEAVE_AMOUNT(y, Zusatzurlaub);
  out.Unrounded = DAZE_LEAVE_AMOUNT(y, Unrounded);
  out.Entitled = DAZE_LEAVE_AMOUNT(y, Entitled);
  out.Accrued = DAZE_LEAVE_AMOUNT(y, Accrued);
  out.Taken = DAZE_LEAVE_AMOUNT(y, Taken);
  out.NotClawbackable = DAZE_LEAVE_AMOUNT(y, NotClawbackable);
  out.Balance = DAZE_LEAVE_AMOUNT(y, Balance);
  out.Expirable = DAZE_LEAVE_AMOUNT(y, Expirable);
  out.Expired = DAZE_LEAVE_AMOUNT(y, Expired);
  out.ExitAliquot = DAZE_LEAVE_AMOUNT(y, ExitAliquot);
  out.Materialised = DAZE_LEAVE_AMOUNT(y, Materialised);
  out.Vested = y.Vested;
  out.CarryoverUntil = dateText(y.CarryoverUntil);
  out.ExpiresOn = dateText(y.ExpiresOn);
  out.ExpiryNoticeIndex = y.ExpiryNoticeIndex;
  // Copied only when stored; otherwise the field keeps its default.
  if (y.ExpiryBasis) out.ExpiryBasis = *y.ExpiryBasis;
  out.SupplementRate = rationalOf(y.SupplementRateNum, y.SupplementRateDen);
  out.TwoConsecutiveWeeksTaken = y.TwoConsecutiveWeeksTaken;
  // Makes the list present but empty. vacationStatementOf appends through it without testing, so
  // without this line it would dereference an empty optional.
  out.Segments.emplace();
  return out;
}

// Cents and ClawbackCents stay numerator and denominator pairs; nothing is rounded to whole cents
// here.
apigen::VacationSettlement settlementOf(const vacationstore::sql::VacationStatementSettlement& s) {
  return apigen::VacationSettlement{.Cents = rationalOf(s.CentsNum, s.CentsDen),
                                    .Clawback = DAZE_LEAVE_AMOUNT(s, Clawback),
                                    .ClawbackCents = rationalOf(s.ClawbackCentsNum, s.ClawbackCentsDen),
                                    .CurrentYearAliquot = DAZE_LEAVE_AMOUNT(s, CurrentYearAliquot),
                                    .Excluded = DAZE_LEAVE_AMOUNT(s, Excluded),
                                    .On = FormatDate(s.SettledOn),
                                    .PayableCurrent = DAZE_LEAVE_AMOUNT(s, PayableCurrent),
                                    .PayablePrior = DAZE_LEAVE_AMOUNT(s, PayablePrior),
                                    .TakenCurrent = DAZE_LEAVE_AMOUNT(s, TakenCurrent),
                                    .Total = DAZE_LEAVE_AMOUNT(s, Total)};
}

}  // namespace

apigen::VacationStatementSummary vacationSummary(const vacationstore::sql::ListVacationStatementSummariesRow& row) {
  apigen::VacationStatementSummary out;
  out.Id = row.ID;
  out.EmployeeId = row.EmployeeID;
  out.EmployeeName = row.EmployeeName;
  out.Country = row.Country;
  out.ComputedAt = FormatRFC3339(row.ComputedAt);
  out.AsOf = FormatDate(row.AsOf);
  out.Error = row.Error;
  // This is the stored balance of the statement, not Entitled minus Taken from the lines below.
  out.Remaining = DAZE_LEAVE_AMOUNT(row, Balance);
  // These are the bounds of the chosen leave year. In vacationStatementOf the fields of the same
  // name hold the bounds of the whole statement.
  out.StartsOn = dateText(row.YearStartsOn);
  out.EndsOn = dateText(row.YearEndsOn);
  out.Entitled = DAZE_LEAVE_AMOUNT(row, Entitled);
  out.Taken = DAZE_LEAVE_AMOUNT(row, Taken);
  return out;
}

// Has three outcomes: an error, an empty optional when the employee has no stored statement, or
// the statement.
Result<std::optional<apigen::VacationStatement>> vacationStatementOf(const vacationstore::Service* vacation,
                                                                     const Context& ctx, dbx::DBTX& db,
                                                                     const std::string& employee_id) {
  auto row = vacationstore::StatementOf(ctx, db, employee_id);
  // Recomputes only a row that exists and is marked stale. With a null `vacation` a stale
  // statement is returned as stored, and an employee without a row is not computed here.
  if (row.ok() && row->StaleSince && vacation) {
    // A failed recomputation ends the call with its error, so the stale figures are not passed off
    // as current.
    if (Error err = vacation->RecomputeEmployee(ctx, employee_id)) return err;
    // The first row still holds the old figures, and its ID is used below to load the years, so it
    // has to be read again.
    row = vacationstore::StatementOf(ctx, db, employee_id);
  }
  // Stands after both reads, so a row that is gone after the recomputation also counts as no
  // statement.
  if (!row.ok()) {
    if (Is(row.error(), ErrNoRows)) return std::optional<apigen::VacationStatement>();
    return row.error();
  }
  apigen::VacationStatement out;
  out.Country = row->Country;
  out.ComputedAt = FormatRFC3339(row->ComputedAt);
  out.AsOf = FormatDate(row->AsOf);
  // An error stored with the statement is passed on as data; the call itself still succeeds.
  out.Error = row->Error;
  out.StartsOn = dateText(row->StartsOn);
  out.EndsOn = dateText(row->EndsOn);
  out.WaitingPeriodEndsOn = dateText(row->WaitingPeriodEndsOn);
  out.Balance = DAZE_LEAVE_AMOUNT(*row, Balance);

  auto stored = vacationstore::LoadStatementRows(ctx, db, row->ID);
  if (!stored.ok()) return stored.error();
  // Present even when there are no years, and needed before the loop appends to it.
  out.Years.emplace();
  for (const auto& y : stored->Years) {
    apigen::VacationLeaveYear year = yearOf(y.Row);
    // Segments are added before the year is moved into the list, as `year` must not be used after
    // the move.
    for (const auto& s : y.Segments) year.Segments->push_back(segmentOf(s));
    out.Years->push_back(std::move(year));
  }
  out.Conversions.emplace();
  for (const auto& c : stored->Conversions) {
    out.Conversions->push_back({.After = DAZE_LEAVE_AMOUNT(c, After),
                                .Basis = c.Basis,
                                .Before = DAZE_LEAVE_AMOUNT(c, Before),
                                .On = FormatDate(c.ConvertedOn)});
  }
  // Stays unset when no settlement is stored.
  if (stored->Settlement) out.Settlement = settlementOf(*stored->Settlement);
  return std::optional<apigen::VacationStatement>(std::move(out));
}

#undef DAZE_LEAVE_AMOUNT

}  // namespace daze::leave
