// Companies and contacts over HTTP: the checks of create and update, the
// unique legal-name key, full updates that replace every member, deletes with
// their reference guards and search entries, lists, and the version-checked
// merge patch.
#include <algorithm>
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "frame/helpers.h"

namespace daze::frame::test {
namespace {

std::string PartyStr(const json::Value& v) { return std::string(v.string_or("<none>")); }

std::string PartyEncoded(const json::Value& v) {
  auto s = json::Encode(v, {.order = json::Order::kSorted});
  return s.ok() ? *s : "";
}

class PartiesAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    const std::string person = ids::New();
    employee = ids::New();
    Exec("INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + person + "', 'Clerk', now(), now())");
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" + person +
         "', now(), now())");
    actor = employee;
  }

  // A company created through the API; its id.
  std::string NewCompany(const std::string& body) {
    Answer a = Call("POST", "/v1/companies", body);
    EXPECT_EQ(a.status, 201) << body << " " << a.detail();
    return PartyStr(a.body.Get("id"));
  }
  std::string NewContact(const std::string& company, const std::string& last, const std::string& first = "Eva") {
    Answer a = Call("POST", "/v1/contacts",
                    R"({"companyId":")" + company + R"(","lastName":")" + last + R"(","firstName":")" + first + R"("})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return PartyStr(a.body.Get("id"));
  }
  Answer Patch(const std::string& path, const std::string& token, const std::string& body) {
    return Call("PATCH", path, body,
                {{"Content-Type", "application/merge-patch+json"}, {"X-Nuv-Expected-Updated-At", token}});
  }
  std::string Token(const std::string& path) { return PartyStr(Call("GET", path).body.Get("audit").Get("updatedAt")); }
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }

  std::string employee;
};

std::string Named(const std::string& name, const std::string& legal) {
  return R"({"addressee":{"name":")" + name + R"(","legalName":")" + legal + R"("}})";
}

// Every answer that holds a company or a contact carries its audit block
// with the version a merge patch names (and the chain holds each answer to
// the contract, which requires the block).
TEST_F(PartiesAPI, EveryCompanyAndContactAnswerCarriesItsVersion) {
  const std::string company = NewCompany(Named("Nordbau", "Nordbau GmbH"));
  const std::string contact = NewContact(company, "Berger");
  struct Case {
    std::string method, path, body;
    std::string records;  // "" for the answer itself, else the member listing them
  };
  const Case cases[] = {
      {"GET", "/v1/companies/" + company, "", ""},
      {"GET", "/v1/companies", "", "items"},
      {"PUT", "/v1/companies/" + company, Named("Nordbau", "Nordbau GmbH"), ""},
      {"GET", "/v1/companies/" + company + "/contacts", "", "items"},
      {"GET", "/v1/contacts/" + contact, "", ""},
      {"GET", "/v1/contacts", "", "items"},
      {"PUT", "/v1/contacts/" + contact, R"({"companyId":")" + company + R"(","lastName":"Berger"})", ""},
  };
  for (const Case& c : cases) {
    Answer a = Call(c.method, c.path, c.body);
    ASSERT_EQ(a.status, 200) << c.method << " " << c.path << " " << a.detail();
    std::vector<const json::Value*> records;
    if (c.records.empty()) records.push_back(&a.body);
    for (size_t i = 0; !c.records.empty() && i < a.body.Get(c.records).size(); ++i) {
      records.push_back(&a.body.Get(c.records).At(i));
    }
    EXPECT_FALSE(records.empty()) << c.path;
    for (const json::Value* r : records) {
      EXPECT_FALSE(PartyStr(r->Get("audit").Get("updatedAt")).empty()) << c.method << " " << c.path;
    }
  }
  Answer patched = Patch("/v1/companies/" + company, Token("/v1/companies/" + company), R"({"profession":"Bau"})");
  ASSERT_EQ(patched.status, 200) << patched.detail();
  EXPECT_EQ(PartyStr(patched.body.Get("audit").Get("updatedAt")), Token("/v1/companies/" + company));
  Answer parties = Call("GET", "/v1/parties");
  ASSERT_EQ(parties.status, 200) << parties.detail();
  int seen = 0;
  for (size_t i = 0; i < parties.body.Get("items").size(); ++i) {
    const json::Value& p = parties.body.Get("items").At(i);
    for (const char* kind : {"company", "person"}) {
      if (!p.Contains(kind) || p.Get(kind).is_null()) continue;
      EXPECT_FALSE(PartyStr(p.Get(kind).Get("audit").Get("updatedAt")).empty()) << kind;
      ++seen;
    }
  }
  EXPECT_GE(seen, 2);
}

TEST_F(PartiesAPI, CompanyNameAndLegalNameKey) {
  const std::string nordbau = NewCompany(Named("Nordbau", "Nordbau GmbH"));
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"addressee":{"name":"  "}})", "400 addressee.name is required"},
      {R"({"addressee":{"legalName":"X"}})", "400 addressee.name is required"},
      {Named("Other", " nordbau gmbh "), "409 company legal name already exists"},
      {Named("Other", "NORDBAU GMBH"), "409 company legal name already exists"},
      {Named("Two blanks", "Nordbau  GmbH"), "201"},
      {Named("Blank one", "   "), "201"},
      {Named("Blank two", "   "), "201"},
      {R"({"addressee":{"name":"None"}})", "201"},
  };
  for (const Case& c : cases) {
    const int before = Count("SELECT count(*) FROM company");
    Answer a = Call("POST", "/v1/companies", c.body);
    EXPECT_EQ(a.brief(), c.want) << c.body;
    EXPECT_EQ(Count("SELECT count(*) FROM company"), before + (a.status == 201 ? 1 : 0)) << c.body;
  }
  // Its own legal name does not conflict on a full update; another's does.
  EXPECT_EQ(Call("PUT", "/v1/companies/" + nordbau, Named("Nordbau", " Nordbau GmbH")).status, 200);
  const std::string other = NewCompany(Named("Süd", "Süd AG"));
  EXPECT_EQ(Call("PUT", "/v1/companies/" + other, Named("Süd", "nordbau gmbh")).brief(),
            "409 company legal name already exists");
  // A deleted company's key is free again.
  ASSERT_EQ(Call("DELETE", "/v1/companies/" + nordbau).status, 204);
  EXPECT_EQ(Call("POST", "/v1/companies", Named("New", "Nordbau GmbH")).status, 201);
}

TEST_F(PartiesAPI, CompanyFullUpdateReplacesEveryMemberAndKeepsThePhoto) {
  const std::string id = NewCompany(R"({"addressee":{"name":"Alt","address":{"city":"Graz"}},
    "contactDetails":{"phone":"+43 1"},"profession":"Dach","contactNote":"n"})");
  const std::string old_details = Scalar("SELECT contact_details_id FROM company WHERE id = '" + id + "'");
  Exec("UPDATE company SET photo_sha = 'abc', photo_width = 10, photo_height = 10 WHERE id = '" + id + "'");

  Answer a = Call("PUT", "/v1/companies/" + id, R"({"addressee":{"name":"Neu","address":{}}})");
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_TRUE(a.body.Get("contactDetails").is_null());
  for (const char* m : {"profession", "contactNote", "deletedAt"}) EXPECT_TRUE(a.body.Get(m).is_null()) << m;
  EXPECT_EQ(PartyEncoded(a.body.Get("addressee").Get("address")),
            R"({"city":null,"country":null,"line1":null,"line2":null,"postalCode":null,"street":null})");
  EXPECT_EQ(PartyEncoded(a.body.Get("photo")), R"({"crop":null,"height":10,"sha":"abc","source":null,"width":10})");
  EXPECT_EQ(PartyStr(a.body.Get("audit").Get("updatedById")), employee);
  EXPECT_EQ(Count("SELECT count(*) FROM contact_details WHERE id = '" + old_details + "'"), 1);
  EXPECT_EQ(PartyEncoded(Call("GET", "/v1/companies/" + id).body), PartyEncoded(a.body));
  EXPECT_EQ(Scalar("SELECT text FROM search_document WHERE entity_id = '" + id + "'"), "Neu");

  EXPECT_EQ(Call("PUT", "/v1/companies/" + ids::New(), Named("X", "")).brief(), "404 company not found");
  EXPECT_EQ(Call("GET", "/v1/companies/" + ids::New()).brief(), "404 company not found");
}

TEST_F(PartiesAPI, CompanyDeleteGuardAndSearchEntry) {
  const std::string id = NewCompany(Named("Holzbau", "Holzbau KG"));
  const std::string contact = NewContact(id, "Maier");
  const std::string entries = "SELECT count(*) FROM search_document WHERE entity_id IN ('" + id + "', '" + contact + "')";
  EXPECT_EQ(Count(entries), 2);
  EXPECT_EQ(Call("DELETE", "/v1/companies/" + id).brief(),
            "409 company is referenced by contacts, projects, documents, or other records");
  ASSERT_EQ(Call("DELETE", "/v1/contacts/" + contact).status, 204);
  EXPECT_EQ(Count(entries), 1);
  ASSERT_EQ(Call("DELETE", "/v1/companies/" + id).status, 204);
  EXPECT_EQ(Count(entries), 0);
  EXPECT_EQ(Scalar("SELECT updated_by_id FROM company WHERE id = '" + id + "'"), employee);
  EXPECT_EQ(Call("DELETE", "/v1/companies/" + id).brief(), "404 company not found");
  EXPECT_EQ(Call("GET", "/v1/companies/" + id).brief(), "404 company not found");
}

TEST_F(PartiesAPI, CompanyListFilterAndWindow) {
  for (const char* name : {"Alpha", "Beta Bau", "Gamma Bau"}) NewCompany(Named(name, ""));
  struct Case {
    std::string query;
    int total, items, limit, offset;
  } cases[] = {
      {"", 3, 3, 50, 0},
      {"?q=%20bau%20", 2, 2, 50, 0},
      {"?q=%20%20", 3, 3, 50, 0},
      {"?limit=1&offset=1", 3, 1, 1, 1},
      {"?limit=2&offset=5", 3, 0, 2, 5},
  };
  for (const Case& c : cases) {
    Answer a = Call("GET", "/v1/companies" + c.query);
    ASSERT_EQ(a.status, 200) << c.query << " " << a.detail();
    EXPECT_EQ(a.body.Get("total").as_int64(), c.total) << c.query;
    EXPECT_TRUE(a.body.Get("items").is_array()) << c.query;
    EXPECT_EQ(a.body.Get("items").size(), size_t(c.items)) << c.query;
    EXPECT_EQ(a.body.Get("limit").as_int64(), c.limit) << c.query;
    EXPECT_EQ(a.body.Get("offset").as_int64(), c.offset) << c.query;
  }
  EXPECT_EQ(PartyStr(Call("GET", "/v1/companies?limit=1").body.Get("items").At(0).Get("addressee").Get("name")), "Alpha");
}

// Without a search text the lists run a page statement of their own; each
// window of it holds the rows the searched statement gives for a text that
// every live row matches, in the same order: ties of a name by id, deleted
// companies and the contacts of deleted companies left out.
TEST_F(PartiesAPI, TheDefaultPageIsTheSearchedPageOfEveryRow) {
  std::vector<std::string> companies;
  for (const char* name : {"Bau Zenz", "Bau Adam", "bau adam", "Bau Adam", "Holzbau", "Bau Gone", "Dachbau"}) {
    companies.push_back(NewCompany(Named(name, "")));
  }
  const std::string gone = companies[5];
  for (size_t i = 0; i < companies.size(); ++i) {
    NewContact(companies[i], i % 2 == 0 ? "Huber" : "Adler", i % 3 == 0 ? "Eva" : "Anna");
  }
  NewContact(gone, "Aaron");
  Exec("UPDATE company SET deleted_at = now() WHERE id = '" + gone + "'");
  const struct {
    std::string path;
    size_t rows;
  } lists[] = {{"/v1/companies", 6}, {"/v1/contacts", 6}};
  const struct {
    int limit, offset;
  } windows[] = {{50, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 5}, {2, 6}, {10, 40}};
  for (const auto& l : lists) {
    for (const auto& w : windows) {
      const std::string window = "limit=" + std::to_string(w.limit) + "&offset=" + std::to_string(w.offset);
      Answer page = Call("GET", l.path + "?" + window);
      Answer searched = Call("GET", l.path + "?q=bau&" + window);
      ASSERT_EQ(page.status, 200) << l.path << " " << window << " " << page.detail();
      ASSERT_EQ(searched.status, 200) << l.path << " " << window << " " << searched.detail();
      const size_t want = w.offset >= int(l.rows) ? 0 : std::min<size_t>(w.limit, l.rows - w.offset);
      EXPECT_EQ(page.body.Get("items").size(), want) << l.path << " " << window;
      EXPECT_EQ(PartyEncoded(page.body.Get("items")), PartyEncoded(searched.body.Get("items"))) << l.path << " " << window;
      EXPECT_EQ(page.body.Get("total").as_int64(), int64_t(l.rows)) << l.path << " " << window;
    }
  }
}

TEST_F(PartiesAPI, ContactChecksOnCreateAndUpdate) {
  const std::string company = NewCompany(Named("Firma", ""));
  const std::string gone = NewCompany(Named("Gone", ""));
  ASSERT_EQ(Call("DELETE", "/v1/companies/" + gone).status, 204);
  const std::string contact = NewContact(company, "Huber");
  struct Case {
    std::string method, path, body, want;
  } cases[] = {
      {"POST", "/v1/contacts", R"({"companyId":"  ","lastName":"  "})", "400 companyId is required"},
      {"POST", "/v1/contacts", R"({"companyId":")" + gone + R"(","lastName":"X"})", "404 company not found"},
      {"POST", "/v1/contacts", R"({"companyId":")" + company + R"(","lastName":"  "})", "400 lastName is required"},
      {"PUT", "/v1/contacts/" + contact, R"({"companyId":"  ","lastName":"  "})", "400 lastName is required"},
      {"PUT", "/v1/contacts/" + contact, R"({"companyId":" ","lastName":"X"})", "400 companyId is required"},
      {"PUT", "/v1/contacts/" + contact, R"({"companyId":")" + gone + R"(","lastName":"X"})", "404 company not found"},
      {"PUT", "/v1/contacts/" + ids::New(), R"({"companyId":")" + company + R"(","lastName":"X"})",
       "404 contact not found"},
  };
  for (const Case& c : cases) {
    const int before = Count("SELECT count(*) FROM contact");
    EXPECT_EQ(Call(c.method, c.path, c.body).brief(), c.want) << c.method << " " << c.body;
    EXPECT_EQ(Count("SELECT count(*) FROM contact"), before) << c.body;
  }

  Answer a = Call("POST", "/v1/contacts", R"({"companyId":" )" + company +
                                              R"( ","lastName":"  Berger ","firstName":" Anna ","gender":"female",
    "address":{"city":"Linz"},"contactDetails":{"email":"a@b.example"}})");
  ASSERT_EQ(a.status, 201) << a.detail();
  EXPECT_EQ(PartyStr(a.body.Get("lastName")), "Berger");
  EXPECT_EQ(PartyStr(a.body.Get("firstName")), " Anna ");
  EXPECT_EQ(PartyStr(a.body.Get("companyId")), company);
  EXPECT_EQ(PartyStr(a.body.Get("companyName")), "Firma");
  EXPECT_EQ(PartyStr(a.body.Get("address").Get("city")), "Linz");
  EXPECT_TRUE(a.body.Get("deletedAt").is_null());
  const std::string id = PartyStr(a.body.Get("id"));

  // A full update without address or details leaves neither.
  Answer u = Call("PUT", "/v1/contacts/" + id, R"({"companyId":")" + company + R"(","lastName":"Berger"})");
  ASSERT_EQ(u.status, 200) << u.detail();
  for (const char* m : {"address", "contactDetails", "firstName", "gender"}) EXPECT_TRUE(u.body.Get(m).is_null()) << m;
  EXPECT_EQ(PartyStr(u.body.Get("audit").Get("updatedById")), employee);
}

TEST_F(PartiesAPI, ContactListsAndVisibility) {
  const std::string holz = NewCompany(Named("Holzwerk", ""));
  const std::string stein = NewCompany(Named("Steinmetz", ""));
  const std::string empty = NewCompany(Named("Leer", ""));
  NewContact(holz, "Adler");
  NewContact(holz, "Berg");
  const std::string hidden = NewContact(stein, "Stein");
  struct Case {
    std::string path;
    int total;
  } cases[] = {
      {"/v1/contacts", 3},
      {"/v1/contacts?q=holzw", 2},  // the company's name
      {"/v1/contacts?q=ADLER", 1},
      {"/v1/companies/" + holz + "/contacts", 2},
      {"/v1/companies/" + empty + "/contacts", 0},
  };
  for (const Case& c : cases) {
    Answer a = Call("GET", c.path);
    ASSERT_EQ(a.status, 200) << c.path << " " << a.detail();
    EXPECT_EQ(a.body.Get("total").as_int64(), c.total) << c.path;
    EXPECT_EQ(a.body.Get("items").size(), size_t(c.total)) << c.path;
    EXPECT_TRUE(a.body.Get("items").is_array()) << c.path;
  }
  // A contact of a deleted company is gone from reads and lists.
  Exec("UPDATE company SET deleted_at = now() WHERE id = '" + stein + "'");
  EXPECT_EQ(Call("GET", "/v1/contacts/" + hidden).brief(), "404 contact not found");
  EXPECT_EQ(Call("GET", "/v1/contacts").body.Get("total").as_int64(), 2);
  EXPECT_EQ(Call("GET", "/v1/companies/" + stein + "/contacts").brief(), "404 company not found");
}

TEST_F(PartiesAPI, ContactNamedOnALiveInvoiceCannotBeDeleted) {
  const std::string company = NewCompany(Named("Kunde", ""));
  const std::string contact = NewContact(company, "Kauf");
  const std::string doc = ids::New(), invoice = ids::New(), project = ids::New();
  Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
       "', 'P-1', 'Site', now(), now())");
  Exec("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + doc + "', 'invoice', now(), now())");
  Exec("INSERT INTO invoice (id, document_id, status, project_id, created_at, updated_at) VALUES ('" + invoice +
       "', '" + doc + "', 'open', '" + project + "', now(), now())");
  Exec("INSERT INTO invoice_party (invoice_id, contact_id, name, created_at, updated_at) VALUES ('" + invoice + "', '" +
       contact + "', 'K', now(), now())");
  EXPECT_EQ(Call("DELETE", "/v1/contacts/" + contact).brief(), "409 contact is referenced by documents or other records");
  Exec("UPDATE invoice SET deleted_at = now() WHERE id = '" + invoice + "'");
  EXPECT_EQ(Call("DELETE", "/v1/contacts/" + contact).status, 204);
  EXPECT_EQ(Call("DELETE", "/v1/contacts/" + contact).brief(), "404 contact not found");
}

TEST_F(PartiesAPI, PatchRefusals) {
  const std::string company = NewCompany(Named("Patchbau", "Patchbau AG"));
  NewCompany(Named("Taken", "Taken AG"));
  const std::string contact = NewContact(company, "Patch");
  const std::string cpath = "/v1/companies/" + company, ppath = "/v1/contacts/" + contact;
  const std::string ctoken = Token(cpath), ptoken = Token(ppath);
  struct Case {
    std::string path, token, body, want;
  } cases[] = {
      {cpath, ctoken, R"({"addressee":{"name":" "}})", "400 addressee.name is required"},
      {cpath, ctoken, R"({"addressee":{"legalName":" taken ag"}})", "409 company legal name already exists"},
      {"/v1/companies/" + ids::New(), ctoken, R"({"profession":"x"})", "404 company not found"},
      {ppath, ptoken, R"({"lastName":"  "})", "400 lastName is required"},
      {ppath, ptoken, R"({"companyId":" "})", "400 companyId is required"},
      {ppath, ptoken, R"({"companyId":")" + ids::New() + R"("})", "404 company not found"},
      {"/v1/contacts/" + ids::New(), ptoken, R"({"note":"x"})", "404 contact not found"},
  };
  const std::string versions = "SELECT (SELECT updated_at FROM company WHERE id = '" + company +
                               "')::text || (SELECT updated_at FROM contact WHERE id = '" + contact + "')::text";
  const std::string before = Scalar(versions);
  for (const Case& c : cases) EXPECT_EQ(Patch(c.path, c.token, c.body).brief(), c.want) << c.body;
  EXPECT_EQ(Scalar(versions), before);
}

TEST_F(PartiesAPI, PatchCompanyMergesAndMovesTheVersion) {
  const std::string id = NewCompany(R"({"addressee":{"name":"Merge","legalName":"Merge AG","vatId":"ATU1",
    "address":{"city":"Wels"}},"contactDetails":{"phone":"1"},"profession":"Bau"})");
  const std::string path = "/v1/companies/" + id;
  std::string token = Token(path);

  Answer a = Patch(path, token, R"({"addressee":{"vatId":"ATU2","legalName":null},"contactDetails":null})");
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(PartyStr(a.body.Get("addressee").Get("vatId")), "ATU2");
  EXPECT_EQ(PartyStr(a.body.Get("addressee").Get("name")), "Merge");
  EXPECT_EQ(PartyStr(a.body.Get("addressee").Get("address").Get("city")), "Wels");
  EXPECT_TRUE(a.body.Get("addressee").Get("legalName").is_null());
  EXPECT_TRUE(a.body.Get("contactDetails").is_null());
  EXPECT_EQ(PartyStr(a.body.Get("profession")), "Bau");
  EXPECT_EQ(PartyStr(a.body.Get("audit").Get("updatedById")), employee);
  EXPECT_EQ(Scalar("SELECT coalesce(legal_name_key, '-') FROM company WHERE id = '" + id + "'"), "-");
  EXPECT_EQ(Scalar("SELECT text FROM search_document WHERE entity_id = '" + id + "'"),
            "Merge\nWels\nATU2\nBau");

  // Repeating the values still answers 200 with a new version; the old
  // token is then stale.
  const std::string next = PartyStr(a.body.Get("audit").Get("updatedAt"));
  Answer again = Patch(path, next, R"({"profession":"Bau"})");
  ASSERT_EQ(again.status, 200) << again.detail();
  EXPECT_NE(PartyStr(again.body.Get("audit").Get("updatedAt")), next);
  EXPECT_EQ(Patch(path, next, R"({"profession":"Bau"})").brief(),
            "409 company changed since it was loaded; reload and retry");
}

TEST_F(PartiesAPI, PatchContactMovesAndRemoves) {
  const std::string from = NewCompany(Named("Von", "")), to = NewCompany(Named("Nach", ""));
  Answer created = Call("POST", "/v1/contacts", R"({"companyId":")" + from + R"(","lastName":"Wander",
    "firstName":"Max","address":{"street":"Gasse 1"},"note":"n"})");
  ASSERT_EQ(created.status, 201);
  const std::string path = "/v1/contacts/" + PartyStr(created.body.Get("id"));
  Answer a = Patch(path, Token(path), R"({"companyId":")" + to + R"(","address":null,"firstName":null,
    "lastName":" Wanderer "})");
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(PartyStr(a.body.Get("companyId")), to);
  EXPECT_EQ(PartyStr(a.body.Get("companyName")), "Nach");
  EXPECT_EQ(PartyStr(a.body.Get("lastName")), "Wanderer");
  EXPECT_EQ(PartyStr(a.body.Get("note")), "n");
  EXPECT_TRUE(a.body.Get("address").is_null());
  EXPECT_TRUE(a.body.Get("firstName").is_null());
  EXPECT_EQ(Call("GET", "/v1/companies/" + to + "/contacts").body.Get("total").as_int64(), 1);
}

// The clock stands still before the stored versions, so "now" never lies
// after the token.
SysTime LongAgo() { return SysTime(std::chrono::seconds(1000000000)); }

TEST_F(PartiesAPI, PatchVersionToken) {
  const std::string company = NewCompany(Named("Token", ""));
  const std::string contact = NewContact(company, "Token");
  for (const std::string& path : {"/v1/companies/" + company, "/v1/contacts/" + contact}) {
    const bool is_company = path.starts_with("/v1/companies");
    const std::string conflict = std::string("409 ") + (is_company ? "company" : "contact") +
                                 " changed since it was loaded; reload and retry";
    const std::string body = is_company ? R"({"profession":"p"})" : R"({"note":"p"})";
    const std::string search =
        "SELECT text FROM search_document WHERE entity_id = '" + path.substr(path.rfind('/') + 1) + "'";
    const std::string indexed = Scalar(search);
    // One microsecond older than stored: refused, nothing written.
    Exec("UPDATE company SET updated_at = '2026-03-01T10:00:00.000002Z' WHERE id = '" + company + "'");
    Exec("UPDATE contact SET updated_at = '2026-03-01T10:00:00.000002Z' WHERE id = '" + contact + "'");
    EXPECT_EQ(Patch(path, "2026-03-01T10:00:00.000001Z", body).brief(), conflict);
    EXPECT_EQ(Scalar(search), indexed);
    // Without a fraction the token matches only a zero fraction.
    EXPECT_EQ(Patch(path, "2026-03-01T10:00:00Z", body).brief(), conflict);

    // Two patches with the same token while the clock lags: the second is
    // refused because the first moved the version past the token.
    SetClock(LongAgo);
    Answer first = Patch(path, "2026-03-01T11:00:00.000002+01:00", body);
    Answer second = Patch(path, "2026-03-01T10:00:00.000002Z", body);
    SetClock(nullptr);
    EXPECT_EQ(first.status, 200) << first.detail();
    EXPECT_EQ(PartyStr(first.body.Get("audit").Get("updatedAt")), "2026-03-01T10:00:00.000003Z");
    EXPECT_EQ(second.brief(), conflict);

    Exec("UPDATE company SET updated_at = '2026-03-01T10:00:00Z' WHERE id = '" + company + "'");
    Exec("UPDATE contact SET updated_at = '2026-03-01T10:00:00Z' WHERE id = '" + contact + "'");
    EXPECT_EQ(Patch(path, "2026-03-01T10:00:00Z", body).status, 200) << path;
  }
}

}  // namespace
}  // namespace daze::frame::test
