// Tests of the settings catalogue without a database: keys, kinds and
// writability, a repeated key, the flag, time and text codecs, mail routing refusals.
#include <gtest/gtest.h>

#include "config/orgsettings/catalog.h"

namespace daze::orgsettings {
namespace {

using namespace std::chrono_literals;

// The expected table is walked in step with catalogEntries(), so this pins the order of the
// catalogue as well as its content. A new setting needs its row at the same position here, or the
// rows after it are compared with the wrong entries.
TEST(SettingsCatalog, KeysKindsAndWritability) {
  struct Want {
    const char* key;
    const char* kind;
    bool writable;  // has a Set of its own
  } want[] = {
      {"org.config", "json", true},
      {"mail.routing", "json", true},
      {"setup.completed", "bool", true},
      {"setup.completedAt", "time", true},
      {"setup.mode", "string", true},
      {"org.name", "reference", false},
      {"org.street", "reference", false},
      {"org.postal_code", "reference", false},
      {"org.city", "reference", false},
      {"org.country", "reference", false},
      {"org.vat_id", "reference", false},
      {"org.endpoint_scheme", "reference", false},
      {"org.endpoint_id", "reference", false},
      {"org.phone", "string", true},
      {"org.email", "string", true},
      {"org.web", "string", true},
      {"org.iban", "string", true},
      {"org.bic", "string", true},
      {"org.logo_sha", "string", false},
      {"org.logo_width", "int", false},
      {"org.logo_height", "int", false},
      {"org.logo_source_sha", "string", false},
      {"org.logo_source_width", "int", false},
      {"org.logo_source_height", "int", false},
      {"org.logo_background", "string", false},
      {"auth.broker.enabled", "bool", true},
      {"auth.broker.issuer", "string", true},
      {"auth.broker.jwksUri", "string", true},
      {"auth.broker.audience", "string", true},
      {"auth.broker.authorizeUrl", "string", true},
      {"auth.broker.tokenUrl", "string", true},
      {"auth.broker.callbackUrl", "string", true},
      {"auth.broker.providers", "json", true},
      {"auth.broker.signupAdminEmail", "string", true},
      {"auth.broker.accessSigningKey", "string", true},
      {"auth.bootstrap.lock", "bool", true},
      {"mcp.enabled", "bool", true},
      {"contacts.sharing.enabled", "bool", true},
  };
  const auto& entries = catalogEntries();
  // This has to be an ASSERT: the loop below indexes want by the catalogue's size, so a longer
  // catalogue would read past the end of the array.
  ASSERT_EQ(entries.size(), std::size(want));
  for (size_t i = 0; i < entries.size(); i++) {
    const settingDef& d = entries[i];
    EXPECT_EQ(d.Key, want[i].key) << i;
    EXPECT_EQ(d.Kind, want[i].kind) << d.Key;
    // Set is tested for presence only, not called. ReadOnly must be its exact opposite, so an
    // entry that gains or loses a Set must change both together.
    EXPECT_EQ(bool(d.Set), want[i].writable) << d.Key;
    EXPECT_EQ(d.ReadOnly, !want[i].writable) << d.Key;
    // A reference entry has no Get, because its value is not a column of the settings row. RowMap
    // therefore leaves such keys out, as its own test shows.
    EXPECT_EQ(bool(d.Get), d.Kind != "reference") << d.Key;
    EXPECT_EQ(bool(d.Validate), d.Key == "mail.routing") << d.Key;
    // Compares addresses, not contents: the index must point into the very vector that
    // catalogEntries() returns, and not at a copy of the entry.
    EXPECT_EQ(findSetting(d.Key), &d) << d.Key;
  }
  // A key must match in full. The prefix that many keys share finds nothing.
  EXPECT_EQ(findSetting("org"), nullptr);
}

// The second "a.b" has another kind than the first and is still refused, so the key alone decides
// what counts as a duplicate. The error names the key, which tells the maintainer which entry to
// look for.
TEST(SettingsCatalog, ARepeatedKeyStopsTheIndex) {
  std::vector<settingDef> mine = {{.Key = "a.b", .Kind = "string"},
                                  {.Key = "a.c", .Kind = "string"},
                                  {.Key = "a.b", .Kind = "int"}};
  auto index = buildSettingIndex(mine);
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().message(), "appsettings: duplicate setting key a.b");

  // Removing the last entry takes away the duplicate and leaves the first two elements where they
  // are in memory.
  mine.pop_back();
  index = buildSettingIndex(mine);
  ASSERT_TRUE(index.ok());
  // The index holds pointers into the vector it was built from. That vector must outlive the index
  // and must not reallocate while it is in use.
  EXPECT_EQ(index->at("a.c"), &mine[1]);
}

// The two readers accept different sets, and neither contains the other. nullBool trims, ignores
// case and knows words: " Yes " gives true, but "t" is refused. strictBool takes only exact
// spellings: "t" gives true, while "yes", " true" and "tRUE" are refused. Swapping one for the
// other would change which stored or submitted texts are accepted.
TEST(SettingsCatalog, FlagCodecs) {
  struct Case {
    std::string text;
    std::optional<bool> loose;   // nullBool: nullopt when refused
    std::optional<bool> strict;  // strictBool
  } cases[] = {
      {"1", true, true},        {"0", false, false},        {"true", true, true},      {"True", true, true},
      {"TRUE", true, true},     {"t", std::nullopt, true},  {"T", std::nullopt, true}, {"f", std::nullopt, false},
      {"F", std::nullopt, false}, {"false", false, false},  {"False", false, false},   {"FALSE", false, false},
      {" Yes ", true, std::nullopt}, {"yes", true, std::nullopt}, {"ON", true, std::nullopt},
      {"Enabled", true, std::nullopt}, {"no", false, std::nullopt}, {"off", false, std::nullopt},
      {"\tdisabled\n", false, std::nullopt}, {" true", true, std::nullopt}, {"tRUE", true, std::nullopt},
      {"", std::nullopt, std::nullopt}, {"  ", std::nullopt, std::nullopt}, {"y", std::nullopt, std::nullopt},
      {"2", std::nullopt, std::nullopt}, {"truee", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<bool> out;
    // The return value says whether the text was accepted, and the flag itself arrives in out.
    // After a refusal the content of out is not checked, so callers should not rely on it.
    EXPECT_EQ(nullBool(c.text, out), c.loose.has_value()) << Quote(c.text);
    if (c.loose) {
      EXPECT_EQ(out, c.loose) << Quote(c.text);
    }
    // Clears the value nullBool left behind, so that the check below can only pass on what
    // strictBool wrote itself.
    out.reset();
    EXPECT_EQ(strictBool(c.text, out), c.strict.has_value()) << Quote(c.text);
    if (c.strict) {
      EXPECT_EQ(out, c.strict) << Quote(c.text);
    }
  }
  EXPECT_EQ(encodeBool(std::nullopt), std::nullopt);
  EXPECT_EQ(encodeBool(false), "false");
  EXPECT_EQ(encodePlainBool(true), "true");
  EXPECT_EQ(encodePlainBool(false), "false");
}

// Times travel as a signed decimal count of milliseconds from 1970. Space around the number is
// dropped, but space inside it is refused. One sign and leading zeros are allowed, so "-00042" is
// 42 ms before the epoch, while fractions, exponents, hex and ISO dates are refused.
TEST(SettingsCatalog, TimeCodec) {
  const SysTime epoch{};
  // The upper bound is that of a signed 64-bit count of nanoseconds, about 9223372036854.78 ms:
  // 9223372036854 is read and 9223372036855 is refused. The last text, 9223372036854775808, is one
  // more than a signed 64-bit integer can hold, so the number itself must be refused and not wrap
  // round.
  struct Read {
    std::string text;
    std::optional<SysTime> want;  // nullopt when refused
  } reads[] = {
      {"0", epoch},
      {"-1", epoch - 1ms},
      {" 1700000000123\n", epoch + 1700000000123ms},
      {"+1700000000123", epoch + 1700000000123ms},
      {"-00042", epoch - 42ms},
      {"9223372036854", epoch + 9223372036854ms},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"12 34", std::nullopt},
      {"2024-01-01T00:00:00Z", std::nullopt},
      {"9223372036855", std::nullopt},  // beyond what an instant holds
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& r : reads) {
    std::optional<SysTime> out;
    EXPECT_EQ(nullTimeMillis(r.text, out), r.want.has_value()) << Quote(r.text);
    if (r.want) {
      EXPECT_EQ(out, r.want) << Quote(r.text);
    }
  }
  // encodeTime floors to whole milliseconds and does not cut towards zero. One microsecond before
  // the epoch becomes "-1", where cutting would give "0", and 1999 us becomes "1". Anything finer
  // than a millisecond is lost in the text, so an instant read back may be slightly earlier than
  // the one written.
  struct Write {
    std::optional<SysTime> t;
    std::optional<std::string> want;
  } writes[] = {
      {std::nullopt, std::nullopt},
      {epoch, "0"},
      {epoch - 1ms, "-1"},
      {epoch - 1us, "-1"},  // rounded down, also before 1970
      {epoch + 1999us, "1"},
      {epoch + 1700000000123456us, "1700000000123"},
  };
  for (const auto& w : writes) EXPECT_EQ(encodeTime(w.t), w.want);
}

// decodeJSON does not parse: "not json" passes through unchanged, so checking the content is left
// to a validator such as validateMailRoutingJSON. Its one conversion is from blank text to null.
// Other text keeps its outer spaces, as " [1] " shows.
TEST(SettingsCatalog, TextCodecs) {
  struct Case {
    std::string text;
    std::optional<std::string> json;  // what decodeJSON stores
  } cases[] = {
      {"", std::nullopt}, {" \t\n", std::nullopt}, {"{}", "{}"}, {" [1] ", " [1] "}, {"not json", "not json"}};
  for (const auto& c : cases) {
    // Starts with a value in place, so a blank text passes only if decodeJSON actively resets out
    // to null and does not just leave it alone.
    std::optional<std::string> out = "stale";
    EXPECT_TRUE(decodeJSON(c.text, out));
    EXPECT_EQ(out, c.json) << Quote(c.text);
    out.reset();
    EXPECT_TRUE(decodeString(c.text, out));
    EXPECT_EQ(out, c.text);  // stored as given, empty included
  }
  EXPECT_EQ(encodeJSON(std::nullopt), std::nullopt);
  // An empty JSON text is written as null, whereas encodeString below keeps the empty text. The
  // difference decides whether a key shows up in the settings map at all.
  EXPECT_EQ(encodeJSON(""), std::nullopt);
  EXPECT_EQ(encodeJSON("{}"), "{}");
  EXPECT_EQ(encodeString(std::nullopt), std::nullopt);
  EXPECT_EQ(encodeString(""), "");
  EXPECT_EQ(encodeInt(std::nullopt), std::nullopt);
  EXPECT_EQ(encodeInt(-12), "-12");
}

// Null columns give no key, so setup.completed is missing. The empty OrgConfig is missing too,
// because JSON treats empty as null, while the empty SetupMode stays as "". ContactsSharingEnabled
// is not set here and still appears as "false". The addressee id brings in no org.name, since
// RowMap looks at this row only.
TEST(SettingsCatalog, RowMapEncodesTheRowsOwnColumns) {
  sql::Setting row{.ID = 1,
                   .OrgConfig = "",
                   .MailRouting = R"({"rechnung": {"kind": "company"}})",
                   .McpEnabled = true,
                   .SetupMode = "",
                   .OrgAddresseeID = "0190a6c4-0000-7000-8000-000000000001",
                   .OrgLogoWidth = 300,
                   .AuthBrokerEnabled = false};
  row.SetupCompletedAt = SysTime{} - 1ms;
  EXPECT_EQ(RowMap(row), (SettingsMap{{"contacts.sharing.enabled", "false"},
                                      {"mail.routing", R"({"rechnung": {"kind": "company"}})"},
                                      {"mcp.enabled", "true"},
                                      {"org.logo_width", "300"},
                                      {"auth.broker.enabled", "false"},
                                      {"setup.completedAt", "-1"},
                                      {"setup.mode", ""}}));
}

// A write needs a known key, a Set on its entry and a text its codec accepts. Flags such as
// mcp.enabled follow the strict reading here, so "T" passes and "yes" does not. Keys are
// case-sensitive: "org.Phone" is unknown.
TEST(SettingsCatalog, SetParamWritesOnlyWritableKeys) {
  struct Case {
    std::string key, text;
    bool ok;
  } cases[] = {
      {"org.phone", "", true},          {"setup.completed", "nope", false}, {"mcp.enabled", "T", true},
      {"mcp.enabled", "yes", false},    {"org.name", "Acme", false},        {"org.logo_sha", "ab", false},
      {"org.logo_width", "10", false},  {"org.Phone", "1", false},          {"", "", false},
  };
  for (const auto& c : cases) {
    sql::UpsertSettingsParams p;
    EXPECT_EQ(SetParam(p, c.key, c.text), c.ok) << c.key << "=" << c.text;
    // A refusal must leave the parameters as they were, so that a rejected key cannot slip a
    // half-written value into the statement.
    if (!c.ok) {
      EXPECT_EQ(p, sql::UpsertSettingsParams{}) << c.key;
    }
  }
  // Several keys are collected in one parameter object. The blank org.config is accepted but
  // decodes to null, which equals the untouched default and is therefore not listed in the
  // expected value. "0" for the sharing switch gives a real false, which is different from null.
  sql::UpsertSettingsParams p;
  ASSERT_TRUE(SetParam(p, "org.config", "  "));
  ASSERT_TRUE(SetParam(p, "setup.completedAt", "-1"));
  ASSERT_TRUE(SetParam(p, "contacts.sharing.enabled", "0"));
  EXPECT_EQ(p, (sql::UpsertSettingsParams{.SetupCompletedAt = SysTime{} - 1ms, .ContactsSharingEnabled = false}));
}

// An empty detail marks a text that must be accepted, which includes blank text and the empty
// object. "[]" is valid JSON but not an object, and "fax" is not a known mail type.
TEST(SettingsCatalog, MailRoutingRefusalsAreValidationErrors) {
  struct Case {
    std::string text, detail;
  } cases[] = {
      {"  ", ""},
      {"{}", ""},
      {"[]", "mail.routing must be an object mapping mail types to sender identities"},
      {R"({"fax":{"kind":"company"}})", R"(mail.routing has no mail type "fax")"},
  };
  for (const auto& c : cases) {
    Error e = validateMailRoutingJSON(c.text);
    if (c.detail.empty()) {
      EXPECT_FALSE(e) << c.text;
      continue;
    }
    // The refusal must be recognisable by type and not only by its words, so that a caller can
    // tell bad input from other failures. The ASSERT guards the dereference that follows.
    const ValidationError* ve = As<ValidationError>(e);
    ASSERT_NE(ve, nullptr) << c.text;
    EXPECT_EQ(ve->Detail, c.detail);
    EXPECT_EQ(e.message(), c.detail);
  }
}

}  // namespace
}  // namespace daze::orgsettings
