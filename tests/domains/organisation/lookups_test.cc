// The office-maintained lists over HTTP: the seeded lists, replacing a list
// as a whole (order, codes, open statuses), and the refusals that leave the
// list as it was.
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "domains/organisation/organisation.h"

namespace daze::frame::test {
namespace {

using LookupsAPI = APITest;

// An id that is not a string comes out as an empty text instead of being skipped, so the result
// has one element per entry and comparing it also checks length and order.
std::vector<std::string> Ids(const json::Value& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) out.emplace_back(list.At(i).Get("id").string_or(""));
  return out;
}

// The 14 trades the demo set-up stores, as a request body.
std::string DemoTrades() {
  // The codes rise from 201 to 761 and double as sort orders, so the order of the rows is also the
  // order the list is read back in.
  const std::pair<int, const char*> rows[] = {{201, "Baumeister / Bauunternehmen"},
                                              {230, "Zimmermeister, Holzbau"},
                                              {330, "Elektrotechnik"},
                                              {340, "Heizung, Lüftung, Sanitär"},
                                              {410, "Dachdeckung, Spenglerei, Abdichtung"},
                                              {430, "Trockenbau"},
                                              {445, "Maler, Beschichtungen"},
                                              {450, "Bautischler"},
                                              {610, "Außenanlagen, Garten- und Landschaftsbau"},
                                              {700, "Bauherr / Auftraggeber"},
                                              {703, "Architektur"},
                                              {710, "Tragwerksplanung / Statik"},
                                              {740, "Fachplanung Elektrotechnik"},
                                              {761, "Örtliche Bauaufsicht, Projektsteuerung"}};
  std::string body = "[";
  for (const auto& [code, name] : rows) {
    if (body.size() > 1) body += ",";
    // The first row becomes {"id":"trade:201","name":"Baumeister /
    // Bauunternehmen","sortOrder":201,"code":"201"}. Names go in unescaped, so a row must not hold
    // a quote or a backslash. RefusedReplaceChangesNothing cuts out an entry by its exact text, so
    // member order and spacing matter to it.
    body += R"({"id":"trade:)" + std::to_string(code) + R"(","name":")" + name + R"(","sortOrder":)" +
            std::to_string(code) + R"(,"code":")" + std::to_string(code) + R"("})";
  }
  return body + "]";
}

TEST_F(LookupsAPI, FreshDatabaseHoldsTheSeededLists) {
  Answer trades = Call("GET", "/v1/lookups/trades");
  ASSERT_EQ(trades.status, 200);
  ASSERT_EQ(trades.body.size(), 36u);
  EXPECT_EQ(trades.body.At(0).Get("id").string_or(""), "trade:000");
  EXPECT_EQ(trades.body.At(0).Get("code").string_or(""), "000");
  EXPECT_EQ(trades.body.At(35).Get("id").string_or(""), "trade:780");

  Answer cats = Call("GET", "/v1/lookups/protocol-categories");
  ASSERT_EQ(cats.status, 200);
  // This is not the order of the ids, which would put baustelle first and auftraggeber before
  // intern, so a list sorted by id fails here.
  EXPECT_EQ(Ids(cats.body), (std::vector<std::string>{"protocol_category:planung-intern",
                                                     "protocol_category:planung-auftraggeber",
                                                     "protocol_category:baustelle"}));
  EXPECT_EQ(cats.body.At(2).Get("code").string_or(""), "c");
  EXPECT_EQ(cats.body.At(2).Get("name").string_or(""), "Baubesprechung");

  for (const char* empty : {"/v1/lookups/activities", "/v1/lookups/project-statuses"}) {
    // Raw keeps the answer's text, so this tells an empty array from null and pins the closing
    // newline.
    http::Response res = Raw("GET", empty);
    EXPECT_EQ(res.status, 200) << empty;
    EXPECT_EQ(res.body, "[]\n") << empty;
  }
}

TEST_F(LookupsAPI, ReplaceStoresExactlyTheSubmittedListInOrder) {
  // The body is the whole list: seeded trades it does not name are removed, which brings 36 down
  // to 14. That works here because no record uses any of them yet.
  ASSERT_EQ(Call("PUT", "/v1/lookups/trades", DemoTrades()).status, 204);
  Answer trades = Call("GET", "/v1/lookups/trades");
  ASSERT_EQ(trades.body.size(), 14u);
  EXPECT_EQ(Ids(trades.body).front(), "trade:201");
  EXPECT_EQ(Ids(trades.body).back(), "trade:761");
  EXPECT_EQ(trades.body.At(3).Get("name").string_or(""), "Heizung, Lüftung, Sanitär");
  EXPECT_EQ(trades.body.At(3).Get("sortOrder").as_int64(), 340);

  // Activities without a code, or with an empty one, store none.
  ASSERT_EQ(Call("PUT", "/v1/lookups/activities",
                 R"([{"id":"planung","name":"Planung","sortOrder":1},)"
                 R"({"id":"besprechung","name":"Besprechung","sortOrder":2,"code":""},)"
                 R"({"id":"lv","name":"Leistungsverzeichnis","sortOrder":3,"code":"LV"}])")
                .status,
            204);
  Answer acts = Call("GET", "/v1/lookups/activities");
  ASSERT_EQ(Ids(acts.body), (std::vector<std::string>{"planung", "besprechung", "lv"}));
  EXPECT_TRUE(acts.body.At(0).Get("code").is_null());
  EXPECT_TRUE(acts.body.At(1).Get("code").is_null()) << "an empty code is stored as none";
  // The answer alone could hide an empty text behind null, so the column itself is counted:
  // planung had no code, besprechung an empty one, and both must hold NULL.
  EXPECT_EQ(Scalar("SELECT count(*) FROM lookup_value WHERE group_code = 'activity' AND code IS NULL"), "2");
  EXPECT_EQ(acts.body.At(2).Get("code").string_or(""), "LV");

  const std::string statuses = R"([{"id":"1","name":"Akquise","sortOrder":1,"open":true},)"
                               R"({"id":"5","name":"Abgeschlossen","sortOrder":5,"open":false}])";
  ASSERT_EQ(Call("PUT", "/v1/lookups/project-statuses", statuses).status, 204);
  Answer st = Call("GET", "/v1/lookups/project-statuses");
  ASSERT_EQ(st.body.size(), 2u);
  EXPECT_EQ(st.body.At(0).Get("open").as_bool(), true);
  EXPECT_EQ(st.body.At(1).Get("open").as_bool(), false);
  // A second replace rewrites names, orders and the open flag in place.
  ASSERT_EQ(Call("PUT", "/v1/lookups/project-statuses", R"([{"id":"5","name":"Fertig","sortOrder":0,"open":true}])")
                .status,
            204);
  // The second body leaves out id 1, so that status is gone and one of two remains.
  st = Call("GET", "/v1/lookups/project-statuses");
  ASSERT_EQ(st.body.size(), 1u);
  EXPECT_EQ(st.body.At(0).Get("name").string_or(""), "Fertig");
  EXPECT_EQ(st.body.At(0).Get("open").as_bool(), true);

  // An empty list empties the list.
  ASSERT_EQ(Call("PUT", "/v1/lookups/activities", "[]").status, 204);
  EXPECT_EQ(Call("GET", "/v1/lookups/activities").body.size(), 0u);
}

TEST_F(LookupsAPI, RefusedReplaceChangesNothing) {
  // The company has to exist before the replace: its tradeId is what makes removing trade:330 a
  // conflict.
  Answer company = Call("POST", "/v1/companies", R"({"addressee":{"name":"Elektro Blitz"},"tradeId":"trade:330"})");
  ASSERT_EQ(company.status, 201) << company.detail();

  // The submission renames a trade and drops one a company still uses.
  std::string body = DemoTrades();
  // Must equal the text DemoTrades writes for this row, trailing comma included. If it does not,
  // find gives npos and erase throws std::out_of_range.
  const std::string used = R"({"id":"trade:330","name":"Elektrotechnik","sortOrder":330,"code":"330"},)";
  body.erase(body.find(used), used.size());
  const size_t at = body.find("Baumeister / Bauunternehmen");
  body.replace(at, std::string("Baumeister / Bauunternehmen").size(), "Umbenannt");
  Answer refused = Call("PUT", "/v1/lookups/trades", body);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.code(), "conflict");
  // The remaining body has 13 entries, so at least 23 of the 36 seeded trades are missing from it,
  // yet the refusal names only the one in use.
  EXPECT_EQ(refused.detail(), R"(cannot remove "trade:330": it is still used by existing records)");

  // An id that belongs to another list.
  Answer foreign = Call("PUT", "/v1/lookups/trades",
                        R"([{"id":"trade:201","name":"Neu","sortOrder":1},)"
                        R"({"id":"protocol_category:baustelle","name":"Baustelle","sortOrder":2}])");
  // This body leaves out trade:330 as well, but the answer is the 400 for the foreign id and not
  // the 409. Its first entry, a plain rename of trade:201, must not be kept either.
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.detail(), R"(id "protocol_category:baustelle" already belongs to another lookup list)");

  // Read once after both refusals: 36 entries show that nothing was removed, and the old name at
  // index 2 that neither Umbenannt nor Neu was stored.
  Answer trades = Call("GET", "/v1/lookups/trades");
  EXPECT_EQ(trades.body.size(), 36u);
  EXPECT_EQ(trades.body.At(2).Get("name").string_or(""), "Baumeister / Bauunternehmen");
  EXPECT_EQ(Call("GET", "/v1/lookups/protocol-categories").body.At(2).Get("name").string_or(""), "Baubesprechung");
}

TEST_F(LookupsAPI, DroppingACategoryRemovesItsTemplateAssignment) {
  const std::string tmpl = ids::New();
  Exec("INSERT INTO document_template (id, doc_type, name, template, created_at, updated_at) VALUES ('" + tmpl +
       "', 'protocol', 'P', '{}', now(), now())");
  Exec("INSERT INTO template_assignment (id, doc_type, category_id, template_id, created_at, updated_at) VALUES ('" +
       ids::New() + "', 'protocol', 'protocol_category:baustelle', '" + tmpl + "', now(), now())");
  // Only planung-intern is kept. A trade used by a company blocks its removal, but an assignment
  // does not protect its category: the replace succeeds and the row goes with the category.
  ASSERT_EQ(Call("PUT", "/v1/lookups/protocol-categories",
                 R"([{"id":"protocol_category:planung-intern","name":"Intern","sortOrder":1,"code":"a"}])")
                .status,
            204);
  EXPECT_EQ(Scalar("SELECT count(*) FROM template_assignment"), "0");
  Answer cats = Call("GET", "/v1/lookups/protocol-categories");
  ASSERT_EQ(cats.body.size(), 1u);
  EXPECT_EQ(cats.body.At(0).Get("name").string_or(""), "Intern");
}

// ---------------------------------------------------------------------------
// The connector status, outside the chain

using MCPStatusAPI = APITest;

TEST_F(MCPStatusAPI, FollowsTheSettingsSwitchAndAnswersOnlyGet) {
  // The handler is called directly on the pool, so the requests carry no actor and pass no
  // routing.
  http::Handler h = organisation::MCPStatusHandler(*pool_);
  auto call = [&](std::string method) {
    auto r = http::Request::Make(std::move(method), "/v1/mcp/status");
    EXPECT_TRUE(r.ok());
    http::Recorder rec;
    h(rec, *r);
    return rec.response();
  };
  // No setting row exists yet, so the first answer shows that a missing row counts as switched off
  // and is not an error.
  EXPECT_EQ(Scalar("SELECT count(*) FROM setting"), "0");
  http::Response off = call("GET");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, "{\"enabled\":false}\n");

  Exec("INSERT INTO setting (id, mcp_enabled) VALUES (1, true)");
  // The same handler object now answers differently, so the switch is read per request and not
  // when the handler is made.
  http::Response on = call("GET");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, "{\"enabled\":true}\n");

  // HEAD is in the list because it is refused like the others and not served as a GET without a
  // body.
  for (const char* method : {"POST", "HEAD", "PUT"}) {
    http::Response refused = call(method);
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(refused.headers.Get("Allow"), "GET") << method;
    EXPECT_EQ(refused.body, "") << method;
  }
}

}  // namespace
}  // namespace daze::frame::test
