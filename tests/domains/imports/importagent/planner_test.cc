// Planning runs driven by the offline model service: the brief, the six
// tools as the model sees their answers, and the outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ids/ids.h"
#include "domains/imports/importagent/importagent.h"
#include "domains/imports/importrun/copydaemon.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::importagent {
namespace {

using llmfake::Answer;

// Uploaded files in memory.
class MemoryFiles : public Files {
 public:
  // Each File record is typed in by hand next to its bytes, not worked out from them, so Size need
  // not be the length of the content.
  std::vector<std::pair<File, std::string>> files;
  // When set, List returns this and never looks at files.
  Error list_error;

  Result<std::vector<File>> List(const Context&, std::string_view) const override {
    if (list_error) return list_error;
    std::vector<File> out;
    for (const auto& [f, bytes] : files) out.push_back(f);
    return out;
  }
  // Names match exactly, case included, and the first match wins. The session id is ignored, which
  // is why MemorySource can leave it blank. The error has the wording that the SessionFiles test
  // expects of the real store.
  Result<std::string> Open(const Context&, std::string_view, std::string_view name) const override {
    for (const auto& [f, bytes] : files) {
      if (f.Name == name) return bytes;
    }
    return Errorf("no file named {} is part of this import", Quote(name));
  }
};

// Runs that answer from a queue and count what they were asked.
class CannedRuns : public Runs {
 public:
  // An entry is either an Attempt, whose program may still have failed, or an Error, for a run
  // that never started. Entries are taken from the front, one per Run.
  std::deque<Result<Attempt>> answers;
  std::atomic<int> started{0};

  Result<Attempt> Run(const Context&, std::string_view, std::string_view) override {
    // Counted before the queue is looked at, so a run with nothing scripted is counted too. It
    // stands outside the lock, hence the atomic.
    ++started;
    std::lock_guard lock(mu_);
    // An empty queue gives a failed attempt rather than an Error or a success.
    // RunsOfOneAnswerShareTheAttempts scripts no runs and relies on this: a success would make the
    // planner refuse the later calls for another reason.
    if (answers.empty()) return Attempt{.Number = started, .Failure = "throw: nothing scripted"};
    auto a = answers.front();
    answers.pop_front();
    return a;
  }

 private:
  std::mutex mu_;
};

// Runs of the real import runner against a throwaway copy.
class CopyRuns : public Runs {
 public:
  CopyRuns(std::string base, std::shared_ptr<const importrun::Source> files) : base_(std::move(base)), files_(std::move(files)) {}
  Result<Attempt> Run(const Context& ctx, std::string_view program, std::string_view) override {
    // Two kinds of failure stay apart here: err means the runner itself could not do its work and
    // is passed on as an Error, while a program that failed comes back in res.failed and becomes
    // the text of Failure.
    auto [res, err] = importrun::Run(ctx, {.script = std::string(program), .files = files_, .base_url = base_, .token = "copy-token"});
    if (err) return err;
    // Attempts are numbered from 1. number_ has no lock, so runs must come one at a time; the copy
    // test scripts a single run_script per answer.
    return Attempt{.Number = ++number_, .Log = res.log, .Calls = res.calls, .Failure = res.failed ? res.failed->Text() : ""};
  }

 private:
  std::string base_;
  std::shared_ptr<const importrun::Source> files_;
  int64_t number_ = 0;
};

// Shows the in-memory files to the import runner through its own Source interface, so that a
// script and peek_file read the same bytes. It holds only a reference: the MemoryFiles must
// outlive it, and files changed later show up here as well.
class MemorySource : public importrun::Source {
 public:
  explicit MemorySource(const MemoryFiles& f) : f_(f) {}
  std::vector<importrun::File> List() const override {
    std::vector<importrun::File> out;
    for (const auto& [f, b] : f_.files) out.push_back({f.Name, f.Size});
    return out;
  }
  Result<std::string> Open(const Context& ctx, std::string_view name) const override { return f_.Open(ctx, "", name); }

 private:
  const MemoryFiles& f_;
};

// Keeps the plans the planner passes on, in order. The lock covers the writing only; tests read
// plans without it, once Planner::Plan has returned.
class RecordedProgress : public Progress {
 public:
  std::vector<std::pair<std::string, std::vector<Step>>> plans;
  Error Plan(const Context&, std::string_view title, const std::vector<Step>& steps) override {
    std::lock_guard lock(mu_);
    plans.emplace_back(std::string(title), steps);
    return {};
  }

 private:
  std::mutex mu_;
};

// Tool arguments travel as JSON text. Encoding them here escapes the quotes and line breaks inside
// scripts, which would otherwise have to be done by hand.
std::string Args(const json::Value& v) { return json::Encode(v).value(); }

// One planning run against the offline model service.
struct Session {
  std::unique_ptr<llmfake::Service> svc;
  std::shared_ptr<MemoryFiles> files = std::make_shared<MemoryFiles>();
  std::shared_ptr<CannedRuns> runs = std::make_shared<CannedRuns>();
  std::shared_ptr<RecordedProgress> progress = std::make_shared<RecordedProgress>();
  Job job;

  // Starts a service of its own for each Session, so scripted answers and recorded requests never
  // mix between cases. EXPECT is used because gtest's ASSERT macros return from the function and
  // cannot stand in a constructor.
  Session() {
    auto s = llmfake::Service::Start();
    EXPECT_TRUE(s) << s.error().message();
    svc = std::move(*s);
    // Two names that differ only in case, with a.csv first. The peek_file cases depend on both the
    // spelling and this order.
    files->files = {{{"a.csv", 14, "text/csv"}, "Name;Ort\nKern;Linz\n"}, {{"A.CSV", 3, "text/csv"}, "x\ny"}};
    job.Session = {"s1", "Firmen", "Kundenliste"};
    job.Runs = runs;
    job.Progress = progress;
  }

  // Runs the planner once with a new client pointed at the offline service. A runner passed in
  // replaces the canned one in job and stays there for later calls. Requests of repeated calls add
  // up in the same service.
  std::pair<Outcome, Error> Plan(std::shared_ptr<Runs> with = nullptr) {
    if (with) job.Runs = with;
    auto client = llm::New(Context::Background(), {.APIKey = "k", .BaseURL = svc->OpenAIBase(), .Model = "gpt-5", .Provider = "responses"});
    EXPECT_TRUE(client);
    Planner planner(ClientModel(*client), files);
    return planner.Plan(Context::Background(), job);
  }

  // The results the model got back in request n, by call id.
  std::map<std::string, json::Value> Results(size_t n) {
    // Requests count from 0, and the results of an answer travel in the request after it:
    // Results(1) holds what the tools of the first scripted answer returned. Call ids must differ
    // within a session, because a later result with the same id overwrites the earlier one.
    std::map<std::string, json::Value> out;
    auto reqs = svc->Requests();
    EXPECT_GT(reqs.size(), n);
    // EXPECT_GT reports a missing request but carries on, so this return keeps reqs[n] within
    // bounds.
    if (reqs.size() <= n) return out;
    for (const auto& m : reqs[n].Messages) {
      // Content that is not valid JSON is kept as a JSON string, so a comparison can still show
      // it.
      for (const auto& [id, content] : m.Results) out[id] = json::Parse(content).value_or(json::Value(content));
    }
    return out;
  }
};

TEST(Planner, RefusesBeforeAnyModelCall) {
  MemoryFiles none;
  Job job;
  job.Runs = std::make_shared<CannedRuns>();
  // There is neither a model nor a file here, and the message names the model: that check comes
  // before the one for files.
  auto [o1, e1] = Planner(nullptr, std::make_shared<MemoryFiles>(none)).Plan(Context::Background(), job);
  EXPECT_EQ(e1.message(), "this deployment has no model to write an import with");

  Session s;
  s.files->files.clear();
  auto [o2, e2] = s.Plan();
  EXPECT_EQ(e2.message(), "this import has no files to read");
  // The file list is still empty, yet the message changes. A failed listing is passed on as it is
  // and not mistaken for an import without files.
  s.files->list_error = Error::New("list failed");
  auto [o3, e3] = s.Plan();
  EXPECT_EQ(e3.message(), "list failed");
  // Covers both refusals above, since they share one service: nothing was sent to the model.
  EXPECT_TRUE(s.svc->Requests().empty());
}

TEST(Planner, BriefAndPrompt) {
  std::vector<File> files = {{"a.csv", 14, "text/csv"}};
  Job job;
  job.Session = {"s1", "  ", " "};
  // Three earlier attempts, of which only the first two entries reach the brief; the script "old"
  // of attempt 5 is missing from the expected text. The 6001 characters are one over the limit and
  // come out as 6000 plus "...". The answer " noch einmal " is trimmed and quoted.
  job.Prior = {{7, " noch einmal ", std::string(6001, 'x'), ""}, {6, "", "a()", "throw: boom"}, {5, "", "old", ""}};
  job.Instruction = " bitte mit Projekten ";
  // Compared as a whole, so the order of the sections and the blank lines between them are fixed
  // too. The title and goal are only spaces, which gives the general first line and no line about
  // what the office says.
  EXPECT_EQ(Brief(job, files),
            "Import the uploaded files into this tenant.\n\nUploaded files:\n- a.csv | 14 bytes | text/csv\n"
            "\nWhat was already tried:\n"
            "\nAttempt 7, answering \"noch einmal\", went through\nIts script:\n" + std::string(6000, 'x') + "...\n"
            "\nAttempt 6, failed with: throw: boom\nIts script:\na()\n"
            "\nThe office read what happened and asks: bitte mit Projekten\n"
            "\nLook at the files first, then write the plan.");
  // Starting from a fresh Job drops the prior attempts and the instruction, and their sections
  // vanish with them. The quotes inside the title are escaped.
  job = Job{};
  job.Session = {"s1", "Lohn \"2024\"", "Stundenlisten"};
  EXPECT_EQ(Brief(job, files),
            "Import \"Lohn \\\"2024\\\"\" into this tenant.\nThe office says these files are: Stundenlisten\n"
            "\nUploaded files:\n- a.csv | 14 bytes | text/csv\n\nLook at the files first, then write the plan.");

  std::string_view prompt = SystemPrompt();
  // 42 line breaks and none at the end make 43 lines. Adding or removing a line of the prompt
  // means changing this number.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 42);
  EXPECT_NE(prompt.find("is a wrapped C++ map. Read fields by name."), std::string_view::npos);
  EXPECT_FALSE(prompt.ends_with("\n"));
}

// Sends every case as one call of a single model answer and checks the results by call id. The id
// is the position in the table, so a row inserted in the middle shifts c1, c2, c8, c10 and c12 in
// the checks below.
TEST(Planner, ToolAnswersToTheModel) {
  Session s;
  std::string many;
  // 21 steps, one more than a plan may have. The comma goes before every step but the first.
  for (int i = 0; i < 21; ++i) many += std::string(i ? "," : "") + R"({"text":"s","state":"pending"})";
  struct Case {
    std::string tool;
    std::string args;  // JSON
    std::string error;  // empty: no error expected
  };
  // When several things are wrong, the first one is reported: with the states "a" and "later", the
  // error names step 1. The long title, the state "Done " and the two-line step text are not
  // errors; they are tidied up, as the check of c8 shows.
  std::vector<Case> cases = {
      {"peek_file", R"({"file":"x"})", R"(no file named "x" was uploaded; the files are: a.csv, A.CSV)"},
      {"peek_file", R"({"file":" a.csv "})", ""},
      {"peek_file", R"({"file":"A.CSV"})", ""},
      {"write_plan", R"({"title":"t","steps":[)" + many + "]}", "at most 20 steps; fold the small ones together"},
      {"write_plan", R"({"title":"t","steps":[{"text":"a","state":"a"},{"text":"b","state":"later"}]})",
       R"(step 1 has the state "a"; use pending, active, done or failed)"},
      {"write_plan", R"({"title":" \n","steps":[]})", "a title is required"},
      {"write_plan", R"({"title":"t","steps":[]})", "at least one step is required"},
      {"write_plan", R"({"title":"t","steps":[{"text":" ","state":""}]})", "step 1 has no text"},
      {"write_plan", R"({"title":")" + std::string(100, 'T') + R"(","steps":[{"text":"Firmen","state":"Done "},{"text":"Kontakte\nmehr","state":""}]})", ""},
      {"describe_api", R"({"method":"DELETE","path":"/v1/employees/{id}/leave-evidence"})",
       R"(DELETE is not allowed on "/v1/employees/{id}/leave-evidence")"},
      {"list_api", "{}", ""},
      {"run_script", R"({"script":"  "})", "a script is required"},
      {"peek_file", R"({"file":"A.Csv"})", ""},
  };
  std::vector<llmfake::Call> calls;
  for (size_t i = 0; i < cases.size(); ++i) calls.push_back({"c" + std::to_string(i), cases[i].tool, cases[i].args});
  s.svc->Script(Answer::Tools(calls));
  // An answer without tool calls ends the planning, and its text becomes the summary.
  s.svc->Script(Answer::Say("nichts"));
  auto [out, err] = s.Plan();
  ASSERT_FALSE(err) << err.message();
  auto results = s.Results(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const json::Value& r = results["c" + std::to_string(i)];
    if (cases[i].error.empty()) {
      EXPECT_EQ(r.Find("error"), nullptr) << cases[i].tool << " " << cases[i].args << ": " << Args(r);
    } else {
      EXPECT_EQ(r["error"], json::Value(cases[i].error)) << cases[i].tool;
    }
  }
  // The call asked for " a.csv " with spaces around it, and the file is still found.
  EXPECT_EQ(results["c1"]["lines"], (json::Value(json::Array{"Name;Ort", "Kern;Linz", ""})));
  // An exact match wins over an earlier one that differs in case only.
  EXPECT_EQ(results["c2"]["name"], json::Value("A.CSV"));
  // "A.Csv" matches neither name exactly, so case is ignored and the first file in the list is
  // taken.
  EXPECT_EQ(results["c12"]["name"], json::Value("a.csv"));
  // 100 characters of title are cut to 80 plus "...". Of the two steps, one counts as done because
  // "Done " is trimmed and lowered first.
  EXPECT_EQ(results["c8"], (json::Value(json::Object{{"ok", true}, {"title", std::string(80, 'T') + "..."}, {"steps", 2}, {"done", 1}})));
  // Without a search, the list stops at 60 operations, and note and shown tell the model that
  // there is more. The narrow search in the copy test has no shown field.
  EXPECT_EQ(results["c10"]["operations"].size(), 60u);
  EXPECT_EQ(results["c10"]["note"], json::Value("more endpoints match; narrow the search"));
  EXPECT_TRUE(results["c10"]["shown"].is_string());
  ASSERT_EQ(s.progress->plans.size(), 1u);  // refused plans store nothing
  // Progress gets the tidied steps, not the model's text: only the first line of "Kontakte\nmehr"
  // is kept.
  EXPECT_EQ(s.progress->plans[0].second, (std::vector<Step>{{"Firmen", "done"}, {"Kontakte", "pending"}}));
  EXPECT_EQ(out.Summary, "nichts");
  // The blank script of c11 was refused before it reached the runner, so it used up no attempt.
  EXPECT_EQ(out.Attempts, 0);

  // The request carried the prompt, the brief and the six tools in order.
  auto first = s.svc->Requests().at(0);
  EXPECT_EQ(first.System, SystemPrompt());
  ASSERT_EQ(first.Tools.size(), 6u);
  std::vector<std::string> names;
  for (const auto& t : first.Tools) names.push_back(t.Name);
  // Compared in order, so moving a tool in the planner's list fails here as well as adding one.
  EXPECT_EQ(names, (std::vector<std::string>{"peek_file", "list_api", "describe_api", "write_plan", "run_script", "finish"}));
  EXPECT_TRUE(first.Messages.at(0).Text.starts_with("Import \"Firmen\" into this tenant.\n"));
}

Attempt Failed(int64_t n, std::string why) { return Attempt{.Number = n, .Log = {"x"}, .Failure = std::move(why)}; }

// Plays a scripted conversation per case and compares the outcome. The summary is the first line
// of what finish or the closing text says, cut at 240 characters. If that leaves nothing, the
// planner writes its own sentence from the attempts made.
TEST(Planner, Outcomes) {
  // The summary is blank but the script is not: the planner replaces the first and keeps the
  // second.
  std::string finish_blank = Args(json::Object{{"summary", " "}, {"script", "keep()"}});
  std::string run = Args(json::Object{{"script", "go()"}});
  // Failure is left unset, which makes this a run that went through. Number is 3 while the
  // expected summary says "attempt 1": the summary counts the attempts of this planning run, not
  // the runner's numbers.
  Attempt through{.Number = 3, .Calls = {{"POST", "/v1/companies", 201}, {"POST", "/v1/companies", 201}, {"GET", "/v1/x", 200}}};
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    // Handed out in order, one for each run_script call that reaches the runner.
    std::vector<Result<Attempt>> runs;
    Outcome want;
  };
  // In "four failed runs" the third run is an Error and still uses up an attempt, so the four are
  // spent after r4 and r5 is refused. The summary quotes the failure of the last run that took
  // place, "throw: d", not that refusal.
  std::vector<Case> cases = {
      {"finish before any run", {Answer::Tools({{"f", "finish", finish_blank}})}, {}, {false, 0, "keep()", "the importer wrote no script it was willing to run"}},
      {"finish with several lines",
       {Answer::Tools({{"f", "finish", Args(json::Object{{"summary", " Firmen\nund mehr"}})}})}, {}, {false, 0, "", "Firmen"}},
      {"a long summary", {Answer::Tools({{"f", "finish", Args(json::Object{{"summary", std::string(300, 's')}})}})}, {},
       {false, 0, "", std::string(240, 's') + "..."}},
      {"through, then text", {Answer::Tools({{"r", "run_script", run}}), Answer::Say("\n Fertig.\nDetails")}, {through}, {true, 1, "go()", "Fertig."}},
      {"through, then nothing", {Answer::Tools({{"r", "run_script", run}}), Answer::Say("")}, {through},
       {true, 1, "go()", "attempt 1 ran through and made 3 API calls"}},
      {"finish keeps the last tried program",
       {Answer::Tools({{"r", "run_script", run}}), Answer::Tools({{"f", "finish", Args(json::Object{{"summary", "ok"}, {"script", ""}})}})},
       {through}, {true, 1, "go()", "ok"}},
      {"four failed runs",
       {Answer::Tools({{"r1", "run_script", run}}), Answer::Tools({{"r2", "run_script", run}}), Answer::Tools({{"r3", "run_script", run}}),
        Answer::Tools({{"r4", "run_script", run}}), Answer::Tools({{"r5", "run_script", run}}), Answer::Say("")},
       {Failed(1, "throw: a"), Failed(2, "throw: b"), Error::New("the importer is busy"), Failed(4, "throw: d")},
       {false, 4, "go()", "4 attempts, none of them went through; the last one failed with: throw: d"}},
      {"a run that fails to start counts", {Answer::Tools({{"r", "run_script", run}}), Answer::Say("")}, {Error::New("no copy")},
       {false, 1, "go()", "1 attempts, none of them went through; the last one failed with: no copy"}},
  };
  for (auto& c : cases) {
    Session s;
    for (auto& a : c.answers) s.svc->Script(a);
    for (auto& r : c.runs) s.runs->answers.push_back(r);
    auto [out, err] = s.Plan();
    // ASSERT leaves the whole test, so the cases after a failing one are not run.
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    EXPECT_EQ(out.Succeeded, c.want.Succeeded) << c.name;
    EXPECT_EQ(out.Attempts, c.want.Attempts) << c.name;
    EXPECT_EQ(out.Script, c.want.Script) << c.name;
    EXPECT_EQ(out.Summary, c.want.Summary) << c.name;
    // Chosen by the name in the table; the two strings must be changed together. The call rN is
    // the Nth answer, so its result is in Results(N).
    if (c.name == "four failed runs") {
      EXPECT_EQ(s.runs->started, 4);
      EXPECT_EQ(s.Results(5)["r5"]["error"], json::Value("all 4 attempts are used up; call finish with what you have"));
      EXPECT_EQ(s.Results(3)["r3"]["error"], json::Value("the importer is busy"));
      EXPECT_EQ(s.Results(4)["r4"]["attempts"], (json::Value(json::Object{{"used", 4}, {"left", 0}})));
    }
  }
}

TEST(Planner, RunResultsLogTailAndCallCounts) {
  Session s;
  Attempt a{.Number = 9};
  for (int i = 1; i <= 75; ++i) a.Log.push_back("line " + std::to_string(i));
  a.Log.back() = std::string(401, 'l');
  // Even i gives 422 and odd i gives 201, 25 of each, every one on a path of its own.
  for (int i = 0; i < 50; ++i) a.Calls.push_back({"POST", "/v1/x/" + std::to_string(i), i % 2 ? 201 : 422});
  a.Calls.push_back({"GET", "/v1/y", 0});
  s.runs->answers.push_back(a);
  // Must never be handed out. It is queued so that a second run would succeed and show up in
  // started.
  s.runs->answers.push_back(Attempt{.Number = 10, .Calls = {{"GET", "/v1/y", 200}, {"GET", "/v1/y", 200}}});
  s.svc->Script(Answer::Tools({{"r1", "run_script", Args(json::Object{{"script", "a"}})}}));
  s.svc->Script(Answer::Tools({{"r2", "run_script", Args(json::Object{{"script", "b"}})}}));
  s.svc->Script(Answer::Tools({{"r3", "run_script", Args(json::Object{{"script", "c"}})}}));
  s.svc->Script(Answer::Say(""));
  auto [out, err] = s.Plan();
  ASSERT_FALSE(err) << err.message();
  json::Value r1 = s.Results(1)["r1"];
  // The model sees the runner's own number, 9, although the summary below calls the same run
  // attempt 1.
  EXPECT_EQ(r1["attempt"], json::Value(9));
  EXPECT_EQ(r1["ok"], json::Value(true));
  EXPECT_EQ(r1["log"]["total"], json::Value(75));
  EXPECT_EQ(r1["log"]["onlyTheEnd"], json::Value(true));
  ASSERT_EQ(r1["log"]["lines"].size(), 60u);
  EXPECT_EQ(r1["log"]["lines"].At(0), json::Value("line 16"));
  EXPECT_EQ(r1["log"]["lines"].At(59), json::Value(std::string(400, 'l') + "..."));
  // 50 different POST paths and one GET are grouped by method and status, without the path. In the
  // copy test, where one path is called twice, the key includes it.
  EXPECT_EQ(r1["calls"], (json::Value(json::Object{{"total", 51}, {"byCall", json::Object{{"GET -> 0", 1}, {"POST -> 201", 25}, {"POST -> 422", 25}}}})));
  EXPECT_EQ(r1["next"], json::Value("the run went through; call finish with the script and one line for the office"));
  EXPECT_EQ(s.Results(2)["r2"]["error"], json::Value("this import already went through; call finish"));
  EXPECT_EQ(out.Summary, "attempt 1 ran through and made 51 API calls");
  // Both r2 and r3 were stopped before the runner, since a run that went through ends the trying.
  EXPECT_EQ(s.runs->started, 1);
}

// Asks for six runs in a single answer, so the limit of four has to hold within one turn and not
// just from one turn to the next.
TEST(Planner, RunsOfOneAnswerShareTheAttempts) {
  Session s;
  std::vector<llmfake::Call> calls;
  for (int i = 0; i < 6; ++i) calls.push_back({"r" + std::to_string(i), "run_script", Args(json::Object{{"script", "p" + std::to_string(i)}})});
  s.svc->Script(Answer::Tools(calls));
  s.svc->Script(Answer::Say(""));
  auto [out, err] = s.Plan();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(s.runs->started, 4);
  EXPECT_EQ(out.Attempts, 4);
  int refused = 0;
  // Counts refusals by their text instead of naming ids, so it does not matter which two calls
  // lose. The four runs that took place carry an error as well, but a different one.
  for (auto& [id, r] : s.Results(1)) refused += r["error"] == json::Value("all 4 attempts are used up; call finish with what you have");
  EXPECT_EQ(refused, 2);
}

TEST(Planner, TurnLimitAndModelFailures) {
  {
    Session s;
    // The bound is inclusive, giving kMaxTurns + 1 answers that all ask for another tool. The
    // planner makes exactly that many requests and then stops by itself, without an error.
    for (int i = 0; i <= kMaxTurns; ++i) s.svc->Script(Answer::Tools({{"l" + std::to_string(i), "list_api", "{}"}}));
    auto [out, err] = s.Plan();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(s.svc->Requests().size(), static_cast<size_t>(kMaxTurns + 1));
    EXPECT_EQ(out.Summary, "the importer wrote no script it was willing to run");
  }
  {
    Session s;
    s.runs->answers.push_back(Failed(1, "throw: x"));
    s.svc->Script(Answer::Tools({{"r", "run_script", Args(json::Object{{"script", "a"}})}}));
    // The model fails after one run has been made. The error is returned together with an outcome
    // that still holds the attempt and its script, so a caller can use both.
    s.svc->Script(Answer::Fail(400, "", "bad request"));
    auto [out, err] = s.Plan();
    EXPECT_TRUE(err);
    EXPECT_EQ(out.Attempts, 1);
    EXPECT_EQ(out.Script, "a");
  }
}

// The whole road against a real throwaway copy: peek, read the API, plan,
// a failing and a working run, finish.
class PlannerCopyTest : public importtest::CopyDaemonTest {};

TEST_F(PlannerCopyTest, AllSixToolsToAFinishedImport) {
  Session s;
  s.files->files = {{{"firmen.csv", 24, "text/csv"}, "Name\nKern Bau\nLehner GmbH\n"}};
  auto runs = std::make_shared<CopyRuns>(Base(), std::make_shared<MemorySource>(*s.files));
  // rows[0] is the header, so rows[1] is "Kern Bau", row 2 of the file. Throwing it lets the test
  // follow the message from the script back to the model.
  const std::string bad = R"(const rows = files.text("firmen.csv").split("\n"); throw new Error("firmen.csv row 2: " + rows[1]);)";
  // slice(1) skips the header and the filter drops the blank rest after the last line break. That
  // leaves two names, hence two POST calls and the log line "companies 2". The literal begins with
  // a line break, and the planner hands back the trimmed script.
  const std::string good = R"(
    const rows = files.text("firmen.csv").split("\n").slice(1).filter(r => r.trim() !== "");
    for (const name of rows) api.post("/v1/companies", {addressee: {name}});
    log("companies", rows.length);
  )";
  // All four calls belong to one answer, so their results are together in Results(1). "Firmen.csv"
  // differs in case from the uploaded name on purpose.
  s.svc->Script(Answer::Tools({{"p", "peek_file", Args(json::Object{{"file", "Firmen.csv"}})},
                               {"l", "list_api", Args(json::Object{{"search", "compan"}})},
                               {"d", "describe_api", Args(json::Object{{"method", "POST"}, {"path", "/v1/companies"}})},
                               {"w", "write_plan", Args(json::Object{{"title", "Firmen"}, {"steps", json::Array{json::Object{{"text", "Firmen anlegen"}, {"state", "active"}}}}})}}));
  s.svc->Script(Answer::Tools({{"r1", "run_script", Args(json::Object{{"script", bad}})}}));
  s.svc->Script(Answer::Tools({{"r2", "run_script", Args(json::Object{{"script", good}})}}));
  // finish names no script, so the outcome keeps the one of the last run.
  s.svc->Script(Answer::Tools({{"f", "finish", Args(json::Object{{"summary", "2 Firmen importiert"}})}}));
  auto [out, err] = s.Plan(runs);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(out.Succeeded);
  EXPECT_EQ(out.Attempts, 2);
  EXPECT_EQ(out.Script, std::string(TrimSpace(good)));
  EXPECT_EQ(out.Summary, "2 Firmen importiert");

  auto first = s.Results(1);
  EXPECT_EQ(first["p"]["lines"], (json::Value(json::Array{"Name", "Kern Bau", "Lehner GmbH", ""})));
  EXPECT_FALSE(first["l"]["operations"].as_array()->empty());
  EXPECT_EQ(first["l"].Find("shown"), nullptr);
  EXPECT_EQ(first["d"]["request"]["schema"].is_string(), true) << Args(first["d"]);
  EXPECT_EQ(first["w"]["ok"], json::Value(true));
  std::string failure(s.Results(2)["r1"]["error"].string_or(""));
  // Checks the start and the part that matters, leaving open what the runner puts around the
  // thrown message.
  EXPECT_TRUE(failure.starts_with("throw: ") && failure.find("firmen.csv row 2: Kern Bau") != std::string::npos) << failure;
  json::Value r2 = s.Results(3)["r2"];
  EXPECT_EQ(r2["ok"], json::Value(true)) << Args(r2);
  EXPECT_EQ(r2["calls"]["byCall"]["POST /v1/companies -> 201"], json::Value(2));
  EXPECT_EQ(r2["log"]["lines"], (json::Value(json::Array{"companies 2"})));
  ASSERT_EQ(s.progress->plans.size(), 1u);
  EXPECT_EQ(s.progress->plans[0].first, "Firmen");
}

}  // namespace
}  // namespace daze::importagent
