// The organisation configuration and settings over HTTP: defaults on an
// empty database, replacing the overrides (strict, nothing written on a
// refusal, the cache dropped after a write), the catalogue, the field check,
// and the settings profile.
#include <algorithm>
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"

namespace daze::frame::test {
namespace {

// Sorted members make two texts comparable whatever order the server wrote them in. A failed
// encoding gives an empty text, which equals none of the JSON literals compared here.
std::string Encoded(const json::Value& v) {
  auto s = json::Encode(v, {.order = json::Order::kSorted});
  return s.ok() ? *s : "";
}

std::vector<std::string> Ids(const json::Value& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) out.emplace_back(list.At(i).Get("id").string_or(""));
  return out;
}

using OrgConfigAPI = APITest;

TEST_F(OrgConfigAPI, EmptyDatabaseAnswersCatalogueDefaults) {
  Answer cfg = Call("GET", "/v1/org/config");
  ASSERT_EQ(cfg.status, 200);
  EXPECT_EQ(cfg.body.Get("catalogVersion").string_or(""), "2026-08-m6a");
  // Overrides hold only what was set, so they are empty objects here, while capabilities and
  // fields below show the resulting values from the catalogue.
  EXPECT_EQ(Encoded(cfg.body.Get("overrides")), R"({"capabilities":{},"fields":{}})");
  EXPECT_EQ(cfg.body.Get("capabilities").Get("companies").as_bool(), true);
  EXPECT_EQ(cfg.body.Get("capabilities").Get("protocol").as_bool(), false);
  EXPECT_EQ(cfg.body.Get("fields").Get("employee.hourlyRate").as_bool(), true);
  EXPECT_EQ(cfg.body.Get("readOnly").as_bool(), false);
  EXPECT_TRUE(cfg.body.Get("readOnlyReason").is_null());

  Answer cat = Call("GET", "/v1/org/catalog");
  ASSERT_EQ(cat.status, 200);
  EXPECT_EQ(cat.body.Get("catalogVersion").string_or(""), "2026-08-m6a");
  for (const char* list : {"capabilities", "fields"}) {
    std::vector<std::string> ids = Ids(cat.body.Get(list));
    EXPECT_FALSE(ids.empty()) << list;
    // is_sorted also accepts an empty list, hence the check before it.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << list;
  }
  EXPECT_EQ(cat.body.Get("capabilities").size(), 12u);
  const json::Value& caps = cat.body.Get("capabilities");
  for (size_t i = 0; i < caps.size(); ++i) {
    // An array is demanded for each capability, so one without requirements may not answer null.
    EXPECT_TRUE(caps.At(i).Get("requiresCapabilities").is_array()) << Ids(caps)[i];
    EXPECT_TRUE(caps.At(i).Get("requiresFields").is_array()) << Ids(caps)[i];
  }
  // Unlike the two lists above, the categories have a fixed order that is not alphabetical.
  EXPECT_EQ(Ids(cat.body.Get("categories")),
            (std::vector<std::string>{"contacts", "people", "projects", "documents", "worktime", "meetings", "other"}));
}

TEST_F(OrgConfigAPI, ReadOnlyReasonIsTrimmedAndOnlyShownWhenReadOnly) {
  struct Case {
    bool read_only;
    std::string reason;
    // Empty means the answer must hold null: the reason is only blanks, or the server is not
    // read-only.
    std::optional<std::string> want;
  } cases[] = {
      {true, " import ", "import"},
      {true, "  ", std::nullopt},
      {false, "import", std::nullopt},
  };
  for (const Case& c : cases) {
    auto cfg = conf::Defaults<processconfig::Config>();
    cfg.server.read_only = c.read_only;
    cfg.server.read_only_reason = c.reason;
    // The read-only switch is part of the process configuration and not of the stored one, so each
    // case goes through Build before its request.
    Build(cfg);
    Answer a = Call("GET", "/v1/org/config");
    ASSERT_EQ(a.status, 200) << c.reason;
    EXPECT_EQ(a.body.Get("readOnly").as_bool(), c.read_only);
    if (c.want) {
      EXPECT_EQ(a.body.Get("readOnlyReason").string_or("-"), *c.want) << c.reason;
    } else {
      EXPECT_TRUE(a.body.Get("readOnlyReason").is_null()) << c.reason;
    }
  }
}

TEST_F(OrgConfigAPI, UpdateReplacesOverridesAndTheNextGatedRequestSeesIt) {
  // The id is new and names no item, so even with the capability on the request need not succeed.
  // The test therefore only checks whether the detail is the capability's refusal.
  const std::string gated = "/v1/items/" + ids::New() + "/entries";
  const std::string off = "capability protocol is disabled";
  EXPECT_EQ(Call("GET", gated).detail(), off);  // fills the cache

  // Stores a field override so that the next PUT, which names only capabilities, can show that
  // overrides are replaced and not merged: fields comes back empty.
  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"fields":{"employee.hourlyRate":false}})").status, 200);
  Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"protocol":true}})");
  ASSERT_EQ(on.status, 200) << on.detail();
  EXPECT_EQ(on.body.Get("capabilities").Get("projects").as_bool(), true);  // required by protocol
  EXPECT_EQ(Encoded(on.body.Get("overrides")), R"({"capabilities":{"protocol":true},"fields":{}})");
  // The column holds just what the body named; neither the empty fields object nor projects, which
  // protocol switches on, is written.
  EXPECT_EQ(Scalar("SELECT org_config::text FROM setting"), R"({"capabilities": {"protocol": true}})");
  // With the old configuration still cached, this request would be refused as before.
  EXPECT_NE(Call("GET", gated).detail(), off);

  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"capabilities":{"protocol":false}})").status, 200);
  EXPECT_EQ(Call("GET", gated).detail(), off);
}

TEST_F(OrgConfigAPI, RefusedUpdateWritesNothing) {
  // Gives the refused bodies below a stored state that must survive them.
  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"capabilities":{"protocol":true}})").status, 200);
  const std::string stored = Scalar("SELECT org_config::text FROM setting");
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"capabilities":{"companies":false}})", R"(400 capability "contacts" requires capability "companies")"},
      {R"({"capabilities":{"x":true}})", R"(400 unknown capability "x")"},
      {R"({"fields":{"nope.field":true}})", R"(400 unknown field "nope.field")"},
  };
  // In the first case contacts is on by default, so switching off companies alone breaks its
  // requirement. Each refusal is checked both in the table and in the served configuration.
  for (const Case& c : cases) {
    EXPECT_EQ(Call("PUT", "/v1/org/config", c.body).brief(), c.want) << c.body;
    EXPECT_EQ(Scalar("SELECT org_config::text FROM setting"), stored) << c.body;
    EXPECT_EQ(Call("GET", "/v1/org/config").body.Get("capabilities").Get("protocol").as_bool(), true) << c.body;
  }
  // The same switch passes once contacts goes off in the same body: requirements are checked on
  // the resulting configuration, not on single entries.
  Answer both = Call("PUT", "/v1/org/config", R"({"capabilities":{"companies":false,"contacts":false}})");
  EXPECT_EQ(both.status, 200) << both.detail();
  EXPECT_EQ(Call("GET", "/v1/companies").detail(), "capability companies is disabled");
}

TEST_F(OrgConfigAPI, DisabledFieldWriteOnlyLoadsForAWrite) {
  const Context ctx = Context::Background();
  // No refusal means the write may go on. The last argument says whether the request writes the
  // field at all.
  EXPECT_FALSE(server_->rejectDisabledFieldWrite(ctx, "employee.hourlyRate", true));
  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"fields":{"employee.hourlyRate":false}})").status, 200);
  problem::Refusal off = server_->rejectDisabledFieldWrite(ctx, "employee.hourlyRate", true);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->detail, "field employee.hourlyRate is disabled");

  // A stored configuration that cannot be loaded is only noticed by a write.
  Exec(R"(UPDATE setting SET org_config = '{"capabilities":{"protocol":true,"projects":false}}')");
  // The row was changed past the server, so its cache has to be dropped by hand; otherwise the
  // cached configuration, with the field off, would answer the write below.
  server_->InvalidateOrgConfig();
  EXPECT_FALSE(server_->rejectDisabledFieldWrite(ctx, "employee.hourlyRate", false));
  problem::Refusal broken = server_->rejectDisabledFieldWrite(ctx, "employee.hourlyRate", true);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->detail, R"(capability "protocol" requires capability "projects")");
}

using OrgSettingsAPI = APITest;

// Clears the text members and turns both switches off. The logo is not among them, which the test
// below relies on.
const std::string kAllNull = R"({"orgName":null,"orgStreet":null,"orgPostalCode":null,"orgCity":null,
  "orgCountry":null,"orgVatId":null,"orgEndpointScheme":null,"orgEndpointId":null,"orgPhone":null,
  "orgEmail":null,"orgWeb":null,"orgIban":null,"orgBic":null,"mcpEnabled":false,"contactsSharingEnabled":false})";

TEST_F(OrgSettingsAPI, FreshDatabaseReplaceAndLogoKept) {
  auto cfg = conf::Defaults<processconfig::Config>();
  cfg.services.mcp_url = " https://mcp.example/ ";
  Build(cfg);
  Answer fresh = Call("GET", "/v1/org/settings");
  ASSERT_EQ(fresh.status, 200);
  for (const char* m : {"orgName", "orgStreet", "orgIban", "orgBic", "orgLogo", "orgAddresseeId"}) {
    // Contains is asked as well, so a member that is left out does not pass as null.
    EXPECT_TRUE(fresh.body.Contains(m) && fresh.body.Get(m).is_null()) << m;
  }
  EXPECT_EQ(fresh.body.Get("mcpEnabled").as_bool(), false);
  EXPECT_EQ(fresh.body.Get("contactsSharingEnabled").as_bool(), false);
  // Comes from the process configuration, not from the settings row, and is trimmed.
  EXPECT_EQ(fresh.body.Get("mcpUrl").string_or(""), "https://mcp.example/");
  const Context ctx = Context::Background();
  ASSERT_TRUE(server_->requireContactsSharing(ctx));

  Answer set = Call("PUT", "/v1/org/settings", R"({"orgName":"Bau GmbH","orgStreet":"Ring 1","orgPostalCode":"1010",
    "orgCity":"Wien","orgCountry":"AT","orgVatId":"ATU1","orgEndpointScheme":null,"orgEndpointId":null,
    "orgPhone":"","orgEmail":"office@bau.example","orgWeb":"","orgIban":"","orgBic":" X ",
    "mcpEnabled":true,"contactsSharingEnabled":true})");
  ASSERT_EQ(set.status, 200) << set.detail();
  EXPECT_EQ(set.body.Get("orgName").string_or(""), "Bau GmbH");
  EXPECT_EQ(set.body.Get("orgCity").string_or(""), "Wien");
  // Empty text stays apart from null, so the fallback here is "-". The next check shows that
  // orgBic keeps its blanks, unlike mcpUrl.
  EXPECT_EQ(set.body.Get("orgPhone").string_or("-"), "");
  EXPECT_EQ(set.body.Get("orgBic").string_or(""), " X ");
  EXPECT_TRUE(set.body.Get("orgEndpointId").is_null());
  EXPECT_EQ(Encoded(Call("GET", "/v1/org/settings").body), Encoded(set.body));
  EXPECT_FALSE(server_->requireContactsSharing(ctx));  // no cache

  // Written by SQL because the PUT body has no logo; the replace that follows must leave these
  // columns alone.
  Exec("UPDATE setting SET org_logo_sha = 'abc', org_logo_width = 200, org_logo_height = 80");
  Answer cleared = Call("PUT", "/v1/org/settings", kAllNull);
  ASSERT_EQ(cleared.status, 200) << cleared.detail();
  EXPECT_TRUE(cleared.body.Get("orgName").is_null());
  EXPECT_TRUE(cleared.body.Get("orgPhone").is_null());
  EXPECT_EQ(Encoded(cleared.body.Get("orgLogo")), R"({"background":null,"height":80,"width":200})");
  EXPECT_TRUE(server_->requireContactsSharing(ctx));

  // The width and height are still 200 and 80, so an empty sha alone means there is no logo.
  Exec("UPDATE setting SET org_logo_sha = ''");
  EXPECT_TRUE(Call("GET", "/v1/org/settings").body.Get("orgLogo").is_null());
}

}  // namespace
}  // namespace daze::frame::test
