// The test contract served end to end through the real router: binding,
// adapters, response writers and the route table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/apigen/api.h"
#include "api/apigen/runtime.h"
#include "apigen_test/api.h"
#include "net/metrics/metrics.h"
#include "net/problem/problem.h"
#include "net/router/router.h"
#include "serve_support.h"

namespace daze::apigen::test {
namespace {

// Answers every bound request with its parameters as the detail of a 200
// problem document, so one table compares failures and bound values alike.
Reply EchoParams(const Operation& op, RequestObject& ro) {
  // DumpParams runs inside the operation, so a dump in the reply also shows that binding succeeded
  // and the request got through the adapter.
  return ProblemResponse(problem::Make(200, "bound", "Bound", DumpParams(op, ro)));
}

// Failures are answered in two places: the router's error handler takes what goes wrong while
// parameters are bound, and the handlers in opts take undecodable bodies and failed operations.
// route_mws go to the router, strict_mws wrap the operation inside the adapter.
http::Handler Mount(TestServer& s, std::vector<MiddlewareFunc> route_mws = {},
                    std::vector<StrictMiddleware> strict_mws = {}, StrictOptions opts = ProblemOptions()) {
  return tc::HandlerWithOptions(
      tc::NewStrictHandlerWithOptions(s, std::move(strict_mws), std::move(opts)),
      RouterOptions{.middlewares = std::move(route_mws),
                    .error_handler = [](http::ResponseWriter& w, http::Request&, const Error& err) {
                      // Writes a binding failure as a problem document, so Detail can read its
                      // text. Without this handler the answer would be plain text, as
                      // PatternsAndDefaultErrorHandler expects.
                      problem::WriteRequestValidationProblem(w, err);
                    }});
}

// The canonical spelling, lower case with hyphens. The upper-case, unhyphenated, braced and URN
// spellings in the tests all have to come back as this text.
constexpr std::string_view kUuid = "0190a6c4-1b2c-7d3e-8f40-123456789abc";

// Each case is a whole request and its expected answer: for a 400 the detail is the binder's
// message, for a 200 it is the dump of the bound values in the order of the operation's parameter
// rows.
TEST(Binding, EdgeCasesOfTheBinder) {
  struct Case {
    Call call;
    int status;
    std::string detail;
  };
  // Ends in "?" so that a case can append its query directly. The operation requires top, so a
  // case about another parameter has to pass a good top as well.
  const std::string kinds = "/v1/widget-kinds/gear?";
  // Carries the required from and ends in "&", so the cases built on it get past that check and
  // test the other parameters of the list operation.
  const std::string list = "/v1/widgets?from=2026-01-01&";
  // Stops right after "top=", so a case puts the bound number between this and rest: with 7 in the
  // middle the whole is "kind=gear top=7 open=- since=- order=-".
  const std::string dump_kinds = "kind=gear top=";
  const std::string rest = " open=- since=- order=-";
  // The tail of a list dump. The parameters before it are spelled out in each case, since those
  // are the ones that vary.
  const std::string list_rest = " projectId=- from=2026-01-01";
  // The patch operation requires this header, so cases with none, two, an empty one and one in
  // another letter case cover its whole handling.
  const std::string patch_hdr = "X-Nuv-Expected-Updated-At";
  const Case cases[] = {
      // Required query values: missing or empty first value.
      {{"GET", kinds + "top="}, 400, "Query argument top is required, but not found"},
      {{"GET", kinds + "top=&top=5"}, 400, "Query argument top is required, but not found"},
      {{"GET", kinds + "open=1"}, 400, "Query argument top is required, but not found"},
      {{"GET", kinds + "top=5&top=6"}, 400, "Invalid format for parameter top: multiple values for single value parameter 'top'"},
      // Integers.
      {{"GET", kinds + "top=%2B7"}, 200, dump_kinds + "7" + rest},
      {{"GET", kinds + "top=007"}, 200, dump_kinds + "7" + rest},
      {{"GET", kinds + "top=-3"}, 200, dump_kinds + "-3" + rest},
      {{"GET", kinds + "top=+7"}, 400, "Invalid format for parameter top: error binding string parameter: invalid integer \" 7\""},
      {{"GET", kinds + "top=7.0"}, 400, "Invalid format for parameter top: error binding string parameter: invalid integer \"7.0\""},
      {{"GET", kinds + "top=1_000"}, 400, "Invalid format for parameter top: error binding string parameter: invalid integer \"1_000\""},
      {{"GET", kinds + "top=2147483647"}, 200, dump_kinds + "2147483647" + rest},
      {{"GET", kinds + "top=2147483648"}, 400,
       "Invalid format for parameter top: error binding string parameter: value '2147483648' overflows destination of type: int32"},
      {{"GET", kinds + "top=99999999999999999999"}, 400,
       "Invalid format for parameter top: error binding string parameter: integer \"99999999999999999999\" out of range"},
      {{"GET", list + "limit=99999999999999999999"}, 400,
       "Invalid format for parameter limit: error binding string parameter: integer \"99999999999999999999\" out of range"},
      {{"GET", list + "limit=-9223372036854775808"}, 200,
       "fnmatch=- limit=-9223372036854775808 offset=- q=- kinds=-" + list_rest},
      {{"GET", list + "limit="}, 400, "Invalid format for parameter limit: error binding string parameter: invalid integer \"\""},
      // Booleans.
      {{"GET", kinds + "top=1&open=T"}, 200, "kind=gear top=1 open=true since=- order=-"},
      {{"GET", kinds + "top=1&open=0"}, 200, "kind=gear top=1 open=false since=- order=-"},
      {{"GET", kinds + "top=1&open=yes"}, 400, "Invalid format for parameter open: error binding string parameter: invalid boolean \"yes\""},
      {{"GET", kinds + "top=1&open=on"}, 400, "Invalid format for parameter open: error binding string parameter: invalid boolean \"on\""},
      // Text and enumerations pass unchanged; an empty optional text is present.
      {{"GET", kinds + "top=1&since="}, 200, "kind=gear top=1 open=- since= order=-"},
      {{"GET", "/v1/widget-kinds/bolt?top=1&order=archived"}, 200, "kind=bolt top=1 open=- since=- order=archived"},
      {{"GET", list + "q=a+b%21"}, 200, "fnmatch=- limit=- offset=- q=a b! kinds=-" + list_rest},
      // Lists: one element per occurrence, a comma is part of the text.
      {{"GET", list + "kinds=company,person"}, 200, "fnmatch=- limit=- offset=- q=- kinds=[\"company,person\"]" + list_rest},
      {{"GET", list + "kinds=company&kinds=person"}, 200,
       "fnmatch=- limit=- offset=- q=- kinds=[\"company\",\"person\"]" + list_rest},
      {{"GET", list + "kinds="}, 200, "fnmatch=- limit=- offset=- q=- kinds=[\"\"]" + list_rest},
      // Keys compare exactly; a pair with ";" or a bad escape is dropped.
      {{"GET", list + "Q=x"}, 200, "fnmatch=- limit=- offset=- q=- kinds=-" + list_rest},
      {{"GET", list + "limit=5;x=1"}, 200, "fnmatch=- limit=- offset=- q=- kinds=-" + list_rest},
      {{"GET", list + "q=%zz&offset=2"}, 200, "fnmatch=- limit=- offset=2 q=- kinds=-" + list_rest},
      // Required-ness is tested at each parameter's turn.
      {{"GET", "/v1/widgets?fnmatch=a&fnmatch=b"}, 400,
       "Invalid format for parameter fnmatch: multiple values for single value parameter 'fnmatch'"},
      {{"GET", "/v1/widgets?limit=5"}, 400, "Query argument from is required, but not found"},
      // Headers: one line each, any letter case of the name, no splitting.
      {{"PATCH", "/v1/widgets/w1", {{patch_hdr, "a"}, {patch_hdr, "b"}}, "{}"}, 400,
       "Expected one value for X-Nuv-Expected-Updated-At, got 2"},
      {{"PATCH", "/v1/widgets/w1", {}, "{}"}, 400, "Header parameter X-Nuv-Expected-Updated-At is required, but not found"},
      {{"PATCH", "/v1/widgets/w1", {{patch_hdr, ""}}, "{}"}, 400,
       "Invalid format for parameter X-Nuv-Expected-Updated-At: parameter 'X-Nuv-Expected-Updated-At' is empty, can't bind its value"},
      {{"PATCH", "/v1/widgets/w1?projectId=P", {{"x-nuv-expected-updated-at", "a, b"}}, "{}"}, 200,
       "id=w1 projectId=P X-Nuv-Expected-Updated-At=a, b"},
      {{"GET", std::string("/v1/widgets/") + std::string(kUuid) + "/picture", {{"If-None-Match", "\"a\""}, {"if-none-match", "\"b\""}}},
       400, "Expected one value for If-None-Match, got 2"},
      {{"GET", std::string("/v1/widgets/") + std::string(kUuid) + "/picture", {{"If-None-Match", ""}}}, 200,
       "id=" + std::string(kUuid) + " If-None-Match="},
      // Path values: decoded once by the router, not again.
      {{"GET", "/v1/widgets/a%2541"}, 200, "id=a%41"},
      // UUID forms.
      {{"GET", "/v1/widget-archives/0190A6C4-1B2C-7D3E-8F40-123456789ABC"}, 200, "archiveId=" + std::string(kUuid)},
      {{"GET", "/v1/widget-archives/0190a6c41b2c7d3e8f40123456789abc"}, 200, "archiveId=" + std::string(kUuid)},
      {{"GET", "/v1/widget-archives/%7B0190a6c4-1b2c-7d3e-8f40-123456789abc%7D"}, 200, "archiveId=" + std::string(kUuid)},
      {{"GET", "/v1/widget-archives/URN:UUID:0190a6c4-1b2c-7d3e-8f40-123456789abc"}, 200, "archiveId=" + std::string(kUuid)},
      {{"GET", "/v1/widget-archives/0190a6c4-1b2c-7d3e-8f40-123456789ab"}, 400,
       "Invalid format for parameter archiveId: error unmarshaling '0190a6c4-1b2c-7d3e-8f40-123456789ab' text as ids::Uuid: "
       "invalid UUID length: 35"},
      {{"GET", "/v1/widget-archives/0190a6c4-1b2c-7d3e-8f40-123456789abg"}, 400,
       "Invalid format for parameter archiveId: error unmarshaling '0190a6c4-1b2c-7d3e-8f40-123456789abg' text as ids::Uuid: "
       "invalid UUID format"},
      {{"GET", "/v1/widget-archives/urx:uuid:0190a6c4-1b2c-7d3e-8f40-123456789abc"}, 400,
       "Invalid format for parameter archiveId: error unmarshaling 'urx:uuid:0190a6c4-1b2c-7d3e-8f40-123456789abc' text as "
       "ids::Uuid: invalid urn prefix: \"urx:uuid:\""},
  };
  TestServer server;
  // One server and one handler serve the whole table, which works because EchoParams keeps nothing
  // between requests.
  server.handle = EchoParams;
  const http::Handler h = Mount(server);
  for (const Case& c : cases) {
    // Names the request in a failure message, as the expectations below are the same lines for
    // every case.
    SCOPED_TRACE(c.call.method + " " + c.call.target);
    const http::Response r = Send(h, c.call);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Detail(r), c.detail);
  }
}

// The binder's errors carry their typed payload and their cause.
TEST(Binding, ErrorValuesCarryNameAndCause) {
  tc::ListWidgetsOfKindRequestObject ro;
  Result<http::Request> req = http::Request::Make("GET", "/v1/widget-kinds/gear?top=x");
  ASSERT_TRUE(req);
  // Bind is called here without the router, so the path values that routing would have filled in
  // are set by hand. Otherwise kind would be missing and the error might not be about top.
  req->path_params = {{"kind", "gear"}};
  const Error err = Bind(tc::ops::ListWidgetsOfKind, &ro, *req);
  // As looks for the typed error and gives null when there is none, so the pointer is asserted
  // before ParamName is read.
  const InvalidParamFormatError* e = As<InvalidParamFormatError>(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ParamName, "top");
  ASSERT_EQ(err.causes().size(), 1u);
  // The cause holds just the inner reason. The outer message puts "Invalid format for parameter
  // top: " in front of it, as the table in EdgeCasesOfTheBinder shows.
  EXPECT_EQ(err.causes()[0].message(), "error binding string parameter: invalid integer \"x\"");

  tc::PatchWidgetRequestObject patch;
  // The id is supplied and the header is not, so the missing header is the failure that Bind
  // reports.
  Result<http::Request> p = http::Request::Make("PATCH", "/v1/widgets/w");
  ASSERT_TRUE(p);
  p->path_params = {{"id", "w"}};
  const Error missing = Bind(tc::ops::PatchWidget, &patch, *p);
  ASSERT_NE(As<RequiredHeaderError>(missing), nullptr);
  ASSERT_EQ(missing.causes().size(), 1u);
  // For a missing header the cause says the same as the error itself, unlike the format error
  // above, whose cause is only the last part of the message.
  EXPECT_EQ(missing.causes()[0].message(), missing.message());
}

// A bind failure ends at the error handler: no route middleware, no
// operation, and the metrics route label stays unset.
TEST(Routes, BindFailureNeverReachesTheRouteMiddlewares) {
  // Both variables are written by the middleware below and belong to the test, so they have to be
  // reset before each request.
  int passed = 0;
  std::string label;
  TestServer server;
  server.handle = EchoParams;
  std::vector<MiddlewareFunc> mws{
      metrics::RouteMiddleware,
      [&](http::Handler next) {
        // next is captured by copy because the parameter is gone once the middleware has returned,
        // while the inner function runs later for each request. passed and label are reached by
        // reference.
        return [&, next](http::ResponseWriter& w, http::Request& r) {
          ++passed;
          next(w, r);
          // Read after next has returned, so the label is seen as the rest of the chain left it.
          label = r.route;
        };
      },
  };
  const http::Handler h = Mount(server, mws);
  // The same path with and without the required top: the first request fails in the binder and
  // must leave the count at 0 and the label empty, the second passes the middleware once and
  // carries the route's pattern.
  for (const auto& [target, status, want_passed, want_label] :
       std::vector<std::tuple<std::string, int, int, std::string>>{
           {"/v1/widget-kinds/gear", 400, 0, ""},
           {"/v1/widget-kinds/gear?top=1", 200, 1, "/v1/widget-kinds/{kind}"},
       }) {
    SCOPED_TRACE(target);
    passed = 0;
    label.clear();
    // The request is built here and not through Send, because Send gives back the response alone
    // and the route label is checked on the request after the call.
    Result<http::Request> req = http::Request::Make("GET", target);
    ASSERT_TRUE(req);
    http::Recorder rec;
    h(rec, *req);
    EXPECT_EQ(rec.response().status, status);
    EXPECT_EQ(passed, want_passed);
    // Checked on the request itself as well as through the middleware's copy: for the failed
    // request the middleware never ran, so an empty label alone would prove nothing.
    EXPECT_EQ(req->route, want_label);
    EXPECT_EQ(label, want_label);
  }
}

// Patterns are "METHOD base path" in route order; the default error handler
// answers 400 in plain text.
TEST(Routes, PatternsAndDefaultErrorHandler) {
  TestServer server;
  server.handle = EchoParams;
  // The routes are mounted on this router through base_router, so it can be asked for its matches
  // directly and the handler returned by the mounting call can be dropped.
  router::Router r(router::Router::NoRouteLabel{});
  (void)tc::HandlerWithOptions(tc::NewStrictHandlerWithOptions(server, {}, ProblemOptions()),
                               RouterOptions{.base_url = "/base", .base_router = &r});
  for (const Operation* op : tc::Routes()) {
    // The path is sent as it stands in the table, braces included: "{kind}" is then ordinary
    // segment text that the wildcard matches, so no sample values are needed.
    Result<http::Request> req = http::Request::Make(std::string(op->method), "/base" + std::string(op->path));
    ASSERT_TRUE(req);
    router::Router::Match m = r.Find(*req);
    // Find names the pattern without running the operation. For the kinds route it has to be "GET
    // /base/v1/widget-kinds/{kind}", with the base between the method and the path.
    EXPECT_EQ(m.pattern, std::string(op->method) + " /base" + std::string(op->path));
  }
  // The request lacks the required top, and no error_handler was given in the RouterOptions above,
  // so this shows the default one: the bare message and a newline.
  const http::Response bad = Send(r.AsHandler(), {"GET", "/base/v1/widget-kinds/gear"});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(bad.body, "Query argument top is required, but not found\n");
}

// Where a literal segment of one route and a wildcard of another of the same
// method both match, the literal wins whatever the order of registration.
TEST(Routes, LiteralBeatsWildcard) {
  TestServer server;
  // Answers with the id of the operation that was reached, which tells the literal route from the
  // wildcard one.
  server.handle = [](const Operation& op, RequestObject&) -> Reply {
    return ProblemResponse(problem::Make(200, "ok", "OK", std::string(op.id)));
  };
  const http::Handler h = Mount(server);
  // Splits a path at its slashes, starting behind the leading one: "/v1/widgets/{id}" gives "v1",
  // "widgets" and "{id}". The results are views into the path and must not outlive it.
  auto segments = [](std::string_view path) {
    std::vector<std::string_view> out;
    for (size_t i = 1; i <= path.size();) {
      // find gives npos at the last segment, and min cuts that to the path's length. i then
      // becomes size + 1, which ends the loop.
      size_t j = std::min(path.find('/', i), path.size());
      out.push_back(path.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  int pairs = 0;
  // Walks all ordered pairs, so a pair of routes comes up twice; the test on the braces below
  // keeps the one where lit has the literal segment. A route paired with itself differs nowhere
  // and is skipped.
  for (const Operation* lit : tc::Routes()) {
    for (const Operation* wild : tc::Routes()) {
      if (lit->method != wild->method) continue;
      auto a = segments(lit->path), b = segments(wild->path);
      // Paths of unequal length have no segment-by-segment comparison, and the loop below indexes
      // b by the size of a.
      if (a.size() != b.size()) continue;
      // where holds the last differing position, so it says something only when differ is 1.
      size_t differ = 0, where = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) ++differ, where = i;
      }
      // differ is tested first, so where is a real position by the time it is used. For
      // "/v1/widgets/next-number" beside "/v1/widgets/{id}" differ is 1 and where is 2, with
      // "next-number" against "{id}".
      if (differ != 1 || a[where].starts_with("{") || !b[where].starts_with("{")) continue;
      ++pairs;
      SCOPED_TRACE(std::string(lit->path) + " beside " + std::string(wild->path));
      // Requests without parameters reach the literal's operation.
      const http::Response r = Send(h, {std::string(lit->method), std::string(lit->path)});
      // If the wildcard won, its own id would stand here, since the literal path is a valid
      // request for both routes.
      EXPECT_EQ(Detail(r), lit->id);
    }
  }
  // Pins the number of pairs, so the loop can't pass by finding nothing to check. A contract with
  // another such pair has to change this number.
  EXPECT_EQ(pairs, 1);  // GET /v1/widgets/next-number beside GET /v1/widgets/{id}
}

// ---------------------------------------------------------------------------
// Adapters

// What an adapter called, in order.
struct Seen {
  std::vector<std::string> log;  // middlewares, the operation, the handlers
};

// Each case sends one request through both middlewares and compares the order of the calls as well
// as the answer. A log of "request-error" alone shows that decoding failed before the middlewares
// and the operation ran.
TEST(Adapters, EdgeCasesOfTheAdapter) {
  struct Case {
    std::string name;
    Call call;
    // What the operation does; null: record the call and answer 204-like.
    std::function<Reply(const Operation&, RequestObject&, Seen&)> op;
    // Joined with spaces. "outer inner op" is a full pass; a "response-error:" entry with its
    // message follows when the answer of the operation could not be written.
    std::string log;     // the calls in order
    int status;
    std::string detail;  // of the problem ("" for none)
  };
  auto ok = [](std::string what) {
    // what is copied into the returned function, since that function is kept in the table after
    // this call has ended.
    return [what](const Operation&, RequestObject& ro, Seen& s) -> Reply {
      s.log.push_back("op");
      (void)ro;
      return ProblemResponse(problem::Make(200, "ok", "OK", what));
    };
  };
  auto create_name = [](const Operation&, RequestObject& ro, Seen& s) -> Reply {
    s.log.push_back("op");
    // The cast is unchecked, so this function may stand only in cases for POST /v1/widgets, whose
    // request object has this type. The same holds for tags, parts and zip with their own routes.
    auto& r = static_cast<tc::CreateWidgetRequestObject&>(ro);
    return ProblemResponse(problem::Make(200, "ok", "OK", "name=" + r.Body.Name + " kind=" + r.Body.Kind));
  };
  auto tags = [](const Operation&, RequestObject& ro, Seen& s) -> Reply {
    s.log.push_back("op");
    auto& r = static_cast<tc::ReplaceWidgetTagsRequestObject&>(ro);
    // Reports the number of tags, so a null body and a list of two are told apart as 0 and 2.
    return ProblemResponse(problem::Make(200, "ok", "OK", "tags=" + std::to_string(r.Body.size())));
  };
  auto parts = [](const Operation&, RequestObject& ro, Seen& s) -> Reply {
    s.log.push_back("op");
    auto& r = static_cast<tc::UploadWidgetPictureRequestObject&>(ro);
    std::string out;
    // Two things end the loop: a failed NextPart, returned as the operation's error, and a null
    // part after the last one. The order matters, as the result may be dereferenced only once it
    // is known to hold a value.
    while (true) {
      Result<http::Part*> p = r.Body.NextPart();
      if (!p) return p.error();
      if (!*p) break;
      // The part is read before NextPart is called again, as the parts come from one body in
      // sequence. The argument is 1048576, far above what the cases send.
      Result<std::string> content = (*p)->ReadAll(1 << 20);
      if (!content) return content.error();
      out += std::string((*p)->FormName()) + "=" + *content + ";";
    }
    return ProblemResponse(problem::Make(200, "ok", "OK", out));
  };
  auto zip = [](const Operation&, RequestObject& ro, Seen& s) -> Reply {
    s.log.push_back("op");
    auto& r = static_cast<tc::RestoreWidgetsRequestObject&>(ro);
    std::string all(64, '\0');
    // A single read of up to 64 bytes, enough for the six bytes the case sends. The buffer is then
    // cut to the count read, so no filler reaches the comparison.
    Result<size_t> n = r.Body->Read(all.data(), all.size());
    if (!n) return n.error();
    all.resize(*n);
    return ProblemResponse(problem::Make(200, "ok", "OK", all));
  };
  const std::string mp_type = "multipart/form-data; boundary=xyz";
  // The second part's content holds a line "--xy", which begins like the delimiter "--xyz" but
  // isn't one, so it has to stay in the content. The line break in front of a real delimiter is
  // not part of the content, which makes the file exactly "png\r\n--xy".
  const std::string mp_body =
      "--xyz\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nhi\r\n"
      "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n"
      "png\r\n--xy\r\n--xyz--\r\n";
  const std::string pic = "/v1/widgets/" + std::string(kUuid) + "/picture";
  const std::string tags_path = "/v1/widgets/" + std::string(kUuid) + "/tags";
  // The JSON cases mostly send no Content-Type and are decoded all the same, while the multipart
  // ones fail without the right type and a boundary. The zip case sends text/csv on purpose: its
  // body is handed on whatever the type says.
  const Case cases[] = {
      {"bad JSON stops before any middleware", {"POST", "/v1/widgets", {}, "{bad"}, create_name, "request-error", 400,
       "can't decode JSON body: invalid character 'b' looking for beginning of object key string"},
      {"empty body", {"POST", "/v1/widgets", {}, ""}, create_name, "request-error", 400,
       "can't decode JSON body: unexpected end of JSON input"},
      {"blank optional body", {"POST", "/v1/widgets/" + std::string(kUuid) + "/plan", {}, "  "}, ok("planned"),
       "request-error", 400, "can't decode JSON body: unexpected end of JSON input"},
      {"wrong kind of member", {"POST", "/v1/widgets", {}, R"({"name":7})"}, create_name, "request-error", 400,
       "can't decode JSON body: member \"name\": cannot read number as string"},
      {"null is an empty record", {"POST", "/v1/widgets", {}, "null"}, create_name, "outer inner op", 200, "name= kind="},
      {"JSON body kept in a file", {"POST", "/v1/widgets", {}, R"({"name":"f","kind":"gear"})", true}, create_name,
       "outer inner op", 200, "name=f kind=gear"},
      {"multipart body kept in a file", {"PUT", pic, {{"Content-Type", mp_type}}, mp_body, true}, parts,
       "outer inner op", 200, "caption=hi;file=png\r\n--xy;"},
      {"unknown members skipped, trailing text ignored", {"POST", "/v1/widgets", {}, R"({"name":"a","x":{"y":[1]},"kind":"gear"} tail)"},
       create_name, "outer inner op", 200, "name=a kind=gear"},
      {"letter case falls back, last member wins", {"POST", "/v1/widgets", {}, R"({"name":"a","NAME":"b","Kind":"lever"})"},
       create_name, "outer inner op", 200, "name=b kind=lever"},
      {"list body null", {"PUT", tags_path, {}, "null"}, tags, "outer inner op", 200, "tags=0"},
      {"list body", {"PUT", tags_path, {}, R"([{"label":"a"},{"label":"b"}])"}, tags, "outer inner op", 200, "tags=2"},
      {"list body must be an array", {"PUT", tags_path, {}, R"({"label":"a"})"}, tags, "request-error", 400,
       "can't decode JSON body: document: cannot read object as list"},
      {"multipart without content type", {"PUT", pic, {}, mp_body}, parts, "request-error", 400,
       "can't decode multipart body: request Content-Type isn't multipart/form-data"},
      {"multipart of another type", {"PUT", pic, {{"Content-Type", "text/plain"}}, mp_body}, parts, "request-error", 400,
       "can't decode multipart body: request Content-Type isn't multipart/form-data"},
      {"multipart without boundary", {"PUT", pic, {{"Content-Type", "multipart/form-data"}}, mp_body}, parts,
       "request-error", 400, "can't decode multipart body: no multipart boundary param in Content-Type"},
      {"multipart parts read by the operation", {"PUT", pic, {{"Content-Type", mp_type}}, mp_body}, parts,
       "outer inner op", 200, "caption=hi;file=png\r\n--xy;"},
      {"zip handed on unread", {"POST", "/v1/widget-archives/" + std::string(kUuid) + "/restore", {{"Content-Type", "text/csv"}}, "PK\x03\x04zz"},
       zip, "outer inner op", 200, "PK\x03\x04zz"},
      {"operation error", {"GET", "/v1/widget-config"},
       [](const Operation&, RequestObject&, Seen& s) -> Reply {
         s.log.push_back("op");
         // An error returned as the reply is no answer of its own: the adapter passes it to the
         // response error handler, which logs the message and writes the 500.
         return Error::New("boom");
       },
       "outer inner op response-error:boom", 500, ""},
      {"foreign response", {"GET", "/v1/widget-config"},
       [](const Operation&, RequestObject&, Seen& s) -> Reply {
         s.log.push_back("op");
         // A response type of another operation. The adapter refuses it by its type and names that
         // type in the error, so nothing of the 204 is written.
         return tc::DeleteWidget204Response{};
       },
       "outer inner op response-error:unexpected response type: DeleteWidget204Response", 500, ""},
      {"writer error", {"GET", "/v1/widgets/w1"},
       [](const Operation&, RequestObject&, Seen& s) -> Reply {
         s.log.push_back("op");
         tc::GetWidget200JSONResponse r;
         // JSON has no form for NaN, so encoding fails while the response is being written. The
         // expected status stays 200 although the error handler then writes an internal problem.
         r.Body.Meta = json::Object{{"x", json::Value(std::nan(""))}};
         return r;
       },
       "outer inner op response-error:json: unsupported value", 200, ""},
      {"own response written", {"GET", "/v1/widget-config"},
       [](const Operation&, RequestObject&, Seen& s) -> Reply {
         s.log.push_back("op");
         // The counterpart of the foreign response above: the type belongs to this operation, so
         // it is written and no handler is called.
         tc::GetWidgetConfig200JSONResponse r;
         r.Body.Enabled = true;
         return r;
       },
       "outer inner op", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and the server are made anew for each case, so calls of one case can't show up in
    // the next. seen is declared first because the functions below refer to it.
    Seen seen;
    TestServer server;
    server.handle = [&](const Operation& op, RequestObject& ro) { return c.op(op, ro, seen); };
    // Three steps: named makes a middleware, the adapter gives that the next function and the
    // operation's name, and the innermost function runs once per request.
    auto named = [&](std::string name) -> StrictMiddleware {
      return [&, name](StrictOperationFunc next, std::string_view op) -> StrictOperationFunc {
        // The name arrives as a view, so a copy is kept for the function that runs later.
        std::string id(op);
        return [&, name, id, next](const Context& ctx, http::ResponseWriter& w, http::Request& r, RequestObject& ro) {
          // The name given when the chain was built has to be that of the operation the request
          // object belongs to when it runs.
          EXPECT_EQ(id, ro.operation->id);
          // Logged before next is called, so the log gives the order in which the middlewares are
          // entered.
          seen.log.push_back(name);
          return next(ctx, w, r, ro);
        };
      };
    };
    StrictOptions opts{
        .request_error_handler = [&](http::ResponseWriter& w, http::Request&, const Error& err) {
          // Logged in addition to writing the answer, because the status alone wouldn't show which
          // of the two handlers was called.
          seen.log.push_back("request-error");
          problem::WriteRequestValidationProblem(w, err);
        },
        .response_error_handler = [&](http::ResponseWriter& w, http::Request&, const Error& err) {
          // The message goes into the log because that is where the cases check its text; those
          // that end here leave the expected detail empty.
          seen.log.push_back("response-error:" + err.message());
          problem::WriteResponseInternalProblem(w, err);
        },
    };
    // The first middleware wraps the operation, the second runs first.
    const http::Handler h = Mount(server, {}, {named("inner"), named("outer")}, opts);
    const http::Response r = Send(h, c.call);
    std::string log;
    // Puts a space in front of all but the first entry: "outer", "inner" and "op" become "outer
    // inner op".
    for (const std::string& l : seen.log) log += (log.empty() ? "" : " ") + l;
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(r.status, c.status);
    // An empty expected detail means that it isn't compared, as in the cases that end in a
    // response error or whose answer is no problem document.
    if (!c.detail.empty()) {
      EXPECT_EQ(Detail(r), c.detail);
    }
  }
}

// The safe forms of the adapter: an answer that is neither response nor
// error is an internal error; a problem from a middleware is written as it
// is; an operation nobody implemented answers 501.
TEST(Adapters, NoResponseProblemResponsesAndDefaults) {
  TestServer server;
  // Ignores the next function it is given, so the operation never runs, and answers with an Error
  // that holds nothing. That reply is neither a response nor a failure.
  StrictMiddleware nothing = [](StrictOperationFunc, std::string_view) -> StrictOperationFunc {
    return [](const Context&, http::ResponseWriter&, http::Request&, RequestObject&) { return Reply(Error()); };
  };
  StrictMiddleware refuse = [](StrictOperationFunc, std::string_view) -> StrictOperationFunc {
    return [](const Context&, http::ResponseWriter&, http::Request&, RequestObject&) -> Reply {
      // Answers in place of the operation, also without calling next. A middleware may give a
      // problem even where the operation has no such response of its own.
      return ProblemResponse(problem::Forbidden("no"));
    };
  };
  std::string logged;
  StrictOptions opts = ProblemOptions();
  // Replaces one handler and keeps the others from ProblemOptions. The message is caught here
  // since the test checks its text apart from the 500 answer.
  opts.response_error_handler = [&](http::ResponseWriter& w, http::Request&, const Error& err) {
    logged = err.message();
    problem::WriteResponseInternalProblem(w, err);
  };
  const http::Response none = Send(Mount(server, {}, {nothing}, opts), {"DELETE", "/v1/widgets/w"});
  EXPECT_EQ(none.status, 500);
  // The adapter makes this message itself, with the operation's name, as the empty Error has none
  // to give.
  EXPECT_EQ(logged, "DeleteWidget returned no response");

  // The 403 comes from the problem itself. Had the reply been treated as an error, the status
  // would be 500.
  const http::Response refused = Send(Mount(server, {}, {refuse}), {"DELETE", "/v1/widgets/w"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Detail(refused), "no");

  // handle is unset on this server, so the call falls through to the default of the generated
  // interface.
  const http::Response stub = Send(Mount(server), {"DELETE", "/v1/widgets/w"});
  EXPECT_EQ(stub.status, 501);
  EXPECT_EQ(stub.headers.Get("Content-Type"), "application/problem+json");
  // The whole text is compared, so the order of the members and the closing newline are part of
  // what is checked.
  EXPECT_EQ(stub.body,
            R"({"code":"not_implemented","detail":"this server does not serve DeleteWidget","status":501,)"
            R"("title":"Not implemented","type":"about:blank"})"
            "\n");
}

// Each part of the shipped contract runs on the object given for it, the
// same object may serve several parts, and a part given none answers 501.
TEST(Adapters, EachPartOnItsOwnServer) {
  struct Lookups final : ::daze::apigen::LookupsServer {
    // The one operation of this part that is overridden; ListActivities is left alone and is used
    // below to see the default.
    Reply ListTrades(const Context&, ::daze::apigen::ListTradesRequestObject&) override {
      return ProblemResponse(problem::Make(200, "lookups", "Lookups", "trades"));
    }
  };
  // One object that derives from two parts, which lets the test hand the same server over twice.
  struct Themes final : ::daze::apigen::ThemesServer, ::daze::apigen::RenderServer {
    Reply ListThemes(const Context&, ::daze::apigen::ListThemesRequestObject&) override {
      return ProblemResponse(problem::Make(200, "themes", "Themes", "themes"));
    }
    Reply ListRenderSchemas(const Context&, ::daze::apigen::ListRenderSchemasRequestObject&) override {
      return ProblemResponse(problem::Make(200, "render", "Render", "schemas"));
    }
  };
  Lookups lookups;
  Themes themes;
  // Takes the parts by value, so each call mounts its own set and the later calls with other parts
  // don't touch this one.
  const auto mount = [](::daze::apigen::StrictServers parts) {
    return ::daze::apigen::HandlerWithOptions(::daze::apigen::NewStrictHandlerWithOptions(parts, {}, ProblemOptions()), {});
  };
  // themes is given for both of its parts, and Audit is left null in the designated initializer.
  const http::Handler h = mount({.Lookups = &lookups, .Render = &themes, .Themes = &themes});
  EXPECT_EQ(Detail(Send(h, {"GET", "/v1/lookups/trades"})), "trades");
  EXPECT_EQ(Detail(Send(h, {"GET", "/v1/themes"})), "themes");
  EXPECT_EQ(Detail(Send(h, {"GET", "/v1/render/schemas"})), "schemas");
  // The part's other operations keep their default.
  EXPECT_EQ(Detail(Send(h, {"GET", "/v1/lookups/activities"})), "this server does not serve ListActivities");
  // A part without a server.
  const http::Response none = Send(h, {"GET", "/v1/audit"});
  EXPECT_EQ(none.status, 501);
  // A part without a server gives the same text as an operation that wasn't overridden, so a
  // client can't tell the two apart.
  EXPECT_EQ(Detail(none), "this server does not serve ListAuditEntries");
  // With no part at all the routes are still mounted: the answer is 501, not 404.
  EXPECT_EQ(Send(mount({}), {"GET", "/v1/themes"}).status, 501);

  // BindParts points exactly the parts an object derives from at it and
  // leaves the others as they were.
  ::daze::apigen::StrictServers parts{.Lookups = &lookups};
  ::daze::apigen::BindParts(parts, &themes);
  // In these two comparisons the address is converted to the base type that the member points to,
  // as the object is reached through a different base in each.
  EXPECT_EQ(parts.Themes, &themes);
  EXPECT_EQ(parts.Render, &themes);
  // themes is no LookupsServer, so the pointer set before the call has to survive it.
  EXPECT_EQ(parts.Lookups, &lookups);
  EXPECT_EQ(parts.Audit, nullptr);
  // Mounted again with the bound parts, to show that the pointers also serve requests and don't
  // merely compare equal.
  const http::Handler bound = mount(parts);
  EXPECT_EQ(Detail(Send(bound, {"GET", "/v1/render/schemas"})), "schemas");
  EXPECT_EQ(Detail(Send(bound, {"GET", "/v1/lookups/trades"})), "trades");
  EXPECT_EQ(Send(bound, {"GET", "/v1/audit"}).status, 501);
}

// ---------------------------------------------------------------------------
// Response writers over the codec

TEST(Responses, PresenceAndEncoding) {
  struct Case {
    std::string name;
    // Builds the reply when its case runs. The picture answer owns its stream through a
    // unique_ptr, so a reply can't simply be copied out of the table.
    std::function<Reply()> make;
    int status;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  const Case cases[] = {
      {"unset widget: required list null, nullable null, optional and read-only left out, allOf written",
       [] { return tc::GetWidget200JSONResponse{}; }, 200, "application/json",
       R"({"archiveId":")" + zero + R"(","history":{"updatedById":null},"kind":"","meta":null,"name":"","note":null,"tags":null})" "\n"},
      {"set widget: free-form sorted at every depth, shortest numbers, uuid canonical",
       [] {
         tc::GetWidget200JSONResponse r;
         // Given in upper case without hyphens and expected back in canonical form. The result is
         // dereferenced unchecked, so the text has to be a valid UUID.
         r.Body.ArchiveId = *ids::ParseUuid("0190A6C41B2C7D3E8F40123456789ABC");
         // emplace makes the optional audit present. Its updatedById stays unset and is still
         // written, as null.
         r.Body.Audit.emplace().CreatedAt = "2026-01-01T00:00:00Z";
         r.Body.Id = "i";
         r.Body.Kind = tc::WidgetSpring;
         r.Body.Meta = *json::Parse(R"({"b":{"z":1.50,"a":[2.0,1e2]},"A":true,"a":"<&>"})");
         r.Body.Name = "ß";
         // An empty note is a value and is written as "", unlike the null of the unset widget.
         r.Body.Note = "";
         // A present list without elements gives [], where the unset one above gives null.
         r.Body.Tags.emplace();
         // Zero is written because the member was set: presence decides, not the value.
         r.Body.Weight = 0;
         r.Body.Size = tc::WidgetSizeSmall;
         return r;
       },
       200, "application/json",
       R"({"archiveId":"0190a6c4-1b2c-7d3e-8f40-123456789abc","audit":{"createdAt":"2026-01-01T00:00:00Z","updatedById":null},)"
       R"("history":{"updatedById":null},"id":"i","kind":"spring-loaded","meta":{"A":true,"a":"\u003c\u0026\u003e",)"
       R"("b":{"a":[2,100],"z":1.5}},"name":"ß","note":"","size":"small","tags":[],"weight":0})" "\n"},
      {"list answer absent is null", [] { return tc::ListWidgetsOfKind200JSONResponse{}; }, 200, "application/json", "null\n"},
      {"list answer empty is []",
       [] {
         tc::ReplaceWidgetTags200JSONResponse r;
         // The sort order is set, so it appears even as 0. The tag encoded at the end of
         // StrictAndLenientDecoding has none and is written without the member.
         r.Body.emplace().push_back(tc::WidgetTag{.Label = "x", .SortOrder = 0});
         return r;
       },
       200, "application/json", R"([{"label":"x","sortOrder":0}])" "\n"},
      {"202 with a required list", [] { return tc::PlanWidget202JSONResponse{}; }, 202, "application/json", "{\"steps\":null}\n"},
      {"empty answer", [] { return tc::DeleteWidget204Response{}; }, 204, "", ""},
      {"not modified", [] {
         tc::GetWidgetPicture304Response r;
         // ETag is left unset here and is still expected as a header with an empty value.
         r.Headers.CacheControl = "private";
         return r;
       },
       304, "", "", {{"Cache-Control", "private"}, {"ETag", ""}}},
      {"file with headers and length", [] {
         tc::GetWidgetPicture200ImagepngResponse r;
         r.Body = std::make_unique<http::StringStream>("PNG");
         r.Headers.ETag = "\"e\"";
         // Set by hand to the three bytes of the stream; it comes out as the Content-Length
         // header.
         r.ContentLength = 3;
         return r;
       },
       200, "image/png", "PNG", {{"Content-Length", "3"}, {"Cache-Control", ""}, {"ETag", "\"e\""}}},
      {"problem answer of its own status",
       [] {
         tc::RestoreWidgets409ApplicationProblemPlusJSONResponse r;
         r.Body = problem::Conflict("busy");
         return r;
       },
       409, "application/problem+json",
       R"({"code":"conflict","detail":"busy","status":409,"title":"Conflict","type":"about:blank"})" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A named variable, because ExpectWritten takes the reply by reference and not as a temporary.
    Reply reply = c.make();
    ExpectWritten(reply, c.status, c.content_type, c.body, c.headers);
  }
}

// Decoding: lenient for request bodies, strict where a member must be known
// and of its kind.
TEST(Codec, StrictAndLenientDecoding) {
  struct Case {
    std::string text;
    DecodeMode mode;
    std::string error;  // "" for success
    std::string member;
    std::string unknown = "";  // the undeclared member's own name
  };
  // The same text can pass or fail by mode: "NAME" is an unknown member when strict and falls back
  // to name when lenient. A value of the wrong kind fails in both.
  const Case cases[] = {
      {R"({"name":"a","note":null})", DecodeMode::kStrict, "", ""},
      {R"({"name":"a","nope":1})", DecodeMode::kStrict, "member \"nope\": unknown member of WidgetPatch", "nope", "nope"},
      {R"({"NAME":"a"})", DecodeMode::kStrict, "member \"NAME\": unknown member of WidgetPatch", "NAME", "NAME"},
      {R"({"name":1})", DecodeMode::kStrict, "member \"name\": cannot read number as string", "name"},
      {R"({"name":1})", DecodeMode::kLenient, "member \"name\": cannot read number as string", "name"},
      {R"({"nope":1,"NAME":"a"})", DecodeMode::kLenient, "", ""},
      {R"([])", DecodeMode::kLenient, "document: cannot read array as WidgetPatch", "(document)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object for each case, so no value decoded earlier is left in it.
    tc::WidgetPatch p;
    const Error err = Decode(tc::types::WidgetPatch, c.text, &p, c.mode);
    EXPECT_EQ(err ? err.message() : "", c.error);
    if (!c.error.empty()) {
      const DecodeFault* f = As<DecodeFault>(err);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->member, c.member);
      // Filled just for an undeclared member. For a value of the wrong kind it stays empty while
      // member still names the place, which tells the two faults apart.
      EXPECT_EQ(f->unknown, c.unknown);
      // The fault can also be recognised through the common ErrDecode, without knowing its type.
      EXPECT_TRUE(Is(err, ErrDecode));
    }
  }
  // Nested members are named by their path; a uuid member reads every form.
  tc::WidgetInput in;
  // List positions in the path count from 0, so tags.1.label is the label of the second tag.
  EXPECT_EQ(Decode(tc::types::WidgetInput, R"({"tags":[{"label":"a"},{"label":2}]})", &in).message(),
            "member \"tags.1.label\": cannot read number as string");
  tc::Widget w;
  // Error is false when nothing went wrong, hence ASSERT_FALSE for success. The braces around the
  // UUID are accepted and gone in the canonical text.
  ASSERT_FALSE(Decode(tc::types::Widget, R"({"archiveId":"{0190a6c4-1b2c-7d3e-8f40-123456789abc}","counts":{"a":1}})", &w));
  EXPECT_EQ(w.ArchiveId.String(), kUuid);
  EXPECT_EQ(w.Counts.Get("a").number_text(), "1");
  // in comes from the decoding that failed above: its first tag had been stored before the second
  // one broke off. If a failed Decode cleared its target, Tags would be empty and this access
  // invalid.
  Result<std::string> back = Encode(tc::types::WidgetTag, &in.Tags->front());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, R"({"label":"a"})");
}

}  // namespace
}  // namespace daze::apigen::test
