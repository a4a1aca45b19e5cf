// The broker settings: what enables the login, the order of the checks and
// their texts, and the two derived values of an identity.
#include <gtest/gtest.h>

#include "api/auth/broker.h"

namespace daze::auth {
namespace {

using Settings = std::map<std::string, std::string>;

Settings Valid() {
  return {{"auth.broker.enabled", "true"},
          {"auth.broker.issuer", "https://broker.example"},
          {"auth.broker.jwksUri", "https://broker.example/jwks"},
          {"auth.broker.audience", "office-tenant"},
          {"auth.broker.authorizeUrl", "https://broker.example/authorize"},
          {"auth.broker.tokenUrl", "https://broker.example/token"},
          {"auth.broker.callbackUrl", "https://office.example/v1/auth/callback"},
          {"auth.broker.providers", R"(["google"])"},
          {"auth.broker.signupAdminEmail", " Boss@Office.Example "}};
}

// Takes the map by value, so the caller's settings stay as they were. A null value removes the key
// and an empty string keeps it, which lets cases tell an absent setting from a blank one.
// With(Valid(), {{"auth.broker.audience", nullptr}}) returns eight of the nine entries.
Settings With(Settings s, std::initializer_list<std::pair<const char*, const char*>> changes) {
  for (auto [k, v] : changes) {
    if (v) {
      s[k] = v;
    } else {
      // Erasing a key that is not there does nothing, as with the null entry in the disabled test,
      // where junk has no such key.
      s.erase(k);
    }
  }
  return s;
}

TEST(BrokerConfig, DisabledWhateverElseIsThere) {
  // Both values would be refused in an enabled configuration: the issuer is no URL and the
  // providers are no JSON array. Parsing succeeds only because the switch is read before them.
  Settings junk = {{"auth.broker.issuer", "no url"}, {"auth.broker.providers", "github"}};
  const char* offs[] = {"0", "off", "false", "", " FALSE ", nullptr};
  for (const char* off : offs) {
    SCOPED_TRACE(off ? off : "<absent>");
    auto cfg = ParseBrokerConfig(With(junk, {{"auth.broker.enabled", off}}));
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_FALSE(cfg->Enabled);
    // The ignored settings must not leak into the result: "no url" is not copied to Issuer.
    EXPECT_TRUE(cfg->Issuer.empty() && cfg->Providers.empty());
  }
}

TEST(BrokerConfig, AValidConfiguration) {
  for (const char* on : {"true", " TRUE ", "1", "On"}) {
    // The provider names are trimmed and lowercased on parsing, so "Google" and " microsoft " come
    // out as google and microsoft, in the order listed.
    auto cfg = ParseBrokerConfig(With(Valid(), {{"auth.broker.enabled", on},
                                                {"auth.broker.providers", R"(["Google"," microsoft "])"}}));
    ASSERT_TRUE(cfg.ok()) << on << ": " << cfg.error().message();
    EXPECT_TRUE(cfg->Enabled);
    EXPECT_EQ(cfg->Issuer, "https://broker.example");
    EXPECT_EQ(cfg->Audience, "office-tenant");
    EXPECT_EQ(cfg->Providers, (std::vector<std::string>{"google", "microsoft"}));
    EXPECT_EQ(cfg->SignupAdminEmail, "boss@office.example");
    EXPECT_TRUE(cfg->AllowedRedirectOrigins.empty());
    EXPECT_TRUE(cfg->AllowsProvider("google"));
    // The lookup compares exactly. Parsing normalises the configured names, but the name asked for
    // is taken as given.
    EXPECT_FALSE(cfg->AllowsProvider("Google"));
  }
  // Any scheme with a host is absolute; loopback IP addresses may use http.
  auto cfg = ParseBrokerConfig(With(Valid(), {{"auth.broker.issuer", "ftp://broker.example"},
                                              {"auth.broker.jwksUri", "http://127.0.0.1:8080/jwks"},
                                              {"auth.broker.tokenUrl", "http://[::1]:8080/token"}}));
  EXPECT_TRUE(cfg.ok()) << cfg.error().message();
}

TEST(BrokerConfig, RefusalsInTheirOrder) {
  // Rows with two faults fix the order: a blank issuer is reported before an absent callbackUrl,
  // and audience before tokenUrl. Blank counts as missing. The name localhost does not get the
  // http exception of the loopback IP addresses. Duplicates are found after normalising, yet the
  // message quotes the entry as written, "GOOGLE " with its blank. JSON null is treated as an
  // empty list.
  struct Case {
    Settings settings;
    const char* message;
  } cases[] = {
      {With(Valid(), {{"auth.broker.enabled", "yes"}}), "auth.broker.enabled must be true or false"},
      {With(Valid(), {{"auth.broker.issuer", " "}, {"auth.broker.callbackUrl", nullptr}}),
       "missing auth.broker.issuer"},
      {With(Valid(), {{"auth.broker.callbackUrl", ""}}), "missing auth.broker.callbackUrl"},
      {With(Valid(), {{"auth.broker.audience", nullptr}, {"auth.broker.tokenUrl", nullptr}}),
       "missing auth.broker.audience"},
      {With(Valid(), {{"auth.broker.tokenUrl", "/token"}}), "auth.broker.tokenUrl must be an absolute URL"},
      {With(Valid(), {{"auth.broker.authorizeUrl", "broker.example:443"}}),
       "auth.broker.authorizeUrl must be an absolute URL"},
      {With(Valid(), {{"auth.broker.jwksUri", "http://broker.example/jwks"}}),
       "auth.broker.jwksUri must be an https URL"},
      {With(Valid(), {{"auth.broker.tokenUrl", "http://localhost:8080/token"}}),
       "auth.broker.tokenUrl must be an https URL"},
      {With(Valid(), {{"auth.broker.providers", " "}}), "missing auth.broker.providers"},
      {With(Valid(), {{"auth.broker.providers", "google"}}),
       "auth.broker.providers must be a JSON array of provider names"},
      {With(Valid(), {{"auth.broker.providers", R"(["google",1])"}}),
       "auth.broker.providers must be a JSON array of provider names"},
      {With(Valid(), {{"auth.broker.providers", R"(["google","github"])"}}), R"(unknown provider "github")"},
      {With(Valid(), {{"auth.broker.providers", R"(["google","GOOGLE "])"}}), R"(duplicate provider "GOOGLE ")"},
      {With(Valid(), {{"auth.broker.providers", "[]"}}), "auth.broker.providers must list at least one provider"},
      {With(Valid(), {{"auth.broker.providers", "null"}}), "auth.broker.providers must list at least one provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto cfg = ParseBrokerConfig(c.settings);
    ASSERT_FALSE(cfg.ok());
    EXPECT_TRUE(Is(cfg.error(), ErrInvalidConfig));
    // The whole text is compared, the sentinel's prefix included, so rewording a message means
    // changing this table.
    EXPECT_EQ(cfg.error().message(), std::string("auth: invalid config: ") + c.message);
  }
}

TEST(BrokerConfig, IdentityDomainAndSubject) {
  struct Case {
    const char* email;
    const char* domain;
  } cases[] = {{"a@Firm.Example", "firm.example"}, {"a@b@Second.Example", "second.example"}, {"a@", ""}, {"none", ""}};
  for (const Case& c : cases) {
    BrokerIdentity id{.Email = c.email};
    EXPECT_EQ(id.EmailDomain(), c.domain) << c.email;
  }
  // The parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ((BrokerIdentity{.Provider = "google", .Subject = "1234"}).IdentitySubject(), "google:1234");
}

}  // namespace
}  // namespace daze::auth
