// The set-up steps against a real server, and the pure parts of them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

#include "cmd/seed/companies.h"

#include "cmd/seed/data.h"
#include "cmd/seed/setup.h"
#include "target.h"

namespace daze::seed {
namespace {

// A failed GET is recorded with EXPECT only, so the calling test runs on with whatever value the
// request left. Callers that index into the answer therefore check its size or type first.
json::Value Answer(const ApiClient& c, std::string_view path) {
  RawJSON got;
  Error err = c.Get(Context::Background(), path, &got);
  EXPECT_FALSE(err) << err.message();
  return got.value;
}

// Each id in a catalog list becomes a key with the value true, except voiceAssistant, which
// becomes false. A catalog without the lists still gives both objects, empty.
TEST(Setup, TheCatalogSwitchesEverythingOnButTheVoiceAssistant) {
  struct Case {
    const char* catalog;
    const char* want;
  } cases[] = {
      {R"({"capabilities":[{"id":"projects"},{"id":"voiceAssistant"},{"id":"invoicing"}],"fields":[{"id":"vat"}]})",
       R"({"capabilities":{"projects":true,"voiceAssistant":false,"invoicing":true},"fields":{"vat":true}})"},
      {R"({"capabilities":[{"id":"projects"}],"fields":[]})", R"({"capabilities":{"projects":true},"fields":{}})"},
      {R"({})", R"({"capabilities":{},"fields":{}})"},
  };
  for (const Case& c : cases) {
    // The comparison is on encoded text, so it also pins the key order: projects, voiceAssistant,
    // invoicing, as the catalog lists them and not sorted.
    EXPECT_EQ(json::Encode(ConfigForCatalog(*json::Parse(c.catalog))).value(), c.want) << c.catalog;
  }
}

// Only differences between the two configs are named, and equal configs give an empty text. A
// module absent before counts as off: in the last case companies is reported as switched on, while
// projects, absent and then false, is not reported at all.
TEST(Setup, TheProgressNamesTheModulesSwitched) {
  struct Case {
    const char* before;
    const char* after;
    const char* want;
  } cases[] = {
      {R"({"capabilities":{"companies":true,"projects":false,"worktime":false}})",
       R"({"capabilities":{"companies":true,"projects":true,"worktime":true}})", "modules switched on: projects, worktime"},
      {R"({"capabilities":{"companies":true,"voiceAssistant":true}})",
       R"({"capabilities":{"companies":true,"voiceAssistant":false,"projects":true}})",
       "modules switched on: projects; modules switched off: voiceAssistant"},
      {R"({"capabilities":{"companies":true}})", R"({"capabilities":{"companies":true}})", ""},
      {R"({})", R"({"capabilities":{"companies":true,"projects":false}})", "modules switched on: companies"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModuleSwitches(*json::Parse(c.before), *json::Parse(c.after)), c.want) << c.before << " " << c.after;
  }
}

TEST(Setup, TheBuiltInTemplatesEncodeAsObjectsAndAnUnknownKindFails) {
  for (const char* kind : {"invoice", "protocol"}) {
    auto t = BuiltinTemplate(kind);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_TRUE(t->is_object());
    EXPECT_TRUE(t->Contains("theme")) << kind;
  }
  auto bad = BuiltinTemplate("memo");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "producer: unknown kind \"memo\"");
}

// One generator serves the whole test, and its state and counters add up over every RunNamedSteps
// call. The later sections rely on what the earlier ones left on the server and in g.state, so
// their order matters.
TEST_F(SeedTarget, SetUpConfiguresTheTenant) {
  ApiClient c(url_);
  const Context ctx = Context::Background();
  // Whatever the tenant held before is replaced whole.
  ASSERT_FALSE(c.Put(ctx, "/v1/lookups/trades",
                     json::Array{json::Object{{"id", "trade:999"}, {"name", "Alt"}, {"sortOrder", 1}, {"code", "999"}}},
                     204));
  std::ostringstream progress;
  Generator g(c, 1, Ymd(2026, 3, 18), &progress, *ConfigForScale("small"));
  // The steps run in the order of the generator's own table, not of this list. A name the table
  // lacks is skipped without an error, so the counters below are what prove that the steps ran.
  Error err = RunNamedSteps(g, {"org config", "lookups", "organization settings", "mail", "number ranges",
                                "document templates", "protocol group templates"});
  ASSERT_FALSE(err) << err.message();
  const Counts& n = g.state.counts;
  // The four assignments are the invoice default plus one for each protocol category.
  EXPECT_EQ(std::tie(n.settings, n.trades, n.activities, n.project_statuses, n.number_ranges, n.templates,
                     n.template_assignments),
            std::make_tuple(1, 14, 10, 5, 3, 2, 4));
  // The step makes no records: its progress line names the switches it made.
  EXPECT_TRUE(progress.str().starts_with("org config: modules switched on: ")) << progress.str();
  EXPECT_EQ(progress.str().find("org config: no changes"), std::string::npos) << progress.str();
  // The leading comma matches only if another module is named before projects, so this also shows
  // that more than one was switched on.
  EXPECT_NE(progress.str().find(", projects"), std::string::npos) << progress.str();

  json::Value config = Answer(c, "/v1/org/config");
  for (const json::Member& m : *config["capabilities"].as_object()) {
    EXPECT_EQ(m.value, json::Value(m.key != "voiceAssistant")) << m.key;
  }
  // The loop above would pass if the key were absent altogether; this line requires it to be
  // stored as false.
  EXPECT_EQ(config["capabilities"]["voiceAssistant"], json::Value(false));
  for (const json::Member& m : *config["fields"].as_object()) EXPECT_EQ(m.value, json::Value(true)) << m.key;

  json::Value trades = Answer(c, "/v1/lookups/trades");
  // Exactly 14 entries also shows that the trade:999 stored at the start is gone.
  ASSERT_EQ(trades.size(), 14u);
  for (size_t i = 0; i < kTrades.size(); ++i) {
    EXPECT_EQ(trades.At(i)["id"], json::Value(kTrades[i].id));
    EXPECT_EQ(trades.At(i)["sortOrder"], json::Value(kTrades[i].sort_order));
    EXPECT_EQ(trades.At(i)["code"], json::Value(kTrades[i].code));
  }
  EXPECT_EQ(Answer(c, "/v1/lookups/activities").size(), 10u);
  json::Value statuses = Answer(c, "/v1/lookups/project-statuses");
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses.At(4)["name"], json::Value("Abgeschlossen"));
  EXPECT_EQ(statuses.At(4)["open"], json::Value(false));

  EXPECT_EQ(Answer(c, "/v1/number-ranges?limit=10&offset=0")["total"], json::Value(3));

  // The invoice template carries the demo theme and is the firm-wide
  // default; the protocol template keeps the built-in theme and is assigned
  // to every category in the order the server lists them.
  ASSERT_EQ(g.state.templates.size(), 2u);
  const Template& invoice = g.state.templates[0];
  EXPECT_EQ(invoice.name, "Honorarnote Hofer");
  json::Value stored = Answer(c, "/v1/templates/" + invoice.id);
  // An answer without a template leaves a null here, so the assertion below stops the test and
  // prints the start of the answer.
  json::Value theme = stored.Contains("template") ? stored["template"]["theme"] : json::Value();
  ASSERT_TRUE(theme.is_string()) << json::Encode(stored).value().substr(0, 400);
  // The stored template refers to its theme by a string, which takes a second request to resolve
  // into the palette.
  json::Value palette = Answer(c, "/v1/themes/" + *theme.as_string())["theme"]["palette"];
  // Sorted keys keep the comparison independent of the order in which the server returns the
  // colours.
  EXPECT_EQ(json::Encode(palette, {.order = json::Order::kSorted}).value(),
            R"({"faint":"#F4F0E8","ink":"#27313A","muted":"#64748B","rule":"#D8C7A8"})");
  EXPECT_EQ(g.state.templates[1].name, "Protokoll (Standard)");
  EXPECT_EQ(Answer(c, "/v1/templates/" + g.state.templates[1].id)["template"]["theme"],
            (*BuiltinTemplate("protocol"))["theme"]);
  json::Value categories = Answer(c, "/v1/lookups/protocol-categories");
  ASSERT_EQ(g.state.assignments.size(), 1 + categories.size());
  EXPECT_EQ(g.state.assignments[0].template_id, invoice.id);
  EXPECT_FALSE(g.state.assignments[0].company_id.has_value());
  std::map<std::string, json::Value> stored_assignments;
  const json::Value listed = Answer(c, "/v1/template-assignments?limit=100");
  for (const json::Value& a : *listed["items"].as_array()) {
    // Indexing by id avoids relying on the order of the listing. An id the server did not list
    // yields a default value below, which then fails the comparison with the category.
    stored_assignments[std::string(a["id"].string_or(""))] = a;
  }
  for (size_t i = 0; i < categories.size(); ++i) {
    // Index 0 is the invoice's firm-wide assignment, so category i belongs to assignment i + 1.
    json::Value a = stored_assignments[g.state.assignments[i + 1].id];
    EXPECT_EQ(a["categoryId"], categories.At(i)["id"]) << i;
    EXPECT_EQ(a["templateId"], json::Value(g.state.templates[1].id));
  }

  // The MCP switch stays as stored; contact sharing is written off.
  for (bool mcp : {true, false}) {
    json::Value before = DemoOrgSettings(mcp);
    // Storing true first makes the later false evidence that the step wrote it. Running with both
    // MCP values catches a step that writes a fixed one.
    before.Set("contactsSharingEnabled", true);
    ASSERT_FALSE(c.Put(ctx, "/v1/org/settings", before, 200));
    ASSERT_FALSE(RunNamedSteps(g, {"organization settings"}));
    json::Value after = Answer(c, "/v1/org/settings");
    EXPECT_EQ(after["mcpEnabled"], json::Value(mcp));
    EXPECT_EQ(after["contactsSharingEnabled"], json::Value(false));
    EXPECT_EQ(after["orgVatId"], json::Value(VatID(kFirmNumber)));
  }

  // Without categories the protocol template still comes, unassigned.
  ASSERT_FALSE(c.Put(ctx, "/v1/lookups/protocol-categories", json::Value::EmptyArray(), 204));
  ASSERT_FALSE(RunNamedSteps(g, {"protocol group templates"}));
  // The counter goes on from the first run: 2 templates plus the one just made give 3, while the
  // assignments stay at 4 because there was no category to assign.
  EXPECT_EQ(g.state.counts.templates, 3);
  EXPECT_EQ(g.state.counts.template_assignments, 4);

  // A number range the server refuses stops the step; nothing after it is
  // created and the step's counter stays.
  g.state.counts.number_ranges = 0;
  // Emptying the stream and zeroing the counter (3 after the first run) lets the checks below see
  // only what this run adds.
  progress.str("");
  err = RunNamedSteps(g, {"number ranges", "document templates"});
  ASSERT_TRUE(err);
  // The conflict arises because the ranges from the first run are still stored. Only the start is
  // compared, as the server's answer body follows.
  EXPECT_TRUE(err.message().starts_with("number ranges: POST /v1/number-ranges status 409, want 201: {"))
      << err.message();
  EXPECT_EQ(g.state.counts.number_ranges, 0);
  EXPECT_EQ(progress.str(), "");

  // A run that reuses what an earlier one stored keeps the three ranges.
  g.reuse = true;
  err = RunNamedSteps(g, {"number ranges"});
  ASSERT_FALSE(err) << err.message();
  // Reused ranges count like created ones, taking the counter from 0 back to 3.
  EXPECT_EQ(g.state.counts.number_ranges, 3);
  // The leading newline requires the message to be a whole line with other progress output before
  // it.
  EXPECT_NE(progress.str().find("\nnumber ranges: reused the stored ranges invoice, project, protocol_item\n"),
            std::string::npos)
      << progress.str();
  // The server's total is still 3, so reuse added no range.
  EXPECT_EQ(Answer(c, "/v1/number-ranges?limit=10&offset=0")["total"], json::Value(3));
}

}  // namespace
}  // namespace daze::seed
