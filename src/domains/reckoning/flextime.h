// Flextime reckoning periods as the API answers them: the records filled
// from the work-time engine's windows and observations, the rule a decision
// on a period's excess or debt must fit, who may read which employee's
// periods, the stored checks of ended periods (checking, storing, reading,
// their status), and the decisions on them and their withdrawal. Every
// routine that takes a query object works on the caller's transaction when
// it is given one and opens none of its own. Included by the closing files
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/shared.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "data/dbx/handle.h"
#include "domains/reckoning/flextimeperiod/flextimeperiod.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/worktimestore/reckoning_rows.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/refusal.h"
#include "frame/frame.h"

namespace daze::reckoning {

inline constexpr std::string_view kFlextimeCheckNotFound = "flextime period check not found";

// ---------------------------------------------------------------------------
// Records and the fit rule

apigen::FlextimePeriodTerms flextimeTermsOfWindow(const flextimeperiod::Window& w);
apigen::FlextimePeriodObservation flextimeObservationOf(const flextimeperiod::Observation& o);
// One entry per digest in order; `moved` from the set (none: all false).
std::vector<apigen::FlextimePeriodCheckMonth> flextimeMonthsOf(const std::vector<worktimestore::MonthDigest>& months,
                                                               const std::set<std::string>* moved = nullptr);

// The decision on a period's excess or debt.
struct flextimeDisposition {
  std::string Disposition = "open";  // "open", "payout", "carried_by_agreement" or "lapsed"
  int64_t Minutes = 0;
  std::optional<std::string> By;
  std::optional<SysTime> At;
  std::optional<std::string> Reason;

  // Writes the decision into the columns of a new check.
  void applyTo(worktimestore::sql::InsertFlextimePeriodCheckParams& p) const;
};
flextimeDisposition flextimeDispositionOfRow(const worktimestore::sql::FlextimePeriodCheck& row);

// Refused (409) unless the decision fits the figures.
Error flextimeDispositionFits(int64_t excess_minutes, int64_t over_debit_minutes, const flextimeDisposition& d);

// ---------------------------------------------------------------------------
// Periods

// Today in the work-time zone, from the handlers' clock.
SysTime flextimeToday();

// Whose periods a read covers: the employee, and whether it is restricted
// to that one (false: every employee).
struct flextimeReadScope {
  std::string EmployeeID;
  bool Restricted = false;
};
// worktime:read reads every employee or the one named; anybody else only
// their own (403 otherwise).
problem::OrProblem<flextimeReadScope> flextimeScope(const Context& ctx, const std::optional<std::string>& employee_id);
// "from"/"to" must be dates when given.
problem::Refusal validateFlextimeRange(const std::optional<std::string>& from, const std::optional<std::string>& to);
// The record of a live window: its live observation and its current check.
Result<apigen::FlextimePeriod> flextimePeriodOf(const Stores& stores, const Context& ctx,
                                                const dbx::Handle& q, SysTime today,
                                                const worktimestore::PeriodWindow& w);

// ---------------------------------------------------------------------------
// Checks

// The row lock on the employee every check, decision and month-end action
// takes first; refused (404 "employee not found") without the employee.
Error lockFlextimeEmployee(const Context& ctx, const dbx::Handle& q, const std::string& employee_id);

// Checks the ended period of the employee that starts on `first_day`
// ("YYYY-MM-DD"), carrying a current decision over when it still fits.
Result<apigen::FlextimePeriodCheck> checkFlextimePeriod(const Stores& stores, const Context& ctx,
                                                        const dbx::Handle& q, const std::string& employee_id,
                                                        const std::string& first_day, const std::string& checked_by);

// Stores a check (superseding `supersede` when not empty) with its month
// rows and answers it as read back.
Result<apigen::FlextimePeriodCheck> storeFlextimeCheck(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                                       const std::vector<worktimestore::MonthDigest>& months,
                                                       const std::string& supersede,
                                                       worktimestore::sql::InsertFlextimePeriodCheckParams params,
                                                       const std::vector<apigen::FlextimeIncomplete>& incomplete);

// Fails when a day of the period's window is no date.
Result<worktimestore::sql::InsertFlextimePeriodCheckParams> flextimeCheckParams(const std::string& checked_by,
                                                                                SysTime now,
                                                                                const worktimestore::Period& period);
worktimestore::sql::InsertFlextimePeriodCheckParams flextimeCheckParamsOf(
    const worktimestore::sql::FlextimePeriodCheck& row);
apigen::FlextimePeriodCheck flextimeCheckPayload(const std::vector<worktimestore::MonthDigest>& months,
                                                 const std::vector<apigen::FlextimeIncomplete>& incomplete,
                                                 const worktimestore::sql::InsertFlextimePeriodCheckParams& p);
apigen::FlextimePeriodObservation flextimeStoredObservation(
    const std::vector<apigen::FlextimeIncomplete>& incomplete,
    const worktimestore::sql::InsertFlextimePeriodCheckParams& p);

// One stored check as its API form is built from it.
struct flextimeStored {
  std::string ID, EmployeeID, EmployeeName, CheckedByName, DispositionByName, Digest, Payload;
  Date PeriodStartsOn{}, PeriodEndsOn{};
  std::optional<std::string> SupersedesID, SupersededByID;
};
flextimeStored flextimeStoredOfDetail(const worktimestore::sql::GetFlextimePeriodCheckDetailRow& row);
flextimeStored flextimeStoredOfList(const worktimestore::sql::ListFlextimePeriodChecksRow& row);

using flextimeMonths = std::optional<std::vector<worktimestore::MonthDigest>>;

// A stored check by id in its API form; a non-empty name replaces the
// employee's; the status against the given months and orphaned flag, each
// computed when not given.
Result<apigen::FlextimePeriodCheck> flextimeCheckOf(const Stores& stores, const Context& ctx,
                                                    const dbx::Handle& q, const std::string& id,
                                                    const std::string& employee_name, std::optional<bool> orphaned,
                                                    const flextimeMonths& months);
Result<apigen::FlextimePeriodCheck> flextimeCheckFrom(const Stores& stores, const Context& ctx,
                                                      const dbx::Handle& q, const flextimeMonths& months,
                                                      std::optional<bool> orphaned, const flextimeStored& stored);
// Whether the agreements in force no longer produce the check's period.
Result<bool> flextimeCheckOrphaned(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                   const flextimeStored& stored);
// The month rows of a check, by month.
Result<std::vector<worktimestore::MonthDigest>> collectedMonths(const Context& ctx, const dbx::Handle& q,
                                                                const std::string& check_id);
// A stored payload read back; unknown members are ignored.
Result<apigen::FlextimePeriodCheck> flextimeCheckSnapshot(std::string_view payload);

// ---------------------------------------------------------------------------
// Decisions

// The check row by id, read again under the employee's lock; refused (404)
// for an unknown id, (409) for a superseded check.
Result<worktimestore::sql::FlextimePeriodCheck> lockedFlextimeCheck(const Context& ctx, const dbx::Handle& q,
                                                                    const std::string& id);
// The first reason the decision may not be taken on the row.
Error flextimeDispositionProblem(std::string_view disposition, int64_t minutes,
                                 const std::optional<std::string>& reason,
                                 const worktimestore::sql::FlextimePeriodCheck& row);
// Decides the current check: a successor carrying the decision.
Result<apigen::FlextimePeriodCheck> disposeFlextimeCheck(const Stores& stores, const Context& ctx,
                                                         const dbx::Handle& q, const std::string& id,
                                                         const std::string& decided_by, std::string_view disposition,
                                                         int64_t minutes, const std::optional<std::string>& reason);
// Puts the current check back to undecided: a successor without decision.
Result<apigen::FlextimePeriodCheck> withdrawFlextimeDisposition(const Stores& stores, const Context& ctx,
                                                                const dbx::Handle& q, const std::string& id);

}  // namespace daze::reckoning
