// The writer of a stored leave statement: the header row upserted (its id
// kept), its years with their segments, its conversions and its settlement
// replaced.
#include "base/ids/ids.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {

namespace {

// The six columns of an amount; the caller has tested that it fits.
#define DAZE_AMOUNT_COLS(p, name, amount)                                   \
  do {                                                                      \
    std::tie(p.name##WeeksNum, p.name##WeeksDen) = fractionOf((amount).Weeks.Opt());     \
    std::tie(p.name##DaysNum, p.name##DaysDen) = fractionOf((amount).Days.Opt());        \
    std::tie(p.name##MinutesNum, p.name##MinutesDen) = fractionOf((amount).Minutes.Opt()); \
  } while (0)

// An absent value becomes a pair of two empty columns, so numerator and denominator are stored as
// null together and a later read finds no value, not a zero.
template <class Q>
colPair optFraction(const std::optional<Q>& v) {
  return v ? fractionOf(v->Opt()) : colPair{};
}

// Inserts the year row first, because its segments refer to the id that insert returns. The start
// dates of the year and of its segments must be valid date texts: they are dereferenced without a
// test here, and writeStatement checks statementDatesFit before it calls down to this point. The
// first failing insert ends the call, leaving earlier rows for the caller's transaction to undo.
Error writeYear(const Context& ctx, const sql::Queries& q, const std::string& statement_id, int64_t order,
                const vacation::LeaveYear& y) {
  sql::InsertVacationStatementYearParams p;
  p.ID = ids::New();
  p.VacationStatementID = statement_id;
  p.SortOrder = order;
  p.StartsOn = *dateValue(y.StartsOn);
  // Unlike the start, the end may be missing: dateValue gives none for an empty text and the
  // column stays null.
  p.EndsOn = dateValue(y.EndsOn);
  p.Kind = y.Kind;
  p.Basis = y.Basis;
  p.FullMonths = y.FullMonths;
  p.Served = y.Served;
  p.KuerzungTwelfths = y.KuerzungTwelfths;
  DAZE_AMOUNT_COLS(p, Base, y.Base);
  DAZE_AMOUNT_COLS(p, Zusatzurlaub, y.Zusatzurlaub);
  DAZE_AMOUNT_COLS(p, Unrounded, y.Unrounded);
  DAZE_AMOUNT_COLS(p, Entitled, y.Entitled);
  DAZE_AMOUNT_COLS(p, Accrued, y.Accrued);
  DAZE_AMOUNT_COLS(p, Taken, y.Taken);
  DAZE_AMOUNT_COLS(p, NotClawbackable, y.NotClawbackable);
  DAZE_AMOUNT_COLS(p, Balance, y.Balance);
  DAZE_AMOUNT_COLS(p, Expirable, y.Expirable);
  DAZE_AMOUNT_COLS(p, Expired, y.Expired);
  DAZE_AMOUNT_COLS(p, ExitAliquot, y.ExitAliquot);
  DAZE_AMOUNT_COLS(p, Materialised, y.Materialised);
  p.Vested = y.Vested;
  p.CarryoverUntil = dateValue(y.CarryoverUntil);
  p.ExpiresOn = dateValue(y.ExpiresOn);
  p.ExpiryNoticeIndex = y.ExpiryNoticeIndex;
  // An empty basis leaves the column null instead of storing an empty text.
  if (!y.ExpiryBasis.empty()) p.ExpiryBasis = y.ExpiryBasis;
  std::tie(p.SupplementRateNum, p.SupplementRateDen) = optFraction(y.SupplementRate);
  p.TwoConsecutiveWeeksTaken = y.TwoConsecutiveWeeksTaken;
  auto year_id = q.InsertVacationStatementYear(ctx, p);
  if (!year_id.ok()) return year_id.error();

  // Counting starts again in each year, so the order of segments holds only within their year:
  // three segments get 0, 1 and 2 whatever the year's own position is.
  int64_t index = 0;
  for (const auto& s : y.Segments) {
    sql::InsertVacationStatementSegmentParams sp;
    sp.ID = ids::New();
    sp.VacationStatementYearID = *year_id;
    sp.SortOrder = index++;
    sp.Contract = s.Contract;
    sp.StartsOn = *dateValue(s.StartsOn);
    sp.EndsOn = dateValue(s.EndsOn);
    std::tie(sp.FractionNum, sp.FractionDen) = fractionOf(s.Fraction.Opt());
    DAZE_AMOUNT_COLS(sp, Entitlement, s.Entitlement);
    DAZE_AMOUNT_COLS(sp, Accrued, s.Accrued);
    DAZE_AMOUNT_COLS(sp, Materialised, s.Materialised);
    if (Error err = q.InsertVacationStatementSegment(ctx, sp)) return err;
  }
  return {};
}

// Expects that the statement has no child rows left, since it only inserts. Only the dates have
// been tested on the way here; that every amount fits its columns (statementFits) must hold before
// writeStatement is called.
Error writeChildren(const Context& ctx, const sql::Queries& q, const std::string& statement_id,
                    const vacation::Statement& st) {
  int64_t order = 0;
  for (const auto& y : st.Years) {
    if (Error err = writeYear(ctx, q, statement_id, order++, y)) return err;
  }
  // Conversions are numbered apart from the years, again from 0.
  order = 0;
  for (const auto& c : st.Conversions) {
    sql::InsertVacationStatementConversionParams p;
    p.ID = ids::New();
    p.VacationStatementID = statement_id;
    p.SortOrder = order++;
    p.ConvertedOn = *dateValue(c.On);
    p.Basis = c.Basis;
    DAZE_AMOUNT_COLS(p, Before, c.Before);
    DAZE_AMOUNT_COLS(p, After, c.After);
    if (Error err = q.InsertVacationStatementConversion(ctx, p)) return err;
  }
  // There is at most one settlement, so its row carries no sort order; without one nothing is
  // inserted.
  if (const auto& s = st.Settlement) {
    sql::InsertVacationStatementSettlementParams p;
    p.ID = ids::New();
    p.VacationStatementID = statement_id;
    p.SettledOn = *dateValue(s->On);
    DAZE_AMOUNT_COLS(p, CurrentYearAliquot, s->CurrentYearAliquot);
    DAZE_AMOUNT_COLS(p, Excluded, s->Excluded);
    DAZE_AMOUNT_COLS(p, TakenCurrent, s->TakenCurrent);
    DAZE_AMOUNT_COLS(p, PayableCurrent, s->PayableCurrent);
    DAZE_AMOUNT_COLS(p, PayablePrior, s->PayablePrior);
    DAZE_AMOUNT_COLS(p, Clawback, s->Clawback);
    DAZE_AMOUNT_COLS(p, Total, s->Total);
    std::tie(p.CentsNum, p.CentsDen) = optFraction(s->Cents);
    std::tie(p.ClawbackCentsNum, p.ClawbackCentsDen) = optFraction(s->ClawbackCents);
    if (Error err = q.InsertVacationStatementSettlement(ctx, p)) return err;
  }
  return {};
}

}  // namespace

// Upserts the header, clears the old child rows under the id it returns and then inserts the new
// ones. No transaction is opened here: a failure halfway leaves the deletes and earlier inserts in
// place unless the caller's transaction rolls them back.
Error writeStatement(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                     const std::string& country, const vacation::Statement* st, const std::string& error, Date as_of,
                     SysTime computed_at, std::optional<Date> next_edge) {
  std::string text = error;
  // A statement the child rows cannot hold is stored as what went wrong.
  if (st && !statementDatesFit(*st)) {
    st = nullptr;
    text = std::string(kDateOutOfRange);
  }
  sql::UpsertVacationStatementParams p;
  // This id counts only when the employee has no row yet. An existing row keeps its own, so the
  // steps below use the id that the upsert returns and not this one.
  p.ID = ids::New();
  p.EmployeeID = employee_id;
  p.Country = country;
  p.ComputedAt = computed_at;
  p.AsOf = as_of;
  if (!text.empty()) p.Error = text;
  // Without a statement the dates, the balance and the next edge stay unset, so the header carries
  // the error and no figures.
  if (st) {
    p.StartsOn = dateValue(st->StartsOn);
    p.EndsOn = dateValue(st->EndsOn);
    p.WaitingPeriodEndsOn = dateValue(st->WaitingPeriodEndsOn);
    DAZE_AMOUNT_COLS(p, Balance, st->Balance);
    p.NextEdgeOn = nextEdge(*st, as_of);
  }
  // Comes after the statement's own edge so that it wins, and stands outside the block above so
  // that an error statement can have an edge too.
  if (next_edge) p.NextEdgeOn = next_edge;
  const sql::Queries own(db);
  auto id = own.UpsertVacationStatement(ctx, p);
  if (!id.ok()) return id.error();
  // The deletes run also when no statement follows; otherwise an error header would keep the
  // years, conversions and settlement of the previous result.
  if (Error err = own.DeleteVacationStatementYearsByStatement(ctx, *id)) return err;
  if (Error err = own.DeleteVacationStatementConversionsByStatement(ctx, *id)) return err;
  if (Error err = own.DeleteVacationStatementSettlementByStatement(ctx, *id)) return err;
  if (!st) return {};
  return writeChildren(ctx, own, *id, *st);
}

#undef DAZE_AMOUNT_COLS

}  // namespace daze::vacationstore
