/*
 * Checks the form and order of a long run of generated ids, and how build settings are turned into
 * a revision and a time.
 */
#include "ids/ids.h"

#include <gtest/gtest.h>

#include <set>

#include "buildinfo/buildinfo.h"

namespace daze {
namespace {

TEST(Ids, CanonicalVersion7AndOrdered) {
  std::string prev;
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    std::string id = ids::New();
    ASSERT_TRUE(ids::IsCanonical(id)) << id;
    EXPECT_EQ(id[14], '7');
    // The first digit of the fourth group carries the variant bits 10, which leaves only 8, 9, a
    // and b.
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b') << id;
    // Ids must rise strictly as text, even within one millisecond; the empty prev sorts before the
    // first.
    EXPECT_LT(prev, id);
    prev = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20000u);
  // Only the upper-case hex digits make this one fail.
  EXPECT_FALSE(ids::IsCanonical("0190A6C4-0000-7000-8000-000000000000"));
}

TEST(BuildInfo, RevisionRules) {
  using buildinfo::RevisionOf;
  using buildinfo::TimeOf;
  EXPECT_EQ(RevisionOf({}), "unknown");
  EXPECT_EQ(RevisionOf({{"vcs.modified", "true"}}), "unknown");
  EXPECT_EQ(RevisionOf({{"vcs.revision", "abc123"}, {"vcs.modified", "false"}}), "abc123");
  EXPECT_EQ(RevisionOf({{"vcs.revision", "abc123"}, {"vcs.modified", "true"}}), "abc123+");
  // Of repeated vcs.modified settings the last decides, so no plus is added; for vcs.time the
  // first value stands.
  EXPECT_EQ(RevisionOf({{"vcs.revision", "abc"}, {"vcs.modified", "true"}, {"vcs.modified", "no"}}), "abc");
  EXPECT_EQ(TimeOf({{"vcs.time", "2024-01-02T03:04:05Z"}, {"vcs.time", "later"}}), "2024-01-02T03:04:05Z");
  EXPECT_EQ(TimeOf({}), "");
  // This build comes from a git checkout.
  EXPECT_NE(buildinfo::Revision(), "");
  EXPECT_NE(buildinfo::Toolchain(), "unknown");
}

}  // namespace
}  // namespace daze
