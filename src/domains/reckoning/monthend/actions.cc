// The three month-end actions: what a close, a reopen and an adjustment may
// do to a month and in which order their steps run.
#include <algorithm>

#include "domains/reckoning/monthend/monthend.h"

namespace daze::monthend {

namespace {

// Decides whether a month may be closed, reopened or adjusted, and runs the steps that do it. The
// decisions come from Facts, and the work goes through Steps. Close validates the whole request
// before its first step, then settles, releases, checks the averaging period and disposes of what
// is left, in that order. Reopen supersedes the month's settlement, and Adjust yields a draft to
// work on. An error from a step is returned at once and the later steps do not run.
constexpr std::string_view kLapsed = "lapsed";
constexpr std::string_view kCarried = "carried_by_agreement";
constexpr std::string_view kPayout = "payout";
constexpr std::string_view kNothingToDecide = "the averaging period has nothing left to decide";

}  // namespace

Result<Plan> validateClose(const Facts& facts, int64_t payout, std::string_view disposition,
                           const std::optional<std::string>& reason, bool linked) {
  (void)reason;  // handed to the decision as it is
  // Blockers come before the request's own values, so a blocked month reports its blocker even
  // when the payout or disposition is invalid too.
  if (const Blocker b = facts.Blocker(); !b.empty()) return Conflict(std::string(Reason(b)));
  const Plan plan = facts.Plan();
  const std::optional<Period>& period = facts.Period;
  if (payout < 0) return Invalid("payoutMinutes must not be negative");
  if (payout > 0) {
    if (!disposition.empty()) return Invalid("an excess is either paid out or decided");
    if (!plan.Settle) return Conflict("the month is closed; reopen it to pay out");
    if (!period || period->Excess <= 0) {
      return Invalid("a payout needs an excess of the averaging period ending in the month");
    }
    // Paying out the whole excess is allowed: with 300 excess, 300 passes and 301 is refused.
    if (period->Excess < payout) return Invalid("the payout is larger than the excess");
  }
  if (disposition == kLapsed || disposition == kCarried) {
    // A pending check counts as open because its figures are not known yet; Close tests them again
    // afterwards. Without one, the stored period must be undecided with something left, such as 0
    // excess and 120 over-debit.
    const bool open = period && (plan.Check || (!period->Decided && period->Excess + period->OverDebit > 0));
    if (!open) return Conflict(std::string(kNothingToDecide));
  } else if (disposition == kPayout) {
    return Invalid("an excess is paid out through payoutMinutes");
  } else if (!disposition.empty()) {
    return Invalid("unknown disposition " + Quote(disposition));
  }
  // A close that neither checks nor decides a period passes without a linked employee.
  if ((plan.Check || !disposition.empty()) && !linked) {
    return Forbidden("the averaging period needs a principal with a linked employee");
  }
  return plan;
}

Result<std::string> draftFor(const Context& ctx, const std::string& draft_id, int64_t payout, Steps& steps,
                             const Facts& facts) {
  if (draft_id.empty()) {
    Figures figures = facts.Balance();
    figures.Payout = payout;
    return steps.CreateDraft(ctx, facts, figures);
  }
  Result<DraftState> state = steps.Draft(ctx, draft_id);
  if (!state.ok()) return state.error();
  // A payout of 0 is passed as no payout at all, which leaves that figure to the draft's own
  // state.
  const Figures next = state->Figures(payout > 0 ? std::optional<int64_t>(payout) : std::nullopt);
  const Figures& now = state->Current;
  // The draft is written back only if one of the three figures changed.
  if (next.Earned == now.Earned && next.Lieu == now.Lieu && next.Payout == now.Payout) return draft_id;
  if (daze::Error err = steps.UpdateDraft(ctx, draft_id, next)) return err;
  return draft_id;
}

daze::Error Close(const Context& ctx, int64_t payout, std::string_view disposition,
                  const std::optional<std::string>& reason, bool linked, Steps& steps, const Facts& facts) {
  Result<Plan> plan = validateClose(facts, payout, disposition, reason, linked);
  if (!plan.ok()) return plan.error();
  // Skipped for a month that is already settled. No payout is lost by that, since validateClose
  // refuses one when the plan does not settle.
  if (plan->Settle) {
    Result<std::string> draft = draftFor(ctx, plan->Draft, payout, steps, facts);
    if (!draft.ok()) return draft.error();
    DAZE_RETURN_IF_ERROR(steps.Settle(ctx, *draft));
  }
  DAZE_RETURN_IF_ERROR(steps.Release(ctx, facts.StatementID));
  // No disposition can be dropped here, because validateClose accepts one only with a period.
  if (!facts.Period) return {};
  const Period& p = *facts.Period;
  // Starts from the stored check. A fresh one replaces it below when the plan asks for it, so the
  // disposition works on the newest figures.
  monthend::Check check{.ID = p.CheckID, .Decided = p.Decided, .Excess = p.Excess, .OverDebit = p.OverDebit};
  if (plan->Check) {
    Result<monthend::Check> checked = steps.Check(ctx, facts);
    if (!checked.ok()) return checked.error();
    check = std::move(*checked);
  }
  if (disposition.empty()) return {};
  const int64_t minutes = std::max(check.Excess, check.OverDebit);
  // Needed although validateClose has tested this, because a fresh check may turn out decided or
  // with nothing left. By now the month is settled and released, and this conflict concerns the
  // disposition alone.
  if (check.Decided || minutes <= 0) return Conflict(std::string(kNothingToDecide));
  return steps.Dispose(ctx, check, disposition, minutes, reason);
}

daze::Error Reopen(const Context& ctx, Steps& steps, const Facts& facts) {
  const auto [settlement, settled] = facts.settled();
  // Reopening a month that is not settled succeeds without doing anything.
  if (!settled) return {};
  // A later settlement, closed or draft, blocks the reopening, and the reason tells which of the
  // two it is.
  if (const Settlement* l = facts.later()) return Conflict(std::string(Reason(l->Closed ? kLaterSettled : kLaterDraft)));
  return steps.Supersede(ctx, settlement.ID);
}

Result<std::string> Adjust(const Context& ctx, Steps& steps, const Facts& facts) {
  const auto [status, settlement] = facts.Current();
  // An existing draft is returned as it is, so repeating the call creates no second one.
  if (status == kDraft) return settlement.ID;
  if (status == kSettled) return Conflict("the month is closed; reopen it first");
  const Blocker b = facts.Blocker();
  // Just these three blockers stop an adjustment. Any other blocker would stop a close but still
  // lets a draft be made.
  if (b == kOtherDraft || b == kLaterDraft || b == kLaterSettled) return Conflict(std::string(Reason(b)));
  return steps.CreateDraft(ctx, facts, facts.Balance());
}

}  // namespace daze::monthend
