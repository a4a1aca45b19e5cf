// Tests of the organisation's profile on a real database: replace and patch of
// name and address keys, the addressee and address rows they need, the logo.
#include "directory/partyrecords/sql/queries.h"
#include "fixture.h"

namespace daze::orgsettings {
namespace {

using Update = OrganizationSettingsUpdate;

// Without a settings row the profile reads as a default object and not as an error. Each case then
// starts from that empty state and counts the rows that a single replace creates.
TEST_F(SettingsTest, ReplaceCreatesTheAddresseeAndAddressOnlyWhenNeeded) {
  auto empty = GetOrganizationSettings(ctx_, q());
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, OrganizationSettings{});

  struct Case {
    std::string name;
    Update update;
    // Only address fields call for an address row, so a name alone expects 0 and a city expects 1.
    int addresses;
    std::optional<std::string> addressee_name;  // of the one addressee
  } cases[] = {
      {"only a name", {.OrgName = "Acme Bau GmbH", .McpEnabled = true}, 0, "Acme Bau GmbH"},
      {"only a city", {.OrgCity = "Graz", .ContactsSharingEnabled = true}, 1, std::nullopt},
      {"an empty name", {.OrgName = ""}, 0, ""},
  };
  for (const auto& c : cases) {
    // The row counts below hold only on an empty database. Fresh also rebuilds the pool and the
    // handle, so a reference taken from q() must not be kept across this call.
    Fresh();
    auto got = ReplaceOrganizationSettings(ctx_, q(), c.update);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    // An addressee is created even when only a city is given, because it is the row that carries
    // the address. Its name then stays null. The third case sets an empty name, which is stored as
    // "" and not turned into null.
    EXPECT_EQ(Scalar("SELECT count(*) FROM addressee"), "1") << c.name;
    EXPECT_EQ(Scalar("SELECT count(*) FROM address"), std::to_string(c.addresses)) << c.name;
    sql::Setting row = Row();
    ASSERT_TRUE(row.OrgAddresseeID) << c.name;
    auto addressee = partyrecords::sql::Queries(q().db()).GetAddressee(ctx_, *row.OrgAddresseeID);
    ASSERT_TRUE(addressee.ok()) << c.name;
    EXPECT_EQ(addressee->Name, c.addressee_name) << c.name;
    EXPECT_EQ(addressee->VatID, std::nullopt) << c.name;
    // The address is referenced twice, from the addressee and from the settings row, and both must
    // agree. Without an address both are null, which also compares equal.
    EXPECT_EQ(addressee->AddressID, row.OrgAddressID) << c.name;
    EXPECT_EQ(row.OrgAddressID.has_value(), c.addresses == 1) << c.name;
    // Contact fields that the update leaves unset must be stored as null and not as empty text,
    // since the two read back differently.
    for (const auto& text : {row.OrgPhone, row.OrgEmail, row.OrgWeb, row.OrgIban, row.OrgBic}) {
      EXPECT_EQ(text, std::nullopt) << c.name;
    }
    EXPECT_EQ(row.McpEnabled, c.update.McpEnabled) << c.name;
    EXPECT_EQ(row.ContactsSharingEnabled, c.update.ContactsSharingEnabled) << c.name;

    // The ids are generated, so they are taken from the stored row. Everything else comes from the
    // update, and any field not listed here must hold its default.
    OrganizationSettings want{.OrgAddresseeID = row.OrgAddresseeID,
                              .OrgAddressID = row.OrgAddressID,
                              .OrgName = c.update.OrgName,
                              .OrgCity = c.update.OrgCity,
                              .McpEnabled = c.update.McpEnabled,
                              .ContactsSharingEnabled = c.update.ContactsSharingEnabled};
    EXPECT_EQ(*got, want) << c.name;
    // A separate read must give the same profile, which proves that the returned object describes
    // what was stored and not merely what was asked for.
    auto read = GetOrganizationSettings(ctx_, q());
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_EQ(*read, want) << c.name;
  }
}

// Replace owns only the fields of the update. The logo, the free address lines and the addressee's
// legal name and department lie outside it and must survive, although they share rows with fields
// that are cleared.
TEST_F(SettingsTest, ReplaceClearsWhatItLeavesUnsetButKeepsAddressLinesAndLogo) {
  ASSERT_TRUE(SetOrgLogo(ctx_, q(), "a1", 300, 100, "s1", 1200, 400).ok());
  // Gives the logo a new digest, "a2", while the source digest stays "s1". These are the values
  // expected after the second replace.
  ASSERT_TRUE(SetOrgLogoBackground(ctx_, q(), "a2", 300, 100, "#102030").ok());
  auto first = ReplaceOrganizationSettings(ctx_, q(),
                                           {.OrgName = "Acme",
                                            .OrgStreet = "Hauptplatz 1",
                                            .OrgPostalCode = "8010",
                                            .OrgCity = "Graz",
                                            .OrgCountry = "AT",
                                            .OrgVatID = "ATU12345678",
                                            .OrgEndpointScheme = "9915",
                                            .OrgEndpointID = "b",
                                            .OrgPhone = "+43 316 1",
                                            .OrgEmail = "office@acme.at",
                                            .OrgWeb = "acme.at",
                                            .OrgIban = "AT61",
                                            .OrgBic = "BKAUATWW",
                                            .McpEnabled = true,
                                            .ContactsSharingEnabled = true});
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first->OrgAddressID);
  // The update type has no fields for these columns, so they are filled by SQL. No WHERE is needed
  // because there is exactly one row in each table.
  Exec("UPDATE address SET line1 = 'c/o Holding', line2 = 'Stiege 2'");
  Exec("UPDATE addressee SET legal_name = 'Acme Bau GmbH', department = 'Office'");
  const sql::Setting before = Row();

  // Street, postal code, country, VAT id and the contact fields not named here go to null, and
  // both switches fall back to their defaults. OrgWeb is given as empty text and stays empty text.
  auto second = ReplaceOrganizationSettings(ctx_, q(), {.OrgName = "Acme", .OrgCity = "Wien", .OrgWeb = ""});
  ASSERT_TRUE(second.ok()) << second.error().message();
  // Both ids are those of the first replace: the existing rows are updated in place, so other
  // references to them stay valid.
  OrganizationSettings want{.OrgAddresseeID = first->OrgAddresseeID,
                            .OrgAddressID = first->OrgAddressID,
                            .OrgName = "Acme",
                            .OrgCity = "Wien",
                            .OrgWeb = "",
                            .OrgLogoSha = "a2",
                            .OrgLogoWidth = 300,
                            .OrgLogoHeight = 100,
                            .OrgLogoSourceSha = "s1",
                            .OrgLogoSourceWidth = 1200,
                            .OrgLogoSourceHeight = 400,
                            .OrgLogoBackground = "#102030"};
  EXPECT_EQ(*second, want);
  auto address = partyrecords::sql::Queries(q().db()).GetAddress(ctx_, *first->OrgAddressID);
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(address->Line1, "c/o Holding");
  EXPECT_EQ(address->Line2, "Stiege 2");
  EXPECT_EQ(address->Street, std::nullopt);
  auto addressee = partyrecords::sql::Queries(q().db()).GetAddressee(ctx_, *first->OrgAddresseeID);
  ASSERT_TRUE(addressee.ok());
  EXPECT_EQ(addressee->LegalName, "Acme Bau GmbH");
  EXPECT_EQ(addressee->Department, "Office");
  EXPECT_EQ(addressee->VatID, std::nullopt);

  // std::tie yields references to the fields and copies nothing. Both rows are named locals that
  // outlive the comparison; a temporary row passed here would leave the references dangling if the
  // tuple were kept.
  auto logo = [](const sql::Setting& r) {
    return std::tie(r.OrgLogoSha, r.OrgLogoWidth, r.OrgLogoHeight, r.OrgLogoSourceSha, r.OrgLogoSourceWidth,
                    r.OrgLogoSourceHeight, r.OrgLogoBackground);
  };
  const sql::Setting after = Row();
  EXPECT_EQ(logo(after), logo(before));
  // Scalar returns text, so this joins "1" and "1" into "11": one address and one addressee, not
  // eleven rows.
  EXPECT_EQ(Scalar("SELECT count(*) FROM address") + Scalar("SELECT count(*) FROM addressee"), "11");
}

// A patch works key by key, and a key that is present counts even when its text is empty. That is
// why the empty city creates an address row, while a name alone creates none.
TEST_F(SettingsTest, PatchingNameAndAddressKeys) {
  // Each patch reads back as given.
  struct Case {
    std::string name;
    SettingsMap patch;
    int addresses;
  } cases[] = {
      {"an empty city", {{"org.city", ""}}, 1},
      {"a name alone", {{"org.name", "Acme"}}, 0},
      {"every key",
       {{"org.name", "Acme"},
        {"org.street", "Hauptplatz 1"},
        {"org.postal_code", "8010"},
        {"org.city", "Graz"},
        {"org.country", "AT"},
        {"org.vat_id", "ATU1"},
        {"org.endpoint_scheme", "9915"},
        {"org.endpoint_id", "x"}},
       1},
  };
  for (const auto& c : cases) {
    Fresh();
    auto r = UpsertMap(ctx_, q(), c.patch);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    // The map should hold the patched keys plus the two switches, which appear as "false" even
    // when nobody set them. Keys that were neither patched nor switches must be absent, not empty.
    SettingsMap want = c.patch;
    want["mcp.enabled"] = "false";
    want["contacts.sharing.enabled"] = "false";
    EXPECT_EQ(Map(), want) << c.name;
    EXPECT_EQ(Scalar("SELECT count(*) FROM addressee"), "1") << c.name;
    EXPECT_EQ(Scalar("SELECT count(*) FROM address"), std::to_string(c.addresses)) << c.name;
    // The returned id must be that of the only addressee, so the result reflects the row created
    // during this same call.
    EXPECT_EQ(r->OrgAddresseeID, Scalar("SELECT id FROM addressee")) << c.name;
    EXPECT_EQ(r->OrgAddressID.has_value(), c.addresses == 1) << c.name;
  }

  // A later patch changes only the keys it names, the empty text included.
  ASSERT_TRUE(UpsertMap(ctx_, q(), {{"org.city", "Wien"}, {"org.vat_id", ""}}).ok());
  // There is no Fresh before this patch, so it builds on the database of the last case, "every
  // key". Reordering the cases would break the checks on street and name.
  SettingsMap m = Map();
  EXPECT_EQ(m["org.city"], "Wien");
  EXPECT_EQ(m["org.street"], "Hauptplatz 1");
  EXPECT_EQ(m["org.vat_id"], "");
  EXPECT_EQ(m["org.name"], "Acme");
  EXPECT_EQ(Scalar("SELECT count(*) FROM address") + Scalar("SELECT count(*) FROM addressee"), "11");
}

// The settings row names only the addressee, and the address is reached through the addressee's
// own address_id. Reads and patches must both follow that path when org_address_id is null.
TEST_F(SettingsTest, TheAddressMayComeThroughTheAddressee) {
  const std::string address = "0190a6c4-0000-7000-8000-0000000000a1";
  const std::string addressee = "0190a6c4-0000-7000-8000-0000000000b1";
  // The rows are inserted in the order of their references: the address first, then the addressee
  // that names it, then the settings row that names the addressee.
  Exec("INSERT INTO address (id, street, city, created_at, updated_at) VALUES ('" + address +
       "', 'Ring 1', 'Linz', now(), now())");
  Exec("INSERT INTO addressee (id, name, address_id, created_at, updated_at) VALUES ('" + addressee + "', 'Acme', '" +
       address + "', now(), now())");
  Exec("INSERT INTO setting (id, org_addressee_id) VALUES (1, '" + addressee + "')");

  auto profile = GetOrganizationSettings(ctx_, q());
  ASSERT_TRUE(profile.ok()) << profile.error().message();
  // The profile reports the address found through the addressee, although the settings row itself
  // holds no address id.
  EXPECT_EQ(profile->OrgAddressID, address);
  EXPECT_EQ(profile->OrgStreet, "Ring 1");
  EXPECT_EQ(profile->OrgCity, "Linz");
  EXPECT_EQ(Map()["org.city"], "Linz");

  // The patch must write to the address it finds this way. Looking only at the null org_address_id
  // would create a second address and lose the city, which is why the test reads back "Ring 2
  // Linz" and counts one row.
  auto r = UpsertMap(ctx_, q(), {{"org.street", "Ring 2"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->OrgAddressID, address);
  EXPECT_EQ(r->OrgAddresseeID, addressee);
  EXPECT_EQ(Scalar("SELECT street || ' ' || city FROM address"), "Ring 2 Linz");
  EXPECT_EQ(Scalar("SELECT count(*) FROM address"), "1");
}

// A missing settings row means an empty profile, but a reference to a row that is gone is an
// error. Treating the two alike would show a damaged profile as one that was never filled in.
TEST_F(SettingsTest, AnOrganisationRowThatIsGoneFailsEveryRead) {
  ASSERT_TRUE(ReplaceOrganizationSettings(ctx_, q(), {.OrgName = "Acme"}).ok());
  // What only an operator could do: remove the row behind the reference.
  Exec("ALTER TABLE setting DROP CONSTRAINT setting_org_addressee_id_fkey");
  // With the constraint dropped, the delete goes through and leaves the settings row pointing at
  // an id that no longer exists.
  Exec("DELETE FROM addressee");

  auto profile = GetOrganizationSettings(ctx_, q());
  ASSERT_FALSE(profile.ok());
  EXPECT_TRUE(Is(profile.error(), ErrNoRows)) << profile.error().message();
  // The whole map fails. It does not come back with just the settings row's own keys, so a caller
  // cannot mistake a partial map for a complete one.
  auto m = GetMap(ctx_, q());
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(Is(m.error(), ErrNoRows)) << m.error().message();
  // A patch does not repair the broken reference by creating a new addressee; it fails with the
  // same error as the reads.
  auto patch = UpsertMap(ctx_, q(), {{"org.name", "Acme 2"}});
  ASSERT_FALSE(patch.ok());
  EXPECT_TRUE(Is(patch.error(), ErrNoRows)) << patch.error().message();
}

// One database is used from start to end, and each step relies on the state the previous one left,
// so the steps cannot be reordered.
TEST_F(SettingsTest, Logo) {
  auto sha = OrgLogoSHA(ctx_, q());
  ASSERT_TRUE(sha.ok()) << sha.error().message();
  EXPECT_EQ(*sha, std::nullopt);
  auto derivation = OrgLogoDerivation(ctx_, q());
  ASSERT_TRUE(derivation.ok()) << derivation.error().message();
  EXPECT_EQ(*derivation, LogoDerivation{});
  // Clearing succeeds when there is no row. ClearOrgLogo returns an error object that tests false
  // on success.
  EXPECT_FALSE(ClearOrgLogo(ctx_, q()));
  // Setting a background only updates an existing row, so here it reports ErrNoRows. The row count
  // below confirms that neither this call nor the clear has inserted one.
  auto no_row = SetOrgLogoBackground(ctx_, q(), "a", 1, 1, "#ffffff");
  ASSERT_FALSE(no_row.ok());
  EXPECT_TRUE(Is(no_row.error(), ErrNoRows));
  EXPECT_EQ(Scalar("SELECT count(*) FROM setting"), "0");

  // Unlike the background call, SetOrgLogo creates the settings row when there is none.
  auto set = SetOrgLogo(ctx_, q(), "a1", 300, 100, "s1", 1200, 400);
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(*set, (OrganizationSettings{.OrgLogoSha = "a1",
                                        .OrgLogoWidth = 300,
                                        .OrgLogoHeight = 100,
                                        .OrgLogoSourceSha = "s1",
                                        .OrgLogoSourceWidth = 1200,
                                        .OrgLogoSourceHeight = 400}));

  // A change of background comes with a newly rendered logo, so digest and size change together.
  // The source digest stays "s1", because the uploaded image is still the same.
  auto bg = SetOrgLogoBackground(ctx_, q(), "a2", 310, 110, "#ffffff");
  ASSERT_TRUE(bg.ok()) << bg.error().message();
  EXPECT_EQ(bg->OrgLogoSha, "a2");
  EXPECT_EQ(bg->OrgLogoWidth, 310);
  EXPECT_EQ(bg->OrgLogoSourceSha, "s1");
  EXPECT_EQ(bg->OrgLogoBackground, "#ffffff");

  // A new upload keeps the backdrop it was flattened onto.
  auto again = SetOrgLogo(ctx_, q(), "a3", 320, 120, "s3", 1280, 480);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->OrgLogoBackground, "#ffffff");
  EXPECT_EQ(*OrgLogoSHA(ctx_, q()), "a3");
  // The derivation pairs the source digest with the background, the two inputs the shown logo was
  // made from. Set tells a real logo from the default object that stands for none.
  EXPECT_EQ(*OrgLogoDerivation(ctx_, q()), (LogoDerivation{.SourceSha = "s3", .Background = "#ffffff", .Set = true}));
  EXPECT_EQ(Map()["org.logo_source_width"], "1280");

  // Empty text removes the background: the column becomes null, and the derivation reports that
  // null as "".
  auto plain = SetOrgLogoBackground(ctx_, q(), "a4", 320, 120, "");
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->OrgLogoBackground, std::nullopt);
  EXPECT_EQ(*OrgLogoDerivation(ctx_, q()), (LogoDerivation{.SourceSha = "s3", .Background = "", .Set = true}));

  // Empty digests count as no logo.
  Exec("UPDATE setting SET org_logo_sha = '', org_logo_source_sha = ''");
  EXPECT_EQ(*OrgLogoSHA(ctx_, q()), std::nullopt);
  // The size columns still hold values here, so it is the digests that decide whether a logo
  // exists.
  EXPECT_EQ(*OrgLogoDerivation(ctx_, q()), LogoDerivation{});

  ASSERT_FALSE(ClearOrgLogo(ctx_, q()));
  auto cleared = GetOrganizationSettings(ctx_, q());
  ASSERT_TRUE(cleared.ok());
  // Equality with a default object covers sizes, source and background as well, so a logo column
  // that the clear forgot would show up here.
  EXPECT_EQ(*cleared, OrganizationSettings{});
  EXPECT_EQ(Map(), (SettingsMap{{"contacts.sharing.enabled", "false"}, {"mcp.enabled", "false"}}));
}

}  // namespace
}  // namespace daze::orgsettings
