// The searched company and contact pages and their counts as the store runs
// them (from the rows a text matches) against the statements they stand in
// for: the same rows in the same order and the same totals for every text,
// window and kind of row (deleted companies and contacts, the contacts of a
// deleted company, staff persons without a company, names missing, a
// contact that matches by its own name and by its company's, two companies
// of one addressee, two addressees of one name), and a company's contacts
// page likewise.
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/dbx/codec.h"
#include "data/dbx/tx.h"
#include "directory/partyrecords/sql/catalog.h"
#include "domains/parties/partystore/sql/catalog.h"
#include "domains/parties/partystore/store.h"
#include "testlib/paramgrid.h"
#include "parties.h"

namespace daze::querytest {
namespace {

class SearchForms : public PartiesTest {
 protected:
  void SetUp() override {
    PartiesTest::SetUp();
    holz = NewCompany("Holz Gruber");
    NewContact(holz, "Anna", "Huber");
    NewContact(holz, "Bernd", "Gruber");  // by its own name and its company's
    NewContact(holz, std::nullopt, "Gruberova");
    NewContact(holz, "Gruber", "Zach");
    const std::string gone_contact = NewContact(holz, "Clara", "Gruber");
    ASSERT_FALSE(partyQ().DeleteContact(ctx_, {.ID = gone_contact, .DeletedAt = At(5)}));

    dach = NewCompany("Dach Gruber");  // deleted with its live contacts
    NewContact(dach, "Eva", "Huber");
    NewContact(dach, "Franz", "Meier");
    ASSERT_TRUE(partyQ().SoftDeleteCompany(ctx_, {.ID = dach, .DeletedAt = At(6)}).ok());

    bau = NewCompany("BAU HUBER 100% Meier");
    NewContact(bau, "Gerda", "Under_Score");
    NewContact(bau, "Hans", "Back\\slash");
    NewContact(bau, "Anna", "Huber");  // ties with the first Anna Huber, by id
    empty = NewCompany("glas_werk");
    // Another addressee of the same name, written later with a lower id:
    // the tie goes by id, not by the order the rows were written in.
    NewCompany("glas_werk", std::nullopt, At(0), "00000000-0000-7000-8000-000000000001");
    NewCompany(std::nullopt);
    NewCompany("Maler Huber");
    // A second live company of Maler Huber's addressee, with a lower id
    // than the first.
    const std::string maler = NewCompany("Maler Huber 2");
    auto addressee = partyRecordQ().GetCompany(ctx_, maler);
    ASSERT_TRUE(addressee.ok());
    ASSERT_TRUE(partyQ()
                    .UpsertCompany(ctx_, {.ID = "00000000-0000-7000-8000-000000000002",
                                          .AddresseeID = addressee->AddresseeID,
                                          .CreatedAt = At(0),
                                          .UpdatedAt = At(0)})
                    .ok());
    NewContact(maler, "Ida", "Moser");

    auto staff = partyQ().UpsertStaffPerson(
        ctx_, {.ID = ids::New(), .FirstName = "Karl", .LastName = "Gruber", .CreatedAt = At(0), .UpdatedAt = At(0)});
    ASSERT_TRUE(staff.ok()) << staff.error().message();
  }

  std::string holz, dach, bau, empty;
};

// The searched pages in both forms the store chooses between (the hits
// gathered and sorted, the list's order walked), for one text and window.
using CompanyPages = std::vector<Result<std::vector<partystore::CompanyView>>>;
using ContactPages = std::vector<Result<std::vector<partystore::ContactView>>>;
CompanyPages companyForms(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset, const std::string& q) {
  const partystore::sql::Queries pq(db);
  return {pq.ListCompaniesGathered(ctx, {.Limit = limit, .Offset = offset, .Q = q}),
          pq.ListCompaniesWalked(ctx, {.Limit = limit, .Offset = offset, .Q = q})};
}
ContactPages contactForms(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset, const std::string& q) {
  const partystore::sql::Queries pq(db);
  return {pq.ListContactsGathered(ctx, {.Limit = limit, .Offset = offset, .Q = q}),
          pq.ListContactsWalked(ctx, {.Limit = limit, .Offset = offset, .Q = q})};
}
constexpr const char* kFormNames[] = {"gathered", "walked"};

// The patterns as the API builds them ("%" + text + "%"), the LIKE
// characters of a text left as they are.
const std::vector<std::string> kPatterns = {
    "%huber%", "%HUBER%", "%Gruber%", "%gruber 9%", "%zzz%", "%%%",   "%_%",
    "%a_b%",   "%r_s%",   "%100%%",  "%\\%",      "%\\_%", "%anna%", "%maler huber%",
};

struct Window {
  int32_t limit, offset;
};
const std::vector<Window> kWindows = {{50, 0}, {2, 0}, {2, 1}, {2, 3}, {1, 7}, {50, 100}, {3, 0}};

TEST_F(SearchForms, CompaniesMatchAsTheNamedStatements) {
  int64_t found = 0;
  for (const std::string& q : kPatterns) {
    SCOPED_TRACE(q);
    auto want = partyQ().CountCompanies(ctx_, q);
    auto got = partyQ().CountCompaniesMatching(ctx_, q);
    ASSERT_TRUE(want.ok()) << want.error().message();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, *want);
    found += *want;
    for (const Window& w : kWindows) {
      SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
      auto named = partyRecordQ().ListCompanies(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = q});
      ASSERT_TRUE(named.ok()) << named.error().message();
      CompanyPages forms = companyForms(ctx_, partyQ().db(), w.limit, w.offset, q);
      for (size_t f = 0; f < forms.size(); ++f) {
        ASSERT_TRUE(forms[f].ok()) << kFormNames[f] << ": " << forms[f].error().message();
        EXPECT_EQ(*forms[f], *named) << kFormNames[f];
      }
    }
  }
  EXPECT_EQ(partyQ().CountCompaniesMatching(ctx_, "%huber%").value_or(-1), 4);
  EXPECT_EQ(partyQ().CountCompaniesMatching(ctx_, "%gruber%").value_or(-1), 1);
  EXPECT_GT(found, 20);
}

TEST_F(SearchForms, ContactsMatchAsTheNamedStatements) {
  int64_t found = 0;
  for (const std::string& q : kPatterns) {
    SCOPED_TRACE(q);
    auto want = partyQ().CountContacts(ctx_, q);
    auto got = partyQ().CountContactsMatching(ctx_, q);
    ASSERT_TRUE(want.ok()) << want.error().message();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, *want);
    found += *want;
    for (const Window& w : kWindows) {
      SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
      auto named = partyQ().ListContacts(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = q});
      ASSERT_TRUE(named.ok()) << named.error().message();
      ContactPages forms = contactForms(ctx_, partyQ().db(), w.limit, w.offset, q);
      for (size_t f = 0; f < forms.size(); ++f) {
        ASSERT_TRUE(forms[f].ok()) << kFormNames[f] << ": " << forms[f].error().message();
        EXPECT_EQ(*forms[f], *named) << kFormNames[f];
      }
    }
  }
  // Holz Gruber's four live contacts, once each; not Dach Gruber's nor the
  // staff person.
  EXPECT_EQ(partyQ().CountContactsMatching(ctx_, "%gruber%").value_or(-1), 4);
  EXPECT_EQ(partyQ().CountContactsMatching(ctx_, "%huber%").value_or(-1), 5);
  EXPECT_GT(found, 20);
}

TEST_F(SearchForms, TheContactsFirstPagesMatchTheNamedStatement) {
  for (const Window& w : kWindows) {
    SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
    auto named = partyQ().ListContacts(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = std::nullopt});
    auto page = partyQ().ListContactsPage(ctx_, {.Limit = w.limit, .Offset = w.offset});
    ASSERT_TRUE(named.ok()) << named.error().message();
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(IDsOf(*page), IDsOf(*named));
  }
  EXPECT_EQ(partyQ().ListContactsPage(ctx_, {.Limit = 50, .Offset = 0}).value().size(), 8U);
}

TEST_F(SearchForms, ACompanysContactsMatchTheNamedStatement) {
  // Dach Gruber is deleted with two live contacts: no page, still counted.
  for (const std::optional<std::string>& company : {std::optional(holz), std::optional(dach), std::optional(bau),
                                                    std::optional(empty), std::optional(ids::New()),
                                                    std::optional<std::string>()}) {
    SCOPED_TRACE(company.value_or("null"));
    for (const Window& w : kWindows) {
      SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
      auto named = partyQ().ListContactsByCompany(ctx_, {.CompanyID = company, .Limit = w.limit, .Offset = w.offset});
      auto page = partyQ().ListContactsByCompanyPage(ctx_, {.CompanyID = company, .Limit = w.limit, .Offset = w.offset});
      ASSERT_TRUE(named.ok()) << named.error().message();
      ASSERT_TRUE(page.ok()) << page.error().message();
      EXPECT_EQ(IDsOf(*page), IDsOf(*named));
    }
  }
  EXPECT_EQ(partyQ().ListContactsByCompanyPage(ctx_, {.CompanyID = holz, .Limit = 50, .Offset = 0}).value().size(), 4U);
  EXPECT_EQ(partyQ().ListContactsByCompanyPage(ctx_, {.CompanyID = dach, .Limit = 50, .Offset = 0}).value().size(), 0U);
  EXPECT_EQ(partyQ().CountContactsByCompany(ctx_, dach).value_or(-1), 2);
}

// The searched companies and contacts after each write that changes what a
// search finds (a company's name, by a new addressee or the addressee's own,
// a contact's names, the company a contact belongs to, a contact's or a
// company's liveness), one after the other on the same rows: the running
// forms give the named statements' totals and pages after every step, and a
// text that only the step's new name holds finds its rows.
TEST_F(SearchForms, TheSearchedListsFollowEveryWrite) {
  const std::string other = NewCompany("Zimmerei Ost");
  const std::string moved = NewContact(other, "Olga", "Ostler");
  const std::string renamed = NewContact(holz, "Paul", "Pichler");
  auto addressee_of = [&](const std::string& company) {
    auto row = partyRecordQ().GetCompany(ctx_, company);
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? row->AddresseeID : std::string();
  };
  // A second company of Holz Gruber's addressee.
  const std::string twin = ids::New();
  ASSERT_TRUE(partyQ()
                  .UpsertCompany(ctx_, {.ID = twin, .AddresseeID = addressee_of(holz), .CreatedAt = At(0),
                                        .UpdatedAt = At(0)})
                  .ok());
  const std::string tina = NewContact(twin, "Tina", "Twin");
  auto new_addressee = [&](const std::string& name, const std::optional<std::string>& id = std::nullopt) {
    const std::string a = id.value_or(ids::New());
    auto row = partyRecordQ().UpsertAddressee(ctx_, {.ID = a, .Name = name, .CreatedAt = At(20), .UpdatedAt = At(20)});
    EXPECT_TRUE(row.ok()) << row.error().message();
    return a;
  };
  auto contact = [&](const std::string& id, std::optional<std::string> company, std::optional<std::string> first,
                     const std::string& last) {
    auto row = partyQ().UpsertContact(ctx_, {.ID = id,
                                             .CompanyID = std::move(company),
                                             .FirstName = std::move(first),
                                             .LastName = last,
                                             .CreatedAt = At(0),
                                             .UpdatedAt = At(21)});
    EXPECT_TRUE(row.ok()) << row.error().message();
  };
  std::string zett;
  struct Step {
    std::string what;
    std::function<void()> write;
    std::string found;  // a text that finds the step's rows
    int64_t companies;  // how many live companies it finds
    int64_t contacts;   // and live contacts
  };
  const std::vector<Step> steps = {
      {"a company created", [&] { zett = NewCompany("Neubau Zett"); }, "%zett%", 1, 0},
      {"a company named by a new addressee", [&] {
         auto loaded = partyRecordQ().GetCompany(ctx_, other);
         ASSERT_TRUE(loaded.ok()) << loaded.error().message();
         auto id = partyQ().UpdateCompanyExpected(ctx_, {.AddresseeID = new_addressee("Holzbau Qwert"),
                                                         .UpdatedAt = At(22),
                                                         .ID = other,
                                                         .ExpectedUpdatedAt = loaded->UpdatedAt});
         ASSERT_TRUE(id.ok()) << id.error().message();
       }, "%qwert%", 1, 1},
      {"an addressee without contacts renamed in place", [&] {
         new_addressee("Glas Yxilon", addressee_of(empty));
       }, "%yxilon%", 1, 0},
      {"the addressee of two companies with contacts renamed in place", [&] {
         new_addressee("Holz Vwelt", addressee_of(holz));
       }, "%vwelt%", 2, 6},
      {"a contact's last and first name", [&] { contact(renamed, holz, "Ursel", "Uwalk"); }, "%uwalk%", 0, 1},
      {"a contact's first name gone", [&] { contact(renamed, holz, std::nullopt, "Uwalk"); }, "%ursel%", 0, 0},
      {"a contact moved to another company", [&] { contact(moved, bau, "Olga", "Ostler"); }, "%bau huber%", 1, 4},
      {"a contact moved to a deleted company", [&] { contact(moved, dach, "Olga", "Ostler"); }, "%ostler%", 0, 0},
      {"a contact made a staff person", [&] { contact(renamed, std::nullopt, "Ursel", "Uwalk"); }, "%uwalk%", 0, 0},
      {"a contact back with a live company", [&] { contact(renamed, bau, "Ursel", "Uwalk"); }, "%uwalk%", 0, 1},
      {"a contact deleted", [&] {
         ASSERT_FALSE(partyQ().DeleteContact(ctx_, {.ID = renamed, .DeletedAt = At(23)}));
       }, "%uwalk%", 0, 0},
      {"a company deleted", [&] {
         ASSERT_TRUE(partyQ().SoftDeleteCompany(ctx_, {.ID = bau, .DeletedAt = At(24)}).ok());
       }, "%bau huber%", 0, 0},
      {"a company live again", [&] { Exec("UPDATE company SET deleted_at = NULL WHERE id = '" + bau + "'"); },
       "%bau huber%", 1, 3},
      {"a contact removed", [&] { Exec("DELETE FROM contact WHERE id = '" + tina + "'"); }, "%tina%", 0, 0},
      {"a company removed", [&] { Exec("DELETE FROM company WHERE id = '" + zett + "'"); }, "%zett%", 0, 0},
      {"many contacts moved by one statement", [&] {
         Exec("UPDATE contact SET company_id = '" + empty + "' WHERE company_id = '" + holz + "' AND deleted_at IS NULL");
       }, "%yxilon%", 1, 4},
      {"many contacts back by one statement", [&] {
         Exec("UPDATE contact SET company_id = '" + holz + "' WHERE company_id = '" + empty + "'");
       }, "%vwelt%", 2, 4},
      {"many contacts deleted by one statement", [&] {
         Exec("UPDATE contact SET deleted_at = timestamptz '2001-01-01 00:00Z' WHERE company_id = '" + holz +
              "' AND deleted_at IS NULL");
       }, "%vwelt%", 2, 0},
      {"many contacts live again by one statement", [&] {
         Exec("UPDATE contact SET deleted_at = NULL WHERE deleted_at = timestamptz '2001-01-01 00:00Z'");
       }, "%vwelt%", 2, 4},
      {"every entry written again", [&] {
         Exec("DELETE FROM company_list_entry");
         Exec("DELETE FROM contact_list_entry");
         Exec("SELECT list_tally_rebuild()");
       }, "%vwelt%", 2, 4},
  };
  std::vector<std::string> patterns = kPatterns;
  for (const Step& step : steps) patterns.push_back(step.found);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.write();
    // Each company's entry counts its live contacts.
    EXPECT_EQ(Scalar("SELECT count(*) FROM (SELECT e.company_id, e.contacts FROM company_list_entry e "
                     "EXCEPT SELECT co.id, (SELECT count(*) FROM contact ct WHERE ct.company_id = co.id "
                     "AND ct.deleted_at IS NULL) FROM company co WHERE co.deleted_at IS NULL) d"),
              "0");
    EXPECT_EQ(partyQ().CountCompaniesMatching(ctx_, step.found).value_or(-1), step.companies);
    EXPECT_EQ(partyQ().CountContactsMatching(ctx_, step.found).value_or(-1), step.contacts);
    for (const std::string& q : patterns) {
      SCOPED_TRACE(q);
      auto want_companies = partyQ().CountCompanies(ctx_, q);
      auto got_companies = partyQ().CountCompaniesMatching(ctx_, q);
      auto want_contacts = partyQ().CountContacts(ctx_, q);
      auto got_contacts = partyQ().CountContactsMatching(ctx_, q);
      ASSERT_TRUE(want_companies.ok() && got_companies.ok() && want_contacts.ok() && got_contacts.ok())
          << want_companies.error().message() << got_companies.error().message()
          << want_contacts.error().message() << got_contacts.error().message();
      EXPECT_EQ(*got_companies, *want_companies);
      EXPECT_EQ(*got_contacts, *want_contacts);
      for (const Window& w : {Window{50, 0}, Window{2, 1}}) {
        SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
        auto named_companies = partyRecordQ().ListCompanies(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = q});
        auto named_contacts = partyQ().ListContacts(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = q});
        ASSERT_TRUE(named_companies.ok() && named_contacts.ok())
            << named_companies.error().message() << named_contacts.error().message();
        CompanyPages companies = companyForms(ctx_, partyQ().db(), w.limit, w.offset, q);
        ContactPages contacts = contactForms(ctx_, partyQ().db(), w.limit, w.offset, q);
        for (size_t f = 0; f < 2; ++f) {
          ASSERT_TRUE(companies[f].ok() && contacts[f].ok())
              << kFormNames[f] << ": " << companies[f].error().message() << contacts[f].error().message();
          EXPECT_EQ(*companies[f], *named_companies) << kFormNames[f];
          EXPECT_EQ(*contacts[f], *named_contacts) << kFormNames[f];
        }
      }
    }
  }
}

// The lists as the API reads them (partystore::ListCompanies,
// CountCompanies, ListContacts, CountContacts and ListCompanyContacts, which
// choose the form: the kept totals and the first pages without a search
// text, the matching rows with one) against the named statements, for no
// text and every text, every window and every company.
TEST_F(SearchForms, TheStoreReadsGiveTheNamedStatementsAnswers) {
  // Every parameter of the lists' statements is a dimension of the loops
  // below, held to the catalogue: a parameter added to a statement fails
  // these checks until the loops give it values.
  std::vector<std::optional<std::string>> patterns = {std::nullopt};
  for (const std::string& q : kPatterns) patterns.emplace_back(q);
  const std::vector<std::optional<std::string>> companies_of = {
      std::optional(holz), std::optional(dach),       std::optional(bau),
      std::optional(empty), std::optional(ids::New()), std::optional<std::string>()};
  {
    struct Grid {};
    dbtest::ParamGrid<Grid> searched;
    searched.Dim<std::optional<std::string>>("Q", patterns, [](Grid&, const std::optional<std::string>&) {})
        .Dim<Window>("Limit,Offset", kWindows, [](Grid&, const Window&) {});
    EXPECT_EQ(searched.Covers(partyrecords::sql::CatalogStatements(), "ListCompanies"), "");
    EXPECT_EQ(searched.Covers(partystore::sql::CatalogStatements(), "ListContacts"), "");
    for (std::string_view total : {"CountCompanies", "CountContacts"}) {
      EXPECT_EQ(searched.Covers(partystore::sql::CatalogStatements(), total, {"Limit", "Offset"}), "");
    }
    dbtest::ParamGrid<Grid> of_company;
    of_company.Dim<std::optional<std::string>>("CompanyID", companies_of, [](Grid&, const std::optional<std::string>&) {})
        .Dim<Window>("Limit,Offset", kWindows, [](Grid&, const Window&) {});
    EXPECT_EQ(of_company.Covers(partystore::sql::CatalogStatements(), "ListContactsByCompany"), "");
  }
  for (const std::optional<std::string>& q : patterns) {
    SCOPED_TRACE(q.value_or("no text"));
    auto want_companies = partyQ().CountCompanies(ctx_, q);
    auto got_companies = partystore::CountCompanies(ctx_, partyQ().db(), q);
    auto want_contacts = partyQ().CountContacts(ctx_, q);
    auto got_contacts = partystore::CountContacts(ctx_, partyQ().db(), q);
    ASSERT_TRUE(want_companies.ok() && got_companies.ok() && want_contacts.ok() && got_contacts.ok())
        << want_companies.error().message() << got_companies.error().message() << want_contacts.error().message()
        << got_contacts.error().message();
    EXPECT_EQ(*got_companies, *want_companies);
    EXPECT_EQ(*got_contacts, *want_contacts);
    for (const Window& w : kWindows) {
      SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
      auto named_companies = partyRecordQ().ListCompanies(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = q});
      auto companies = partystore::ListCompanies(ctx_, partyQ().db(), {.Limit = w.limit, .Offset = w.offset, .Q = q});
      auto named_contacts = partyQ().ListContacts(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = q});
      auto contacts = partystore::ListContacts(ctx_, partyQ().db(), {.Limit = w.limit, .Offset = w.offset, .Q = q});
      ASSERT_TRUE(named_companies.ok() && companies.ok() && named_contacts.ok() && contacts.ok())
          << named_companies.error().message() << companies.error().message() << named_contacts.error().message()
          << contacts.error().message();
      EXPECT_EQ(*companies, *named_companies);
      EXPECT_EQ(*contacts, *named_contacts);
    }
  }
  for (const std::optional<std::string>& company : companies_of) {
    SCOPED_TRACE(company.value_or("null"));
    for (const Window& w : kWindows) {
      SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
      auto named = partyQ().ListContactsByCompany(ctx_, {.CompanyID = company, .Limit = w.limit, .Offset = w.offset});
      auto got = partystore::ListCompanyContacts(ctx_, partyQ().db(),
                                                 {.CompanyID = company, .Limit = w.limit, .Offset = w.offset});
      ASSERT_TRUE(named.ok() && got.ok()) << named.error().message() << got.error().message();
      EXPECT_EQ(*got, *named);
    }
  }
  // Not vacuous: the kept totals count the live rows alone.
  EXPECT_EQ(partystore::CountCompanies(ctx_, partyQ().db(), std::nullopt).value_or(-1), 8);
  EXPECT_EQ(partystore::CountContacts(ctx_, partyQ().db(), std::nullopt).value_or(-1), 8);
}

// Where a text's hits lie in the list's order (all first, spread, all
// last) against the two forms of a searched page: 120 companies whose names
// sort by a number, each with one contact whose last name sorts the same
// way, and words on the first tenth, on every tenth row and on the last
// tenth of each list; the contacts' words on their own names and on their
// companies'. Both forms give the reference statements' pages for every
// window, the window read from the first entries of the order is the page
// wherever it says so, and the store's search gives the totals and pages;
// the count picks the form by the bound alone.
class SearchFormsByPlace : public PartiesTest {
 protected:
  void SetUp() override {
    PartiesTest::SetUp();
    for (int i = 0; i < kRows; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", i);
      const std::string company = NewCompany("Firma " + std::string(number) + words(i, "anfang", "mitte", "ende"));
      NewContact(company, "Eva", "Person " + std::string(number) + words(i, "erst", "quer", "spaet"));
    }
  }
  // The words row `i` of kRows carries: first tenth, every tenth, last tenth.
  static std::string words(int i, const char* first, const char* spread, const char* last) {
    std::string out;
    if (i < kRows / 10) out += std::string(" ") + first;
    if (i % 10 == 5) out += std::string(" ") + spread;
    if (i >= kRows - kRows / 10) out += std::string(" ") + last;
    return out;
  }
  static constexpr int kRows = 120;
};

TEST_F(SearchFormsByPlace, BothFormsGiveTheListsPagesWhereverTheHitsSort) {
  struct Case {
    std::string text;
    int64_t companies, contacts;  // the hits
  };
  const std::vector<Case> cases = {
      {"%anfang%", 12, 12}, {"%mitte%", 12, 12},  {"%ende%", 12, 12},  // companies' words: contacts through them
      {"%erst%", 0, 12},    {"%quer%", 0, 12},    {"%spaet%", 0, 12},  // contacts' own
      {"%a%", 120, 120},    {"%zzz%", 0, 0},
  };
  const std::vector<Window> windows = {{50, 0}, {5, 0}, {5, 7}, {5, 10}, {3, 11}, {50, 100}, {1, 119}};
  int whole = 0, partial = 0;  // leading windows that are the page, and those that are not
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(partyQ().CountCompaniesMatching(ctx_, c.text).value_or(-1), c.companies);
    EXPECT_EQ(partyQ().CountContactsMatching(ctx_, c.text).value_or(-1), c.contacts);
    EXPECT_EQ(partyQ().CountCompanies(ctx_, c.text).value_or(-1), c.companies);
    EXPECT_EQ(partyQ().CountContacts(ctx_, c.text).value_or(-1), c.contacts);
    for (const Window& w : windows) {
      SCOPED_TRACE(testing::Message() << "limit " << w.limit << " offset " << w.offset);
      auto named_companies = partyRecordQ().ListCompanies(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = c.text});
      auto named_contacts = partyQ().ListContacts(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = c.text});
      ASSERT_TRUE(named_companies.ok() && named_contacts.ok())
          << named_companies.error().message() << named_contacts.error().message();
      CompanyPages companies = companyForms(ctx_, partyQ().db(), w.limit, w.offset, c.text);
      ContactPages contacts = contactForms(ctx_, partyQ().db(), w.limit, w.offset, c.text);
      for (size_t f = 0; f < 2; ++f) {
        ASSERT_TRUE(companies[f].ok() && contacts[f].ok())
            << kFormNames[f] << ": " << companies[f].error().message() << contacts[f].error().message();
        EXPECT_EQ(IDsOf(*companies[f]), IDsOf(*named_companies)) << kFormNames[f];
        EXPECT_EQ(IDsOf(*contacts[f]), IDsOf(*named_contacts)) << kFormNames[f];
      }
      // The window from the first entries of the order alone: wherever it
      // says it is whole, it is the page.
      for (int32_t rows : {10, 30, 60, 115, 120}) {
        SCOPED_TRACE(testing::Message() << "leading " << rows);
        auto lead_companies =
            partyQ().ListCompaniesLeading(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = c.text, .Rows = rows});
        auto lead_contacts =
            partyQ().ListContactsLeading(ctx_, {.Limit = w.limit, .Offset = w.offset, .Q = c.text, .Rows = rows});
        ASSERT_TRUE(lead_companies.ok() && lead_contacts.ok())
            << lead_companies.error().message() << lead_contacts.error().message();
        const bool companies_whole =
            partystore::LeadingPageIsWhole(lead_companies->size(), c.companies, w.limit, w.offset);
        const bool contacts_whole = partystore::LeadingPageIsWhole(lead_contacts->size(), c.contacts, w.limit, w.offset);
        if (companies_whole) {
          EXPECT_EQ(IDsOf(*lead_companies), IDsOf(*named_companies));
        }
        if (contacts_whole) {
          EXPECT_EQ(IDsOf(*lead_contacts), IDsOf(*named_contacts));
        }
        ++(companies_whole ? whole : partial);
        ++(contacts_whole ? whole : partial);
      }
      auto found_companies = partystore::SearchCompanies(ctx_, partyQ().db(), w.limit, w.offset, c.text);
      auto found_contacts = partystore::SearchContacts(ctx_, partyQ().db(), w.limit, w.offset, c.text);
      ASSERT_TRUE(found_companies.ok() && found_contacts.ok())
          << found_companies.error().message() << found_contacts.error().message();
      EXPECT_EQ(found_companies->total, c.companies);
      EXPECT_EQ(found_contacts->total, c.contacts);
      EXPECT_EQ(found_companies->rows, *named_companies);
      EXPECT_EQ(found_contacts->rows, *named_contacts);
    }
  }
  EXPECT_GT(whole, 100);
  EXPECT_GT(partial, 100);
}

TEST(SearchFormBound, TheCountAloneChoosesTheForm) {
  using partystore::SearchForm;
  const std::vector<std::pair<int64_t, SearchForm>> cases = {
      {1, SearchForm::kGathered},
      {partystore::kGatherBound - 1, SearchForm::kGathered},
      {partystore::kGatherBound, SearchForm::kGathered},
      {partystore::kGatherBound + 1, SearchForm::kWalked},
      {100 * partystore::kGatherBound, SearchForm::kWalked},
  };
  for (const auto& [hits, form] : cases) EXPECT_EQ(partystore::SearchFormFor(hits), form) << hits;
}

// Two writers of one company at once, each with its transaction open while
// the other writes: one renames the company's addressee in place, the other
// moves a contact into the company. Whichever writes first, once both have
// committed the contact is found by the new name and not by the old one.
TEST_F(SearchForms, AContactJoiningACompanyWhileItIsRenamedIsFoundByTheNameBothLeave) {
  for (const bool rename_first : {true, false}) {
    SCOPED_TRACE(rename_first ? "renamed first" : "joined first");
    const std::string tag = rename_first ? "eins" : "zwei";
    const std::string firm = NewCompany("Altname " + tag);
    const std::string person = NewContact(holz, "Rita", "Rennweg" + tag);
    auto company = partyRecordQ().GetCompany(ctx_, firm);
    ASSERT_TRUE(company.ok()) << company.error().message();
    const std::string rename =
        "UPDATE addressee SET name = 'Neuname " + tag + "' WHERE id = '" + company->AddresseeID + "'";
    const std::string join = "UPDATE contact SET company_id = '" + firm + "' WHERE id = '" + person + "'";
    auto first = pool_->Begin(ctx_);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_FALSE((*first)->ExecScript(ctx_, rename_first ? rename : join));
    std::atomic<bool> done{false};
    Error second;
    std::thread other([&] {
      second = dbx::InTx(ctx_, *pool_, {.name = "search.test"}, [&](dbx::Tx& tx) -> Error {
        return tx.ExecScript(ctx_, rename_first ? join : rename);
      });
      done = true;
    });
    // The second writer waits for the first (or is done: then it did not need to).
    for (int i = 0; i < 3000 && !done.load(); ++i) {
      auto waiting = partyQ().db().QueryRow(
          ctx_, "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = l.pid "
                "WHERE NOT l.granted AND s.datname = current_database()");
      int64_t n = 0;
      if (!waiting.Err() && !dbx::DecInt64(waiting.rows(), 0, &n) && n > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE((*first)->Commit(ctx_));
    other.join();
    ASSERT_FALSE(second) << second.message();
    for (const std::string& q : {"%neuname " + tag + "%", "%altname " + tag + "%"}) {
      SCOPED_TRACE(q);
      EXPECT_EQ(partyQ().CountContactsMatching(ctx_, q).value_or(-1), partyQ().CountContacts(ctx_, q).value_or(-2));
      EXPECT_EQ(partyQ().CountCompaniesMatching(ctx_, q).value_or(-1), partyQ().CountCompanies(ctx_, q).value_or(-2));
    }
    EXPECT_EQ(partyQ().CountContactsMatching(ctx_, "%neuname " + tag + "%").value_or(-1), 1);
  }
}

}  // namespace
}  // namespace daze::querytest
