// The global search over HTTP: the types and document kinds the enabled
// modules allow, invoices only for the office and the managers of their
// projects, the limit as asked, and the hit records.
#include <algorithm>
#include <string>
#include <vector>

#include "../protocols/protocols_api.h"
#include "directory/searchindex/searchindex.h"
#include "domains/documents/doccore/sql/queries.h"
#include "domains/invoicing/invoicemodel/sql/queries.h"
#include "domains/invoicing/invoicestore/sql/queries.h"

namespace daze::frame::test {
namespace {

// With these headers projects:read is the only claim sent, so an invoice can be found only through
// the project it belongs to.
const std::initializer_list<std::pair<std::string, std::string>> kSearchNoFinance = {{"X-Nuv-Claims-View", "projects:read"}};

// Every test starts from the same records, all carrying the word Kranbau: a company, a project, a
// protocol and two invoices. One query can therefore reach each kind, and the tests vary only the
// modules, the claims or the parameters.
class SearchAPI : public ProtocolsAPI {
 protected:
  void SetUp() override {
    ProtocolsAPI::SetUp();
    // A fatal assertion in the base SetUp leaves only that function. Without this check the
    // fixture would go on with ids that were never set.
    if (HasFatalFailure()) return;
    Modules(R"({"projects":true,"protocol":true,"participants":true,"documents":true})");
    firm = NewCompany("Kranbau Steiner");
    protocol = Created(Input(series, R"({"subject":"Kranbau Besprechung"})"));
    halle = NewProject("Kranbau Halle");
    // This row is what tells the two invoices apart: staff manages halle, the project of mine,
    // while theirs hangs on the other project.
    Exec("UPDATE project SET manager_id = '" + staff + "' WHERE id = '" + halle + "'");
    mine = Invoice(halle, "Kranbau Rechnung Eins");
    theirs = Invoice(project, "Kranbau Rechnung Zwei");
  }

  // The capabilities are pasted in as a raw JSON object. A failed ASSERT leaves only this helper,
  // so the calling test records the failure and goes on. Most calls do not name companies, and
  // company hits are still expected after them.
  void Modules(const std::string& capabilities) {
    Answer a = Call("PUT", "/v1/org/config", R"({"capabilities":)" + capabilities + "}");
    ASSERT_EQ(a.status, 200) << a.brief();
  }
  // An open outgoing invoice of the project with its search entry; the id
  // of its document.
  std::string Invoice(const std::string& of, const std::string& subject) {
    // The rows are written through the query classes and not over HTTP, so the helper also writes
    // the search entry itself, after both rows exist.
    const Context ctx = Context::Background();
    const std::string doc = ids::New();
    const doccore::sql::Queries docs(*server_->DB);
    Error err = docs.InsertDocument(ctx, {.ID = doc,
                                          .DocType = "invoice",
                                          .Language = "de",
                                          .Subject = subject,
                                          .SubjectExtraEnabled = false,
                                          .CreatedAt = SysTime(std::chrono::seconds(1))});
    EXPECT_FALSE(err) << err.message();
    const invoicestore::sql::Queries invoices(server_->Q.db());
    auto id = invoices.UpsertInvoice(ctx, {.ID = ids::New(),
                                           .DocumentID = doc,
                                           .Direction = "outgoing",
                                           .ProjectID = of,
                                           .BillingKind = "standalone",
                                           .CreatedAt = SysTime(std::chrono::seconds(1))});
    // ASSERT returns without a value and cannot be used in a function that returns a string, so
    // failures are recorded with EXPECT and the code goes on.
    EXPECT_TRUE(id.ok()) << id.error().message();
    // Both rows are read back so that the search entry is built from what the database holds.
    auto v = invoices.GetInvoiceByDocument(ctx, doc);
    auto d = docs.GetDocument(ctx, doc);
    EXPECT_TRUE(v.ok() && d.ok());
    // EXPECT does not stop the helper, so this guard keeps a failed read from being dereferenced.
    if (v.ok() && d.ok()) {
      // The entry is built without invoice lines; HitsAndLimit expects an amount of 0, not null,
      // on such a hit.
      const std::vector<invoicemodel::sql::InvoiceLine> no_lines;
      err = searchindex::Indexer(server_->Q).Upsert(ctx, searchindex::InvoiceItem(*v, *d, no_lines));
      EXPECT_FALSE(err) << err.message();
    }
    return doc;
  }

  // The query goes into the URL unencoded, so callers pass text that is already fit for one, and
  // repeat types= to name several types.
  Answer Find(const std::string& query,
              std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    return Call("GET", "/v1/search?" + query, "", headers);
  }
  // "entityType" or "document:docType" of every hit.
  static std::vector<std::string> Kinds(const Answer& a) {
    std::vector<std::string> out;
    // An answer without an items array, such as a refusal, gives an empty list. Otherwise order
    // and duplicates are kept, so two invoices give "document:invoice" twice.
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& h : *items) {
        std::string kind = Str(h.Get("entityType"));
        if (kind == "document") kind += ":" + Str(h.Get("docType"));
        out.push_back(kind);
      }
    }
    return out;
  }
  static bool Has(const std::vector<std::string>& kinds, const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }
  // Gives the entity ids of the invoice hits only, other documents being skipped. Unlike Kinds it
  // expects an answer that has an items array.
  static std::vector<std::string> Documents(const Answer& a) {
    std::vector<std::string> out;
    for (const json::Value& h : *a.body.Get("items").as_array()) {
      if (Str(h.Get("docType")) == "invoice") out.push_back(Str(h.Get("entityId")));
    }
    // The ids are generated, so their order says nothing; callers with more than one expected id
    // sort their side too.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The pointer leads into the answer's own body, so the Answer must outlive it; callers keep it
  // in a named variable. The first hit of the kind wins, so checks on an invoice hit must hold for
  // both invoices.
  static const json::Value* HitOf(const Answer& a, const std::string& kind) {
    for (const json::Value& h : *a.body.Get("items").as_array()) {
      std::string k = Str(h.Get("entityType"));
      if (k == "document") k += ":" + Str(h.Get("docType"));
      if (k == kind) return &h;
    }
    return nullptr;
  }

  // mine and theirs are the ids of the documents, not of the invoice rows, because an invoice hit
  // carries the document's id as its entityId.
  std::string firm, protocol, halle, mine, theirs;
};

TEST_F(SearchAPI, TypesAndDocumentKindsFollowTheModules) {
  Answer all = Find("q=Kranbau");
  ASSERT_EQ(all.status, 200) << all.brief();
  for (const char* kind : {"company", "project", "document:protocol", "document:invoice"}) {
    EXPECT_TRUE(Has(Kinds(all), kind)) << kind;
  }

  // Documents off, protocol on: a document search finds protocols only.
  Modules(R"({"projects":true,"protocol":true,"participants":true,"documents":false})");
  Answer protocols = Find("q=Kranbau&types=document");
  ASSERT_EQ(protocols.status, 200) << protocols.brief();
  // The exact list also shows that both invoices went away with the documents module.
  EXPECT_EQ(Kinds(protocols), std::vector<std::string>{"document:protocol"});

  // A named type whose module is off is refused before the text is looked at.
  Modules(R"({"projects":true,"protocol":false,"participants":true,"documents":true})");
  // One disabled type refuses the whole request, although company is enabled.
  EXPECT_EQ(Find("q=Kranbau&types=company&types=protocol_item").brief(), "400 capability protocol is disabled");
  // With its module on, a text of two characters gets the message about three searchable
  // characters (see HitsAndLimit). Getting the capability message here proves which check comes
  // first.
  EXPECT_EQ(Find("q=ab&types=protocol_item").brief(), "400 capability protocol is disabled");
  EXPECT_FALSE(Has(Kinds(Find("q=Kranbau")), "document:protocol"));
  Modules(R"({"projects":true,"protocol":false,"participants":true,"documents":false})");
  // With both modules off no document kind is left, and the refusal names documents, not protocol.
  EXPECT_EQ(Find("q=Kranbau&types=document").brief(), "400 capability documents is disabled");

  // Without types the switched-off modules are left out, nothing refused.
  Modules(R"({"projects":false,"protocol":false,"participants":false,"documents":false})");
  Answer narrowed = Find("q=Kranbau");
  ASSERT_EQ(narrowed.status, 200) << narrowed.brief();
  EXPECT_EQ(Kinds(narrowed), std::vector<std::string>{"company"});

  Modules(R"({"companies":false,"contacts":false,"employees":false,"projects":false,"protocol":false,)"
          R"("participants":false,"documents":false})");
  // With no type left to search, even the short text "ab" is answered with 200 and an empty list,
  // and the default limit is still reported.
  Answer nothing = Find("q=ab");
  ASSERT_EQ(nothing.status, 200) << nothing.brief();
  EXPECT_EQ(nothing.body.Get("items").size(), 0u);
  EXPECT_EQ(nothing.body.Get("limit").as_int64(), 20);
}

TEST_F(SearchAPI, InvoicesForTheOfficeAndTheManagersOfTheirProjects) {
  std::vector<std::string> both = {mine, theirs};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Documents(Find("q=Kranbau&types=document")), both);
  Answer managed = Find("q=Kranbau&types=document", kSearchNoFinance);
  // Without the finance claim only the invoice of halle remains, through its manager.
  EXPECT_EQ(Documents(managed), std::vector<std::string>{mine});
  EXPECT_TRUE(Has(Kinds(managed), "document:protocol"));  // protocols whatever the claims

  // The synthetic administrator has no employee: its finance claim alone
  // finds the invoices.
  actor.reset();
  EXPECT_EQ(Documents(Find("q=Kranbau&types=document")), both);
}

TEST_F(SearchAPI, HitsAndLimit) {
  EXPECT_EQ(Find("q=ab").brief(), "400 search query must contain at least three searchable characters");
  EXPECT_EQ(Find("q=Kranbau").body.Get("limit").as_int64(), 20);
  Answer zero = Find("q=Kranbau&limit=0");
  ASSERT_EQ(zero.status, 200) << zero.brief();
  EXPECT_EQ(zero.body.Get("limit").as_int64(), 0);
  // The limit is echoed as 0 but not applied as 0, which would give no hits. The fixture alone
  // sets up five matching records.
  EXPECT_GE(zero.body.Get("items").size(), 4u);  // searched with 20
  EXPECT_EQ(Find("q=Kranbau&limit=1").body.Get("items").size(), 1u);

  Answer a = Find("q=Kranbau");
  const json::Value* company = HitOf(a, "company");
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(Str(company->Get("key")), firm);
  EXPECT_EQ(Str(company->Get("entityId")), firm);
  EXPECT_EQ(Str(company->Get("record")), "companies");
  EXPECT_EQ(Str(company->Get("label")), "Kranbau Steiner");
  // Members that describe projects, documents and invoices stay null on a company hit.
  for (const char* member : {"projectNumber", "docType", "status", "party", "amountCents", "partyRole"}) {
    EXPECT_TRUE(company->Get(member).is_null()) << member;
  }

  const std::string number = Str(Call("GET", "/v1/projects/" + halle).body.Get("number"));
  const json::Value* site = HitOf(a, "project");
  ASSERT_NE(site, nullptr);
  // The key of a project hit is its number, while a company's key is its id.
  EXPECT_EQ(Str(site->Get("key")), number);
  EXPECT_EQ(Str(site->Get("record")), "projects");
  EXPECT_EQ(Str(site->Get("projectNumber")), number);

  const json::Value* minutes = HitOf(a, "document:protocol");
  ASSERT_NE(minutes, nullptr);
  EXPECT_EQ(Str(minutes->Get("record")), "documents");
  EXPECT_EQ(Str(minutes->Get("key")), Str(minutes->Get("entityId")));
  EXPECT_EQ(Str(minutes->Get("partyRole")), "customer");
  EXPECT_TRUE(minutes->Get("party").is_null());
  // A protocol has no amount at all, so null is expected here, against 0 for the invoice below.
  EXPECT_TRUE(minutes->Get("amountCents").is_null());
  EXPECT_EQ(Str(minutes->Get("status")), "open");
  EXPECT_EQ(Str(minutes->Get("projectNumber")), Str(Call("GET", "/v1/projects/" + project).body.Get("number")));

  const json::Value* invoice = HitOf(a, "document:invoice");
  ASSERT_NE(invoice, nullptr);
  EXPECT_EQ(invoice->Get("amountCents").as_int64(), 0);
  EXPECT_EQ(Str(invoice->Get("partyRole")), "customer");
  // The invoice is found by the Kranbau in its subject, yet the label does not show that subject.
  EXPECT_EQ(Str(invoice->Get("label")), "Draft invoice");
}

}  // namespace
}  // namespace daze::frame::test
