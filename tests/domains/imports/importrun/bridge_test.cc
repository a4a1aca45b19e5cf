// The api global against the scripted server: where requests go, what they
// carry, and how every kind of answer reaches the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/imports/importrun/importrun.h"
#include "net/httpclient/httpclient.h"
#include "scripted.h"

namespace daze::importrun {
namespace {

using namespace std::chrono_literals;

// Runs short scripts through importrun::Run against a ScriptedServer and compares up to three
// views of the same run: the lines the script logged, the calls the Result recorded, and the
// requests the server saw. RunAt expects neither an error nor a failed run, so a script has to
// catch the errors a test is about and log their fields. A limit that ends the whole run cannot be
// caught that way, so that case calls importrun::Run directly and looks at res.failed.
struct Ran {
  Result res;
  daze::Error err;
};

Ran RunAt(const std::string& base, std::string script, const httpclient::Client* http = nullptr,
          Clock::duration timeout = {}) {
  auto [res, err] = importrun::Run(Context::Background(),
                        Input{.script = std::move(script), .base_url = base, .http = http, .timeout = timeout});
  EXPECT_FALSE(err) << err.message();
  // The streamed message is evaluated only when the expectation fails, so res.failed is
  // dereferenced only when it is set. Both checks are non-fatal, and the caller still gets its Ran
  // to compare.
  EXPECT_FALSE(res.failed) << res.failed->Text();
  return {std::move(res), std::move(err)};
}

TEST(Bridge, RefusesPathsAndQueriesOffTheTenantAPIWithoutCountingThem) {
  ScriptedServer srv;
  // The trailing 0 is not part of the message: the script logs e.message and e.status together,
  // and a refused path has status 0. A call without any path has the status undefined instead.
  const std::string rooted = R"(the path must be a rooted path on the tenant API, like "/v1/contacts" 0)";
  const std::string closed =
      R"(the path is closed to imports (an import uses the record operations, not "/v1/admin/" or "/v1/imports/") 0)";
  struct Case {
    std::string call;  // script expression
    std::string line;  // what the catch logs: message and status
  };
  // The rows mark the edges of each rule. An undefined path counts as missing, while null is read
  // as the text "null" and refused as not rooted. Escapes, letter case and doubled slashes do not
  // hide a closed path: "%61dmin" is matched as "admin", and "/V1//Admin/x" is closed like
  // "/v1/admin/". "/v1/imports" is closed without a trailing slash too.
  const std::vector<Case> cases = {
      {"api.get()", "GET needs a path undefined"},
      {"api.del(undefined)", "DELETE needs a path undefined"},
      {"api.get('v1/contacts')", "GET v1/contacts: " + rooted},
      {"api.get('//h/x')", "GET //h/x: " + rooted},
      {"api.get('http://x/v1')", "GET http://x/v1: " + rooted},
      {"api.get('/v1/../admin')", "GET /v1/../admin: " + rooted},
      {"api.get('/v1/%2E%2E/admin')", "GET /v1/%2E%2E/admin: " + rooted},
      {"api.get('/v1/./x')", "GET /v1/./x: " + rooted},
      {"api.get('/v1/a%2f..%2fb')", "GET /v1/a%2f..%2fb: " + rooted},
      {"api.get('/v1/%zz')", "GET /v1/%zz: " + rooted},
      {"api.get('/v1/a\\tb')", "GET /v1/a\tb: " + rooted},
      {"api.get('/v1/a?x=%zz')", "GET /v1/a?x=%zz: " + rooted},
      {"api.get('/v1/a?x=1;y=2')", "GET /v1/a?x=1;y=2: " + rooted},
      {"api.get(null)", "GET null: " + rooted},
      {"api.get('/v1/contacts', 'limit=5')", "GET /v1/contacts: the query must be an object 0"},
      {"api.put('/v1/contacts', {}, [1])", "PUT /v1/contacts: the query must be an object 0"},
      {"api.get('/v1/contacts', {ids: new Array(2e9)})", "GET /v1/contacts: the query is larger than 8388608 bytes 0"},
      {"api.get('/v1/admin/backups')", "GET /v1/admin/backups: " + closed},
      {"api.post('/v1/imports')", "POST /v1/imports: " + closed},
      {"api.get('/V1//Admin/x')", "GET /V1//Admin/x: " + closed},
      {"api.get('/v1/%61dmin/x')", "GET /v1/%61dmin/x: " + closed},
  };
  std::string script;
  std::vector<std::string> want;
  for (const Case& c : cases) {
    // All cases share one program, one try block each, so a refusal must leave the run going for
    // the next case. A call that got through would log "sent" in place of its expected line.
    script += "try { " + c.call + "; log('sent'); } catch (e) { log(e.message, e.status); }\n";
    want.push_back(c.line);
  }
  Ran r = RunAt(srv.Base(), script);
  EXPECT_EQ(r.res.log, want);
  // A refusal comes before the call is recorded and before anything is sent, so both lists stay
  // empty after all the cases.
  EXPECT_TRUE(r.res.calls.empty());
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(Bridge, BuildsTheTargetFromTheBasePathAndTheQuery) {
  ScriptedServer srv;
  Ran r = RunAt(srv.Base("/api/"), R"(
    log(api.get("/v1/contacts?limit=5", {limit: 10, q: "a b"}).target);
    log(api.get("/v1/echo", {skip: null, none: undefined, ids: [1, 2], f: 1.5, big: 1e21, yes: true,
                             at: new Date(Date.UTC(2024, 2, 1, 7, 30, 0, 500))}).target);
    log(api.del("/v1/a%20b/c d#frag", {"x y": "ä&="}).target);
  )");
  // The path's own query stays in front and the object's is appended, so limit appears twice
  // rather than being replaced. The object's keys come out sorted, null and undefined are dropped,
  // and an array repeats its key. A date loses its 500 ms, and 1e21 is written out in digits. An
  // escape already in the path stays as it is, a bare space becomes %20, and the fragment is cut
  // off.
  EXPECT_EQ(r.res.log, (std::vector<std::string>{
                           "/api/v1/contacts?limit=5&limit=10&q=a+b",
                           "/api/v1/echo?at=2024-03-01T07%3A30%3A00Z&big=1000000000000000000000&f=1.5&ids=1&ids=2&"
                           "yes=true",
                           "/api/v1/a%20b/c%20d?x+y=%C3%A4%26%3D",
                       }));
  // The recorded path is the one the program wrote: without the base path and the query object,
  // but still with "#frag".
  EXPECT_EQ(r.res.calls, (std::vector<Call>{{"GET", "/v1/contacts?limit=5", 200},
                                            {"GET", "/v1/echo", 200},
                                            {"DELETE", "/v1/a%20b/c d#frag", 200}}));

  // A base with a query and a fragment keeps only its path.
  Ran kept = RunAt(srv.Base("/base/?q=1#f"), R"(log(api.get("/v1/contacts").target))");
  EXPECT_EQ(kept.res.log, std::vector<std::string>{"/base/v1/contacts"});
}

TEST(Bridge, SendsBodiesAsJSONUpToTheirLimit) {
  ScriptedServer srv;
  Ran r = RunAt(srv.Base(), R"(
    log(api.post("/v1/echo").body);
    log(api.put("/v1/echo", {b: 2, a: [1, 1.5, "x", null, undefined], d: new Date(Date.UTC(2024, 0, 2)),
                             n: {z: true, u: undefined}}).body);
    for (const bad of [{f: function () {}}, [NaN], {s: Symbol("s")}]) {
      try { api.patch("/v1/echo", bad); log("sent"); } catch (e) { log(e.message, e.status); }
    }
    log(api.post("/v1/echo", "a".repeat(8388606)).body);
    try { api.post("/v1/echo", "a".repeat(8388607)); log("sent"); } catch (e) { log(e.message, e.status); }
  )");
  // Keys are sorted, and undefined becomes null even as an object's member, where JSON.stringify
  // would drop it. The limit counts the encoded body: 8388606 letters and two quotes make exactly
  // 8388608 bytes and pass, while one more letter is refused.
  EXPECT_EQ(r.res.log, (std::vector<std::string>{
                           "null",
                           R"({"a":[1,1.5,"x",null,null],"b":2,"d":"2024-01-02T00:00:00Z","n":{"u":null,"z":true}})",
                           "the request body cannot be turned into JSON: unsupported type: function undefined",
                           "the request body cannot be turned into JSON: unsupported value: NaN undefined",
                           "the request body cannot be turned into JSON: unsupported type: symbol undefined",
                           "8388608 bytes",
                           "the request body is larger than 8388608 bytes undefined",
                       }));
  // The three calls are the post without a body, the put and the largest post; the four refused
  // bodies are neither recorded nor sent.
  EXPECT_EQ(r.res.calls.size(), 3u);
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The post without a body is included: it goes out as JSON null and carries the content type as
  // well.
  for (Seen& s : seen) EXPECT_EQ(s.headers["content-type"], "application/json") << s.method;
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[1].method, "PUT");
}

TEST(Bridge, HandsEveryKindOfAnswerToTheProgram) {
  ScriptedServer srv;
  Ran r = RunAt(srv.Base(), R"(
    log(JSON.stringify(api.get("/v1/empty")));
    try { api.post("/v1/problem", {}); } catch (e) { log(e.message, e.status, e.detail, e.body.title); }
    try { api.get("/v1/text500"); } catch (e) {
      log(e.message === "GET /v1/text500 answered 500: " + e.detail, e.detail === "x".repeat(500) + "...",
          e.body, e.status);
    }
    try { api.get("/v1/ok"); } catch (e) { log(e.message, e.status, typeof e.detail, e.body); }
    try { api.get("/v1/moved"); } catch (e) { log(e.message, e.status); }
    try { api.get("/v1/drop"); } catch (e) { log(e.message.startsWith("GET /v1/drop: "), e.status, typeof e.detail); }
    try { api.get("/v1/huge"); } catch (e) { log(e.message, e.status, e.detail); }
    const answer = api.get("/v1/echo?x=1");
    log(answer.method, answer.target);
  )");
  // A 200 that is not JSON is thrown like an error status, and so is the 302. A dropped connection
  // has status 0, as no answer came. The text of the 500 is cut to 500 characters plus "..." in
  // e.detail, and the oversized answer gives its reason there too.
  EXPECT_EQ(r.res.log, (std::vector<std::string>{
                           "null",
                           "POST /v1/problem answered 422: Unprocessable Entity 422 Unprocessable Entity "
                           "Unprocessable Entity",
                           "true true null 500",
                           "GET /v1/ok answered 200 with a body that is not JSON 200 string undefined",
                           "GET /v1/moved answered 302: no body 302",
                           "true 0 string",
                           "GET /v1/huge answered 200 with a body that is not JSON 200 the answer is larger than "
                           "8388608 bytes",
                           "GET /v1/echo?x=1",
                       }));
  EXPECT_EQ(r.res.calls, (std::vector<Call>{{"GET", "/v1/empty", 204},
                                            {"POST", "/v1/problem", 422},
                                            {"GET", "/v1/text500", 500},
                                            {"GET", "/v1/ok", 200},
                                            {"GET", "/v1/moved", 302},
                                            {"GET", "/v1/drop", 0},
                                            {"GET", "/v1/huge", 200},
                                            {"GET", "/v1/echo?x=1", 200}}));
  // The redirect was not followed: the echo was asked once, by the program.
  int echoes = 0;
  for (const Seen& s : srv.Requests()) echoes += s.target.starts_with("/echo") || s.target.starts_with("/v1/echo");
  EXPECT_EQ(echoes, 1);
}

TEST(Bridge, AStalledAnswerEndsAtTheClientsLimitOrTheRunsLimit) {
  ScriptedServer srv;
  // The client's 300 ms end only the call: the program catches an ordinary error with status 0 and
  // the run finishes well. In the second half the run's own limit of 1 s is the one that strikes.
  httpclient::Client quick({.timeout = 300ms});
  Ran r = RunAt(srv.Base(), R"(
    try { api.get("/v1/stall"); } catch (e) { log(e.status, typeof e.detail); }
  )",
                &quick);
  EXPECT_EQ(r.res.log, std::vector<std::string>{"0 string"});
  EXPECT_EQ(r.res.calls, (std::vector<Call>{{"GET", "/v1/stall", 0}}));

  // Without a limit of its own the call ends with the run.
  auto [res, err] = importrun::Run(Context::Background(),
                        Input{.script = "api.get('/v1/stall')", .base_url = srv.Base(), .timeout = 1s});
  // Running out of time is reported in res.failed, not in err, and the unanswered call is still
  // recorded with status 0.
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(res.failed);
  EXPECT_EQ(res.failed->kind, "timeout");
  EXPECT_EQ(res.calls, (std::vector<Call>{{"GET", "/v1/stall", 0}}));
}

}  // namespace
}  // namespace daze::importrun
