// The settings map over the settings row.
#include "appsettings/catalog.h"
#include "core/errors.h"

namespace daze::appsettings {

// Entries without a getter, or whose getter yields nothing, leave no key in the map, so an absent
// key differs from one with empty text.
SettingsMap RowMap(const db::Setting& row) {
  SettingsMap m;
  for (const settingDef& d : catalogEntries()) {
    if (!d.Get) continue;
    if (auto text = d.Get(row)) m[d.Key] = std::move(*text);
  }
  return m;
}

Result<std::optional<db::Setting>> readSettingsRow(const Context& ctx, const db::Queries& q) {
  auto row = q.GetSettings(ctx);
  if (row.ok()) return std::optional<db::Setting>(std::move(*row));
  // A missing row is no failure: it becomes an empty optional, which GetMap answers with an empty
  // map. Other errors pass through.
  if (Is(row.error(), ErrNoRows)) return std::optional<db::Setting>();
  return row.error();
}

Result<SettingsMap> GetMap(const Context& ctx, const db::Queries& q) {
  DAZE_ASSIGN_OR_RETURN(std::optional<db::Setting> row, readSettingsRow(ctx, q));
  if (!row) return SettingsMap{};
  SettingsMap m = RowMap(*row);
  // Needs queries, which RowMap does not have, so it runs on the finished map.
  DAZE_RETURN_IF_ERROR(resolveOrgReferences(ctx, q, m, *row));
  return m;
}

bool SetParam(db::UpsertSettingsParams& p, std::string_view key, std::string_view text) {
  const settingDef* d = findSetting(key);
  // UpsertMap reports all these refusals, and a setter's own false, as the same unsupported
  // setting.
  if (!d || d->ReadOnly || !d->Set) return false;
  return d->Set(p, text);
}

Result<db::Setting> UpsertMap(const Context& ctx, const db::Queries& q, const SettingsMap& values) {
  db::UpsertSettingsParams p;
  SettingsMap references;
  for (const auto& [key, text] : values) {
    const settingDef* d = findSetting(key);
    // Set aside before Validate and SetParam, then applied together after the loop.
    if (d && d->Kind == kindReference) {
      references[key] = text;
      continue;
    }
    if (d && d->Validate) DAZE_RETURN_IF_ERROR(d->Validate(text));
    if (!SetParam(p, key, text)) return Errorf("unsupported setting {}", Quote(key));
  }
  // Works on p, so it must come before the upsert; an error here leaves the row unwritten.
  if (!references.empty()) DAZE_RETURN_IF_ERROR(applyOrgReferencePatch(ctx, q, p, references));
  return q.UpsertSettings(ctx, p);
}

}  // namespace daze::appsettings
