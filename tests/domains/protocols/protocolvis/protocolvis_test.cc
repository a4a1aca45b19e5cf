// The visibility rule and the variant key as tables of cases.
#include "domains/protocols/protocolvis/protocolvis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace daze::protocolvis {
namespace {

using Ids = std::vector<std::string>;

// Runs small tables of items, entries, viewers and default audiences through Project and compares
// the ids that come out, then checks viewers, keys and projections on their own. Project turns the
// lists into a Projection, ProjectionFromIDs builds one from bare ids, and KeyFor hashes either,
// so equal id sets must give equal keys. Full() makes the viewer who passes the audience checks
// without belonging to any audience.
Viewer Full() {
  Viewer v;
  v.Full = true;
  return v;
}

// An empty entry audience falls back to the item's, an empty item audience to the default. A
// viewer who is not full needs both the item's and the entry's audience, and an item with entries
// shows only if one of them does. With item "D" and entries "A" and "", a viewer in D gets the
// item and the second entry.
TEST(Project, VisibilityRule) {
  struct Case {
    std::string name;
    std::vector<Item> items;
    std::vector<Entry> entries;
    Viewer viewer;
    std::string def;
    // Compared in order, so they must be written sorted by bytes: "B" (0x42) comes before "a"
    // (0x61).
    Ids wantItems, wantEntries;
  } cases[] = {
      {"nothing at all", {}, {}, ViewerInAudiences({"A"}), "D", {}, {}},
      {"zero viewer, no default", {{"i", ""}}, {{"e", "i", ""}}, Viewer{}, "", {}, {}},
      {"full viewer without audiences", {{"i", ""}, {"j", "A"}}, {{"e", "i", ""}, {"f", "j", "B"}}, Full(), "",
       {"i", "j"}, {"e", "f"}},
      {"entry inherits the item's audience", {{"i", "A"}}, {{"e", "i", ""}}, ViewerInAudiences({"A"}), "", {"i"}, {"e"}},
      {"viewer outside the item's audience", {{"i", "A"}}, {{"e", "i", ""}}, ViewerInAudiences({"B"}), "", {}, {}},
      {"entry of another audience hides the item", {{"i", "A"}}, {{"e", "i", "B"}}, ViewerInAudiences({"A"}), "", {},
       {}},
      {"viewer in both", {{"i", "A"}}, {{"e", "i", "B"}}, ViewerInAudiences({"A", "B"}), "", {"i"}, {"e"}},
      {"viewer in the entry's audience only", {{"i", "A"}}, {{"e", "i", "B"}}, ViewerInAudiences({"B"}), "", {}, {}},
      {"default audience, no entries, seen", {{"i", ""}}, {}, ViewerInAudiences({"D"}), "D", {"i"}, {}},
      {"default audience, no entries, not seen", {{"i", ""}}, {}, ViewerInAudiences({"X"}), "D", {}, {}},
      {"one of two entries visible", {{"i", "D"}}, {{"e", "i", "A"}, {"f", "i", ""}}, ViewerInAudiences({"D"}), "D",
       {"i"}, {"f"}},
      {"entry of an unlisted item", {{"i", "A"}}, {{"e", "x", ""}}, Full(), "", {"i"}, {}},
      {"first duplicate item decides", {{"i", "A"}, {"i", "B"}}, {}, ViewerInAudiences({"A"}), "", {"i"}, {}},
      {"first duplicate item decides (hidden)", {{"i", "B"}, {"i", "A"}}, {}, ViewerInAudiences({"A"}), "", {}, {}},
      {"duplicate entries once", {{"i", ""}}, {{"e", "i", ""}, {"e", "i", ""}}, ViewerInAudiences({"D"}), "D", {"i"},
       {"e"}},
      {"sorted by bytes", {{"b", ""}, {"B", ""}, {"a", ""}}, {}, Full(), "", {"B", "a", "b"}, {}},
  };
  for (const Case& c : cases) {
    Projection p = Project(c.items, c.entries, c.viewer, c.def);
    EXPECT_EQ(p.ItemIDs(), c.wantItems) << c.name;
    EXPECT_EQ(p.EntryIDs(), c.wantEntries) << c.name;
    // The lookups by id must agree with the lists.
    for (const std::string& id : c.wantItems) EXPECT_TRUE(p.Item(id)) << c.name;
    for (const std::string& id : c.wantEntries) EXPECT_TRUE(p.Entry(id)) << c.name;
  }
}

TEST(Viewer, SeesAndAudiences) {
  Viewer v = ViewerInAudiences({"b", "", "a", "b"});
  EXPECT_FALSE(v.Full);
  // The empty name is dropped, the second "b" merged and the rest sorted.
  EXPECT_EQ(v.AudienceIDs(), (Ids{"a", "b"}));
  EXPECT_TRUE(v.Sees("a"));
  EXPECT_FALSE(v.Sees("A"));
  // Why the empty name is dropped: an item with neither an audience nor a default stays hidden
  // from all but full viewers.
  EXPECT_FALSE(v.Sees(""));
  EXPECT_TRUE(Full().Sees(""));
  EXPECT_TRUE(Full().AudienceIDs().empty());
  EXPECT_FALSE(Viewer{}.Sees("a"));
}

TEST(KeyFor, FixedBytes) {
  // SHA-256 of "protocolvis/v1\nitems\nentries\n".
  EXPECT_EQ(KeyFor(Projection{}), "fc567b5c7c8db1ca3dd04d1f0895f687bd3e47fa13b703b609ff906934f06005");
  // The viewer is no part of the key: a full viewer of nothing shares it with the empty
  // projection.
  EXPECT_EQ(KeyFor(Project({}, {}, Full(), "")), KeyFor(Projection{}));

  Projection stored = ProjectionFromIDs({"b", "a", "b"}, {});
  EXPECT_EQ(stored.ItemIDs(), (Ids{"a", "b"}));
  EXPECT_TRUE(stored.EntryIDs().empty());
  // "b" is seen through X and "a" through the default D. The ids equal the stored ones, and the
  // audiences that led to them leave no trace in the key.
  Projection live = Project({{"b", "X"}, {"a", ""}}, {}, ViewerInAudiences({"X", "D"}), "D");
  EXPECT_EQ(KeyFor(stored), KeyFor(live));

  // Items and entries are separate lists: the same id on the other side is
  // another key, and so is every other set.
  const std::string keys[] = {
      KeyFor(ProjectionFromIDs({"a"}, {})),
      KeyFor(ProjectionFromIDs({}, {"a"})),
      KeyFor(ProjectionFromIDs({"a", "b"}, {})),
      KeyFor(ProjectionFromIDs({"ab"}, {})),
  };
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(keys[i].size(), 64u);
    EXPECT_EQ(keys[i].find_first_not_of("0123456789abcdef"), std::string::npos);
    // Compares the six pairs once each. {"a", "b"} against {"ab"} shows that ids are kept apart in
    // the hashed text, not just run together.
    for (size_t j = i + 1; j < std::size(keys); ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
  }
}

TEST(Projection, CopiesAreTheCallers) {
  Projection p = ProjectionFromIDs({"a"}, {"e"});
  Ids items = p.ItemIDs();
  // The change stays in the local vector: neither the projection's list nor its lookup by id
  // learns of "z".
  items.push_back("z");
  EXPECT_EQ(p.ItemIDs(), Ids{"a"});
  EXPECT_FALSE(p.Item("z"));
}

}  // namespace
}  // namespace daze::protocolvis
