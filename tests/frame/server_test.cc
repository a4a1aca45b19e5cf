// Construction of the server and the organisation configuration's cache.
#include "assembly/assembly.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "fixture.h"

namespace daze::frame::test {
namespace {

using Server_ = HandlersTest;

TEST_F(Server_, ConstructionDecidesOnce) {
  auto defaults = conf::Defaults<processconfig::Config>();
  struct Case {
    std::string name;
    std::function<void(processconfig::Config&)> set;
    // What the constructed server must answer for restoring, feedback and the configuration cache,
    // in this order in each row below.
    bool restoring, feedback, cache;
  } cases[] = {
      {"defaults", [](processconfig::Config&) {}, false, false, true},
      {"a digest of blanks is none", [](processconfig::Config& c) { c.restore.digest = " \t "; }, false, false, true},
      {"a pending restore", [](processconfig::Config& c) { c.restore.digest = "sha256:ab"; }, true, false, true},
      {"feedback configured",
       [](processconfig::Config& c) {
         // Feedback needs both the address and the token; the row that sets only the address
         // expects it off.
         c.services.feedback_url = "https://feedback.example";
         c.services.feedback_token = "t";
       },
       false, true, true},
      {"feedback without token", [](processconfig::Config& c) { c.services.feedback_url = "https://feedback.example"; },
       false, false, true},
      {"feedback on a throwaway copy",
       [](processconfig::Config& c) {
         // A throwaway copy switches feedback off although it is fully configured, whereas the
         // read-only server of the next row keeps it on.
         c.server.copy = true;
         c.services.feedback_url = "https://feedback.example";
         c.services.feedback_token = "t";
       },
       false, false, true},
      {"feedback frozen for an import",
       [](processconfig::Config& c) {
         c.server.read_only = true;
         c.server.read_only_reason = "import";
         c.services.feedback_url = "https://feedback.example";
         c.services.feedback_token = "t";
       },
       false, true, true},
      {"cache off", [](processconfig::Config& c) { c.org.config_cache = false; }, false, false, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that what one case sets does not reach the next.
    processconfig::Config cfg = defaults;
    // The blanks are set in each case and have to be gone from MCPPublicURL.
    cfg.services.mcp_url = "  https://mcp.example/  ";
    cfg.profile_sign = {"cert.pem", " key.pem", ""};
    c.set(cfg);
    auto s = NewWithOptions(pool(), "broker", blob::Store("store"), cfg);
    EXPECT_EQ(s->Restoring(), c.restoring) << c.name;
    EXPECT_EQ(s->feedbackEnabled(), c.feedback) << c.name;
    EXPECT_EQ(s->cacheOrgConfig(), c.cache) << c.name;
    EXPECT_EQ(s->MCPPublicURL, "https://mcp.example/") << c.name;
    // Unlike the address above, the key path is handed on as given, with its leading blank.
    EXPECT_EQ(s->cardDAVProfileSign().KeyPath, " key.pem") << c.name;
    EXPECT_EQ(s->AuthMode, "broker") << c.name;
    EXPECT_EQ(s->Blobs.Root(), "store") << c.name;
    EXPECT_EQ(s->DB, &pool()) << c.name;
    EXPECT_EQ(s->Broker, nullptr) << c.name;
  }
  // The short constructor takes no configuration and no blob store: it falls back to the "blobs"
  // root, with no restore pending and the cache on.
  auto standalone = NewWithAuthMode(pool(), "");
  EXPECT_EQ(standalone->Blobs.Root(), "blobs");
  EXPECT_FALSE(standalone->Restoring());
  EXPECT_TRUE(standalone->cacheOrgConfig());
}

// The mail service is built when the mailing domain is attached.
TEST_F(Server_, MailServiceDecidedOnce) {
  struct Case {
    std::string name;
    std::function<void(processconfig::Config&)> set;
    // True when the service must hold mail back instead of sending it. Only the exact mode "send"
    // on a server that is not a copy gives false; an unknown mode such as "deliver" counts as not
    // sending.
    bool sink;
  } cases[] = {
      {"defaults sink", [](processconfig::Config&) {}, true},
      {"sending", [](processconfig::Config& c) { c.mail.mode = "send"; }, false},
      {"a throwaway copy sinks", [](processconfig::Config& c) {
         c.mail.mode = "send";
         c.server.copy = true;
       },
       true},
      {"any other mode sinks", [](processconfig::Config& c) { c.mail.mode = "deliver"; }, true},
  };
  for (const Case& c : cases) {
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    c.set(cfg);
    // The assembly's constructor is used here, not the frame's as in the test above, because it
    // attaches the domains and with them Mail and Printer.
    auto s = assembly::NewWithOptions(pool(), "", blob::Store("store"), cfg);
    ASSERT_NE(s->Mail, nullptr) << c.name;
    ASSERT_NE(s->Printer, nullptr) << c.name;
    EXPECT_EQ(s->Mail->Sink(), c.sink) << c.name;
  }

  // The deployment's OAuth apps, trimmed; a blank value is none.
  processconfig::Config cfg = conf::Defaults<processconfig::Config>();
  // Google gets both values, wrapped in blanks, while Microsoft gets an id and a secret of blanks
  // only. The first is therefore configured as "g-id" with "g-secret", and the second is not
  // configured at all.
  cfg.mail_oauth = {.redirect_url = "  ",
                    .google_client_id = " g-id ",
                    .google_client_secret = "\tg-secret\n",
                    .microsoft_client_id = "m-id",
                    .microsoft_client_secret = "  "};
  auto s = assembly::NewWithOptions(pool(), "", blob::Store("store"), cfg);
  auto google = s->Mail->mailOAuthProvider("google");
  ASSERT_TRUE(google.ok()) << google.error().message();
  EXPECT_EQ(google->ClientID, "g-id");
  EXPECT_EQ(google->ClientSecret, "g-secret");
  auto microsoft = s->Mail->mailOAuthProvider("microsoft");
  ASSERT_FALSE(microsoft.ok());
  EXPECT_EQ(microsoft.error(), mailstore::ErrMailOAuthNotConfigured);
  // A configured provider is not enough to start: with a redirect address of blanks only, the
  // answer is the same error as for a provider without credentials.
  auto start = s->Mail->StartMailOAuth(Context::Background(), "", "google", "x");
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error(), mailstore::ErrMailOAuthNotConfigured);

  // A credential is sealed only with a key that decodes.
  mailstore::MailIdentityInput company{.Kind = "company",
                                     .FromEmail = "office@kern.example",
                                     .SMTPHost = "smtp.kern.example",
                                     .SMTPPort = 587,
                                     .SMTPSecurity = "starttls",
                                     .Password = "pw"};
  // Only the third key decodes, and it is the only one 43 characters long, so the length can serve
  // as the expected outcome below. A new key of another length would need that check changed.
  for (const std::string& key : std::vector<std::string>{"", "not a key", std::string(43, 'A')}) {
    cfg.security.secret_key = key;
    auto saved = assembly::NewWithOptions(pool(), "", blob::Store("store"), cfg)->Mail->SaveMailIdentity(
        Context::Background(), "", company);
    EXPECT_EQ(saved.ok(), key.size() == 43) << key << ": " << (saved.ok() ? "" : saved.error().message());
    if (!saved.ok()) {
      EXPECT_TRUE(Is(saved.error(), mailstore::ErrMailSealingKeyMissing)) << key;
    }
  }
  // The accepted key has stored an identity; it is removed so that no row stays behind.
  Exec("DELETE FROM mail_identity");
}

using OrgConfig = HandlersTest;

// The capability as the server sees it now.
std::string Protocol(Server& s) {
  // Loads through s.Q, outside any transaction, and so goes by way of the cache when the server
  // has one. A refused configuration answers its detail, which equals neither "on" nor "off" and
  // shows up in a failed comparison.
  auto cfg = s.effectiveOrgConfig(Context::Background(), s.Q);
  if (!cfg.ok()) return cfg.problem().detail;
  return modules::CapabilityEnabled(**cfg, "protocol") ? "on" : "off";
}

// Writes the row directly and does not invalidate the server's cache. The tests rely on this to
// have the row and the cached value differ, and call InvalidateOrgConfig themselves where the
// change should be seen.
void Store(Server& s, const std::string& json) {
  auto row = orgsettings::UpsertMap(Context::Background(), s.Q, {{"org.config", json}});
  ASSERT_TRUE(row.ok()) << row.error().message();
}

const std::string kOn = R"({"capabilities":{"protocol":true}})";
const std::string kOff = R"({"capabilities":{"protocol":false}})";

TEST_F(OrgConfig, CachedUntilInvalidated) {
  Store(server(), kOff);
  // This first load fills the cache with "off", which the next one answers although the row
  // already says "on".
  EXPECT_EQ(Protocol(server()), "off");
  Store(server(), kOn);
  EXPECT_EQ(Protocol(server()), "off");  // cached
  server().InvalidateOrgConfig();
  EXPECT_EQ(Protocol(server()), "on");

  // Inside a transaction the transaction's own view counts, and the cache
  // is neither read nor filled.
  auto tx = pool().Begin(ctx_);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  // A handle bound to the transaction. The write and the load below must both use it, or the load
  // would not see the uncommitted row.
  dbx::Handle in_tx = server().Q.WithTx(**tx);
  ASSERT_TRUE(orgsettings::UpsertMap(ctx_, in_tx, {{"org.config", kOff}}).ok());
  auto seen = server().effectiveOrgConfig(ctx_, in_tx);
  ASSERT_TRUE(seen.ok());
  // The cache holds "on" at this point, so "off" can only have come from the transaction's row.
  EXPECT_FALSE(modules::CapabilityEnabled(**seen, "protocol"));
  ASSERT_FALSE((*tx)->Rollback(ctx_));
  // After the rollback the answer is "on" again; had the load inside the transaction been kept, it
  // would still be "off".
  EXPECT_EQ(Protocol(server()), "on");

  // A contradicting stored configuration answers 400 to every load.
  Store(server(), R"({"capabilities":{"voiceAssistant":true,"protocol":false}})");
  // Without this the cached "on" would be answered and the contradiction never read.
  server().InvalidateOrgConfig();
  auto refused = server().effectiveOrgConfig(ctx_, server().Q);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.problem().status, 400);
  EXPECT_EQ(refused.problem().detail, R"(capability "voiceAssistant" requires capability "protocol")");
}

TEST_F(OrgConfig, LoadAcrossAnInvalidationIsNotKept) {
  Store(server(), kOff);
  // The configuration changes (and is invalidated) after this load has read
  // the row and before it stores: it answers what it read but keeps nothing.
  bool first = true;
  server().setOrgConfigLoadHook([&] {
    // Acts on the first load only, so that the second one runs undisturbed and can be kept.
    if (!std::exchange(first, false)) return;
    Store(server(), kOn);
    server().InvalidateOrgConfig();
  });
  // Answers the value read before the hook changed the row. The next load must say "on"; it would
  // say "off" if this outdated value had been stored after the invalidation.
  EXPECT_EQ(Protocol(server()), "off");
  EXPECT_EQ(Protocol(server()), "on");
}

TEST_F(OrgConfig, WithoutCacheEveryLoadReads) {
  auto cfg = conf::Defaults<processconfig::Config>();
  cfg.org.config_cache = false;
  // A second server over the fixture's pool, because the cache is decided at construction. Nothing
  // invalidates between the two writes below, yet the second value is seen at once.
  auto s = NewWithOptions(pool(), "off", blob::Store("blobs"), cfg);
  Store(*s, kOff);
  EXPECT_EQ(Protocol(*s), "off");
  Store(*s, kOn);
  EXPECT_EQ(Protocol(*s), "on");
}

}  // namespace
}  // namespace daze::frame::test
