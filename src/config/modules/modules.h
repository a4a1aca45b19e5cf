// The organisation configuration: which modules (capabilities) and which
// record fields an office has switched on.
//
// The catalogue of everything that can be switched is compiled in and never
// changes at run time. The office's choices are an OverrideSet, stored as
// JSON in the setting "org.config"; resolving it against the catalogue gives
// the Effective configuration. Writers resolve strictly (ResolveStrict) and
// store only the overrides the resolution kept; readers resolve leniently
// (Resolve).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::modules {

// The version every resolved configuration reports.
inline constexpr std::string_view kCatalogVersion = "2026-08-m6a";

struct Capability {
  std::string ID;
  std::string Label;
  std::string Description;
  std::string Category;  // a category id
  bool Default = false;  // on when no override says otherwise
  std::vector<std::string> RequiresCapabilities;
  std::vector<std::string> RequiresFields;
  bool operator==(const Capability&) const = default;
};

struct Field {
  std::string ID;  // "<entity>.<name>", e.g. "company.vatId"
  std::string Entity;
  std::string Name;
  std::string Label;
  bool Default = true;
  bool operator==(const Field&) const = default;
};

struct Category {
  std::string ID;
  std::string Label;
  int Order = 0;  // display position, 1 first
  bool operator==(const Category&) const = default;
};

using CapabilityMap = std::map<std::string, Capability>;
using FieldMap = std::map<std::string, Field>;

// The office's overrides by id. JSON form: {"capabilities":{...},"fields":{...}}
// with ids in ascending order and an empty member left out ("{}" for none).
struct OverrideSet {
  std::map<std::string, bool> Capabilities;
  std::map<std::string, bool> Fields;
  bool operator==(const OverrideSet&) const = default;
};

// A resolved configuration: one entry per catalogue capability and field,
// and the overrides that named catalogue ids.
struct Effective {
  std::string CatalogVersion;
  std::map<std::string, bool> Capabilities;
  std::map<std::string, bool> Fields;
  OverrideSet Overrides;
  bool operator==(const Effective&) const = default;
};

// A configuration the catalogue refuses. Carried as the payload of the error
// that the resolution returns; the error's text is Detail alone. Recognise it
// with As<modules::ValidationError>(err).
struct ValidationError {
  std::string Detail;
};

// The JSON form of an OverrideSet.
std::string EncodeOverrideSet(const OverrideSet& o);
// Reads the JSON form: blank text and null are no overrides; the member
// names "capabilities" and "fields" ignore letter case; other members are
// ignored; each member must be an object of booleans (or null).
Result<OverrideSet> ParseOverrideSet(std::string_view text);

struct Catalog {
  CapabilityMap Capabilities;
  FieldMap Fields;
};

// A copy of the built-in catalogue that the caller may change freely.
Catalog DefaultCatalog();

// Lenient resolution against the built-in catalogue: ids outside it are
// dropped. Fails with a ValidationError when an enabled capability requires
// a capability or field that an override switches off.
Result<Effective> Resolve(const OverrideSet& overrides);
// Strict resolution: ids outside the catalogue fail too ("unknown capability
// %q", "unknown field %q"; the first in byte order, capabilities first).
Result<Effective> ResolveStrict(const OverrideSet& overrides);
// The same two over a catalogue of the caller's. An inconsistent catalogue
// fails with a plain error (see ValidateCatalog).
Result<Effective> ResolveCatalog(const CapabilityMap& caps, const FieldMap& fields, const OverrideSet& overrides);
Result<Effective> ResolveCatalogStrict(const CapabilityMap& caps, const FieldMap& fields,
                                       const OverrideSet& overrides);

// The seven categories in display order.
std::vector<Category> Categories();
// The id when it is a known category, else "other".
std::string CategoryOf(std::string_view id);
// The label of an entity; for an unknown one its humanised name.
std::string EntityLabel(std::string_view entity);
// The category of an entity; "other" for an unknown one.
std::string EntityCategory(std::string_view entity);

// Whether the id is on; an id the configuration does not hold is off.
bool CapabilityEnabled(const Effective& e, std::string_view id);
bool FieldEnabled(const Effective& e, std::string_view id);

// Internals shared with the tests.

// The first inconsistency of a catalogue as a plain error: "capability %q
// has mismatched id %q", "capability %q requires unknown capability %q",
// "capability %q requires unknown field %q", "field %q has mismatched id %q".
Error validateCatalog(const CapabilityMap& caps, const FieldMap& fields);
// "contractSum" -> "Contract sum": the first character upper-cased, every
// later upper-case letter as a blank and its lower-case form.
std::string humanizeName(std::string_view name);
// The label of a field: by full id, else by name, else the humanised name.
std::string fieldLabel(std::string_view entity, std::string_view name);

}  // namespace daze::modules
