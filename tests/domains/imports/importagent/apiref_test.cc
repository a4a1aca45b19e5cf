// The API reference over the embedded contract and over small documents that
// show the rendering rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {
namespace {

// A text that does not parse fails the test but still gives a default value, so the failed result
// is never dereferenced and the caller can go on.
json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << v.error().message();
  return v ? *v : json::Value();
}

TEST(APIReference, ListsWritingOperationsAndSearches) {
  // A query of blanks counts as no filter, so every listed operation matches and the limit
  // applies.
  auto all = ListOperations("  ");
  ASSERT_TRUE(all) << all.error().message();
  auto& [ops, cut] = *all;
  // The second member tells that more operations matched than the list may hold; the list itself
  // is then exactly full.
  EXPECT_TRUE(cut);
  ASSERT_EQ(ops.size(), kMaxListedOperations);
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_TRUE(ops[i].Method == "POST" || ops[i].Method == "PUT") << ops[i].Path;
    if (i > 0) {
      // Order is by path, then by method, so POST comes before PUT on the same path. The
      // comparison is strict, which also rules out duplicates.
      EXPECT_TRUE(ops[i - 1].Path < ops[i].Path || (ops[i - 1].Path == ops[i].Path && ops[i - 1].Method < ops[i].Method));
    }
  }

  // The method is not searched: creating an employee is no hit for "post".
  auto post = ListOperations("post");
  ASSERT_TRUE(post);
  // Only this one operation is ruled out; the list itself need not be empty.
  for (const auto& op : post->first) EXPECT_FALSE(op.Path == "/v1/employees" && op.Method == "POST");
  // The leading blank and the capitals show that the query is trimmed and matched without regard
  // to case.
  auto employees = ListOperations(" EMPLOYEE");
  ASSERT_TRUE(employees);
  EXPECT_FALSE(employees->second);
  bool create = false;
  for (const auto& op : employees->first) create = create || (op.Path == "/v1/employees" && op.Method == "POST");
  EXPECT_TRUE(create);
  auto none = ListOperations("no-such-thing-anywhere");
  ASSERT_TRUE(none);
  // A query without hits is a success with an empty list, not an error.
  EXPECT_TRUE(none->first.empty());
}

TEST(APIReference, DescribesOperationsOfTheContract) {
  // The method is trimmed and raised to capitals before the lookup, and the answer carries the
  // cleaned form.
  auto d = DescribeOperation(" post ", "/v1/employees/{employeeId}/leave-evidence");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ((*d)["method"], json::Value("POST"));
  EXPECT_EQ((*d)["path"], json::Value("/v1/employees/{employeeId}/leave-evidence"));
  EXPECT_FALSE((*d)["operationId"].string_or("").empty());
  ASSERT_TRUE((*d)["parameters"].is_array());
  EXPECT_EQ((*d)["parameters"].At(0)["in"], json::Value("path"));

  struct Failing {
    std::string method, path, error;
  };
  // The first path writes {id} where the contract has {employeeId}, and still the method is
  // refused, not the path: placeholder names do not count in the match. Both messages quote the
  // path as the caller wrote it.
  for (const auto& f : std::vector<Failing>{
           {"DELETE", "/v1/employees/{id}/leave-evidence", R"(DELETE is not allowed on "/v1/employees/{id}/leave-evidence")"},
           {"get", "/x", R"(the API has no path "/x"; list_api finds the paths it has)"},
       }) {
    auto r = DescribeOperation(f.method, f.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), f.error);
  }

  // A list answer at depth 2: the element schema is only named.
  auto list = DescribeOperation("GET", "/v1/employees");
  ASSERT_TRUE(list);
  const json::Value& response = (*list)["response"];
  EXPECT_EQ(response["status"], json::Value("200"));
  // The first "items" is the property of the answer that holds the list, the second is the JSON
  // Schema keyword for the element of an array.
  const json::Value& element = response["schema"]["properties"]["items"]["items"];
  EXPECT_FALSE(element["schema"].string_or("").empty()) << json::Encode(response).value_or("");
  EXPECT_EQ(element["type"], json::Value("object"));
  EXPECT_EQ(element["truncated"], json::Value(true));
  // Exactly schema, type and truncated: no properties may slip in below the depth limit.
  EXPECT_EQ(element.size(), 3u);

  auto pdf = DescribeOperation("GET", "/v1/documents/{id}/pdf");
  ASSERT_TRUE(pdf);
  // An answer without a JSON schema leaves the key out altogether, so Find gives a null pointer.
  EXPECT_EQ(pdf->Find("response"), nullptr);
}

TEST(APIReference, RendersSchemas) {
  // 30 values, more than the 24 that a rendered enum keeps.
  std::string enums;
  for (int i = 0; i < 30; ++i) enums += (i ? "," : "") + std::string("\"v") + std::to_string(i) + "\"";
  std::string many;
  // 61 properties, one over the limit. The numbers are padded to two digits, so p00 to p60 sort
  // alphabetically as they do by number, and p60 is last in either order.
  for (int i = 0; i < 61; ++i) many += (i ? "," : "") + std::string("\"p") + (i < 10 ? "0" : "") + std::to_string(i) + "\":{\"type\":\"string\"}";
  // The path declares its id parameter once for both methods. The reference to Gone points at
  // nothing, and Node refers to itself through child, so that a missing target and a cycle are
  // both covered.
  auto ref = APIReference::FromDocument(Parse(R"({
    "paths": {
      "/v1/nodes/{id}": {
        "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "string", "format": "uuid"}}],
        "put": {
          "operationId": "putNode", "summary": "Replace a node", "description": ")" + std::string(230, 'd') + R"(",
          "parameters": [{"$ref": "#/components/parameters/Dry"}, {"$ref": "#/components/parameters/Gone"}],
          "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Node"}}}},
          "responses": {"200": {"description": "x", "content": {"application/pdf": {}}},
                        "201": {"description": "x", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Wide"}}}}}
        },
        "post": {
          "requestBody": {"content": {"multipart/form-data": {"schema": {"type": "object"}}}},
          "responses": {"204": {"description": "none"}}
        }
      }
    },
    "components": {
      "parameters": {"Dry": {"name": "dry", "in": "query", "schema": {"type": ["boolean", "null"]}}},
      "schemas": {
        "Node": {"type": "object", "required": ["kind"], "properties": {
          "kind": {"type": "string", "enum": [)" + enums + R"(]},
          "child": {"$ref": "#/components/schemas/Node"},
          "label": {"allOf": [{"$ref": "#/components/schemas/Label"}], "description": "own words"},
          "either": {"oneOf": [{"type": "string"}, {"type": "integer"}]}
        }},
        "Label": {"type": "string", "description": "a label", "nullable": true},
        "Wide": {"type": "object", "properties": {)" + many + R"(}}
      }
    }
  })"));
  // The document writes {id}; the other name in the braces must still find the path.
  auto d = ref.Describe("PUT", "/v1/nodes/{nodeId}");
  ASSERT_TRUE(d) << d.error().message();
  // 230 characters are cut to 220, and the three dots come on top of that.
  EXPECT_EQ((*d)["description"], json::Value(std::string(220, 'd') + "..."));
  // Parameters of the path come before those of the operation, and the unresolved Gone is dropped
  // without an error. A missing "required" is rendered as false, a list of types is joined with a
  // bar, and the format is left out.
  EXPECT_EQ((*d)["parameters"], Parse(R"([{"name":"id","in":"path","required":true,"type":"string"},
                                          {"name":"dry","in":"query","required":false,"type":"boolean|null"}])"));
  const json::Value& node = (*d)["request"];
  EXPECT_EQ(node["schema"], json::Value("Node"));
  EXPECT_EQ(node["required"], Parse(R"(["kind"])"));
  EXPECT_EQ(node["properties"]["kind"]["enum"].size(), 24u);
  // The cycle ends at the first return to Node: the child is named and marked, not expanded again.
  EXPECT_EQ(node["properties"]["child"], Parse(R"({"schema":"Node","recursive":true})"));
  // An allOf of one reference is folded into the property. Its own description wins over "a
  // label", while type and nullable come from Label.
  EXPECT_EQ(node["properties"]["label"], Parse(R"({"description":"own words","schema":"Label","type":"string","nullable":true})"));
  EXPECT_EQ(node["properties"]["either"]["oneOf"], Parse(R"([{"type":"string"},{"type":"integer"}])"));
  // The first success status decides, though a later one would have a schema.
  EXPECT_EQ(d->Find("response"), nullptr);

  auto post = ref.Describe("post", "/v1/nodes/{x}");
  ASSERT_TRUE(post);
  // For a body that is not JSON only the content type is given, and its schema is left out.
  EXPECT_EQ((*post)["request"], Parse(R"({"contentType":"multipart/form-data"})"));
  // This operation declares no parameters, so the one that remains is the id of the path.
  EXPECT_EQ(post->Find("parameters")->size(), 1u);

  // Wide answers: 60 properties and the mark.
  auto wide = APIReference::FromDocument(Parse(R"({"paths":{"/w":{"get":{"responses":{"200":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Wide"}}}}}}}},
    "components":{"schemas":{"Wide":{"type":"object","properties":{)" + many + R"(}}}}})"));
  auto w = wide.Describe("GET", "/w");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ((*w)["response"]["schema"]["properties"].size(), 60u);
  EXPECT_EQ((*w)["response"]["schema"]["moreProperties"], json::Value(true));
  // The property over the limit is the last one, so the first 60 are kept.
  EXPECT_EQ((*w)["response"]["schema"]["properties"].Find("p60"), nullptr);
}

}  // namespace
}  // namespace daze::importagent
