// Tests of the settings map on a real database: the row made by the first write,
// every kind of text read back, refused keys, writes in the caller's transaction.
#include "fixture.h"

namespace daze::orgsettings {
namespace {

using namespace std::chrono_literals;

// As yields null for an error that carries no database refusal, so "" says that the program itself
// refused. The table of refused keys compares this text in each case: "" for a key turned down by
// the program, "22P02" for text PostgreSQL could not parse as JSON.
std::string SqlState(const Error& err) {
  const PgError* pg = As<PgError>(err);
  return pg ? pg->sqlstate : "";
}

TEST_F(SettingsTest, TheRowComesWithTheFirstWrite) {
  auto none = GetMap(ctx_, q());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());  // not even the two flags

  // A map without keys still creates the row: ID 1 with the remaining fields at their defaults,
  // which the comparison with a Setting that names only the ID pins down.
  auto created = UpsertMap(ctx_, q(), {});
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(*created, (sql::Setting{.ID = 1}));
  EXPECT_EQ(Row(), *created);
  // The two flags read "false" although nobody wrote them: once the row exists they have a value,
  // unlike the phone, which stays out of the map until it is set.
  EXPECT_EQ(Map(), (SettingsMap{{"contacts.sharing.enabled", "false"}, {"mcp.enabled", "false"}}));

  ASSERT_TRUE(UpsertMap(ctx_, q(), {{"org.phone", "+43 1 234"}}).ok());
  // The same empty write on an existing row must hand back what is stored instead of restoring the
  // defaults, so the phone written just before survives.
  auto again = UpsertMap(ctx_, q(), {});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->OrgPhone, "+43 1 234");
  EXPECT_EQ(*again, Row());
}

TEST_F(SettingsTest, WritesAndReadsBackEveryKindOfText) {
  // Booleans come in several spellings and read back as one: " Yes ", "T" and "1" become "true",
  // "off" becomes "false". Plain text is not touched, so the phone keeps its blanks and the empty
  // mode stays an empty string rather than a missing key.
  auto w = UpsertMap(ctx_, q(),
                     {{"org.config", R"({"capabilities":{"worktime":true}})"},
                      {"mail.routing", "{}"},
                      {"setup.completed", "yes"},
                      {"setup.completedAt", "-1"},
                      {"setup.mode", ""},
                      {"org.phone", " +43 1 "},
                      {"auth.broker.enabled", " Yes "},
                      {"auth.broker.providers", R"(["google","microsoft"])"},
                      {"auth.broker.accessSigningKey", "a2V5"},
                      {"auth.bootstrap.lock", "off"},
                      {"mcp.enabled", "T"},
                      {"contacts.sharing.enabled", "1"}});
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(w->SetupCompletedAt, SysTime{} - 1ms);  // 1969-12-31T23:59:59.999Z
  // Asks the column itself, in UTC, so that neither the program's conversion nor the session's
  // time zone can hide a wrong instant.
  EXPECT_EQ(Scalar("SELECT to_char(setup_completed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS') FROM setting"),
            "1969-12-31T23:59:59.999");
  EXPECT_EQ(Map(), (SettingsMap{
                       {"org.config", R"({"capabilities": {"worktime": true}})"},  // as the database renders it
                       {"mail.routing", "{}"},
                       {"setup.completed", "true"},
                       {"setup.completedAt", "-1"},
                       {"setup.mode", ""},
                       {"org.phone", " +43 1 "},
                       {"auth.broker.enabled", "true"},
                       {"auth.broker.providers", R"(["google", "microsoft"])"},
                       {"auth.broker.accessSigningKey", "a2V5"},
                       {"auth.bootstrap.lock", "false"},
                       {"mcp.enabled", "true"},
                       {"contacts.sharing.enabled", "true"},
                   }));

  // Blank JSON keeps what is stored; every other key stays as it is.
  const sql::Setting before = Row();
  // Spaces and a lone tab both count as blank JSON. Comparing the whole row also shows that the
  // keys left out of the map were not reset.
  auto kept = UpsertMap(ctx_, q(), {{"org.config", "   "}, {"mail.routing", "\t"}});
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(*kept, before);
}

TEST_F(SettingsTest, ARefusedKeyWritesNothing) {
  // A filled row gives the refusals something to damage; against an empty one a lost phone or flag
  // would go unnoticed.
  ASSERT_TRUE(UpsertMap(ctx_, q(), {{"org.phone", "+43 1"}, {"mail.routing", "{}"}, {"mcp.enabled", "true"}}).ok());
  const sql::Setting before = Row();
  const std::string shape = "mail.routing must be an object mapping mail types to sender identities";
  // Several cases pair a good key with a bad one, such as a new phone beside "org.tel\n": the good
  // half must not be stored either. An empty error text means that the words are the database's
  // and the sqlstate identifies the refusal.
  struct Case {
    SettingsMap in;
    std::string error;       // the error's text
    bool validation = false;  // a ValidationError
    std::string sqlstate;     // a refusal of the database
  } cases[] = {
      {{{"auth.broker.enabled", ""}}, R"(unsupported setting "auth.broker.enabled")"},
      {{{"mcp.enabled", "yes"}}, R"(unsupported setting "mcp.enabled")"},
      {{{"mcp.enabled", " true"}}, R"(unsupported setting "mcp.enabled")"},
      {{{"setup.completedAt", "2024-01-01"}}, R"(unsupported setting "setup.completedAt")"},
      {{{"org.logo_sha", "abc"}}, R"(unsupported setting "org.logo_sha")"},
      {{{"org.logo_background", "#fff"}}, R"(unsupported setting "org.logo_background")"},
      {{{"org.fax", "1"}}, R"(unsupported setting "org.fax")"},
      {{{"org.phone", "+43 2"}, {"org.tel\n", "x"}}, R"(unsupported setting "org.tel\n")"},
      {{{"org.email", "a@b.at"}, {"org.logo_width", "5"}}, R"(unsupported setting "org.logo_width")"},
      {{{"org.name", "Acme"}, {"setup.completed", "maybe"}}, R"(unsupported setting "setup.completed")"},
      {{{"mail.routing", "[]"}}, shape, true},
      {{{"mail.routing", R"({"rechnung":{"kind":"company","onUnavailable":"company"}})"}},
       "mail.routing.rechnung already sends from the company address; onUnavailable must be fail", true},
      {{{"org.config", "{nope"}}, "", false, "22P02"},
      {{{"auth.broker.providers", "google"}, {"org.phone", "+43 3"}}, "", false, "22P02"},
  };
  for (const auto& c : cases) {
    auto r = UpsertMap(ctx_, q(), c.in);
    ASSERT_FALSE(r.ok()) << c.in.begin()->first;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(As<ValidationError>(r.error()) != nullptr, c.validation) << r.error().message();
    EXPECT_EQ(SqlState(r.error()), c.sqlstate) << r.error().message();
    EXPECT_EQ(Row(), before) << r.error().message();
  }
  // The case with a good org.name and a bad flag could leave a name behind outside the settings
  // row, where comparing Row() would not show it.
  EXPECT_EQ(Scalar("SELECT count(*) FROM addressee"), "0");
}

TEST_F(SettingsTest, NameAndAddressKeysCommitWithTheCallersTransaction) {
  // The profile rows are written before the settings row; only the caller's
  // transaction makes the two one.
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    dbx::Handle qtx = dbx::Handle(**tx);
    // The name and the city are accepted and the malformed JSON fails afterwards, at the settings
    // row, so the open transaction already holds profile rows when the call returns its error.
    auto r = UpsertMap(ctx_, qtx, {{"org.name", "Acme"}, {"org.city", "Graz"}, {"org.config", "{nope"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(SqlState(r.error()), "22P02");
    ASSERT_FALSE((*tx)->Rollback(ctx_));
  }
  // Joins two texts, not two numbers: "0" and "0" give "00".
  EXPECT_EQ(Scalar("SELECT count(*) FROM addressee") + Scalar("SELECT count(*) FROM address"), "00");
  EXPECT_EQ(Scalar("SELECT count(*) FROM setting"), "0");

  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  auto r = UpsertMap(ctx_, dbx::Handle(**tx), {{"org.name", "Acme"}, {"org.city", "Graz"}, {"org.web", "acme.at"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_FALSE((*tx)->Commit(ctx_));
  EXPECT_EQ(Map(), (SettingsMap{{"contacts.sharing.enabled", "false"},
                                {"mcp.enabled", "false"},
                                {"org.city", "Graz"},
                                {"org.name", "Acme"},
                                {"org.web", "acme.at"}}));
}

}  // namespace
}  // namespace daze::orgsettings
