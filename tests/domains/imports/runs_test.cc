// Import runs over the whole API chain and PostgreSQL, with a runner whose
// outcome and timing each test sets.
#include <future>

#include "runs.h"

namespace daze::imports {
namespace {

using test::Answer;
using test::Lines;
using test::Runs;

// Each start is refused for a different reason: a blank script, an unknown import, no runner. The
// closing queries show that none of them left a run row or moved the import out of "draft".
TEST_F(Runs, StartRefusalsComeBeforeAnyWrite) {
  const std::string id = Create();
  // A script of nothing but whitespace counts as missing, although whitespace around a real script
  // is kept as sent (see the next test).
  EXPECT_EQ(Start(id, " \n\t ").brief(), "400 a script is required");
  EXPECT_EQ(Start(ids::New()).brief(), "404 import not found");
  // This takes the runner from the server only. The fixture keeps its own pointer, so TearDown can
  // still call Release on it.
  UseRunner(*server_, nullptr);
  Answer none = Start(id);
  EXPECT_EQ(none.brief(), "501 this deployment runs no importer");
  EXPECT_EQ(none.code(), "importer_unconfigured");
  // Counts without a WHERE, so a row written under the unknown id would show up too.
  EXPECT_EQ(Scalar("SELECT count(*) FROM import_run"), "0");
  EXPECT_EQ(State(id), "draft");
}

TEST_F(Runs, AStartAnswersTheOpenRunAndTheOutcomeSettlesTheSession) {
  const std::string id = Create();
  // Collects lines from its construction on, so it has to exist before the start whose log lines
  // are checked below.
  Lines lines;
  // Keeps the run open for as long as the test looks at it. Without the hold it could finish
  // before the second start, which would then be accepted instead of answered with 409.
  runner_->Hold();
  runner_->Set({.log = {"one", "two"}, .calls = {{"POST", "/v1/projects", 201}, {"GET", "/v1/projects", 200}}},
               std::nullopt, false);
  // The leading blanks and the final newline must come back unchanged in the answer and reach the
  // runner unchanged.
  const std::string script = "  log('x')\n";
  Answer a = Start(id, script);
  ASSERT_EQ(a.status, 202) << a.detail();
  EXPECT_EQ(a.body.Get("state").string_or(""), "running");
  // The fallback differs from the expected text, so an answer without a log fails here instead of
  // passing as an empty one.
  EXPECT_EQ(a.body.Get("log").string_or("?"), "");
  EXPECT_EQ(a.body.Get("calls").as_array()->size(), 0u);
  EXPECT_TRUE(a.body.Get("finishedAt").kind() == json::Kind::kNull);
  // An open run leaves these keys out of the answer altogether, hence Find and not a comparison
  // with an empty text.
  EXPECT_EQ(a.body.Find("error"), nullptr);
  EXPECT_EQ(a.body.Find("instruction"), nullptr);
  EXPECT_EQ(a.body.Get("attempt").as_int64(), 1);
  EXPECT_EQ(a.body.Get("script").string_or(""), script);
  EXPECT_EQ(State(id), "preparing");
  const std::string run(a.body.Get("id").string_or(""));

  EXPECT_EQ(Start(id).brief(), "409 a run of this import is still going");
  // The 202 says nothing about the runner having been reached; this waits until the program has
  // been handed over.
  runner_->AwaitStarted(1);
  runner_->Release();
  Answer done = Finished(id, run);
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(done.body.Get("state").string_or(""), "succeeded");
  // The two log entries of the result are stored as one text joined by a newline.
  EXPECT_EQ(done.body.Get("log").string_or(""), "one\ntwo");
  EXPECT_EQ(done.body.Get("calls").At(0).Get("path").string_or(""), "/v1/projects");
  EXPECT_EQ(done.body.Get("calls").At(0).Get("status").as_int64(), 201);
  EXPECT_EQ(done.body.Get("calls").as_array()->size(), 2u);
  EXPECT_EQ(done.body.Find("error"), nullptr);
  EXPECT_EQ(State(id), "ready");
  // One script in the list also shows that the refused second start never got as far as the
  // runner.
  EXPECT_EQ(runner_->Scripts(), std::vector<std::string>{script});
  EXPECT_TRUE(lines.Has("import run started", run));
  EXPECT_TRUE(lines.Awaits("import run finished", run));

  Answer list = Call("GET", "/v1/imports/" + id + "/runs");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body.Get("items").as_array()->size(), 1u);
  EXPECT_EQ(list.body.Get("items").At(0).Get("id").string_or(""), run);
}

// Runs each outcome through a fresh import. A failure the program reports keeps its log and reads
// "kind: message", so {"throw", "boom"} becomes "throw: boom". An error from the runner takes
// precedence over the program's own failure. In the fault case Run throws before it returns its
// result, so the log entry "lost" is not stored.
TEST_F(Runs, TheOutcomeDecidesRunAndSession) {
  struct Case {
    std::string name;
    importrun::Result result;
    std::optional<std::string> error;
    bool fault;
    std::string state, failure, session, log;
  } cases[] = {
      {"program fails", {.log = {"a"}, .failed = importrun::ScriptError{"throw", "boom"}}, std::nullopt, false,
       "failed", "throw: boom", "failed", "a"},
      {"runner error wins", {.failed = importrun::ScriptError{"throw", "boom"}}, "no trial copy", false, "failed",
       "no trial copy", "failed", ""},
      {"fault", {.log = {"lost"}}, std::nullopt, true, "failed", "the importer stopped: out of slots", "failed", ""},
      {"success", {}, std::nullopt, false, "succeeded", "", "ready", ""},
  };
  for (const Case& c : cases) {
    const std::string id = Create();
    // The runner is shared by all cases and reads its outcome during the run, so it must be set
    // before the start. The case before has already been waited for and cannot pick up the new
    // values.
    runner_->Set(c.result, c.error, c.fault);
    Answer a = Start(id);
    ASSERT_EQ(a.status, 202) << c.name << ": " << a.detail();
    Answer done = Finished(id, std::string(a.body.Get("id").string_or("")));
    EXPECT_EQ(done.body.Get("state").string_or(""), c.state) << c.name;
    EXPECT_EQ(done.body.Get("error").string_or(""), c.failure) << c.name;
    // An absent log would yield "?" and fail, even in the cases that expect an empty one. The
    // error above falls back to an empty text, so a successful run may leave it out.
    EXPECT_EQ(done.body.Get("log").string_or("?"), c.log) << c.name;
    EXPECT_EQ(done.body.Get("calls").as_array()->size(), 0u) << c.name;
    EXPECT_FALSE(done.body.Get("finishedAt").kind() == json::Kind::kNull) << c.name;
    EXPECT_EQ(State(id), c.session) << c.name;
  }
}

// Ages of 14 and 16 minutes lie on either side of the limit after which a run counts as
// interrupted. A change to that limit has to keep it between the two or change these numbers.
TEST_F(Runs, RecoveryClearsOnlyRunsPastTheirTime) {
  Lines lines;
  // Within its time the old run blocks a new one and stays as it is.
  const std::string recent = Create();
  const std::string young = StaleRun(recent, 1, 14);
  // StaleRun inserts the run row alone; the import's state is set by hand to match a run that was
  // started.
  Exec("UPDATE import_session SET state = 'preparing' WHERE id = '" + recent + "'");
  EXPECT_EQ(Start(recent).brief(), "409 a run of this import is still going");
  EXPECT_EQ(Scalar("SELECT state FROM import_run WHERE id = '" + young + "'"), "running");
  EXPECT_EQ(State(recent), "preparing");

  // Past it the old run fails and the new one opens in the same step.
  const std::string id = Create();
  const std::string old = StaleRun(id, 1, 16);
  Exec("UPDATE import_session SET state = 'preparing' WHERE id = '" + id + "'");
  // With the new run held, the import can still be seen as "preparing" below, before the outcome
  // turns it "ready".
  runner_->Hold();
  Answer a = Start(id);
  ASSERT_EQ(a.status, 202) << a.detail();
  // Numbering goes on from the recovered run: attempt 1 failed, so the new one is 2.
  EXPECT_EQ(a.body.Get("attempt").as_int64(), 2);
  // In SQL, joining with a null gives null, so a run failed without an error text would not match
  // either.
  EXPECT_EQ(Scalar("SELECT state || ' ' || error FROM import_run WHERE id = '" + old + "'"),
            "failed the run was interrupted; the server did not report an outcome");
  EXPECT_EQ(State(id), "preparing");
  EXPECT_TRUE(lines.Has("import run interrupted; recovered", old));
  runner_->Release();
  EXPECT_EQ(Finished(id, std::string(a.body.Get("id").string_or(""))).body.Get("state").string_or(""), "succeeded");
}

// At 30 minutes the old run is past its limit, so a start would fail it first. The import's state
// then refuses the start, and the run must still read "running": recovery and start take effect
// together or not at all.
TEST_F(Runs, ARefusedStartUndoesItsRecovery) {
  struct Case {
    std::string state, detail;
  } cases[] = {{"accepted", "409 an accepted import stays as the record of what was imported"},
               {"discarded", "409 a discarded import takes no further run"}};
  for (const Case& c : cases) {
    const std::string id = Create();
    const std::string old = StaleRun(id, 1, 30);
    Exec("UPDATE import_session SET state = '" + c.state + "' WHERE id = '" + id + "'");
    EXPECT_EQ(Start(id).brief(), c.detail);
    EXPECT_EQ(Scalar("SELECT state FROM import_run WHERE id = '" + old + "'"), "running") << c.state;
    EXPECT_EQ(State(id), c.state);
  }
}

// There is no run row that a recovery could find, so the state "preparing" alone must not block a
// start.
TEST_F(Runs, ASessionLeftPreparingWithoutRunsTakesARun) {
  const std::string id = Create();
  Exec("UPDATE import_session SET state = 'preparing' WHERE id = '" + id + "'");
  Answer a = Start(id);
  ASSERT_EQ(a.status, 202) << a.detail();
  // Called for its wait; the import's state is read only once the run has ended.
  Finished(id, std::string(a.body.Get("id").string_or("")));
  EXPECT_EQ(State(id), "ready");
}

TEST_F(Runs, AnOutcomeAfterSettlingKeepsTheState) {
  Lines lines;
  const std::string id = Create();
  const std::string run = HeldRun(id);
  // Changed while the runner still holds the run, so the outcome meets an import that is already
  // settled. The run records its success, and the import stays "accepted".
  Exec("UPDATE import_session SET state = 'accepted' WHERE id = '" + id + "'");
  runner_->Release();
  EXPECT_EQ(Finished(id, run).body.Get("state").string_or(""), "succeeded");
  EXPECT_EQ(State(id), "accepted");
  EXPECT_TRUE(lines.Has("import already settled; run outcome kept, state left alone", run));
}

// Two runs of one import are in the runner at once here: the first, given up in the database while
// its program is still held, and the one opened after it. HeldRun leaves the hold on, so both wait
// for the same Release.
TEST_F(Runs, ALateOutcomeReplacesTheRecoveryVerdict) {
  const std::string id = Create();
  const std::string run = HeldRun(id);
  // The run looks lost: the next start recovers it and opens another.
  Exec("UPDATE import_run SET started_at = now() - interval '20 minutes' WHERE id = '" + run + "'");
  Answer next = Start(id);
  ASSERT_EQ(next.status, 202) << next.detail();
  EXPECT_EQ(Scalar("SELECT state FROM import_run WHERE id = '" + run + "'"), "failed");
  runner_->Release();
  Finished(id, run);
  Finished(id, std::string(next.body.Get("id").string_or("")));
  // The first run already reads "failed" from the recovery, so Finished returns for it at once.
  // This waits for the late outcome to replace that verdict.
  testwait::Eventually([&] { return Scalar("SELECT state FROM import_run WHERE id = '" + run + "'") == "succeeded"; });
  // Matches only if the recovery's error text was removed along with its state; coalesce keeps a
  // null error from turning the whole value null.
  EXPECT_EQ(Scalar("SELECT state || coalesce(error, '') FROM import_run WHERE id = '" + run + "'"), "succeeded");
  EXPECT_EQ(State(id), "ready");
}

TEST_F(Runs, TwoStartsAtOnceOpenOneRun) {
  const std::string id = Create();
  // Whichever start wins, its run stays open until the other is answered. Without the hold a quick
  // run could end in between, and both would get 202.
  runner_->Hold();
  auto first = std::async(std::launch::async, [&] { return Start(id).brief(); });
  auto second = std::async(std::launch::async, [&] { return Start(id).brief(); });
  std::vector<std::string> got{first.get(), second.get()};
  // Either thread may win, so the answers are sorted before they are compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"202", "409 a run of this import is still going"}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM import_run WHERE session_id = '" + id + "'"), "1");
}

// The runner is still holding when the server goes, so the run ends through its cancelled context
// and not through Release. No outcome is stored for it: the rows keep "running" and "preparing",
// the condition that the recovery at a later start deals with.
TEST_F(Runs, TheServerGoingAwayCutsOffItsRuns) {
  const std::string id = Create();
  const std::string run = HeldRun(id);
  server_.reset();  // returns once the cut-off run is done
  EXPECT_EQ(Scalar("SELECT state FROM import_run WHERE id = '" + run + "'"), "running");
  EXPECT_EQ(State(id), "preparing");
}

TEST_F(Runs, ReadingRuns) {
  const std::string id = Create(), other = Create();
  Answer empty = Call("GET", "/v1/imports/" + id + "/runs");
  ASSERT_EQ(empty.status, 200);
  // An import without runs answers with an empty array, not with a missing or null list.
  ASSERT_NE(empty.body.Get("items").as_array(), nullptr);
  EXPECT_EQ(empty.body.Get("items").as_array()->size(), 0u);
  Answer a = Start(other);
  ASSERT_EQ(a.status, 202) << a.detail();
  const std::string run(a.body.Get("id").string_or(""));
  Finished(other, run);
  // The run exists but belongs to the other import; the answer is the same as for an id that does
  // not exist.
  EXPECT_EQ(Call("GET", "/v1/imports/" + id + "/runs/" + run).brief(), "404 run not found");
  EXPECT_EQ(Call("GET", "/v1/imports/" + id + "/runs/" + ids::New()).brief(), "404 run not found");
  EXPECT_EQ(Call("GET", "/v1/imports/" + ids::New() + "/runs").brief(), "404 import not found");
  Answer b = Start(other);
  ASSERT_EQ(b.status, 202) << b.detail();
  Finished(other, std::string(b.body.Get("id").string_or("")));
  Answer list = Call("GET", "/v1/imports/" + other + "/runs");
  ASSERT_EQ(list.body.Get("items").as_array()->size(), 2u);
  // The newest attempt comes first.
  EXPECT_EQ(list.body.Get("items").At(0).Get("attempt").as_int64(), 2);
  EXPECT_EQ(list.body.Get("items").At(1).Get("attempt").as_int64(), 1);
}

}  // namespace
}  // namespace daze::imports
