// Tests of the organisation configuration: defaults without overrides, the
// resolution of overrides, ids outside the catalogue, labels and the override set's JSON.
#include "config/modules/modules.h"

#include <gtest/gtest.h>

#include <set>

namespace daze::modules {
namespace {

using Ids = std::set<std::string>;

// Reduces the resolved map to the ids that are on, so a case can name just those and not every
// entry.
Ids OnIds(const std::map<std::string, bool>& m) {
  Ids out;
  for (const auto& [id, on] : m) {
    if (on) out.insert(id);
  }
  return out;
}

Ids OffIds(const std::map<std::string, bool>& m) {
  Ids out;
  for (const auto& [id, on] : m) {
    if (!on) out.insert(id);
  }
  return out;
}

TEST(OrgConfig, NoOverridesGiveTheDefaults) {
  // The lenient and the strict form must agree whenever every id is known, so both run through the
  // same checks.
  for (auto resolve : {Resolve, ResolveStrict}) {
    auto e = resolve(OverrideSet{});
    ASSERT_TRUE(e.ok()) << e.error().message();
    EXPECT_EQ(e->CatalogVersion, "2026-08-m6a");
    EXPECT_EQ(OnIds(e->Capabilities), (Ids{"companies", "contacts", "employees"}));
    // The map has an entry for each capability, including those that are off; only three of the
    // twelve are on by default.
    EXPECT_EQ(e->Capabilities.size(), 12u);
    EXPECT_EQ(e->Fields.size(), 83u);
    EXPECT_TRUE(OffIds(e->Fields).empty());
    EXPECT_EQ(e->Overrides, OverrideSet{});
  }
}

// Switching a capability on also switches on what it requires, step by step: worktime brings in
// timeTracking, which brings in projects. An explicit "off" is never overruled: if something that
// is on needs it, the resolution fails. The error names the direct requirer, so voiceAssistant
// with projects off blames protocol.
TEST(OrgConfig, Resolution) {
  struct Case {
    std::string name;
    OverrideSet given;
    std::string error;   // the same in both forms; empty when both resolve
    Ids on;              // capabilities on
    Ids fields_off;
    // Holds the choices as they were given, without the capabilities switched on by requirement:
    // asking for worktime keeps only worktime.
    OverrideSet kept;
  } cases[] = {
      {"worktime pulls in time tracking, then projects",
       {.Capabilities = {{"worktime", true}}},
       "",
       {"companies", "contacts", "employees", "projects", "timeTracking", "worktime"},
       {},
       {.Capabilities = {{"worktime", true}}}},
      {"voice assistant pulls in protocol and projects",
       {.Capabilities = {{"voiceAssistant", true}}},
       "",
       {"companies", "contacts", "employees", "projects", "protocol", "voiceAssistant"},
       {},
       {.Capabilities = {{"voiceAssistant", true}}}},
      {"companies off alone",
       {.Capabilities = {{"companies", false}}},
       R"(capability "contacts" requires capability "companies")"},
      {"companies and contacts off",
       {.Capabilities = {{"companies", false}, {"contacts", false}}},
       "",
       {"employees"},
       {},
       {.Capabilities = {{"companies", false}, {"contacts", false}}}},
      {"a required field off",
       {.Fields = {{"company.name", false}}},
       R"(capability "companies" requires field "company.name")"},
      {"a free field off",
       {.Fields = {{"company.fax", false}}},
       "",
       {"companies", "contacts", "employees"},
       {"company.fax"},
       {.Fields = {{"company.fax", false}}}},
      {"a transitive requirement switched off",
       {.Capabilities = {{"voiceAssistant", true}, {"projects", false}}},
       R"(capability "protocol" requires capability "projects")"},
      {"a field required by a capability switched on transitively",
       {.Capabilities = {{"invoicing", true}}, .Fields = {{"document.type", false}}},
       R"(capability "documents" requires field "document.type")"},
      {"switching off what is off by default is kept",
       {.Capabilities = {{"documents", false}}},
       "",
       {"companies", "contacts", "employees"},
       {},
       {.Capabilities = {{"documents", false}}}},
  };
  for (const auto& c : cases) {
    for (auto resolve : {Resolve, ResolveStrict}) {
      auto e = resolve(c.given);
      if (!c.error.empty()) {
        ASSERT_FALSE(e.ok()) << c.name;
        // The typed error marks a mistake in the overrides, as opposed to the plain error that a
        // broken catalogue gives.
        const ValidationError* ve = As<ValidationError>(e.error());
        ASSERT_NE(ve, nullptr) << c.name;
        EXPECT_EQ(ve->Detail, c.error) << c.name;
        EXPECT_EQ(e.error().message(), c.error) << c.name;
        // A failed result holds no value, so the checks below must not run for it.
        continue;
      }
      ASSERT_TRUE(e.ok()) << c.name << ": " << e.error().message();
      EXPECT_EQ(OnIds(e->Capabilities), c.on) << c.name;
      EXPECT_EQ(OffIds(e->Fields), c.fields_off) << c.name;
      // A field that is switched off stays in the map with the value false; it is not removed.
      EXPECT_EQ(e->Fields.size(), 83u) << c.name;
      EXPECT_EQ(e->Overrides, c.kept) << c.name;
    }
  }
}

// The strict form stops at the first unknown id in sorted order and looks at capabilities before
// fields. In the first case it therefore names "alpha", although "zeta" is written first and the
// field "aaa.b" would sort before both.
TEST(OrgConfig, IdsOutsideTheCatalogue) {
  struct Case {
    OverrideSet given;
    std::string strict_error;
    OverrideSet lenient_kept;
  } cases[] = {
      {{.Capabilities = {{"zeta", true}, {"alpha", false}, {"projects", true}}, .Fields = {{"aaa.b", true}}},
       R"(unknown capability "alpha")",
       {.Capabilities = {{"projects", true}}}},
      {{.Fields = {{"company.fax", false}, {"zz.top", true}, {"company.nope", false}}},
       R"(unknown field "company.nope")",
       {.Fields = {{"company.fax", false}}}},
  };
  for (const auto& c : cases) {
    auto strict = ResolveStrict(c.given);
    ASSERT_FALSE(strict.ok());
    ASSERT_NE(As<ValidationError>(strict.error()), nullptr);
    EXPECT_EQ(strict.error().message(), c.strict_error);

    // The lenient form drops unknown ids and still applies the rest, so the known override in the
    // same set is kept.
    auto lenient = Resolve(c.given);
    ASSERT_TRUE(lenient.ok()) << lenient.error().message();
    EXPECT_EQ(lenient->Overrides, c.lenient_kept);
    // An unknown id must not add an entry, and asking for it afterwards answers false even though
    // it was given as true.
    EXPECT_EQ(lenient->Capabilities.size(), 12u);
    EXPECT_FALSE(CapabilityEnabled(*lenient, "zeta"));
    EXPECT_FALSE(FieldEnabled(*lenient, "zz.top"));
  }
}

TEST(OrgConfig, ResultsShareNothingWithTheCatalogueOrTheCaller) {
  Catalog mine = DefaultCatalog();
  EXPECT_EQ(mine.Capabilities.size(), 12u);
  // Both edits go to the copy: projects becomes on by default, and protocol no longer requires
  // anything.
  mine.Capabilities["projects"].Default = true;
  mine.Capabilities["protocol"].RequiresCapabilities.clear();

  OverrideSet given{.Capabilities = {{"protocol", true}, {"nope", true}}};
  // Kept for comparison, because the lenient form drops "nope" and must do so in its own result,
  // not in the caller's set.
  const OverrideSet before = given;
  auto custom = ResolveCatalog(mine.Capabilities, mine.Fields, given);
  ASSERT_TRUE(custom.ok()) << custom.error().message();
  // Projects is on here through its changed default alone, since the requirement that would have
  // pulled it in was cleared.
  EXPECT_EQ(OnIds(custom->Capabilities), (Ids{"companies", "contacts", "employees", "projects", "protocol"}));
  EXPECT_EQ(given, before);

  // The built-in catalogue is untouched by the changes to the copy.
  EXPECT_FALSE(DefaultCatalog().Capabilities.at("projects").Default);
  // `DefaultCatalog` is called again and must still show the original requirements, so the edits
  // above reached no shared data.
  EXPECT_EQ(DefaultCatalog().Capabilities.at("protocol").RequiresCapabilities,
            (std::vector<std::string>{"projects", "employees"}));
  auto builtin = Resolve(given);
  ASSERT_TRUE(builtin.ok());
  EXPECT_TRUE(CapabilityEnabled(*builtin, "projects"));  // through protocol's requirement
  EXPECT_TRUE(FieldEnabled(*builtin, "project.number"));
}

// These faults lie in the catalogue and not in the overrides, so both forms must refuse them even
// when no override is given.
TEST(OrgConfig, InconsistentCataloguesAreRefusedAsPlainErrors) {
  struct Case {
    std::string name;
    std::function<void(Catalog&)> breakIt;
    std::string error;
  } cases[] = {
      {"capability key and id differ", [](Catalog& c) { c.Capabilities["projects"].ID = "project"; },
       R"(capability "projects" has mismatched id "project")"},
      {"unknown required capability",
       [](Catalog& c) { c.Capabilities["contacts"].RequiresCapabilities.push_back("firms"); },
       R"(capability "contacts" requires unknown capability "firms")"},
      {"unknown required field", [](Catalog& c) { c.Fields.erase("employee.name"); },
       R"(capability "employees" requires unknown field "employee.name")"},
      {"field key and id differ", [](Catalog& c) { c.Fields["time.note"].ID = "time.notes"; },
       R"(field "time.note" has mismatched id "time.notes")"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, because `breakIt` changes the catalogue and one fault
    // would otherwise hide the next.
    Catalog cat = DefaultCatalog();
    // An error converts to true when it holds a failure, so false means that the catalogue was
    // consistent before it was broken.
    EXPECT_FALSE(validateCatalog(cat.Capabilities, cat.Fields)) << c.name;
    c.breakIt(cat);
    Error e = validateCatalog(cat.Capabilities, cat.Fields);
    EXPECT_EQ(e.message(), c.error) << c.name;
    for (auto resolve : {ResolveCatalog, ResolveCatalogStrict}) {
      auto r = resolve(cat.Capabilities, cat.Fields, {});
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      // The error must not be of the validation type, so that a caller can tell a broken catalogue
      // from a bad choice of overrides.
      EXPECT_EQ(As<ValidationError>(r.error()), nullptr) << c.name;
    }
  }
}

TEST(OrgConfig, Labels) {
  struct {
    std::string in, want;
  } names[] = {{"contractSum", "Contract sum"}, {"firstName", "First name"}, {"", ""},
               {"x", "X"},                      {"aBC", "A b c"},           {"äußereMaße", "Äußere maße"},
               {"ölÜberÄnderung", "Öl über änderung"}};
  // Each capital starts a new word and is lowered, then the first letter is raised: "aBC" gives "A
  // b c". The umlaut cases show that this works on letters and not on single bytes, since "Ü"
  // takes two bytes in UTF-8.
  for (const auto& n : names) EXPECT_EQ(humanizeName(n.in), n.want) << n.in;

  Catalog cat = DefaultCatalog();
  // Several of these labels differ from what the splitting rule alone would give: "vatId" would
  // become "Vat id", but the label is "VAT ID". Others, such as "Contract sum", agree with the
  // rule.
  std::map<std::string, std::string> labels = {
      {"company.name", "Short name"},      {"employee.name", "Name"},        {"document.vat", "VAT"},
      {"company.vatId", "VAT ID"},         {"protocolItem.itemNo", "Item no."}, {"project.contractSum", "Contract sum"},
      {"company.fax", "Fax"},              {"timeEntry.subProject", "Sub-project"},
      {"document.recipientVatId", "Recipient VAT ID"}, {"protocolItem.completedOn", "Completed on"},
  };
  for (const auto& [id, label] : labels) {
    // This has to stop the test, because `at` throws for a missing id.
    ASSERT_TRUE(cat.Fields.contains(id)) << id;
    EXPECT_EQ(cat.Fields.at(id).Label, label) << id;
    EXPECT_TRUE(cat.Fields.at(id).Default) << id;
  }
  EXPECT_EQ(cat.Fields.at("timeEntry.subProject").Entity, "timeEntry");
  EXPECT_EQ(cat.Fields.at("timeEntry.subProject").Name, "subProject");
  EXPECT_EQ(cat.Capabilities.at("worktime").Label, "Month-end");
  EXPECT_EQ(cat.Capabilities.at("worktime").Category, "worktime");

  std::vector<std::string> order;
  // The position, id and label are joined into one text, so a single comparison covers the
  // contents and the sequence of the list.
  for (const Category& c : Categories()) order.push_back(std::to_string(c.Order) + " " + c.ID + " " + c.Label);
  EXPECT_EQ(order, (std::vector<std::string>{"1 contacts Contacts & companies", "2 people People",
                                             "3 projects Projects", "4 documents Documents & invoicing",
                                             "5 worktime Working time", "6 meetings Meetings & protocol",
                                             "7 other Other"}));
  EXPECT_EQ(CategoryOf("meetings"), "meetings");
  // Matching is case-sensitive, and a name that is not recognised falls back to "other".
  EXPECT_EQ(CategoryOf("Meetings"), "other");
  EXPECT_EQ(EntityLabel("projectParticipant"), "Project participant");
  EXPECT_EQ(EntityLabel("time"), "Time day");
  // This label is what the splitting rule gives, and the entity lands in the category "other";
  // "time" above has the wording "Time day", which the rule would not produce.
  EXPECT_EQ(EntityLabel("purchaseOrder"), "Purchase order");
  EXPECT_EQ(EntityCategory("protocolItem"), "meetings");
  EXPECT_EQ(EntityCategory("purchaseOrder"), "other");
}

// Text written by the encoder must read back as an equal set. An empty part is left out entirely,
// so an empty set is "{}", and ids are written in sorted order whatever order they were given in.
TEST(OrgConfig, OverrideSetJSON) {
  struct Case {
    OverrideSet set;
    std::string json;
  } cases[] = {
      {{}, "{}"},
      {{.Capabilities = {{"worktime", true}, {"documents", false}}},
       R"({"capabilities":{"documents":false,"worktime":true}})"},
      {{.Fields = {{"company.fax", false}}}, R"({"fields":{"company.fax":false}})"},
      {{.Capabilities = {{"projects", true}}, .Fields = {{"document.skonto", false}, {"company.fax", false}}},
       R"({"capabilities":{"projects":true},"fields":{"company.fax":false,"document.skonto":false}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeOverrideSet(c.set), c.json);
    auto back = ParseOverrideSet(c.json);
    ASSERT_TRUE(back.ok()) << c.json << ": " << back.error().message();
    EXPECT_EQ(*back, c.set) << c.json;
  }

  // These inputs are accepted but are not what the encoder writes, so they are only read. Empty,
  // blank and null text all mean no overrides, the case of "Capabilities" is ignored, and unknown
  // keys are skipped.
  struct Read {
    std::string json;
    OverrideSet want;
  } reads[] = {
      {"", {}},
      {"  ", {}},
      {"null", {}},
      {R"({"Capabilities":{"projects":true},"other":[1],"fields":null})", {.Capabilities = {{"projects", true}}}},
      // As the database renders a stored value: spaces after separators.
      {R"({"fields": {"company.fax": false}})", {.Fields = {{"company.fax", false}}}},
  };
  for (const auto& r : reads) {
    auto got = ParseOverrideSet(r.json);
    ASSERT_TRUE(got.ok()) << r.json << ": " << got.error().message();
    EXPECT_EQ(*got, r.want) << r.json;
  }
  // Null is accepted for a whole part but not for a single field, because an override has to be
  // true or false. Text such as "yes" is not converted either.
  for (const char* bad : {"[]", "{", R"({"capabilities":[]})", R"({"capabilities":{"projects":"yes"}})",
                          R"({"fields":{"company.fax":null}})"}) {
    EXPECT_FALSE(ParseOverrideSet(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace daze::modules
