// The verification against a scripted server that shows one fault at a
// time, and a seeded server that passes.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "cmd/seed/seed.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using scriptserver::Reply;
using scriptserver::Request;

// Without a query, find returns npos and substr then yields the whole target.
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// A server whose lists are empty except the invoices given; single
// projects and companies are readable.
struct Fake {
  // Rows are found by searching their text, so they must be written compactly, with "id":"..." and
  // no spaces.
  std::vector<std::string> invoices;          // list rows, as JSON
  std::string pdf = "%PDF-1.7\n";             // every PDF's body
  std::map<std::string, Reply> overrides;     // by path, without the query
  // Declared last, so the fields its handler reads are built before the server and destroyed after
  // it. The handler holds this, so a Fake must stay where it was created.
  scriptserver::Server srv{[this](const Request& r) { return Answer(r); }};

  // The order of the branches decides: an override wins over everything, and the invoice prefix is
  // tested before the /pdf suffix, so a PDF path below /v1/invoices/ would get a 404. Paths that
  // match nothing fall through to an empty list.
  Reply Answer(const Request& r) {
    const std::string path = PathOf(r.target);
    if (auto it = overrides.find(path); it != overrides.end()) return it->second;
    if (path == "/v1/invoices") {
      std::string items;
      for (const std::string& i : invoices) items += (items.empty() ? "" : ",") + i;
      // total equals the number of rows sent, so the first page already holds the complete list.
      return {.status = 200, .body = fmt::format(R"({{"items":[{}],"total":{}}})", items, invoices.size())};
    }
    if (path.starts_with("/v1/invoices/")) {
      const std::string id = path.substr(13);
      for (const std::string& i : invoices) {
        // The quotes are part of the search: i1 does not match a row with i10, and "documentId" is
        // not mistaken for "id".
        if (i.find("\"id\":\"" + id + "\"") != std::string::npos) return {.status = 200, .body = i};
      }
      return {.status = 404, .body = "{}"};
    }
    if (path.ends_with("/pdf")) return {.status = 200, .body = pdf};
    if (path.starts_with("/v1/projects/") || path.starts_with("/v1/companies/")) return {.status = 200, .body = "{}"};
    return {.status = 200, .body = R"({"items":[],"total":0})"};
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const Request& r : srv.Requests()) out.push_back(PathOf(r.target));
    return out;
  }
};

std::string Invoice(const std::string& id, const std::string& direction, const std::string& status,
                    const std::string& number) {
  // Doubled braces are fmt's escape for a literal one. The id must stay the first member, because
  // a test cuts it out by position. An empty number becomes JSON null, and no amounts are written.
  return fmt::format(
      R"({{"id":"{}","number":{},"status":"{}","documentId":"doc-{}","meta":{{"direction":"{}","projectId":"pr1"}},)"
      R"("party":{{"recipient":{{"companyId":"co1"}}}}}})",
      id, number.empty() ? "null" : "\"" + number + "\"", status, id, direction);
}

TEST(Verify, FaultsAreCollectedOneLineEach) {
  // pdf_documents counts PDFs that were examined, whether or not they passed, so the three-byte
  // one still gives 1. In the incoming case i3 is issued without a number and causes no failure:
  // that rule is tested for outgoing invoices. The case with i4 yields two failures from one
  // invoice, in a fixed order, and the 500 case shows that the body is trimmed in the message.
  struct Case {
    std::string name;
    std::vector<std::string> invoices;
    std::string pdf;
    std::map<std::string, Reply> overrides;
    std::vector<std::string> failures;
    bool pdf_checked;
    int64_t pdf_documents;
  } cases[] = {
      {"no invoices", {}, "%PDF", {}, {}, false, 0},
      {"a bare magic passes", {Invoice("i1", "outgoing", "issued", "R-1")}, "%PDF", {}, {}, true, 1},
      {"a three-byte PDF fails and counts",
       {Invoice("i1", "outgoing", "issued", "R-1")},
       "%PD",
       {},
       {"get pdf i1 did not return PDF magic bytes"},
       true,
       1},
      {"an open incoming invoice with a number",
       {Invoice("i2", "incoming", "open", "E-7"), Invoice("i3", "incoming", "issued", "")},
       "%PDF",
       {},
       {"open document i2 has number \"E-7\""},
       true,
       1},
      {"an issued outgoing invoice without number",
       {Invoice("i4", "outgoing", "issued", "")},
       "%PDF",
       {{"/v1/companies/co1", Reply{.status = 404, .body = "{}"}}},
       {"issued document i4 has no number", "invoice i4 recipient co1 not readable (status=404 err=<nil>)"},
       true,
       1},
      {"one page answering 500",
       {},
       "%PDF",
       {{"/v1/projects", Reply{.status = 500, .body = " boom\n"}}},
       {"pagination /v1/projects offset 0 returned 500: boom"},
       false,
       0},
  };
  for (Case& c : cases) {
    Fake fake;
    fake.invoices = c.invoices;
    fake.pdf = c.pdf;
    fake.overrides = c.overrides;
    ApiClient client(fake.srv.URL());
    // The null pointer stands for the absent state record, which limits what Verify can compare.
    const VerifyResult r = Verify(Context::Background(), client, nullptr);
    EXPECT_EQ(r.failures, c.failures) << c.name;
    EXPECT_EQ(r.pdf_checked, c.pdf_checked) << c.name;
    EXPECT_EQ(r.pdf_documents, c.pdf_documents) << c.name;
    const std::vector<std::string> paths = fake.Paths();
    // Without a state record the eleven lists are swept and nothing else
    // is compared; every sweep runs, also after a failed one.
    for (const char* p : {"/v1/companies", "/v1/protocols", "/v1/time/days"}) {
      EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << c.name << " " << p;
    }
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "/v1/bank/transactions"), paths.end()) << c.name;
    // Twenty or fewer invoices are all read again.
    for (const std::string& inv : c.invoices) {
      // The prefix {"id":" is seven characters long, so the id starts at index 7. The length of 2
      // holds for ids such as i1; longer ids in the table would be cut.
      const std::string id = inv.substr(7, 2);
      EXPECT_NE(std::find(paths.begin(), paths.end(), "/v1/invoices/" + id), paths.end()) << c.name << " " << id;
    }
    Error err = r.Failed();
    if (c.failures.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
    } else {
      // Failed joins the same lines in the same order, each after a line break and a dash, and
      // gives no error when the list is empty.
      std::string want = "verification failed:";
      for (const std::string& f : c.failures) want += "\n- " + f;
      EXPECT_EQ(err.message(), want) << c.name;
    }
  }
}

TEST(Verify, AmountsThatDoNotAddUpAreReported) {
  Fake fake;
  // A draft may lack a number, so the totals are the sole failure expected.
  std::string inv = Invoice("i5", "outgoing", "draft", "");
  // Inserted in front of the closing brace, hence the leading comma. Of the seven totals just the
  // payable amount is given; the others read as 0, and so does the sum expected for an invoice
  // without lines. This is also why the rows of the other test, which have no amounts, pass.
  inv.insert(inv.size() - 1, R"(,"amounts":{"payableCents":100})");
  fake.invoices = {inv};
  ApiClient client(fake.srv.URL());
  const VerifyResult r = Verify(Context::Background(), client, nullptr);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0], "document i5 totals mismatch: got [0 0 0 0 0 0 100], want [0 0 0 0 0 0 0]");
}

}  // namespace
}  // namespace daze::seed
