// Tests of the collaborative update codec: decode and encode round trips with UTF-16
// lengths, malformed and deep input refused, merges and diffs, deleting everything.
#include "engines/yjs/yjs.h"

#include <gtest/gtest.h>

#include <string>

#include "domains/collab/collabdoc/seed.h"

namespace daze::yjs {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// One client, one string item "ab" at the root "t", no deletes.
const std::string kText = bytes({1, 1, 5, 0, 4, 1, 1, 't', 2, 'a', 'b', 0});

TEST(Decode, RoundTripsAndMeasuresUTF16) {
  // "a😀" is three UTF-16 units.
  std::string u = bytes({1, 1, 5, 0, 4, 1, 1, 't', 5, 'a', 0xf0, 0x9f, 0x98, 0x80, 0});
  auto d = Decode(u);
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_EQ(d->clients.size(), 1u);
  EXPECT_EQ(d->clients[0].structs[0].length, 3u);
  EXPECT_EQ(Encode(*d), u);
  auto sv = StateVectorOf(u);
  ASSERT_TRUE(sv.ok());
  EXPECT_EQ(*sv, (StateVector{{5, 3}}));
}

TEST(Decode, RefusesMalformedInputNamingTheOffset) {
  struct Case {
    const char* name;
    std::string data;
    const char* message;
  } cases[] = {
      {"empty", "", "yjs: unexpected end of update at offset 0"},
      {"truncated", kText.substr(0, 9), "yjs: length past the end of the update at offset 8"},
      {"trailing", kText + "x", "yjs: trailing bytes after the update at offset 12"},
      {"huge count", bytes({0xff, 0xff, 0xff, 0x7f, 0}), "yjs: length past the end of the update at offset 0"},
      {"above 2^53", bytes({1, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0}),
       "yjs: number above 2^53-1 at offset 2"},
      {"bad utf8", bytes({1, 1, 5, 0, 4, 1, 1, 't', 2, 0xc0, 0x80, 0}), "yjs: invalid UTF-8 at offset 8"},
      {"unknown content", bytes({1, 1, 5, 0, 12, 0}), "yjs: unknown content kind 12 at offset 4"},
      {"unknown type", bytes({1, 1, 5, 0, 7, 1, 1, 't', 9, 0}), "yjs: unknown type 9 at offset 8"},
      {"clock overflow", bytes({1, 1, 5, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 5, 0}),
       "yjs: clock past 2^53-1 at offset 11"},
      {"zero length", bytes({1, 1, 5, 0, 0, 0, 0}), "yjs: struct of length 0 at offset 4"},
  };
  for (const Case& c : cases) {
    auto d = Decode(c.data);
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(d.error().message(), c.message) << c.name;
  }
}

TEST(Decode, RefusesDeepValues) {
  // An Any item holding 65 nested arrays.
  std::string u = bytes({1, 1, 5, 0, 8, 1, 1, 'm', 1});
  for (int i = 0; i < 65; ++i) u += bytes({117, 1});
  u += bytes({126, 0});
  auto d = Decode(u);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().message().find("nested deeper than 64"), std::string::npos);
}

TEST(Merge, JoinsOverlapsAndGaps) {
  // Client 5 writes "ab" then "c" after it; a second copy holds only "c",
  // a third only "ab": merging any two keeps one copy of each clock.
  std::string ab = kText;
  std::string c = bytes({1, 1, 5, 2, 0x84, 5, 1, 1, 'c', 1, 5, 1, 0, 1});
  auto m = Merge({ab, c, ab});
  ASSERT_TRUE(m.ok()) << m.error().message();
  auto sv = StateVectorOf(*m);
  ASSERT_TRUE(sv.ok());
  EXPECT_EQ(*sv, (StateVector{{5, 3}}));
  auto d = Decode(*m);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->deletes.size(), 1u);

  // Only the later part: a Skip stands for the gap, the state vector stops at 0.
  auto gap = Decode(c);
  ASSERT_TRUE(gap.ok());
  auto only = StateVectorOf(c);
  ASSERT_TRUE(only.ok());
  EXPECT_TRUE(only->empty());

  // The diff against a holder of clock 1 starts in the middle of "ab".
  auto diff = Diff(*m, StateVector{{5, 1}});
  ASSERT_TRUE(diff.ok());
  auto dd = Decode(*diff);
  ASSERT_TRUE(dd.ok());
  ASSERT_EQ(dd->clients[0].structs.size(), 2u);
  EXPECT_EQ(dd->clients[0].structs[0].content.text, "b");
  EXPECT_EQ(dd->clients[0].structs[0].origin, (ID{5, 0}));

  EXPECT_EQ(*Merge({}), EmptyUpdate());
  EXPECT_EQ(*Merge({kText}), kText);
  EXPECT_FALSE(Merge({kText, kText.substr(0, 5)}).ok());
}

TEST(DeleteAll, CoversEveryStruct) {
  auto m = Merge({kText, bytes({1, 1, 5, 2, 0x84, 5, 1, 1, 'c', 0})});
  ASSERT_TRUE(m.ok());
  auto all = DeleteAll(*m);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, bytes({0, 1, 5, 1, 0, 3}));
}

}  // namespace
}  // namespace daze::yjs
