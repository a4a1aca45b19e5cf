// Resolution of the office's overrides and their JSON form.
#include <fmt/format.h>

#include "base/core/text.h"
#include "base/json/json.h"
#include "config/modules/modules.h"

namespace daze::modules {

namespace {

// Combines catalogue defaults with an office's overrides into an effective configuration, and
// converts overrides to and from JSON. Both public resolvers share resolve, which validates the
// catalogue, sets the defaults, applies the overrides and then switches on whatever enabled
// capabilities require. The explicit choices are held apart from the effective values throughout,
// so that a requirement can override a default but not an office's "off". Refused overrides leave
// through refuse with a ValidationError payload, whereas catalogue and JSON errors carry none.
Error refuse(std::string detail) {
  std::string text = detail;
  return Error::WithPayload(std::move(text), ValidationError{std::move(detail)});
}

// True only for an override that says false. An id that is off merely by default has no entry in
// kept and may still be switched on.
bool explicitlyDisabled(const std::map<std::string, bool>& kept, const std::string& id) {
  auto it = kept.find(id);
  return it != kept.end() && !it->second;
}

// Switches `id` on unless an override keeps it off; true when it changed.
Result<bool> require(std::map<std::string, bool>& effective, const std::map<std::string, bool>& kept,
                     const std::string& by, const std::string& id, std::string_view what) {
  if (explicitlyDisabled(kept, id)) {
    return refuse(fmt::format("capability {} requires {} {}", Quote(by), what, Quote(id)));
  }
  // validateCatalog has made sure the id exists, so operator[] finds an entry here and does not
  // add one.
  bool& on = effective[id];
  if (on) return false;
  on = true;
  return true;
}

Result<Effective> resolve(const CapabilityMap& caps, const FieldMap& fields, const OverrideSet& overrides,
                          bool strict) {
  // Comes first because the closure below relies on every required id being in the maps.
  if (Error e = validateCatalog(caps, fields)) return e;
  Effective eff{.CatalogVersion = std::string(kCatalogVersion)};
  for (const auto& [id, c] : caps) eff.Capabilities[id] = c.Default;
  for (const auto& [id, f] : fields) eff.Fields[id] = f.Default;

  // Overrides of catalogue ids are kept and applied, in ascending byte order
  // (std::map's), all capabilities before the first field.
  auto take = [strict](const std::map<std::string, bool>& given, const auto& catalogue, std::string_view what,
                       std::map<std::string, bool>& kept, std::map<std::string, bool>& effective) -> Error {
    for (const auto& [id, on] : given) {
      if (!catalogue.contains(id)) {
        if (strict) return refuse(fmt::format("unknown {} {}", what, Quote(id)));
        // A dropped id is missing from eff.Overrides as well, so it is not stored again by a
        // caller that saves those.
        continue;
      }
      // Both maps are needed: the closure changes effective, while kept goes on telling what was
      // chosen explicitly.
      kept[id] = on;
      effective[id] = on;
    }
    return Error();
  };
  DAZE_RETURN_IF_ERROR(take(overrides.Capabilities, caps, "capability", eff.Overrides.Capabilities, eff.Capabilities));
  DAZE_RETURN_IF_ERROR(take(overrides.Fields, fields, "field", eff.Overrides.Fields, eff.Fields));

  // Requirement closure: passes until nothing changes. Every pass switches
  // at least one entry on, so the number of passes is bounded.
  for (bool changed = true; changed;) {
    changed = false;
    // With only "invoicing" switched on in the built-in catalogue, the first pass adds
    // "documents", which sorts earlier and was already passed over. The second pass adds
    // "projects" for it, and the third changes nothing and ends the loop.
    for (const auto& [id, c] : caps) {
      // Requirements of a capability that is off do not count, so its missing prerequisites are no
      // error.
      if (!eff.Capabilities[id]) continue;
      for (const std::string& req : c.RequiresCapabilities) {
        auto r = require(eff.Capabilities, eff.Overrides.Capabilities, id, req, "capability");
        if (!r.ok()) return r.error();
        // require has already run at this point, so the short circuit skips no work.
        changed = changed || *r;
      }
      for (const std::string& req : c.RequiresFields) {
        auto r = require(eff.Fields, eff.Overrides.Fields, id, req, "field");
        if (!r.ok()) return r.error();
        changed = changed || *r;
      }
    }
  }
  return eff;
}

// The map has no transparent comparator, hence the std::string made for the lookup.
bool enabled(const std::map<std::string, bool>& m, std::string_view id) {
  auto it = m.find(std::string(id));
  return it != m.end() && it->second;
}

}  // namespace

// Stops at the first fault in key order. Capabilities that require each other are accepted; the
// closure still ends, since it only ever switches entries on.
Error validateCatalog(const CapabilityMap& caps, const FieldMap& fields) {
  for (const auto& [key, c] : caps) {
    if (c.ID != key) return Errorf("capability {} has mismatched id {}", Quote(key), Quote(c.ID));
    for (const std::string& req : c.RequiresCapabilities) {
      if (!caps.contains(req)) return Errorf("capability {} requires unknown capability {}", Quote(key), Quote(req));
    }
    for (const std::string& req : c.RequiresFields) {
      if (!fields.contains(req)) return Errorf("capability {} requires unknown field {}", Quote(key), Quote(req));
    }
  }
  for (const auto& [key, f] : fields) {
    if (f.ID != key) return Errorf("field {} has mismatched id {}", Quote(key), Quote(f.ID));
  }
  return Error();
}

Result<Effective> ResolveCatalog(const CapabilityMap& caps, const FieldMap& fields, const OverrideSet& overrides) {
  return resolve(caps, fields, overrides, false);
}

Result<Effective> ResolveCatalogStrict(const CapabilityMap& caps, const FieldMap& fields,
                                       const OverrideSet& overrides) {
  return resolve(caps, fields, overrides, true);
}

bool CapabilityEnabled(const Effective& e, std::string_view id) { return enabled(e.Capabilities, id); }
bool FieldEnabled(const Effective& e, std::string_view id) { return enabled(e.Fields, id); }

std::string EncodeOverrideSet(const OverrideSet& o) {
  json::Object doc;
  auto member = [&](const char* name, const std::map<std::string, bool>& m) {
    // Leaving out empty maps makes an OverrideSet without overrides encode as an empty object.
    if (m.empty()) return;
    json::Object ids;
    for (const auto& [id, on] : m) ids.emplace_back(id, on);
    doc.emplace_back(name, std::move(ids));
  };
  member("capabilities", o.Capabilities);
  member("fields", o.Fields);
  // Text, booleans and objects only: the encoder has nothing to refuse.
  return json::Encode(json::Value(std::move(doc))).value_or("{}");
}

// Ids are not compared with the catalogue here; that is left to the resolution, lenient or strict.
Result<OverrideSet> ParseOverrideSet(std::string_view text) {
  OverrideSet out;
  if (TrimSpace(text).empty()) return out;
  auto doc = json::Parse(text);
  if (!doc.ok()) return Wrap(doc.error(), "orgconfig: reading overrides");
  if (doc->is_null()) return out;
  // Points into doc, which must therefore live until the loop is done.
  const json::Object* members = doc->as_object();
  if (!members) return Errorf("orgconfig: overrides must be a JSON object");
  for (const json::Member& m : *members) {
    std::map<std::string, bool>* into = nullptr;
    if (EqualFoldASCII(m.key, "capabilities")) {
      into = &out.Capabilities;
    } else if (EqualFoldASCII(m.key, "fields")) {
      into = &out.Fields;
    } else {
      continue;
    }
    if (m.value.is_null()) {  // null clears; a repeated member adds to the earlier one
      into->clear();
      continue;
    }
    const json::Object* ids = m.value.as_object();
    if (!ids) return Errorf("orgconfig: overrides member {} must map ids to true or false", Quote(m.key));
    for (const json::Member& id : *ids) {
      auto on = id.value.as_bool();
      // One value that is not a boolean fails the whole text, and the overrides read so far are
      // discarded.
      if (!on) return Errorf("orgconfig: override {} must be true or false", Quote(id.key));
      (*into)[id.key] = *on;
    }
  }
  return out;
}

}  // namespace daze::modules
