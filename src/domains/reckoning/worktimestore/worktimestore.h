// The work-time statement store: one stored statement per employee and
// calendar month, recomputed inside the transaction of whoever changes its
// facts (from the earliest touched month through the current one, under the
// employee's lock; after changed days only the months they reach), and by a
// daily sweep that adds missing months and refreshes old ones. Months and "today" are reckoned in the business zone
// Europe/Vienna.
//
//   worktimestore::Service svc{.DB = &pool, .Holidays = client, .Region = region, .Country = country};
//   Error err = dbx::InTx(ctx, pool, {.name = "timetools.set_day_kind"}, [&](const dbx::Handle& q) -> Error {
//     ...                                                   // write the days
//     return svc.RecomputeDays(ctx, q, employee_id, days);  // in the same transaction
//   });
//   svc.Recompute(ctx, q, employee_id, {day});  // inside the caller's transaction (q its dbx::Handle)
//   auto n = svc.SweepOnce(ctx);                // the daily sweep
//
// The read side serves the flextime period checks, the month-end close and
// the time screens: the reckoning windows of employees with their due flags,
// the observation of one window, the digests its check rests on, the day
// targets of a span, and the per-request working-time checker.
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

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "data/jobs/jobs.h"
#include "domains/leave/vacation/vacation.h"
#include "domains/reckoning/flextimeperiod/flextimeperiod.h"
#include "domains/reckoning/worktimelaw/rules.h"
#include "domains/reckoning/worktimestatement/month.h"
#include "domains/reckoning/worktimestore/sql/queries.h"
#include "domains/recording/recordstore/recordstore.h"
#include "services/holiday/holiday.h"

namespace daze::dbx {
class Pool;
}

namespace daze::worktimestore {

// The organisation's holiday region.
using RegionFunc = std::function<Result<holiday::Region>(const Context&, const dbx::Handle&)>;
// The organisation's country code ("AT", "DE", "CH"); empty when unknown.
using CountryFunc = std::function<std::optional<std::string>(const Context&, const dbx::Handle&)>;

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

// Everything one employee's months are computed from, over a range of days:
// the loaded form of the facts, not a model of a month. Each month's
// worktimestatement::Input is cut from it (its recorded days, settlement,
// draft, leave balance and note by the lookups below; contracts,
// agreements, forfeitures, holidays and the limits as they are), and the
// computed month is stored from worktimestatement::Statement.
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
  // The recorded days of recordedWindow(first, last).
  std::map<std::string, worktimestatement::Recorded> recordedIn(std::string_view first, std::string_view last) const;
  // The first closed settlement spanning the whole month.
  std::optional<worktimestatement::Settlement> settlementFor(std::string_view first, std::string_view last) const;
  // The first draft spanning exactly the month.
  std::optional<worktimestatement::Settlement> draftFor(std::string_view first, std::string_view last) const;
  // The stored leave balance in the month holding its as-of day; else none.
  vacation::Amount balanceFor(std::string_view first, std::string_view last) const;
};

// The first and last recorded day a month's computation reads: from 112
// days before the Monday of its first week (the day before the month at the
// latest) through the Sunday of its last week.
std::pair<std::string, std::string> recordedWindow(std::string_view first, std::string_view last);

Result<dayFacts> loadDayFacts(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, Date from,
                              Date to);
// The correction minutes of a settlement row.
int64_t correctionOf(bool closed, const sql::TimeSettlement& row);
// The balance change of a lapsed flextime period check, on its last day.
worktimestatement::Forfeiture forfeitureOf(const sql::ListWorktimeFlextimeForfeituresRow& row);
// The two-year windows, aligned to even years, in which holidays are fetched.
std::vector<std::pair<Date, Date>> holidayWindows(Date from, Date to);

// The stored statements the viewer may see, filtered by employee and month
// or month range, newest month first; the listing and the month-end overview
// read them.
Result<std::vector<sql::ListWorktimeStatementsRow>> ListStatements(const Context& ctx, dbx::DBTX& db,
                                                                   const sql::ListWorktimeStatementsParams& p);

// The employee's working-time lock (LockWorktimeEmployee), held until the
// caller's transaction ends: a recompute of the employee waits for it. Taken
// after the employee's leave lock (vacationstore::LockEmployee) wherever both
// are.
Error LockEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);

// The closing overtime of the latest statement on or before the month, when
// it passes one on.
Result<std::optional<int64_t>> storedCarry(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                           SysTime month);

// A reckoning window of an employee; due once it has ended before the given
// day without a current check.
struct PeriodWindow {
  std::string EmployeeID;
  std::string EmployeeName;
  flextimeperiod::Window Window;
  bool Due = false;
};

// One month a window touches: the digest of its stored day rows inside the
// window (empty without any) and its latest release (empty without one).
struct MonthDigest {
  SysTime Month;  // first day, midnight UTC
  std::string Digest;
  std::string ReleaseID;
  bool operator==(const MonthDigest&) const = default;
};

// One window evaluated from the stored facts.
struct Period {
  std::string EmployeeID;
  flextimeperiod::Window Window;
  flextimeperiod::Observation Observation;
  std::vector<MonthDigest> Months;
};

// The targets of one day for the time screens.
struct DayTarget {
  std::string Day;
  std::optional<int64_t> ContractMinutes;
  std::optional<int64_t> TargetMinutes;
  std::optional<int64_t> AccruedTargetMinutes;  // the target of a day before today
  bool operator==(const DayTarget&) const = default;
};

// The statuses of a stored flextime period check.
inline constexpr std::string_view kCheckOrphaned = "orphaned";
inline constexpr std::string_view kCheckStale = "stale";
inline constexpr std::string_view kCheckChecked = "checked";

// Matches the stored checks of one employee: "start..end".
std::string windowKey(std::string_view start, std::string_view end);
// Matches windows across employees: "employee|start|end".
std::string WindowKey(std::string_view employee_id, std::string_view start, std::string_view end);
// "YYYY-MM-DD" of each month that has no release, has ended before today and
// does not reach past the window's end.
std::vector<std::string> unreleasedMonths(const std::vector<MonthDigest>& months, SysTime today,
                                          const flextimeperiod::Window& window);

// The week of an employee as one checker first read it: the day on which its
// running total first exceeds 3600 minutes (empty when never) and that total.
struct crossing {
  std::string day;
  int64_t minutes = 0;
};

// The working-time checker of one request: the daily limits of a day's
// entries, the weekly maximum and the 17-week average from the stored days.
// Each week is read once per checker. Used by one request on one thread; it
// holds no lock. A default-constructed checker is no checker and reports
// nothing.
class Violations {
 public:
  Violations() = default;
  explicit Violations(dbx::Handle q) : q_(q) {}
  explicit operator bool() const { return q_.has_value(); }

  // The day's findings: daily limits, then the weekly maximum, then the
  // average on a Sunday.
  Result<std::vector<worktimelaw::Finding>> Day(const Context& ctx, const std::string& employee_id, SysTime day,
                                                const std::vector<recordstore::TimeEntry>& entries,
                                                const std::vector<recordstore::TimeEntry>& previous);
  // Reads the weeks the findings of these (employee, day) pairs need, all in
  // one statement (a page of days), so that Day reads nothing more for them.
  Error Prime(const Context& ctx, const std::vector<std::pair<std::string, SysTime>>& days);

 private:
  Result<std::optional<worktimelaw::Finding>> overrun(const Context& ctx, const std::string& employee_id,
                                                      const std::string& date);
  Result<worktimestore::crossing> crossingDay(const Context& ctx, const std::string& employee_id,
                                              const std::string& monday, const std::string& sunday) const;
  Result<std::optional<worktimelaw::Finding>> averageOverrun(const Context& ctx, const std::string& employee_id,
                                                             const std::string& date);

  std::optional<dbx::Handle> q_;
  std::map<std::string, worktimestore::crossing> crossing_;  // "employee|Monday"
  std::map<std::string, std::optional<worktimelaw::Finding>> average_;  // "employee|Sunday"
};

// Stored time entries as the working-time rules see them; corrected time
// counts by amount only, so a corrected entry whose length changed loses its
// place.
std::vector<worktimelaw::Span> Spans(const std::vector<recordstore::TimeEntry>& entries);

// The statement store; one value serves every request and the sweep.
struct Service {
  dbx::Pool* DB = nullptr;  // for transactions of its own and WarmHolidays
  holiday::Client Holidays;
  RegionFunc Region;
  CountryFunc Country;
  std::function<SysTime()> Now;  // empty: the process clock (daze::Now)

  // Recomputes from the earliest of the months through the current month,
  // on the caller's transaction.
  Error Recompute(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                  const std::vector<SysTime>& months) const;
  // Recomputes, on the caller's transaction, what a change of the recorded
  // days (time days and their entries, nothing else) reaches, through the
  // current month: each month whose read days (recordedWindow) hold one of
  // them, each month whose opening carry now differs from the one it was
  // stored with, and each month without a statement or stored with other
  // holiday knowledge; every other month keeps its stored statement (and
  // its computation time). The stored months must have been current before
  // the change; the result is then that of a full recompute.
  Error RecomputeDays(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                      const std::vector<SysTime>& days) const;
  // Recompute with MonthsIn(from, to).
  Error RecomputeSpan(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime from,
                      SysTime to) const;
  // Every month the employee's facts cover or that has a statement.
  Error RecomputeAll(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) const;
  // RecomputeAll in a transaction of its own.
  Error RecomputeEmployee(const Context& ctx, const std::string& employee_id) const;

  // The daily sweep: the number of months handed to recomputes.
  Result<int64_t> SweepOnce(const Context& ctx) const;
  // The periodic job of the sweep: every 24 hours, not at start.
  jobs::PeriodicJob PeriodicJob() const;

  // A copy for the recomputes of several employees in one transaction: it
  // asks for the organisation's region and country once, on the queries of
  // its first recompute, and answers the same after.
  Service SettingsReadOnce() const;

  // Fetches the holidays of the range into the holiday client's cache;
  // ignores every failure.
  void WarmHolidays(const Context& ctx, Date from, Date to) const;

  // The facts of the employee from `from` to `to`, without holidays.
  Result<inputs> loadFacts(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, Date from,
                           Date to) const;
  // Sets the holidays, whether they are known and whether the limits apply.
  void attachHolidays(const Context& ctx, const dbx::Handle& q, inputs& facts, Date from, Date to) const;
  // The holiday days from `from` to `to`; none when they cannot be had.
  std::pair<std::optional<std::map<std::string, bool>>, bool> holidaysFor(const Context& ctx, const dbx::Handle& q,
                                                                          Date from, Date to) const;
  Result<std::set<std::string>> holidayList(const Context& ctx, const dbx::Handle& q, Date from, Date to) const;
  // Whether the Austrian working-time limits apply.
  bool limitsApply(const Context& ctx, const dbx::Handle& q) const;

  // The employee's reckoning windows up to the one holding `through`.
  Result<std::vector<flextimeperiod::Window>> PeriodWindows(const Context& ctx, const dbx::Handle& q,
                                                            const std::string& employee_id, SysTime through) const;
  // The windows of every employee with a flextime agreement or check (only
  // the given one when set), in name order, with their due flags.
  Result<std::vector<PeriodWindow>> ListWindows(const Context& ctx, const dbx::Handle& q,
                                                const std::optional<std::string>& employee_id, SysTime today) const;
  // The due windows of all employees.
  Result<std::vector<PeriodWindow>> DuePeriods(const Context& ctx, const dbx::Handle& q, SysTime today) const;
  // WindowKey of every window the employees' current agreements give.
  Result<std::set<std::string>> LiveWindowKeys(const Context& ctx, const dbx::Handle& q,
                                               const std::vector<std::string>& employee_ids, SysTime today) const;
  // The window evaluated from the stored facts, with its months' digests.
  Result<Period> ObservePeriod(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                               const flextimeperiod::Window& window, SysTime today) const;
  // The digest and latest release of every month from `from` to `to`.
  Result<std::vector<MonthDigest>> MonthDigests(const Context& ctx, const dbx::Handle& q,
                                                const std::string& employee_id, SysTime from, SysTime to) const;
  // A stored check against the current months: kCheckOrphaned when told so;
  // kCheckStale with the months that moved (missing now, another digest, or
  // the release the check rested on gone); else kCheckChecked. A month
  // released only after the check has not moved.
  static std::pair<std::string, std::vector<std::string>> CheckStatus(const std::vector<MonthDigest>& stored,
                                                                      const std::vector<MonthDigest>& current,
                                                                      bool orphaned);
  // Contract, target and accrued target minutes of every day from `from` to
  // `to`; a failing holiday lookup is returned.
  Result<std::vector<DayTarget>> DayTargets(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                            SysTime from, SysTime to) const;
  // A checker for one request on q; no checker unless the limits apply.
  worktimestore::Violations Violations(const Context& ctx, const dbx::Handle& q) const;

  SysTime now() const;

 private:
  Error write(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
              const std::vector<SysTime>& months, const inputs& facts, SysTime now) const;
};

// Stores one month: a computed statement, or (st empty) an error statement.
Error writeStatement(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime month,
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
