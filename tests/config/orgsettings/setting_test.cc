// Tests of the settings statements on a real database: upsert against replace,
// logo writes, and the signing key that the first of concurrent writers sets.
#include <thread>

#include "../../domains/login/fixture.h"
#include "config/orgsettings/sql/queries.h"

namespace daze::querytest {
namespace {

// The settings statements are the settings package's own.
class SettingTest : public QueriesTest {
 protected:
  orgsettings::sql::Queries q() { return orgsettings::sql::Queries(*pool_); }
};

TEST_F(SettingTest, UpsertNeverClearsWhileReplaceDoes) {
  auto none = q().GetSettings(ctx_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), ErrNoRows);

  auto first = q().UpsertSettings(ctx_, {.OrgPhone = "+43 1 234", .OrgWeb = "https://example.at"});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->ID, 1);
  EXPECT_FALSE(first->McpEnabled);
  EXPECT_FALSE(first->ContactsSharingEnabled);
  EXPECT_EQ(first->OrgPhone, "+43 1 234");

  // Nulls everywhere but one switch: the stored values stay.
  auto second = q().UpsertSettings(ctx_, {.OrgEmail = "office@example.at", .McpEnabled = true});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->OrgPhone, "+43 1 234");
  EXPECT_EQ(second->OrgWeb, "https://example.at");
  EXPECT_EQ(second->OrgEmail, "office@example.at");
  EXPECT_TRUE(second->McpEnabled);
  EXPECT_FALSE(second->ContactsSharingEnabled);

  auto kept = q().UpsertSettings(ctx_, {});
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(*kept, *second);

  // The full write of the organisation block clears what is null.
  auto replaced = q().ReplaceOrgSettings(
      ctx_, {.OrgPhone = "+43 1 999", .McpEnabled = false, .ContactsSharingEnabled = true});
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(replaced->OrgPhone, "+43 1 999");
  EXPECT_EQ(replaced->OrgWeb, std::nullopt);
  EXPECT_EQ(replaced->OrgEmail, std::nullopt);
  EXPECT_FALSE(replaced->McpEnabled);
  EXPECT_TRUE(replaced->ContactsSharingEnabled);

  // A null switch is refused by its column rather than silently kept.
  auto null_switch = q().ReplaceOrgSettings(ctx_, {.McpEnabled = std::nullopt, .ContactsSharingEnabled = true});
  ASSERT_FALSE(null_switch.ok());
  EXPECT_EQ(SqlState(null_switch.error()), "23502");

  auto read = q().GetSettings(ctx_);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, *replaced);
}

TEST_F(SettingTest, LogoWritesTouchOnlyTheirColumns) {
  auto no_row = q().SetOrgLogoBackground(ctx_, {.OrgLogoSha = "aa", .OrgLogoBackground = "white"});
  ASSERT_FALSE(no_row.ok());
  EXPECT_EQ(no_row.error(), ErrNoRows);
  EXPECT_FALSE(q().ClearOrgLogo(ctx_));  // no row is no error

  auto set = q().SetOrgLogo(ctx_, {.OrgLogoSha = "a1",
                                   .OrgLogoWidth = 300,
                                   .OrgLogoHeight = 100,
                                   .OrgLogoSourceSha = "s1",
                                   .OrgLogoSourceWidth = 1200,
                                   .OrgLogoSourceHeight = 400});
  ASSERT_TRUE(set.ok()) << set.error().message();
  orgsettings::sql::Setting expect{.ID = 1,
                                   .OrgLogoSha = "a1",
                                   .OrgLogoWidth = 300,
                                   .OrgLogoHeight = 100,
                                   .OrgLogoSourceSha = "s1",
                                   .OrgLogoSourceWidth = 1200,
                                   .OrgLogoSourceHeight = 400};
  EXPECT_EQ(*set, expect);  // a new row: switches false, everything else null

  auto bg = q().SetOrgLogoBackground(
      ctx_, {.OrgLogoSha = "a2", .OrgLogoWidth = 310, .OrgLogoHeight = 110, .OrgLogoBackground = "#ffffff"});
  ASSERT_TRUE(bg.ok()) << bg.error().message();
  EXPECT_EQ(bg->OrgLogoSha, "a2");
  EXPECT_EQ(bg->OrgLogoSourceSha, "s1");
  EXPECT_EQ(bg->OrgLogoBackground, "#ffffff");

  auto again = q().SetOrgLogo(ctx_, {.OrgLogoSha = "a3", .OrgLogoSourceSha = "s3"});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->OrgLogoBackground, "#ffffff");  // SetOrgLogo keeps the background
  EXPECT_EQ(again->OrgLogoWidth, std::nullopt);

  ASSERT_TRUE(q().UpsertSettings(ctx_, {.OrgPhone = "1"}).ok());
  ASSERT_FALSE(q().ClearOrgLogo(ctx_));
  auto cleared = q().GetSettings(ctx_);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->OrgLogoSha, std::nullopt);
  EXPECT_EQ(cleared->OrgLogoSourceSha, std::nullopt);
  EXPECT_EQ(cleared->OrgLogoBackground, std::nullopt);
  EXPECT_EQ(cleared->OrgPhone, "1");
}

TEST_F(SettingTest, SigningKeyFirstWriterWins) {
  auto a = q().EnsureBrokerSigningKey(ctx_, "key-A");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(*a, "key-A");
  auto b = q().EnsureBrokerSigningKey(ctx_, "key-B");
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(*b, "key-A");

  // A blank stored key counts as none: the process never signs with it.
  ASSERT_TRUE(q().UpsertSettings(ctx_, {.AuthBrokerAccessSigningKey = " "}).ok());
  auto c = q().EnsureBrokerSigningKey(ctx_, "key-C");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(*c, "key-C");
}

TEST_F(SettingTest, ConcurrentStartsAgreeOnOneSigningKey) {
  // Eight starts race on a database without the row; all use the same key.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      auto k = q().EnsureBrokerSigningKey(ctx_, "key-" + std::to_string(i));
      got[i] = k.ok() && *k ? **k : "error";
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& k : got) EXPECT_EQ(k, got[0]);
  EXPECT_NE(got[0], "error");
}

}  // namespace
}  // namespace daze::querytest
