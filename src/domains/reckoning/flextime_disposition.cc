// Decisions on a checked flextime period: deciding what becomes of its
// excess or debt and withdrawing that decision, each a successor record of
// the current check, followed by a recompute of the statement of the month
// the period ends in.
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/flextime.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::reckoning {

namespace {

// The month rows and the payload the successor of the row rests on.
struct checkContext {
  // The month digests stored with the row, not the present ones. The successor rests on the same
  // records as the check it follows, so a month that has moved since still shows as moved.
  std::vector<worktimestore::MonthDigest> months;
  // Needed for the incomplete entries, which exist in detail only in the payload; the columns hold
  // just their counts.
  apigen::FlextimePeriodCheck payload;
};

// Loads both parts before anything is written, so an undecodable payload stops the decision early.
Result<checkContext> flextimeCheckContext(const Context& ctx, const dbx::Handle& q,
                                          const worktimestore::sql::FlextimePeriodCheck& row) {
  auto months = collectedMonths(ctx, q, row.ID);
  if (!months.ok()) return months.error();
  auto payload = flextimeCheckSnapshot(row.Payload);
  if (!payload.ok()) return payload.error();
  return checkContext{std::move(*months), std::move(*payload)};
}

// Recomputes the statement of the month holding the period's last day.
Result<apigen::FlextimePeriodCheck> rebalanceAfterDisposition(const Stores& stores, const Context& ctx,
                                                              const dbx::Handle& q,
                                                              const worktimestore::sql::FlextimePeriodCheck& row,
                                                              apigen::FlextimePeriodCheck next) {
  // By this time the successor has already been written. An error here or from the recompute must
  // therefore roll back the caller's transaction, or the decision would stand without the matching
  // statement.
  if (!stores.Worktime) return Error::New("the worktime engine is not running");
  const SysTime last = SysTime(row.PeriodEndsOn);
  // The span starts and ends on the same day, the last of the period. For a period from January to
  // March that day lies in March, so January and February are not named in the request.
  if (Error err = stores.Worktime->RecomputeSpan(ctx, q, row.EmployeeID, last, last)) return err;
  return next;
}

// Stores the successor of the row with the parameters, then recomputes.
Result<apigen::FlextimePeriodCheck> storeSuccessor(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                                   const worktimestore::sql::FlextimePeriodCheck& row,
                                                   const checkContext& c,
                                                   worktimestore::sql::InsertFlextimePeriodCheckParams params) {
  // Passing row.ID as the check to supersede makes storeFlextimeCheck refuse with a conflict if
  // the row has been replaced in the meantime.
  Result<apigen::FlextimePeriodCheck> stored =
      storeFlextimeCheck(stores, ctx, q, c.months, row.ID, std::move(params),
                         c.payload.Observation.Incomplete.value_or(std::vector<apigen::FlextimeIncomplete>{}));
  if (!stored.ok()) return stored;
  return rebalanceAfterDisposition(stores, ctx, q, row, *stored);
}

}  // namespace

// Returns the current check with its employee locked. The first read only serves to learn the
// employee, as the lock is taken per employee and not per check.
Result<worktimestore::sql::FlextimePeriodCheck> lockedFlextimeCheck(const Context& ctx, const dbx::Handle& q,
                                                                    const std::string& id) {
  // Text that is not a UUID cannot name a check, so it gets the same not-found answer as an
  // unknown ID and never reaches the query.
  if (!frame::isUUID(id)) return recording::Refuse(recording::Refused::kNotFound, kFlextimeCheckNotFound);
  auto found = worktimestore::GetFlextimePeriodCheck(ctx, q.db(), id);
  if (!found.ok()) {
    if (Is(found.error(), ErrNoRows)) return recording::Refuse(recording::Refused::kNotFound, kFlextimeCheckNotFound);
    return found.error();
  }
  if (Error err = lockFlextimeEmployee(ctx, q, found->EmployeeID)) return err;
  // The row is read again under the lock because it may have been superseded between the first
  // read and the lock. Decisions must rest on this second read; the first may be out of date.
  auto row = worktimestore::GetFlextimePeriodCheck(ctx, q.db(), found->ID);
  if (!row.ok()) return row.error();
  if (row->SupersededByID) {
    return recording::Refuse(recording::Refused::kConflict, "a superseded flextime period check cannot be changed");
  }
  return std::move(*row);
}

// Tells why a decision cannot be made, or returns no error. The order matters for the answer: an
// already decided period is reported first, then the rules for the kind of decision, and last
// whether the minutes fit the excess or debt of the row.
Error flextimeDispositionProblem(std::string_view disposition, int64_t minutes,
                                 const std::optional<std::string>& reason,
                                 const worktimestore::sql::FlextimePeriodCheck& row) {
  if (row.Disposition != "open") {
    return recording::Refuse(recording::Refused::kConflict,
                             "the flextime period is already decided; withdraw that decision first");
  }
  // A payout is refused here whatever its minutes, and the message points to the field through
  // which it is made instead.
  if (disposition == "payout") {
    return recording::Refuse(recording::Refused::kValidation, "an excess is paid out through payoutMinutes");
  }
  // A reason made of spaces counts as none. Other dispositions pass this step without a reason.
  if (disposition == "lapsed" && (!reason || TrimSpace(*reason).empty())) {
    return recording::Refuse(recording::Refused::kValidation, "a lapsed disposition needs a reason");
  }
  return flextimeDispositionFits(row.ExcessMinutes, row.OverDebitMinutes,
                                 {.Disposition = std::string(disposition), .Minutes = minutes});
}

Result<apigen::FlextimePeriodCheck> disposeFlextimeCheck(const Stores& stores, const Context& ctx,
                                                         const dbx::Handle& q, const std::string& id,
                                                         const std::string& decided_by, std::string_view disposition,
                                                         int64_t minutes, const std::optional<std::string>& reason) {
  // Lock, check, load and store follow in this order: the rules are tested on the row read under
  // the lock, and nothing is written until they hold.
  Result<worktimestore::sql::FlextimePeriodCheck> row = lockedFlextimeCheck(ctx, q, id);
  if (!row.ok()) return row.error();
  if (Error err = flextimeDispositionProblem(disposition, minutes, reason, *row)) return err;
  Result<checkContext> c = flextimeCheckContext(ctx, q, *row);
  if (!c.ok()) return c.error();
  worktimestore::sql::InsertFlextimePeriodCheckParams params = flextimeCheckParamsOf(*row);
  std::optional<std::string> trimmed;
  // A blank reason is stored as null, and surrounding spaces are dropped from the others.
  if (reason && !TrimSpace(*reason).empty()) trimmed = std::string(TrimSpace(*reason));
  flextimeDisposition{.Disposition = std::string(disposition),
                      .Minutes = minutes,
                      .By = decided_by,
                      .At = Now(),
                      .Reason = trimmed}
      .applyTo(params);
  return storeSuccessor(stores, ctx, q, *row, *c, std::move(params));
}

// Withdrawing does not delete the decision. It adds a successor with the same figures and no
// decision, while the decided check stays in the chain as superseded.
Result<apigen::FlextimePeriodCheck> withdrawFlextimeDisposition(const Stores& stores, const Context& ctx,
                                                                const dbx::Handle& q, const std::string& id) {
  Result<worktimestore::sql::FlextimePeriodCheck> row = lockedFlextimeCheck(ctx, q, id);
  if (!row.ok()) return row.error();
  if (row->Disposition == "open") {
    return recording::Refuse(recording::Refused::kConflict, "the flextime period is already undecided");
  }
  Result<checkContext> c = flextimeCheckContext(ctx, q, *row);
  if (!c.ok()) return c.error();
  worktimestore::sql::InsertFlextimePeriodCheckParams params = flextimeCheckParamsOf(*row);
  // A default-constructed disposition overwrites the decision copied from the row. The settlement
  // link is cleared separately, since it would otherwise point from an undecided check to a
  // settlement.
  flextimeDisposition{}.applyTo(params);
  params.DispositionSettlementID.reset();
  return storeSuccessor(stores, ctx, q, *row, *c, std::move(params));
}

apigen::Reply ClosingAPI::WithdrawFlextimePeriodDisposition(
    const Context& ctx, apigen::WithdrawFlextimePeriodDispositionRequestObject& request) {
  // Successor, month rows and recomputed statement are written through one transaction handle. A
  // refusal or error is turned into a problem inside the callback, so that the transaction wrapper
  // sees the failure and not just the final answer.
  problem::OrProblem<apigen::FlextimePeriodCheck> out =
      frame::withTxValue<apigen::FlextimePeriodCheck>(srv_, ctx, [&](const dbx::Handle& q) {
        Result<apigen::FlextimePeriodCheck> r = withdrawFlextimeDisposition(stores_, ctx, q, request.Id);
        if (!r.ok()) return frame::refused<apigen::FlextimePeriodCheck>(problem::FromTagged(r.error()));
        return problem::OrProblem<apigen::FlextimePeriodCheck>(*r);
      });
  if (!out.ok()) return frame::answer(std::move(out).problem());
  return frame::reply<apigen::WithdrawFlextimePeriodDisposition201JSONResponse>(std::move(out).value());
}

}  // namespace daze::reckoning
