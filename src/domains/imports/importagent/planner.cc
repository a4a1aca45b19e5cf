// One planning run: the model, the brief and the six tools bound to the run's
// plan record.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {
namespace {

// Drives a language model through one import: Plan lists the uploaded files, builds the brief and
// hands the model tool callbacks bound to a single PlanRun. The Args structs describe each tool's
// input as a JSON schema and read the model's arguments back into fields. PlanRun answers the tool
// calls and keeps the attempt count, script, summary and last error under one mutex. When
// generation finishes or runs out of turns, Plan calls Ended and then Gather, which turns that
// state into an Outcome. If generation fails in another way, Plan skips Ended but still gathers
// what was reached.
constexpr int kMaxLogLines = 60;
constexpr size_t kLogLineChars = 400;
constexpr size_t kMaxCallKeys = 40;
constexpr size_t kTitleChars = 80;
constexpr size_t kStepChars = 120;

// An empty description is left out of the schema, as for the text and state of a plan step, where
// the description of the surrounding array already covers them.
json::Value Str(std::string_view description) {
  json::Value v = json::Object{{"type", "string"}};
  if (!description.empty()) v.Set("description", std::string(description));
  return v;
}

// The names in required have to match the keys in props and the names the struct's Read asks for.
// All three are plain strings, so a rename in one place still compiles and has to be repeated by
// hand in the others.
json::Value ObjectSchema(json::Object props, std::vector<std::string> required) {
  json::Array req;
  for (auto& r : required) req.emplace_back(std::move(r));
  return json::Object{{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(req)}};
}

struct PeekArgs {
  std::string File;
  std::string Sheet;
  int64_t Rows = 0;
  static json::Value Schema() {
    return ObjectSchema({{"file", Str("Name of the uploaded file, as files.list() gives it.")},
                         {"sheet", Str("Sheet of a workbook; omit for the first one.")},
                         {"rows", json::Object{{"type", "integer"}, {"description", "How many rows or lines to show."}}}},
                        {"file"});
  }
  static PeekArgs Read(llm::ArgReader& r) {
    PeekArgs a;
    a.File = r.Text("file");
    // An omitted sheet becomes an empty string and omitted rows become 0, so these two values mean
    // "not given" by the time they reach PeekFile.
    a.Sheet = r.OptionalText("sheet").value_or("");
    a.Rows = r.OptionalInt("rows").value_or(0);
    return a;
  }
};

struct SearchArgs {
  std::string Search;
  static json::Value Schema() {
    return ObjectSchema({{"search", Str("What to look for, for example employee or time.")}}, {});
  }
  // A missing search reads as empty, which ListAPI reports as the default listing of endpoints
  // that create or replace records.
  static SearchArgs Read(llm::ArgReader& r) { return {r.OptionalText("search").value_or("")}; }
};

struct OperationArgs {
  std::string Method;
  std::string Path;
  static json::Value Schema() {
    return ObjectSchema({{"method", Str("HTTP method, for example POST.")},
                         {"path", Str("Path as list_api gives it, for example /v1/time/days/bulk.")}},
                        {"method", "path"});
  }
  static OperationArgs Read(llm::ArgReader& r) {
    OperationArgs a;
    a.Method = r.Text("method");
    a.Path = r.Text("path");
    return a;
  }
};

struct PlanArgs {
  std::string Title;
  std::vector<Step> Steps;
  static json::Value Schema() {
    return ObjectSchema(
        {{"title", Str("What this import brings in, a few words in the language of the files.")},
         {"steps", json::Object{{"type", "array"},
                                {"description", "The whole plan, every step with its state: pending, active, done or failed."},
                                {"items", ObjectSchema({{"text", Str("")}, {"state", Str("")}}, {"text", "state"})}}}},
        {"title", "steps"});
  }
  static PlanArgs Read(llm::ArgReader& r) {
    PlanArgs a;
    a.Title = r.Text("title");
    json::Value steps = r.Any("steps", true);
    // Anything but an array leaves Steps empty, and WritePlan then refuses the call. Within the
    // array, a missing or non-string text or state becomes an empty string: WritePlan rejects an
    // empty text by step number and takes an empty state as pending.
    if (const json::Array* list = steps.as_array()) {
      for (const auto& s : *list) a.Steps.push_back({std::string(s["text"].string_or("")), std::string(s["state"].string_or(""))});
    }
    return a;
  }
};

struct ScriptArgs {
  std::string Script;
  static json::Value Schema() { return ObjectSchema({{"script", Str("The whole program, JavaScript for the sandbox.")}}, {"script"}); }
  static ScriptArgs Read(llm::ArgReader& r) { return {r.Text("script")}; }
};

struct FinishArgs {
  std::string Script;
  std::string Summary;
  static json::Value Schema() {
    return ObjectSchema({{"script", Str("The script the office keeps.")},
                         {"summary", Str("One line saying what was imported, in the language of the files.")}},
                        {"summary"});
  }
  static FinishArgs Read(llm::ArgReader& r) {
    FinishArgs a;
    // The script is optional because RunScript has already stored the one it ran; Finish replaces
    // that only when the text here is not blank.
    a.Script = r.OptionalText("script").value_or("");
    a.Summary = r.Text("summary");
    return a;
  }
};

json::Value LogTail(const std::vector<std::string>& log) {
  // The size is compared first because the subtraction is unsigned and would wrap around to a huge
  // index for a short log.
  size_t from = log.size() > kMaxLogLines ? log.size() - kMaxLogLines : 0;
  json::Array lines;
  for (size_t i = from; i < log.size(); ++i) lines.emplace_back(Cut(log[i], kLogLineChars));
  return json::Object{{"lines", std::move(lines)},
                      {"total", static_cast<int64_t>(log.size())},
                      {"onlyTheEnd", log.size() > kMaxLogLines}};
}

// Groups calls by method, path and status so that a long run fits in one answer. The total counts
// the calls themselves and does not depend on how they are grouped.
json::Value CallCounts(const std::vector<importrun::Call>& calls) {
  std::map<std::string, int64_t> by;
  for (const auto& c : calls) ++by[fmt::format("{} {} -> {}", c.method, c.path, c.status)];
  // Paths that contain ids can give nearly every call its own key. Reading 41 employees by id
  // makes 41 keys, over the limit of 40, so the map is rebuilt without paths and holds the single
  // entry "GET -> 200" with 41.
  if (by.size() > kMaxCallKeys) {
    by.clear();
    for (const auto& c : calls) ++by[fmt::format("{} -> {}", c.method, c.status)];
  }
  json::Value counts = json::Value::EmptyObject();
  for (const auto& [key, n] : by) counts.Set(key, n);
  return json::Object{{"total", static_cast<int64_t>(calls.size())}, {"byCall", std::move(counts)}};
}

// The state of one planning run. The tool calls of one answer run at the
// same time, so every field below the mutex is read and written under it.
class PlanRun {
 public:
  PlanRun(const Files& store, const Job& job, std::vector<File> files)
      : store_(store), job_(job), files_(std::move(files)) {}

  // The callbacks that need run state capture this, so the PlanRun must stay at its address and
  // outlive the generation that uses them. The two API lookups capture nothing because they touch
  // no run state.
  std::vector<llm::ToolDef> Tools() {
    return {
        llm::Tool<PeekArgs>{"peek_file",
                            "Look at the start of an uploaded file: the sheet names and the first rows of a workbook, or "
                            "the first lines of a text file. Only a peek is ever shown, never the whole file.",
                            [this](const Context& ctx, const PeekArgs& a) { return PeekFileTool(ctx, a); }}
            .Def(),
        llm::Tool<SearchArgs>{"list_api",
                              "Find endpoints of the tenant API. Without a search it lists the endpoints that write "
                              "records; with one it searches every path, operation id, summary and tag.",
                              [](const Context&, const SearchArgs& a) { return ListAPI(a); }}
            .Def(),
        llm::Tool<OperationArgs>{"describe_api",
                                 "Read one operation of the tenant API: its parameters, the request body it takes with "
                                 "every field and which of them are required, and what it answers.",
                                 [](const Context&, const OperationArgs& a) { return DescribeOperation(a.Method, a.Path); }}
            .Def(),
        llm::Tool<PlanArgs>{"write_plan",
                            "Name the import and write down the whole plan as steps. Call it again with the whole list "
                            "whenever a step starts, ends or fails; the office watches it as a progress bar.",
                            [this](const Context& ctx, const PlanArgs& a) { return WritePlan(ctx, a); }}
            .Def(),
        llm::Tool<ScriptArgs>{"run_script",
                              "Run the script against a throwaway copy of the tenant and get back what it logged, the "
                              "calls it made and why it stopped. Each run is one attempt of this import.",
                              [this](const Context& ctx, const ScriptArgs& a) { return RunScript(ctx, a); }}
            .Def(),
        llm::Tool<FinishArgs>{"finish", "End the import with the script that worked and one line for the office.",
                              [this](const Context&, const FinishArgs& a) { return Finish(a); }}
            .Def(),
    };
  }

  // Reads only members that are fixed at construction, so it takes no lock and several peeks can
  // run side by side.
  Result<json::Value> PeekFileTool(const Context& ctx, const PeekArgs& a) const {
    std::string_view want = TrimSpace(a.File);
    const File* found = nullptr;
    for (const auto& f : files_) {
      if (f.Name == want) {
        found = &f;
        break;
      }
    }
    // The exact match is tried first so that two uploads differing only in case, such as Time.csv
    // and time.csv, can still be told apart. Only when it fails is case ignored, and then the
    // first match in list order wins.
    if (!found) {
      std::string lower = ToLowerSimple(want);
      for (const auto& f : files_) {
        if (ToLowerSimple(f.Name) == lower) {
          found = &f;
          break;
        }
      }
    }
    if (!found) {
      std::string names;
      for (const auto& f : files_) names += (names.empty() ? "" : ", ") + f.Name;
      // Listing the real names in the error lets the model correct itself in its next call.
      return Errorf("no file named {} was uploaded; the files are: {}", Quote(a.File), names);
    }
    // Opens the file by its stored name, not by the model's spelling, which may differ in case or
    // carry spaces around it.
    auto bytes = store_.Open(ctx, job_.Session.ID, found->Name);
    if (!bytes) return Wrapf(bytes.error(), "cannot read {}", Quote(found->Name));
    auto p = PeekFile(found->Name, *bytes, a.Sheet, a.Rows);
    if (!p) return p.error();
    return p->JSON();
  }

  static Result<json::Value> ListAPI(const SearchArgs& a) {
    auto list = ListOperations(a.Search);
    if (!list) return list.error();
    json::Array ops;
    for (const auto& op : list->first) {
      ops.push_back(json::Object{{"method", op.Method}, {"path", op.Path}, {"operationId", op.ID}, {"summary", op.Summary}});
    }
    json::Value out = json::Object{{"operations", std::move(ops)}};
    // The second half of the result says that the list was cut short; without the note the model
    // could take a partial list for the whole API.
    if (list->second) out.Set("note", "more endpoints match; narrow the search");
    if (TrimSpace(a.Search).empty()) out.Set("shown", "the endpoints that create or replace records; search to see the rest");
    return out;
  }

  // Checks and normalises the whole plan before any of it reaches Progress, so a rejected plan
  // leaves the office's view as it was. Nothing is kept in PlanRun, which is why the model has to
  // send the full list each time.
  Result<json::Value> WritePlan(const Context& ctx, const PlanArgs& a) const {
    std::string title = OneLine(a.Title);
    if (title.empty()) return Error::New("a title is required");
    title = Cut(title, kTitleChars);
    if (a.Steps.empty()) return Error::New("at least one step is required");
    if (a.Steps.size() > kMaxSteps) return Errorf("at most {} steps; fold the small ones together", kMaxSteps);
    std::vector<Step> steps;
    int64_t done = 0;
    for (size_t i = 0; i < a.Steps.size(); ++i) {
      std::string text = Cut(OneLine(a.Steps[i].Text), kStepChars);
      if (text.empty()) return Errorf("step {} has no text", i + 1);
      // Case and surrounding spaces are forgiven, so " Done " is stored as "done" and counted. The
      // later comparisons rely on this lower-case form.
      std::string state = ToLowerSimple(TrimSpace(a.Steps[i].State));
      if (state.empty()) state = "pending";
      if (state != "pending" && state != "active" && state != "done" && state != "failed") {
        return Errorf("step {} has the state {}; use pending, active, done or failed", i + 1, Quote(a.Steps[i].State));
      }
      if (state == "done") ++done;
      steps.push_back({std::move(text), std::move(state)});
    }
    // Progress is optional. Without it the plan is still checked and answered with ok, but shown
    // to no one.
    if (job_.Progress) {
      if (Error err = job_.Progress->Plan(ctx, title, steps)) return err;
    }
    return json::Value(json::Object{{"ok", true}, {"title", title}, {"steps", static_cast<int64_t>(steps.size())}, {"done", done}});
  }

  // Runs one script in three stages: reserve an attempt under the lock, run without it, then take
  // it again to record the result. An attempt is spent even when the run fails or cannot be
  // carried out, because the count is never given back.
  Result<json::Value> RunScript(const Context& ctx, const ScriptArgs& a) {
    std::string program(TrimSpace(a.Script));
    if (program.empty()) return Error::New("a script is required");
    int used = 0;
    {
      // The attempt is reserved before the run starts, so calls of one
      // answer never start more than the allowed runs.
      std::lock_guard lock(mu_);
      if (succeeded_) return Error::New("this import already went through; call finish");
      if (attempts_ >= kMaxAttempts) return Errorf("all {} attempts are used up; call finish with what you have", kMaxAttempts);
      used = ++attempts_;
      // Stored before the outcome is known, so Gather can hand back the latest script even if no
      // run goes through.
      script_ = program;
    }
    // The inner block has released the mutex by now. Holding it here would block the other tools
    // for the length of the run, and the lock taken just below would be a second lock by the same
    // thread on a non-recursive mutex.
    auto run = job_.Runs->Run(ctx, program, job_.Instruction);
    std::lock_guard lock(mu_);
    // An error here means the run itself could not be carried out, and the model gets it as a tool
    // error. A script that ran and stopped arrives as a result with Failure filled in, so its log
    // and calls can still be shown.
    if (!run) {
      last_error_ = run.error().message();
      return run.error();
    }
    last_error_ = run->Failure;
    last_calls_ = static_cast<int64_t>(run->Calls.size());
    json::Value out = json::Object{
        {"attempt", run->Number},
        {"ok", run->Failure.empty()},
        {"log", LogTail(run->Log)},
        {"calls", CallCounts(run->Calls)},
        {"attempts", json::Object{{"used", used}, {"left", kMaxAttempts - used}}},
    };
    if (!run->Failure.empty()) {
      out.Set("error", run->Failure);
    } else {
      // Never reset, so from here on RunScript refuses further runs.
      succeeded_ = true;
      // Copied because a run that was already under way may finish later and overwrite
      // last_calls_, while the summary should give the count of a successful run.
      success_calls_ = last_calls_;
      out.Set("next", "the run went through; call finish with the script and one line for the office");
    }
    return out;
  }

  Result<json::Value> Finish(const FinishArgs& a) {
    std::lock_guard lock(mu_);
    // A blank script or summary leaves the stored value alone, so finishing without a script keeps
    // the one from the latest reserved attempt.
    if (auto program = TrimSpace(a.Script); !program.empty()) script_ = std::string(program);
    if (std::string line = OneLine(a.Summary); !line.empty()) summary_ = std::move(line);
    // Answers with an interrupt instead of a normal value; Ended checks for that finish reason so
    // as not to use the model's text as the summary.
    return llm::Interrupt(json::Value::EmptyObject());
  }

  // The end of the generation: a summary from the model's last answer when
  // none was given to finish.
  void Ended(const std::optional<llm::Response>& res) {
    std::lock_guard lock(mu_);
    // A summary given to finish takes precedence. After an interrupt, or with no response because
    // the turns ran out, the field stays empty and Gather writes one.
    if (summary_.empty() && res && res->Finish != llm::Finish::kInterrupted) summary_ = OneLine(res->Message.Text());
  }

  // Copies the state into the Outcome and makes sure the summary is not empty. The fallback
  // wording depends on whether a run succeeded, none was started, or all that were started failed.
  Outcome Gather() {
    std::lock_guard lock(mu_);
    Outcome o{.Succeeded = succeeded_, .Attempts = attempts_, .Script = script_, .Summary = summary_};
    if (o.Summary.empty()) {
      if (succeeded_) {
        o.Summary = fmt::format("attempt {} ran through and made {} API calls", attempts_, success_calls_);
      } else if (attempts_ == 0) {
        o.Summary = "the importer wrote no script it was willing to run";
      } else {
        o.Summary = fmt::format("{} attempts, none of them went through; the last one failed with: {}", attempts_, last_error_);
      }
    }
    return o;
  }

 private:
  // Held by reference, as is the job, so both must outlive this object. Plan ensures that by
  // keeping the PlanRun on its own stack.
  const Files& store_;
  const Job& job_;
  // Const, which is what allows the file tools to read it and point into it without the mutex.
  const std::vector<File> files_;

  std::mutex mu_;
  int attempts_ = 0;
  std::string script_;
  std::string summary_;
  bool succeeded_ = false;
  int64_t last_calls_ = 0;
  int64_t success_calls_ = 0;
  std::string last_error_;
};

// Lets an llm::Client stand in where the planner expects a Model, by forwarding the call
// unchanged.
class ClientAdapter : public Model {
 public:
  explicit ClientAdapter(llm::Client c) : c_(std::move(c)) {}
  Result<llm::Response> Generate(const Context& ctx, const llm::GenerateOptions& opts) const override {
    return c_.Generate(ctx, opts);
  }

 private:
  llm::Client c_;
};

}  // namespace

std::shared_ptr<const Model> ClientModel(llm::Client client) { return std::make_shared<ClientAdapter>(std::move(client)); }

// Missing prerequisites are reported first, with an empty Outcome, before the model is called or
// an attempt is counted.
std::pair<Outcome, Error> Planner::Plan(const Context& ctx, const Job& job) const {
  if (!model_) return {{}, Error::New("this deployment has no model to write an import with")};
  if (!files_) return {{}, Error::New("this import has no files to read")};
  auto files = files_->List(ctx, job.Session.ID);
  if (!files) return {{}, files.error()};
  if (files->empty()) return {{}, Error::New("this import has no files to read")};
  if (!job.Runs) return {{}, Error::New("this planning run has no way to run a script")};

  // Must come before the next statement, which moves the file list into the PlanRun.
  std::string brief = Brief(job, *files);
  PlanRun run(*files_, job, std::move(*files));
  llm::GenerateOptions opts{
      .System = std::string(SystemPrompt()),
      .Messages = {llm::Message::User(std::move(brief))},
      .Tools = run.Tools(),
      .MaxTurns = kMaxTurns,
  };
  auto res = model_->Generate(ctx, opts);
  // Running out of turns is an ordinary end: err stays empty and the Outcome tells how far the run
  // got. Other generation errors are passed on.
  Error err;
  if (res) {
    run.Ended(*res);
  } else if (Is(res.error(), llm::ErrMaxTurns)) {
    run.Ended(std::nullopt);
  } else {
    err = res.error();
  }
  // The Outcome is filled in even beside an error, so the caller still gets the attempts made and
  // the last script.
  return {run.Gather(), err};
}

}  // namespace daze::importagent
