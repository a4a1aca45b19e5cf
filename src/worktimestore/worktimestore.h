// The work-time statement store: one stored statement per employee and
// calendar month, recomputed inside the transaction of whoever changes its
// facts (from the earliest touched month through the current one, under the
// employee's lock), and by a daily sweep that adds missing months and
// refreshes old ones. Months and "today" are reckoned in the business zone
// Europe/Vienna.
//
//   worktimestore::Service svc{.DB = &pool, .Holidays = client, .Region = region, .Country = country};
//   svc.Recompute(ctx, q.WithTx(*tx), employee_id, {day});   // inside the caller's transaction
//   auto n = svc.SweepOnce(ctx);                               // the daily sweep
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/queries.h"
#include "holiday/holiday.h"
#include "jobs/jobs.h"
#include "vacation/amount.h"
#include "worktimestatement/records.h"

namespace daze::dbx {
class Pool;
}

namespace daze::worktimestore {

// The organisation's holiday region.
using RegionFunc = std::function<Result<holiday::Region>(const Context&, const db::Queries&)>;
// The organisation's country code ("AT", "DE", "CH"); empty when unknown.
using CountryFunc = std::function<std::optional<std::string>(const Context&, const db::Queries&)>;

// The error of a holiday lookup without a configured region.
extern const Error ErrNoRegion;  // "no holiday region is configured"

// The month of an instant in the business zone, as midnight UTC of its
// first day.
SysTime Month(SysTime t);
// The calendar day of an instant in the business zone, as midnight UTC.
SysTime Today(SysTime t);
// Every month from Month(from) through Month(to), ascending; empty when to's
// month lies before from's.
std::vector<SysTime> MonthsIn(SysTime from, SysTime to);
// The months of the instants, without those after `limit`, once each,
// ascending.
std::vector<SysTime> normalizeMonths(const std::vector<SysTime>& instants, SysTime limit);
// "YYYY-MM-DD" of the instant's UTC date.
std::string isoOf(SysTime t);
// Midnight UTC of a date.
SysTime instantOf(Date d);

// The facts of days: contracts, flextime agreements and recorded days.
struct dayFacts {
  std::vector<worktimestatement::Contract> contracts;
  std::vector<worktimestatement::Agreement> agreements;
  std::map<std::string, worktimestatement::Recorded> recorded;
};

// Everything one employee's months are computed from, over a range of days.
struct inputs : dayFacts {
  std::vector<worktimestatement::Settlement> settlements;
  std::vector<worktimestatement::Forfeiture> forfeitures;
  std::optional<std::map<std::string, bool>> holidays;  // none when unknown
  bool holidaysKnown = false;
  bool limits = false;
  vacation::Amount balance;
  std::string balanceAsOf;  // empty without a stored leave statement
  std::map<std::string, std::string> notes;  // month's first day -> note

  // Whether a contract overlaps first..last or a day in it is recorded.
  bool covers(std::string_view first, std::string_view last) const;
  // The recorded days a month's computation reads: from 112 days before the
  // Monday of its first week through the Sunday of its last week.
  std::map<std::string, worktimestatement::Recorded> recordedIn(std::string_view first, std::string_view last) const;
  // The first closed settlement spanning the whole month.
  std::optional<worktimestatement::Settlement> settlementFor(std::string_view first, std::string_view last) const;
  // The first draft spanning exactly the month.
  std::optional<worktimestatement::Settlement> draftFor(std::string_view first, std::string_view last) const;
  // The stored leave balance in the month holding its as-of day; else none.
  vacation::Amount balanceFor(std::string_view first, std::string_view last) const;
};

Result<dayFacts> loadDayFacts(const Context& ctx, const db::Queries& q, const std::string& employee_id, Date from,
                              Date to);
// The correction minutes of a settlement row.
int64_t correctionOf(bool closed, const db::TimeSettlement& row);
// The balance change of a lapsed flextime period check, on its last day.
worktimestatement::Forfeiture forfeitureOf(const db::ListWorktimeFlextimeForfeituresRow& row);
// The two-year windows, aligned to even years, in which holidays are fetched.
std::vector<std::pair<Date, Date>> holidayWindows(Date from, Date to);

// The statement store; one value serves every request and the sweep.
struct Service {
  dbx::Pool* DB = nullptr;  // for transactions of its own and WarmHolidays
  holiday::Client Holidays;
  RegionFunc Region;
  CountryFunc Country;
  std::function<SysTime()> Now;  // empty: the system clock

  // Recomputes from the earliest of the months through the current month,
  // on the caller's transaction.
  Error Recompute(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                  const std::vector<SysTime>& months) const;
  // Recompute with MonthsIn(from, to).
  Error RecomputeSpan(const Context& ctx, const db::Queries& q, const std::string& employee_id, SysTime from,
                      SysTime to) const;
  // Every month the employee's facts cover or that has a statement.
  Error RecomputeAll(const Context& ctx, const db::Queries& q, const std::string& employee_id) const;
  // RecomputeAll in a transaction of its own.
  Error RecomputeEmployee(const Context& ctx, const std::string& employee_id) const;

  // The daily sweep: the number of months handed to recomputes.
  Result<int64_t> SweepOnce(const Context& ctx) const;
  // The periodic job of the sweep: every 24 hours, not at start.
  jobs::PeriodicJob PeriodicJob() const;

  // Fetches the holidays of the range into the holiday client's cache;
  // ignores every failure.
  void WarmHolidays(const Context& ctx, Date from, Date to) const;

  // The facts of the employee from `from` to `to`, without holidays.
  Result<inputs> loadFacts(const Context& ctx, const db::Queries& q, const std::string& employee_id, Date from,
                           Date to) const;
  // Sets the holidays, whether they are known and whether the limits apply.
  void attachHolidays(const Context& ctx, const db::Queries& q, inputs& facts, Date from, Date to) const;
  // The holiday days from `from` to `to`; none when they cannot be had.
  std::pair<std::optional<std::map<std::string, bool>>, bool> holidaysFor(const Context& ctx, const db::Queries& q,
                                                                          Date from, Date to) const;
  Result<std::set<std::string>> holidayList(const Context& ctx, const db::Queries& q, Date from, Date to) const;
  // Whether the Austrian working-time limits apply.
  bool limitsApply(const Context& ctx, const db::Queries& q) const;

  SysTime now() const;
  // Runs fn in a transaction on DB; commits when it returns no error.
  Error inTx(const Context& ctx, const std::function<Error(const db::Queries&)>& fn) const;

 private:
  Error write(const Context& ctx, const db::Queries& q, const std::string& employee_id,
              const std::vector<SysTime>& months, const inputs& facts, SysTime now) const;
};

// Stores one month: a computed statement, or (st empty) an error statement.
Error writeStatement(const Context& ctx, const db::Queries& q, const std::string& employee_id, SysTime month,
                     std::optional<worktimestatement::Statement> st, const std::string& error, bool holidays_known,
                     const std::string& note, SysTime computed_at);

// Due months per employee; each employee recomputed on its own, in id
// order; a failing one reported and skipped; no further employee once
// `stopped` says so. The months handed to the successful recomputes.
using dueSet = std::map<std::string, std::set<SysTime>>;
int64_t sweepDue(const dueSet& due,
                 const std::function<Error(const std::string&, const std::vector<SysTime>&)>& recompute,
                 const std::function<void(const std::string&, const Error&)>& report,
                 const std::function<bool()>& stopped = {});

// The job "worktime_accrual": its arguments are the empty object.
struct AccrualArgs {
  static constexpr std::string_view Kind() { return "worktime_accrual"; }
  // Unique by kind among open jobs.
  static jobs::InsertOpts InsertOpts() { return jobs::InsertOpts{.unique = true}; }
};

class AccrualWorker : public jobs::Worker {
 public:
  explicit AccrualWorker(std::shared_ptr<const worktimestore::Service> service) : service_(std::move(service)) {}
  std::string Kind() const override { return std::string(AccrualArgs::Kind()); }
  // Runs the sweep; logs INFO "worktime statements recomputed" with `count`
  // when it recomputed anything.
  Error Work(const Context& ctx, const jobs::Job& job) override;

 private:
  std::shared_ptr<const worktimestore::Service> service_;
};

}  // namespace daze::worktimestore
