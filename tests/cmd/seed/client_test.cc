// The API client, the parallel plans and the list reading against a scripted
// local server.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/core/errors.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using namespace std::chrono_literals;
using scriptserver::Reply;
using scriptserver::Request;

// Checks the API client from both ends: what a call returns, and what the scripted server recorded
// of it. ApiClient carries single requests, ListAll and Create build on it, and InParallel runs a
// callback per plan item, which may share one client. The server handlers answer from the request
// alone and keep no state, so expected texts can be compared whole. The tests of record reading
// and of a plan's order, limit and cancellation use no server and call the code directly.
TEST(Client, TrailingSlashesOfTheBaseURLChangeNothing) {
  scriptserver::Server srv([](const Request&) { return Reply{.status = 200, .body = "{}"}; });
  for (std::string suffix : {"", "/", "///"}) {
    ApiClient c(srv.URL() + suffix);
    RawJSON got;
    ASSERT_FALSE(c.Get(Context::Background(), "/v1/companies?limit=1", &got)) << suffix;
  }
  for (const Request& r : srv.Requests()) EXPECT_EQ(r.target, "/v1/companies?limit=1");
  // The loop above would also pass on an empty list; the count shows that each of the three
  // suffixes led to a request.
  EXPECT_EQ(srv.Requests().size(), 3u);
}

TEST(Client, StatusBodiesAndDecodingFailures) {
  scriptserver::Server srv([](const Request& r) {
    if (r.target == "/v1/ok-but-200") return Reply{.status = 200, .body = "  {\"id\":\"1\"}\n"};
    if (r.target == "/v1/empty") return Reply{.status = 200, .body = ""};
    if (r.target == "/v1/not-json") return Reply{.status = 200, .body = "<html>oops</html>"};
    if (r.target == "/v1/wrong-kind") return Reply{.status = 200, .body = R"({"id":7})"};
    return Reply{.status = 404, .body = "{\"code\":\"not_found\"}"};
  });
  ApiClient c(srv.URL());
  const Context ctx = Context::Background();

  // Success is the exact status the caller names, not any 2xx. The message quotes the body without
  // its surrounding whitespace: the served text has two leading blanks and a final newline, the
  // expected text neither.
  Error e = c.Post(ctx, "/v1/ok-but-200", json::Object{{"name", "x"}}, 201);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "POST /v1/ok-but-200 status 200, want 201: {\"id\":\"1\"}");

  // The preset id tells a record left alone from one reset to empty: a 200 with an empty body is
  // no error and writes nothing.
  Company keep;
  keep.id = "before";
  ASSERT_FALSE(c.Get(ctx, "/v1/empty", &keep));
  EXPECT_EQ(keep.id, "before");

  e = c.Get(ctx, "/v1/not-json", &keep);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("decode seed::Company: ")) << e.message();
  EXPECT_TRUE(e.message().ends_with("\nbody: <html>oops</html>")) << e.message();
  // The type name and the body are wrapped around the parser's error, not put in its place, so a
  // caller can still test for the syntax error.
  EXPECT_TRUE(Is(e, json::ErrSyntax));

  // This body is valid JSON, so the failure comes from reading the record and the message can name
  // the field and both kinds.
  e = c.Get(ctx, "/v1/wrong-kind", &keep);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "decode seed::Company: field id is number, want a string\nbody: {\"id\":7}");
  EXPECT_EQ(keep.id, "before");

  e = c.Get(ctx, "/v1/missing", &keep);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "GET /v1/missing status 404, want 200: {\"code\":\"not_found\"}");

  e = c.PutImage(ctx, "/v1/employees/1/photo", "mascot.png", 200, "\x89PNG");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "PUT /v1/employees/1/photo status 404, want 200: {\"code\":\"not_found\"}");

  // DoAny takes no wanted status: the 404 that fails Get comes back here as an ordinary value for
  // the caller to judge.
  auto any = c.DoAny(ctx, "/v1/missing");
  ASSERT_TRUE(any.ok()) << any.error().message();
  EXPECT_EQ(any->status, 404);
}

TEST(Client, SendsJSONWithoutCredentialsOrAcceptAndOneClaimsView) {
  scriptserver::Server srv([](const Request&) { return Reply{.status = 201, .body = "{}"}; });
  ApiClient c(srv.URL());
  const Context ctx = Context::Background();
  ASSERT_FALSE(c.PostAs(ctx, "projects:read", "/v1/time/days", json::Object{{"kind", "urlaub"}}, 201));
  // The length is given because the image bytes contain a NUL; built from the bare literal, the
  // string would end after 4 of its 6 bytes.
  ASSERT_FALSE(c.PutImage(ctx, "/v1/contacts/1/photo", "mascot.png", 201, std::string("\x89PNG\0x", 6)));
  // The server answers 201 to everything, so asking for 200 forces the error, whose text must also
  // name the claims view used.
  Error as = c.PostAs(ctx, "projects:read", "/v1/time/days", json::Object{}, 200);
  ASSERT_TRUE(as);
  EXPECT_EQ(as.message(), "POST /v1/time/days as projects:read status 201, want 200: {}");

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  const Request& post = reqs[0];
  EXPECT_EQ(post.method, "POST");
  // Comparing the whole list of values also catches a header sent twice.
  EXPECT_EQ(post.Values("X-Nuv-Claims-View"), std::vector<std::string>{"projects:read"});
  EXPECT_EQ(post.Values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(post.Values("Accept").empty());
  EXPECT_TRUE(post.Values("Authorization").empty());
  EXPECT_EQ(post.body, R"({"kind":"urlaub"})");

  const Request& put = reqs[1];
  EXPECT_EQ(put.method, "PUT");
  ASSERT_EQ(put.Values("Content-Type").size(), 1u);
  const std::string ct = put.Values("Content-Type")[0];
  ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;
  const std::string boundary = ct.substr(ct.find('=') + 1);
  // The client picks the boundary, so it is read from the header and the complete body is rebuilt
  // around it, with two more dashes after the closing one. An exact comparison also catches bytes
  // lost after the NUL.
  EXPECT_EQ(put.body, "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"mascot.png\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n" +
                          std::string("\x89PNG\0x", 6) + "\r\n--" + boundary + "--\r\n");
  EXPECT_TRUE(put.Values("Accept").empty());
}

TEST(Client, ASilentServerFailsTheCallWithItsTimeLimit) {
  scriptserver::Server srv([](const Request&) { return Reply{.silent = true}; });
  ApiClient c(srv.URL(), {.timeout = 300ms});
  RawJSON got;
  Error e = c.Get(Context::Background(), "/v1/companies", &got);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("GET /v1/companies: ")) << e.message();
  // The typed error must be reachable beneath the method and path prefix, since its timeout flag
  // tells an expired limit from other network failures.
  const NetError* ne = As<NetError>(e);
  ASSERT_NE(ne, nullptr) << e.message();
  EXPECT_TRUE(ne->timeout) << e.message();
}

// A list server: `total` records, served in pages; `short_at` ends the list
// early with an empty page at that offset.
struct Pages {
  int64_t total = 0;
  // The offsets asked for here start at 0, so -1 never matches and the list runs to its total.
  int64_t short_at = -1;
  Reply operator()(const Request& r) const {
    // Both keys must be in the target. stoll stops at the first character that is no digit: for
    // "limit=100&offset=0" the key "limit" reads "100&offset=0" and gives 100.
    auto num = [&](const char* key) {
      size_t p = r.target.find(std::string(key) + "=");
      return std::stoll(r.target.substr(p + strlen(key) + 1));
    };
    int64_t limit = num("limit"), offset = num("offset");
    std::string items;
    // With a total of 101, offset 100 yields the single record p100. With {250, 200}, offset 200
    // yields none, while the reply still claims a total of 250.
    for (int64_t i = offset; i < std::min(total, offset + limit) && offset != short_at; ++i) {
      if (!items.empty()) items += ',';
      items += "{\"id\":\"p" + std::to_string(i) + "\",\"number\":\"P-" + std::to_string(i) + "\"}";
    }
    return Reply{.body = "{\"items\":[" + items + "],\"total\":" + std::to_string(total) +
                         ",\"limit\":" + std::to_string(limit) + ",\"offset\":" + std::to_string(offset) + "}"};
  }
};

// A total of exactly 100 must not cost a second request, while 101 needs one. In the last case the
// total is never reached, so the empty page has to end the reading; otherwise the client would go
// on asking.
TEST(ListAll, ReadsPageByPageUpToTheTotalOrAnEmptyPage) {
  struct Case {
    Pages pages;
    std::vector<std::string> targets;
    size_t records;
  } cases[] = {
      {{0}, {"/v1/projects?limit=100&offset=0"}, 0},
      {{100}, {"/v1/projects?limit=100&offset=0"}, 100},
      {{101}, {"/v1/projects?limit=100&offset=0", "/v1/projects?limit=100&offset=100"}, 101},
      {{250, 200},
       {"/v1/projects?limit=100&offset=0", "/v1/projects?limit=100&offset=100", "/v1/projects?limit=100&offset=200"},
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages.total);
    scriptserver::Server srv(c.pages);
    ApiClient client(srv.URL());
    auto got = ListAll<Project>(Context::Background(), client, "/v1/projects");
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), c.records);
    // back() is undefined on an empty vector, which the first case returns. Numbers count from 0,
    // so the last of 101 records is P-100.
    if (!got->empty()) {
      EXPECT_EQ(got->back().number, "P-" + std::to_string(c.records - 1));
    }
    std::vector<std::string> targets;
    for (const Request& r : srv.Requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets);
  }
}

TEST(Records, ReadersCopyTheNestedMembersTheyNeed) {
  // The record is taken by value and handed back, so each call fills a fresh one. The checks are
  // EXPECT because gtest's ASSERT works only in functions returning void.
  auto read = [](auto rec, const char* text) {
    auto v = json::Parse(text);
    EXPECT_TRUE(v.ok());
    Error e = rec.Read(*v);
    EXPECT_FALSE(e) << e.message();
    return rec;
  };
  // Null members, and the null address object that should hold street and city, read as empty
  // fields rather than failing.
  Company co = read(Company{}, R"({"id":"c1","tradeId":null,"photo":null,
      "addressee":{"name":"Hofer","legalName":"Hofer GmbH","vatId":"ATU1","address":null},
      "contactDetails":{"phone":"+43 1","email":"a@b.at","web":null}})");
  EXPECT_EQ(co.id, "c1");
  EXPECT_EQ(co.trade_code, "");
  EXPECT_FALSE(co.has_photo);
  EXPECT_EQ(co.legal_name, "Hofer GmbH");
  EXPECT_EQ(co.street, "");
  EXPECT_EQ(co.city, "");
  EXPECT_EQ(co.email, "a@b.at");
  Company full = read(Company{}, R"({"id":"c2","tradeId":"trade:700","photo":{"url":"x"},
      "addressee":{"name":"N","address":{"street":"Gasse 1","postalCode":"1010","city":"Wien","country":"AT"}}})");
  EXPECT_EQ(full.trade_code, "trade:700");
  EXPECT_TRUE(full.has_photo);
  EXPECT_EQ(full.city, "Wien");

  // This row names no document type and has no lines: the type falls back to "invoice" and items
  // stays empty. gross_cents takes the tax-inclusive 12000, not the payable 11760.
  Document row = read(Document{}, R"({"id":"i1","number":null,"status":"open","documentId":"d1",
      "meta":{"direction":"incoming","projectId":"p1"},"party":{"recipient":null},
      "amounts":{"taxInclusiveCents":12000,"payableCents":11760}})");
  EXPECT_EQ(row.doc_type, "invoice");
  EXPECT_FALSE(row.doc_no.has_value());
  EXPECT_TRUE(row.items.empty());
  EXPECT_EQ(row.direction, "incoming");
  EXPECT_EQ(row.project_id, std::optional<std::string>("p1"));
  EXPECT_FALSE(row.recipient_company_id.has_value());
  EXPECT_EQ(row.gross_cents, 12000);
  // A subtotal line has no amount of its own; its null must stay absent and not turn into 0 cents.
  Document detail = read(Document{}, R"({"id":"i2","number":"RE-1","status":"issued",
      "lines":[{"type":"item","amountCents":100,"vatBp":2000},{"type":"subtotal","amountCents":null}]})");
  ASSERT_EQ(detail.items.size(), 2u);
  EXPECT_FALSE(detail.items[0].IsSubtotal());
  EXPECT_TRUE(detail.items[1].IsSubtotal());
  EXPECT_FALSE(detail.items[1].amount_cents.has_value());

  Project p = read(Project{}, R"({"id":"p","number":"P-1","name":"Bau","managerId":"e",
      "contractSumCents":5000,"client":{"companyId":"c","addressee":{"name":"Hofer"}}})");
  EXPECT_EQ(p.client_name, "Hofer");
  EXPECT_EQ(p.contract_sum_cents, 5000);

  // A failed read leaves the record as it was.
  Employee e;
  e.id = "kept";
  // The id is valid and comes first, so a reader that assigned fields as it went would already
  // have replaced "kept" on meeting the string where contactDetails should be an object.
  auto bad = json::Parse(R"({"id":"new","contactDetails":"x"})");
  ASSERT_TRUE(bad.ok());
  EXPECT_TRUE(e.Read(*bad));
  EXPECT_EQ(e.id, "kept");
}

TEST(Parallel, AnEmptyPlanStartsNothing) {
  std::atomic<int> calls{0};
  // Filled beforehand, to show that an empty plan clears old results instead of leaving them.
  std::vector<int> out{1, 2};
  Error e = InParallel(Context::Background(), std::vector<int>{}, [&](const Context&, int) -> Result<int> {
    calls++;
    return 0;
  }, &out);
  EXPECT_FALSE(e);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(calls.load(), 0);
}

TEST(Parallel, ResultsComeInPlanOrderAndAtMostEightOverlap) {
  std::vector<int> plan;
  for (int i = 0; i < 40; ++i) plan.push_back(i);
  std::atomic<int> running{0}, most{0};
  std::vector<std::string> out;
  Error e = InParallel(Context::Background(), plan, [&](const Context&, int i) -> Result<std::string> {
    int now = ++running;
    // Raises most to now unless another worker got further. A failed exchange reloads m: if now is
    // 5 and another worker has just stored 6, m becomes 6 and the loop ends.
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    // Later items finish first.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (40 - i)));
    running--;
    return "r" + std::to_string(i);
  }, &out);
  ASSERT_FALSE(e) << e.message();
  ASSERT_EQ(out.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], "r" + std::to_string(i));
  // Only the ceiling is strict. How many items really overlap is up to the scheduler, so the lower
  // bound asks just that something ran.
  EXPECT_LE(most.load(), 8);
  EXPECT_GE(most.load(), 1);
}

TEST(Parallel, TheFirstFailureCancelsTheGroupAndIsTheOnlyError) {
  std::vector<int> plan;
  for (int i = 0; i < 20; ++i) plan.push_back(i);
  const Error third = Error::New("POST /v1/companies status 500, want 201: boom");
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::vector<int> started_after_cancel;
  std::set<int> seen;
  std::vector<Nothing> out;
  Error e = InParallel(Context::Background(), plan, [&](const Context& ctx, int i) -> Result<Nothing> {
    {
      // Held for this block only. A worker that kept the lock during the long wait below would
      // stop the others from being counted, and the third item would never see eight.
      std::unique_lock<std::mutex> l(mu);
      seen.insert(i);
      if (ctx.Done()) started_after_cancel.push_back(i);
      started++;
      cv.notify_all();
      // The third item fails once all eight slots are taken.
      if (i == 2) {
        // Waiting releases the mutex, so the other workers can enter and count themselves. The
        // test relies on eight slots: with fewer, this condition would never hold.
        cv.wait(l, [&] { return started >= 8; });
        return third;
      }
    }
    ctx.WaitFor(60s);  // a request in flight, until the group is cancelled
    return ctx.Err() ? Result<Nothing>(ctx.Err()) : Result<Nothing>(Nothing{});
  }, &out);
  // The seven other items wake with the cancellation error and return it; none of those may
  // replace the failure that caused it.
  EXPECT_EQ(e, third) << e.message();
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(started_after_cancel.empty());
  // No item finishes before the third one fails, so no slot comes free and items 8 to 19 must
  // never start.
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Parallel, ACancelledCallerStartsNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  std::atomic<int> calls{0};
  std::vector<int> out;
  Error e = InParallel(ctx, std::vector<int>{1, 2, 3}, [&](const Context&, int) -> Result<int> {
    calls++;
    return 1;
  }, &out);
  EXPECT_TRUE(Is(e, ErrCanceled)) << e.message();
  EXPECT_EQ(calls.load(), 0);
  // Unlike after a failed item, where out was empty, it holds one default value per plan item
  // here. Its size therefore says nothing about success; the returned error does.
  EXPECT_EQ(out, (std::vector<int>{0, 0, 0}));
}

// One client serves every worker of a plan over the connections it keeps.
TEST(Parallel, WorkersShareTheClientsConnections) {
  // Echoing the target ties each result to the request that produced it, so a reply handed to the
  // wrong worker would show.
  scriptserver::Server srv([](const Request& r) { return Reply{.body = "{\"path\":\"" + r.target + "\"}"}; });
  ApiClient client(srv.URL());
  std::vector<int> plan(200);
  for (int i = 0; i < 200; ++i) plan[i] = i;
  std::vector<std::string> out;
  Error e = InParallel(Context::Background(), plan, [&client](const Context& ctx, int i) -> Result<std::string> {
    RawJSON got;
    if (Error err = client.Get(ctx, "/v1/x/" + std::to_string(i), &got)) return err;
    return std::string(got.value["path"].string_or(""));
  }, &out);
  ASSERT_FALSE(e) << e.message();
  ASSERT_EQ(out.size(), 200u);
  EXPECT_EQ(out[199], "/v1/x/199");
  // Without reuse, 200 requests would open 200 connections. The next check compares the client's
  // own count with what the server accepted.
  EXPECT_LE(srv.Accepted(), 16);
  EXPECT_EQ(client.ConnectionsOpened(), srv.Accepted());
}

TEST(Parallel, CreateRecordsOnlyWhatTheServerCreated) {
  scriptserver::Server srv([](const Request& r) {
    if (r.body.find("bad") != std::string::npos) return Reply{.status = 422, .body = "{\"code\":\"invalid\"}"};
    return Reply{.status = 201, .body = R"({"id":"t1","docType":"invoice","name":"Rechnung"})"};
  });
  ApiClient client(srv.URL());
  std::vector<Template> list;
  int64_t counter = 0;
  auto ok = Create(Context::Background(), client, "/v1/templates", json::Object{{"name", "good"}}, &list, &counter);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // The server's name, not the "good" that was sent: the record returned is the decoded reply.
  EXPECT_EQ(ok->name, "Rechnung");
  auto bad = Create(Context::Background(), client, "/v1/templates", json::Object{{"name", "bad"}}, &list, &counter);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "POST /v1/templates status 422, want 201: {\"code\":\"invalid\"}");
  // Checked after both calls, so a refused record that was still listed or counted would show as
  // 2.
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(counter, 1);
}

}  // namespace
}  // namespace daze::seed
