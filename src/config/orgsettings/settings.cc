// The settings map over the settings row.
#include "base/core/errors.h"
#include "config/orgsettings/catalog.h"

namespace daze::orgsettings {

SettingsMap RowMap(const sql::Setting& row) {
  SettingsMap m;
  for (const settingDef& d : catalogEntries()) {
    if (!d.Get) continue;
    // A getter that yields nothing leaves its key out of the map instead of storing empty text, so
    // a reader can tell an absent value from an empty one.
    if (auto text = d.Get(row)) m[d.Key] = std::move(*text);
  }
  return m;
}

Result<std::optional<sql::Setting>> readSettingsRow(const Context& ctx, const dbx::Handle& q) {
  auto row = sql::Queries(q.db()).GetSettings(ctx);
  if (row.ok()) return std::optional<sql::Setting>(std::move(*row));
  // A missing settings row is a normal state and becomes an empty optional. Any other error is
  // passed on, so callers never mistake a failed query for missing settings.
  if (Is(row.error(), ErrNoRows)) return std::optional<sql::Setting>();
  return row.error();
}

Result<sql::Setting> SettingsRow(const Context& ctx, dbx::DBTX& db) { return sql::Queries(db).GetSettings(ctx); }

Result<std::optional<std::string>> EnsureBrokerSigningKey(const Context& ctx, dbx::DBTX& db, const std::string& offer) {
  return sql::Queries(db).EnsureBrokerSigningKey(ctx, offer);
}

Result<std::optional<std::string>> ReplaceBrokerSigningKey(const Context& ctx, dbx::DBTX& db, const std::string& old,
                                                           const std::string& replacement) {
  return sql::Queries(db).ReplaceBrokerSigningKey(ctx, {.Old = old, .New = replacement});
}

Result<SettingsMap> GetMap(const Context& ctx, const dbx::Handle& q) {
  DAZE_ASSIGN_OR_RETURN(std::optional<sql::Setting> row, readSettingsRow(ctx, q));
  if (!row) return SettingsMap{};
  SettingsMap m = RowMap(*row);
  // This runs after RowMap because it takes the map built there together with the row.
  DAZE_RETURN_IF_ERROR(resolveOrgReferences(ctx, q, m, *row));
  return m;
}

bool SetParam(sql::UpsertSettingsParams& p, std::string_view key, std::string_view text) {
  const settingDef* d = findSetting(key);
  // Unknown keys, read-only entries and entries without a setter all give false, as does a setter
  // that refuses the text. UpsertMap reports each of these as an unsupported setting.
  if (!d || d->ReadOnly || !d->Set) return false;
  return d->Set(p, text);
}

Result<sql::Setting> UpsertMap(const Context& ctx, const dbx::Handle& q, const SettingsMap& values) {
  sql::UpsertSettingsParams p;
  SettingsMap references;
  for (const auto& [key, text] : values) {
    const settingDef* d = findSetting(key);
    if (d && d->Kind == kindReference) {
      // References are set aside and handed over together after the loop, so they pass neither
      // Validate nor SetParam here.
      references[key] = text;
      continue;
    }
    if (d && d->Validate) DAZE_RETURN_IF_ERROR(d->Validate(text));
    if (!SetParam(p, key, text)) return Errorf("unsupported setting {}", Quote(key));
  }
  if (!references.empty()) DAZE_RETURN_IF_ERROR(applyOrgReferencePatch(ctx, q, p, references));
  // The write comes last: a refused value or a failed reference patch returns before the upsert
  // runs.
  return sql::Queries(q.db()).UpsertSettings(ctx, p);
}

}  // namespace daze::orgsettings
