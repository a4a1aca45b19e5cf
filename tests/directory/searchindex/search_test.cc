// The index against a migrated database: writes through the caller's
// transaction, German full text and trigram matching, visibility, ranking
// and display.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "../../domains/login/fixture.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/sql/queries.h"
#include "directory/searchindex/searchindex.h"
#include "directory/searchindex/sql/queries.h"
#include "domains/documents/doccore/sql/queries.h"
#include "domains/invoicing/invoicemodel/sql/queries.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/projects/projectstore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::searchindex {
namespace {

// Runs the index and the search against a real database. Fixture helpers create live records
// through the stores' own statements, Index and Reindex write the searchable rows, and Find reads
// them back through Service. Records and index rows are separate, and creating a company, contact
// or project indexes nothing, so a test can leave a row stale or without a record on purpose;
// NewInvoice does both steps. The helpers work on the fixture's pool, outside any transaction a
// test has opened. Times come from At as offsets from one fixed base.
SysTime At(int64_t seconds) { return SysTime(std::chrono::seconds(1750000000 + seconds)); }

// Keeps the order of the hits, so comparing the result with a list checks the ranking as well as
// the matches, and also fails on an unexpected extra hit.
std::vector<std::string> SearchIDs(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.EntityID);
  return out;
}

// For checks where other hits may come along or their order does not matter.
bool Has(const std::vector<Hit>& hits, const std::string& id) {
  return std::any_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.EntityID == id; });
}

// The invoices' kind labels an untitled draft's hit as the global search
// hands it on (doccore::kindFacts::DraftSearchLabel).
const Viewer kFinance{.doc_types = {"invoice", "protocol"}, .draft_labels = {{"invoice", "Draft invoice"}}};

class SearchTest : public querytest::QueriesTest {
 protected:
  // The invoice store's statements on the fixture's pool.
  invoicestore::sql::Queries iq() { return invoicestore::sql::Queries(q().db()); }

  // Counts on the pool rather than in a test's open transaction, so uncommitted index writes do
  // not show up here.
  int Rows() { return std::stoi(Scalar("SELECT count(*) FROM search_document")); }

  // Indexes a text directly; returns the entity id.
  std::string Index(const std::string& type, const std::string& text, const std::string& project = "",
                    std::string id = "") {
    // Passing an id ties the text to an existing record. Without one the row gets a new id that
    // belongs to no record, which is enough for matching tests but shows up where live records
    // matter.
    if (id.empty()) id = ids::New();
    Error err = Indexer(q()).Upsert(ctx_, {.EntityType = type, .EntityID = id, .ProjectID = project, .Text = text,
                                           .UpdatedAt = At(0)});
    EXPECT_FALSE(err) << err.message();
    return id;
  }

  std::vector<Hit> Find(std::string_view query, const Viewer& v = kFinance, std::vector<std::string> kinds = {},
                        int limit = 20) {
    // A failed search is recorded as a test failure before the empty list is returned, so a test
    // that expects no hits cannot pass because of an error.
    auto hits = Service(*pool_).Search(ctx_, query, kinds, limit, v);
    EXPECT_TRUE(hits.ok()) << hits.error().message();
    return hits.ok() ? *hits : std::vector<Hit>{};
  }

  std::string NewCompany(const std::string& name) {
    // The name is stored with the addressee and the company refers to it by id, so the addressee
    // has to be written first.
    std::string addressee = ids::New(), id = ids::New();
    auto a = partyrecords::sql::Queries(*pool_).UpsertAddressee(
        ctx_, {.ID = addressee, .Name = name, .CreatedAt = At(0), .UpdatedAt = At(0)});
    EXPECT_TRUE(a.ok()) << a.error().message();
    auto c = partystore::sql::Queries(*pool_).UpsertCompany(
        ctx_, {.ID = id, .AddresseeID = addressee, .CreatedAt = At(0), .UpdatedAt = At(0)});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return id;
  }

  std::string NewContact(const std::optional<std::string>& company, const std::string& first,
                         const std::string& last) {
    // Company may be nullopt for a person who belongs to none; NewEmployee relies on that.
    std::string id = ids::New();
    auto c = partystore::sql::Queries(*pool_).UpsertContact(
        ctx_,
        {.ID = id, .CompanyID = company, .FirstName = first, .LastName = last, .CreatedAt = At(0), .UpdatedAt = At(0)});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return id;
  }

  std::string NewEmployee() {
    // An employee row points at a contact, so the contact is created first. Each call gives the
    // same name but new ids, so tests must tell employees apart by the returned id.
    std::string contact = NewContact(std::nullopt, "Eva", "Leitner"), id = ids::New();
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + id + "', '" + contact +
         "', now(), now())");
    return id;
  }

  std::string NewProject(const std::string& number, const std::string& name,
                         std::optional<std::string> manager = std::nullopt) {
    // The manager is an employee id, not a contact id. It decides who may find the project's
    // financial documents.
    std::string id = ids::New();
    auto p = projectstore::sql::Queries(*pool_).UpsertProject(
        ctx_, {.ID = id, .Number = number, .Name = name, .ManagerID = std::move(manager), .CreatedAt = At(0),
               .UpdatedAt = At(0)});
    EXPECT_TRUE(p.ok()) << p.error().message();
    return id;
  }

  // An open invoice with its document, indexed through InvoiceItem; returns
  // the document id.
  std::string NewInvoice(const std::string& project, const std::string& subject, std::string* invoice = nullptr) {
    // The document comes first because the invoice refers to it. Two ids are in play: hits and
    // index rows carry the document's id, while changes to the invoice need the invoice's own id,
    // handed out through the pointer.
    std::string doc = ids::New();
    Error err = doccore::sql::Queries(q().db()).InsertDocument(
        ctx_, {.ID = doc, .DocType = "invoice", .Language = "de", .Subject = subject, .SubjectExtraEnabled = false,
               .CreatedAt = At(0)});
    EXPECT_FALSE(err) << err.message();
    auto id = iq().UpsertInvoice(ctx_, {.ID = ids::New(), .DocumentID = doc, .Direction = "outgoing",
                                        .ProjectID = project, .BillingKind = "standalone", .CreatedAt = At(0)});
    EXPECT_TRUE(id.ok()) << id.error().message();
    // The id is taken from the upsert's result rather than from the one passed in, and not touched
    // when the upsert failed.
    if (invoice && id.ok()) *invoice = *id;
    Reindex(doc);
    return doc;
  }

  // Reads the invoice and its document afresh and overwrites the index row. Nothing here does that
  // by itself when an invoice changes, so a test must call it after issuing one, or the row keeps
  // the old state and lacks the number. A failed ASSERT leaves this function but not its caller.
  void Reindex(const std::string& doc) {
    auto v = iq().GetInvoiceByDocument(ctx_, doc);
    ASSERT_TRUE(v.ok()) << v.error().message();
    auto d = doccore::sql::Queries(q().db()).GetDocument(ctx_, doc);
    ASSERT_TRUE(d.ok()) << d.error().message();
    Error err = Indexer(q()).Upsert(ctx_, InvoiceItem(*v, *d, std::vector<invoicemodel::sql::InvoiceLine>{}));
    ASSERT_FALSE(err) << err.message();
  }

};

TEST_F(SearchTest, IndexerWritesThroughTheCallersTransaction) {
  const std::string id = ids::New();
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    // The indexer gets queries bound to the transaction, so its writes stand or fall with the
    // caller's other work. The rollback below must therefore leave no row.
    Indexer ix(q().WithTx(**tx));
    ASSERT_FALSE(ix.Upsert(ctx_, {.EntityType = "company", .EntityID = id, .Text = "Huber Bau", .UpdatedAt = At(0)}));
    EXPECT_EQ(Scalar(**tx, "SELECT count(*) FROM search_document"), "1");
    EXPECT_EQ(Rows(), 0);  // not visible outside before commit
    ASSERT_FALSE((*tx)->Rollback(ctx_));
  }
  EXPECT_EQ(Rows(), 0);

  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    Indexer ix(q().WithTx(**tx));
    // This goes through the pool and not through tx, so the project exists independently of the
    // transaction that indexes an item for it.
    const std::string project = NewProject("P-1", "Dach");
    // The padded project id is stored trimmed, but the text is kept exactly as given and the hash
    // covers the untrimmed text. The company below uses the same entity id: the type is part of a
    // row's identity, so both rows exist side by side.
    ASSERT_FALSE(ix.Upsert(ctx_, {.EntityType = "protocol_item", .EntityID = id, .ProjectID = " " + project + " ",
                                  .Text = " Fenster\n12 ", .UpdatedAt = At(5)}));
    ASSERT_FALSE(ix.Upsert(ctx_, {.EntityType = "company", .EntityID = id, .ProjectID = "  ", .Text = "Huber Bau",
                                  .UpdatedAt = At(0)}));
    ASSERT_FALSE((*tx)->Commit(ctx_));
    EXPECT_EQ(Scalar("SELECT text || '|' || text_hash || '|' || project_id FROM search_document "
                     "WHERE entity_type = 'protocol_item'"),
              " Fenster\n12 |" + TextHash(" Fenster\n12 ") + "|" + project);
    // A project id of spaces counts as none and is stored as NULL, which Scalar renders as
    // "<null>".
    EXPECT_EQ(Scalar("SELECT project_id FROM search_document WHERE entity_type = 'company'"), "<null>");
  }

  // Blank text removes the row; deleting twice is no error.
  Indexer ix(q());
  ASSERT_FALSE(ix.Upsert(ctx_, {.EntityType = "company", .EntityID = id, .Text = " \n\t ", .UpdatedAt = At(9)}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM search_document WHERE entity_type = 'company'"), "0");
  ASSERT_FALSE(ix.Delete(ctx_, "protocol_item", id));
  ASSERT_FALSE(ix.Delete(ctx_, "protocol_item", id));
  EXPECT_EQ(Rows(), 0);
}

TEST_F(SearchTest, DeleteContactsByCompanyAfterTheCompanyWasMarkedDeleted) {
  const std::string company = NewCompany("Huber Bau"), other = NewCompany("Gruber");
  Indexer ix(q());
  // This contact is marked deleted before its company is, and its index row is written afterwards.
  // The cleanup covers live contacts, so this row has to survive it.
  const std::string gone = NewContact(company, "Anna", "Alt");
  Exec("UPDATE contact SET deleted_at = now() WHERE id = '" + gone + "'");
  const std::string keep = NewContact(other, "Otto", "Andere");
  for (const auto& c : {gone, keep}) Index("contact", "Kontakt", "", c);
  // More than two pages of live contacts.
  Exec("INSERT INTO contact (id, company_id, last_name, created_at, updated_at) "
       "SELECT gen_random_uuid(), '" + company + "', 'N' || i, now(), now() FROM generate_series(1, 1100) i");
  // The contact marked deleted is left out because Index has already written its row. That makes
  // 1100 bulk rows, the two from the loop above and the company's own, 1103 in all.
  Exec("INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at) "
       "SELECT 'contact', id, last_name, '', now() FROM contact WHERE company_id = '" + company + "' AND id <> '" +
       gone + "'");
  Index("company", "Huber Bau", "", company);
  ASSERT_EQ(Rows(), 1100 + 2 + 1);

  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  // The company is marked deleted first, in the same transaction, so the cleanup must still find
  // its contacts through a company that no longer counts as live. RETURNING lets Scalar run the
  // update and proves that it met a row.
  ASSERT_EQ(Scalar(**tx, "UPDATE company SET deleted_at = now() WHERE id = '" + company + "' RETURNING 1"), "1");
  Indexer txi(q().WithTx(**tx));
  ASSERT_FALSE(txi.Delete(ctx_, "company", company));
  ASSERT_FALSE(txi.DeleteContactsByCompany(ctx_, company));
  ASSERT_FALSE((*tx)->Commit(ctx_));

  // What remains is the contact of the other company and the one deleted earlier. UUIDs in
  // lower-case hex sort the same way as text and as uuid values, so min and max give the order the
  // statement returns.
  EXPECT_EQ(Scalar("SELECT string_agg(entity_id::text, ',' ORDER BY entity_id) FROM search_document"),
            std::min(gone, keep) + "," + std::max(gone, keep));
}

TEST_F(SearchTest, MatchesGermanWordsTrigramsAndIdentifiers) {
  const std::string rechnung = Index("company", "Rechnung Dachsanierung");
  const std::string mueller = Index("contact", "Hans\nMüller\nGraz");
  const std::string baumeister = Index("company", "Baumeister Gruber GmbH");
  const std::string order = Index("company", "Auftrag A2024-0007B");
  const std::string under = Index("company", "Los 2024_0007");
  const std::string x = Index("company", "Los 2024x0007");
  // A decoy that shares no word with the queries. Its id is not kept, because the exact lists
  // below already fail if it turns up.
  Index("company", "Zimmerei Holzwurm");

  // Each query needs a different way of matching: a plural meets its singular, a name is typed
  // without its umlaut, a word lacks a letter, and a number sits inside the longer A2024-0007B.
  // The underscore query must find its own row and not the one with x in that place, which an
  // unescaped pattern would also match.
  EXPECT_EQ(SearchIDs(Find("Rechnungen")), std::vector<std::string>{rechnung});
  EXPECT_EQ(SearchIDs(Find("Muller")), std::vector<std::string>{mueller});
  EXPECT_EQ(SearchIDs(Find("Baumeistr")), std::vector<std::string>{baumeister});
  EXPECT_EQ(SearchIDs(Find("2024-0007")), std::vector<std::string>{order});
  EXPECT_EQ(SearchIDs(Find("2024_0007")), std::vector<std::string>{under});
  // Looks for membership only, so rows with a similar number may appear as well.
  EXPECT_TRUE(Has(Find("2024x0007"), x));
  // Only the requested kinds.
  EXPECT_TRUE(Find("Muller", kFinance, {"company", "employee"}).empty());
  EXPECT_EQ(SearchIDs(Find("Muller", kFinance, {" contact "})), std::vector<std::string>{mueller});
}

TEST_F(SearchTest, RefusesShortQueriesAndUnknownKinds) {
  // The first three hold two letters or digits each and the last holds none; spaces and
  // punctuation do not help to reach three.
  for (const char* q : {"ab", "12", " a1 ", "-- !"}) {
    auto r = Service(*pool_).Search(ctx_, q, {}, 20, kFinance);
    ASSERT_FALSE(r.ok()) << q;
    EXPECT_TRUE(r.error() == ErrQueryTooShort) << q;
    EXPECT_EQ(r.error().message(), "search query must contain at least three searchable characters");
  }
  // These two have exactly three. The check is that they are accepted, not that they find
  // something.
  EXPECT_TRUE(Service(*pool_).Search(ctx_, "a b c", {}, 20, kFinance).ok());
  EXPECT_TRUE(Service(*pool_).Search(ctx_, "R-12", {}, 20, kFinance).ok());
  // The query is long enough here. It is the list of blank kinds that gives the same error as a
  // short query.
  auto blank = Service(*pool_).Search(ctx_, "Huber", {" ", ""}, 20, kFinance);
  EXPECT_TRUE(!blank.ok() && blank.error() == ErrQueryTooShort);
  auto bad = Service(*pool_).Search(ctx_, "Huber", {"invoice"}, 20, kFinance);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid search type \"invoice\"");
}

TEST_F(SearchTest, LimitsResults) {
  // With 150 matches the limits decide the result: 0 falls back to 20, 7 is taken as asked, and
  // 500 is cut to 100.
  Exec("INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at) "
       "SELECT 'company', gen_random_uuid(), 'Baustelle Nummer ' || i, '', now() FROM generate_series(1, 150) i");
  EXPECT_EQ(Find("Baustelle", kFinance, {}, 0).size(), 20u);
  EXPECT_EQ(Find("Baustelle", kFinance, {}, 7).size(), 7u);
  EXPECT_EQ(Find("Baustelle", kFinance, {}, 500).size(), 100u);
}

TEST_F(SearchTest, FinancialDocumentsNeedFinanceReadOrTheProjectManager) {
  const std::string manager = NewEmployee();
  const std::string mine = NewProject("P-1", "Schule", manager), theirs = NewProject("P-2", "Halle");
  std::string theirs_invoice;
  const std::string a = NewInvoice(mine, "Dachdecker Schule");
  const std::string b = NewInvoice(theirs, "Dachdecker Halle", &theirs_invoice);

  // This viewer may see both document types, but invoices count as financial and it has neither
  // finance_read nor an employee id. The viewers below each change one thing from it, so a
  // different result comes from that one field.
  const Viewer none{.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}};
  Viewer as_manager = none;
  as_manager.employee_id = manager;
  Viewer other = none;
  other.employee_id = NewEmployee();
  // The document types are a separate gate: kFinance names no financial types and so sees both
  // invoices, but loses them once "invoice" is missing from its list.
  Viewer no_invoices = kFinance;
  no_invoices.doc_types = {"protocol"};

  EXPECT_TRUE(Find("Dachdecker", none).empty());
  EXPECT_TRUE(Find("Dachdecker", other).empty());
  // Managing the project opens its invoices and no others. The employee who manages nothing sees
  // as little as the viewer without an employee id.
  EXPECT_EQ(SearchIDs(Find("Dachdecker", as_manager)), std::vector<std::string>{a});
  EXPECT_EQ(Find("Dachdecker", kFinance).size(), 2u);
  EXPECT_TRUE(Find("Dachdecker", no_invoices).empty());
  Viewer not_financial = none;
  // An invoice is restricted because its type is on this list. With "protocol" there instead, both
  // invoices are found without any finance right.
  not_financial.financial_doc_types = {"protocol"};
  EXPECT_EQ(Find("Dachdecker", not_financial).size(), 2u);
  Viewer finance_read = none;
  finance_read.finance_read = true;
  EXPECT_EQ(Find("Dachdecker", finance_read).size(), 2u);

  // Records that are gone are not found, although their rows remain.
  Exec("UPDATE invoice SET deleted_at = now() WHERE id = '" + theirs_invoice + "'");
  EXPECT_EQ(SearchIDs(Find("Dachdecker", kFinance)), std::vector<std::string>{a});
  // This row has no project record behind it, while the next one belongs to a live project, so
  // just the second may be found.
  const std::string project = Index("project", "Dachdecker Projekt");
  Index("project", "P-1\nSchule Dachdecker", "", mine);
  auto hits = Find("Dachdecker", kFinance, {"project"});
  EXPECT_EQ(SearchIDs(hits), std::vector<std::string>{mine});
  EXPECT_FALSE(Has(hits, project));
  // Two invoice rows and two project rows: the search hides the row of the deleted invoice and the
  // one without a record, but removes neither.
  EXPECT_EQ(Rows(), 4);
}

TEST_F(SearchTest, IssuedInvoicesFirstAndDraftLabels) {
  const std::string project = NewProject("P-7", "Kirche");
  std::string open_inv, issued_inv;
  const std::string open = NewInvoice(project, "Turmsanierung Nord", &open_inv);
  const std::string issued = NewInvoice(project, "Turmsanierung Süd", &issued_inv);
  // Issuing changes the invoice record alone. The index row still says open until Reindex runs
  // below.
  auto n = iq().IssueInvoice(ctx_, {.ID = issued_inv, .Number = "RE-2024-0001",
                                    .IssueDate = Date(std::chrono::year(2024) / 5 / 1),
                                    .UpdatedAt = At(2)});
  ASSERT_TRUE(n.ok()) << n.error().message();
  // There is no discount, VAT, Skonto or deduction, so items, net, gross and payable are all
  // 12345, and that is the amount expected in the hit.
  Error err = iq().UpsertInvoiceTotals(ctx_, {.InvoiceID = issued_inv, .ItemsTotalCents = 12345, .DiscountBp = 0,
                                             .DiscountCents = 0, .NetCents = 12345, .VatCents = 0,
                                             .GrossCents = 12345, .SkontoBp = 0, .SkontoDays = 0, .SkontoCents = 0,
                                             .DeductionNetCents = 0, .DeductionVatCents = 0,
                                             .DeductionGrossCents = 0, .PayableCents = 12345, .CreatedAt = At(1)});
  ASSERT_FALSE(err) << err.message();
  Reindex(issued);
  // The text holds the kind, the state and the subject, one per line. A draft has no number yet,
  // so no line precedes the kind, and this shape is what the display rules take apart.
  ASSERT_EQ(Scalar("SELECT text FROM search_document WHERE entity_id = '" + open + "'"),
            "invoice\nopen\nTurmsanierung Nord");

  auto hits = Find("Turmsanierung Nord", kFinance);
  // "Nord" occurs in the draft alone, so the draft fits the query better, yet the issued invoice
  // must come first.
  ASSERT_EQ(SearchIDs(hits), (std::vector<std::string>{issued, open}));
  const Hit& i = hits[0];
  EXPECT_EQ(i.Label, "RE-2024-0001");
  EXPECT_EQ(i.Summary, "Turmsanierung Süd");
  EXPECT_EQ(i.Status, "issued");
  EXPECT_EQ(i.DocType, "invoice");
  EXPECT_EQ(i.Direction, "outgoing");
  EXPECT_EQ(i.ProjectNumber, "P-7");
  EXPECT_EQ(i.AmountCents, 12345);
  const Hit& d = hits[1];
  EXPECT_EQ(d.Label, "Draft invoice");
  EXPECT_EQ(d.Summary, "Turmsanierung Nord");
  EXPECT_EQ(d.Status, "open");
  // Every query word occurs in the draft: raised to at least 9500.
  EXPECT_GE(d.ScoreBP, 9500);
  for (const Hit& h : hits) EXPECT_LE(h.ScoreBP, 10000);

  // The label is the kind's: for a type whose kind names none (or another
  // type's), the draft shows its detail as a document of any other state.
  Viewer unlabelled = kFinance;
  unlabelled.draft_labels = {{"protocol", "Draft protocol"}};
  auto plain = Find("Turmsanierung Nord", unlabelled);
  // Labels affect the display only; the order of the hits stays as before. Without a label for its
  // type, the draft shows its subject as label and its kind as summary.
  ASSERT_EQ(SearchIDs(plain), (std::vector<std::string>{issued, open}));
  EXPECT_EQ(plain[1].Label, "Turmsanierung Nord");
  EXPECT_EQ(plain[1].Summary, "Invoice");
}

TEST_F(SearchTest, DisplayFieldsFromTheLiveRecords) {
  const std::string company = NewCompany("Huber Bau");
  const std::string contact = NewContact(company, "Anna", "Huberova");
  const std::string project = NewProject("P-9", "Huberhof");
  // The indexed text is stale on purpose. It makes the hit match, but the label must come from the
  // company record, so the old name must not appear.
  Index("company", "alter Name Huber", "", company);
  Index("contact", "Anna\nHuberova\nalt", "", contact);
  Index("project", "P-9\nHuberhof", "", project);
  const std::string orphan = Index("employee", "Huber Sepp");

  auto hits = Find("Huber");
  ASSERT_EQ(hits.size(), 4u);
  // Hits are told apart by id because this test makes no claim about their order.
  for (const Hit& h : hits) {
    if (h.EntityID == company) {
      EXPECT_EQ(h.Label, "Huber Bau");
      EXPECT_EQ(h.Summary, "");
    } else if (h.EntityID == contact) {
      EXPECT_EQ(h.Label, "Anna Huberova");
      EXPECT_EQ(h.Summary, "Huber Bau");
    } else if (h.EntityID == project) {
      EXPECT_EQ(h.Label, "P-9 Huberhof");
    } else {
      EXPECT_EQ(h.EntityID, orphan);  // no record: label from the text, no summary
      EXPECT_EQ(h.Label, "Huber Sepp");
      EXPECT_EQ(h.Summary, "");
    }
  }
}

TEST_F(SearchTest, DescribeRunsOneStatementForAllHits) {
  const std::string company = NewCompany("Huber Bau"), project = NewProject("P-3", "Stall");
  const std::string contact = NewContact(company, "Anna", "Berg");
  // The label "x" is a marker that must be overwritten from the record. The employee id belongs to
  // no record, so its hit has to keep the label it came with.
  std::vector<Hit> hits = {{.EntityType = "company", .EntityID = company, .Label = "x"},
                           {.EntityType = "project", .EntityID = project, .Label = "x"},
                           {.EntityType = "contact", .EntityID = contact, .Label = "x"},
                           {.EntityType = "employee", .EntityID = ids::New(), .Label = "kept"}};
  // Wraps the pool and counts the statements sent through it. Four hits of four kinds must cost
  // one statement, not one per hit or per kind.
  dbtest::Counting counting(*pool_);
  ASSERT_FALSE(Describe(ctx_, sql::Queries(counting), kFinance, hits));
  EXPECT_EQ(counting.count, 1);
  EXPECT_EQ(hits[0].Label, "Huber Bau");
  EXPECT_EQ(hits[1].Label, "P-3 Stall");
  EXPECT_EQ(hits[2].Label, "Anna Berg");
  EXPECT_EQ(hits[2].Summary, "Huber Bau");
  EXPECT_EQ(hits[3].Label, "kept");

  std::vector<Hit> none;
  // With no hits there is nothing to look up, so the count stays at 1.
  ASSERT_FALSE(Describe(ctx_, sql::Queries(counting), kFinance, none));
  EXPECT_EQ(counting.count, 1);
}

TEST_F(SearchTest, SimilarityThresholdStaysInTheSearchTransaction) {
  // A pool of a single connection makes the check meaningful: the SHOW below runs on the very
  // session the search used and would reveal a setting that outlived its transaction.
  auto one = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), dbx::PoolConfig{1, 1, {}, {}});
  ASSERT_TRUE(one.ok()) << one.error().message();
  const std::string id = Index("company", "Baumeister Gruber");
  // "Baumeistr" lies above 0.3 but the default threshold would also find it;
  // "Baumstr" lies between 0.3 and 0.6 and proves the threshold was lowered.
  auto hits = Service(**one).Search(ctx_, "Baumstr", {}, 20, kFinance);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  EXPECT_EQ(SearchIDs(*hits), std::vector<std::string>{id});
  // 0.6 is the default of pg_trgm. Any lower value here would mean that the search changed
  // matching for whoever uses the connection next.
  EXPECT_EQ(Scalar(**one, "SHOW pg_trgm.word_similarity_threshold"), "0.6");
  // Confirms that the pool did not open a second connection that could have answered the SHOW.
  EXPECT_EQ((*one)->Stats().open, 1);
}

}  // namespace
}  // namespace daze::searchindex
