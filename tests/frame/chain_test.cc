// The API handler chain in process: its stages one by one and the whole
// chain over the shipped contract, the instance-mode gates and the contract
// value.
#include <set>
#include <string>

#include "api/apigen/swagger.h"
#include "base/json/json.h"
#include "fixture.h"
#include "frame/chain.h"

namespace daze::frame::test {
namespace {

http::Request Req(std::string method, std::string_view target, std::string body = "",
                  std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
  // A non-void function cannot use ASSERT, so a malformed target is reported here as a failed
  // expectation.
  auto r = http::Request::Make(std::move(method), target);
  EXPECT_TRUE(r.ok()) << target;
  for (const auto& [k, v] : headers) r->headers.Set(k, v);
  // A Content-Length header with an empty body still sets a body. This lets a test tell a declared
  // empty body, "Content-Length: 0", from a request that mentions no body at all.
  if (!body.empty() || r->headers.Has("Content-Length")) r->body = http::Body(std::move(body));
  // Requests carry an administrator by default, so claims do not get in the way. A test about
  // missing claims has to replace the context afterwards.
  r->ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  return std::move(*r);
}

// The handler is called directly on this thread and writes into a recorder, so no socket or server
// is involved and the response is complete on return.
http::Response Serve(const http::Handler& h, http::Request req) {
  http::Recorder rec;
  h(rec, req);
  return rec.response();
}

std::string Code(const http::Response& r) {
  auto doc = json::Parse(r.body);
  // Answers without a JSON object, such as a bare 204, give an empty code, which compares unequal
  // to any expected code instead of ending the test.
  if (!doc || !doc->is_object()) return "";
  return std::string(doc->Get("code").string_or(""));
}

std::string Detail(const http::Response& r) {
  auto doc = json::Parse(r.body);
  if (!doc || !doc->is_object()) return "";
  return std::string(doc->Get("detail").string_or(""));
}

TEST(DeferredStatus, LaterStatusWinsUntilTheFirstByte) {
  // Each inner handler makes its WriteHeader calls on the deferring writer, which remembers the
  // status until something commits it. In the flush case 206 is remembered, Flush sends it, and
  // the later 400 comes too late.
  struct Case {
    std::string name;
    http::Handler inner;
    int want;
    std::string body;
  } cases[] = {
      {"nothing written: 200", [](http::ResponseWriter&, http::Request&) {}, 200, ""},
      {"a bare 204 goes out when the chain returns",
       [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); }, 204, ""},
      {"a writer that fails before its first byte is followed by the 500 problem",
       [](http::ResponseWriter& w, http::Request&) {
         // The remembered 201 has not gone out yet, so the problem written next can still replace
         // it with 500.
         w.WriteHeader(201);
         problem::WriteResponseInternalProblem(w, Error::New("broken writer"));
       },
       500, ""},
      {"after the first byte a status is ignored",
       [](http::ResponseWriter& w, http::Request&) {
         w.WriteHeader(202);
         (void)w.Write("x");
         // The byte written before has already sent 202, so this call has no effect on the
         // response.
         w.WriteHeader(500);
       },
       202, "x"},
      {"a flush commits", [](http::ResponseWriter& w, http::Request&) {
         w.WriteHeader(206);
         (void)w.Flush();
         w.WriteHeader(400);
       },
       206, ""},
  };
  for (auto& c : cases) {
    http::Recorder rec;
    http::Request req = Req("GET", "/v1/x");
    deferResponseStatus(c.inner)(rec, req);
    EXPECT_EQ(rec.response().status, c.want) << c.name;
    // An empty expected body means "not compared": the 500 case does carry a problem document,
    // whose text is not the subject here.
    if (!c.body.empty()) {
      EXPECT_EQ(rec.response().body, c.body) << c.name;
    }
  }
  // A writer that cannot hand over its connection stays uncommitted.
  http::Recorder rec;
  http::Request req = Req("GET", "/v1/x");
  deferResponseStatus([](http::ResponseWriter& w, http::Request&) {
    // The recorder has no connection to give away, so Hijack fails. Had the failed attempt counted
    // as a commit, the 204 below would be lost.
    EXPECT_FALSE(w.Hijack().ok());
    w.WriteHeader(204);
  })(rec, req);
  EXPECT_EQ(rec.response().status, 204);
}

TEST(MergePatch, CapturedWithinTheLimit) {
  // The two size cases use a JSON string, whose quotes count as well: limit - 2 characters plus
  // two quotes is exactly 1048576 bytes, and limit - 1 characters makes 1048577. Being strings and
  // not objects, they test the reading limit without producing a map.
  struct Case {
    std::string name, method, type, body;
    int status;           // 0: handed on
    std::string members;  // "-": no map; else the names joined
  } cases[] = {
      {"merge patch with charset", "PATCH", "application/merge-patch+json; charset=utf-8", R"({"a":1,"b":null})", 0,
       "a=1,b=null,"},
      {"plain JSON is not captured", "PATCH", "application/json", R"({"a":1})", 0, "-"},
      {"only PATCH", "POST", "application/merge-patch+json", R"({"a":1})", 0, "-"},
      {"null stores no map", "PATCH", "application/merge-patch+json", "null", 0, "-"},
      {"empty object stores an empty map", "PATCH", "application/merge-patch+json", "{}", 0, ""},
      {"no object is handed on for validation", "PATCH", "Application/Merge-Patch+JSON", "[1]", 0, "-"},
      {"exactly 1 MiB is read", "PATCH", "application/merge-patch+json",
       "\"" + std::string(kMergePatchLimit - 2, 'x') + "\"", 0, "-"},
      {"one byte more is refused", "PATCH", "application/merge-patch+json",
       "\"" + std::string(kMergePatchLimit - 1, 'x') + "\"", 413, ""},
  };
  for (auto& c : cases) {
    // This value matches no expected one, so a handler that is skipped by mistake fails the
    // comparison below.
    std::string seen = "not reached";
    http::Handler h = captureMergePatch([&](http::ResponseWriter& w, http::Request& req) {
      // A null pointer and an empty map mean different things: null says that no patch object was
      // captured, as for plain JSON, while "{}" gives a map without members.
      const auto* members = mergePatchMembers(req.ctx);
      if (!members) {
        seen = "-";
      } else {
        seen.clear();
        // Values appear as their JSON text, so a member set to null stays visible as "b=null" and
        // is not confused with one that was left out.
        for (const auto& [k, v] : *members) seen += k + "=" + v + ",";
      }
      // The body is put back whole for the stages after.
      EXPECT_EQ(req.body, c.body) << c.name;
      w.WriteHeader(204);
    });
    http::Response r = Serve(h, Req(c.method, "/v1/companies/1", c.body, {{"Content-Type", c.type}}));
    if (c.status == 413) {
      EXPECT_EQ(r.status, 413) << c.name;
      EXPECT_EQ(Code(r), "payload_too_large") << c.name;
      EXPECT_EQ(Detail(r), "JSON merge patch exceeds 1 MiB") << c.name;
      // A refused patch never gets to the inner handler, so there is no recorded value to compare.
      continue;
    }
    EXPECT_EQ(seen, c.members) << c.name;
  }
}

// The row with "/v1/feedback/x" shows that the path must match exactly, and the PUT row that the
// method must match too.
TEST(FeedbackBody, OnlyTheFeedbackPostIsLimited) {
  const std::string big(kFeedbackBodyLimit + 1, 'x');
  const std::string fits(kFeedbackBodyLimit, 'x');
  struct Case {
    std::string method, path, body;
    int want;  // 413: the body failed to read
  } cases[] = {
      {"POST", "/v1/feedback", big, 413},
      {"POST", "/v1/feedback", fits, 204},
      {"PUT", "/v1/feedback", big, 204},
      {"POST", "/v1/feedback/x", big, 204},
  };
  for (auto& c : cases) {
    // The limit acts when the body is read, not when the request arrives: the inner handler always
    // runs, and its ReadAll is what fails. Passing UINT64_MAX removes the reader's own cap, so a
    // failure can come from the wrapper alone.
    http::Handler h = limitFeedbackBody([](http::ResponseWriter& w, http::Request& r) {
      w.WriteHeader(r.body.ReadAll(UINT64_MAX).ok() ? 204 : 413);
    });
    EXPECT_EQ(Serve(h, Req(c.method, c.path, c.body)).status, c.want) << c.method << " " << c.path << " " << c.body.size();
  }
}

TEST(ExpectedUpdatedAt, RealInstantsWithAZoneOnly) {
  // 2024 is a leap year, so 29 February exists and 30 February does not. A second of 60, a missing
  // zone and a tenth fraction digit are refused, while nine digits and a numeric offset are
  // accepted.
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"2024-02-29T10:00:00Z", true},
      {"2024-02-29T10:00:00.123456789+02:00", true},
      {"2024-02-30T10:00:00Z", false},
      {"2024-02-29T10:00:60Z", false},
      {"2024-02-29T10:00:00", false},
      {"2024-02-29T10:00:00.1234567890Z", false},
  };
  for (auto& c : cases) {
    auto got = expectedUpdatedAt(c.value);
    EXPECT_EQ(got.ok(), c.ok) << c.value;
    if (!got.ok()) {
      EXPECT_EQ(got.problem().status, 400);
      // One wording covers all kinds of bad value, so the caller cannot tell from the detail which
      // rule was broken.
      EXPECT_EQ(got.problem().detail, "X-Nuv-Expected-Updated-At must be an RFC 3339 timestamp");
    }
  }
}

TEST(OptionalBodies, ThePatternSetOfADocument) {
  // Bodies that are optional and need no member count; a required body, a
  // schema with required members (also through allOf) or a body without a
  // JSON media type does not.
  auto doc = json::Parse(R"({"paths":{
    "/v1/imports":{"post":{"requestBody":{"content":{"application/json":{"schema":{"properties":{"a":{}}}}}}}},
    "/v1/imports/{id}/plan":{"post":{"requestBody":{"required":false,"content":{"application/json":{}}}}},
    "/v1/required":{"post":{"requestBody":{"required":true,"content":{"application/json":{"schema":{}}}}}},
    "/v1/fields":{"put":{"requestBody":{"content":{"application/json":{"schema":{"required":["a"]}}}}}},
    "/v1/nested":{"patch":{"requestBody":{"content":{"application/json":{"schema":{"allOf":[{},{"allOf":[{"required":["b"]}]}]}}}}}},
    "/v1/oneof":{"post":{"requestBody":{"content":{"application/json":{"schema":{"oneOf":[{"required":["b"]}]}}}}}},
    "/v1/zip":{"post":{"requestBody":{"content":{"application/zip":{}}}}},
    "/v1/none":{"get":{}}}})");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // Keys join the upper-case method and the path pattern, the same form the router uses. A body
  // without a schema counts as optional, and so does one whose required members appear only inside
  // oneOf. The comparison also fixes the order of the set.
  auto got = optionalBodyPatterns(*doc);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()),
            (std::vector<std::string>{"POST /v1/imports", "POST /v1/imports/{id}/plan", "POST /v1/oneof"}));
}

TEST(OptionalBodies, DeclaredEmptyBodyBecomesAnEmptyObject) {
  // The stage asks the router which pattern a concrete path belongs to, then looks that pattern up
  // in the set: "/v1/imports/7/plan" resolves to "POST /v1/imports/{id}/plan", which is listed.
  // "POST /v1/projects" is routed but not listed, so its empty body stays untouched.
  router::Router mux;
  mux.MustHandle("POST /v1/imports/{id}/plan", [](http::ResponseWriter&, http::Request&) {});
  mux.MustHandle("POST /v1/projects", [](http::ResponseWriter&, http::Request&) {});
  const std::set<std::string, std::less<>> patterns = {"POST /v1/imports/{id}/plan"};
  // The expected value is the body and the Content-Type the next stage sees, joined by a bar. Just
  // the first row is rewritten, and it gains both the body and the media type. An empty chunked
  // body declares no length, so it is left as it came.
  struct Case {
    std::string name, path;
    std::initializer_list<std::pair<std::string, std::string>> headers;
    std::string want;
  } cases[] = {
      {"declared length 0", "/v1/imports/7/plan", {{"Content-Length", "0"}}, "{}|application/json"},
      {"empty chunked body", "/v1/imports/7/plan", {{"Transfer-Encoding", "chunked"}}, "|"},
      {"operation with a required body", "/v1/projects", {{"Content-Length", "0"}}, "|"},
  };
  for (auto& c : cases) {
    std::string seen;
    http::Handler h = emptyOptionalBody(mux, patterns)([&](http::ResponseWriter&, http::Request& req) {
      // The text is taken from memory(), so this sees the replacement body without consuming it.
      seen = std::string(req.body.memory()) + "|" + std::string(req.headers.Get("Content-Type"));
    });
    Serve(h, Req("POST", c.path, "", c.headers));
    EXPECT_EQ(seen, c.want) << c.name;
  }
}

TEST(ContractValue, FingerprintOfTheCanonicalContract) {
  const embeddedContract& c = contractValue();
  // The checks below need a contract that loaded, so an error stops the test here.
  ASSERT_FALSE(c.err) << c.err.message();
  // 64 lower-case hexadecimal digits stand for 256 bits. The same text serves as a header value
  // and, in quotes, as the ETag.
  EXPECT_EQ(c.fingerprint.size(), 64u);
  EXPECT_EQ(c.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto doc = json::Parse(c.body);
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(doc->Contains("servers"));
  EXPECT_TRUE(doc->Contains("paths"));
}

// A weak tag matches like a strong one, and a list matches if one of its members does, with blanks
// around it allowed. Quotes are part of the tag, so a bare abc fails, and "abcd" shows that a
// common prefix is not enough.
TEST(ContractValue, ETagMatches) {
  const std::string tag = "\"abc\"";
  struct Case {
    std::string header;
    bool want;
  } cases[] = {
      {"\"abc\"", true},  {"W/\"abc\"", true}, {"*", true},     {"\"x\", W/\"abc\" ", true},
      {"abc", false},     {"", false},         {"W/", false},   {"\"abcd\"", false},
  };
  for (auto& c : cases) EXPECT_EQ(contractETagMatches(c.header, tag), c.want) << c.header;
}

TEST(ContractValue, ContractRouteAnswers200Then304) {
  http::Handler h = OpenAPISpecHandler();
  http::Response first = Serve(h, Req("GET", "/openapi.json"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, contractValue().body);
  // Copied into a string of its own, because it is sent back in the second request to make the
  // round trip a client would make.
  const std::string etag(first.headers.Get("ETag"));
  EXPECT_EQ(etag, "\"" + contractValue().fingerprint + "\"");
  // With no-cache a client may store the contract but has to ask again before using it, which is
  // what leads to the 304.
  EXPECT_EQ(first.headers.Get("Cache-Control"), "no-cache");
  http::Response again = Serve(h, Req("GET", "/openapi.json", "", {{"If-None-Match", etag}}));
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
}

using Chain = HandlersTest;

TEST_F(Chain, EveryAnswerInsideCarriesTheFingerprint) {
  http::Handler h = HandlerForServer(server());
  const std::string& fp = contractValue().fingerprint;
  // A status of 0 and an empty detail mean "not checked". The row with a fresh id uses both, so it
  // tests nothing but the header, whatever the lookup answers.
  struct Case {
    std::string name, method, target;
    int status;
    std::string detail;
  } cases[] = {
      {"no operation", "POST", "/v1/no-such-thing", 400, "no matching operation was found"},
      {"a path of another method", "DELETE", "/v1/companies", 400, "no matching operation was found"},
      {"HEAD of a list", "HEAD", "/v1/companies", 400, "no matching operation was found"},
      {"a trailing slash", "GET", "/v1/companies/", 400, "no matching operation was found"},
      {"an operation", "GET", "/v1/companies/" + ids::New(), 0, ""},
      {"a natural key that names nothing", "GET", "/v1/companies/No%20such%20firm", 404, "company not found"},
  };
  for (auto& c : cases) {
    http::Response r = Serve(h, Req(c.method, c.target));
    // The header is expected on refusals and misses as well as on successes, so the stage that
    // sets it must run before the stages that can answer with an error.
    EXPECT_EQ(r.headers.Get(kContractFingerprintHeader), fp) << c.name;
    if (c.status) {
      EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    }
    if (!c.detail.empty()) {
      EXPECT_EQ(Detail(r), c.detail) << c.name;
    }
  }
}

// A route table holding the patterns the gate knows, as the contract's
// route table will.
const router::Router& GateRoutes() {
  // Built once on first use and never destroyed, so the returned reference stays valid for the
  // whole run.
  static const router::Router* mux = [] {
    auto* r = new router::Router();
    for (std::string_view p : {"POST /v1/projects", "POST /v1/number-ranges/test", "POST /v1/admin/restore",
                               "PUT /v1/imports/{id}", "DELETE /v1/imports/{id}/files/{fileId}",
                               "PATCH /v1/companies/{id}", "GET /v1/projects"}) {
      // The handlers do nothing, because the gate uses the table to find a request's pattern and
      // is tested with an inner handler of its own.
      r->MustHandle(p, [](http::ResponseWriter&, http::Request&) {});
    }
    return r;
  }();
  return *mux;
}

TEST(ReadOnly, GateByModeAndRoute) {
  struct Mode {
    std::string reason;
    bool restoring;
  };
  // The rows vary the reason and the restoring flag while read_only stays on. The reason "import"
  // opens the import writes and nothing else, and the restoring flag opens the restore. With
  // blanks around the reason the import writes still pass, but the wording of a refusal falls back
  // to that of a snapshot.
  struct Case {
    std::string name;
    Mode mode;
    std::string method, target;
    std::string want;  // "pass" or the refusal's detail
  } cases[] = {
      {"HEAD", {"", false}, "HEAD", "/v1/projects", "pass"},
      {"OPTIONS", {"", false}, "OPTIONS", "/v1/projects", "pass"},
      {"always allowed preview", {"", false}, "POST", "/v1/number-ranges/test", "pass"},
      {"a write", {"", false}, "POST", "/v1/projects", "this instance serves a snapshot and accepts no writes"},
      {"no operation", {"", false}, "POST", "/v1/nothing", "this instance serves a snapshot and accepts no writes"},
      {"import write on a snapshot", {"", false}, "PUT", "/v1/imports/1",
       "this instance serves a snapshot and accepts no writes"},
      {"frozen: import write", {"import", false}, "PUT", "/v1/imports/1", "pass"},
      {"frozen: another write", {"import", false}, "PATCH", "/v1/companies/1",
       "an import is being taken over; the workspace accepts writes again once it is done"},
      {"frozen with blanks: snapshot wording", {" import ", false}, "PATCH", "/v1/companies/1",
       "this instance serves a snapshot and accepts no writes"},
      {"frozen with blanks: import write passes", {" import ", false}, "DELETE", "/v1/imports/1/files/2", "pass"},
      {"restore while restoring", {"", true}, "POST", "/v1/admin/restore", "pass"},
      {"restore otherwise", {"", false}, "POST", "/v1/admin/restore",
       "this instance serves a snapshot and accepts no writes"},
  };
  for (auto& c : cases) {
    processconfig::Server section;
    section.read_only = true;
    section.read_only_reason = c.mode.reason;
    // The restoring state is handed over as a function and not as a value, so the gate can ask for
    // it when a request arrives. The inner 204 marks a request that got through.
    http::Handler h = readOnlyMiddleware(GateRoutes(), section, [&] { return c.mode.restoring; })(
        [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); });
    http::Response r = Serve(h, Req(c.method, c.target));
    if (c.want == "pass") {
      EXPECT_EQ(r.status, 204) << c.name << " " << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 403) << c.name;
    EXPECT_EQ(Code(r), "read_only") << c.name;
    EXPECT_EQ(Detail(r), c.want) << c.name;
    auto doc = json::Parse(r.body);
    ASSERT_TRUE(doc.ok());
    // Clients can recognise the refusal by its problem type as well as by its code, so both are
    // pinned.
    EXPECT_EQ(doc->Get("type").string_or(""), problem::kReadOnlyType) << c.name;
  }
}

TEST_F(Chain, ReadOnlyInstanceRefusesOutsideTheFingerprint) {
  processconfig::Config cfg = conf::Defaults<processconfig::Config>();
  cfg.server.read_only = true;
  // A configured restore digest puts this server into its restoring state, which is what lets the
  // restore request below pass the gate.
  cfg.restore.digest = "sha256:abc";
  auto s = NewWithOptions(pool(), "off", blob::Store("blobs"), cfg);
  http::Handler chain = HandlerForServer(*s);
  http::Response refused = Serve(chain, Req("POST", "/v1/companies"));
  EXPECT_EQ(Code(refused), "read_only");
  // The gate stands in front of the stage that adds the fingerprint, so its refusals lack the
  // header. Moving the gate further in would break this.
  EXPECT_FALSE(refused.headers.Has(kContractFingerprintHeader));
  // Reads, and the restore while the server restores, go on into the chain.
  for (auto [method, target] : {std::pair{"GET", "/v1/companies"}, std::pair{"POST", "/v1/admin/restore"}}) {
    http::Response r = Serve(chain, Req(method, target));
    // What the later stages answer is left open. It is enough that the code is not the gate's and
    // that the fingerprint shows the request went inside.
    EXPECT_NE(Code(r), "read_only") << target << " " << r.body;
    EXPECT_EQ(r.headers.Get(kContractFingerprintHeader), contractValue().fingerprint) << target;
  }
  // Without read_only there is no gate at all.
  auto open = NewWithOptions(pool(), "off", blob::Store("blobs"), conf::Defaults<processconfig::Config>());
  EXPECT_NE(Code(Serve(HandlerForServer(*open), Req("POST", "/v1/companies"))), "read_only");
}

TEST_F(Chain, RestoreGateLetsOnlyTheRestoreThrough) {
  processconfig::Config cfg = conf::Defaults<processconfig::Config>();
  cfg.restore.digest = "sha256:abc";
  auto s = NewWithOptions(pool(), "off", blob::Store("blobs"), cfg);
  // The inner handler replaces the rest of the chain, so 204 means let through and 503 means
  // stopped by the gate.
  http::Handler h = s->RestoreGate([](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); });
  struct Case {
    std::string method, target;
    int want;
  } cases[] = {
      {"POST", "/v1/admin/restore", 204},
      {"GET", "/v1/admin/restore/x", 503},
      {"GET", "/v1/projects", 503},
  };
  for (auto& c : cases) {
    http::Response r = Serve(h, Req(c.method, c.target));
    EXPECT_EQ(r.status, c.want) << c.target;
    if (c.want == 503) {
      EXPECT_EQ(Code(r), "restoring");
      // Like the read-only gate, this one answers outside the fingerprint stage.
      EXPECT_FALSE(r.headers.Has(kContractFingerprintHeader));
    }
  }
}

TEST(ImportWrites, RefusedOnCopiesAndSnapshots) {
  // The reason "import" lifts the read-only refusal but not the one for a copy: with both flags
  // set the answer is still import_on_copy. A read-only server without that reason refuses with
  // read_only.
  struct Case {
    bool read_only, copy;
    std::string reason, want;
  } cases[] = {
      {false, false, "", "pass"},
      {true, false, "import", "pass"},
      {false, true, "", "import_on_copy"},
      {true, true, "import", "import_on_copy"},
      {true, false, "", "read_only"},
  };
  for (auto& c : cases) {
    processconfig::Server s;
    s.read_only = c.read_only;
    s.copy = c.copy;
    s.read_only_reason = c.reason;
    problem::Refusal r = requireImportWrites(s);
    // The refusal converts to false when there is none, and that case is shown as "pass".
    EXPECT_EQ(r ? r->code : "pass", c.want) << c.read_only << c.copy << c.reason;
    if (r) {
      EXPECT_EQ(r->status, 403);
    }
  }
}

}  // namespace
}  // namespace daze::frame::test

namespace daze::frame::test {
namespace {

TEST(Validation, FieldPathsOfTheValidatorsPlaces) {
  // A segment of digits, with or without a sign, becomes an index in brackets and keeps its
  // spelling, as in "007" and "+2". Other segments are joined by dots, with none before the first.
  // So "/leaveProfile/notices/1/notifiedOn" turns into leaveProfile.notices[1].notifiedOn. The
  // escapes ~1 and ~0 are not decoded, and the root "/" gives an empty path.
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"(Error at "/lines/0/vatBp")", "lines[0].vatBp"},
      {R"(Error at "/leaveProfile/notices/1/notifiedOn")", "leaveProfile.notices[1].notifiedOn"},
      {R"(Error at "/contactDetails/email")", "contactDetails.email"},
      {R"(Error at "/0/name")", "[0].name"},
      {R"(Error at "/items/007")", "items[007]"},
      {R"(Error at "/a/-1/+2")", "a[-1][+2]"},
      {R"(Error at "/a~1b/c~0")", "a~1b.c~0"},
      {R"(Error at "/")", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldPathsInValidationError(c.text), c.want) << c.text;
    // Here the place sits inside a longer message; the words before and after it must survive
    // unchanged.
    EXPECT_EQ(validationDetail("request body has an error: " + c.text + ": bad"),
              "request body has an error: " + c.want + ": bad")
        << c.text;
  }
  // Several places, line breaks and text without a place stay as they are.
  EXPECT_EQ(validationDetail("x: Error at \"/a/1\": one\nSchema:\n  {} | y: Error at \"/b\": two | no place"),
            "x: a[1]: one\nSchema:\n  {} | y: b: two | no place");
  // A query parameter is named in the message itself and has no place to rewrite, so its quotes
  // stay.
  EXPECT_EQ(validationDetail(R"(parameter "limit" in query has an error: value must be an integer)"),
            R"(parameter "limit" in query has an error: value must be an integer)");
}

// Stage 8 over the shipped contract, in front of a handler that records
// what reaches it.
struct Reached {
  bool reached = false;
  std::string raw_query;
  // The handler keeps a pointer to this object, so the object must stay where it is and live until
  // the request has been served. The validator is dereferenced unchecked, so a test should first
  // assert that it loaded.
  http::Handler handler() {
    return validateRequests(*requestValidator(), [this](http::ResponseWriter& w, http::Request& r) {
      reached = true;
      // Recorded after validation, so it shows the query as the operation would see it, with
      // defaults filled in.
      raw_query = r.raw_query;
      w.WriteHeader(204);
    });
  }
};

TEST(Validation, TheShippedContractFillsDefaultsAndRefusesWhatItDoesNotDeclare) {
  ASSERT_TRUE(requestValidator().ok()) << requestValidator().error().message();
  const std::string id = ids::New();
  const std::pair<std::string, std::string> patch = {"Content-Type", "application/merge-patch+json"};
  // In the second row 30 February passes this stage, although expectedUpdatedAt refuses such a
  // value: the two checks are separate, and the operation cannot rely on validation for it. The
  // row with failing members shows that all failures are reported together, joined by " | ", each
  // with its own prefix and field path.
  struct Case {
    std::string name;
    http::Request req;
    std::string detail;  // "" when the request passes
  } cases[] = {
      {"a merge patch", Req("PATCH", "/v1/companies/" + id, R"({"contactNote":"x"})", {patch, {"X-Nuv-Expected-Updated-At", "2024-02-29T10:00:00Z"}}), ""},
      {"a version naming no instant passes validation",
       Req("PATCH", "/v1/companies/" + id, R"({"contactNote":"x"})", {patch, {"X-Nuv-Expected-Updated-At", "2024-02-30T10:00:00Z"}}), ""},
      {"a merge patch sent as JSON",
       Req("PATCH", "/v1/companies/" + id, "{}",
           {{"Content-Type", "application/json"}, {"X-Nuv-Expected-Updated-At", "2024-02-29T10:00:00Z"}}),
       R"(request body has an error: header Content-Type has unexpected value "application/json")"},
      {"the version header missing", Req("PATCH", "/v1/companies/" + id, R"({"contactNote":"x"})", {patch}),
       "Header parameter X-Nuv-Expected-Updated-At is required, but not found"},
      {"failing members with their field paths",
       Req("POST", "/v1/companies", R"({"contactNote":5,"contactDetails":{"email":false}})",
           {{"Content-Type", "application/json"}}),
       "request body has an error: addressee: property is required | "
       "request body has an error: contactNote: value must be a string | "
       "request body has an error: contactDetails.email: value must be a string"},
      {"a limit out of range", Req("GET", "/v1/companies?limit=501"),
       R"(parameter "limit" in query has an error: number must be at most 500)"},
  };
  for (auto& c : cases) {
    // A fresh recorder for each case keeps the reached flag of one request from hiding a failure
    // in the next.
    Reached r;
    // The request is moved out of the table, so each row can be served once and the loop variable
    // cannot be const.
    http::Response resp = Serve(r.handler(), std::move(c.req));
    if (c.detail.empty()) {
      EXPECT_TRUE(r.reached) << c.name << " " << resp.body;
      continue;
    }
    EXPECT_FALSE(r.reached) << c.name;
    EXPECT_EQ(resp.status, 400) << c.name;
    EXPECT_EQ(Code(resp), "validation_failed") << c.name;
    EXPECT_EQ(Detail(resp), c.detail) << c.name;
  }

  // A list without paging reaches the operation with the contract's defaults.
  Reached list;
  Serve(list.handler(), Req("GET", "/v1/companies?q=a"));
  // The parameter the caller sent stays first and the missing ones are added behind it, so the
  // operation finds limit and offset without defaults of its own.
  EXPECT_EQ(list.raw_query, "q=a&limit=50&offset=0");
}

TEST_F(Chain, ValidationComesBeforeTheGateAndReadsTheFeedbackBodyWithinItsLimit) {
  http::Handler h = HandlerForServer(server());
  // A caller without the operation's claim gets the validation answer for a
  // malformed request; a well-formed one meets the gate.
  auto without_claims = [](http::Request r) {
    // An empty principal replaces the administrator that Req puts in, so the caller holds no
    // claims.
    r.ctx = auth::ContextWithPrincipal(Context::Background(), auth::Principal{});
    return r;
  };
  http::Response malformed =
      Serve(h, without_claims(Req("POST", "/v1/companies", "[]", {{"Content-Type", "application/json"}})));
  EXPECT_EQ(malformed.status, 400) << malformed.body;
  // A caller who lacks the claim still gets 400 for an array body, which proves the order: with
  // the gate first the answer would be 403, as for the well-formed request below.
  EXPECT_EQ(Detail(malformed), "request body has an error: value must be an object");
  http::Response gated = Serve(h, without_claims(Req("POST", "/v1/companies", R"({"addressee":{}})",
                                                     {{"Content-Type", "application/json"}})));
  EXPECT_EQ(gated.status, 403) << gated.body;

  // A feedback body beyond its limit fails when validation reads it.
  const std::string form = "--b\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\n" +
                           std::string(kFeedbackBodyLimit, 'x') + "\r\n--b--\r\n";
  // The message text alone has the full limit in bytes, so the boundary lines and part header push
  // the whole body over it.
  http::Response big = Serve(h, Req("POST", "/v1/feedback", form, {{"Content-Type", "multipart/form-data; boundary=b"}}));
  EXPECT_EQ(big.status, 400) << big.body;
  // The limiting stage only makes the read fail; validation is the one that reads and answers. The
  // result is therefore a 400 with the read error in its detail, not the 413 a merge patch that is
  // too large gets.
  EXPECT_EQ(Detail(big), "request body has an error: reading failed: http: request body too large");
}

}  // namespace
}  // namespace daze::frame::test
