// Tests of identifiers: new ones canonical, version 7 and ascending, the forms a
// parse accepts, and the build's revision and time taken from its settings.
#include "base/ids/ids.h"

#include <gtest/gtest.h>

#include <set>

#include "base/buildinfo/buildinfo.h"

namespace daze {
namespace {

// Generates a long run of identifiers and checks their form and order, then parses accepted and
// refused spellings of one UUID, and derives the build's revision and time from lists of settings.
// The parse cases all lead back to one canonical text, which ties ParseUuid to String. The build
// tests pass the settings in directly, so they do not depend on how the test program was built,
// apart from the last few lines that ask for the running program's own values.
TEST(Ids, CanonicalVersion7AndOrdered) {
  std::string prev;
  std::set<std::string> seen;
  // A tight loop is likely to make several ids within one millisecond, so the order has to hold
  // there too, not just between different timestamps.
  for (int i = 0; i < 20000; ++i) {
    std::string id = ids::New();
    ASSERT_TRUE(ids::IsCanonical(id)) << id;
    // In the 8-4-4-4-12 layout the third group starts at 8+1+4+1 = 14, where the version digit
    // stands. The fourth starts at 19; its top two bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '7');
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b') << id;
    // The empty start value sorts before the first id, so the first round needs no special case.
    EXPECT_LT(prev, id);
    prev = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20000u);
  // Upper-case hex digits are not canonical, although ParseUuid reads them.
  EXPECT_FALSE(ids::IsCanonical("0190A6C4-0000-7000-8000-000000000000"));
}

// Four forms read the same 16 bytes; other texts fail with the parser's
// message.
TEST(Ids, ParseUuidForms) {
  const std::string canonical = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
  struct Case {
    std::string text;
    std::string error;  // "" when it reads `canonical`
  };
  const Case cases[] = {
      {canonical, ""},
      {"0190A6C4-1B2C-7D3E-8F40-123456789ABC", ""},
      {"0190a6c41b2c7d3e8f40123456789abc", ""},
      {"{0190a6c4-1b2c-7d3e-8f40-123456789abc}", ""},
      {"(0190a6c4-1b2c-7d3e-8f40-123456789abc]", ""},
      {"URN:uuid:0190a6c4-1b2c-7d3e-8f40-123456789abc", ""},
      {"0190a6c4-1b2c-7d3e-8f40-123456789ab", "invalid UUID length: 35"},
      {"", "invalid UUID length: 0"},
      {"urn:uuix:0190a6c4-1b2c-7d3e-8f40-123456789abc", "invalid urn prefix: \"urn:uuix:\""},
      {"0190a6c4-1b2c-7d3e-8f40-123456789abg", "invalid UUID format"},
      {"0190a6c4+1b2c-7d3e-8f40-123456789abc", "invalid UUID format"},
      {"0190a6c41b2c7d3e8f40123456789ab-", "invalid UUID format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<ids::Uuid> u = ids::ParseUuid(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(u) << u.error().message();
      EXPECT_EQ(u->String(), canonical);
      EXPECT_FALSE(u->IsZero());
    } else {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error().message(), c.error);
    }
  }
  EXPECT_TRUE(ids::Uuid{}.IsZero());
  EXPECT_EQ(ids::Uuid{}.String(), "00000000-0000-0000-0000-000000000000");
}

TEST(BuildInfo, RevisionRules) {
  using buildinfo::RevisionOf;
  using buildinfo::TimeOf;
  EXPECT_EQ(RevisionOf({}), "unknown");
  EXPECT_EQ(RevisionOf({{"vcs.modified", "true"}}), "unknown");
  EXPECT_EQ(RevisionOf({{"vcs.revision", "abc123"}, {"vcs.modified", "false"}}), "abc123");
  EXPECT_EQ(RevisionOf({{"vcs.revision", "abc123"}, {"vcs.modified", "true"}}), "abc123+");
  // With two "vcs.modified" settings the later "no" decides, so no "+" is added.
  EXPECT_EQ(RevisionOf({{"vcs.revision", "abc"}, {"vcs.modified", "true"}, {"vcs.modified", "no"}}), "abc");
  // A second "vcs.time" does not replace the first.
  EXPECT_EQ(TimeOf({{"vcs.time", "2024-01-02T03:04:05Z"}, {"vcs.time", "later"}}), "2024-01-02T03:04:05Z");
  EXPECT_EQ(TimeOf({}), "");
  // Only daze links the revision stamp: a test program records none.
  EXPECT_EQ(buildinfo::Revision(), "unknown");
  EXPECT_EQ(buildinfo::Time(), "");
  EXPECT_TRUE(buildinfo::Recorded().empty());
  EXPECT_NE(buildinfo::Toolchain(), "unknown");
}

}  // namespace
}  // namespace daze
