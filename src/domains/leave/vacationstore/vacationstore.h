// The stored leave statements: one statement per employee with a leave
// profile, computed by the leave-law engine from the employment records and
// the public holidays of the organisation's region, and stored with its
// leave years, segments, conversions and exit settlement.
//
// A statement is recomputed inside the transaction of an employee save
// (Recompute), in a transaction of its own when a reader finds it stale
// (RecomputeEmployee, RecomputeStale) and by the daily sweep (SweepOnce, the
// job "vacation_rollover"). Writes of leave days only mark it stale, inside
// their own transaction:
//
//   Error err = dbx::InTx(ctx, pool, {.name = "timetools.add_entry"}, [&](const dbx::Handle& q) -> Error {
//     return vacationstore::MarkStale(ctx, q, employee, now, {"arbeitszeit", "urlaub"});
//   });
//   svc.Recompute(ctx, q, employee);     // inside the caller's transaction (q its dbx::Handle)
//   svc.RecomputeStale(ctx, employee);   // before a read
//
// Recomputes and stale marks of one employee take the employee's lock
// (LockVacationEmployee) first, so a mark set while a recompute runs is
// never lost, also for an employee who has no statement row yet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/logging/logging.h"
#include "data/dbx/handle.h"
#include "data/jobs/jobs.h"
#include "domains/leave/vacation/vacation.h"
#include "domains/leave/vacationstore/sql/queries.h"
#include "domains/staff/staffstore/staffstore.h"
#include "services/holiday/holiday.h"

namespace daze::dbx {
class Pool;
}

namespace daze::vacationstore {

// The country whose leave law the employee's leave follows; ErrNoRows when the
// employee has none.
Result<std::string> LeaveCountry(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);

// ---- Leave profiles ----

// An employee's stored leave profile with its nine lists of records, each in
// its order.
struct LeaveProfileRows {
  sql::LeaveProfile Profile;
  std::vector<sql::LeaveAbsence> Absences;
  std::vector<sql::LeavePayout> Payouts;
  std::vector<sql::LeaveCarryover> Carryovers;
  std::vector<sql::LeaveNotice> Notices;
  std::vector<sql::LeavePriorService> PriorService;
  std::vector<sql::LeavePriorEmployerLeave> PriorEmployerLeave;
  std::vector<sql::LeaveSeverelyDisabled> SeverelyDisabled;
  std::vector<sql::LeaveHausgemeinschaft> Hausgemeinschaft;
  std::vector<sql::LeaveNightHeavyWork> NightHeavyWork;
};

// The employee's leave profile and its records; none when the employee has
// none. The first failing read is returned.
Result<std::optional<LeaveProfileRows>> LoadLeaveProfile(const Context& ctx, dbx::DBTX& db,
                                                         const std::string& employee_id);

// A leave profile as a save writes it: the profile row and its records, each
// list in its order. The store sets every id, the records' profile id and
// their sort_order (counting from 0); what the rows carry there is ignored.
struct LeaveProfileWrite {
  sql::InsertLeaveProfileParams Profile;
  std::vector<sql::InsertLeaveAbsenceParams> Absences;
  std::vector<sql::InsertLeavePayoutParams> Payouts;
  std::vector<sql::InsertLeaveCarryoverParams> Carryovers;
  std::vector<sql::InsertLeaveNoticeParams> Notices;
  std::vector<sql::InsertLeavePriorServiceParams> PriorService;
  std::vector<sql::InsertLeavePriorEmployerLeaveParams> PriorEmployerLeave;
  std::vector<sql::InsertLeaveSeverelyDisabledParams> SeverelyDisabled;
  std::vector<sql::InsertLeaveNightHeavyWorkParams> NightHeavyWork;
  std::vector<sql::InsertLeaveHausgemeinschaftParams> Hausgemeinschaft;
};

// Replaces the employee's leave profile on the caller's transaction: the
// stored profile goes (its records with it) and `w` is inserted under new
// ids, the records in the order of the struct's lists. The first failing
// statement ends the call with its error.
Error ReplaceLeaveProfile(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, LeaveProfileWrite w);

// The file name stored with the first absence, else the first notice, of the
// employee's leave profile whose evidence is the file with the digest; none
// when no record points at it or the employee has no profile.
Result<std::optional<std::string>> LeaveEvidenceFileName(const Context& ctx, dbx::DBTX& db,
                                                         const std::string& employee_id, const std::string& sha256);

// ---- Stored statements ----

// The employee's stored statement row; ErrNoRows without one.
Result<sql::VacationStatement> StatementOf(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);

// A stored statement's records: its leave years in order, each with its
// segments in order, its conversions in order and its exit settlement.
struct StatementRows {
  struct Year {
    sql::VacationStatementYear Row;
    std::vector<sql::VacationStatementSegment> Segments;
  };
  std::vector<Year> Years;
  std::vector<sql::VacationStatementConversion> Conversions;
  std::optional<sql::VacationStatementSettlement> Settlement;
};

// The records of the stored statement `statement_id`; the first failing read
// is returned.
Result<StatementRows> LoadStatementRows(const Context& ctx, dbx::DBTX& db, const std::string& statement_id);

// The stored statements the viewer may see, and a page of their summaries
// (the current leave year of each), ordered by the employee's name.
Result<int64_t> CountStatements(const Context& ctx, dbx::DBTX& db, const sql::CountVacationStatementsParams& p);
Result<std::vector<sql::ListVacationStatementSummariesRow>> ListStatementSummaries(
    const Context& ctx, dbx::DBTX& db, const sql::ListVacationStatementSummariesParams& p);

// The employee's leave lock (LockVacationEmployee), held until the caller's
// transaction ends. A save of the employee takes it, then the working-time
// lock, before it writes any row of the employee: the writes of recorded days
// take both in this order too, after their own rows, and then read the
// employee's.
Error LockEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);

// Marks the employee's leave statement stale from `at` when one of the day
// kinds draws on the leave quota; a mark already set is kept, an employee
// without a stored statement is left alone. Unknown kinds and the others
// write nothing. Runs on the caller's query object (its transaction) and
// waits there behind a recompute of the same employee.
Error MarkStale(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime at,
                const std::vector<std::string>& kinds);

// The error texts the store writes into a statement.
inline constexpr std::string_view kHolidaysUnavailable = "holidays are unavailable: ";
inline constexpr std::string_view kHolidaysNotKnown = "public holidays are not known: ";
inline constexpr std::string_view kAmountOutOfRange = "statement holds an amount outside the storable range";
inline constexpr std::string_view kDateOutOfRange = "statement holds a date outside the storable range";

// ---- Input from the employment records ----

// A booked leave day: minutes of a part day, 0 for a whole day.
struct bookedDay {
  Date on{};
  int64_t minutes = 0;
};

// What the engine computes one employee's statement from.
struct input {
  std::string Country;  // "at", "de" or "ch"
  vacation::Employment Employment;
  std::vector<bookedDay> Booked;  // in day order
};

// "YYYY-MM-DD" of a date.
std::string dayString(Date d);
// "MM-DD" of a date; empty for none.
std::string monthDayString(const std::optional<Date>& d);
// The day after and the day before a "YYYY-MM-DD" text; empty when it is not
// a date.
std::string nextDay(std::string_view day);
std::string prevDay(std::string_view day);
// A start and an optional end as the engine's period.
vacation::Period period(Date starts, const std::optional<Date>& ends);

// The flextime agreement in force on the day ("YYYY-MM-DD"), or none.
const staffstore::FlextimeAgreement* agreementOn(const std::vector<staffstore::FlextimeAgreement>& agreements,
                                                std::string_view day);
// The contract cut where agreements begin and after they end; every piece
// of a cut contract declares the whole, and carries the fictitious minutes
// of the agreement in force on its first day.
std::vector<vacation::Contract> splitByAgreements(const std::vector<staffstore::FlextimeAgreement>& agreements,
                                                  const vacation::Contract& contract);
// The employee's employment periods as the engine's contracts, in order.
Result<std::vector<vacation::Contract>> loadContracts(const Context& ctx, const dbx::Handle& q,
                                                      const std::string& employee_id, std::string_view country);
// The engine's input from the caller's transaction; none without a leave
// profile.
Result<std::optional<input>> loadInput(const Context& ctx, const dbx::Handle& q, const std::string& employee_id);

// Booking rows as booked days: the absence minutes when both times are clock
// times and the start lies before the end, else 0 (a whole day).
std::vector<bookedDay> bookedDaysOf(const std::vector<sql::ListVacationBookingDaysRow>& rows);
// The booked days as the engine's taken leave.
std::vector<vacation::Taken> bookedTaken(std::string_view country, const std::vector<bookedDay>& booked,
                                         const vacation::Employment& employment);

// ---- Storage columns ----

// A nullable column pair of an exact fraction: both null for none.
using colPair = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
colPair fractionOf(const vacation::OptRat& r);
// Whether a fraction fits two signed 64-bit columns (none fits).
bool fractionFits(const vacation::OptRat& r);
// Whether the three fractions of an amount fit.
bool amountFits(const vacation::Amount& a);
// An amount read from its three column pairs: weeks, days and minutes, each
// none when a column is null or the denominator is 0.
vacation::Amount amountValue(const colPair& weeks, const colPair& days, const colPair& minutes);
// A "YYYY-MM-DD" text as a date; none when empty or no date.
std::optional<Date> dateValue(std::string_view s);
// Every amount and fraction the writer stores fits.
bool statementFits(const vacation::Statement& st);
// Every date the child rows need as not null is a date.
bool statementDatesFit(const vacation::Statement& st);
// The first date after `as_of` on which the statement changes by itself.
std::optional<Date> nextEdge(const vacation::Statement& st, Date as_of);

// Replaces the employee's stored statement: the header row keeps its id,
// every child row is written anew. Without a statement an error statement
// (no figures, no children). `next_edge` overrides the statement's own next
// edge (an error statement that should be retried).
Error writeStatement(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                     const std::string& country, const vacation::Statement* st, const std::string& error, Date as_of,
                     SysTime computed_at, std::optional<Date> next_edge = std::nullopt);

// ---- The store ----

// The organisation's holiday region, read through the given query object.
using RegionFunc = std::function<Result<holiday::Region>(const Context&, const dbx::Handle&)>;

// One per process; used concurrently, it keeps no mutable state.
struct Service {
  dbx::Pool* DB = nullptr;
  holiday::Client Holidays;
  RegionFunc Region;                   // empty: no holidays
  std::function<SysTime()> Now;        // empty: the process clock (daze::Now)
  std::function<void(logging::Level, std::string_view, logging::Attrs)> Logger;  // empty: the process-wide log

  // Recomputes and stores one employee's statement on the caller's
  // transaction (it takes the employee's lock there).
  Error Recompute(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) const;
  // Recompute in a transaction of its own.
  Error RecomputeEmployee(const Context& ctx, const std::string& employee_id) const;
  // Recomputes the employee's statement when it is stale; with an empty id
  // every stale statement, oldest mark first. Failed recomputes are logged
  // and skipped; only a failed read is returned.
  Error RecomputeStale(const Context& ctx, const std::string& employee_id) const;

  // The daily sweep: due edges, missing and stale statements; the number
  // recomputed.
  Result<int64_t> SweepOnce(const Context& ctx) const;
  // The sweep's periodic job: every 24 hours, not at start.
  jobs::PeriodicJob PeriodicJob() const;

  SysTime now() const;
  void warn(std::string_view msg, const Error& err, const std::string& employee_id) const;
  void info(std::string_view msg, int64_t count) const;

  // The holiday dates for the employment; a hard failure as the error, a
  // soft one as the text in `soft`, a missing region as the text in `unknown`.
  Result<std::vector<std::string>> holidaysFor(const Context& ctx, const dbx::Handle& q,
                                               const vacation::Employment& employment,
                                               const std::vector<bookedDay>& booked, std::string& soft,
                                               std::string& unknown) const;
};

// The job "vacation_rollover": its arguments are the empty object.
struct RolloverArgs {
  static constexpr std::string_view Kind() { return "vacation_rollover"; }
  // Unique by kind among open jobs.
  static jobs::InsertOpts InsertOpts() { return jobs::InsertOpts{.unique = true}; }
};

class RolloverWorker : public jobs::Worker {
 public:
  explicit RolloverWorker(std::shared_ptr<const vacationstore::Service> service) : service_(std::move(service)) {}
  std::string Kind() const override { return std::string(RolloverArgs::Kind()); }
  // Runs the sweep; logs INFO "vacation statements recomputed" with `count`
  // when it recomputed anything.
  Error Work(const Context& ctx, const jobs::Job& job) override;

 private:
  std::shared_ptr<const vacationstore::Service> service_;
};

}  // namespace daze::vacationstore
