// The settings catalogue's entries and codecs, and the profile's handling of
// the name and address keys: internals of the package, shared with its tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "config/orgsettings/orgsettings.h"

namespace daze::orgsettings {

// "json", "bool", "time", "string", "int" or "reference". Only "reference"
// changes behaviour: such keys live on the organisation's addressee and
// address rows, not on the settings row.
using settingKind = std::string;
inline constexpr std::string_view kindReference = "reference";

struct settingDef {
  std::string Key;
  settingKind Kind;
  bool ReadOnly = false;
  // Reads and encodes the entry's column; nullopt when it has no value.
  std::function<std::optional<std::string>(const sql::Setting&)> Get;
  // Decodes the text into the entry's parameter; false (nothing touched)
  // when the text is refused.
  std::function<bool(sql::UpsertSettingsParams&, std::string_view)> Set;
  // An extra check of the raw text before Set.
  std::function<Error(std::string_view)> Validate;
};

using settingIndex = std::map<std::string, const settingDef*, std::less<>>;

// The index of a list of entries (pointing into it); a repeated key fails
// with "appsettings: duplicate setting key <key>".
Result<settingIndex> buildSettingIndex(const std::vector<settingDef>& entries);

// The built-in catalogue in its order, and its index; built once. A broken
// built-in catalogue stops the process.
const std::vector<settingDef>& catalogEntries();
const settingDef* findSetting(std::string_view key);

// Codecs. Encoders give the text and nullopt for absent; decoders store the
// decoded value and return false when they refuse the text.
std::optional<std::string> encodeJSON(const std::optional<std::string>& v);
bool decodeJSON(std::string_view text, std::optional<std::string>& out);
std::optional<std::string> encodeString(const std::optional<std::string>& v);
bool decodeString(std::string_view text, std::optional<std::string>& out);
std::optional<std::string> encodeBool(const std::optional<bool>& v);
bool nullBool(std::string_view text, std::optional<bool>& out);
std::optional<std::string> encodePlainBool(const bool& v);
bool strictBool(std::string_view text, std::optional<bool>& out);
std::optional<std::string> encodeTime(const std::optional<SysTime>& v);
bool nullTimeMillis(std::string_view text, std::optional<SysTime>& out);
std::optional<std::string> encodeInt(const std::optional<int64_t>& v);

// The Validate of "mail.routing".
Error validateMailRoutingJSON(std::string_view text);

// The settings row; nullopt before its first write.
Result<std::optional<sql::Setting>> readSettingsRow(const Context& ctx, const dbx::Handle& q);

// The name and address keys, each with a value or unset; a key may also be
// missing altogether.
struct orgFields {
  std::map<std::string, std::optional<std::string>, std::less<>> values;

  // At least one of the keys is present with a value.
  bool anyValid(std::initializer_list<std::string_view> keys) const;
  // At least one of the keys is present, with a value or not.
  bool hasAny(std::initializer_list<std::string_view> keys) const;
  // The entry when the key is present (also an unset one), else `current`.
  std::optional<std::string> pick(std::string_view key, const std::optional<std::string>& current) const;
};

struct orgLoad {
  orgFields fields;
  std::optional<std::string> addressID;
};

// The profile's name and address values as far as the row references them.
Result<orgLoad> loadOrgFields(const Context& ctx, const dbx::Handle& q, const sql::Setting& row);
// Adds the name and address keys that have a value to a settings map.
Error resolveOrgReferences(const Context& ctx, const dbx::Handle& q, SettingsMap& m, const sql::Setting& row);
// Writes the given name and address keys to their rows and puts the row ids
// into the upsert parameters.
Error applyOrgReferencePatch(const Context& ctx, const dbx::Handle& q, sql::UpsertSettingsParams& p,
                             const SettingsMap& patch);
// The organisation's address id: the row's own, else its addressee's.
Result<std::optional<std::string>> currentOrgAddressID(const Context& ctx, const dbx::Handle& q,
                                                       const sql::Setting& row);
// Writes the organisation's address (a new one when `id` is unset); its id.
Result<std::string> upsertOrgAddress(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& id,
                                     const orgFields& f, SysTime now);
// Writes the organisation's addressee (a new one when `id` is unset),
// pointing at `address_id`; its id.
Result<std::string> upsertOrgAddressee(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& id,
                                       const std::optional<std::string>& address_id, const orgFields& f, SysTime now);

}  // namespace daze::orgsettings
