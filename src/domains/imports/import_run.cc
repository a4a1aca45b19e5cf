// Import runs: one execution of an import program against the import's
// trial copy. Opening a run locks the session row, clears runs whose outcome
// never arrived and moves the session to "preparing"; the program runs in a
// background task whose outcome moves it to "ready" or "failed".
#include <exception>
#include <string>
#include <utility>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "base/logging/logging.h"
#include "domains/imports/imports.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::imports {

using frame::answer;
using frame::reply;

// Shared by accepting, planning and starting a run, so a deployment without an importer answers
// all three with the same 501.
problem::Problem noImporter() {
  return problem::Make(501, "importer_unconfigured", "Import runs unavailable", "this deployment runs no importer");
}

// Turns the store's refusals into answers in one place, so that recovery, run opening and the
// runnable check word them alike. An unknown session is a 404, a state that takes no run a 409,
// and an error not listed here is internal.
problem::Problem runStepProblem(const Error& err) {
  if (Is(err, ErrNoRows)) return problem::NotFound(std::string(kImportNotFound));
  if (Is(err, importstore::ErrRunGoing)) return problem::Conflict(std::string(kRunGoing));
  if (Is(err, importstore::ErrStillWorking)) return problem::Conflict(std::string(kStillWorking));
  if (Is(err, importstore::ErrAccepted)) return problem::Conflict(std::string(kAcceptedStays));
  if (Is(err, importstore::ErrDiscarded)) return problem::Conflict(std::string(kDiscardedTakesNoRun));
  if (Is(err, importstore::ErrTakesNoRun)) return problem::Conflict(std::string(kTakesNoRun));
  return problem::Internal(err);
}

// Asks the store's own rule without opening a run. The session is judged as passed in, so the
// answer is no fresher than the caller's read.
problem::Refusal requireImportRunnable(bool planner, const sql::ImportSession& s) {
  if (Error refused = importstore::Runnable(planner, s)) return runStepProblem(refused);
  return std::nullopt;
}

// An empty string stands for success. An error from the call itself wins over a failure reported
// in the result: with both present, the text is that of the error.
std::string runFailure(const importrun::Result& res, const Error& err) {
  if (err) return err.message();
  if (res.failed) return res.failed->Text();
  return "";
}

std::string encodeImportRunCalls(const std::vector<importrun::Call>& calls) {
  json::Array out;
  out.reserve(calls.size());
  for (const importrun::Call& c : calls) {
    out.emplace_back(json::Object{{"method", c.method}, {"path", c.path}, {"status", c.status}});
  }
  auto text = json::Encode(json::Value(std::move(out)));
  // Falls back to an empty array, so the run's outcome can still be stored and importRunToAPI can
  // still parse the column.
  if (!text.ok()) {
    logging::Error("import run calls not encoded", {logging::Err(text.error())});
    return "[]";
  }
  return std::move(*text);
}

// Converts a stored run for the API. The ids must be UUIDs and the calls a JSON array of objects;
// a row that breaks this is an internal error, since it is stored data and not the caller's input.
problem::OrProblem<apigen::ImportRun> importRunToAPI(const sql::ImportRun& r) {
  auto id = ids::ParseUuid(r.ID);
  if (!id.ok()) return problem::Internal(Wrap(id.error(), "import run id"));
  auto session = ids::ParseUuid(r.SessionID);
  if (!session.ok()) return problem::Internal(Wrap(session.error(), "import run session id"));
  auto calls = json::Parse(r.Calls);
  if (!calls.ok()) return problem::Internal(Wrap(calls.error(), "import run calls"));
  const json::Array* items = calls->as_array();
  if (!items) return problem::Internal(Error::New("import run calls: not an array"));
  apigen::ImportRun out;
  out.Attempt = r.Attempt;
  // Makes the list present even when it stays empty, so a run without calls shows an empty list
  // and not a missing one.
  out.Calls.emplace();
  for (const json::Value& c : *items) {
    if (!c.as_object()) return problem::Internal(Error::New("import run calls: a call is not an object"));
    // A status that does not read as an integer becomes 0 and does not fail the whole run.
    out.Calls->push_back({.Method = std::string(c.Get("method").string_or("")),
                          .Path = std::string(c.Get("path").string_or("")),
                          .Status = c.Get("status").as_int64().value_or(0)});
  }
  out.CreatedAt = frame::instantFrom(r.CreatedAt);
  out.CreatedById = r.CreatedByID;
  out.Error = r.Error;
  if (r.FinishedAt) out.FinishedAt = frame::instantFrom(*r.FinishedAt);
  out.Id = *id;
  // Runs started by hand are stored with an empty instruction, which is left out of the answer.
  if (!r.Instruction.empty()) out.Instruction = r.Instruction;
  out.Log = r.Log;
  out.Script = r.Script;
  out.SessionId = *session;
  out.StartedAt = frame::instantFrom(r.StartedAt);
  out.State = r.State;
  out.UpdatedAt = frame::instantFrom(r.UpdatedAt);
  return out;
}

// Has to run inside the caller's transaction, because the row lock it relies on lasts as long as
// that transaction. The Planning callback lets the store tell an import with a live planner from
// one whose planner is gone.
problem::OrProblem<sql::ImportSession> API::recoverImportSession(const Context& ctx, const sql::Queries& q,
                                                                 const std::string& id) {
  auto s = importstore::RecoverSession(ctx, q.db(),
                                       {.SessionID = id,
                                        .UpdatedByID = frame::nullCurrentEmployee(ctx),
                                        .Planning = [this, &id] { return planningImport(id); }});
  if (!s.ok()) return runStepProblem(s.error());
  return std::move(*s);
}

// Opens a run within the caller's transaction. The planner flag tells the store whether the
// planner itself asks, which matters because the import is claimed during its tries; a run started
// by hand passes false.
problem::OrProblem<sql::ImportRun> API::openImportRun(const Context& ctx, const sql::Queries& q, const std::string& id,
                                                      const std::string& script, bool planner,
                                                      const std::string& instruction) {
  auto run = importstore::OpenRun(ctx, q.db(),
                                  {.SessionID = id,
                                   .Script = script,
                                   .Instruction = instruction,
                                   .Planner = planner,
                                   .CreatedByID = frame::nullCurrentEmployee(ctx),
                                   .Planning = [this, &id] { return planningImport(id); }});
  if (!run.ok()) return runStepProblem(run.error());
  return std::move(*run);
}

// Turns exceptions from the runner into an error beside an empty result, so both callers go on to
// finishImportRun and the opened run gets an outcome. The log and calls of a run that threw are
// not kept.
std::pair<importrun::Result, Error> API::callImportRunner(const Context& ctx, const std::string& id,
                                                          const std::string& script) {
  try {
    return runner_->Run(ctx, id, script);
  } catch (const std::exception& e) {
    return {importrun::Result{}, Error::New(std::string(kImporterStopped) + e.what())};
  } catch (...) {
    return {importrun::Result{}, Error::New(std::string(kImporterStopped) + "an unknown fault")};
  }
}

void API::finishImportRun(const Context& ctx, const std::string& id, const std::string& run_id, const Error& err,
                          const importrun::Result& res, bool planner) {
  const std::string failure = runFailure(res, err);
  // State and stored failure come from the same text, so they agree: an empty text gives
  // "succeeded" and no failure, while "timeout" gives "failed" with "timeout" stored.
  const std::string state = failure.empty() ? "succeeded" : "failed";
  // Given the plain connection, not a transaction of the caller, and reports two errors: one for
  // the session's state and one for the run's outcome. They are logged and not returned, as a
  // background task has nobody to answer.
  const importstore::RunFinish done =
      importstore::FinishRun(ctx, *srv_.DB,
                             {.SessionID = id,
                              .RunID = run_id,
                              .Failure = failure.empty() ? std::nullopt : std::optional<std::string>(failure),
                              .Log = res.log,
                              .Calls = encodeImportRunCalls(res.calls),
                              .Planner = planner});
  // A session state that could not be stored is logged as such; every other
  // failure as the run's outcome not stored.
  if (done.State) {
    logging::Error("import session state not stored", {{"import", id}, logging::Err(done.State)});
    return;
  }
  if (done.Outcome) {
    logging::Error("import run outcome not stored", {{"run", run_id}, logging::Err(done.Outcome)});
    return;
  }
  logging::Info("import run finished", {{"import", id},
                                        {"run", run_id},
                                        {"state", state},
                                        {"calls", static_cast<int64_t>(res.calls.size())}});
}

// One stored run that cannot be converted fails the whole list; it is not skipped. An import
// without runs gives an empty list.
apigen::Reply API::ListImportRuns(const Context& ctx, apigen::ListImportRunsRequestObject& request) {
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  auto rows = importstore::ListImportRuns(ctx, *srv_.DB, s->ID);
  if (!rows.ok()) return answer(problem::Internal(rows.error()));
  apigen::ImportRunList out{.Items = std::vector<apigen::ImportRun>{}};
  for (const sql::ImportRun& r : *rows) {
    auto item = importRunToAPI(r);
    if (!item.ok()) return answer(item.problem());
    out.Items->push_back(std::move(*item));
  }
  return reply<apigen::ListImportRuns200JSONResponse>(std::move(out));
}

apigen::Reply API::GetImportRun(const Context& ctx, apigen::GetImportRunRequestObject& request) {
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  auto row = importstore::GetImportRun(ctx, *srv_.DB, request.RunId.String());
  if (!row.ok()) {
    if (Is(row.error(), ErrNoRows)) return answer(problem::NotFound(std::string(kRunNotFound)));
    return answer(problem::Internal(row.error()));
  }
  // A run of another import gets the same 404 as an unknown one, so its existence is not revealed.
  if (row->SessionID != s->ID) return answer(problem::NotFound(std::string(kRunNotFound)));
  auto out = importRunToAPI(*row);
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::GetImportRun200JSONResponse>(std::move(*out));
}

// Opens the run in a committed transaction, hands the program to a background task and answers
// with 202. The caller learns the outcome by reading the run again.
apigen::Reply API::StartImportRun(const Context& ctx, apigen::StartImportRunRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  if (!runner_) {
    return answer(noImporter());
  }
  // Trimming serves the test for blankness alone; the script is stored and run as it was sent.
  if (TrimSpace(request.Body.Script).empty()) return answer(problem::Validation(std::string(kScriptRequired)));
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  const std::string id = s->ID;
  auto opened = frame::withTxValue<sql::ImportRun>(srv_, ctx, [&](const sql::Queries& q) {
    // No planner is behind this run, so the flag is false and there is no instruction.
    auto run = openImportRun(ctx, q, id, request.Body.Script, false, "");
    if (!run.ok()) return frame::refused<sql::ImportRun>(run.problem());
    return problem::OrProblem<sql::ImportRun>(*run);
  });
  if (!opened.ok()) return answer(std::move(opened).problem());
  const sql::ImportRun run = std::move(opened).value();
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info("import run started", {{"actor.subject", actor.Subject},
                                       {"actor.employee", actor.Employee},
                                       {"import", id},
                                       {"run", run.ID},
                                       {"attempt", run.Attempt}});
  // Built before the task starts, so the answer shows the run as it was opened, however quickly
  // the program ends.
  auto out = importRunToAPI(run);
  // Id, run id and script are copied into the task, since the locals here are gone while the
  // program may still be running.
  const bool started = tasks_.Go(ctx, [this, id, run_id = run.ID, script = run.Script](const Context& bg) {
    auto [res, err] = callImportRunner(bg, id, script);
    finishImportRun(bg, id, run_id, err, res, false);
  });
  // The run is already committed as going, and without a task nothing would finish it. It is
  // closed here as failed, on a context that the caller's hanging up does not cancel.
  if (!started) {
    finishImportRun(WithoutCancel(ctx), id, run.ID, Error::New(std::string(kImporterStopped) + "no task could start"),
                    importrun::Result{}, false);
  }
  // Looked at after the task has been dealt with, so a run that cannot be shown is still executed
  // or closed and not left open.
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::StartImportRun202JSONResponse>(std::move(*out));
}

}  // namespace daze::imports
