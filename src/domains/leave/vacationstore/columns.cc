// The engine's figures as storage columns: fractions as two 64-bit
// columns, amounts as six, dates from their text form.
#include "base/rational/ratcol/ratcol.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {

namespace {

// Converts the engine's fractions, amounts and date texts to nullable columns and back, and tells
// whether a whole statement can be stored. fractionOf cannot report a figure that does not fit, so
// statementFits and statementDatesFit belong before any writing. nextEdge looks ahead for the next
// date on which something in a statement ends or expires.
template <class Q>
bool fits(const Q& v) {
  return fractionFits(v.Opt());
}

template <class Q>
bool fits(const std::optional<Q>& v) {
  // An absent figure fits, as there is nothing to store.
  return !v || fits(*v);
}

bool dated(std::string_view s) { return dateValue(s).has_value(); }

}  // namespace

// A null figure leaves both columns empty, which amountValue turns back into null.
colPair fractionOf(const vacation::OptRat& r) {
  auto [num, den] = ratcol::Cols(r);
  colPair out;
  if (num.Valid) out.first = num.Int64;
  if (den.Valid) out.second = den.Int64;
  return out;
}

bool fractionFits(const vacation::OptRat& r) { return ratcol::Fits(r); }

bool amountFits(const vacation::Amount& a) { return fits(a.Weeks) && fits(a.Days) && fits(a.Minutes); }

vacation::Amount amountValue(const colPair& weeks, const colPair& days, const colPair& minutes) {
  auto value = [](const colPair& c) {
    return ratcol::Rat(c.first ? ratcol::Int(*c.first) : ratcol::Null(),
                       c.second ? ratcol::Int(*c.second) : ratcol::Null());
  };
  vacation::Amount a;
  a.Weeks = vacation::Weeks(value(weeks));
  a.Days = vacation::Days(value(days));
  a.Minutes = vacation::Minutes(value(minutes));
  return a;
}

// Empty and malformed text both give nullopt, so the caller cannot tell an open end from a bad
// date.
std::optional<Date> dateValue(std::string_view s) {
  if (s.empty() || !vacation::ValidDate(s)) return std::nullopt;
  auto ymd = ParseDate(s);
  if (!ymd) return std::nullopt;
  return Date(*ymd);
}

bool statementFits(const vacation::Statement& st) {
  if (!amountFits(st.Balance)) return false;
  for (const auto& y : st.Years) {
    // Names each amount of a leave year; a new Amount field must be added here or it goes
    // unchecked.
    for (const vacation::Amount* a : {&y.Base, &y.Zusatzurlaub, &y.Unrounded, &y.Entitled, &y.Accrued, &y.Taken,
                                      &y.NotClawbackable, &y.Balance, &y.Expirable, &y.Expired, &y.ExitAliquot,
                                      &y.Materialised}) {
      if (!amountFits(*a)) return false;
    }
    if (!fits(y.SupplementRate)) return false;
    for (const auto& s : y.Segments) {
      if (!fits(s.Fraction) || !amountFits(s.Entitlement) || !amountFits(s.Accrued) || !amountFits(s.Materialised)) {
        return false;
      }
    }
  }
  for (const auto& c : st.Conversions) {
    if (!amountFits(c.Before) || !amountFits(c.After)) return false;
  }
  if (const auto& s = st.Settlement) {
    for (const vacation::Amount* a : {&s->CurrentYearAliquot, &s->Excluded, &s->TakenCurrent, &s->PayableCurrent,
                                      &s->PayablePrior, &s->Clawback, &s->Total}) {
      if (!amountFits(*a)) return false;
    }
    if (!fits(s->Cents) || !fits(s->ClawbackCents)) return false;
  }
  return true;
}

// Checks only the dates that must be present; end dates may be empty and are not looked at.
bool statementDatesFit(const vacation::Statement& st) {
  for (const auto& y : st.Years) {
    if (!dated(y.StartsOn)) return false;
    for (const auto& s : y.Segments) {
      if (!dated(s.StartsOn)) return false;
    }
  }
  for (const auto& c : st.Conversions) {
    if (!dated(c.On)) return false;
  }
  return !st.Settlement || dated(st.Settlement->On);
}

std::optional<Date> nextEdge(const vacation::Statement& st, Date as_of) {
  std::optional<Date> best;
  auto take = [&](std::string_view s) {
    auto d = dateValue(s);
    // Strictly later than as_of: on 2024-03-31, ends on 2024-03-31 and 2024-12-31 give 2024-12-31.
    if (d && *d > as_of && (!best || *d < *best)) best = d;
  };
  take(st.EndsOn);
  take(st.WaitingPeriodEndsOn);
  for (const auto& y : st.Years) {
    take(y.EndsOn);
    take(y.CarryoverUntil);
    take(y.ExpiresOn);
  }
  // Empty when no date lies ahead.
  return best;
}

}  // namespace daze::vacationstore
