// Import planning over the whole API chain and PostgreSQL, with a planner
// that each test scripts through the job's tries and progress callbacks.
#include <functional>
#include <future>

#include "domains/imports/importagent/sessionfiles.h"
#include "runs.h"
#include "services/llm/llm.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::imports {
namespace {

using test::Answer;
using test::Lines;

// A point the planner waits at until the test opens it; the test can wait
// until the planner got there.
class Gate {
 public:
  // A gate stays open for good, so a Pass that comes later goes straight through and a second
  // Open, as in TearDown, changes nothing.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Reports its arrival before it waits, otherwise the test and the planner would wait for each
  // other. Both conditions share one variable, so notify_all is needed: a single wake-up could go
  // to the wrong waiter.
  void Pass() {
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Gives up after 60 seconds without saying so; the test then goes on and fails at its next
  // assertion instead of hanging.
  void AwaitReached() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return reached_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. Neither flag goes back to false, so a gate serves one stop of one planner.
  bool open_ = false, reached_ = false;
};

using PlanFn = std::function<std::pair<importagent::Outcome, Error>(const Context&, const importagent::Job&)>;

class ScriptedPlanner final : public Planner {
 public:
  explicit ScriptedPlanner(PlanFn fn) : fn_(std::move(fn)) {}
  // Whatever the function throws passes through unchanged, which the fault case relies on.
  std::pair<importagent::Outcome, Error> Plan(const Context& ctx, const importagent::Job& job) const override {
    return fn_(ctx, job);
  }

 private:
  PlanFn fn_;
};

// Adds a scripted planner to the shared import fixture. The planner works in the background after
// the request was answered, so the tests steer it with the gates and wait with AwaitPlanned before
// they read its outcome.
class Plans : public test::Runs {
 protected:
  // After a failed assertion a planner may still be waiting in Pass. The gates are opened before
  // the base class tears down, so that it can finish.
  void TearDown() override {
    before_.Open();
    between_.Open();
    Runs::TearDown();
  }
  // A function that captures a test's locals by reference must have finished before they go out of
  // scope, so such a test calls AwaitPlanned before it ends.
  void Script(PlanFn fn) { UsePlanner(*server_, std::make_shared<ScriptedPlanner>(std::move(fn))); }
  Answer PlanIt(const std::string& id, const std::string& body = "{}") {
    return Call("POST", "/v1/imports/" + id + "/plan", body);
  }
  // column is pasted into the query and can be any SQL expression, such as "state || ' ' ||
  // summary". A NULL in one part makes the whole joined text NULL.
  std::string Session(const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM import_session WHERE id = '" + id + "'");
  }
  // A finished run of the import.
  void PastRun(const std::string& id, int attempt, const std::string& error) {
    // The error decides the state: an empty one stores "succeeded" with a NULL error, any other
    // stores "failed". The script is named after the attempt, so attempt 5 gets "script 5". The
    // error goes between quotes as it is and must not contain one.
    Exec("INSERT INTO import_run (id, session_id, attempt, script, state, error, started_at, finished_at, created_at, "
         "updated_at) VALUES ('" + ids::New() + "', '" + id + "', " + std::to_string(attempt) + ", 'script " +
         std::to_string(attempt) + "', '" + (error.empty() ? "succeeded" : "failed") + "', " +
         (error.empty() ? "NULL" : "'" + error + "'") + ", now(), now(), now(), now())");
  }

  Gate before_, between_;
};

TEST_F(Plans, RefusalsBeforeThePlannerStarts) {
  const std::string id = Create();
  EXPECT_EQ(PlanIt(id).brief(), "501 this deployment runs no importer");
  Script([](const Context&, const importagent::Job&) { return std::pair{importagent::Outcome{}, Error()}; });
  // Now there is a planner but no runner. Planning needs both, and the answer is the same
  // whichever one is absent.
  UseRunner(*server_, nullptr);
  EXPECT_EQ(PlanIt(id).brief(), "501 this deployment runs no importer");
  UseRunner(*server_, runner_);
  EXPECT_EQ(PlanIt(ids::New()).brief(), "404 import not found");

  // Without files: refused, but the recovery of the first step stays.
  const std::string stale = StaleRun(id, 1, 20);
  // The run left behind is settled before the files are checked, and the refusal does not undo
  // that: the next two lines find both the run and the session failed.
  EXPECT_EQ(PlanIt(id).brief(), "409 this import has no files for the importer to read");
  EXPECT_EQ(Scalar("SELECT state FROM import_run WHERE id = '" + stale + "'"), "failed");
  EXPECT_EQ(State(id), "failed");

  struct Case {
    std::string state, answer;
  } cases[] = {{"preparing", "409 the importer is still working on this import"},
               {"accepted", "409 an accepted import stays as the record of what was imported"},
               {"discarded", "409 a discarded import takes no further run"}};
  for (const Case& c : cases) {
    const std::string other = Create();
    // With a file in place the request gets past the check for files, so the refusal can only come
    // from the state.
    StoredFile(other);
    StaleRun(other, 1, 1);  // keeps a "preparing" session from counting as abandoned
    // The run must not count as still going, or that would be refused first.
    Exec("UPDATE import_run SET state = 'succeeded' WHERE session_id = '" + other + "'");
    Exec("UPDATE import_session SET state = '" + c.state + "' WHERE id = '" + other + "'");
    if (c.state == "preparing") {
      // Left by a planner of this process that still works on it.
      ASSERT_TRUE(Importer().claimImportPlan(other));
      EXPECT_EQ(PlanIt(other).brief(), c.answer);
      // No job runs here that would give the claim back at its end, so the test does it.
      Importer().releaseImportPlan(other);
      continue;
    }
    EXPECT_EQ(PlanIt(other).brief(), c.answer) << c.state;
  }
}

TEST_F(Plans, APlanningJobFromRequestToOutcome) {
  Lines lines;
  const std::string id = Create();
  StoredFile(id);
  // Attempts 1 to 4 failed and 5 succeeded. The planner should be told of the newest two only,
  // newest first: 5 without a failure, then 4 with "throw: nope".
  for (int a = 1; a <= 5; ++a) PastRun(id, a, a == 5 ? "" : "throw: nope");
  Exec("UPDATE import_session SET state = 'ready', plan = '[{\"text\":\"old\",\"state\":\"done\"}]' WHERE id = '" +
       id + "'");
  // Promises carry the values from the planner's thread to the test. Each can be set only once, so
  // a planner called a second time would throw here.
  std::promise<importagent::Job> seen;
  std::promise<std::pair<Result<importagent::Attempt>, Error>> tried;
  Script([&](const Context& ctx, const importagent::Job& job) {
    // Handed over before the gate, so the test can examine the job while the planner stands still.
    seen.set_value(job);
    before_.Pass();
    Error progress = job.Progress->Plan(ctx, "Kunden aus Liste", {{"Datei lesen", "done"}, {"Anlegen", "active"}});
    // An empty title keeps the one already stored, while the steps are replaced: the final title
    // is the one from the call above and "Anlegen" ends as done.
    Error untitled = job.Progress->Plan(ctx, "", {{"Datei lesen", "done"}, {"Anlegen", "done"}});
    auto attempt = job.Runs->Run(ctx, "log('plan')", job.Instruction);
    tried.set_value({std::move(attempt), progress ? progress : untitled});
    return std::pair{importagent::Outcome{.Succeeded = true, .Attempts = 1, .Script = "log('plan')",
                                          .Summary = "2 Kunden angelegt"},
                     Error()};
  });
  runner_->Set({.log = {"angelegt"}, .calls = {{"POST", "/v1/contacts", 201}}}, std::nullopt, false);

  // An instruction of nothing but blanks and a newline is trimmed, so the job and the stored run
  // both hold an empty one.
  Answer a = PlanIt(id, R"({"instruction":"  \n "})");
  ASSERT_EQ(a.status, 202) << a.detail();
  // The answer shows the session as it was before planning, with the old step. Once the planner
  // has started, a read finds the plan emptied.
  EXPECT_EQ(a.body.Get("state").string_or(""), "ready");
  EXPECT_EQ(a.body.Get("plan").At(0).Get("text").string_or(""), "old");
  before_.AwaitReached();
  Answer read = Call("GET", "/v1/imports/" + id);
  EXPECT_EQ(read.body.Get("plan").as_array()->size(), 0u);
  // No try has started yet, so it is the planner's claim that refuses this request.
  EXPECT_EQ(PlanIt(id).brief(), "409 the importer is already working on this import");
  EXPECT_TRUE(lines.Has("import plan started", id));

  importagent::Job job = seen.get_future().get();
  EXPECT_EQ(job.Session.Title, "Kunden");
  EXPECT_EQ(job.Instruction, "");
  ASSERT_EQ(job.Prior.size(), 2u);
  EXPECT_EQ(job.Prior[0].Number, 5);
  EXPECT_EQ(job.Prior[0].Failure, "");
  EXPECT_EQ(job.Prior[0].Script, "script 5");
  EXPECT_EQ(job.Prior[1].Number, 4);
  EXPECT_EQ(job.Prior[1].Failure, "throw: nope");

  // Must come before tried is read: the planner sets that promise only after it has passed the
  // gate.
  before_.Open();
  auto [attempt, progress] = tried.get_future().get();
  EXPECT_FALSE(progress) << progress.message();
  ASSERT_TRUE(attempt.ok()) << attempt.error().message();
  // Numbering goes on from the import's highest attempt, so the try after 5 is 6.
  EXPECT_EQ(attempt->Number, 6);
  EXPECT_EQ(attempt->Log, std::vector<std::string>{"angelegt"});
  EXPECT_EQ(attempt->Calls.size(), 1u);
  EXPECT_EQ(attempt->Failure, "");
  // The promise is set while the planner is still running; the outcome is written only after it
  // returns.
  AwaitPlanned(id);

  EXPECT_EQ(Session(id, "state || ' ' || summary || ' ' || title"), "ready 2 Kunden angelegt Kunden aus Liste");
  Answer after = Call("GET", "/v1/imports/" + id);
  ASSERT_EQ(after.body.Get("plan").as_array()->size(), 2u);
  EXPECT_EQ(after.body.Get("plan").At(1).Get("state").string_or(""), "done");
  // The brackets make the empty instruction visible in the joined text.
  EXPECT_EQ(Scalar("SELECT state || ' [' || instruction || '] ' || script FROM import_run WHERE attempt = 6"),
            "succeeded [] log('plan')");
  EXPECT_TRUE(lines.Has("import plan finished", id));
  // A try the planner makes is not logged as the start of a run of its own.
  EXPECT_FALSE(lines.Has("import run started"));
}

TEST_F(Plans, ASecondRequestDuringAndBetweenTries) {
  const std::string id = Create();
  StoredFile(id);
  std::promise<Result<importagent::Attempt>> second_try;
  Script([&](const Context& ctx, const importagent::Job& job) {
    // The instruction is given literally here and taken from the job in the second try. Both rows
    // must read "mehr Spalten", which shows that the blanks around the requested text were
    // trimmed.
    auto first = job.Runs->Run(ctx, "log(1)", "mehr Spalten");
    between_.Pass();
    second_try.set_value(job.Runs->Run(ctx, "log(2)", job.Instruction));
    return std::pair{importagent::Outcome{.Succeeded = false, .Attempts = 2, .Summary = "zwei Fehlversuche"},
                     Error()};
  });
  // Set before the request, so the first try stops inside the runner and the test can look at the
  // import during a run.
  runner_->Hold();
  ASSERT_EQ(PlanIt(id, R"({"instruction":" mehr Spalten "})").status, 202);
  runner_->AwaitStarted(1);
  EXPECT_EQ(State(id), "preparing");
  // The refusal depends on the moment: during a try it names the run, between two tries it names
  // the importer.
  EXPECT_EQ(PlanIt(id).brief(), "409 a run of this import is still going");
  runner_->Release();
  between_.AwaitReached();
  EXPECT_EQ(PlanIt(id).brief(), "409 the importer is still working on this import");
  // Starting an ordinary run is refused as well, so none can slip in between the planner's tries.
  EXPECT_EQ(Start(id).brief(), "409 the importer is still working on this import");
  EXPECT_EQ(State(id), "preparing");  // a finished try leaves the session alone
  between_.Open();
  auto again = second_try.get_future().get();
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->Number, 2);
  AwaitPlanned(id);
  EXPECT_EQ(Session(id, "state || ' ' || summary"), "failed zwei Fehlversuche");
  EXPECT_EQ(Scalar("SELECT string_agg(instruction, ',' ORDER BY attempt) FROM import_run WHERE session_id = '" + id +
                   "'"),
            "mehr Spalten,mehr Spalten");
}

TEST_F(Plans, TheOfficeSettlesWhileThePlannerWorks) {
  Lines lines;
  const std::string id = Create();
  StoredFile(id);
  std::promise<std::pair<Error, Result<importagent::Attempt>>> got;
  Script([&](const Context& ctx, const importagent::Job& job) {
    // Holds the planner until the state has been changed underneath it; every later call then
    // meets a settled import.
    before_.Pass();
    Error progress = job.Progress->Plan(ctx, "Neu", {{"lesen", "active"}});
    // The planner ignores both refusals and reports success all the same, so keeping the settled
    // import intact cannot depend on the planner.
    got.set_value({progress, job.Runs->Run(ctx, "log(1)", "")});
    return std::pair{importagent::Outcome{.Succeeded = true, .Attempts = 1, .Summary = "fertig"}, Error()};
  });
  ASSERT_EQ(PlanIt(id).status, 202);
  before_.AwaitReached();
  Exec("UPDATE import_session SET state = 'accepted' WHERE id = '" + id + "'");
  before_.Open();
  auto [progress, attempt] = got.get_future().get();
  EXPECT_EQ(progress.message(), "the office already settled this import");
  ASSERT_FALSE(attempt.ok());
  EXPECT_EQ(attempt.error().message(), "an accepted import stays as the record of what was imported");
  AwaitPlanned(id);
  // Neither the summary "fertig" nor the title "Neu" was written: the brackets are empty and the
  // title is the one from creation.
  EXPECT_EQ(Session(id, "state || ' [' || summary || '] ' || title"), "accepted [] Kunden");
  // A refused try leaves no row behind, not even a failed one.
  EXPECT_EQ(Scalar("SELECT count(*) FROM import_run WHERE session_id = '" + id + "'"), "0");
  EXPECT_TRUE(lines.Has("import already settled; plan outcome left out", id));
}

TEST_F(Plans, APlannerErrorOrFaultFailsTheImport) {
  struct Case {
    std::string name;
    bool fault;
    std::string summary;
  } cases[] = {{"model error after a good try", false, "llm: the model service answered 500"},
               {"fault", true, "the importer stopped: bad tool table"}};
  for (const Case& c : cases) {
    const std::string id = Create();
    StoredFile(id);
    // Captures the loop's c by reference, so AwaitPlanned has to end the job before the next case
    // begins.
    Script([&](const Context& ctx, const importagent::Job& job) {
      auto attempt = job.Runs->Run(ctx, "log(1)", "");
      // Leaves the planner as an exception. The job turns it into a summary, "the importer
      // stopped: " followed by the exception's text, and the server keeps running.
      if (c.fault) throw std::logic_error("bad tool table");
      // Without the fault, success and an error are returned together; the error wins and the
      // import fails.
      return std::pair{importagent::Outcome{.Succeeded = attempt.ok() && attempt->Failure.empty(), .Attempts = 1},
                       Error::New(c.summary)};
    });
    ASSERT_EQ(PlanIt(id).status, 202) << c.name;
    AwaitPlanned(id);
    EXPECT_EQ(Session(id, "state || ' ' || summary"), "failed " + c.summary) << c.name;
    // Only the import fails. The try was finished before the planner broke down and keeps its own
    // result.
    EXPECT_EQ(Scalar("SELECT state FROM import_run WHERE session_id = '" + id + "'"), "succeeded") << c.name;
  }
}

TEST_F(Plans, TheModelPlansThroughItsTools) {
  UseTemporaryBlobs();
  UseRunner(*server_, runner_);
  const std::string id = Create();
  // The boundary in the header must match the one the body is built with, or the parts cannot be
  // found.
  Answer up = Call("POST", "/v1/imports/" + id + "/files",
                   frame::test::MultipartBody("plan-boundary", {{"form-data; name=\"file\"; filename=\"firmen.csv\"",
                                                                    "Name;Ort\nKern;Linz\n"}}),
                   {{"Content-Type", "multipart/form-data; boundary=plan-boundary"}});
  ASSERT_EQ(up.status, 201) << up.detail();

  // The model is played by a local service with four scripted answers: look at the file and write
  // the plan, try a script, finish with it, then close with plain text. They are queued before the
  // plan is requested because the job starts at once.
  auto svc = llmfake::Service::Start();
  ASSERT_TRUE(svc) << svc.error().message();
  // Tool arguments travel as JSON text inside the answer, so each object is encoded to a string
  // first.
  auto args = [](json::Object o) { return json::Encode(json::Value(std::move(o))).value(); };
  (*svc)->Script(llmfake::Answer::Tools(
      {{"c1", "peek_file", args({{"file", "firmen.csv"}})},
       {"c2", "write_plan",
        args({{"title", "Firmen aus Liste"},
              {"steps", json::Array{json::Object{{"text", "Datei lesen"}, {"state", "done"}},
                                    json::Object{{"text", "Firmen anlegen"}, {"state", "active"}}}}})}}));
  (*svc)->Script(llmfake::Answer::Tools({{"c3", "run_script", args({{"script", "log('Kern')"}})}}));
  (*svc)->Script(llmfake::Answer::Tools(
      {{"c4", "finish", args({{"script", "log('Kern')"}, {"summary", "1 Firma angelegt"}})}}));
  (*svc)->Script(llmfake::Answer::Say("fertig"));
  auto client = llm::New(Context::Background(),
                         {.APIKey = "k", .BaseURL = (*svc)->OpenAIBase(), .Model = "gpt-5", .Provider = "responses"});
  ASSERT_TRUE(client);
  // The importer's file tool reads through the server's own database and blob store, so it finds
  // the file uploaded above.
  UsePlanner(*server_, std::make_shared<AgentPlanner>(std::make_shared<const importagent::Planner>(
                           importagent::ClientModel(*client),
                           std::make_shared<importagent::SessionFiles>(*server_->DB, server_->Blobs))));
  runner_->Set({.log = {"Kern"}}, std::nullopt, false);

  ASSERT_EQ(PlanIt(id).status, 202);
  AwaitPlanned(id);
  // The title comes from write_plan and the summary from finish, so both tools must have reached
  // the session.
  EXPECT_EQ(Session(id, "state || ' ' || summary || ' ' || title"), "ready 1 Firma angelegt Firmen aus Liste");
  Answer read = Call("GET", "/v1/imports/" + id);
  ASSERT_EQ(read.body.Get("plan").as_array()->size(), 2u);
  EXPECT_EQ(read.body.Get("plan").At(1).Get("text").string_or(""), "Firmen anlegen");
  // finish names the script again but does not run it: there is one attempt, and the runner saw
  // the script once.
  EXPECT_EQ(Scalar("SELECT attempt || ' ' || state || ' ' || script FROM import_run WHERE session_id = '" + id + "'"),
            "1 succeeded log('Kern')");
  EXPECT_EQ(runner_->Scripts(), std::vector<std::string>{"log('Kern')"});
}

// A stored plan reads back as its steps; one of another shape is refused in
// the record readers' wording.
TEST(StoredPlan, ReadsStepsAndRefusesOtherShapes) {
  struct Case {
    std::string_view plan, want;
  } cases[] = {
      {"", ""},
      {R"([{"state":"done","text":"a"},{"text":"b"}])", "done:a|:b"},
      {R"({"state":"done"})", "! import plan is object, want an array"},
      {R"([{"text":"a"},7])", "! import plan: field [1] is number, want an object"},
      {"[", "! import plan: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto steps = importPlanToAPI(c.plan);
    std::string got;
    if (!steps.ok()) {
      // The mark keeps an error apart from steps that happen to have the same text.
      got = "! " + steps.error().message();
    } else {
      // Steps become "state:text" joined by "|". A missing state is no error and reads as empty,
      // so the second case gives "done:a|:b".
      for (const apigen::ImportStep& s : *steps) got += (got.empty() ? "" : "|") + s.State + ":" + s.Text;
    }
    EXPECT_EQ(got, c.want) << c.plan;
  }
}

}  // namespace
}  // namespace daze::imports
