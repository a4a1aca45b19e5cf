// The steps of the month-end actions, each over a routine that exists for
// settlements, statement releases and flextime checks: their errors travel
// back as they are, refusals included, and the error-to-answer table answers them.
#include "base/core/errors.h"
#include "domains/reckoning/flextime.h"
#include "domains/reckoning/monthend_api.h"
#include "domains/reckoning/settlement.h"
#include "domains/reckoning/worktime.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/recordstore/recordstore.h"
#include "frame/helpers.h"

namespace daze::reckoning {

namespace {

// Earned and lieu minutes of a period's facts.
monthend::Figures earnedAndLieu(const apigen::TimeSettlementFacts& facts) {
  // Draft runs this over the stored and over the fresh facts, so the two pairs it compares come
  // from one rule. Opening and Payout are not set here; only Earned and Lieu of the result carry
  // meaning.
  return {.Earned = facts.DifferenceMinutes, .Lieu = proposedLieuMinutes(facts)};
}

}  // namespace

// The period is looked up by the employee and its first day, with the caller as the acting
// employee. A refusal of the check routine goes back unchanged.
Result<monthend::Check> monthEndSteps::Check(const Context& ctx, const monthend::Facts& facts) {
  // The guard has to come first, as StartsOn is read through facts.Period right below.
  if (!facts.Period) return Error::New("month-end check: the month has no averaging period");
  Result<apigen::FlextimePeriodCheck> check =
      checkFlextimePeriod(stores_, ctx, q_, facts.EmployeeID, facts.Period->StartsOn, frame::currentEmployeeID(ctx));
  if (!check.ok()) return check.error();
  // A check counts as decided once it holds a disposition, whichever one it is.
  return monthend::Check{.ID = check->Id,
                         .Decided = check->Disposition.has_value(),
                         .Excess = check->Observation.ExcessMinutes,
                         .OverDebit = check->Observation.OverDebitMinutes};
}

// The draft spans the whole month, first to last day. SupersedesId stays unset, since
// createSettlement would prefer a correction's start over the figures handed in here.
Result<std::string> monthEndSteps::CreateDraft(const Context& ctx, const monthend::Facts& facts,
                                               const monthend::Figures& figures) {
  Result<worktimestore::sql::TimeSettlement> created = createSettlement(
      stores_, ctx, q_,
      settlementFigures{
          .Opening = figures.Opening, .Earned = figures.Earned, .Payout = figures.Payout, .Lieu = figures.Lieu},
      apigen::TimeSettlementCreate{
          .EmployeeId = facts.EmployeeID, .PeriodEnd = facts.Month.Last, .PeriodStart = facts.Month.First});
  if (!created.ok()) return created.error();
  return created->ID;
}

// Of the check only its ID travels on; disposition, minutes and reason are passed through as given
// and judged by the routine.
Error monthEndSteps::Dispose(const Context& ctx, const monthend::Check& check, std::string_view disposition,
                             int64_t minutes, const std::optional<std::string>& reason) {
  Result<apigen::FlextimePeriodCheck> decided =
      disposeFlextimeCheck(stores_, ctx, q_, check.ID, frame::currentEmployeeID(ctx), disposition, minutes, reason);
  if (!decided.ok()) return decided.error();
  return {};
}

// Sets three readings of one settlement side by side without writing: Current from the row's
// columns, Prefilled from the facts stored with it, Fresh from facts computed now. With 120
// minutes in the stored facts, 90 in the row and 150 today, Earned reads 120, 90 and 150: the row
// was edited after the prefill, and the recorded time has moved since.
Result<monthend::DraftState> monthEndSteps::Draft(const Context& ctx, const std::string& id) {
  Result<worktimestore::sql::TimeSettlement> row = timeSettlementOf(ctx, q_, id);
  if (!row.ok()) return row.error();
  auto stored = decodeFacts(row->ProposedJson);
  if (!stored.ok()) return stored.error();
  auto fresh = settlementFacts(stores_, ctx, q_, row->EmployeeID, row->PeriodStart, row->PeriodEnd);
  if (!fresh.ok()) return fresh.error();
  monthend::DraftState out{.ID = row->ID,
                           .Current = {.Opening = row->OpeningBalanceMinutes,
                                       .Earned = row->EarnedMinutes,
                                       .Payout = row->PayoutMinutes,
                                       .Lieu = row->LieuMinutes},
                           .Fresh = earnedAndLieu(*fresh)};
  // The decoding can succeed and still yield no facts. HasFacts and Prefilled are then left alone,
  // so Prefilled may be read only when HasFacts is true.
  if (*stored) {
    out.HasFacts = true;
    out.Prefilled = earnedAndLieu(**stored);
  }
  return out;
}

Error monthEndSteps::Release(const Context& ctx, const std::string& statement_id) {
  Result<apigen::WorktimeStatementRelease> released = releaseStatement(ctx, q_, statement_id);
  if (!released.ok()) return released.error();
  return {};
}

// closeSettlement makes several writes, so a late failure must reach the action as an error for
// its transaction to undo the earlier ones.
Error monthEndSteps::Settle(const Context& ctx, const std::string& id) {
  Result<worktimestore::sql::TimeSettlement> closed = closeSettlement(stores_, ctx, q_, id);
  if (!closed.ok()) return closed.error();
  return {};
}

Error monthEndSteps::Supersede(const Context& ctx, const std::string& id) {
  Result<worktimestore::sql::TimeSettlement> row = timeSettlementOf(ctx, q_, id);
  if (!row.ok()) return row.error();
  // Asked before the first write: a settlement that pays out an averaging period's excess keeps
  // its status until that decision is withdrawn.
  if (Error err = excessPaidBy(ctx, q_, row->ID)) return err;
  const SysTime now = Now();
  if (Error err = worktimestore::SupersedeTimeSettlement(
          ctx, q_.db(), {.ID = row->ID, .UpdatedAt = now, .UpdatedByID = frame::nullCurrentEmployee(ctx)})) {
    return err;
  }
  // The days are let go before the recomputation below, which therefore runs on days no longer
  // held by this settlement.
  if (Error err = recordstore::ReleaseTimeDaysFromSettlement(ctx, q_.db(), row->ID)) return err;
  if (!stores_.Worktime) return {};
  // Runs from the settlement's first day up to the moment of superseding, not just to the period's
  // end: for a March settlement superseded in May, from the start of March into May.
  return stores_.Worktime->RecomputeSpan(ctx, q_, row->EmployeeID, SysTime(row->PeriodStart), now);
}

// Only Earned, Payout and Lieu come from the figures; figures.Opening is ignored. The update takes
// the opening balance, agreed lines and note as well, so the row is loaded first and its own
// values are handed back to keep them.
Error monthEndSteps::UpdateDraft(const Context& ctx, const std::string& id, const monthend::Figures& figures) {
  Result<worktimestore::sql::TimeSettlement> row = timeSettlementOf(ctx, q_, id);
  if (!row.ok()) return row.error();
  auto updated = worktimestore::UpdateTimeSettlementDraft(ctx, q_.db(),
                                                          {.ID = row->ID,
                                                           .OpeningBalanceMinutes = row->OpeningBalanceMinutes,
                                                           .AgreedJson = row->AgreedJson,
                                                           .EarnedMinutes = figures.Earned,
                                                           .PayoutMinutes = figures.Payout,
                                                           .LieuMinutes = figures.Lieu,
                                                           .Note = row->Note,
                                                           .UpdatedAt = Now(),
                                                           .UpdatedByID = frame::nullCurrentEmployee(ctx)});
  if (!updated.ok()) return updated.error();
  return {};
}

}  // namespace daze::reckoning
