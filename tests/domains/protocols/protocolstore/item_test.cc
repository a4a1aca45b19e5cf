// Protocol items on a real database with numbers from the numbering
// scripts: creation and its checks, rewrites and the closing meeting, the
// search entry, deletes; reads for viewers, register filters and orders,
// the decoration of rows (and the statements it costs), an item's entries
// and the latest responsibles.
#include "domains/protocols/protocolstore/item.h"

#include <gtest/gtest.h>

#include "../protocolpeople/fixture.h"
#include "base/core/errors.h"
#include "data/dbx/null.h"
#include "testlib/dbtest.h"

namespace daze::protocolstore {
namespace {

using protocoltest::ProtocolDB;
using protocoltest::Today;

// The tests write through ItemService or stage rows with the fixture helpers, then check the
// result with plain SQL as well. Staged items skip the service and so have no number, which some
// tests rely on.
class ItemTest : public ProtocolDB {
 protected:
  static const numbers::Numbering& numbers() {
    // One numbering object is built on first use and shared by the tests of a process. Tests
    // expect the first item to be number 1, so it must not carry a counter from one test to the
    // next.
    static const numbers::Numbering n = numbers::Numbering::New();
    return n;
  }
  protocolstore::ItemService service() { return protocolstore::NewItemService(*pool_, numbers()); }

  protocolrows::ProtocolItem Create(const protocolstore::ItemInput& in) {
    auto it = service().CreateItem(ctx_, in);
    EXPECT_TRUE(it.ok()) << it.error().message();
    return it.ok() ? *it : protocolrows::ProtocolItem{};
  }
  std::string Search(const std::string& item) {
    return Scalar("SELECT coalesce((SELECT text FROM search_document WHERE entity_type = 'protocol_item' AND "
                  "entity_id = '" + item + "'), '<none>')");
  }
  std::string Closed(const std::string& item) {
    // The number is read as text and null becomes 'null', so one string comparison covers both
    // cases.
    return Scalar("SELECT coalesce(closed_sequence_no::text, 'null') FROM protocol_item WHERE id = '" + item + "'");
  }
  // The ids of a page, in order.
  static std::vector<std::string> Ids(const protocolstore::ItemList& list) {
    std::vector<std::string> out;
    for (const protocolstore::Item& i : list.Items) out.push_back(i.Row.ID);
    return out;
  }
  protocolvis::Viewer Full() {
    protocolvis::Viewer v;
    v.Full = true;
    return v;
  }
};

TEST_F(ItemTest, CreateStoresTheInputAndANumber) {
  const std::string project = NewProject();
  // A series id of blanks counts as none, and a missing status becomes "open". The title is stored
  // with its blanks, but the search text uses it trimmed, followed by a newline and the number.
  protocolrows::ProtocolItem a = Create({.ProjectID = project, .OriginSeriesID = "   ", .Title = " Fenster "});
  EXPECT_EQ(a.Status, "open");
  EXPECT_EQ(a.ItemNo, "1");
  EXPECT_EQ(a.Rank, "1000001");
  EXPECT_FALSE(a.OriginSeriesID);
  EXPECT_FALSE(a.CompletedOn);
  EXPECT_EQ(a.Title, " Fenster ");
  EXPECT_EQ(Search(a.ID), "Fenster\n1");

  const std::string series = NewSeries(project);
  protocolrows::ProtocolItem b =
      Create({.ProjectID = project, .OriginSeriesID = series, .Status = "info", .CompletedOn = "2026-02-03"});
  EXPECT_EQ(b.Status, "info");
  // An item created as "info" gets no closing meeting, even with a completion date.
  EXPECT_FALSE(b.ClosedSequenceNo);
  EXPECT_EQ(b.OriginSeriesID, series);
  EXPECT_EQ(dbx::DateString(b.CompletedOn), "2026-02-03");
  EXPECT_EQ(b.ItemNo, "2");

  // Refusals: nothing written, no number used.
  struct Case {
    protocolstore::ItemInput in;
    const char* error;
  };
  // The project id is checked after trimming, so two blanks are refused like an empty one. Month
  // 13 has the right shape but is no date, so it is refused instead of being dropped.
  const Case cases[] = {
      {{.ProjectID = "  "}, "validation failed: projectId is required"},
      {{.ProjectID = project, .Status = "closed"}, "validation failed: invalid item status"},
      // No calendar day is stored as none.
      {{.ProjectID = project, .CompletedOn = "2026-13-40"},
       "validation failed: completedOn must be a local date in YYYY-MM-DD form"},
  };
  for (const Case& c : cases) {
    auto r = service().CreateItem(ctx_, c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // An unknown series is reported as ErrNoRows. For an unknown audience the test asks for a
  // failure of any kind.
  EXPECT_TRUE(Is(service().CreateItem(ctx_, {.ProjectID = project, .OriginSeriesID = ids::New()}).error(), ErrNoRows));
  EXPECT_FALSE(service().CreateItem(ctx_, {.ProjectID = project, .AudienceID = ids::New()}).ok());
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_item"), "2");
  // Five creations were refused since item 2, and the next number is still 3, so a refused
  // creation must give its number back or never take it.
  EXPECT_EQ(Create({.ProjectID = project}).ItemNo, "3");
}

TEST_F(ItemTest, UpdateRewritesTheItemAndItsClosingMeeting) {
  const std::string project = NewProject(), series = NewSeries(project);
  const projectaudience::sql::ProtocolAudience audience = NewAudience(project, "custom", "bau", 1);
  protocolrows::ProtocolItem item = Create({.ProjectID = project,
                                            .OriginSeriesID = series,
                                            .Title = "Dach",
                                            .SectionRoleID = "trade:201",
                                            .AudienceID = audience.ID,
                                            .CompletedOn = "2026-01-02"});
  // Only a status: every other editable field is cleared; the fixed ones stay.
  auto updated = service().UpdateItem(ctx_, item.ID, {.ProjectID = NewProject(), .OriginSeriesID = "", .Status = "ongoing"});
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_FALSE(updated->Title || updated->SectionRoleID || updated->AudienceID || updated->CompletedOn);
  EXPECT_EQ(updated->Status, "ongoing");
  EXPECT_EQ(updated->ProjectID, project);
  EXPECT_EQ(updated->OriginSeriesID, series);
  EXPECT_EQ(updated->ItemNo, item.ItemNo);
  EXPECT_EQ(updated->Rank, item.Rank);
  // A blank title and a number: the entry holds the number alone.
  EXPECT_EQ(Search(item.ID), "1");

  // Closing rule: no entries, null; then the latest meeting (by date, then
  // sequence) 12; done again keeps; a given one wins; reopening clears.
  struct Step {
    // closed is the text that Closed returns, so "null" stands for no closing meeting.
    const char* status;
    std::optional<int64_t> given;
    const char* closed;
  };
  // Steps build on each other, as each update starts from the state the one before left. The
  // ASSERT leaves the lambda alone, so a failed step ends this run but not the test.
  auto run = [&](const std::string& id, std::initializer_list<Step> steps) {
    for (const Step& s : steps) {
      auto r = service().UpdateItem(ctx_, id, {.Status = s.status, .ClosedSequenceNo = s.given});
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(Closed(id), s.closed) << s.status;
    }
  };
  // Without entries there is no meeting to close in, so done stores null. Going back to open makes
  // the next done a new closing.
  run(item.ID, {{"done", std::nullopt, "null"}, {"open", std::nullopt, "null"}});
  // Meeting 12 was yesterday and 11 five days ago; 13 has the highest number but no date. The
  // latest is therefore 12.
  AddEntry(item.ID, NewProtocol(series, 12, Today(-1)));
  AddEntry(item.ID, NewProtocol(series, 13));  // undated: after the dated ones
  AddEntry(item.ID, NewProtocol(series, 11, Today(-5)));
  // The first done takes 12 from the entries and the second keeps it. Under info the given 7 is
  // stored, and the done after it keeps 7 instead of going back to 12. Under ongoing even a given
  // 9 is dropped and the column becomes null.
  run(item.ID, {{"done", std::nullopt, "12"},
                {"done", std::nullopt, "12"},
                {"info", 7, "7"},
                {"done", std::nullopt, "7"},
                {"ongoing", 9, "null"}});

  // The title is valid and the status is not: the update is refused as a whole, and the row keeps
  // its last status.
  auto bad = service().UpdateItem(ctx_, item.ID, {.Title = "x", .Status = "closed"});
  EXPECT_EQ(bad.error().message(), "validation failed: invalid item status");
  EXPECT_EQ(Scalar("SELECT status FROM protocol_item WHERE id = '" + item.ID + "'"), "ongoing");
  EXPECT_TRUE(Is(service().UpdateItem(ctx_, ids::New(), {.Status = "open"}).error(), ErrNoRows));

  // An item without number and with a blank title loses its entry.
  const std::string bare = NewItem(project);
  // An update without a status is accepted. With no number on the item, the search text is the
  // title alone, with no newline.
  ASSERT_TRUE(service().UpdateItem(ctx_, bare, {.Title = "Gerüst"}).ok());
  EXPECT_EQ(Search(bare), "Gerüst");
  // Neither title nor number is left to search for, so the entry is removed rather than kept
  // empty.
  ASSERT_TRUE(service().UpdateItem(ctx_, bare, {.Title = "  "}).ok());
  EXPECT_EQ(Search(bare), "<none>");
}

TEST_F(ItemTest, DeleteTakesEntriesResponsiblesBodyAndSearchEntry) {
  const std::string project = NewProject(), series = NewSeries(project);
  protocolrows::ProtocolItem item = Create({.ProjectID = project, .Title = "Weg"});
  const std::string entry = AddEntry(item.ID, NewProtocol(series, 1));
  AddResponsible(entry, 0, std::nullopt);
  // The body block refers to the item directly, not through an entry, so it needs its own check
  // after the delete.
  Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + item.ID + "', 0, '{\"kind\":\"box\"}', now(), now())");
  // Deleting an unknown id is an error, not a silent success.
  EXPECT_TRUE(Is(service().DeleteItem(ctx_, ids::New()), ErrNoRows));
  ASSERT_FALSE(service().DeleteItem(ctx_, item.ID));
  // Counts can't be negative, so a sum of 0 proves that all four tables are empty. The protocol
  // that held the entry is not part of the sum.
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM protocol_item) + (SELECT count(*) FROM protocol_entry) + "
                   "(SELECT count(*) FROM protocol_entry_responsible) + (SELECT count(*) FROM document_block)"),
            "0");
  EXPECT_EQ(Search(item.ID), "<none>");
}

TEST_F(ItemTest, ViewersSeeItemsThroughTheirAudiences) {
  // The second project gets no audiences at all, to show what happens when there is no "all"
  // audience to fall back on.
  const std::string project = NewProject(), bare_project = NewProject();
  const projectaudience::sql::ProtocolAudience all = NewAudience(project, "all", "alle", 0);
  const projectaudience::sql::ProtocolAudience bau = NewAudience(project, "custom", "bau", 1);
  const std::string open = NewItem(project), for_bau = NewItem(project, std::nullopt, "open", bau.ID),
                    no_all = NewItem(bare_project);
  const protocolvis::Viewer in_all = protocolvis::ViewerInAudiences({all.ID});
  const protocolvis::Viewer in_bau = protocolvis::ViewerInAudiences({bau.ID});
  struct Case {
    std::string item;
    protocolvis::Viewer viewer;
    bool visible;
  };
  // An item without an audience is open to the "all" audience but not to "bau" alone. Being in
  // "all" doesn't open an item meant for "bau". In the project without an "all" audience, such an
  // item is visible to the full viewer only.
  const Case cases[] = {
      {open, Full(), true},       {open, in_all, true},       {open, in_bau, false},
      {for_bau, in_bau, true},    {for_bau, in_all, false},   {for_bau, Full(), true},
      {no_all, Full(), true},     {no_all, in_all, false},
  };
  for (const Case& c : cases) {
    auto got = service().GetItem(ctx_, c.item, c.viewer);
    if (c.visible) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->Row.ID, c.item);
    } else {
      // A hidden item gives the same error as an unknown id, so the caller can't tell that it
      // exists.
      EXPECT_TRUE(Is(got.error(), ErrNoRows)) << c.item;
    }
  }
  EXPECT_TRUE(Is(service().GetItem(ctx_, ids::New(), Full()).error(), ErrNoRows));

  // Entries: a viewer who sees the item's audience but none of its entries'.
  const std::string series = NewSeries(project);
  const std::string first = AddEntry(for_bau, NewProtocol(series, 1, Today(-10)));
  const std::string second = AddEntry(for_bau, NewProtocol(series, 2, Today(-3)));
  auto history = service().ItemEntries(ctx_, for_bau, Full());
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->Entries.size(), 2u);
  EXPECT_EQ(history->Entries[0].ID, first);
  EXPECT_EQ(history->Entries[1].ID, second);
  // No body was staged, and the call answers with an empty one instead of failing.
  EXPECT_TRUE(history->Body.ID.empty());
  // The entries have no audience yet, so a viewer who may see the item sees them too.
  EXPECT_TRUE(service().ItemEntries(ctx_, for_bau, in_bau).ok());
  // The entries now belong to "all", which this viewer isn't in. With no visible entry left the
  // history is reported as not found, although the item itself can still be read.
  Exec("UPDATE protocol_entry SET audience_id = '" + all.ID + "' WHERE item_id = '" + for_bau + "'");
  EXPECT_TRUE(Is(service().ItemEntries(ctx_, for_bau, in_bau).error(), ErrNoRows));
  EXPECT_TRUE(service().GetItem(ctx_, for_bau, in_bau).ok());
}

TEST_F(ItemTest, RegisterFiltersAndOrders) {
  const std::string project = NewProject(), series = NewSeries(project);
  const std::string open = NewItem(project, "3"), done = NewItem(project, "1", "done"),
                    info = NewItem(project, "2", "info");
  // The done item alone gets an origin series, so the series filters below can tell it from the
  // others.
  Exec("UPDATE protocol_item SET origin_series_id = '" + series + "' WHERE id = '" + done + "'");
  // This item is unranked, ongoing and twenty days past its due date, so it tests the end of the
  // order, the open scope and the overdue filter together.
  const std::string due = NewItem(project, std::nullopt, "ongoing");
  AddResponsible(AddEntry(due, NewProtocol(series, 1, Today(-30))), 0, Today(-20));

  // The lambda fills in project, viewer and a limit of 50. It also expects the total to equal the
  // page size, which holds only while the page takes in all matches.
  auto page = [&](protocolstore::ItemFilter f) {
    f.ProjectID = project;
    f.Viewer = Full();
    if (f.Limit == 0) f.Limit = 50;
    auto list = protocolstore::listItems(ctx_, q(), f, Today());
    EXPECT_TRUE(list.ok()) << list.error().message();
    if (!list.ok()) return std::vector<std::string>{};
    EXPECT_EQ(list->Total, static_cast<int64_t>(list->Items.size()));
    return Ids(*list);
  };
  using V = std::vector<std::string>;
  // An empty scope acts as "open", which includes ongoing items but neither info nor done ones.
  EXPECT_EQ(page({}), (V{open, due}));  // register order: rank, unranked last
  // The status filter works within the default scope, so done finds nothing here; the info case
  // below widens the scope to "all" first.
  EXPECT_EQ(page({.Status = "done"}), V{});
  EXPECT_EQ(page({.Status = "info", .Scope = "all"}), V{info});
  EXPECT_EQ(page({.Scope = "done"}), V{done});
  // The word "none" selects items without an origin series, while an id selects the items of that
  // series.
  EXPECT_EQ(page({.Scope = "all", .Series = "none"}), (V{info, open, due}));
  EXPECT_EQ(page({.Scope = "all", .Series = series}), V{done});
  EXPECT_EQ(page({.Q = "%"}), (V{open, due}));
  EXPECT_EQ(page({.Q = ""}), (V{open, due}));
  EXPECT_EQ(page({.Overdue = true}), V{due});
  EXPECT_EQ(page({.Overdue = false}), V{open});
  // The ranks 3, 2, 1 come first, and the unranked item stays at the end in this direction too.
  EXPECT_EQ(page({.Scope = "all", .Order = "register_desc"}), (V{open, info, done, due}));
  V by_id = {open, done, info, due};
  std::sort(by_id.begin(), by_id.end());
  // The order value "rank" gives plain id order, not the order of the ranks. The ids are
  // generated, so the expected list is sorted at run time.
  EXPECT_EQ(page({.Scope = "all", .Order = "rank"}), by_id);
  // This call goes past the lambda, as its total differs from the page size. By rank the list is
  // done, info, open, due; skipping one and taking one gives info, while the total still counts
  // all 4.
  auto window = protocolstore::listItems(
      ctx_, q(), {.Limit = 1, .Offset = 1, .ProjectID = project, .Scope = "all", .Viewer = Full()}, Today());
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->Total, 4);
  EXPECT_EQ(Ids(*window), V{info});
}

TEST_F(ItemTest, DecorationDrawsOnEntriesInAtMostSixStatements) {
  const std::string project = NewProject(), series = NewSeries(project);
  // Entries only in a deleted protocol.
  const std::string gone = NewItem(project, "1");
  const std::string deleted = NewProtocol(series, 1, Today(-40));
  AddEntry(gone, deleted);
  Exec("UPDATE protocol SET deleted_at = now() WHERE id = '" + deleted + "'");
  // Only entry in an open protocol dated in the future.
  const std::string future = NewItem(project, "2");
  const std::string planned = NewProtocol(series, 9, Today(7));
  const std::string planned_entry = AddEntry(future, planned);
  // An open protocol dated yesterday counts as held.
  const std::string yesterday = NewItem(project, "3");
  const std::string held = NewProtocol(series, 5, Today(-1));
  AddEntry(yesterday, held);
  // The latest entry with responsibles, and an open entry without; the
  // older issued entry carries the due dates.
  const std::string mixed = NewItem(project, "4");
  // Meeting 2 is the oldest one for this item, twenty days ago, and the only one whose
  // responsibles have due dates.
  const std::string old_entry = AddEntry(mixed, NewProtocol(series, 2, Today(-20), 1));
  AddResponsible(old_entry, 0, Today(-2), "Alt");
  AddResponsible(old_entry, 1, Today(-4), "Älter");
  const std::string issued = NewProtocol(series, 3, Today(-10));
  Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + issued + "'");
  const std::string latest_entry = AddEntry(mixed, issued);
  AddResponsible(latest_entry, 0, std::nullopt, "Anna");
  AddResponsible(latest_entry, 1, std::nullopt, "  ");
  AddResponsible(latest_entry, 2, std::nullopt, " Bert ");
  // The meeting has no date, so this entry can't be the latest, but it is still the one reported
  // as open.
  const std::string open_entry = AddEntry(mixed, NewProtocol(series, 4));  // undated: older than the dated ones

  auto rows = protocolsQ().ListItems(ctx_, {.Limit = 50, .ProjectID = project, .ViewerFull = true, .Scope = "all",
                                            .Order = "register_asc"});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 4u);
  // Counting starts after the rows are listed, so just the decoration's statements are measured.
  dbtest::Counting counting(*pool_);
  auto items = protocolstore::decorateItems(ctx_, dbx::Handle(counting), *rows, Today());
  ASSERT_TRUE(items.ok()) << items.error().message();
  // The bound holds for the whole batch. Two lookups per row would already make eight statements
  // for these four rows.
  EXPECT_LE(counting.count, 6);

  const protocolstore::Item& a = (*items)[0];
  // An entry in a deleted protocol gives no latest entry, yet the row's own count still includes
  // it.
  EXPECT_FALSE(a.Latest);
  EXPECT_EQ(a.Row.EntryCount, 1);

  const protocolstore::Item& b = (*items)[1];
  ASSERT_TRUE(b.Latest);
  // The planned entry is both the latest and the open one, but its meeting hasn't been held. So
  // the fields of the held meeting stay empty: no protocol id, sequence number 0, no date.
  EXPECT_EQ(b.Latest->EntryID, planned_entry);
  EXPECT_EQ(b.Latest->OpenEntryID, planned_entry);
  EXPECT_EQ(b.Latest->OpenSequenceNo, 9);
  EXPECT_EQ(b.Latest->ProtocolID, "");
  EXPECT_EQ(b.Latest->SequenceNo, 0);
  EXPECT_FALSE(b.Latest->MeetingDate);

  const protocolstore::Item& c = (*items)[2];
  ASSERT_TRUE(c.Latest);
  // This protocol was never set to issued; its date of yesterday is enough to make it the held
  // meeting.
  EXPECT_EQ(c.Latest->ProtocolID, held);
  EXPECT_EQ(c.Latest->MeetingDate, Today(-1));

  const protocolstore::Item& d = (*items)[3];
  ASSERT_TRUE(d.Latest);
  EXPECT_EQ(d.Latest->EntryID, latest_entry);
  // The blank name is skipped and the others are joined untrimmed: "Anna", a comma and blank, then
  // " Bert " with its own blanks, which gives two blanks in the middle.
  EXPECT_EQ(d.Latest->Responsible, "Anna,  Bert ");
  EXPECT_EQ(d.Latest->OpenEntryID, open_entry);
  // Decoration fills the joined names but leaves the list of responsibles empty.
  EXPECT_TRUE(d.Latest->Responsibles.empty());
  EXPECT_EQ(d.Latest->ProtocolID, issued);
  // The latest entry names no due date, so the entry from meeting 2 supplies it: the earlier of
  // two and four days ago is -4. DueSequenceNo is the meeting the date comes from, not the latest
  // meeting, which is number 3.
  EXPECT_EQ(d.Latest->DueDate, Today(-4));
  EXPECT_EQ(d.Latest->DueSequenceNo, 2);

  // No rows, no statement.
  dbtest::Counting none(*pool_);
  ASSERT_TRUE(protocolstore::decorateItems(ctx_, dbx::Handle(none), {}, Today()).ok());
  EXPECT_EQ(none.count, 0);
}

TEST_F(ItemTest, LatestResponsiblesAreCarriedAsInputs) {
  const std::string project = NewProject(), series = NewSeries(project);
  const std::string item = NewItem(project), quiet = NewItem(project), fresh = NewItem(project);
  const std::string older = AddEntry(item, NewProtocol(series, 1, Today(-9)));
  AddResponsible(older, 0, std::nullopt, "Alt");
  const std::string latest = AddEntry(item, NewProtocol(series, 2, Today(-2)));
  // A fixed day is used because the result carries the date as text, compared below with
  // "2025-05-10".
  AddResponsible(latest, 4, Date(std::chrono::year(2025) / 5 / 10), "B");
  AddResponsible(latest, 9, std::nullopt, "C");
  AddEntry(quiet, NewProtocol(series, 3, Today(-1)));

  auto got = protocolstore::LatestItemResponsibles(ctx_, q(), {item, quiet, fresh});
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The quiet item has an entry without responsibles and the fresh one has no entry at all;
  // neither gets a key, so callers must allow for a missing one.
  ASSERT_EQ(got->size(), 1u);
  const auto& list = got->at(item);
  ASSERT_EQ(list.size(), 2u);
  // The stored positions 4 and 9 are renumbered to 0 and 1 in the same order. "Alt" from the older
  // meeting is not carried over.
  EXPECT_EQ(list[0].SortOrder, 0);
  EXPECT_EQ(list[0].Name, "B");
  EXPECT_EQ(list[0].DueDate, "2025-05-10");
  EXPECT_EQ(list[1].SortOrder, 1);
  EXPECT_FALSE(list[1].DueDate);

  dbtest::Counting counting(*pool_);
  // With no ids the result is an empty map, and the database is not asked at all.
  auto none = protocolstore::LatestItemResponsibles(ctx_, dbx::Handle(counting), {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(counting.count, 0);
  EXPECT_TRUE(protocolstore::LatestItemResponsibles(ctx_, q(), {fresh})->empty());
}

}  // namespace
}  // namespace daze::protocolstore
