// Taking an import over into the workspace or throwing it away. The state
// is settled in one transaction under the session row lock, then the
// runner asks the control plane to promote or delete the trial copy; when
// that fails the state is put back.
#include <functional>
#include <string>
#include <utility>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "domains/imports/imports.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::imports {

using frame::answer;
using frame::reply;

namespace {

inline constexpr std::string_view kOnlyChecked = "only an import the office has checked can be taken over";
inline constexpr std::string_view kNoLiveTrial = "this import has no live trial copy to take over from";
// Answers a discard in any state other than "ready" or "failed".
inline constexpr std::string_view kOnlyRun = "only an import that has run takes this";

// A 502, because the failure lies with the runner's call and not with the request. The runner's
// message is passed on as the detail.
problem::Problem trialUnavailable(const Error& err) {
  return problem::Make(502, "import_trial_unavailable", "The trial copy did not answer", err.message());
}

// Takes any database handle, so settleImport can call it inside its transaction and putBack on the
// plain connection. A missing row counts as internal here, since both callers have already found
// the session.
problem::OrProblem<sql::ImportSession> setImportState(const Context& ctx, dbx::DBTX& db, const std::string& id,
                                                      std::string_view state) {
  auto row = importstore::SetState(ctx, db, id, state, frame::nullCurrentEmployee(ctx));
  if (!row.ok()) return problem::Internal(row.error());
  return std::move(*row);
}

// Puts the state back after the control plane refused; logged, never
// answered.
void putBack(const Context& ctx, dbx::DBTX& db, const std::string& id, std::string_view state) {
  // The settle transaction has committed by now, so nothing rolls the state back by itself; this
  // is a second, separate write.
  auto back = setImportState(ctx, db, id, state);
  if (!back.ok()) logging::Error("import state not put back", {{"import", id}, {"detail", back.problem().detail}});
}

void logSettled(const Context& ctx, std::string_view message, const std::string& id) {
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info(message, {{"actor.subject", actor.Subject}, {"actor.employee", actor.Employee}, {"import", id}});
}

}  // namespace

// The settle transaction: recovery under the row lock, the check, the
// target state.
static problem::OrProblem<sql::ImportSession> settleImport(
    API& api, frame::Frame& srv, const Context& ctx, const std::string& id, std::string_view target,
    const std::function<problem::Refusal(const sql::ImportSession&)>& check) {
  // Recovery comes first so that the check judges the state after stale work has been cleared, not
  // a state left by a run that is no longer going. The check comes before the write, so a refused
  // request does not reach setImportState.
  auto settled = frame::withTxValue<sql::ImportSession>(srv, ctx, [&](const sql::Queries& q) {
    auto s = api.recoverImportSession(ctx, q, id);
    if (!s.ok()) return frame::refused<sql::ImportSession>(s.problem());
    // Of two overlapping accepts, the first turns "ready" into "accepted"; the second waits for
    // the row, sees "accepted" and is refused here, so Promote is not called twice for them.
    if (problem::Refusal r = check(*s)) return frame::refused<sql::ImportSession>(std::move(*r));
    auto row = setImportState(ctx, q.db(), id, target);
    if (!row.ok()) return frame::refused<sql::ImportSession>(row.problem());
    return problem::OrProblem<sql::ImportSession>(*row);
  });
  if (!settled.ok()) return std::move(settled).problem();
  return std::move(settled).value();
}

// Writes "accepted" before asking the runner to promote. The new state keeps other requests out
// while the call is under way, which no row lock does, as the transaction has ended by then.
apigen::Reply API::AcceptImport(const Context& ctx, apigen::AcceptImportRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  // Checked before the state is settled; otherwise the import would be marked "accepted" with no
  // runner to promote its trial copy.
  if (!runner_) {
    return answer(noImporter());
  }
  const std::string id = s->ID;
  auto settled = settleImport(*this, srv_, ctx, id, "accepted", [](const sql::ImportSession& row) -> problem::Refusal {
    if (row.State != "ready") return problem::Conflict(std::string(kOnlyChecked));
    // A checked import can still lack a trial copy, so "ready" alone is not enough to take it
    // over.
    if (!importTrialToAPI(row)) return problem::Conflict(std::string(kNoLiveTrial));
    return std::nullopt;
  });
  if (!settled.ok()) return answer(settled.problem());
  // The control plane goes on promoting when the caller hangs up; the state
  // must not be put back for that.
  const Context detached = WithoutCancel(ctx);
  if (Error err = runner_->Promote(detached, id)) {
    const frame::Actor actor = frame::actorAttr(ctx);
    logging::Error("import not taken over", {{"actor.subject", actor.Subject},
                                             {"actor.employee", actor.Employee},
                                             {"import", id},
                                             logging::Err(err)});
    // The check let through no state but "ready", so the former state is known without being
    // remembered. The detached context lets this write go ahead even when the caller has hung up.
    putBack(detached, *srv_.DB, id, "ready");
    return answer(trialUnavailable(err));
  }
  logSettled(ctx, "import accepted", id);
  // The answer is built from a copy without the trial fields, so it offers no link to a trial copy
  // that has just been promoted. Nothing is written to the database here.
  sql::ImportSession row = *settled;
  row.TrialTenantID.reset();
  row.TrialUrl.reset();
  row.TrialExpiresAt.reset();
  auto out = importSessionToAPI(srv_, ctx, row);
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::AcceptImport202JSONResponse>(std::move(*out));
}

// Follows the same order as AcceptImport, settling the state first and calling the runner after,
// but also works where no runner is set.
apigen::Reply API::DiscardImport(const Context& ctx, apigen::DiscardImportRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  const std::string id = s->ID;
  // Two states may be discarded, so the check records which one it saw. A "failed" import whose
  // trial copy could not be deleted goes back to "failed", not to "ready".
  std::string former;
  auto settled =
      settleImport(*this, srv_, ctx, id, "discarded", [&](const sql::ImportSession& row) -> problem::Refusal {
        if (row.State != "ready" && row.State != "failed") return problem::Conflict(std::string(kOnlyRun));
        former = row.State;
        return std::nullopt;
      });
  if (!settled.ok()) return answer(settled.problem());
  const Context detached = WithoutCancel(ctx);
  // With a runner, the control plane is asked to delete the trial copy. Without one there is
  // nobody to ask, so the session's trial fields are emptied directly.
  if (runner_) {
    if (Error err = runner_->Discard(detached, id)) {
      putBack(detached, *srv_.DB, id, former);
      return answer(trialUnavailable(err));
    }
  } else {
    auto cleared = frame::withTxRow<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
      return importstore::SetImportSessionTrial(ctx, q.db(),
                                                {.TrialTenantID = std::nullopt,
                                                 .TrialUrl = std::nullopt,
                                                 .TrialExpiresAt = std::nullopt,
                                                 .UpdatedAt = Now(),
                                                 .ID = id});
    });
    if (!cleared.ok()) return answer(problem::Internal(cleared.error()));
  }
  logSettled(ctx, "import discarded", id);
  return apigen::DiscardImport204Response{};
}

}  // namespace daze::imports
