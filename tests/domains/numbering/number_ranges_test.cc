// Number ranges over HTTP: creating the three rules of the demo set-up,
// the one range per kind, the list order, update and delete of missing
// ranges, and the preview and test runs that store nothing.
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "base/json/writer.h"
#include "testlib/logcapture.h"

namespace daze::frame::test {
namespace {

// Drives the number-range endpoints through Call and checks the answers against row counts read
// with Scalar. DemoRules holds the shared sample rules; RangeBody turns one into a create or
// update request and RuleTestBody into a test run. Preview and test runs must leave the tables
// empty. The last two tests carry a throwing rule into issuing an invoice and creating a project,
// then replace it and expect the first number, which shows that the failed attempt used none up.
struct Rule {
  std::string kind;
  std::string script;
  std::string state;  // JSON
  std::string test_name;
  std::string test_code;
};

// Built once on first use and handed out by reference, so a test that wants a variant copies the
// rule first. The order is that of the kinds' names, which the list test relies on when it creates
// them in reverse.
const std::vector<Rule>& DemoRules() {
  static const std::vector<Rule> rules = {
      {"invoice",
       "var seq = bump(year);\n"
       "return state.prefix + \"/\" + year + \"/\" + pad(month, 2) + \"/\" + pad(seq, 5);",
       R"({"prefix":"RE","counters":{}})", "year, month and five-digit counter",
       "var name = generate({issue_date: \"2032-11-03\", state: {prefix: \"RE\", counters: {\"2032\": 103}}}).name;\n"
       "assert(name == \"RE/2032/11/00104\");"},
      {"project",
       "var seq = bump(year);\n"
       "return {name: state.prefix + \"-\" + (\"\" + year).substring(2) + pad(seq, 3), rank: year * 1000 + seq};",
       R"({"prefix":"P","counters":{}})", "prefix, two-digit year and three-digit counter",
       "var name = generate({issue_date: \"2032-11-03\", state: {prefix: \"P\", counters: {\"2032\": 4}}}).name;\n"
       "assert(name == \"P-32005\");"},
      {"protocol_item",
       "var code = context.category_code || \"\";\n"
       "state.groups = state.groups || {};\n"
       "if (!state.groups[code]) {\n"
       "  state.group_count = (state.group_count || 0) + 1;\n"
       "  state.groups[code] = state.group_count;\n"
       "}\n"
       "var seq = bump(code);\n"
       "return {name: code + seq, rank: state.groups[code] * 1000000 + seq};",
       "{}", "the category groups, then counts",
       "var first = generate({scope: \"p1\", context: {category_code: \"a\"}});\n"
       "assert(first.name == \"a1\");\n"
       "var second = generate({scope: \"p1\", context: {category_code: \"b\"}, state: first.state});\n"
       "assert(second.name == \"b1\");\n"
       "assert(first.rank != \"\");"},
  };
  // Worked through, invoice: counter 103 is bumped to 104 and padded to 00104, giving
  // RE/2032/11/00104. Project: 4 becomes 5, the year is cut to 32, giving P-32005 with rank
  // 2032005. Protocol item: category a becomes group 1 and gives a1 with rank 1000001; b, run on
  // the state returned by the first call, becomes group 2 and gives b1 with rank 2000001, so items
  // sort by group before count.
  return rules;
}

// The body of a create or update: no assistant intent, one test.
std::string RangeBody(const Rule& r) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Key("aiIntent").Null().Field("kind", r.kind).Field("script", r.script);
  // The state is already JSON text and goes in raw; written as a field it would arrive as a quoted
  // string and not as an object.
  w.Key("state").Raw(r.state);
  w.Key("tests").BeginArray().BeginObject().Field("code", r.test_code).Field("name", r.test_name).EndObject().EndArray();
  w.EndObject();
  return out;
}

// Carries neither kind nor state: the test code inside the rule passes its own issue date, scope
// and state to generate.
std::string RuleTestBody(const Rule& r) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Field("script", r.script);
  w.Key("tests").BeginArray().BeginObject().Field("code", r.test_code).Field("name", r.test_name).EndObject().EndArray();
  w.EndObject();
  return out;
}

using NumberRangesAPI = APITest;

TEST_F(NumberRangesAPI, CreateOnePerKindListInKindOrder) {
  // Created in reverse so that the list order is the store's, not ours.
  std::vector<std::string> created;
  for (auto it = DemoRules().rbegin(); it != DemoRules().rend(); ++it) {
    Answer a = Call("POST", "/v1/number-ranges", RangeBody(*it));
    ASSERT_EQ(a.status, 201) << it->kind << ": " << a.detail();
    EXPECT_EQ(a.body.Get("kind").string_or(""), it->kind);
    EXPECT_EQ(a.body.Get("script").string_or(""), it->script);
    EXPECT_EQ(a.body.Get("tests").At(0).Get("name").string_or(""), it->test_name);
    EXPECT_TRUE(a.body.Get("aiIntent").is_null());
    EXPECT_TRUE(a.body.Get("audit").Get("createdAt").is_string());
    created.emplace_back(a.body.Get("id").string_or(""));
  }
  // The invoice range exists by now, so the same body a second time breaks the rule of one range
  // per kind and must come back as a conflict.
  Answer again = Call("POST", "/v1/number-ranges", RangeBody(DemoRules()[0]));
  EXPECT_EQ(again.brief(), "409 unique constraint violated");
  EXPECT_EQ(again.code(), "conflict");

  Answer list = Call("GET", "/v1/number-ranges");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body.Get("total").as_int64(), 3);
  // No limit was asked for, so 50 is the default page size.
  EXPECT_EQ(list.body.Get("limit").as_int64(), 50);
  const json::Value& items = list.body.Get("items");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items.At(0).Get("kind").string_or(""), "invoice");
  EXPECT_EQ(items.At(1).Get("kind").string_or(""), "project");
  EXPECT_EQ(items.At(2).Get("kind").string_or(""), "protocol_item");
  EXPECT_EQ(items.At(0).Get("state").Get("prefix").string_or(""), "RE");

  // Offset 2 skips invoice and project. The total still counts all three ranges while the page
  // holds one, so a client can work out how many pages there are.
  Answer page = Call("GET", "/v1/number-ranges?limit=1&offset=2");
  EXPECT_EQ(page.body.Get("total").as_int64(), 3);
  ASSERT_EQ(page.body.Get("items").size(), 1u);
  EXPECT_EQ(page.body.Get("items").At(0).Get("kind").string_or(""), "protocol_item");
}

TEST_F(NumberRangesAPI, UpdateAndDelete) {
  Answer a = Call("POST", "/v1/number-ranges", RangeBody(DemoRules()[0]));
  ASSERT_EQ(a.status, 201) << a.detail();
  const std::string id(a.body.Get("id").string_or(""));
  // Kept to compare after the update, which may change script and state but not the id or the time
  // of creation.
  const std::string created(a.body.Get("audit").Get("createdAt").string_or(""));

  Rule changed = DemoRules()[0];
  changed.state = R"({"prefix":"AR","counters":{}})";
  changed.script = "return 'x';";
  Answer u = Call("PUT", "/v1/number-ranges/" + id, RangeBody(changed));
  ASSERT_EQ(u.status, 200) << u.detail();
  EXPECT_EQ(u.body.Get("id").string_or(""), id);
  EXPECT_EQ(u.body.Get("script").string_or(""), "return 'x';");
  EXPECT_EQ(u.body.Get("state").Get("prefix").string_or(""), "AR");
  EXPECT_EQ(u.body.Get("audit").Get("createdAt").string_or(""), created);

  // Moving it to a kind another range holds.
  ASSERT_EQ(Call("POST", "/v1/number-ranges", RangeBody(DemoRules()[1])).status, 201);
  changed.kind = "project";
  EXPECT_EQ(Call("PUT", "/v1/number-ranges/" + id, RangeBody(changed)).brief(), "409 unique constraint violated");

  // A well-formed id that no row has, so the 404 is about the missing range and not about a
  // malformed id. The body sent with it has the kind protocol_item, which is still free here, so
  // no conflict can get in the way.
  const std::string missing = ids::New();
  EXPECT_EQ(Call("PUT", "/v1/number-ranges/" + missing, RangeBody(DemoRules()[2])).status, 404);
  EXPECT_EQ(Call("DELETE", "/v1/number-ranges/" + missing).status, 404);
  // The invoice and project ranges are left: the update of a missing id did not create one, and
  // the refused change of kind removed none. Scalar gives text, hence the quoted number.
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range"), "2");

  EXPECT_EQ(Call("DELETE", "/v1/number-ranges/" + id).status, 204);
  // Deleting the same range again finds nothing, so a repeated delete is answered with 404 and not
  // with another 204.
  EXPECT_EQ(Call("DELETE", "/v1/number-ranges/" + id).status, 404);
  EXPECT_EQ(Call("GET", "/v1/number-ranges").body.Get("total").as_int64(), 1);
}

TEST_F(NumberRangesAPI, TestRunsTheDemoRulesGreen) {
  for (const Rule& r : DemoRules()) {
    Answer a = Call("POST", "/v1/number-ranges/test", RuleTestBody(r));
    ASSERT_EQ(a.status, 200) << r.kind << ": " << a.detail();
    EXPECT_EQ(a.body.Get("passed").as_bool(), true) << r.kind;
    ASSERT_EQ(a.body.Get("results").size(), 1u);
    EXPECT_EQ(a.body.Get("results").At(0).Get("name").string_or(""), r.test_name);
    EXPECT_TRUE(a.body.Get("results").At(0).Get("error").is_null());
  }
  // A failing assertion is reported, not refused.
  Rule wrong = DemoRules()[0];
  // With empty counters the rule yields RE/2032/11/00001, which is not "no", so the assertion
  // throws while the script runs. The request itself was fine, hence status 200 with passed false
  // and an error of kind runtime.
  wrong.test_code = "assert(generate({issue_date: \"2032-11-03\", state: {prefix: \"RE\", counters: {}}}).name == \"no\");";
  Answer failed = Call("POST", "/v1/number-ranges/test", RuleTestBody(wrong));
  ASSERT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body.Get("passed").as_bool(), false);
  EXPECT_EQ(failed.body.Get("results").At(0).Get("error").Get("kind").string_or(""), "runtime");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range"), "0");
}

TEST_F(NumberRangesAPI, PreviewRunsTheRuleAndStoresNothing) {
  // The script sits inside JSON inside a C++ string, so its quotes and line break are escaped
  // twice: C++ removes one layer and the JSON parser the other.
  const std::string body = std::string(R"({"issueDate":"2032-11-03","kind":"invoice","state":{"prefix":"RE","counters":{"2032":41}},"script":)") +
                           "\"var seq = bump(year);\\nreturn state.prefix + \\\"/\\\" + year + \\\"/\\\" + pad(seq, 5);\"}";
  Answer a = Call("POST", "/v1/number-ranges/preview", body);
  ASSERT_EQ(a.status, 200) << a.detail();
  // The counter for 2032 comes in as 41, bump makes it 42, and padding to five digits gives 00042.
  EXPECT_EQ(a.body.Get("number").string_or(""), "RE/2032/00042");
  // The rule returns a plain string; a rank appears when a rule returns an object that has one.
  EXPECT_TRUE(a.body.Get("rank").is_null());
  // The advanced counter travels back in the answer only, so the caller sees what the next state
  // would be while both tables stay empty.
  EXPECT_EQ(a.body.Get("state").Get("counters").Get("2032").as_int64(), 42);
  EXPECT_TRUE(a.body.Get("error").is_null());

  Answer broken = Call("POST", "/v1/number-ranges/preview",
                       R"({"issueDate":"2032-11-03","kind":"project","state":{},"script":"return {name: ;"})");
  // A script that does not parse is a result of the preview and not a bad request: status 200, no
  // number, and the error's kind tells syntax from runtime.
  ASSERT_EQ(broken.status, 200) << broken.detail();
  EXPECT_TRUE(broken.body.Get("number").is_null());
  EXPECT_EQ(broken.body.Get("error").Get("kind").string_or(""), "syntax");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state"), "0");
}

TEST_F(NumberRangesAPI, AnIssueWhoseRuleThrowsNamesTheRangeAndTheRulesMessage) {
  Answer on = Call("PUT", "/v1/org/config",
                   R"({"capabilities":{"projects":true,"companies":true,"documents":true,"invoicing":true}})");
  ASSERT_EQ(on.status, 200) << on.detail();
  const std::string project = NewProject("Rohbau Nord");
  // The date matters: it makes month 3, the one case in which the rule below throws.
  Answer invoice = NewInvoice(project);  // dated 2025-03-01
  ASSERT_EQ(invoice.status, 201) << invoice.detail();
  const std::string id(invoice.body.Get("id").string_or(""));

  const std::string throwing =
      R"({"kind":"invoice","state":{},"tests":[],"script":)"
      R"("if (month == 3) throw new Error(\"no invoices in March\");\nreturn \"R-\" + pad(bump(year), 3);"})";
  // The range is accepted although its rule throws for March. It comes with no tests, and the
  // error shows up first when an invoice is issued.
  Answer range = Call("POST", "/v1/number-ranges", throwing);
  ASSERT_EQ(range.status, 201) << range.detail();
  const std::string range_id(range.body.Get("id").string_or(""));

  std::string logged;
  Answer refused;
  {
    // The capture lives for this one request, so log lines from the set-up cannot satisfy or upset
    // the checks. The text is copied out before the block ends, into a string declared outside it.
    testlib::LogCapture log;
    refused = Call("POST", "/v1/invoices/" + id + "/issue");
    logged = log.Text();
  }
  // Logged as every internal problem: at ERROR, not below it.
  EXPECT_NE(logged.find("level=ERROR msg=\"internal error\""), std::string::npos) << logged;
  EXPECT_EQ(logged.find("level=WARN"), std::string::npos) << logged;
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.code(), "internal_error");
  EXPECT_EQ(refused.detail(), "the numbering rule of number range \"invoice\" (" + range_id +
                                  ") failed: The script stopped with an error while it ran. (line 1): "
                                  "Error: no invoices in March");
  // Nothing was issued and no number taken.
  Answer still = Call("GET", "/v1/invoices/" + id);
  EXPECT_EQ(still.body.Get("status").string_or(""), "open");
  EXPECT_TRUE(still.body.Get("number").is_null());
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state WHERE kind = 'invoice'"), "0");

  const std::string mended = R"({"kind":"invoice","state":{},"tests":[],"script":"return \"R-\" + pad(bump(year), 3);"})";
  // Replaces the script in the same range; the invoice is still open and can be issued again.
  ASSERT_EQ(Call("PUT", "/v1/number-ranges/" + range_id, mended).status, 200);
  Answer issued = Call("POST", "/v1/invoices/" + id + "/issue");
  ASSERT_EQ(issued.status, 200) << issued.detail();
  // With an empty state the first bump gives 1, padded to 001. R-002 would mean the refused
  // attempt had used up a number.
  EXPECT_EQ(issued.body.Get("number").string_or(""), "R-001");
}

TEST_F(NumberRangesAPI, AProjectWhoseRuleThrowsNamesTheRangeAndTheRulesMessage) {
  Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"companies":true}})");
  ASSERT_EQ(on.status, 200) << on.detail();
  const std::string throwing =
      R"({"kind":"project","state":{},"tests":[],"script":)"
      R"("throw new Error(\"projects are numbered by hand this year\");"})";
  Answer range = Call("POST", "/v1/number-ranges", throwing);
  ASSERT_EQ(range.status, 201) << range.detail();
  const std::string range_id(range.body.Get("id").string_or(""));

  std::string logged;
  Answer refused;
  {
    testlib::LogCapture log;
    // A project gets its number while it is being created, so here the throwing rule stops the
    // creation itself, whereas the invoice above already existed and just stayed open.
    refused = Call("POST", "/v1/projects", R"({"name":"Rohbau Nord"})");
    logged = log.Text();
  }
  // Logged as every internal problem: at ERROR, not below it.
  EXPECT_NE(logged.find("level=ERROR msg=\"internal error\""), std::string::npos) << logged;
  EXPECT_EQ(logged.find("level=WARN"), std::string::npos) << logged;
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.code(), "internal_error");
  EXPECT_EQ(refused.detail(), "the numbering rule of number range \"project\" (" + range_id +
                                  ") failed: The script stopped with an error while it ran. (line 1): "
                                  "Error: projects are numbered by hand this year");
  // Nothing was stored and no number taken.
  EXPECT_EQ(Scalar("SELECT count(*) FROM project"), "0");
  // No counter row may remain either, or the numbering would start with a gap once the rule works.
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state WHERE kind = 'project'"), "0");

  const std::string mended = R"({"kind":"project","state":{},"tests":[],"script":"return \"P-\" + pad(bump(year), 3);"})";
  ASSERT_EQ(Call("PUT", "/v1/number-ranges/" + range_id, mended).status, 200);
  Answer created = Call("POST", "/v1/projects", R"({"name":"Rohbau Nord"})");
  ASSERT_EQ(created.status, 201) << created.detail();
  // The same request now succeeds, and the first bump on the empty state gives P-001.
  EXPECT_EQ(created.body.Get("number").string_or(""), "P-001");
}

}  // namespace
}  // namespace daze::frame::test
