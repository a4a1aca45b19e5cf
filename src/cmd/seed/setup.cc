// The set-up steps: module switches from the catalogue, lookups, the firm's
// settings and mail sender, number ranges kept per kind, the theme, templates and their assignments.
#include "cmd/seed/setup.h"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/seed/companies.h"
#include "cmd/seed/data.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"
#include "print/builtins/builtin.h"
#include "print/builtins/themes.h"
#include "print/render/codec.h"

namespace daze::seed {
namespace {

// A JSON array read whole.
struct RawArray {
  static constexpr std::string_view kTypeName = "seed::RawArray";
  json::Array items;
  Error Read(const json::Value& v) {
    const json::Array* a = v.as_array();
    if (!a) return Errorf("cannot read {} into {}", v.kind_name(), kTypeName);
    items = *a;
    return {};
  }
};

// A stored number range; only its kind is read.
struct StoredRange {
  static constexpr std::string_view kTypeName = "seed::NumberRange";
  std::string kind;
  Error Read(const json::Value& v) {
    if (Error err = WantObject(v, kTypeName)) return err;
    return ReadText(v, "kind", &kind);
  }
};

// The ids of the elements of the array under `key`.
std::vector<std::string> IdsOf(const json::Value& obj, std::string_view key) {
  std::vector<std::string> ids;
  const json::Value* arr = obj.Find(key);
  if (!arr || !arr->as_array()) return ids;
  for (const json::Value& e : *arr->as_array()) {
    if (const json::Value* id = e.Find("id"); id && id->as_string()) ids.push_back(*id->as_string());
  }
  return ids;
}

// Encodes a codec document and reads it back as a generic JSON object.
template <class T>
Result<json::Value> AsObject(const T& doc) {
  Result<std::string> text = render::Marshal(doc);
  if (!text.ok()) return text.error();
  Result<json::Value> v = json::Parse(*text);
  if (!v.ok()) return v.error();
  if (!v->is_object()) return Errorf("want an object, got {}", v->kind_name());
  return std::move(*v);
}

Result<Template> PostTemplate(Generator& g, const Context& ctx, std::string_view doc_type, std::string_view name,
                              json::Value tpl) {
  json::Value body = json::Object{{"docType", doc_type}, {"name", name}, {"template", std::move(tpl)}};
  return Create(ctx, g.client, "/v1/templates", body, &g.state.templates, &g.state.counts.templates);
}

Error PostAssignment(Generator& g, const Context& ctx, json::Value category_id, json::Value company_id,
                     std::string_view doc_type, const std::string& template_id) {
  json::Value body = json::Object{{"categoryId", std::move(category_id)},
                                  {"companyId", std::move(company_id)},
                                  {"docType", doc_type},
                                  {"projectId", nullptr},
                                  {"templateId", template_id}};
  Result<TemplateAssignment> got = Create(ctx, g.client, "/v1/template-assignments", body, &g.state.assignments,
                                          &g.state.counts.template_assignments);
  return got.ok() ? Error{} : got.error();
}

}  // namespace

json::Value ConfigForCatalog(const json::Value& catalog) {
  json::Object caps, fields;
  for (const std::string& id : IdsOf(catalog, "capabilities")) caps.emplace_back(id, id != "voiceAssistant");
  for (const std::string& id : IdsOf(catalog, "fields")) fields.emplace_back(id, true);
  return json::Object{{"capabilities", std::move(caps)}, {"fields", std::move(fields)}};
}

std::string ModuleSwitches(const json::Value& before, const json::Value& after) {
  std::vector<std::string> on, off;
  const json::Value* now = after.Find("capabilities");
  if (!now || !now->as_object()) return {};
  const json::Value* was = before.Find("capabilities");
  for (const json::Member& m : *now->as_object()) {
    const json::Value* old = was ? was->Find(m.key) : nullptr;
    const bool was_on = old && old->as_bool().value_or(false);
    const bool is_on = m.value.as_bool().value_or(false);
    if (is_on && !was_on) on.push_back(m.key);
    if (!is_on && was_on) off.push_back(m.key);
  }
  std::vector<std::string> parts;
  if (!on.empty()) parts.push_back(fmt::format("modules switched on: {}", fmt::join(on, ", ")));
  if (!off.empty()) parts.push_back(fmt::format("modules switched off: {}", fmt::join(off, ", ")));
  return fmt::format("{}", fmt::join(parts, "; "));
}

Error SeedOrgConfig(Generator& g, const Context& ctx) {
  RawJSON catalog, before, after;
  if (Error err = g.client.Get(ctx, "/v1/org/catalog", &catalog)) return err;
  // What was on before, so that the progress names the switches made.
  if (Error err = g.client.Get(ctx, "/v1/org/config", &before)) return err;
  if (Error err = g.client.Put(ctx, "/v1/org/config", ConfigForCatalog(catalog.value), 200, &after)) return err;
  if (std::string switches = ModuleSwitches(before.value, after.value); !switches.empty()) {
    g.Note("org config", switches);
  }
  return {};
}

Error SeedLookups(Generator& g, const Context& ctx) {
  json::Array trades, activities, statuses;
  auto item = [](const LookupItem& l) {
    json::Object o{{"id", l.id}, {"name", l.name}, {"sortOrder", l.sort_order}};
    if (!l.code.empty()) o.emplace_back("code", l.code);
    return json::Value(std::move(o));
  };
  for (const LookupItem& l : kTrades) trades.push_back(item(l));
  for (const LookupItem& l : kActivities) activities.push_back(item(l));
  for (const ProjectStatusRow& s : kProjectStatuses) {
    statuses.push_back(json::Object{{"id", s.id}, {"name", s.name}, {"sortOrder", s.sort_order}, {"open", s.open}});
  }
  if (Error err = g.client.Put(ctx, "/v1/lookups/trades", trades, 204)) return err;
  if (Error err = g.client.Put(ctx, "/v1/lookups/activities", activities, 204)) return err;
  if (Error err = g.client.Put(ctx, "/v1/lookups/project-statuses", statuses, 204)) return err;
  g.state.counts.trades = static_cast<int64_t>(kTrades.size());
  g.state.counts.activities = static_cast<int64_t>(kActivities.size());
  g.state.counts.project_statuses = static_cast<int64_t>(kProjectStatuses.size());
  return {};
}

json::Value DemoOrgSettings(const json::Value& mcp_enabled) {
  const SiteAddress& home = kSiteAddresses[0];
  return json::Object{
      {"contactsSharingEnabled", false},
      {"mcpEnabled", mcp_enabled},
      {"orgBic", kFirmBic},
      {"orgCity", home.city},
      {"orgCountry", "AT"},
      {"orgEmail", kFirmEmail},
      {"orgEndpointId", nullptr},
      {"orgEndpointScheme", nullptr},
      {"orgIban", Iban(kFirmNumber)},
      {"orgName", kFirmName},
      {"orgPhone", kFirmPhone},
      {"orgPostalCode", home.postal_code},
      {"orgStreet", home.street},
      {"orgVatId", VatID(kFirmNumber)},
      {"orgWeb", kFirmWeb},
  };
}

Error SeedOrganizationSettings(Generator& g, const Context& ctx) {
  RawJSON current;
  if (Error err = g.client.Get(ctx, "/v1/org/settings", &current)) return err;
  const json::Value* mcp = current.value.Find("mcpEnabled");
  if (Error err = g.client.Put(ctx, "/v1/org/settings", DemoOrgSettings(mcp ? *mcp : json::Value()), 200)) {
    return err;
  }
  g.state.counts.settings = 1;
  return {};
}

Error SeedMail(Generator& g, const Context& ctx) {
  json::Value identity = json::Object{{"fromEmail", kMailbox},  {"fromName", kFirmShortName},
                                      {"host", kMailHost},      {"listAddress", nullptr},
                                      {"password", nullptr},    {"port", 587},
                                      {"security", "starttls"}, {"username", kMailbox}};
  if (Error err = g.client.Put(ctx, "/v1/mail/identities/company", identity, 200)) return err;
  auto company = [] { return json::Value(json::Object{{"kind", "company"}, {"onUnavailable", nullptr}}); };
  return g.client.Put(ctx, "/v1/mail/routing", json::Object{{"protokoll", company()}, {"rechnung", company()}}, 200);
}

Error SeedNumberRanges(Generator& g, const Context& ctx) {
  // A forced run keeps the ranges an earlier run stored: one range per kind.
  std::set<std::string> stored;
  if (g.reuse) {
    Result<std::vector<StoredRange>> got = ListAll<StoredRange>(ctx, g.client, "/v1/number-ranges");
    if (!got.ok()) return got.error();
    for (const StoredRange& r : *got) stored.insert(r.kind);
  }
  std::vector<std::string_view> kept;
  for (const NumberRangeRow& r : kNumberRanges) {
    if (stored.contains(std::string(r.kind))) {
      kept.push_back(r.kind);
      continue;
    }
    json::Value state = json::Value::EmptyObject();
    if (!r.prefix.empty()) state = json::Object{{"prefix", r.prefix}, {"counters", json::Value::EmptyObject()}};
    json::Value body = json::Object{{"aiIntent", nullptr},
                                    {"kind", r.kind},
                                    {"script", r.script},
                                    {"state", std::move(state)},
                                    {"tests", json::Array{json::Object{{"code", r.test_code}, {"name", r.test_name}}}}};
    if (Error err = g.client.Post(ctx, "/v1/number-ranges", body, 201)) return err;
  }
  if (!kept.empty()) g.Note("number ranges", fmt::format("reused the stored ranges {}", fmt::join(kept, ", ")));
  g.state.counts.number_ranges = static_cast<int64_t>(kNumberRanges.size());
  return {};
}

Result<json::Value> BuiltinTemplate(std::string_view doc_type) {
  Result<render::Template> t = builtins::Builtin(doc_type);
  if (!t.ok()) return t.error();
  Result<json::Value> obj = AsObject(*t);
  if (!obj.ok()) return Wrapf(obj.error(), "encode built-in {} template", doc_type);
  return obj;
}

Result<std::string> SeedTheme(Generator& g, const Context& ctx) {
  render::Theme theme = builtins::DefaultTheme();
  theme.Palette = {.Ink = std::string(kPaletteInk),
                   .Muted = std::string(kPaletteMuted),
                   .Faint = std::string(kPaletteFaint),
                   .Rule = std::string(kPaletteRule)};
  Result<json::Value> obj = AsObject(theme);
  if (!obj.ok()) return Wrap(obj.error(), "encode demo theme");
  RawJSON created;
  if (Error err = g.client.Post(ctx, "/v1/themes", json::Object{{"name", kFirmWord}, {"theme", std::move(*obj)}}, 201,
                                &created)) {
    return err;
  }
  std::string id;
  if (Error err = ReadText(created.value, "id", &id)) return err;
  return id;
}

Error SeedDocumentTemplates(Generator& g, const Context& ctx) {
  Result<std::string> theme = SeedTheme(g, ctx);
  if (!theme.ok()) return theme.error();
  for (const DocumentTemplateRow& row : kDocumentTemplates) {
    Result<json::Value> tpl = BuiltinTemplate(row.doc_type);
    if (!tpl.ok()) return tpl.error();
    tpl->Set("theme", *theme);
    Result<Template> created = PostTemplate(g, ctx, row.doc_type, row.name, std::move(*tpl));
    if (!created.ok()) return created.error();
    json::Value company;
    const auto& cos = g.state.companies;
    if (row.company_index >= 0 && !cos.empty()) {
      company = cos[static_cast<size_t>(row.company_index) % cos.size()].id;
    }
    if (Error err = PostAssignment(g, ctx, nullptr, std::move(company), row.doc_type, created->id)) return err;
  }
  return {};
}

Error SeedProtocolGroupAssignments(Generator& g, const Context& ctx) {
  Result<json::Value> tpl = BuiltinTemplate("protocol");
  if (!tpl.ok()) return tpl.error();
  Result<Template> created = PostTemplate(g, ctx, "protocol", "Protokoll (Standard)", std::move(*tpl));
  if (!created.ok()) return created.error();
  RawArray categories;
  if (Error err = g.client.Get(ctx, "/v1/lookups/protocol-categories", &categories)) return err;
  for (const json::Value& c : categories.items) {
    std::string id;
    if (Error err = ReadText(c, "id", &id)) return err;
    if (Error err = PostAssignment(g, ctx, id, nullptr, "protocol", created->id)) return err;
  }
  return {};
}

}  // namespace daze::seed
