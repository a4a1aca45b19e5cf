// Tests of claims without a database: the strict parse of one claim and of
// stored lists, the set operations, the presets and the claims of a raw token.
#include <gtest/gtest.h>

#include "api/auth/auth.h"

namespace daze::auth {
namespace {

using Strings = std::vector<std::string>;

// ParseClaim trims only the outer blanks. Inside the text the match is exact, so a blank beside
// the colon, a capital letter, an unknown level or a third part each fail.
TEST(Claims, ParseClaimTrimsTheEndsOnlyAndQuotesTheTextAsPassed) {
  auto ok = ParseClaim(" projects:write ");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, (Claim{"projects", "write"}));
  EXPECT_EQ(ok->String(), "projects:write");

  for (const char* bad : {"projects : write", "Projects:write", "projects:admin", "projects", "projects:write:x",
                          "projects:WRITE", "", ":"}) {
    SCOPED_TRACE(bad);
    auto r = ParseClaim(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrUnknownClaim));
    // The expected text puts the input between plain quotes, which works because no input in this
    // list needs escaping. The message keeps the text as passed, blanks and capitals included.
    EXPECT_EQ(r.error().message(), std::string("auth: unknown claim: \"") + bad + "\"");
  }
  // In the raw literal, backslash-quote and backslash-n are two characters each. The message
  // therefore shows a line break in escaped form and stays on one line.
  EXPECT_EQ(ParseClaim("a\"b\n").error().message(), R"(auth: unknown claim: "a\"b\n")");
}

TEST(Claims, StrictAndStoredListParsing) {
  // Each row goes through both parsers. With projects:read and billing:read the strict parse fails
  // as a whole, while the stored parse drops the unknown entry and keeps projects:read.
  struct Case {
    Strings list;
    std::optional<Strings> strict;  // nullopt: fails
    Strings stored;
  } cases[] = {
      {{"projects:write", "projects:read"}, Strings{"projects:write"}, {"projects:write"}},
      {{"projects:read", "projects:write"}, Strings{"projects:write"}, {"projects:write"}},
      {{"projects:read", "billing:read"}, std::nullopt, {"projects:read"}},
      {{"worktime:write", "finance:read", "projects:read"},
       Strings{"finance:read", "projects:read", "worktime:write"},
       {"finance:read", "projects:read", "worktime:write"}},
      {{}, Strings{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    auto strict = ParseClaimSet(c.list);
    if (c.strict) {
      ASSERT_TRUE(strict.ok()) << strict.error().message();
      EXPECT_EQ(strict->Strings(), *c.strict);
    } else {
      ASSERT_FALSE(strict.ok());
      // The text is fixed because a single row fails. A further failing row with another bad entry
      // would need its own expected message.
      EXPECT_EQ(strict.error().message(), "auth: unknown claim: \"billing:read\"");
    }
    EXPECT_EQ(ParseStoredClaims(c.list).Strings(), c.stored);
  }
}

TEST(Claims, SetOperations) {
  ClaimSet admin = AdministratorClaims();
  // Strings() lists the areas in alphabetical order with one entry per area. Write implies read,
  // so six entries describe the full set.
  EXPECT_EQ(admin.Strings(), (Strings{"backup:write", "finance:write", "people:write", "projects:write",
                                      "settings:write", "worktime:write"}));
  EXPECT_FALSE(admin.Has("projects", "admin"));
  EXPECT_FALSE(admin.Has("billing", "read"));
  EXPECT_FALSE(admin.Has("projects", ""));

  // Of the three pairs only projects:write is kept. The area billing and the level owner are
  // unknown, and NewClaimSet leaves such pairs out without an error.
  ClaimSet pw = NewClaimSet({{"projects", "write"}, {"billing", "write"}, {"finance", "owner"}});
  EXPECT_EQ(pw.Strings(), Strings{"projects:write"});
  EXPECT_TRUE(pw.Has("projects", "read"));
  // Granting a lower level than the one held changes nothing: write stays write after a grant of
  // read.
  pw.Grant("projects", "read");
  EXPECT_EQ(pw.LevelOf("projects"), "write");

  ClaimSet pr = NewClaimSet({{"projects", "read"}});
  ClaimSet empty;
  EXPECT_TRUE(pw.Covers(pr));
  EXPECT_FALSE(pr.Covers(pw));
  EXPECT_TRUE(pr.Covers(empty));
  EXPECT_TRUE(empty.Covers(empty));
  EXPECT_FALSE(empty.Covers(pr));
  EXPECT_FALSE(pw.Equal(pr));
  EXPECT_TRUE(empty.Equal(ClaimSet()));
  EXPECT_TRUE(empty.Strings().empty());

  // The grant on the copy must not show in pr, so Clone has to give a set that shares no state
  // with its source.
  ClaimSet copy = pr.Clone();
  copy.Grant("finance", "read");
  EXPECT_EQ(pr.Strings(), Strings{"projects:read"});
}

TEST(Claims, Presets) {
  auto presets = Presets();
  ASSERT_EQ(presets.size(), 4u);
  Strings ids;
  for (const Preset& p : presets) ids.push_back(p.ID);
  EXPECT_EQ(ids, (Strings{"administrator", "project-lead", "office", "employee"}));
  EXPECT_TRUE(presets[0].Claims.Equal(AdministratorClaims()));
  EXPECT_EQ(PresetClaims("office").Strings(), (Strings{"people:write", "worktime:write"}));
  EXPECT_EQ(PresetClaims("employee").Strings(), Strings{"projects:read"});
  // Ids are matched with their case. An unknown id gives an empty set and no error, so a mistyped
  // preset grants nothing.
  EXPECT_TRUE(PresetClaims("Employee").Empty());
  EXPECT_TRUE(PresetClaims("guest").Empty());
}

// A present but empty set differs from nullopt. An empty list is a valid answer that grants
// nothing, while a missing list, a list with a bad entry or a plain string counts as no usable
// list. AccessResolver relies on this difference.
TEST(Claims, ClaimsFromRawToken) {
  struct Case {
    const char* raw;
    std::optional<Strings> want;
  } cases[] = {
      {R"({"claims":["projects:read","finance:write"]})", Strings{"finance:write", "projects:read"}},
      {R"({"claims":["projects:read",5]})", std::nullopt},
      {R"({"claims":["projects:read","projects:admin"]})", std::nullopt},
      {R"({"claims":[]})", Strings{}},
      {R"({"claims":"projects:read"})", std::nullopt},
      {R"({"sub":"x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto got = claimsFromRawToken(json::Parse(c.raw).value());
    // Compared as an assertion first, so that c.want is read below only when both sides hold a
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->Strings(), *c.want);
    }
  }
}

}  // namespace
}  // namespace daze::auth
