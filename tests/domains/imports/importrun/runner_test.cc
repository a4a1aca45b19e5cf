// The runner: what it refuses before a program runs, how a program's failures
// are sorted, its limits and the token's redaction.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "base/core/errors.h"
#include "domains/imports/importrun/importrun.h"
#include "sandbox/jsbox/jsbox.h"
#include "scripted.h"
#include "testlib/wait.h"

namespace daze::importrun {
namespace {

using namespace std::chrono_literals;

// Runs programs through importrun::Run and checks where each ending shows up. A run that is
// refused, finds no slot or is cancelled by its caller comes back as err, while a failure of the
// program itself leaves err clear and sets res.failed with a kind: syntax, throw, timeout, memory
// or requests. RunScript serves the cases that need just a script and a base URL; the others fill
// in Input themselves to set limits, a token or a context. Where timing matters, the tests wait
// for the ScriptedServer to see a request, which tells them how far a run has come.
std::pair<Result, daze::Error> RunScript(std::string script, std::string base = std::string(kBase)) {
  return importrun::Run(Context::Background(), Input{.script = std::move(script), .base_url = std::move(base)});
}

TEST(Run, RefusesBeforeAnythingRuns) {
  struct Case {
    std::string script;
    std::string base;
    std::string error;
  };
  // Blank lines and spaces alone count as an empty script. The second script is one byte over the
  // limit: kMaxScriptBytes spaces and a "1".
  const std::vector<Case> cases = {
      {" \n\n  \n", std::string(kBase), "importrun: the script is empty"},
      {std::string(kMaxScriptBytes, ' ') + "1", std::string(kBase),
       "importrun: the script is larger than 1048576 bytes"},
      {"log(1)", "ftp://x", "importrun: the target base URL must be http or https, not \"ftp\""},
      {"log(1)", "  ", "importrun: the target has no base URL"},
      {"log(1)", "http:///path", "importrun: the target base URL has no host"},
  };
  for (const Case& c : cases) {
    auto [res, err] = RunScript(c.script, c.base);
    ASSERT_TRUE(err) << c.base;
    EXPECT_EQ(err.message(), c.error);
    EXPECT_FALSE(res.failed);
    EXPECT_TRUE(res.log.empty());
  }
  // A URL that does not parse keeps the parser's reason.
  auto [res, err] = RunScript("log(1)", "http://h:port/");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("importrun: the target base URL is not a URL: ")) << err.message();
}

TEST(Run, AProgramOfTheLargestSizeRuns) {
  // The call log('big') takes 10 bytes, so the padding brings the script exactly to the limit,
  // which is still allowed.
  std::string script = "log('big')" + std::string(kMaxScriptBytes - 10, ' ');
  ASSERT_EQ(script.size(), kMaxScriptBytes);
  auto [res, err] = RunScript(script);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(res.failed);
  EXPECT_EQ(res.log, std::vector<std::string>{"big"});
}

TEST(Run, SortsTheFailuresOfTheProgram) {
  std::string twelfth;
  for (int i = 1; i < 12; ++i) twelfth += "log(" + std::to_string(i) + ");\n";
  twelfth += "throw new Error(\"bad row\");\n";
  struct Case {
    std::string name;
    std::string script;
    std::string kind;
    std::string message;  // empty: only the kind is checked
    size_t log_lines;
  };
  // A syntax error stops the program before its valid first line runs, hence no log lines. Running
  // out of stack counts as a throw, not as memory; the "+ 1" keeps the recursion from being a tail
  // call.
  const std::vector<Case> cases = {
      {"syntax", "log('a');\nlet x = ;", "syntax", "", 0},
      {"throw with its line", twelfth, "throw", "Error: bad row (line 12)", 11},
      {"throw of a plain value", "throw 'plain'", "throw", "plain (line 1)", 0},
      {"stack overflow", "function f() { return f() + 1 }\nf()", "throw", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [res, err] = RunScript(c.script);
    ASSERT_FALSE(err) << err.message();
    ASSERT_TRUE(res.failed);
    EXPECT_EQ(res.failed->kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(res.failed->message, c.message);
    }
    EXPECT_EQ(res.failed->Text(), res.failed->kind + ": " + res.failed->message);
    EXPECT_EQ(res.log.size(), c.log_lines);
    EXPECT_TRUE(res.calls.empty());
  }
}

TEST(Run, TimeAndMemoryLimitsEndTheRunAndTheNextRunWorks) {
  auto [timed, err1] = importrun::Run(Context::Background(),
                           Input{.script = "log('start'); for (;;) {}", .base_url = std::string(kBase), .timeout = 1s});
  ASSERT_FALSE(err1) << err1.message();
  ASSERT_TRUE(timed.failed);
  EXPECT_EQ(timed.failed->kind, "timeout");
  EXPECT_EQ(timed.failed->message, "the script ran longer than 1s");
  EXPECT_EQ(timed.log, std::vector<std::string>{"start"});

  // The array keeps every 64 MiB buffer reachable, so garbage collection cannot free them and the
  // run must reach its memory limit.
  auto [hog, err2] = RunScript("const keep = []; for (;;) keep.push(new ArrayBuffer(64 * 1024 * 1024));");
  ASSERT_FALSE(err2) << err2.message();
  ASSERT_TRUE(hog.failed);
  EXPECT_EQ(hog.failed->kind, "memory");
  EXPECT_EQ(hog.failed->message, "the script asked for more memory than an import may use");

  // Both limits have just ended a run by force; this one shows that the next still finds the
  // library and all its globals.
  auto [next, err3] = RunScript("log(typeof XLSX, typeof xlsx.rows, typeof files.list, typeof api.del)");
  ASSERT_FALSE(err3) << err3.message();
  EXPECT_FALSE(next.failed);
  EXPECT_EQ(next.log, std::vector<std::string>{"object function function function"});
}

// Every run starts from the libraries' image, and from a copy of its own:
// what one program changes in the library, the bootstrap or the globals, the
// next does not see.
TEST(Run, ARunStartsFromTheLibrariesAndSeesNothingOfThePreviousRun) {
  // The program reports first and does its damage afterwards, so run 0 shows the untouched state
  // and runs 1 and 2 would show anything left behind. typeof [].leak looks for the change to
  // Array.prototype.
  const std::string script =
      "log(JSON.stringify([typeof XLSX.utils.sheet_to_json, typeof xlsx.rows, typeof XLSX.leak, typeof leak,"
      " typeof [].leak]));"
      "XLSX.leak = 1; globalThis.leak = 1; Array.prototype.leak = 1; XLSX.utils.sheet_to_json = null;"
      "xlsx.rows = null;";
  for (int i = 0; i < 3; ++i) {
    auto [res, err] = RunScript(script);
    ASSERT_FALSE(err) << err.message();
    EXPECT_FALSE(res.failed) << res.failed->Text();
    EXPECT_EQ(res.log, std::vector<std::string>{R"(["function","function","undefined","undefined","undefined"])"})
        << "run " << i;
  }
  EXPECT_TRUE(jsbox::StartImageReady());
}

TEST(Run, AProgramCannotOutrunItsTimeLimitThroughTheErrorsItIsThrown) {
  // The errors of files and api are built with the program's own Error; one
  // that loops must not turn the run's end into something it can catch.
  auto [res, err] = importrun::Run(Context::Background(), Input{.script = R"(
    globalThis.Error = function () { for (;;) {} };
    try { files.text(); } catch (e) { log("caught", e); }
    for (;;) {}
  )",
                                                                .base_url = std::string(kBase),
                                                                .timeout = 1s});
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(res.failed);
  EXPECT_EQ(res.failed->kind, "timeout");
  // Calling files.text without a name makes an error through the replaced constructor, which loops
  // until the time is up. An empty log shows that the catch block did not get to run.
  EXPECT_TRUE(res.log.empty());
}

TEST(Run, TheCallersContextEndsTheRunAsAnError) {
  ScriptedServer srv;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Waiting for the request makes sure that 'before' is already logged when the cancel comes. The
  // cancel also follows a wait that gave up, since nothing else here would stop the endless loop
  // early.
  std::thread canceller([&, c = cancel] {
    // Bounded so that a run failing before its call cannot hold the test.
    testwait::Eventually([&] { return !srv.Requests().empty(); });
    c();
  });
  auto [res, err] = importrun::Run(
      ctx, Input{.script = "log('before'); api.get('/started'); for (;;) {}", .base_url = srv.Base()});
  // Joining comes before the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrCanceled)) << err.message();
  EXPECT_FALSE(res.failed);
  // A cancelled run still hands back what it logged and called until then, next to the error.
  EXPECT_EQ(res.log, std::vector<std::string>{"before"});
  // The call may have been in flight when the run was cancelled.
  ASSERT_EQ(res.calls.size(), 1u);
  EXPECT_EQ(res.calls[0].path, "/started");
}

TEST(Run, AThirdRunFindsNoSlotWhileTheNumberingBoxStaysFree) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  ScriptedServer srv;
  // Each busy run makes one call, then loops until it is cancelled.
  std::vector<std::future<std::pair<Result, daze::Error>>> busy;
  // Declared after busy, so it is destroyed first. The futures of std::async block in their
  // destructors until their runs end, so without this cancel a failed assertion would wait out the
  // 10 minute limit.
  struct CancelOnExit {
    CancelFunc f;
    ~CancelOnExit() { f(); }
  } on_exit{cancel};
  for (int i = 0; i < 2; ++i) {
    // The async policy starts a thread at once; the default one could put the run off until get,
    // and the server would see no request.
    busy.push_back(std::async(std::launch::async, [&, c = ctx] {
      return importrun::Run(c, Input{.script = "api.get('/started'); for (;;) {}", .base_url = srv.Base(), .timeout = 10min});
    }));
  }
  // Both have taken their slot once both requests arrived.
  ASSERT_TRUE(testwait::Eventually([&] { return srv.Requests().size() >= 2; }))
      << "waited a minute for both busy imports to call the server";

  auto [third, err] = RunScript("log('never')");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "importrun: too many imports are already running");
  EXPECT_TRUE(third.log.empty());

  // A box with the numbering options still gives out a slot while both imports are looping, so the
  // two kinds of work do not share theirs.
  jsbox::Box numbering = jsbox::Box::New(jsbox::NumberingRuleOptions());
  auto rel = numbering.Acquire(Context::Background(), 1ms);
  ASSERT_TRUE(rel.ok()) << rel.error().message();
  (*rel)();

  // Must come before the gets below, which block until the looping runs have ended. Once both have
  // returned, their slots are free for the last run.
  cancel();
  for (auto& f : busy) {
    auto [res, e] = f.get();
    EXPECT_TRUE(Is(e, ErrCanceled)) << e.message();
    EXPECT_EQ(res.calls, (std::vector<Call>{{"GET", "/started", 200}}));
  }
  auto [after, err2] = RunScript("log('again')");
  ASSERT_FALSE(err2) << err2.message();
  EXPECT_EQ(after.log, std::vector<std::string>{"again"});
}

TEST(Run, TheRequestLimitStopsTheRunEvenInsideACatch) {
  ScriptedServer srv;
  auto [res, err] = importrun::Run(Context::Background(), Input{.script = R"(
    for (let i = 0; i < 10; i++) {
      try { api.get("/n/" + i); } catch (e) { log("caught", e.message); }
    }
    log("after the loop");
  )",
                                                      .base_url = srv.Base(),
                                                      .max_requests = 3});
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(res.failed);
  EXPECT_EQ(res.failed->kind, "requests");
  EXPECT_EQ(res.failed->message, "the script asked for more than 3 requests");
  // Calls 0 to 2 go through and the fourth ends the run before it is sent, as the server's own
  // count confirms. Neither "caught" nor "after the loop" is logged, so the program cannot catch
  // this limit.
  EXPECT_EQ(res.calls, (std::vector<Call>{{"GET", "/n/0", 200}, {"GET", "/n/1", 200}, {"GET", "/n/2", 200}}));
  EXPECT_TRUE(res.log.empty());
  EXPECT_EQ(srv.Requests().size(), 3u);
}

TEST(Run, TheLogStopsAtItsCapWithOneLine) {
  auto [res, err] = importrun::Run(Context::Background(), Input{.script = "for (let i = 0; i < 100; i++) log('line', i)",
                                                      .base_url = std::string(kBase),
                                                      .max_log_bytes = 30});
  ASSERT_FALSE(err) << err.message();
  // Each line has 6 bytes, so five lines fill the 30 exactly and the line breaks do not count. The
  // notice comes on top of the cap, and once for all 95 lines dropped.
  EXPECT_EQ(res.log, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4",
                                               "log cut off after 30 bytes"}));
}

TEST(Run, TheTokenNeverLeavesTheRun) {
  const std::string token = "tok-5e3b9c";
  ScriptedServer srv;
  auto [res, err] = importrun::Run(Context::Background(), Input{.script = R"(
    const token = ")" + token + R"(";
    log("the token is", token, {t: token});
    try { api.get("/" + token + "/drop"); } catch (e) { log(e.message, "|", e.detail, "|", e.status); }
    api.get("/v1/echo");

    throw new Error("failed with " + token);
  )",
                                                      .base_url = srv.Base(),
                                                      .token = token});
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(res.failed);
  EXPECT_EQ(res.failed->kind, "throw");
  EXPECT_EQ(res.failed->message, "Error: failed with [redacted] (line 7)");
  ASSERT_GE(res.log.size(), 2u);
  EXPECT_EQ(res.log[0], R"(the token is [redacted] {"t":"[redacted]"})");
  EXPECT_TRUE(res.log[1].starts_with("GET /[redacted]/drop: ")) << res.log[1];
  EXPECT_TRUE(res.log[1].ends_with("| 0")) << res.log[1];
  for (const std::string& line : res.log) EXPECT_EQ(line.find(token), std::string::npos) << line;
  // The recorded path is the program's own; the request carried the token.
  ASSERT_FALSE(res.calls.empty());
  EXPECT_EQ(res.calls[0], (Call{"GET", "/" + token + "/drop", 0}));
  auto seen = srv.Requests();
  ASSERT_FALSE(seen.empty());
  // The last request is the echo, sent after the dropped one.
  EXPECT_EQ(seen.back().headers["authorization"], "Bearer " + token);
  EXPECT_EQ(seen.back().headers["accept"], "application/json");
}

TEST(Run, AnEmptyTokenSendsNoAuthorization) {
  ScriptedServer srv;
  auto [res, err] = importrun::Run(Context::Background(), Input{.script = "api.get('/v1/echo')", .base_url = srv.Base()});
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(res.failed) << res.failed->Text();
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // Asks for the count, as reading with [] would give an empty value for a missing header too.
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
}

}  // namespace
}  // namespace daze::importrun
