// Recomputing one employee's leave statement: the engine's input, the
// public holidays of the organisation's region, the engine, the writer.
#include <chrono>

#include "base/core/errors.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "domains/leave/vacation/engine.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {

using namespace std::chrono;

namespace {

// Cuts off the time of day, so the date changes at midnight of the system clock's time and not of
// a local zone.
Date todayOf(SysTime t) { return floor<days>(t); }

SysTime midnight(Date d) { return SysTime(d); }

// The years from the first to the last date of the employment's records.
std::optional<std::pair<Date, Date>> holidaySpan(const vacation::Employment& e, const std::vector<bookedDay>& booked) {
  std::optional<Date> lo, hi;
  auto take = [&](std::optional<Date> d) {
    // An open contract has no end to add, so it widens the span no further than its start; the
    // other dates decide how far the holidays reach.
    if (!d) return;
    if (!lo || *d < *lo) lo = d;
    if (!hi || *d > *hi) hi = d;
  };
  for (const auto& c : e.Contracts) {
    take(dateValue(c.StartsOn));
    take(dateValue(c.EndsOn));
  }
  take(dateValue(e.AsOf));
  if (e.Exit) take(dateValue(e.Exit->On));
  for (const auto& b : booked) take(b.on);
  // `lo` and `hi` are first set by the same date, so testing one covers both.
  if (!lo) return std::nullopt;
  year_month_day first(*lo), last(*hi);
  // Widens to whole calendar years: 2024-03-15 to 2025-06-30 becomes 2024-01-01 to 2025-12-31.
  return std::pair{Date(first.year() / January / 1), Date(last.year() / December / 31)};
}

}  // namespace

// A set Now replaces the clock for every time this service reads.
SysTime Service::now() const { return Now ? Now() : daze::Now(); }

void Service::warn(std::string_view msg, const Error& err, const std::string& employee_id) const {
  if (Logger) {
    Logger(logging::Level::kWarn, msg, {logging::Err(err), {"employee_id", employee_id}});
  } else {
    logging::Warn(msg, {logging::Err(err), {"employee_id", employee_id}});
  }
}

void Service::info(std::string_view msg, int64_t count) const {
  if (Logger) {
    Logger(logging::Level::kInfo, msg, {{"count", count}});
  } else {
    logging::Info(msg, {{"count", count}});
  }
}

// There are three kinds of failure. A configuration error fills `unknown`, and the statement is
// still reckoned, without holidays. Another failure of the holiday list fills `soft`, and
// Recompute then stores a statement without figures. Another failure to read the region is
// returned as an error. Without contracts or a region source the list is empty and both texts stay
// empty.
Result<std::vector<std::string>> Service::holidaysFor(const Context& ctx, const dbx::Handle& q,
                                                      const vacation::Employment& employment,
                                                      const std::vector<bookedDay>& booked, std::string& soft,
                                                      std::string& unknown) const {
  std::vector<std::string> out;
  if (employment.Contracts.empty() || !Region) return out;
  auto span = holidaySpan(employment, booked);
  if (!span) return out;
  auto region = Region(ctx, q);
  if (!region.ok()) {
    if (!Is(region.error(), holiday::ErrConfiguration)) return region.error();
    unknown = std::string(kHolidaysNotKnown) + region.error().message();
    return out;
  }
  for (Date start = span->first; start <= span->second;) {
    // Asks for at most two calendar years at a time: 2024 to 2026 becomes 2024-01-01 to 2025-12-31
    // and then 2026-01-01 to 2026-12-31, where the end is clipped to the span. The span starts on
    // 1 January, so adding years never lands on a missing 29 February.
    year_month_day ymd(start);
    Date next = Date(ymd + years(2));
    Date end = std::min(next - days(1), span->second);
    auto list = Holidays.List(ctx, *region, midnight(start), midnight(end));
    if (!list.ok()) {
      if (Is(list.error(), holiday::ErrConfiguration)) {
        unknown = std::string(kHolidaysNotKnown) + list.error().message();
      } else {
        soft = std::string(kHolidaysUnavailable) + list.error().message();
      }
      // Drops the days of earlier windows too, so a statement never rests on part of the holidays.
      return std::vector<std::string>{};
    }
    for (const auto& h : *list) out.push_back(h.Date);
    start = next;
  }
  return out;
}

// Has to run inside a transaction, as RecomputeEmployee provides, so that the locks hold until the
// result is written. What the engine rejects is stored as the statement's text and counts as
// success; only failed reads and writes are returned.
Error Service::Recompute(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) const {
  sql::Queries own(q.db());
  // Taken before the input is read, so a MarkStale for this employee waits for the commit. It also
  // covers an employee who has no statement row yet, where the next lock finds nothing.
  if (Error err = own.LockVacationEmployee(ctx, employee_id)) return err;
  if (auto row = own.LockVacationStatement(ctx, employee_id); !row.ok() && !Is(row.error(), ErrNoRows)) {
    return row.error();
  }
  auto loaded = loadInput(ctx, q, employee_id);
  if (!loaded.ok()) return loaded.error();
  // Without a profile there is nothing to state, so an earlier statement is removed.
  if (!*loaded) return own.DeleteVacationStatementByEmployee(ctx, employee_id);
  input& in = **loaded;

  const SysTime at = now();
  Date as_of = todayOf(at);
  // A recorded day wins over today. Otherwise today goes into the input as well, so the engine and
  // the stored row use the same day.
  if (auto d = dateValue(in.Employment.AsOf)) {
    as_of = *d;
  } else {
    in.Employment.AsOf = dayString(as_of);
  }

  std::string soft, unknown;
  auto holidays = holidaysFor(ctx, q, in.Employment, in.Booked, soft, unknown);
  if (!holidays.ok()) return holidays.error();
  if (!soft.empty()) {
    // Kept only until tomorrow's sweep tries the service again.
    return writeStatement(ctx, q.db(), employee_id, in.Country, nullptr, soft, as_of, at, todayOf(at) + days(1));
  }
  in.Employment.Holidays = std::move(*holidays);

  auto accrual = vacation::Accrue(in.Country, in.Employment);
  if (!accrual.ok()) {
    return writeStatement(ctx, q.db(), employee_id, in.Country, nullptr, accrual.error().message(), as_of, at);
  }

  std::string text;
  std::optional<vacation::Statement> st;
  // If the bookings cannot be consumed, a second run without them still yields the entitlement,
  // stored with the message of the first failure. If that run fails too, its own message replaces
  // the first and no figures are stored.
  auto consumed = accrual->Consume(bookedTaken(in.Country, in.Booked, in.Employment));
  if (consumed.ok()) {
    st = std::move(*consumed);
  } else {
    text = consumed.error().message();
    auto bare = accrual->Consume({});
    if (bare.ok()) {
      st = std::move(*bare);
    } else {
      text = bare.error().message();
    }
  }
  if (!st) return writeStatement(ctx, q.db(), employee_id, in.Country, nullptr, text, as_of, at);
  if (!statementFits(*st)) {
    return writeStatement(ctx, q.db(), employee_id, in.Country, nullptr, std::string(kAmountOutOfRange), as_of, at);
  }
  // The day the engine settled on replaces the one chosen above.
  if (auto own = dateValue(st->AsOf)) as_of = *own;
  // Figures reckoned without holidays say so.
  if (!unknown.empty()) text = text.empty() ? unknown : text + "; " + unknown;
  return writeStatement(ctx, q.db(), employee_id, in.Country, &*st, text, as_of, at);
}

// Each employee gets a separate transaction, so a failure rolls back only that employee's work.
Error Service::RecomputeEmployee(const Context& ctx, const std::string& employee_id) const {
  return dbx::InTx(ctx, *DB, {.name = "vacation.recompute"},
                   [&](dbx::Tx& tx) { return Recompute(ctx, dbx::Handle(tx), employee_id); });
}

// With an id, it recomputes that employee only if the statement exists and is marked stale; with
// an empty id, it takes all stale ones. A failed recompute is logged and not returned, so success
// does not mean that every statement is fresh.
Error Service::RecomputeStale(const Context& ctx, const std::string& employee_id) const {
  sql::Queries q(*DB);
  std::vector<std::string> employees;
  if (!employee_id.empty()) {
    auto row = q.GetVacationStatementByEmployee(ctx, employee_id);
    if (!row.ok()) return Is(row.error(), ErrNoRows) ? Error() : row.error();
    if (!row->StaleSince) return {};
    employees.push_back(employee_id);
  } else {
    auto list = q.ListStaleVacationStatements(ctx);
    if (!list.ok()) return list.error();
    employees = std::move(*list);
  }
  for (const auto& id : employees) {
    if (Error err = RecomputeEmployee(ctx, id)) warn("vacation recompute skipped employee", err, id);
  }
  return {};
}

}  // namespace daze::vacationstore
