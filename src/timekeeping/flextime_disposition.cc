// Decisions on a checked flextime period: deciding what becomes of its
// excess or debt and withdrawing that decision, each a successor record of
// the current check, followed by a recompute of the statement of the month
// the period ends in.
#include "core/errors.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "handlers/validation.h"
#include "ids/ids.h"
#include "timekeeping/closing.h"
#include "timekeeping/flextime.h"

namespace daze::timekeeping {

using namespace handlers;  // the frame: answers, checks, validation

namespace {

// The month rows and the payload the successor of the row rests on.
struct checkContext {
  // Read by the id of the row being succeeded and handed to storeFlextimeCheck with the new
  // record.
  std::vector<worktimestore::MonthDigest> months;
  apigen::FlextimePeriodCheck payload;
};

// Both parts must load before a successor is built. A failure of either is an internal problem,
// since the row itself has already been found and the caller can do nothing about it.
OrProblem<checkContext> flextimeCheckContext(const Context& ctx, const db::Queries& q,
                                             const db::FlextimePeriodCheck& row) {
  auto months = collectedMonths(ctx, q, row.ID);
  if (!months.ok()) return problem::Internal(months.error());
  auto payload = flextimeCheckSnapshot(row.Payload);
  if (!payload.ok()) return problem::Internal(payload.error());
  return checkContext{std::move(*months), std::move(*payload)};
}

// Recomputes the statement of the month holding the period's last day.
OrProblem<apigen::FlextimePeriodCheck> rebalanceAfterDisposition(const Frame& s, const Context& ctx,
                                                                 const db::Queries& q,
                                                                 const db::FlextimePeriodCheck& row,
                                                                 apigen::FlextimePeriodCheck next) {
  // By this point storeSuccessor has stored the new record, so a caller must not commit after this
  // refusal.
  if (!s.Worktime) return problem::Internal(Error::New("the worktime engine is not running"));
  const SysTime last = SysTime(row.PeriodEndsOn);
  // The span starts and ends on the same day: for a period from 1 January to 30 June only 30 June
  // is asked for.
  if (Error err = s.Worktime->RecomputeSpan(ctx, q, row.EmployeeID, last, last)) return problem::Internal(err);
  return next;
}

// Stores the successor of the row with the parameters, then recomputes.
OrProblem<apigen::FlextimePeriodCheck> storeSuccessor(const Frame& s, const Context& ctx, const db::Queries& q,
                                                      const db::FlextimePeriodCheck& row, const checkContext& c,
                                                      db::InsertFlextimePeriodCheckParams params) {
  // The store comes before the recompute and uses the same `q`, so the recompute can read the new
  // record. The incomplete observations are carried over from the old payload; a payload without
  // any passes an empty list.
  OrProblem<apigen::FlextimePeriodCheck> stored =
      storeFlextimeCheck(s, ctx, q, c.months, row.ID, std::move(params),
                         c.payload.Observation.Incomplete.value_or(std::vector<apigen::FlextimeIncomplete>{}));
  if (!stored.ok()) return stored;
  return rebalanceAfterDisposition(s, ctx, q, row, *stored);
}

}  // namespace

// Reads the row twice. The first reading only tells which employee to lock; the second, under that
// lock, is the one that counts, because another decision may have replaced the check while this
// call waited.
OrProblem<db::FlextimePeriodCheck> lockedFlextimeCheck(const Context& ctx, const db::Queries& q, const std::string& id) {
  auto found = liveRow(ctx, std::bind_front(&db::Queries::GetFlextimePeriodCheck, q), id, kFlextimeCheckNotFound);
  if (found.Failed) return std::move(found.Problem);
  if (Refusal r = lockFlextimeEmployee(ctx, q, found.Value.EmployeeID)) return std::move(*r);
  auto row = q.GetFlextimePeriodCheck(ctx, found.Value.ID);
  if (!row.ok()) return problem::Internal(row.error());
  // Tested on the second reading only. It keeps the records a single chain: a check that already
  // has a successor cannot get another one.
  if (row->SupersededByID) return problem::Conflict("a superseded flextime period check cannot be changed");
  return std::move(*row);
}

// The tests run from the state of the row to the details of the request, so an already decided
// period is a conflict whatever disposition and minutes were sent.
Refusal flextimeDispositionProblem(std::string_view disposition, int64_t minutes,
                                   const std::optional<std::string>& reason, const db::FlextimePeriodCheck& row) {
  if (row.Disposition != "open") {
    return problem::Conflict("the flextime period is already decided; withdraw that decision first");
  }
  if (disposition == "payout") return problem::Validation("an excess is paid out through payoutMinutes");
  // A reason of blanks only counts as missing, which matches disposeFlextimeCheck storing such a
  // reason as none.
  if (disposition == "lapsed" && (!reason || TrimSpace(*reason).empty())) {
    return problem::Validation("a lapsed disposition needs a reason");
  }
  // The remaining rule, whether disposition and minutes suit the row's excess or debit, is left to
  // this shared check.
  return flextimeDispositionFits(row.ExcessMinutes, row.OverDebitMinutes,
                                 {.Disposition = std::string(disposition), .Minutes = minutes});
}

// Needs a transaction around the whole call: the lock, the stored successor and the recomputed
// statement belong together. The existing row's values are copied into new parameters and only the
// decision is laid over them.
OrProblem<apigen::FlextimePeriodCheck> disposeFlextimeCheck(const Frame& s, const Context& ctx, const db::Queries& q,
                                                            const std::string& id, const std::string& decided_by,
                                                            std::string_view disposition, int64_t minutes,
                                                            const std::optional<std::string>& reason) {
  OrProblem<db::FlextimePeriodCheck> row = lockedFlextimeCheck(ctx, q, id);
  if (!row.ok()) return row.problem();
  // Judged on the row read under the employee's lock, not on an earlier reading.
  if (Refusal r = flextimeDispositionProblem(disposition, minutes, reason, *row)) return *r;
  OrProblem<checkContext> c = flextimeCheckContext(ctx, q, *row);
  if (!c.ok()) return c.problem();
  db::InsertFlextimePeriodCheckParams params = flextimeCheckParamsOf(*row);
  std::optional<std::string> trimmed;
  // The reason is stored trimmed: " agreed " becomes "agreed", and a blank one stays unset.
  if (reason && !TrimSpace(*reason).empty()) trimmed = std::string(TrimSpace(*reason));
  flextimeDisposition{.Disposition = std::string(disposition),
                      .Minutes = minutes,
                      .By = decided_by,
                      .At = nowUTC(),
                      .Reason = trimmed}
      .applyTo(params);
  return storeSuccessor(s, ctx, q, *row, *c, std::move(params));
}

// Withdrawing does not edit the decided row; it stores another successor, so the decision stays in
// the chain of records.
OrProblem<apigen::FlextimePeriodCheck> withdrawFlextimeDisposition(const Frame& s, const Context& ctx,
                                                                   const db::Queries& q, const std::string& id) {
  OrProblem<db::FlextimePeriodCheck> row = lockedFlextimeCheck(ctx, q, id);
  if (!row.ok()) return row.problem();
  if (row->Disposition == "open") return problem::Conflict("the flextime period is already undecided");
  OrProblem<checkContext> c = flextimeCheckContext(ctx, q, *row);
  if (!c.ok()) return c.problem();
  db::InsertFlextimePeriodCheckParams params = flextimeCheckParamsOf(*row);
  // A default disposition overwrites the copied decision. The settlement id is cleared separately,
  // as the copied parameters may still link the withdrawn decision to its settlement.
  flextimeDisposition{}.applyTo(params);
  params.DispositionSettlementID.reset();
  return storeSuccessor(s, ctx, q, *row, *c, std::move(params));
}

// Lock, successor and recompute share the one transaction opened here. The answer is 201 because
// the withdrawal creates a record.
apigen::Reply ClosingAPI::WithdrawFlextimePeriodDisposition(
    const Context& ctx, apigen::WithdrawFlextimePeriodDispositionRequestObject& request) {
  Outcome<apigen::FlextimePeriodCheck> out =
      withTxValue<apigen::FlextimePeriodCheck>(srv_, ctx, [&](const db::Queries& q) {
        OrProblem<apigen::FlextimePeriodCheck> r = withdrawFlextimeDisposition(srv_, ctx, q, request.Id);
        // A problem has to leave the callback as a refused outcome; the test of `Failed` below
        // then answers it.
        if (!r.ok()) return refused<apigen::FlextimePeriodCheck>(r.problem());
        return Outcome<apigen::FlextimePeriodCheck>{*r, {}, false};
      });
  if (out.Failed) return answer(std::move(out.Problem));
  return reply<apigen::WithdrawFlextimePeriodDisposition201JSONResponse>(std::move(out.Value));
}

}  // namespace daze::timekeeping
