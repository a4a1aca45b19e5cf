// Tests of the lookup list statements on a real database: an upsert that cannot take
// another list's entry, lists and counts by list, a referenced delete in a savepoint.
#include "../../login/fixture.h"
#include "domains/organisation/orgstore/sql/queries.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::querytest {
namespace {

// The lists' statements are the organisation store's, the category check the
// protocols'; the reads of one entry by id stay with db. All on the fixture's
// pool.
class LookupTest : public QueriesTest {
 protected:
  // Each call builds a new object on the pool, outside any transaction. The savepoint test gets
  // its statements through WithTx instead, so that they run inside its transaction.
  orgstore::sql::Queries orgq() { return orgstore::sql::Queries(*pool_); }
  protocolstore::sql::Queries protocolq() { return protocolstore::sql::Queries(*pool_); }
};

TEST_F(LookupTest, UpsertOfAnotherListsIDChangesNothing) {
  // An Error is true when something failed, so ASSERT_FALSE means success. The list must exist
  // first, or a missing group could be the reason the upsert fails.
  ASSERT_FALSE(orgq().EnsureLookupGroup(ctx_, {.Code = "activity", .Name = "Activity"}));
  auto before = protocolrows::GetLookupValue(ctx_, q().db(), "trade:220");
  ASSERT_TRUE(before.ok()) << before.error().message();

  // The id is taken by the trade list. The upsert returns the id of the row it wrote; here it
  // writes none, which shows up as ErrNoRows and not as a constraint error.
  auto hijack = orgq().UpsertLookupValue(
      ctx_, {.ID = "trade:220", .GroupCode = "activity", .Name = "Taken", .SortOrder = 1, .Code = "X", .IsOpen = false});
  ASSERT_FALSE(hijack.ok());
  EXPECT_EQ(hijack.error(), ErrNoRows);
  auto after = protocolrows::GetLookupValue(ctx_, q().db(), "trade:220");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(after->GroupCode, "trade");
  EXPECT_EQ(after->Name, "Stahlbau");
  auto activities = orgq().ListActivities(ctx_);
  ASSERT_TRUE(activities.ok());
  EXPECT_TRUE(activities->empty());

  // The same list: inserted, then replaced in place.
  auto ins = orgq().UpsertLookupValue(
      ctx_, {.ID = "activity:site", .GroupCode = "activity", .Name = "Site", .SortOrder = 2, .IsOpen = false});
  ASSERT_TRUE(ins.ok()) << ins.error().message();
  EXPECT_EQ(*ins, "activity:site");
  // Same id and same list, so the row is overwritten: Site with order 2 becomes Baustelle with
  // order 1, and the list still has one entry.
  auto upd = orgq().UpsertLookupValue(
      ctx_, {.ID = "activity:site", .GroupCode = "activity", .Name = "Baustelle", .SortOrder = 1, .IsOpen = false});
  ASSERT_TRUE(upd.ok()) << upd.error().message();
  auto list = orgq().ListLookupValues(ctx_, "activity");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  // The list statement keeps a missing code as nullopt, while GetLookupValue below turns it into
  // an empty text.
  EXPECT_EQ((*list)[0], (orgstore::sql::ListLookupValuesRow{.ID = "activity:site", .Code = std::nullopt, .Name = "Baustelle", .SortOrder = 1}));
  auto got = protocolrows::GetLookupValue(ctx_, q().db(), "activity:site");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Code, "");  // no code reads as the empty text
}

TEST_F(LookupTest, ListsAndCountsByList) {
  // The group is seeded, so ensuring it again succeeds but keeps the stored name.
  ASSERT_FALSE(orgq().EnsureLookupGroup(ctx_, {.Code = "trade", .Name = "Renamed"}));
  auto group = orgq().GetLookupGroup(ctx_, "trade");
  ASSERT_TRUE(group.ok());
  EXPECT_EQ(group->Name, "Trades and roles");

  struct Case {
    const char* id;
    int64_t any, trade, category;
  } cases[] = {
      {"trade:220", 1, 1, 0},
      {"protocol_category:baustelle", 1, 0, 1},
      {"trade:nope", 0, 0, 0},
  };
  // CountLookupValue looks across the lists, the other two within their own, so trade:220 gives 1,
  // 1 and 0. An id found elsewhere must not count as a trade or a category.
  for (const auto& c : cases) {
    EXPECT_EQ(orgq().CountLookupValue(ctx_, c.id).value(), c.any) << c.id;
    EXPECT_EQ(orgq().CountTrade(ctx_, c.id).value(), c.trade) << c.id;
    EXPECT_EQ(protocolq().CountProtocolCategory(ctx_, c.id).value(), c.category) << c.id;
  }

  auto cats = orgq().ListProtocolCategories(ctx_);
  ASSERT_TRUE(cats.ok());
  ASSERT_EQ(cats->size(), 3u);
  EXPECT_EQ((*cats)[0].ID, "protocol_category:planung-intern");
  EXPECT_EQ((*cats)[2].Name, "Baubesprechung");
  auto cat = protocolrows::GetProtocolCategory(ctx_, q().db(), "protocol_category:planung-auftraggeber");
  ASSERT_TRUE(cat.ok());
  EXPECT_EQ(*cat, (protocolrows::sql::GetProtocolCategoryRow{.ID = "protocol_category:planung-auftraggeber",
                                                              .Code = "b",
                                                              .Name = "Planungsbesprechung",
                                                              .SortOrder = 2}));
  // The id exists but in another list, which reads the same as not existing.
  EXPECT_EQ(protocolrows::GetProtocolCategory(ctx_, q().db(), "trade:220").error(), ErrNoRows);

  auto trades = orgq().ListTrades(ctx_);
  ASSERT_TRUE(trades.ok());
  ASSERT_EQ(trades->size(), 36u);
  EXPECT_EQ(trades->front().ID, "trade:000");
  EXPECT_EQ(trades->back().ID, "trade:780");
  EXPECT_TRUE(orgq().ListLookupValues(ctx_, "no_such_list").value().empty());

  ASSERT_FALSE(orgq().EnsureLookupGroup(ctx_, {.Code = "project_status", .Name = "Project Status"}));
  // Both entries have sort order 1. Insertion order and name would each put ps:b first, so ps:a in
  // front shows that the id breaks the tie.
  ASSERT_TRUE(orgq().UpsertLookupValue(ctx_, {.ID = "ps:b", .GroupCode = "project_status", .Name = "Done", .SortOrder = 1, .IsOpen = false}).ok());
  ASSERT_TRUE(orgq().UpsertLookupValue(ctx_, {.ID = "ps:a", .GroupCode = "project_status", .Name = "Open", .SortOrder = 1, .IsOpen = true}).ok());
  auto statuses = orgq().ListProjectStatuses(ctx_);
  ASSERT_TRUE(statuses.ok());
  ASSERT_EQ(statuses->size(), 2u);
  EXPECT_EQ((*statuses)[0], (orgstore::sql::ListProjectStatusesRow{.ID = "ps:a", .Name = "Open", .SortOrder = 1, .IsOpen = true}));
  EXPECT_EQ((*statuses)[1].IsOpen, false);
}

TEST_F(LookupTest, ReferencedDeleteInsideASavepointLeavesTheTransactionUsable) {
  // The addressee goes in first because the company row refers to it. The company in turn holds
  // trade:220, which makes the delete below fail.
  Exec(
      "INSERT INTO addressee (id, name, created_at, updated_at) VALUES "
      "('0190a6c4-0000-7000-8000-0000000000a1', 'Stahl GmbH', now(), now())");
  Exec(
      "INSERT INTO company (id, addressee_id, trade_id, created_at, updated_at) VALUES "
      "('0190a6c4-0000-7000-8000-0000000000c1', '0190a6c4-0000-7000-8000-0000000000a1', 'trade:220', now(), now())");

  auto tx = Begin();
  ASSERT_TRUE(tx);
  orgstore::sql::Queries qtx = orgq().WithTx(*tx);
  // In PostgreSQL a failed statement blocks the rest of its transaction. The savepoint confines
  // that: rolling back to it undoes only the refused delete, and the transaction can go on.
  ASSERT_TRUE(tx->Exec(ctx_, "SAVEPOINT drop_entry").ok());
  Error used = qtx.DeleteLookupValue(ctx_, {.ID = "trade:220", .GroupCode = "trade"});
  ASSERT_TRUE(used);
  // 23503 is PostgreSQL's foreign key violation.
  EXPECT_EQ(SqlState(used), "23503");
  ASSERT_TRUE(tx->Exec(ctx_, "ROLLBACK TO SAVEPOINT drop_entry").ok());

  // The transaction goes on: another entry goes, a wrong list changes nothing.
  EXPECT_FALSE(qtx.DeleteLookupValue(ctx_, {.ID = "trade:230", .GroupCode = "trade"}));
  // trade:240 exists but not in this list, so no row matches. That is no error, so success alone
  // does not prove that something was deleted.
  EXPECT_FALSE(qtx.DeleteLookupValue(ctx_, {.ID = "trade:240", .GroupCode = "activity"}));
  ASSERT_FALSE(tx->Commit(ctx_));

  // Read on the pool after the commit, so these counts show what was really stored.
  EXPECT_EQ(orgq().CountLookupValue(ctx_, "trade:220").value(), 1);
  EXPECT_EQ(orgq().CountLookupValue(ctx_, "trade:230").value(), 0);
  EXPECT_EQ(orgq().CountLookupValue(ctx_, "trade:240").value(), 1);
}

}  // namespace
}  // namespace daze::querytest
