// Imports: the sessions in which the office's administrator brings records
// kept elsewhere (spreadsheets, exports of other programs) into the tenant,
// and the files uploaded into them. This folder holds the adapters of the
// session and file operations of the contract's part "imports": list,
// create, read, rename and delete sessions; upload, download and remove
// their files; the runs of an import program against the trial copy, the
// planner that writes the program, and taking the trial copy over or
// throwing it away.
//
//   imports::Attach(srv);  // as assembly::Attach does
//   imports::UseRunner(srv, std::make_shared<imports::TrialRunner>(runner));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "api/apigen/parts/imports.h"
#include "domains/imports/importagent/importagent.h"
#include "domains/imports/importrun/importrun.h"
#include "domains/imports/importstore/importstore.h"
#include "domains/imports/importtrial/importtrial.h"
#include "frame/frame.h"

namespace daze::imports {

// The import tables' records, as importstore reads and writes them.
namespace sql = importstore::sql;

using importstore::kMaxFiles;
using importstore::kMaxSessionBytes;

inline constexpr std::string_view kImportNotFound = "import not found";
inline constexpr std::string_view kFileNotFound = "file not found";
inline constexpr std::string_view kBlobGone = "the stored file is gone";
inline constexpr std::string_view kTitleRequired = "a title is required";
inline constexpr std::string_view kPastDraft = "this import has moved past its draft";
inline constexpr std::string_view kAcceptedStays = "an accepted import stays as the record of what was imported";
inline constexpr std::string_view kRunNotFound = "run not found";
inline constexpr std::string_view kScriptRequired = "a script is required";
inline constexpr std::string_view kRunGoing = "a run of this import is still going";
inline constexpr std::string_view kStillWorking = "the importer is still working on this import";
inline constexpr std::string_view kDiscardedTakesNoRun = "a discarded import takes no further run";
inline constexpr std::string_view kTakesNoRun = "this import takes no further run";
inline constexpr std::string_view kRunInterrupted = "the run was interrupted; the server did not report an outcome";
inline constexpr std::string_view kImporterStopped = "the importer stopped: ";
inline constexpr std::string_view kNoFiles = "this import has no files for the importer to read";
inline constexpr std::string_view kAlreadyPlanning = "the importer is already working on this import";
inline constexpr std::string_view kOfficeSettled = "the office already settled this import";

using importstore::kStaleRun;

// The trial-copy runner as the import operations use it; TrialRunner is the
// daemon's, tests put in their own.
class Runner {
 public:
  virtual ~Runner() = default;
  // Returns once the run is over; an error: the program did not run.
  virtual std::pair<importrun::Result, Error> Run(const Context& ctx, std::string_view import_id,
                                                  std::string_view script) const = 0;
  virtual Error Promote(const Context& ctx, std::string_view import_id) const = 0;
  virtual Error Discard(const Context& ctx, std::string_view import_id) const = 0;
};

class TrialRunner final : public Runner {
 public:
  explicit TrialRunner(std::shared_ptr<const importtrial::Runner> r) : r_(std::move(r)) {}
  std::pair<importrun::Result, Error> Run(const Context& ctx, std::string_view import_id,
                                          std::string_view script) const override {
    return r_->Run(ctx, import_id, script);
  }
  Error Promote(const Context& ctx, std::string_view import_id) const override { return r_->Promote(ctx, import_id); }
  Error Discard(const Context& ctx, std::string_view import_id) const override { return r_->Discard(ctx, import_id); }

 private:
  std::shared_ptr<const importtrial::Runner> r_;
};

// The import planner as the import operations use it; AgentPlanner is the
// daemon's.
class Planner {
 public:
  virtual ~Planner() = default;
  virtual std::pair<importagent::Outcome, Error> Plan(const Context& ctx, const importagent::Job& job) const = 0;
};

class AgentPlanner final : public Planner {
 public:
  explicit AgentPlanner(std::shared_ptr<const importagent::Planner> p) : p_(std::move(p)) {}
  std::pair<importagent::Outcome, Error> Plan(const Context& ctx, const importagent::Job& job) const override {
    return p_->Plan(ctx, job);
  }

 private:
  std::shared_ptr<const importagent::Planner> p_;
};

// The background tasks of the import operations (runs and planning). Their
// contexts keep the request's values (principal, audit actor) and no
// request's end cancels them; only Stop does, when the server goes away,
// and it then waits for the last task, so no task outlives the rows and
// the pool it writes through. A cut-off task leaves its run "running" for
// the recovery, as the end of the process would.
class TaskGroup {
 public:
  // Runs fn on a thread of its own; false (fn not run) when no thread could
  // be started or the group has stopped.
  bool Go(const Context& request, std::function<void(const Context&)> fn);
  void Stop();

 private:
  void done(uint64_t key);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, CancelFunc> cancels_;
  uint64_t next_ = 0;
  int running_ = 0;
  bool stopped_ = false;
};

class API final : public apigen::ImportsServer {
 public:
  explicit API(frame::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  apigen::Reply ListImports(const Context& ctx, apigen::ListImportsRequestObject& request) override;
  apigen::Reply CreateImport(const Context& ctx, apigen::CreateImportRequestObject& request) override;
  apigen::Reply GetImport(const Context& ctx, apigen::GetImportRequestObject& request) override;
  apigen::Reply UpdateImport(const Context& ctx, apigen::UpdateImportRequestObject& request) override;
  apigen::Reply DeleteImport(const Context& ctx, apigen::DeleteImportRequestObject& request) override;
  apigen::Reply UploadImportFile(const Context& ctx, apigen::UploadImportFileRequestObject& request) override;
  apigen::Reply DownloadImportFile(const Context& ctx, apigen::DownloadImportFileRequestObject& request) override;
  apigen::Reply DeleteImportFile(const Context& ctx, apigen::DeleteImportFileRequestObject& request) override;
  apigen::Reply ListImportRuns(const Context& ctx, apigen::ListImportRunsRequestObject& request) override;
  apigen::Reply GetImportRun(const Context& ctx, apigen::GetImportRunRequestObject& request) override;
  apigen::Reply StartImportRun(const Context& ctx, apigen::StartImportRunRequestObject& request) override;
  apigen::Reply PlanImport(const Context& ctx, apigen::PlanImportRequestObject& request) override;
  apigen::Reply AcceptImport(const Context& ctx, apigen::AcceptImportRequestObject& request) override;
  apigen::Reply DiscardImport(const Context& ctx, apigen::DiscardImportRequestObject& request) override;

  // Set once at start, before the first request; nullptr: no importer.
  void SetRunner(std::shared_ptr<const Runner> r) { runner_ = std::move(r); }
  const std::shared_ptr<const Runner>& runner() const { return runner_; }
  // Set once at start as the runner; nullptr: no planner.
  void SetPlanner(std::shared_ptr<const Planner> p) { planner_ = std::move(p); }

  // Waits for the background tasks still at work: their rows and the
  // server they write through must outlive them.
  ~API() {
    plans_.Stop();
    tasks_.Stop();
  }

  // Steps shared by runs, planning and settling, inside the caller's
  // transaction. planner: the run is an attempt of the planner.
  problem::OrProblem<sql::ImportSession> recoverImportSession(const Context& ctx, const sql::Queries& q,
                                                              const std::string& id);
  problem::OrProblem<sql::ImportRun> openImportRun(const Context& ctx, const sql::Queries& q, const std::string& id,
                                                   const std::string& script, bool planner,
                                                   const std::string& instruction);
  std::pair<importrun::Result, Error> callImportRunner(const Context& ctx, const std::string& id,
                                                       const std::string& script);
  void finishImportRun(const Context& ctx, const std::string& id, const std::string& run_id, const Error& err,
                       const importrun::Result& res, bool planner);
  // Whether a planner of this process works on the import.
  bool planningImport(const std::string& id);
  // Takes the import for one planner; false when one works on it already.
  bool claimImportPlan(const std::string& id);
  void releaseImportPlan(const std::string& id);

  // The planner's callbacks: a try as a run of the import, and the plan
  // steps written into the session.
  Result<importagent::Attempt> attemptImportPlan(const Context& ctx, const std::string& id, std::string_view program,
                                                 std::string_view instruction);
  Error progressImportPlan(const Context& ctx, const std::string& id, std::string_view title,
                           const std::vector<importagent::Step>& steps);

 private:
  problem::OrProblem<std::vector<importagent::Prior>> priorImportRuns(const Context& ctx, const std::string& id);
  std::pair<importagent::Outcome, Error> callImportPlanner(const Context& ctx, const importagent::Job& job);
  void finishImportPlan(const Context& ctx, const std::string& id, const Error& err,
                        const importagent::Outcome& out);

  frame::Frame& srv_;
  std::shared_ptr<const Runner> runner_;
  std::shared_ptr<const Planner> planner_;
  std::mutex planMu_;
  std::set<std::string> planning_;  // the imports a planner works on, under planMu_
  TaskGroup tasks_;                 // the run tasks
  TaskGroup plans_;                 // the planning tasks
};

// Refusal of a run for the session's state (planner: the planner's attempt).
problem::Refusal requireImportRunnable(bool planner, const sql::ImportSession& s);
// The answer to a refused step of a run: 404 for a session that is gone,
// 409 for a run still going or a state that takes none, else the internal
// problem.
problem::Problem runStepProblem(const Error& err);
// The failure text of a run: the runner's error, else the program's
// failure, else empty (the run succeeded).
std::string runFailure(const importrun::Result& res, const Error& err);
// The calls as the stored JSON array.
std::string encodeImportRunCalls(const std::vector<importrun::Call>& calls);
problem::OrProblem<apigen::ImportRun> importRunToAPI(const sql::ImportRun& r);

// 501 "importer_unconfigured": the deployment has no runner (or planner).
problem::Problem noImporter();

// Hands the importer to the import operations attached on the server.
void UseRunner(frame::Frame& srv, std::shared_ptr<const Runner> runner);
// Hands the planner to them (Attach builds one from the server's import
// model when it has one).
void UsePlanner(frame::Frame& srv, std::shared_ptr<const Planner> planner);

// The stored session, 404 "import not found" or the internal problem.
problem::OrProblem<sql::ImportSession> importSession(frame::Frame& srv, const Context& ctx, const std::string& id);
// The session as the API answers it, with its files oldest first.
problem::OrProblem<apigen::ImportSession> importSessionToAPI(frame::Frame& srv, const Context& ctx,
                                                             const sql::ImportSession& s);
// The stored plan as steps; an empty or blank plan has none.
Result<std::vector<apigen::ImportStep>> importPlanToAPI(std::string_view plan);
// The trial copy while its expiry lies ahead, else nothing.
std::optional<apigen::ImportTrial> importTrialToAPI(const sql::ImportSession& s);
// The file name without its extension, or the whole name when that would
// leave only white space.
std::string fileStem(std::string_view name);

// Serves the session and file operations of "imports" on the server.
void Attach(frame::Frame& srv);

}  // namespace daze::imports
