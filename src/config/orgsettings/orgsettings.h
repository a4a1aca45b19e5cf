// Organisation-wide settings: the typed catalogue over the one settings row,
// the organisation profile (name and address live on their own addressee and
// address rows) and the office logo.
//
// Settings travel as text under dotted keys ("org.phone", "mcp.enabled"):
// flags "true"/"false", instants as decimal milliseconds since the epoch,
// integers in decimal, JSON settings as JSON text. A key without a value is
// absent from the map; a write changes only the keys it names.
//
// Every routine runs on the query object it is given, bound to the pool or
// to the caller's transaction, and opens no transaction of its own: a caller
// that needs several writes to commit together passes its transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "config/orgsettings/sql/queries.h"
#include "data/dbx/handle.h"

namespace daze::orgsettings {

// A refused setting value. Carried as the payload of the error; the error's
// text is Detail alone. Recognise it with As<orgsettings::ValidationError>.
struct ValidationError {
  std::string Detail;
};
Error NewValidationError(std::string detail);

// Setting key to its text.
using SettingsMap = std::map<std::string, std::string>;

// Every catalogue key that has a value, the organisation's name and address
// keys included. Before the first write of the row: an empty map.
Result<SettingsMap> GetMap(const Context& ctx, const dbx::Handle& q);

// The row's own columns as text (never the name and address keys).
SettingsMap RowMap(const sql::Setting& row);

// Checks and writes the given keys in one upsert of the settings row and
// returns the row as stored. An unknown or read-only key, or a text its
// codec refuses, fails with "unsupported setting %q" and nothing is written;
// a refused "mail.routing" fails with a ValidationError. Name and address
// keys go to the organisation profile first.
Result<sql::Setting> UpsertMap(const Context& ctx, const dbx::Handle& q, const SettingsMap& values);

// Writes one key's text into the upsert parameters; false when the key is
// unknown, read-only or a name/address key, or its codec refuses the text.
bool SetParam(sql::UpsertSettingsParams& p, std::string_view key, std::string_view text);

// The firm's name as shown to outsiders: "org.name" trimmed, "nuv" when it
// is blank or the settings cannot be read.
std::string FirmName(const Context& ctx, const dbx::Handle& q);

// The organisation profile as one record.
struct OrganizationSettings {
  std::optional<std::string> OrgAddresseeID;
  std::optional<std::string> OrgAddressID;
  std::optional<std::string> OrgName;
  std::optional<std::string> OrgStreet;
  std::optional<std::string> OrgPostalCode;
  std::optional<std::string> OrgCity;
  std::optional<std::string> OrgCountry;
  std::optional<std::string> OrgVatID;
  std::optional<std::string> OrgEndpointScheme;
  std::optional<std::string> OrgEndpointID;
  std::optional<std::string> OrgPhone;
  std::optional<std::string> OrgEmail;
  std::optional<std::string> OrgWeb;
  std::optional<std::string> OrgIban;
  std::optional<std::string> OrgBic;
  bool McpEnabled = false;
  bool ContactsSharingEnabled = false;
  std::optional<std::string> OrgLogoSha;
  std::optional<int64_t> OrgLogoWidth;
  std::optional<int64_t> OrgLogoHeight;
  std::optional<std::string> OrgLogoSourceSha;
  std::optional<int64_t> OrgLogoSourceWidth;
  std::optional<int64_t> OrgLogoSourceHeight;
  std::optional<std::string> OrgLogoBackground;
  bool operator==(const OrganizationSettings&) const = default;
};

// A whole replacement of the profile; an unset text clears its column.
struct OrganizationSettingsUpdate {
  std::optional<std::string> OrgName;
  std::optional<std::string> OrgStreet;
  std::optional<std::string> OrgPostalCode;
  std::optional<std::string> OrgCity;
  std::optional<std::string> OrgCountry;
  std::optional<std::string> OrgVatID;
  std::optional<std::string> OrgEndpointScheme;
  std::optional<std::string> OrgEndpointID;
  std::optional<std::string> OrgPhone;
  std::optional<std::string> OrgEmail;
  std::optional<std::string> OrgWeb;
  std::optional<std::string> OrgIban;
  std::optional<std::string> OrgBic;
  bool McpEnabled = false;
  bool ContactsSharingEnabled = false;
};

// The profile; before the first write an empty one. A referenced addressee
// or address that cannot be read fails (also when it no longer exists).
Result<OrganizationSettings> GetOrganizationSettings(const Context& ctx, const dbx::Handle& q);

// Replaces the profile: creates the organisation's address (only when an
// address value is given or one exists) and addressee as needed, clears
// what the update leaves unset and never touches the logo.
Result<OrganizationSettings> ReplaceOrganizationSettings(const Context& ctx, const dbx::Handle& q,
                                                         const OrganizationSettingsUpdate& u);

// The profile of a settings row already read or written.
Result<OrganizationSettings> organizationSettingsFromRow(const Context& ctx, const dbx::Handle& q,
                                                         const sql::Setting& row);

// Records a new logo (digest and size of the derived logo and of its source
// image), creating the settings row when needed; the backdrop stays.
Result<OrganizationSettings> SetOrgLogo(const Context& ctx, const dbx::Handle& q, const std::string& logo_sha,
                                        int64_t logo_width, int64_t logo_height, const std::string& source_sha,
                                        int64_t source_width, int64_t source_height);

// Records a logo derived anew with another backdrop ("#rrggbb"; empty for
// none). The settings row must exist (else the no-rows error).
Result<OrganizationSettings> SetOrgLogoBackground(const Context& ctx, const dbx::Handle& q,
                                                  const std::string& logo_sha, int64_t logo_width,
                                                  int64_t logo_height, const std::string& background);

// Forgets the logo; without a settings row nothing happens.
Error ClearOrgLogo(const Context& ctx, const dbx::Handle& q);

// The derived logo's digest, when a logo is set.
Result<std::optional<std::string>> OrgLogoSHA(const Context& ctx, const dbx::Handle& q);

// What the logo was derived from: the source digest and the backdrop colour
// ("" for none). Set is false when no source is stored.
struct LogoDerivation {
  std::string SourceSha;
  std::string Background;
  bool Set = false;
  bool operator==(const LogoDerivation&) const = default;
};
Result<LogoDerivation> OrgLogoDerivation(const Context& ctx, const dbx::Handle& q);

// The settings row as stored; ErrNoRows before its first write.
Result<sql::Setting> SettingsRow(const Context& ctx, dbx::DBTX& db);

// The broker's access signing key. Ensure stores the offer unless a
// non-blank key is stored, and returns the stored key; Replace writes the
// new key only while the stored one is still `old` (ErrNoRows otherwise).
Result<std::optional<std::string>> EnsureBrokerSigningKey(const Context& ctx, dbx::DBTX& db, const std::string& offer);
Result<std::optional<std::string>> ReplaceBrokerSigningKey(const Context& ctx, dbx::DBTX& db, const std::string& old,
                                                           const std::string& replacement);

// The background sweeps that keep the instant of their last complete run in
// the settings row (each reads it back through its own store).
enum class Sweep { Worktime, Vacation };
// Stamps the sweep's last complete run, creating the settings row when it is
// missing; no other setting changes.
Error StampSweep(const Context& ctx, dbx::DBTX& db, Sweep sweep, std::optional<SysTime> at);

}  // namespace daze::orgsettings
