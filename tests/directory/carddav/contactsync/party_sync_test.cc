// Tests of the address book's and the contact feed's statements on a real
// database: the directory's order, the empty state, paging, and staff as employees.
#include <algorithm>

#include "../../../domains/parties/partystore/parties.h"
#include "directory/carddav/sql/queries.h"
#include "domains/devicesync/syncstore/sql/queries.h"
#include "domains/staff/staffstore/sql/queries.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::querytest {
namespace {

using PartyTest = PartiesTest;
// The address book's and the contact feed's statements are their packages' own.
class SyncTest : public PartiesTest {
 protected:
  carddav::sql::Queries cards() const { return carddav::sql::Queries(*pool_); }
  syncstore::sql::Queries devices() const { return syncstore::sql::Queries(*pool_); }
};

// Kind and sort name in one string let a single comparison check the order, the kind and the name,
// as in "person:huber maria".
std::vector<std::string> PartyIDs(const std::vector<partystore::sql::ListPartiesRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Kind + ":" + r.SortName);
  return out;
}

TEST_F(PartyTest, DirectoryInterleavesKindsAndMatchesNamesInEitherOrder) {
  std::string firm = NewCompany("Holzbau Kern");
  // A blank name counts as missing, so this company is listed under its legal name, as "amt
  // legal".
  std::string blank = NewCompany("  ", "Amt Legal");
  // With neither name the sort name is empty. The company is still listed, and comes first, since
  // the empty string sorts before any other.
  NewCompany(std::nullopt, std::nullopt);
  NewContact(firm, "Maria", "Huber");
  std::string active = NewEmployee("Berger", "Jakob");
  // An open end (NULL) keeps the employee active; the period added for Zeller below ended
  // yesterday, which makes that one inactive.
  AddPeriod(active, "current_date - 10", "NULL");
  std::string inactive = NewEmployee("Zeller", "Ines");
  AddPeriod(inactive, "current_date - 30", "current_date - 1");
  std::string gone_firm = NewCompany("Weg");
  NewContact(gone_firm, "Paul", "Weg");
  // The test deletes the company and leaves Paul Weg alone, yet both must be missing from the
  // directory and the searches below.
  ASSERT_TRUE(partyQ().SoftDeleteCompany(ctx_, {.ID = gone_firm, .DeletedAt = At(1)}).ok());

  auto all = partyQ().ListParties(ctx_, {.Limit = 50, .Offset = 0});
  ASSERT_TRUE(all.ok()) << all.error().message();
  // One order runs over the three kinds: "" < "amt legal" < "berger jakob" < "holzbau kern" <
  // "huber maria". Sorting within each kind first would put the employee elsewhere.
  EXPECT_EQ(PartyIDs(*all), (std::vector<std::string>{"company:", "company:amt legal", "employee:berger jakob",
                                                       "company:holzbau kern", "person:huber maria"}));
  EXPECT_EQ(partyQ().CountParties(ctx_, {}).value_or(-1), 5);
  // Offset 2 skips "company:" and "company:amt legal", so the page holds the third and fourth of
  // the five rows, from two different kinds.
  auto page = partyQ().ListParties(ctx_, {.Limit = 2, .Offset = 2});
  EXPECT_EQ(PartyIDs(*page), (std::vector<std::string>{"employee:berger jakob", "company:holzbau kern"}));

  struct Case {
    const char* q;
    std::vector<std::string> want;
  } cases[] = {
      {"%maria huber%", {"person:huber maria"}},
      {"%HUBER MARIA%", {"person:huber maria"}},
      {"%jakob berger%", {"employee:berger jakob"}},
      {"%berger jakob%", {"employee:berger jakob"}},
      {"%kern%", {"company:holzbau kern", "person:huber maria"}},  // a person is found by its company
      {"%legal%", {"company:amt legal"}},
      {"%ines%", {}},  // inactive employee
      {"%weg%", {}},   // deleted company and its person
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    auto rows = partyQ().ListParties(ctx_, {.Limit = 50, .Offset = 0, .Q = c.q});
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ(PartyIDs(*rows), c.want);
    // The count must apply the same filter as the list; a pager that takes its total from
    // CountParties would otherwise offer pages with no rows.
    EXPECT_EQ(partyQ().CountParties(ctx_, {.Q = c.q}).value_or(-1), static_cast<int64_t>(c.want.size()));
  }

  auto employees = partyQ().ListParties(ctx_, {.Limit = 50, .Offset = 0, .Kinds = {"employee"}});
  EXPECT_EQ(PartyIDs(*employees), (std::vector<std::string>{"employee:berger jakob"}));
  // An unknown kind gives an empty list and no error, while leaving Kinds out, as above, applies
  // no filter.
  EXPECT_TRUE(partyQ().ListParties(ctx_, {.Limit = 50, .Offset = 0, .Kinds = {"nobody"}}).value().empty());
  // Four is three companies, the nameless one included, and one person.
  EXPECT_EQ(partyQ().CountParties(ctx_, {.Kinds = {"person", "company"}}).value_or(-1), 4);

  // The inactive employee is still known by kind; a deleted one is not.
  auto kind = partyQ().GetPartyKind(ctx_, inactive);
  ASSERT_TRUE(kind.ok()) << kind.error().message();
  EXPECT_EQ(kind->Kind, "employee");
  EXPECT_EQ(kind->SortName, "zeller ines");
  EXPECT_EQ(partyQ().GetPartyKind(ctx_, blank).value().Kind, "company");
  EXPECT_EQ(partyQ().GetPartyKind(ctx_, gone_firm).error(), ErrNoRows);
  // Unlike GetPartyKind, the lookups by ID drop inactive employees and deleted companies without
  // an error. A caller can get back fewer rows than it asked for and must match them by ID, not by
  // position.
  EXPECT_TRUE(staffstore::ListEmployeesByIDs(ctx_, *pool_, {inactive}).value().empty());
  EXPECT_EQ(IDsOf(staffstore::ListEmployeesByIDs(ctx_, *pool_, {active, inactive}).value()), (std::vector<std::string>{active}));
  EXPECT_EQ(IDsOf(partyQ().ListCompaniesByIDs(ctx_, {gone_firm, firm}).value()), (std::vector<std::string>{firm}));
  // The statement returns its error, so a false value means success.
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = inactive, .DeletedAt = At(9)}));
  EXPECT_EQ(partyQ().GetPartyKind(ctx_, inactive).error(), ErrNoRows);
}

TEST_F(SyncTest, EmptyDatabaseStateIsEpochAndZero) {
  auto st = cards().CardDAVCollectionState(ctx_);
  ASSERT_TRUE(st.ok()) << st.error().message();
  // In SQL the maximum over no rows is NULL. The statement has to turn that into the epoch for the
  // result to be a plain time.
  EXPECT_EQ(st->MaxUpdatedAt, SysTime(std::chrono::seconds(0)));
  EXPECT_EQ(st->RowCount, 0);
}

TEST_F(SyncTest, FeedPagesOverRowsOfOneMicrosecondByID) {
  // Ids made so that text order and creation order differ.
  std::string lo = "00000000-0000-7000-8000-000000000001";
  std::string hi = "ffffffff-0000-7000-8000-000000000001";
  // Hi is created before Lo with the same time to the microsecond. Getting lo first is then
  // possible by ID order, but not by order of creation.
  NewCompany("Hi", std::nullopt, At(5, 42), hi);
  NewCompany("Lo", std::nullopt, At(5, 42), lo);
  std::string later = NewCompany("Later", std::nullopt, At(6));
  ASSERT_TRUE(partyQ().SoftDeleteCompany(ctx_, {.ID = later, .DeletedAt = At(7)}).ok());

  SysTime since = SysTime(std::chrono::seconds(0));
  std::string since_id;
  std::vector<std::string> seen;
  // Each page starts after the time and ID of the last row seen: (epoch, "") gives lo, (At(5, 42),
  // lo) gives hi, (At(5, 42), hi) gives Later, and the fourth page is empty and ends the loop.
  // With the time alone, hi would be skipped or lo repeated. The bound of five stops the test if
  // the position does not advance.
  for (int i = 0; i < 5; i++) {
    auto page = devices().SyncListCompanies(ctx_, {.SinceUpdatedAt = since, .SinceID = since_id, .PageLimit = 1});
    ASSERT_TRUE(page.ok()) << page.error().message();
    if (page->empty()) break;
    seen.push_back(page->back().ID);
    since = page->back().UpdatedAt;
    since_id = page->back().ID;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{lo, hi, later}));  // the deleted one too

  auto changes = cards().ListCardDAVCompanyChanges(ctx_, At(5, 42));
  EXPECT_EQ(IDsOf(changes.value()), (std::vector<std::string>{later}));  // strictly after
  // The full list leaves out the deleted company, while the read by ID below still finds it, so a
  // caller can tell a deleted card from an unknown one.
  EXPECT_EQ(IDsOf(cards().ListCardDAVCompanies(ctx_).value()), (std::vector<std::string>{lo, hi}));
  EXPECT_TRUE(cards().GetCardDAVCompany(ctx_, later).ok());

  auto st = cards().CardDAVCollectionState(ctx_);
  // The deletion moved the time from At(6) to At(7), and the deleted row stays in the count.
  // Without the move, a device comparing states would miss the removal.
  EXPECT_EQ(st->MaxUpdatedAt, At(7));
  EXPECT_EQ(st->RowCount, 3);
}

TEST_F(SyncTest, StaffPersonsReachDevicesOnlyAsEmployees) {
  std::string active = NewEmployee("Aktiv", "A", {}, At(1));
  AddPeriod(active, "current_date", "NULL");
  std::string inactive = NewEmployee("Inaktiv", "I", {}, At(2));
  std::string firm = NewCompany("Firma", std::nullopt, At(3));
  std::string person = NewContact(firm, "P", "Person", At(4));
  auto st = cards().CardDAVCollectionState(ctx_);
  // The persons behind the two employees are contact rows without a company. Counting them too
  // would give six.
  EXPECT_EQ(st->RowCount, 4);  // two employees, one company, one company contact
  EXPECT_EQ(st->MaxUpdatedAt, At(4));

  // Editing a staff person moves neither the state nor the employee stream.
  Exec("UPDATE contact SET updated_at = '2030-01-01Z' WHERE company_id IS NULL");
  EXPECT_EQ(cards().CardDAVCollectionState(ctx_)->MaxUpdatedAt, At(4));
  // The changes are strictly after the given time, and the later of the two employees was written
  // at exactly At(2), so the list is empty.
  EXPECT_TRUE(cards().ListCardDAVEmployeeChanges(ctx_, At(2)).value().empty());
  EXPECT_EQ(IDsOf(cards().ListCardDAVContactChanges(ctx_, At(0)).value()), (std::vector<std::string>{person}));

  auto feed = devices().SyncListEmployees(ctx_, {.SinceUpdatedAt = At(0), .SinceID = "", .PageLimit = 10});
  // The device feed carries the inactive employee too, while the address book's full list below
  // holds just the active one. An inactive employee can still be read by ID.
  EXPECT_EQ(IDsOf(feed.value()), (std::vector<std::string>{active, inactive}));
  EXPECT_EQ(IDsOf(cards().ListCardDAVEmployees(ctx_).value()), (std::vector<std::string>{active}));
  EXPECT_TRUE(cards().GetCardDAVEmployee(ctx_, inactive).ok());
  // The employee's own contact row exists, but the address book refuses to give it out as a
  // contact; otherwise the same person could appear on two cards.
  EXPECT_EQ(cards().GetCardDAVContact(ctx_, staffstore::GetEmployee(ctx_, *pool_, active).value().ContactID).error(), ErrNoRows);
}

}  // namespace
}  // namespace daze::querytest
