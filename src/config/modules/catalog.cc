// The built-in catalogue and its labels.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "base/json/utf8.h"
#include "config/modules/modules.h"

namespace daze::modules {

namespace {

// Holds the compiled-in tables of capabilities, entities, fields and labels, and turns them into
// the catalogue that overrides are resolved against. mustCatalog builds that catalogue on first
// use from capabilityCatalog and fieldCatalog, has validateCatalog check it, and keeps it for the
// life of the process. Resolve and ResolveStrict pass it by reference to the general resolvers,
// while DefaultCatalog hands out a copy. Labels come from fieldLabel, which tries two tables
// before humanizeName derives one from the identifier.
struct capabilityRow {
  const char* id;
  const char* label;
  const char* category;
  bool on;
  std::vector<std::string> caps;
  std::vector<std::string> fields;
  const char* description;
};

// Ids in the first list of a row must name other rows here, and those in the second must be an
// entity of entityTable, a dot and one of its fields. A misspelt one makes mustCatalog abort at
// its first use, so a rename has to be made in both tables.
const std::vector<capabilityRow>& capabilityTable() {
  static const std::vector<capabilityRow> rows = {
      {"companies", "Companies", "contacts", true, {}, {"company.name"},
       "The register of firms the office deals with: clients, subcontractors, suppliers and authorities."},
      {"contacts", "Contacts", "contacts", true, {"companies"}, {"contact.lastName"},
       "The people at those firms, each with their own phone, mobile and email."},
      {"employees", "Employees", "people", true, {}, {"employee.name"},
       "The office's own staff, their contact details and their employment history."},
      {"projects", "Projects", "projects", false, {"companies"}, {"project.number", "project.name"},
       "Construction projects with number, client, site address and sub-projects."},
      {"documents", "Documents", "documents", false, {"companies", "projects"}, {"document.type", "document.language"},
       "Invoices and protocols issued for a project."},
      {"invoicing", "Invoicing", "documents", false, {"documents"},
       {"company.vatId", "document.vat", "document.paymentTerms"},
       "VAT, payment terms, discount and skonto on the documents that are billed."},
      {"timeTracking", "Time tracking", "worktime", false, {"employees", "projects"}, {},
       "Daily time sheets: hours booked per project, sub-project and activity."},
      {"participants", "Project participants", "projects", false, {"projects", "companies"},
       {"projectParticipant.role", "projectParticipant.party"},
       "The Beteiligte of a project: which firm plays which role, and who to talk to there."},
      {"protocol", "Protocol", "meetings", false, {"projects", "employees"}, {},
       "Protocols: agenda items, responsibles, due dates and the distribution list."},
      {"contractors", "Contractors", "projects", false, {"projects", "companies"}, {},
       "The subcontractor register of a project: which firm was awarded which trade, under which contract."},
      {"voiceAssistant", "Voice assistant", "meetings", false, {"protocol"}, {},
       "Flinkwort! Talk to an open meeting and have the protocol written from speech. It stores nothing the "
       "protocol does not already hold."},
      {"worktime", "Month-end", "worktime", false, {"timeTracking", "employees"}, {},
       "Monthly working-time statements, flextime balances and vacation."},
  };
  return rows;
}

// What EntityLabel and EntityCategory answer from; the category is an id from Categories(), not a
// display text.
struct entityMeta {
  std::string label;
  std::string category;
};

// Field names are stored bare here; entityFields puts the entity and a dot before them to form the
// id.
struct entityRow {
  const char* entity;
  entityMeta meta;
  std::vector<std::string> fields;
};

// Adding a name to a row is enough to create a switchable field: its id and label are derived, and
// it starts switched on.
const std::vector<entityRow>& entityTable() {
  static const std::vector<entityRow> rows = {
      {"company",
       {"Company", "contacts"},
       {"name", "legalName", "salutation", "address", "phone", "mobile", "fax", "email", "vatId", "trade",
        "profession", "contactNote"}},
      {"contact",
       {"Contact", "contacts"},
       {"gender", "pronouns", "title", "firstName", "lastName", "address", "phone", "mobile", "fax", "email", "note"}},
      {"employee",
       {"Employee", "people"},
       {"name", "pronouns", "email", "phone", "mobile", "activeState", "employment", "hourlyRate", "note"}},
      {"project",
       {"Project", "projects"},
       {"number", "name", "address", "status", "client", "owner", "manager", "contractSum", "notes"}},
      {"projectParticipant", {"Project participant", "projects"}, {"role", "party", "contact", "note"}},
      {"document",
       {"Document", "documents"},
       {"type", "number", "status", "recipient", "recipientVatId", "issueDate", "subject", "language", "totals",
        "discount", "vat", "skonto", "paymentTerms", "paidState", "servicePeriod", "buyerReference", "notes"}},
      {"documentItem", {"Document item", "documents"}, {"position", "body", "amount", "formula", "subtotal"}},
      {"time", {"Time day", "worktime"}, {"absence", "travelNote", "note", "overtime"}},
      {"timeEntry", {"Time entry", "worktime"}, {"times", "subProject", "activity", "corrections", "note"}},
      {"protocolItem",
       {"Agenda item", "meetings"},
       {"itemNo", "title", "responsibles", "dueDate", "completedOn", "note", "status"}},
  };
  return rows;
}

// Labels for one exact field, needed where the same name reads differently per entity: "status" is
// "Document status" on a document but "Project status" on a project.
const std::map<std::string, std::string, std::less<>>& labelsByID() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"company.address", "Postal address"},
      {"company.contactNote", "Contact note"},
      {"company.name", "Short name"},
      {"contact.address", "Postal address"},
      {"document.number", "Document number"},
      {"document.status", "Document status"},
      {"document.type", "Document type"},
      {"documentItem.body", "Item text"},
      {"documentItem.position", "Position"},
      {"employee.name", "Name"},
      {"employee.employment", "Employment history"},
      {"project.address", "Site address"},
      {"project.number", "Project number"},
      {"project.status", "Project status"},
      {"protocolItem.status", "Item status"},
      {"time.note", "Day note"},
      {"timeEntry.times", "From and to"},
      {"projectParticipant.party", "Participating firm"},
      {"projectParticipant.role", "Role"},
  };
  return m;
}

// Labels shared by every entity with a field of that name, unless labelsByID has the full id. They
// matter where humanizeName falls short: "vatId" would come out as "Vat id" instead of "VAT ID".
// The transparent std::less<> lets fieldLabel search with a string_view.
const std::map<std::string, std::string, std::less<>>& labelsByName() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"activeState", "Active state"},   {"dueDate", "Due date"},
      {"itemNo", "Item no."},            {"paidState", "Paid state"},
      {"buyerReference", "Buyer reference"}, {"recipientVatId", "Recipient VAT ID"},
      {"skonto", "Skonto"},              {"subProject", "Sub-project"},
      {"vat", "VAT"},                    {"vatId", "VAT ID"},
  };
  return m;
}

// The pointer leads into the static table, so it stays valid after the call; an unknown entity
// gives nullptr.
const entityMeta* findEntity(std::string_view entity) {
  for (const auto& row : entityTable()) {
    if (entity == row.entity) return &row.meta;
  }
  return nullptr;
}

// The map orders capabilities by id, whatever the order of the rows. emplace keeps the first of
// two rows with the same id and drops the later one silently.
CapabilityMap capabilityCatalog() {
  CapabilityMap caps;
  for (const auto& r : capabilityTable()) {
    caps.emplace(r.id, Capability{.ID = r.id,
                                  .Label = r.label,
                                  .Description = r.description,
                                  .Category = r.category,
                                  .Default = r.on,
                                  .RequiresCapabilities = r.caps,
                                  .RequiresFields = r.fields});
  }
  return caps;
}

void entityFields(const entityRow& e, FieldMap* out) {
  for (const std::string& name : e.fields) {
    std::string id = std::string(e.entity) + "." + name;
    // Default is not named, so it keeps the true from Field's declaration. For "company" and
    // "vatId" the id is "company.vatId" and the label "VAT ID".
    out->emplace(id, Field{.ID = id, .Entity = e.entity, .Name = name, .Label = fieldLabel(e.entity, name)});
  }
}

FieldMap fieldCatalog() {
  FieldMap fields;
  for (const auto& e : entityTable()) entityFields(e, &fields);
  return fields;
}

// The built-in catalogue, built and checked once; an inconsistent one stops
// the program.
const Catalog& mustCatalog() {
  // Initialisation of a local static runs once even when several threads arrive together, and
  // later callers get the same constant object without a new check.
  static const Catalog c = [] {
    Catalog built{capabilityCatalog(), fieldCatalog()};
    if (Error e = validateCatalog(built.Capabilities, built.Fields)) {
      std::fprintf(stderr, "orgconfig: %s\n", e.message().c_str());
      std::abort();
    }
    return built;
  }();
  return c;
}

// Unicode case mapping independent of the process locale.
locale_t caseLocale() {
  // Only character classification and case mapping are taken from this locale. newlocale returns
  // null when it is not available, and humanizeName then maps ASCII letters only. The handle is
  // kept for the whole process and never freed.
  static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return l;
}

}  // namespace

// Works by code point, not by byte, so letters outside ASCII can change case too. Every upper-case
// letter after the first character starts a new word, so a run of capitals is split: "vatID" gives
// "Vat i d".
std::string humanizeName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  locale_t loc = caseLocale();
  auto upper = [&](uint32_t c) -> uint32_t {
    if (loc) return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), loc));
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  };
  auto lower = [&](uint32_t c) -> uint32_t {
    if (loc) return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(c), loc));
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  };
  auto isUpper = [&](uint32_t c) -> bool {
    if (loc) return iswupper_l(static_cast<wint_t>(c), loc) != 0;
    return c >= 'A' && c <= 'Z';
  };
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  bool first = true;
  while (p < end) {
    uint32_t c = *p;
    int n = 1;
    // Bytes below 0x80 are complete characters already and skip the decoder.
    if (c >= 0x80) {
      n = json::detail::DecodeUtf8(p, end, &c);
      if (n == 0) {  // not UTF-8: one byte read as U+FFFD
        c = 0xFFFD;
        // Without a step of one byte, p would stay where it is and the loop would never end.
        n = 1;
      }
    }
    // Tested before isUpper, so a name that already starts with a capital gets no leading blank.
    if (first) {
      json::detail::AppendUtf8(&out, upper(c));
    } else if (isUpper(c)) {
      out.push_back(' ');
      json::detail::AppendUtf8(&out, lower(c));
    } else {
      json::detail::AppendUtf8(&out, c);
    }
    first = false;
    p += n;
  }
  return out;
}

// The most specific source wins. "document" with "status" is found by id, "company" with "vatId"
// only by name, and "project" with "contractSum" in neither table, which leaves the derived
// "Contract sum".
std::string fieldLabel(std::string_view entity, std::string_view name) {
  std::string id = std::string(entity) + "." + std::string(name);
  if (auto it = labelsByID().find(id); it != labelsByID().end()) return it->second;
  if (auto it = labelsByName().find(name); it != labelsByName().end()) return it->second;
  return humanizeName(name);
}

Catalog DefaultCatalog() { return mustCatalog(); }

// The catalogue has already passed validateCatalog, so a failure here comes from the overrides,
// such as "companies" switched off while "contacts" is on and requires it.
Result<Effective> Resolve(const OverrideSet& overrides) {
  return ResolveCatalog(mustCatalog().Capabilities, mustCatalog().Fields, overrides);
}

// Differs from Resolve only in refusing ids that the catalogue does not hold.
Result<Effective> ResolveStrict(const OverrideSet& overrides) {
  return ResolveCatalogStrict(mustCatalog().Capabilities, mustCatalog().Fields, overrides);
}

// The list is built anew on each call, so the caller owns it. Order repeats the position in the
// list, and both must be changed together.
std::vector<Category> Categories() {
  return {{"contacts", "Contacts & companies", 1}, {"people", "People", 2},      {"projects", "Projects", 3},
          {"documents", "Documents & invoicing", 4}, {"worktime", "Working time", 5},
          {"meetings", "Meetings & protocol", 6},    {"other", "Other", 7}};
}

std::string CategoryOf(std::string_view id) {
  // The loop keeps the temporary list alive until it ends; the id is returned as a copy because
  // the list is gone afterwards.
  for (const Category& c : Categories()) {
    if (id == c.ID) return c.ID;
  }
  return "other";
}

// "timeEntry" gives "Time entry" from the table, and an unknown "siteVisit" gives "Site visit"
// from humanizeName.
std::string EntityLabel(std::string_view entity) {
  if (const entityMeta* m = findEntity(entity)) return m->label;
  return humanizeName(entity);
}

std::string EntityCategory(std::string_view entity) {
  // Passing through CategoryOf means a table category missing from Categories() is answered as
  // "other".
  if (const entityMeta* m = findEntity(entity)) return CategoryOf(m->category);
  return "other";
}

}  // namespace daze::modules
