// List filtering by shell pattern: the matcher, which members take part, the
// stage's rules on requests and answers, and a real company list through
// the whole chain.
#include <string>

#include "api/apigen/parts/companies.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "directory/partyrecords/rows.h"
#include "domains/parties/partystore/sql/queries.h"
#include "fixture.h"
#include "frame/chain.h"
#include "frame/list_filter.h"

namespace daze::frame::test {
namespace {

// "match", "no match" or the compile error; the text normalised first and
// on the fly must agree.
std::string Matches(std::string_view pattern, std::string_view text) {
  auto p = shellPattern::Compile(normalizeFnmatch(pattern));
  if (!p) return p.error().message();
  const bool whole = p->Match(normalizeFnmatch(text));
  if (whole != p->MatchNormalised(text)) return "normalised forms disagree";
  return whole ? "match" : "no match";
}

TEST(Fnmatch, PatternSyntaxAndMatching) {
  struct Case {
    std::string pattern, text, want;
  } cases[] = {
      {"*bau*", "Huber BAU GmbH", "match"},
      {"bau", "Bau", "match"},
      {"bau", "Bauer", "no match"},
      {"m?ller", "MÜLLER", "match"},  // one character, whatever its bytes
      {"ä*", "Ärger", "match"},
      {"[!a]", "b", "match"},
      {"[!a]", "A", "no match"},
      {"[^a]", "b", "match"},
      {"[a-c]x", "Bx", "match"},
      {"[a-c]x", "dx", "no match"},
      {"[ab-]", "", "syntax error in pattern"},
      {"*/2024", "Ref/2024", "match"},
      {"x[^y]", "X[!Y]", "no match"},  // the text's "[!" reads "[^" too
      {"x\\[^y\\]", "X[!Y]", "match"},
      {"*\xff", "ab\xff", "match"},  // an ill-formed byte matches only itself
      {"*\xff", "ab\u00ff", "no match"},
      {"?", "\xff", "match"},
      {"ref?2024", "ref/2024", "match"},  // a slash is a character like any other
      {"\\*", "*", "match"},
      {"\\*", "x", "no match"},
      {"[\\]]", "]", "match"},
      {"*a*b*c", "xaxbxc", "match"},
      {"*a*b*c", "xaxbxcx", "no match"},
      {"**", "", "match"},
      {"?", "", "no match"},
      {"[abc", "a", "syntax error in pattern"},
      {"[]", "a", "syntax error in pattern"},
      {"[-a]", "a", "syntax error in pattern"},
      {"[a-]", "a", "syntax error in pattern"},
      {"[!", "a", "syntax error in pattern"},
      {"abc\\", "abc", "syntax error in pattern"},
      {"[\xff]", "a", "syntax error in pattern"},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

TEST(Fnmatch, MembersThatTakePart) {
  const std::string id = ids::New();
  struct Case {
    std::string item, pattern;
    bool want;
  } cases[] = {
      {R"({"id":")" + id + R"("})", id, false},
      {R"({"companyId":")" + id + R"("})", "*", false},
      {R"({"vatId":"ATU123"})", "atu123", true},
      {R"({"bankTxId":"TX-1"})", "tx-1", true},
      {R"({"createdAt":"2024-01-01T00:00:00Z"})", "2024*", false},
      {R"({"updatedAt":"2024-01-01T00:00:00Z"})", "2024*", false},
      {R"({"issuedAt":"2024-01-01T00:00:00Z"})", "2024*", true},
      {R"({"isActive":false})", "false", true},
      {R"({"active":true})", "true", true},
      {R"({"sortOrder":3})", "3", true},
      {R"({"sort_order":3})", "3", true},
      {R"({"totalAmount":12.50})", "12.50", true},
      {R"({"amountCents":3})", "3", false},
      {R"({"photoUrl":"x","photo_sha":"x","accessToken":"x"})", "x", false},
      {R"({"addressee":{"name":"Bau"}})", "bau", true},
      {R"({"tags":[{"label":"Dach"}]})", "dach", true},
      {R"({"notes":["Dach"]})", "dach", true},
      {R"({"emails":["dach@example.org"]})", "*", false},
      {R"({"profession":"Zimmerei"})", "zimmerei", true},
      {R"({"propertyRef":"Top 4"})", "top 4", true},
      {R"({"trade":"Dach"})", "dach", false},
      {R"("Dach")", "dach", false},
      {R"(7)", "7", false},
  };
  for (const Case& c : cases) {
    auto item = json::Parse(c.item);
    ASSERT_TRUE(item.ok()) << c.item;
    auto p = shellPattern::Compile(normalizeFnmatch(c.pattern));
    ASSERT_TRUE(p.ok()) << c.pattern;
    EXPECT_EQ(fnmatchItem(*item, *p), c.want) << c.item << " ~ " << c.pattern;
  }
}

TEST(Fnmatch, ListPaths) {
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"/v1/companies", true},
      {"/v1/lookups/trades", true},
      {"/v1/time/days", true},
      {"/v1/companies/", false},
      {"/v1/companies/7", false},
      {"/v1/companies/7/contacts", true},
      {"/v1/document-blocks/7/shares", true},
      {"/v1/companies/7/photo", false},
      {"/v1/items", false},
      {"/v2/companies", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isFnmatchListPath(c.path), c.want) << c.path;
}

// The stage over an operation that answers `status` and `body` with a
// Content-Length and the usual line feed.
http::Response Filter(const std::string& method, const std::string& target, int status, const std::string& body) {
  http::Handler h = fnmatchListMiddleware([&](http::ResponseWriter& w, http::Request&) {
    w.header().Set("Content-Type", "application/json");
    w.header().Set("Content-Length", std::to_string(body.size() + 1));
    w.WriteHeader(status);
    (void)w.Write(body + "\n");
  });
  auto req = http::Request::Make(method, target);
  EXPECT_TRUE(req.ok());
  http::Recorder rec;
  h(rec, *req);
  return rec.response();
}

TEST(Fnmatch, WhichAnswersAreFiltered) {
  const std::string page = R"({"items":[{"name":"Dach"},{"name":"Holz"}],"limit":50,"offset":0,"total":7})";
  const std::string kept = R"({"items":[{"name":"Dach"}],"limit":50,"offset":0,"total":1})";
  struct Case {
    std::string name, method, target;
    int status;
    std::string body, want;  // want: the filtered body, "" when passed as it came
  } cases[] = {
      {"a page", "GET", "/v1/companies?fnmatch=dach", 200, page, kept},
      {"a nested list", "GET", "/v1/companies/7/contacts?fnmatch=%20dach%20", 200, page, kept},
      {"a bare array", "GET", "/v1/lookups/trades?fnmatch=D*", 200, R"([{"name":"Dach"},{"name":"Holz"}])",
       R"([{"name":"Dach"}])"},
      {"every item kept, still re-encoded", "GET", "/v1/companies?fnmatch=*", 200,
       R"({"total": 1, "items": [{"name": "Dach", "a": "<&>"}]})",
       R"({"items":[{"a":"\u003c\u0026\u003e","name":"Dach"}],"total":1})"},
      {"a page without total keeps its members", "GET", "/v1/holidays?fnmatch=x", 200,
       R"({"countryCode":"AT","items":[{"name":"Dach"}],"provider":"p","subdivisionCode":"AT-9"})",
       R"({"countryCode":"AT","items":[],"provider":"p","subdivisionCode":"AT-9"})"},
      {"an object without items", "GET", "/v1/companies?fnmatch=x", 200, R"({"name":"Dach"})", ""},
      {"not JSON", "GET", "/v1/companies?fnmatch=x", 200, "Dach", ""},
      {"null", "GET", "/v1/companies?fnmatch=x", 200, "null", ""},
      {"blanks only", "GET", "/v1/companies?fnmatch=+++", 200, page, ""},
      {"no pattern", "GET", "/v1/companies", 200, page, ""},
      {"POST", "POST", "/v1/companies?fnmatch=dach", 200, page, ""},
      {"HEAD", "HEAD", "/v1/companies?fnmatch=dach", 200, page, ""},
      {"an item read", "GET", "/v1/companies/7?fnmatch=dach", 200, page, ""},
      {"a root with a trailing slash", "GET", "/v1/companies/?fnmatch=dach", 200, page, ""},
      {"another status", "GET", "/v1/companies?fnmatch=dach", 404, page, ""},
  };
  for (const Case& c : cases) {
    http::Response r = Filter(c.method, c.target, c.status, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(r.body, c.body + "\n") << c.name;
      EXPECT_EQ(r.headers.Get("Content-Length"), std::to_string(c.body.size() + 1)) << c.name;
      continue;
    }
    EXPECT_EQ(r.body, c.want) << c.name;
    EXPECT_FALSE(r.headers.Has("Content-Length")) << c.name;
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/json") << c.name;
  }
}

TEST(Fnmatch, RefusedPatterns) {
  std::string umlauts;  // 300 characters of two bytes each
  for (int i = 0; i < 300; ++i) umlauts += "ä";
  struct Case {
    std::string pattern, detail;  // detail "": the operation runs
  } cases[] = {
      {std::string(300, 'a'), ""},
      {umlauts, ""},
      {std::string(301, 'a'), "fnmatch must not exceed 300 characters"},
      {"[abc", "fnmatch is not a valid shell pattern: syntax error in pattern"},
  };
  for (const Case& c : cases) {
    http::Response r = Filter("GET", "/v1/companies?fnmatch=" + http::QueryEscape(c.pattern), 200, "[]");
    if (c.detail.empty()) {
      EXPECT_EQ(r.status, 200) << c.pattern.size();
      continue;
    }
    EXPECT_EQ(r.status, 400) << c.pattern;
    auto doc = json::Parse(r.body);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->Get("code").string_or(""), "validation_failed");
    EXPECT_EQ(doc->Get("title").string_or(""), "Validation failed");
    EXPECT_EQ(doc->Get("detail").string_or(""), c.detail);
  }
}

// A company list that is the real one, served in place of the companies
// part.
class ListingServer final : public apigen::CompaniesServer {
 public:
  explicit ListingServer(const dbx::Handle& q) : Q(q) {}
  const dbx::Handle& Q;
  apigen::Reply ListCompanies(const Context& ctx, apigen::ListCompaniesRequestObject& r) override {
    auto rows = partyrecords::sql::Queries(Q.db()).ListCompanies(ctx,
                                            {.Limit = static_cast<int32_t>(r.Params.Limit.value_or(50)),
                                             .Offset = static_cast<int32_t>(r.Params.Offset.value_or(0)),
                                             .Q = r.Params.Q});
    if (!rows) return rows.error();
    auto total = partystore::sql::Queries(Q.db()).CountCompanies(ctx, r.Params.Q);
    if (!total) return total.error();
    apigen::ListCompanies200JSONResponse out;
    out.Body.Limit = r.Params.Limit.value_or(50);
    out.Body.Offset = r.Params.Offset.value_or(0);
    out.Body.Total = *total;
    out.Body.Items.emplace();
    for (const partyrecords::sql::CompanyView& row : *rows) {
      apigen::Company c;
      c.Id = row.ID;
      c.Addressee.Name = row.Name;
      c.Addressee.LegalName = row.LegalName;
      c.Addressee.VatId = row.VatID;
      c.Profession = row.Profession;
      c.Audit = apigen::Audit{.CreatedAt = FormatRFC3339(row.CreatedAt)};
      out.Body.Items->push_back(std::move(c));
    }
    return out;
  }
};

using Filtering = HandlersTest;

TEST_F(Filtering, TheCompanyListThroughTheChain) {
  NewCompany("Dachbau Huber GmbH");
  NewCompany("Holz Maier");
  NewCompany("Bau");
  const std::string vat = NewCompany("Glas Berger");
  Exec("UPDATE addressee SET vat_id = 'ATU-BAU-1' WHERE id = (SELECT addressee_id FROM company WHERE id = " +
       Quoted(vat) + ")");
  Server srv(pool(), "off", blob::Store("blobs"), conf::Defaults<processconfig::Config>());
  ListingServer listing(srv.Q);
  srv.Operations.Companies = &listing;
  http::Handler chain = HandlerForServer(srv);

  auto names = [&](const std::string& query, int64_t* total = nullptr) {
    auto req = http::Request::Make("GET", "/v1/companies?" + query);
    EXPECT_TRUE(req.ok());
    req->ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
    http::Recorder rec;
    chain(rec, *req);
    EXPECT_EQ(rec.response().status, 200) << query << " " << rec.response().body;
    auto doc = json::Parse(rec.response().body);
    if (!doc.ok()) return std::string("not JSON");
    if (total) {
      *total = doc->Get("total").as_int64().value_or(-1);
      EXPECT_EQ(doc->Get("limit").as_int64(), 2) << query;
      EXPECT_EQ(doc->Get("offset").as_int64(), 1) << query;
    }
    std::string out;
    for (const json::Value& c : *doc->Get("items").as_array()) {
      out += std::string(c.Get("addressee").Get("name").string_or("?")) + ";";
    }
    return out;
  };
  // Sorted by name: Bau, Dachbau Huber GmbH, Firm, Glas Berger, Holz Maier;
  // the last but one takes part through its VAT id.
  EXPECT_EQ(names("limit=50&fnmatch=*bau*"), "Bau;Dachbau Huber GmbH;Glas Berger;");
  EXPECT_EQ(names("limit=50&fnmatch=bau"), "Bau;");
  EXPECT_EQ(names("limit=50&fnmatch=[!b]*"), names("limit=50&fnmatch=[^b]*"));
  EXPECT_EQ(names("limit=50&fnmatch=[^b]*"), "Dachbau Huber GmbH;Firm;Glas Berger;Holz Maier;");
  // The page is the operation's: the filter keeps what it finds on it.
  int64_t total = 0;
  EXPECT_EQ(names("limit=2&offset=1&fnmatch=*bau*", &total), "Dachbau Huber GmbH;");
  EXPECT_EQ(total, 1);
  EXPECT_EQ(names("limit=2&offset=1", &total), "Dachbau Huber GmbH;Firm;");
  EXPECT_EQ(total, 5);
}

}  // namespace
}  // namespace daze::frame::test
