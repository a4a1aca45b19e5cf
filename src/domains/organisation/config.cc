// The organisation configuration: reading the effective configuration and
// the catalogue, and replacing the stored overrides.
#include <algorithm>

#include "base/json/json.h"
#include "config/modules/modules.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/organisation/organisation.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::organisation {

namespace {

// Serves the organisation's capability and field flags: the effective configuration, the catalogue
// behind it, and the replacement of the stored overrides. An update passes from the body through
// overridesOf and ResolveStrict to the "org.config" setting, and nothing is stored unless both
// steps succeed. It then drops the cached configuration and answers from the value just resolved,
// without reading it back. Reading and updating share orgConfigToAPI, so both answer in the same
// shape.
json::Value flagsToJSON(const std::map<std::string, bool>& flags) {
  json::Object o;
  o.reserve(flags.size());
  for (const auto& [id, on] : flags) o.emplace_back(id, json::Value(on));
  return json::Value(std::move(o));
}

apigen::OrgConfig orgConfigToAPI(const modules::Effective& e, const processconfig::Server& server) {
  apigen::OrgConfig out{.Capabilities = flagsToJSON(e.Capabilities),
                        .CatalogVersion = e.CatalogVersion,
                        .Copy = server.copy,
                        .Fields = flagsToJSON(e.Fields),
                        .Overrides = {.Capabilities = flagsToJSON(e.Overrides.Capabilities),
                                      .Fields = flagsToJSON(e.Overrides.Fields)},
                        .ReadOnly = server.read_only};
  // The reason is sent only while the server is read-only and the text is not blank. This is a
  // view into the server's string, hence the copy below.
  const std::string_view reason = TrimSpace(server.read_only_reason);
  if (server.read_only && !reason.empty()) out.ReadOnlyReason = std::string(reason);
  return out;
}

apigen::OrgCatalog orgCatalogToAPI() {
  const modules::Catalog catalog = modules::DefaultCatalog();
  apigen::OrgCatalog out{.CatalogVersion = std::string(modules::kCatalogVersion)};

  std::vector<modules::Category> categories = modules::Categories();
  // A stable sort keeps categories with the same Order in the sequence Categories() lists them.
  std::stable_sort(categories.begin(), categories.end(), [](const auto& a, const auto& b) { return a.Order < b.Order; });
  // Set before the loop, so the answer holds an empty list rather than no list when there are no
  // entries; the two lists below do the same.
  out.Categories.emplace();
  for (const auto& c : categories) out.Categories->push_back({.Id = c.ID, .Label = c.Label, .Order = c.Order});

  // The catalogue maps are keyed by id, so both lists come out in byte order.
  out.Capabilities.emplace();
  for (const auto& [id, c] : catalog.Capabilities) {
    // Copies are sorted, so the catalogue's own order stays as it is and the answer does not
    // depend on how requirements were listed.
    std::vector<std::string> caps = c.RequiresCapabilities, fields = c.RequiresFields;
    std::sort(caps.begin(), caps.end());
    std::sort(fields.begin(), fields.end());
    out.Capabilities->push_back({.Category = modules::CategoryOf(c.Category),
                                 .Default = c.Default,
                                 .Description = c.Description,
                                 .Id = id,
                                 .Label = c.Label,
                                 .RequiresCapabilities = std::move(caps),
                                 .RequiresFields = std::move(fields)});
  }
  out.Fields.emplace();
  for (const auto& [id, f] : catalog.Fields) {
    // A field has no category of its own here: it takes the one of its entity, while a capability
    // names its category itself.
    out.Fields->push_back({.Category = modules::EntityCategory(f.Entity),
                           .Default = f.Default,
                           .Entity = f.Entity,
                           .EntityLabel = modules::EntityLabel(f.Entity),
                           .Id = id,
                           .Label = f.Label});
  }
  return out;
}

// The body's two maps as an override set; an absent member is empty.
Result<modules::OverrideSet> overridesOf(const apigen::OrgConfigUpdate& body) {
  // Builds the text ParseOverrideSet reads, leaving null members out: a body with just fields
  // {"x":true} becomes {"fields":{"x":true}}.
  json::Object o;
  if (!body.Capabilities.is_null()) o.emplace_back("capabilities", body.Capabilities);
  if (!body.Fields.is_null()) o.emplace_back("fields", body.Fields);
  auto text = json::Encode(json::Value(std::move(o)));
  if (!text.ok()) return text.error();
  return modules::ParseOverrideSet(*text);
}

}  // namespace

apigen::Reply API::GetOrgConfig(const Context& ctx, apigen::GetOrgConfigRequestObject&) {
  auto config = srv_.effectiveOrgConfig(ctx, srv_.Q);
  if (!config.ok()) return frame::answer(config.problem());
  return frame::reply<apigen::GetOrgConfig200JSONResponse>(orgConfigToAPI(**config, srv_.cfg().server));
}

apigen::Reply API::GetOrgCatalog(const Context&, apigen::GetOrgCatalogRequestObject&) {
  return frame::reply<apigen::GetOrgCatalog200JSONResponse>(orgCatalogToAPI());
}

// Replaces the overrides as a whole: one that the body leaves out is gone afterwards, so a client
// has to send the full set and not just its changes.
apigen::Reply API::UpdateOrgConfig(const Context& ctx, apigen::UpdateOrgConfigRequestObject& request) {
  auto overrides = overridesOf(request.Body);
  if (!overrides.ok()) return frame::answer(problem::Validation(overrides.error().message()));
  auto resolved = modules::ResolveStrict(*overrides);
  if (!resolved.ok()) return frame::answer(problem::FromTagged(resolved.error()));
  // Written on the pool outside a transaction, then the cache is dropped so
  // the next gated request loads what was stored.
  auto row = orgsettings::UpsertMap(ctx, srv_.Q, {{"org.config", modules::EncodeOverrideSet(resolved->Overrides)}});
  // Returns before the cache is dropped, since a failed write gives no new configuration to load.
  if (!row.ok()) return frame::answer(problem::Internal(row.error()));
  srv_.InvalidateOrgConfig();
  return frame::reply<apigen::UpdateOrgConfig200JSONResponse>(orgConfigToAPI(*resolved, srv_.cfg().server));
}

}  // namespace daze::organisation
