// The contract against the fixture, operation by operation and column by
// column, and the totals of the whole contract.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "api/apigen/api.h"
#include "api/apigen/swagger.h"
#include "apigen_test/api.h"
#include "conformance.h"
#include "support.h"
#include "testlib/testpaths.h"

namespace daze::apigen::test {
namespace {

// The fixture tables of the shipped contract; the test contract's are under
// contract/fixture.
std::string Testdata() { return testpaths::Source("tests/api/apigen/testdata"); }

// An empty list gives an empty string, so a failed check without entries adds no lines to its
// message; two entries give two lines, both indented by two blanks.
std::string Lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "  " + s + "\n";
  return out;
}

// Compare hands back its findings as lists, so the test must look at all three: failures for cells
// that differ, pending and pending_connector for what was not compared. Without the last two, an
// operation missing from the document would pass unnoticed.
TEST(Conformance, ShippedContractMatchesTheFixture) {
  Result<json::Value> doc = GetSwagger();
  // ASSERT ends the test here, because *doc below needs a value; the error text goes into the
  // message.
  ASSERT_TRUE(doc) << doc.error().message();
  const Fixture fx = ReadFixture(Testdata());
  const Conformance c = Compare(*doc, fx);
  EXPECT_TRUE(c.failures.empty()) << Lines(c.failures);
  EXPECT_TRUE(c.pending.empty()) << "not authored:\n" << Lines(c.pending);
  EXPECT_TRUE(c.pending_connector.empty());
}

// Reads the fixture alone, without the document, so a doubled or orphaned row shows up here and
// not as a puzzling difference in a comparison. The totals are pinned: a new operation has to
// change them here and in ShippedTotals.
TEST(Conformance, FixtureCoversEveryOperationOnce) {
  const Fixture fx = ReadFixture(Testdata());
  std::set<std::string> ids, patterns, paths;
  std::map<std::string, int> methods;
  for (const auto& row : fx.operations.rows) {
    // The second member of insert's result is false when the id is already in the set, so a
    // repeated operation is named at its second row.
    EXPECT_TRUE(ids.insert(row.at("operation")).second) << "twice: " << row.at("operation");
    // Method and path form the key together, because one path may serve several methods; the
    // distinct paths are collected separately for the count below.
    EXPECT_TRUE(patterns.insert(row.at("method") + " " + row.at("path")).second) << row.at("path");
    paths.insert(row.at("path"));
    ++methods[row.at("method")];
  }
  // The method counts below add up to the same number: 33 + 122 + 7 + 71 + 40 = 273, spread over
  // 185 paths.
  EXPECT_EQ(ids.size(), 273u);
  EXPECT_EQ(paths.size(), 185u);
  EXPECT_EQ(methods, (std::map<std::string, int>{{"DELETE", 33}, {"GET", 122}, {"PATCH", 7}, {"POST", 71}, {"PUT", 40}}));
  // Every other table speaks of listed operations only; every operation has
  // its gate and at least its default answer.
  std::map<std::string, int> gates, answers;
  // The optional table is left out because its rows are keyed by schema and have no operation
  // column for at() to find.
  for (const Table* t : {&fx.parameters, &fx.bodies, &fx.answers, &fx.gates, &fx.connector}) {
    for (const auto& row : t->rows) EXPECT_TRUE(ids.count(row.at("operation"))) << row.at("operation");
  }
  for (const auto& row : fx.gates.rows) ++gates[row.at("operation")];
  for (const auto& row : fx.answers.rows) ++answers[row.at("operation")];
  for (const std::string& id : ids) {
    // An id without a gate row gets a zero from operator[], so a missing gate fails as 0 against 1
    // and a doubled one as 2 against 1.
    EXPECT_EQ(gates[id], 1) << id;
    EXPECT_GE(answers[id], 1) << id;
  }
}

// The totals of the shipped contract: operations and paths, parameter
// records, bodies, response types, gates and connector annotations.
TEST(Conformance, ShippedTotals) {
  std::set<std::string_view> paths;
  std::map<std::string, int> methods, bodies, types, gates;
  int records = 0, fields = 0, json_optional = 0, public_ops = 0;
  for (const Operation* op : Routes()) {
    paths.insert(op->path);
    ++methods[std::string(op->method)];
    // Counts the parameters outside the path. An operation with one path and two query parameters
    // adds 1 to records and 2 to fields; one with path parameters alone adds nothing to either.
    int own = 0;
    for (const ParamSpec& p : op->params) own += p.place == Place::kPath ? 0 : 1;
    records += own > 0 ? 1 : 0;
    fields += own;
    // Operations without a body are counted nowhere, so the body kinds add up to 87 + 5 + 8 + 1 =
    // 101 and not to the number of operations.
    switch (op->body) {
      case BodyKind::kNone: break;
      case BodyKind::kJSON: ++bodies["json"]; json_optional += op->body_required ? 0 : 1; break;
      case BodyKind::kMergePatch: ++bodies["merge patch"]; break;
      case BodyKind::kMultipart: ++bodies["multipart"]; break;
      case BodyKind::kZip: ++bodies["zip"]; break;
    }
    for (const ResponseInfo& r : op->responses) {
      // A JSON answer is counted twice, under its kind and under its status, so 169 + 32 + 7 gives
      // the 208 of plain "json". A JSON answer with a further status would add a key and fail the
      // comparison.
      ++types[std::string(r.kind)];
      if (r.kind == "json") ++types["json " + std::to_string(r.status)];
    }
    const Gate& g = op->gate;
    public_ops += g.is_public ? 1 : 0;
    std::string key;
    // Appends one part to the key and puts a comma before it unless it is the first; an empty
    // value adds nothing. Claim finance:read with capability invoicing gives "claim finance:read,
    // capability invoicing".
    auto add = [&key](std::string_view what, std::string_view v) {
      if (!v.empty()) key += std::string(key.empty() ? "" : ", ") + std::string(what) + " " + std::string(v);
    };
    // The order of the branches matters: a public or administrator gate is counted under that word
    // alone, whatever else its row holds.
    if (g.is_public) {
      key = "public";
    } else if (g.claim == "administrator") {
      key = "administrator";
    } else {
      // A gate without a claim may hold the word "none", which add would not skip as it does an
      // empty value, so the word is tested here.
      if (g.claim != "none") add("claim", g.claim);
      add("capability", g.capability);
      // Resources and narrows are lists and enter the key in list order, so the same entries in
      // another order would count as another gate.
      for (std::string_view r : g.resource) add("resource", r);
      for (std::string_view n : g.narrows) add("narrows", n);
    }
    // An empty key means that no claim, capability, resource or narrowing was found.
    ++gates[key.empty() ? "signed in only" : key];
  }
  EXPECT_EQ(Routes().size(), 273u);
  EXPECT_EQ(paths.size(), 185u);
  EXPECT_EQ(methods, (std::map<std::string, int>{{"DELETE", 33}, {"GET", 122}, {"PATCH", 7}, {"POST", 71}, {"PUT", 40}}));
  EXPECT_EQ(records, 94);
  EXPECT_EQ(fields, 251);
  EXPECT_EQ(bodies, (std::map<std::string, int>{{"json", 87}, {"merge patch", 5}, {"multipart", 8}, {"zip", 1}}));
  EXPECT_EQ(json_optional, 3);
  EXPECT_EQ(types, (std::map<std::string, int>{{"empty", 41},
                                               {"file", 13},
                                               {"json", 208},
                                               {"json 200", 169},
                                               {"json 201", 32},
                                               {"json 202", 7},
                                               {"not-modified", 1},
                                               {"problem", 2}}));
  EXPECT_EQ(public_ops, 6);
  // The loop gives one key to an operation, so these counts add up to 273. Map equality also fails
  // on a key that is not listed here, so a new combination of conditions has to be entered.
  EXPECT_EQ(gates, (std::map<std::string, int>{
                       {"public", 6},
                       {"administrator", 15},
                       {"claim backup:read", 3},
                       {"claim backup:write", 5},
                       {"claim finance:read, capability invoicing", 3},
                       {"claim finance:write, capability invoicing", 7},
                       {"claim people:write, capability companies", 7},
                       {"claim people:write, capability contacts", 7},
                       {"claim people:write, capability employees", 3},
                       {"claim projects:write", 1},
                       {"claim settings:read", 16},
                       {"claim settings:write", 29},
                       {"claim worktime:write, capability timeTracking", 6},
                       {"claim worktime:write, capability worktime", 5},
                       {"capability companies", 5},
                       {"capability contacts", 6},
                       {"capability contacts, resource contactsSharing", 3},
                       {"capability contractors", 5},
                       {"capability documents", 9},
                       {"capability employees", 11},
                       {"capability invoicing", 2},
                       {"capability participants", 4},
                       {"capability projects", 11},
                       {"capability protocol", 35},
                       {"capability timeTracking", 15},
                       {"capability worktime", 9},
                       {"resource blockCapability", 5},
                       {"resource documentIDCapability", 8},
                       {"resource partyKindCapability", 1},
                       {"resource voiceActionWrite", 2},
                       {"resource voiceScopeCreate", 1},
                       {"resource voiceSessionRead", 4},
                       {"resource voiceSessionWrite", 1},
                       {"narrows partyKindNarrowing", 1},
                       {"narrows searchTypeNarrowing", 1},
                       {"signed in only", 21},
                   }));
  // The connector annotations, by method.
  Result<json::Value> doc = GetSwagger();
  ASSERT_TRUE(doc) << doc.error().message();
  std::map<std::string, int> annotated;
  // as_object() gives a pointer that is followed unchecked, so paths and its path items must be
  // objects.
  for (const json::Member& p : *(*doc)["paths"].as_object()) {
    for (const json::Member& m : *p.value.as_object()) {
      if (m.value.Contains("x-nuv-mcp")) ++annotated[m.key];
    }
  }
  // The keys are in lower case because they come from the document's path items, while the rows
  // above spell their methods in capitals. A first annotated DELETE would add a key and fail here.
  EXPECT_EQ(annotated, (std::map<std::string, int>{{"get", 76}, {"patch", 5}, {"post", 11}, {"put", 1}}));
}

// A record that has an audit block always carries it: its schema lists
// audit among the required members (across its allOf parts), so a typed
// client reads audit.updatedAt, the version of a merge patch, as given; the
// API tests hold every answer to its schema.
TEST(Conformance, RecordsWithAnAuditRequireIt) {
  Result<json::Value> doc = GetSwagger();
  ASSERT_TRUE(doc) << doc.error().message();
  const json::Value& schemas = (*doc)["components"]["schemas"];
  // The schema a reference names, or the value itself.
  auto deref = [&](const json::Value& v) -> const json::Value& {
    // A value without $ref reads as the empty string, fails the prefix test and is handed back as
    // it is.
    const std::string_view ref = v.Get("$ref").string_or("");
    // The prefix is 21 characters long, so the rest is the bare schema name. The result refers
    // into doc, which lives to the end of the test.
    return ref.starts_with("#/components/schemas/") ? schemas.Get(ref.substr(21)) : v;
  };
  std::vector<std::string> audited, optional;
  for (const json::Member& s : *schemas.as_object()) {
    bool has = false, required = false;
    // Work list of the schema and its allOf parts, nested ones included; it holds pointers into
    // doc, so growing the list leaves them valid.
    std::vector<const json::Value*> parts = {&s.value};
    // Goes by index because push_back in the body may move the vector's storage, which would
    // invalidate the iterators of a range loop.
    for (size_t i = 0; i < parts.size(); ++i) {
      const json::Value& part = deref(*parts[i]);
      if (part.Get("properties").Contains("audit")) has = true;
      // has and required are gathered over all parts before they are judged, so audit may be
      // declared in one part and listed as required in another.
      if (const json::Array* r = part.Get("required").as_array()) {
        for (const json::Value& name : *r) required = required || name.string_or("") == "audit";
      }
      if (const json::Array* all = part.Get("allOf").as_array()) {
        for (const json::Value& sub : *all) parts.push_back(&sub);
      }
    }
    if (has) audited.push_back(s.key);
    if (has && !required) optional.push_back(s.key);
  }
  EXPECT_TRUE(optional.empty()) << "audit not required:\n" << Lines(optional);
  // Pins the number of schemas found: if the walk stopped recognising audit blocks, optional would
  // be empty and the check above would pass without having looked at one.
  EXPECT_EQ(audited.size(), 21u) << Lines(audited);
}

// Gives DifferencesNameOperationAndColumn its base: that test changes this fixture and expects
// exactly one failure at its end, which holds only while the unchanged pair agrees.
TEST(Conformance, TestContractMatchesItsFixture) {
  const Conformance c = Compare(TestContract(), ReadFixture(Testdata() + "/contract/fixture"));
  EXPECT_TRUE(c.failures.empty()) << Lines(c.failures);
  EXPECT_TRUE(c.pending.empty()) << Lines(c.pending);
  EXPECT_TRUE(c.pending_connector.empty());
}

// The generated rows (parameter records, request objects, response types,
// gates) agree with the fixture.
TEST(Conformance, GeneratedRowsMatchTheFixture) {
  const Conformance test = CompareRows(testcontract::Routes(), ReadFixture(Testdata() + "/contract/fixture"));
  EXPECT_TRUE(test.failures.empty()) << Lines(test.failures);
  EXPECT_TRUE(test.pending.empty()) << Lines(test.pending);
  // The call without a namespace takes the shipped contract's Routes(), the one above the test
  // contract's; rows and fixture must come from the same contract.
  const Conformance shipped = CompareRows(Routes(), ReadFixture(Testdata()));
  EXPECT_TRUE(shipped.failures.empty()) << Lines(shipped.failures);
  EXPECT_TRUE(shipped.pending.empty()) << Lines(shipped.pending);
  // A changed cell is reported with its operation.
  Fixture fx = ReadFixture(Testdata() + "/contract/fixture");
  // Only the type cell of the 304 answer is changed in this copy, so one failure must follow.
  for (auto& row : fx.answers.rows) {
    if (row.at("operation") == "GetWidgetPicture" && row.at("status") == "304") row["type"] = "GetWidgetPicture304NotModified";
  }
  const Conformance changed = CompareRows(testcontract::Routes(), fx);
  // ASSERT because failures[0] is read next; the exact count also shows that no other column or
  // operation is reported along with it.
  ASSERT_EQ(changed.failures.size(), 1u) << Lines(changed.failures);
  EXPECT_TRUE(changed.failures[0].starts_with("GetWidgetPicture: response types: want ")) << changed.failures[0];
}

// Each change of one fixture cell is reported with its operation and column.
TEST(Conformance, DifferencesNameOperationAndColumn) {
  struct Case {
    // A pointer to member, so that a case can name the table to change; it is applied to a fresh
    // copy of the fixture in the loop.
    Table Fixture::*table;
    std::string key;     // the row: its first cell
    std::string match;   // and another cell's value ("" for the first row of the key)
    std::string column;
    std::string value;
    std::string want;
  };
  // Some changes act through a neighbouring column. Giving projectId of PatchWidget the order 4
  // leaves the header parameter second in the fixture, while the document still has the query
  // parameter there. Moving the 204 of DeleteWidget to 200 leaves the document's 204 without a
  // row, hence "want not declared".
  const Case cases[] = {
      {&Fixture::operations, "GetWidget", "", "path", "/v1/widget/{id}", "GetWidget: path: want /v1/widget/{id}, got /v1/widgets/{id}"},
      {&Fixture::operations, "GetWidgetConfig", "", "security", "bearer", "GetWidgetConfig: security: want bearer, got none"},
      {&Fixture::parameters, "ListWidgets", "limit", "default", "25", "ListWidgets: parameter 2 default: want 25, got 50"},
      {&Fixture::parameters, "PatchWidget", "projectId", "order", "4",
       "PatchWidget: parameter 2 place: want header, got query"},
      {&Fixture::parameters, "ListWidgetsOfKind", "order", "type", "WidgetOrder",
       "ListWidgetsOfKind: parameter 5 type: want WidgetOrder, got ListWidgetsOfKindParamsOrder"},
      {&Fixture::parameters, "DownloadWidgetArchive", "", "type", "text", "DownloadWidgetArchive: parameter 1 type: want text, got uuid"},
      {&Fixture::bodies, "PlanWidget", "", "required", "yes", "PlanWidget: body required: want yes, got no"},
      {&Fixture::bodies, "PatchWidget", "", "media", "application/json",
       "PatchWidget: body media: want application/json, got application/merge-patch+json"},
      {&Fixture::answers, "GetWidgetPicture", "304", "headers", "ETag", "GetWidgetPicture: answer 304 headers: want ETag, got Cache-Control,ETag"},
      {&Fixture::answers, "ReplaceWidgetTags", "200", "schema", "WidgetTag",
       "ReplaceWidgetTags: answer 200 schema: want WidgetTag, got list of WidgetTag"},
      {&Fixture::answers, "RestoreWidgets", "409", "kind", "-", "RestoreWidgets: answer 409 kind: want -, got problem"},
      {&Fixture::answers, "DeleteWidget", "204", "status", "200", "DeleteWidget: answer 204: want not declared, got declared"},
      {&Fixture::optional, "Widget", "", "members", "id", "schema Widget: optional members: want id, got audit,id"},
      {&Fixture::gates, "PlanWidget", "", "resource", "blockCapability",
       "PlanWidget: gate resource: want blockCapability, got documentIDCapability"},
      {&Fixture::gates, "GetWidgetConfig", "", "public", "no", "GetWidgetConfig: gate public: want no, got yes"},
      {&Fixture::connector, "GetWidget", "", "keyParameters", R"({"name":"id"})",
       R"(GetWidget: connector keyParameters: want {"name":"id"}, got {"name":"id","project":"projectId"})"},
      {&Fixture::connector, "PatchWidget", "", "operation", "CreateWidget", "PatchWidget: connector: want none, got an annotation"},
  };
  const json::Value doc = TestContract();
  const Fixture base = ReadFixture(Testdata() + "/contract/fixture");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // A new copy for this case, so that the changes do not add up.
    Fixture fx = base;
    Table& t = fx.*c.table;
    bool changed = false;
    for (auto& row : t.rows) {
      // The key is looked up in the table's first column, whichever it is: a schema name in the
      // optional table, an operation in the others used here.
      if (row.at(t.columns[0]) != c.key) continue;
      bool hit = c.match.empty();
      // Any cell may hold the match, so the value must be distinctive among the rows of its key;
      // the first row that has it is changed.
      for (const auto& [col, v] : row) hit = hit || v == c.match;
      if (!hit) continue;
      row[c.column] = c.value;
      changed = true;
      break;
    }
    // Without this a mistyped key or match would compare the unchanged fixture, and the missing
    // message would seem to be a fault of Compare.
    ASSERT_TRUE(changed);
    const Conformance got = Compare(doc, fx);
    bool found = false;
    // The expected text need only be among the failures, because one changed cell may lead to
    // several.
    for (const std::string& f : got.failures) found = found || f == c.want;
    EXPECT_TRUE(found) << Lines(got.failures);
  }
  // An operation without a fixture row, and a fixture row without an operation.
  Fixture fx = base;
  // The first row is that of DownloadWidgetArchive; its rows in the other tables stay.
  fx.operations.rows.erase(fx.operations.rows.begin());
  fx.operations.rows.push_back({{"operation", "ListGadgets"}, {"method", "GET"}, {"path", "/v1/gadgets"}, {"security", "bearer"}});
  const Conformance got = Compare(doc, fx);
  // The whole list is compared: an operation without a row yields this one message and none for
  // its parameters, answers or gate. The reverse, a row without an operation, is pending and no
  // failure.
  EXPECT_EQ(got.failures, std::vector<std::string>{"DownloadWidgetArchive: operation: want no fixture row, got in the document"});
  EXPECT_EQ(got.pending, std::vector<std::string>{"ListGadgets"});
}

}  // namespace
}  // namespace daze::apigen::test
