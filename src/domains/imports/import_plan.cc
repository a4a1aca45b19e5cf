// Import planning: the planner writes the import program itself. A plan
// request checks the import, claims it for one planner of this process and
// starts the planner in a background task; the planner's tries are runs of
// the import, its steps are written into the session, and its outcome sets
// the session "ready" or "failed" with one line for the office.
#include <exception>
#include <string>
#include <utility>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "base/logging/logging.h"
#include "domains/imports/imports.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::imports {

using frame::answer;
using frame::reply;

namespace {

// The planner's tries, each a run of the import.
class planRuns final : public importagent::Runs {
 public:
  // The session id is fixed here, so a planner holding this object can open runs for this import
  // alone. The API is held by reference and must outlive the planner's task.
  planRuns(API& api, std::string id) : api_(api), id_(std::move(id)) {}
  Result<importagent::Attempt> Run(const Context& ctx, std::string_view program,
                                   std::string_view instruction) override {
    // Runs in the planner's own call and returns when the program has finished, so the planner can
    // read the outcome before its next try.
    return api_.attemptImportPlan(ctx, id_, program, instruction);
  }

 private:
  API& api_;
  std::string id_;
};

// The plan steps, written into the session.
class planProgress final : public importagent::Progress {
 public:
  planProgress(API& api, std::string id) : api_(api), id_(std::move(id)) {}
  Error Plan(const Context& ctx, std::string_view title, const std::vector<importagent::Step>& steps) override {
    // An error returned from here reaches the planner, for instance when the office has settled
    // the import in the meantime.
    return api_.progressImportPlan(ctx, id_, title, steps);
  }

 private:
  API& api_;
  std::string id_;
};

}  // namespace

// Recovery and run opening ask this, through their Planning callbacks, whether a planner is still
// at work on the import. The set lives in this process, so after a restart it is empty and no
// import counts as being planned.
bool API::planningImport(const std::string& id) {
  std::lock_guard lock(planMu_);
  return planning_.contains(id);
}

// Testing and inserting are one step under the lock. When two requests come for the same import,
// the first insert gives true and the second false, so one planner starts.
bool API::claimImportPlan(const std::string& id) {
  std::lock_guard lock(planMu_);
  return planning_.insert(id).second;
}

// Whoever claimed the import must call this once the outcome is stored, or further plan requests
// would be refused as already planning. Releasing an id that is not in the set does nothing.
void API::releaseImportPlan(const std::string& id) {
  std::lock_guard lock(planMu_);
  planning_.erase(id);
}

problem::OrProblem<std::vector<importagent::Prior>> API::priorImportRuns(const Context& ctx, const std::string& id) {
  auto rows = importstore::ListImportRuns(ctx, *srv_.DB, id);
  if (!rows.ok()) return problem::Internal(rows.error());
  std::vector<importagent::Prior> out;
  for (const sql::ImportRun& r : *rows) {
    // The planner gets at most the first two runs in the order the store lists them; with five
    // runs stored, three are left out. A run without an error is passed with an empty failure.
    if (out.size() == 2) break;
    out.push_back({.Number = r.Attempt, .Instruction = r.Instruction, .Script = r.Script,
                   .Failure = r.Error.value_or("")});
  }
  return out;
}

// Turns whatever the planner throws into an error value. The background task can then go on to
// store an outcome and release the claim, where an escaping exception would skip both.
std::pair<importagent::Outcome, Error> API::callImportPlanner(const Context& ctx, const importagent::Job& job) {
  try {
    return planner_->Plan(ctx, job);
  } catch (const std::exception& e) {
    return {importagent::Outcome{}, Error::New(std::string(kImporterStopped) + e.what())};
  } catch (...) {
    return {importagent::Outcome{}, Error::New(std::string(kImporterStopped) + "an unknown fault")};
  }
}

void API::finishImportPlan(const Context& ctx, const std::string& id, const Error& err,
                           const importagent::Outcome& out) {
  // Success needs both a call without an error and an outcome that says so. With no error but
  // Succeeded false, the import is "failed" with the planner's own summary; with an error, its
  // message replaces the summary.
  const std::string state = !err && out.Succeeded ? "ready" : "failed";
  const std::string summary = err ? err.message() : out.Summary;
  auto row = frame::withTxRow<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
    return importstore::FinishPlan(ctx, q.db(), {.SessionID = id, .Succeeded = state == "ready", .Summary = summary});
  });
  if (!row.ok()) {
    // No row means that the session no longer takes an outcome, so the late result is dropped and
    // this is not logged as an error.
    if (Is(row.error(), ErrNoRows)) {
      logging::Info("import already settled; plan outcome left out", {{"import", id}});
      return;
    }
    logging::Error("import plan outcome not stored", {{"import", id}, logging::Err(row.error())});
    return;
  }
  logging::Info("import plan finished",
                {{"import", id}, {"state", state}, {"attempts", static_cast<int64_t>(out.Attempts)}});
}

// One try of the planner: opens the run in a short transaction, executes it outside that
// transaction and stores its outcome. A program that fails still gives an Attempt, with Failure
// filled; an Error means that no run was opened.
Result<importagent::Attempt> API::attemptImportPlan(const Context& ctx, const std::string& id,
                                                    std::string_view program, std::string_view instruction) {
  auto opened = frame::withTxValue<sql::ImportRun>(srv_, ctx, [&](const sql::Queries& q) {
    auto run = openImportRun(ctx, q, id, std::string(program), true, std::string(instruction));
    if (!run.ok()) return frame::refused<sql::ImportRun>(run.problem());
    return problem::OrProblem<sql::ImportRun>(*run);
  });
  if (!opened.ok()) return Error::New(opened.problem().detail);
  const sql::ImportRun& run = opened.value();
  // Executes the script from the stored run, so what runs is what the run's row records.
  auto [res, err] = callImportRunner(ctx, id, run.Script);
  finishImportRun(ctx, id, run.ID, err, res, true);
  return importagent::Attempt{
      .Number = run.Attempt, .Log = res.log, .Calls = res.calls, .Failure = runFailure(res, err)};
}

Error API::progressImportPlan(const Context& ctx, const std::string& id, std::string_view title,
                              const std::vector<importagent::Step>& steps) {
  // The steps are stored as a JSON array of objects with "text" and "state"; no steps give "[]",
  // the same value PlanImport writes when it resets the plan.
  json::Array items;
  items.reserve(steps.size());
  for (const importagent::Step& s : steps) items.emplace_back(json::Object{{"text", s.Text}, {"state", s.State}});
  auto plan = json::Encode(json::Value(std::move(items)));
  if (!plan.ok()) return Wrap(plan.error(), "import plan");
  auto row = frame::withTxRow<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
    return importstore::SetPlan(ctx, q.db(), {.SessionID = id, .Title = std::string(title), .Steps = std::move(*plan)});
  });
  if (!row.ok()) {
    // Tells the planner in plain words that the session no longer takes its steps.
    if (Is(row.error(), ErrNoRows)) return Error::New(std::string(kOfficeSettled));
    return row.error();
  }
  return Error();
}

// Everything that can refuse the request comes before the claim, so those returns have nothing to
// release. The answer is sent once the planner is started, not when it is done.
apigen::Reply API::PlanImport(const Context& ctx, apigen::PlanImportRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  if (!planner_ || !runner_) {
    return answer(noImporter());
  }
  auto found = importSession(srv_, ctx, request.Id);
  if (!found.ok()) return answer(found.problem());
  const std::string id = found->ID;
  // Clears work whose outcome did not arrive, so that the check below does not refuse the import
  // for a run or plan that has already died.
  auto recovered = frame::withTxValue<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
    auto s = recoverImportSession(ctx, q, id);
    if (!s.ok()) return frame::refused<sql::ImportSession>(s.problem());
    return problem::OrProblem<sql::ImportSession>(*s);
  });
  if (!recovered.ok()) return answer(std::move(recovered).problem());
  const sql::ImportSession session = std::move(recovered).value();
  if (problem::Refusal r = requireImportRunnable(false, session)) return answer(std::move(*r));
  auto files = importstore::CountImportFiles(ctx, *srv_.DB, id);
  if (!files.ok()) return answer(problem::Internal(files.error()));
  if (*files == 0) return answer(problem::Conflict(std::string(kNoFiles)));
  auto prior = priorImportRuns(ctx, id);
  if (!prior.ok()) return answer(prior.problem());
  // A missing instruction and one of blanks alone both become the empty string.
  const std::string instruction(TrimSpace(request.Body.Instruction.value_or("")));
  // The checks above hold no lock across requests, so two may get this far and the claim decides
  // between them. From here on, each path has to release it: the failed reset, the task that did
  // not start, and the end of the task.
  if (!claimImportPlan(id)) return answer(problem::Conflict(std::string(kAlreadyPlanning)));
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info("import plan started", {{"actor.subject", actor.Subject},
                                        {"actor.employee", actor.Employee},
                                        {"import", id},
                                        {"files", *files}});
  // Empties the steps of an earlier plan before the new planner reports its own.
  auto reset = frame::withTxRow<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
    return importstore::SetPlan(ctx, q.db(), {.SessionID = id, .Title = "", .Steps = "[]"});
  });
  if (!reset.ok()) {
    releaseImportPlan(id);
    return answer(problem::Internal(reset.error()));
  }
  importagent::Job job{.Session = {.ID = id, .Title = session.Title, .Goal = session.Goal},
                       .Instruction = instruction,
                       .Prior = std::move(*prior),
                       .Runs = std::make_shared<planRuns>(*this, id),
                       .Progress = std::make_shared<planProgress>(*this, id)};
  // The task owns the job and its own copy of the id, because the request is over before the
  // planner finishes.
  const bool started = plans_.Go(ctx, [this, id, job = std::move(job)](const Context& bg) {
    auto [out, err] = callImportPlanner(bg, job);
    finishImportPlan(bg, id, err, out);
    // Released after the outcome is stored. The other way round, a recovery in between would find
    // no planner for an import whose outcome is still on its way.
    releaseImportPlan(id);
  });
  if (!started) {
    // No task will report an outcome, so the failure is stored here, detached from the caller's
    // context, and the claim is given up.
    finishImportPlan(WithoutCancel(ctx), id, Error::New(std::string(kImporterStopped) + "no task could start"),
                     importagent::Outcome{});
    releaseImportPlan(id);
  }
  auto out = importSessionToAPI(srv_, ctx, session);
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::PlanImport202JSONResponse>(std::move(*out));
}

}  // namespace daze::imports
