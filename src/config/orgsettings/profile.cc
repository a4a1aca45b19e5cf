// The organisation profile: name, VAT id and e-invoice endpoint on the
// organisation's addressee row, street to country on its address row, the
// rest on the settings row.
#include "base/core/text.h"
#include "base/ids/ids.h"
#include "config/orgsettings/catalog.h"
#include "directory/partyrecords/rows.h"

namespace daze::orgsettings {

namespace {

// Decides whether the address row has to be written. At namespace scope the array behind such a
// list lives as long as the list, so it can be passed by value to anyValid and hasAny.
const std::initializer_list<std::string_view> kAddressKeys = {"org.street", "org.postal_code", "org.city",
                                                                  "org.country"};
// The keys kept on the addressee row itself. The two lists do not overlap, and together they are
// the catalogue's reference keys.
const std::initializer_list<std::string_view> kAddresseeKeys = {"org.name", "org.vat_id", "org.endpoint_scheme",
                                                                    "org.endpoint_id"};

// The settings row, or an empty one before the first write.
Result<sql::Setting> rowOrEmpty(const Context& ctx, const dbx::Handle& q) {
  // An empty row has neither an addressee id nor an address id, so the write paths treat a first
  // write like any row without references and create what they need.
  DAZE_ASSIGN_OR_RETURN(std::optional<sql::Setting> row, readSettingsRow(ctx, q));
  return row.value_or(sql::Setting{});
}

// A missing key and an unset one both give nullopt. Where the difference matters, use
// orgFields::pick.
std::optional<std::string> entry(const orgFields& f, std::string_view key) {
  auto it = f.values.find(key);
  return it == f.values.end() ? std::nullopt : it->second;
}

}  // namespace

// An empty string counts as a value here; only unset entries and missing keys do not.
bool orgFields::anyValid(std::initializer_list<std::string_view> keys) const {
  for (std::string_view k : keys) {
    auto it = values.find(k);
    if (it != values.end() && it->second) return true;
  }
  return false;
}

bool orgFields::hasAny(std::initializer_list<std::string_view> keys) const {
  for (std::string_view k : keys) {
    if (values.contains(k)) return true;
  }
  return false;
}

// Present but unset means "clear", missing means "keep". With a stored city "Bonn", an unset
// "org.city" entry gives nullopt, while a map without that key gives "Bonn".
std::optional<std::string> orgFields::pick(std::string_view key, const std::optional<std::string>& current) const {
  auto it = values.find(key);
  return it == values.end() ? current : it->second;
}

Result<orgLoad> loadOrgFields(const Context& ctx, const dbx::Handle& q, const sql::Setting& row) {
  // The settings row's own address id takes precedence over the addressee's. currentOrgAddressID
  // follows the same order, and the two must agree, or a write would go to another address than
  // the one that is shown.
  orgLoad out{.addressID = row.OrgAddressID};
  auto& v = out.fields.values;
  if (row.OrgAddresseeID) {
    DAZE_ASSIGN_OR_RETURN(partyrecords::sql::Addressee a, partyrecords::GetAddressee(ctx, q.db(), *row.OrgAddresseeID));
    v["org.name"] = a.Name;
    v["org.vat_id"] = a.VatID;
    v["org.endpoint_scheme"] = a.EndpointScheme;
    v["org.endpoint_id"] = a.EndpointID;
    // Used only when the settings row names no address itself.
    if (!out.addressID && a.AddressID) out.addressID = a.AddressID;
  }
  // The address is read even without an addressee. With neither id, the map stays empty and no
  // query runs.
  if (out.addressID) {
    DAZE_ASSIGN_OR_RETURN(partyrecords::sql::Address a, partyrecords::GetAddress(ctx, q.db(), *out.addressID));
    v["org.street"] = a.Street;
    v["org.postal_code"] = a.PostalCode;
    v["org.city"] = a.City;
    v["org.country"] = a.Country;
  }
  return out;
}

Error resolveOrgReferences(const Context& ctx, const dbx::Handle& q, SettingsMap& m, const sql::Setting& row) {
  DAZE_ASSIGN_OR_RETURN(orgLoad loaded, loadOrgFields(ctx, q, row));
  for (const auto& [key, value] : loaded.fields.values) {
    // Unset values are skipped because a settings map expresses "no value" by leaving the key out.
    if (value) m[key] = *value;
  }
  return Error();
}

Result<std::optional<std::string>> currentOrgAddressID(const Context& ctx, const dbx::Handle& q,
                                                       const sql::Setting& row) {
  // The row's own id is returned without checking that the address exists. If it does not, the
  // read in upsertOrgAddress or loadOrgFields fails.
  if (row.OrgAddressID) return row.OrgAddressID;
  if (!row.OrgAddresseeID) return std::optional<std::string>();
  DAZE_ASSIGN_OR_RETURN(partyrecords::sql::Addressee a, partyrecords::GetAddressee(ctx, q.db(), *row.OrgAddresseeID));
  return a.AddressID;
}

Result<std::string> upsertOrgAddress(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& id,
                                     const orgFields& f, SysTime now) {
  partyrecords::sql::UpsertAddressParams p;
  if (id) {
    // The stored row is read first because the upsert takes a whole record. Line1, Line2 and
    // CreatedAt have no settings key and would be lost if they were not carried over.
    DAZE_ASSIGN_OR_RETURN(partyrecords::sql::Address a, partyrecords::GetAddress(ctx, q.db(), *id));
    p = {.ID = a.ID,
         .Line1 = a.Line1,
         .Line2 = a.Line2,
         .Street = f.pick("org.street", a.Street),
         .PostalCode = f.pick("org.postal_code", a.PostalCode),
         .City = f.pick("org.city", a.City),
         .Country = f.pick("org.country", a.Country),
         .CreatedAt = a.CreatedAt,
         .UpdatedAt = now};
  } else {
    // There are no earlier values to keep, so a missing key and an unset one both leave the column
    // unset, and both timestamps take the same instant.
    p = {.ID = ids::New(),
         .Street = entry(f, "org.street"),
         .PostalCode = entry(f, "org.postal_code"),
         .City = entry(f, "org.city"),
         .Country = entry(f, "org.country"),
         .CreatedAt = now,
         .UpdatedAt = now};
  }
  DAZE_ASSIGN_OR_RETURN(partyrecords::sql::Address written, partyrecords::UpsertAddress(ctx, q.db(), p));
  return written.ID;
}

// Works like upsertOrgAddress, except that the address link is taken from the argument and not
// from the stored row. Passing an unset address_id for an existing addressee removes its link, so
// callers first resolve it with currentOrgAddressID.
Result<std::string> upsertOrgAddressee(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& id,
                                       const std::optional<std::string>& address_id, const orgFields& f,
                                       SysTime now) {
  partyrecords::sql::UpsertAddresseeParams p;
  if (id) {
    DAZE_ASSIGN_OR_RETURN(partyrecords::sql::Addressee a, partyrecords::GetAddressee(ctx, q.db(), *id));
    // Legal name, salutation, attention, department and property reference have no settings key
    // and are copied through unchanged. Only the four addressee keys go through pick.
    p = {.ID = a.ID,
         .Name = f.pick("org.name", a.Name),
         .LegalName = a.LegalName,
         .Salutation = a.Salutation,
         .Attention = a.Attention,
         .Department = a.Department,
         .PropertyRef = a.PropertyRef,
         .VatID = f.pick("org.vat_id", a.VatID),
         .EndpointScheme = f.pick("org.endpoint_scheme", a.EndpointScheme),
         .EndpointID = f.pick("org.endpoint_id", a.EndpointID),
         .AddressID = address_id,
         .CreatedAt = a.CreatedAt,
         .UpdatedAt = now};
  } else {
    p = {.ID = ids::New(),
         .Name = entry(f, "org.name"),
         .VatID = entry(f, "org.vat_id"),
         .EndpointScheme = entry(f, "org.endpoint_scheme"),
         .EndpointID = entry(f, "org.endpoint_id"),
         .AddressID = address_id,
         .CreatedAt = now,
         .UpdatedAt = now};
  }
  DAZE_ASSIGN_OR_RETURN(partyrecords::sql::Addressee written, partyrecords::UpsertAddressee(ctx, q.db(), p));
  return written.ID;
}

Result<OrganizationSettings> organizationSettingsFromRow(const Context& ctx, const dbx::Handle& q,
                                                         const sql::Setting& row) {
  DAZE_ASSIGN_OR_RETURN(orgLoad loaded, loadOrgFields(ctx, q, row));
  const orgFields& f = loaded.fields;
  // OrgAddressID comes from the loaded result, so it may be the addressee's address although the
  // settings row's own column is unset.
  return OrganizationSettings{.OrgAddresseeID = row.OrgAddresseeID,
                              .OrgAddressID = loaded.addressID,
                              .OrgName = entry(f, "org.name"),
                              .OrgStreet = entry(f, "org.street"),
                              .OrgPostalCode = entry(f, "org.postal_code"),
                              .OrgCity = entry(f, "org.city"),
                              .OrgCountry = entry(f, "org.country"),
                              .OrgVatID = entry(f, "org.vat_id"),
                              .OrgEndpointScheme = entry(f, "org.endpoint_scheme"),
                              .OrgEndpointID = entry(f, "org.endpoint_id"),
                              .OrgPhone = row.OrgPhone,
                              .OrgEmail = row.OrgEmail,
                              .OrgWeb = row.OrgWeb,
                              .OrgIban = row.OrgIban,
                              .OrgBic = row.OrgBic,
                              .McpEnabled = row.McpEnabled,
                              .ContactsSharingEnabled = row.ContactsSharingEnabled,
                              .OrgLogoSha = row.OrgLogoSha,
                              .OrgLogoWidth = row.OrgLogoWidth,
                              .OrgLogoHeight = row.OrgLogoHeight,
                              .OrgLogoSourceSha = row.OrgLogoSourceSha,
                              .OrgLogoSourceWidth = row.OrgLogoSourceWidth,
                              .OrgLogoSourceHeight = row.OrgLogoSourceHeight,
                              .OrgLogoBackground = row.OrgLogoBackground};
}

std::string FirmName(const Context& ctx, const dbx::Handle& q) {
  auto settings = GetOrganizationSettings(ctx, q);
  // Each error ends here on purpose of the fallback: callers get a usable name and cannot tell a
  // failed read from a blank one.
  if (!settings.ok()) return "nuv";
  // The string needs its own variable because TrimSpace returns a view into it, which would dangle
  // over a temporary.
  const std::string stored = settings->OrgName.value_or("");
  const std::string_view name = TrimSpace(stored);
  return name.empty() ? "nuv" : std::string(name);
}

Result<OrganizationSettings> GetOrganizationSettings(const Context& ctx, const dbx::Handle& q) {
  DAZE_ASSIGN_OR_RETURN(std::optional<sql::Setting> row, readSettingsRow(ctx, q));
  // Without a row there are no references to follow, so absence is an ordinary empty profile and
  // not an error.
  if (!row) return OrganizationSettings{};
  return organizationSettingsFromRow(ctx, q, *row);
}

Result<OrganizationSettings> ReplaceOrganizationSettings(const Context& ctx, const dbx::Handle& q,
                                                         const OrganizationSettingsUpdate& u) {
  DAZE_ASSIGN_OR_RETURN(sql::Setting row, rowOrEmpty(ctx, q));
  // One instant is used for both rows, so an address and an addressee created together carry equal
  // timestamps.
  SysTime now = Now();
  DAZE_ASSIGN_OR_RETURN(std::optional<std::string> address_id, currentOrgAddressID(ctx, q, row));
  // All eight keys are present, even with unset values. This makes pick return nullopt for
  // whatever the update leaves out and so clears the stored text instead of keeping it.
  orgFields f{.values = {{"org.name", u.OrgName},
                         {"org.street", u.OrgStreet},
                         {"org.postal_code", u.OrgPostalCode},
                         {"org.city", u.OrgCity},
                         {"org.country", u.OrgCountry},
                         {"org.vat_id", u.OrgVatID},
                         {"org.endpoint_scheme", u.OrgEndpointScheme},
                         {"org.endpoint_id", u.OrgEndpointID}}};
  // The address is written first because the addressee needs its id. An update with only a phone
  // number on an empty database skips both writes; one with only a city creates an address and
  // then, because address_id is now set, an addressee too.
  if (address_id || f.anyValid(kAddressKeys)) {
    DAZE_ASSIGN_OR_RETURN(address_id, upsertOrgAddress(ctx, q, address_id, f, now));
  }
  std::optional<std::string> addressee_id = row.OrgAddresseeID;
  if (addressee_id || address_id || f.anyValid(kAddresseeKeys)) {
    // The addressee is rewritten even if just the address exists, so that its link matches the id
    // stored on the settings row below.
    DAZE_ASSIGN_OR_RETURN(addressee_id, upsertOrgAddressee(ctx, q, row.OrgAddresseeID, address_id, f, now));
  }
  // The settings row comes last, once both ids are known. The logo columns are not among the
  // parameters.
  DAZE_ASSIGN_OR_RETURN(sql::Setting written,
                        sql::Queries(q.db()).ReplaceOrgSettings(ctx, {.OrgAddresseeID = addressee_id,
                                                                       .OrgAddressID = address_id,
                                                                       .OrgPhone = u.OrgPhone,
                                                                       .OrgEmail = u.OrgEmail,
                                                                       .OrgWeb = u.OrgWeb,
                                                                       .OrgIban = u.OrgIban,
                                                                       .OrgBic = u.OrgBic,
                                                                       .McpEnabled = u.McpEnabled,
                                                                       .ContactsSharingEnabled =
                                                                           u.ContactsSharingEnabled}));
  return organizationSettingsFromRow(ctx, q, written);
}

// Must run before the settings upsert that takes p, since it supplies the ids for it. A failure in
// the second write comes after the address was written, so only the caller's transaction can undo
// both.
Error applyOrgReferencePatch(const Context& ctx, const dbx::Handle& q, sql::UpsertSettingsParams& p,
                             const SettingsMap& patch) {
  DAZE_ASSIGN_OR_RETURN(sql::Setting row, rowOrEmpty(ctx, q));
  SysTime now = Now();
  DAZE_ASSIGN_OR_RETURN(std::optional<std::string> address_id, currentOrgAddressID(ctx, q, row));
  orgFields f;
  // Each patch text becomes a present value, an empty one included, so this path can blank a field
  // but not unset it. Keys other than the eight name and address keys are never looked up.
  for (const auto& [key, text] : patch) f.values[key] = text;
  // Presence is enough here, unlike in ReplaceOrganizationSettings, which needs a value or an
  // existing address. Keys the patch does not name keep their stored text through pick.
  if (f.hasAny(kAddressKeys)) {
    DAZE_ASSIGN_OR_RETURN(address_id, upsertOrgAddress(ctx, q, address_id, f, now));
    p.OrgAddressID = address_id;
  }
  // A patch with only "org.city" on an empty database creates the address and then a nameless
  // addressee that links to it. An existing addressee is rewritten on each call, with stored
  // values for the keys not named and a new UpdatedAt.
  if (f.hasAny(kAddresseeKeys) || row.OrgAddresseeID || address_id) {
    DAZE_ASSIGN_OR_RETURN(p.OrgAddresseeID, upsertOrgAddressee(ctx, q, row.OrgAddresseeID, address_id, f, now));
  }
  return Error();
}

}  // namespace daze::orgsettings
