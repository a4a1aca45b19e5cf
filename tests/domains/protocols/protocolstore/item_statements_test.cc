// Tests of the protocol item statements on a real database: upserts that keep number,
// rank and audience, register scope, order, visibility, due dates, overdue, the agenda.
#include <algorithm>

#include "domains/protocols/protocolstore/fixture.h"

namespace daze::protocoltest {
namespace {

// Tests build parameters with Params, change one filter at a time and compare the ordered ids from
// Ids, so each comparison covers both the filter and the sort order.
class ItemQueriesTest : public ProtocolsTest {
 protected:
  // The base query is a full viewer on the open register in ascending order, with the optional
  // filters unset. The limit of 100 stays well above the rows a test stages, which the count check
  // in Ids depends on.
  protocolstore::sql::ListItemsParams Params(const std::string& project) {
    return {.Limit = 100, .ProjectID = project, .ViewerFull = true, .Scope = "open", .Order = "register_asc"};
  }
  std::vector<std::string> Ids(const protocolstore::sql::ListItemsParams& p) {
    auto rows = protocolsQ().ListItems(ctx_, p);
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    std::vector<std::string> out;
    // The failed EXPECT above doesn't stop the function, so this return keeps it from reading rows
    // that aren't there.
    if (!rows.ok()) return out;
    for (const auto& r : *rows) out.push_back(r.ID);
    // The count runs under the same filters.
    auto n = protocolsQ().CountItems(ctx_, {.ProjectID = p.ProjectID, .ViewerFull = p.ViewerFull,
                                            .ViewerAudiences = p.ViewerAudiences, .Status = p.Status, .Scope = p.Scope,
                                            .Series = p.Series, .SectionRoleID = p.SectionRoleID, .Q = p.Q,
                                            .Responsible = p.Responsible, .MeetingDate = p.MeetingDate,
                                            .Overdue = p.Overdue});
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (n.ok()) {
      // Page size and total agree only while the limit cuts nothing off and no offset is set.
      EXPECT_EQ(*n, static_cast<int64_t>(out.size()));
    }
    return out;
  }
};

TEST_F(ItemQueriesTest, UpsertKeepsNumberRankAndAudience) {
  std::string project = NewProject();
  std::string aud = NewAudience(project, "custom", "bau", 2).ID;
  std::string other = NewAudience(project, "custom", "plan", 3).ID;
  std::string id = ids::New();
  protocolstore::sql::UpsertProtocolItemParams p{.ID = id,
                                                 .ProjectID = project,
                                                 .ItemNo = "1.1",
                                                 .Rank = "10",
                                                 .Title = "First",
                                                 .AudienceID = aud,
                                                 .Status = "open",
                                                 .CreatedAt = At(0)};
  ASSERT_TRUE(protocolsQ().UpsertProtocolItem(ctx_, p).ok());

  // The same id goes in again with all other fields changed. The stored number, rank and creation
  // time win, the title is replaced, and a null audience leaves the stored one alone. The second
  // call's CreatedAt of At(5) ends up as UpdatedAt.
  p.ItemNo = "9.9";
  p.Rank = "99";
  p.Title = "Second";
  p.AudienceID = std::nullopt;
  p.CreatedAt = At(5);
  auto got = protocolsQ().UpsertProtocolItem(ctx_, p);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->ItemNo, "1.1");
  EXPECT_EQ(got->Rank, "10");
  EXPECT_EQ(got->Title, "Second");
  EXPECT_EQ(got->AudienceID, aud);
  EXPECT_EQ(got->CreatedAt, At(0));
  EXPECT_EQ(got->UpdatedAt, At(5));

  // Unlike a null, an audience that is given replaces the stored one.
  p.AudienceID = other;
  EXPECT_EQ(protocolsQ().UpsertProtocolItem(ctx_, p)->AudienceID, other);

  // An item without number or rank takes them once.
  std::string bare = ids::New();
  protocolstore::sql::UpsertProtocolItemParams b{
      .ID = bare, .ProjectID = project, .Status = "open", .CreatedAt = At(0)};
  ASSERT_TRUE(protocolsQ().UpsertProtocolItem(ctx_, b).ok());
  // Null number and rank are filled by a later upsert: here null becomes 1.2, whereas above 1.1
  // stayed 1.1 when 9.9 was offered.
  b.ItemNo = "1.2";
  b.Rank = "20";
  got = protocolsQ().UpsertProtocolItem(ctx_, b);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->ItemNo, "1.2");
  EXPECT_EQ(got->Rank, "20");

  // The plain update clears the audience on null.
  auto upd = protocolsQ().UpdateProtocolItem(ctx_, {.ID = id, .Status = "done", .UpdatedAt = At(7)});
  // The update names no audience, so the one set by the upsert is removed, which the upsert itself
  // would not do. The number stays.
  ASSERT_TRUE(upd.ok());
  EXPECT_EQ(upd->AudienceID, std::nullopt);
  EXPECT_EQ(upd->ItemNo, "1.1");
}

TEST_F(ItemQueriesTest, RegisterScopeOrderAndVisibility) {
  std::string project = NewProject();
  std::string all = NewAudience(project, "all", "alle", 0).ID;
  std::string internal = NewAudience(project, "internal", "intern", 1).ID;
  // The ranks run against the order of creation, so a result in insertion order would fail the
  // comparisons below.
  std::string a = NewItem(project, "2");
  std::string b = NewItem(project, "1");
  std::string unranked = NewItem(project);
  std::string info = NewItem(project, "3", "info");
  std::string done = NewItem(project, "4", "done");
  std::string hidden = NewItem(project, "5", "open", internal);

  auto p = Params(project);
  // The open scope leaves out both info and done items. The unranked item comes last here and also
  // in the descending order below, so the direction reverses the ranked items alone.
  EXPECT_EQ(Ids(p), (std::vector<std::string>{b, a, hidden, unranked}));
  p.Order = "register_desc";
  EXPECT_EQ(Ids(p), (std::vector<std::string>{hidden, a, b, unranked}));

  p = Params(project);
  p.Scope = "all";
  auto everything = Ids(p);
  EXPECT_EQ(everything.size(), 6u);
  EXPECT_NE(std::find(everything.begin(), everything.end(), info), everything.end());
  p.Scope = "done";
  EXPECT_EQ(Ids(p), std::vector<std::string>{done});
  // Scope and status are both applied: no item is in the open scope and done at once, so the
  // result is empty.
  p.Scope = "open";
  p.Status = "done";
  EXPECT_TRUE(Ids(p).empty());

  // Viewers without full access see what their audiences see.
  p = Params(project);
  // Without any audience the viewer sees nothing, not even the items that name no audience.
  p.ViewerFull = false;
  EXPECT_TRUE(Ids(p).empty());
  // Items without an audience belong to the audience of kind "all". Its members see b, a and the
  // unranked item but not the internal one; members of "internal" see just their own item, not the
  // general ones.
  p.ViewerAudiences = {all};
  EXPECT_EQ(Ids(p), (std::vector<std::string>{b, a, unranked}));
  p.ViewerAudiences = {internal};
  EXPECT_EQ(Ids(p), std::vector<std::string>{hidden});
}

TEST_F(ItemQueriesTest, DueDatesAndOverdue) {
  std::string project = NewProject();
  std::string series = NewSeries(project);
  std::string m1 = NewProtocol(series, 1, Day(2026, 1, 10));
  std::string m2 = NewProtocol(series, 2, Day(2026, 1, 17));

  // Due in the past at the first meeting; the second names no due date.
  std::string earlier_due = NewItem(project, "1");
  AddResponsible(AddEntry(earlier_due, m1), 0, Today(-3));
  AddResponsible(AddEntry(earlier_due, m2), 0, std::nullopt);
  // The latest entry that names a due date wins, with its earliest date.
  std::string later = NewItem(project, "2");
  AddResponsible(AddEntry(later, m1), 0, Today(-9));
  std::string e2 = AddEntry(later, m2);
  // The dates of the m2 entry replace the older Today(-9), and the smaller of 5 and 2 counts, so
  // the item is due in two days and not overdue.
  AddResponsible(e2, 0, Today(5));
  AddResponsible(e2, 1, Today(2));
  std::string today = NewItem(project, "3");
  // Due today is not yet overdue.
  AddResponsible(AddEntry(today, m1), 0, Today(0));
  std::string no_due = NewItem(project, "4");
  AddEntry(no_due, m1);
  std::string done = NewItem(project, "5", "done");
  // This date is past, but a done item is never overdue; the scope "all" below lets it take part
  // in the check.
  AddResponsible(AddEntry(done, m1), 0, Today(-3));

  auto p = Params(project);
  p.Scope = "all";
  p.Overdue = true;
  EXPECT_EQ(Ids(p), std::vector<std::string>{earlier_due});
  // False selects the complement, so the item without a due date is included.
  p.Overdue = false;
  EXPECT_EQ(Ids(p), (std::vector<std::string>{later, today, no_due, done}));

  p.Overdue = std::nullopt;
  // The due dates are -3, -3, 0 and 2 days from today; the item without one sorts last.
  p.Order = "due_asc";
  // earlier_due and done share a due date: the id breaks the tie.
  EXPECT_EQ(Ids(p), (std::vector<std::string>{std::min(earlier_due, done), std::max(earlier_due, done), today,
                                              later, no_due}));

  // Responsible and meeting filters.
  p.Order = "register_asc";
  // The name was stored as "Someone", so the match ignores case.
  p.Responsible = "SOMEONE";
  EXPECT_EQ(Ids(p).size(), 4u);  // no_due has no responsible on its latest entry
  p.Responsible = std::nullopt;
  // An item matches when it has an entry in a meeting of that day; of the staged items, two were
  // entered in m2.
  p.MeetingDate = Day(2026, 1, 17);
  EXPECT_EQ(Ids(p), (std::vector<std::string>{earlier_due, later}));
}

TEST_F(ItemQueriesTest, AgendaScopeAndPerItemPicks) {
  std::string project = NewProject();
  std::string series = NewSeries(project);
  std::string m1 = NewProtocol(series, 1, Day(2026, 1, 10));
  std::string m2 = NewProtocol(series, 2, Day(2026, 1, 17));
  // This meeting has no date, although its sequence number is the highest.
  std::string m3 = NewProtocol(series, 3);
  std::string x = NewItem(project, "1");
  std::string y = NewItem(project, "2");
  std::string x1 = AddEntry(x, m1);
  std::string x2 = AddEntry(x, m2);
  AddEntry(x, m3);
  AddEntry(y, m3);

  auto agenda = docQ().ListProtocolItemEntries(ctx_, m2);
  ASSERT_TRUE(agenda.ok()) << agenda.error().message();
  // The agenda of m2 holds the items entered in m2 with their entries up to that meeting, oldest
  // first. The entry of x in the undated m3 is left out, and so is y, which appears in m3 alone.
  ASSERT_EQ(agenda->size(), 2u);
  EXPECT_EQ((*agenda)[0].ID, x1);
  EXPECT_EQ((*agenda)[1].ID, x2);

  // The latest entry prefers a meeting with a date over one without.
  EXPECT_EQ(*protocolsQ().GetItemLastSequenceNo(ctx_, x), 2);
  // An unknown id yields no row and no error, so three ids give two entries.
  auto latest = protocolsQ().ListLatestItemEntries(ctx_, {x, y, "junk"});
  ASSERT_TRUE(latest.ok()) << latest.error().message();
  ASSERT_EQ(latest->size(), 2u);
  // A meeting is held once its date lies before Today: on January 17 the meeting of that same day
  // doesn't count yet, so x falls back to m1, and a day later it gets m2. The undated m3 never
  // counts, so y has no row.
  auto held = protocolsQ().ListHeldItemEntries(ctx_, {.ItemIds = {x, y}, .Today = Day(2026, 1, 17)});
  ASSERT_TRUE(held.ok()) << held.error().message();
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].ProtocolID, m1);
  held = protocolsQ().ListHeldItemEntries(ctx_, {.ItemIds = {x}, .Today = Day(2026, 1, 18)});
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].ProtocolID, m2);

  // Entries on deleted protocols leave the history but still count.
  ASSERT_FALSE(protocolsQ().DeleteProtocol(ctx_, {.ID = m1, .DeletedAt = At(9)}));
  EXPECT_EQ(protocolsQ().ListItemEntries(ctx_, x)->size(), 2u);
  EXPECT_EQ(protocolsQ().GetItemRow(ctx_, x)->EntryCount, 3);

  // Deleting the item removes its entries.
  ASSERT_TRUE(protocolsQ().DeleteProtocolItem(ctx_, x).ok());
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_entry WHERE item_id = '" + x + "'"), "0");
}

}  // namespace
}  // namespace daze::protocoltest
