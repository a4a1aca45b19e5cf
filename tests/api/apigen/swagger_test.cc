// The embedded contract: canonical bytes, numbers as written, independent
// copies, and the loader's handling of references.
#include <gtest/gtest.h>

#include <string>

#include "api/apigen/swagger.h"
#include "base/json/json.h"
#include "support.h"
#include "testlib/testpaths.h"

namespace daze::apigen {
namespace {

// Checks the two embedded contracts and the loader that turns such text into a document. This
// first test parses each contract, encodes it again with sorted keys and expects the same bytes,
// then compares them with the generated files. The later tests look at number and escape spelling,
// at the independence of loaded documents, at which "$ref" members the loader follows or refuses,
// and at the path cleaning that shows in its error messages.
TEST(Swagger, EmbeddedBytesAreTheirOwnSortedReEncoding) {
  for (std::string_view text : {ContractText(), testcontract::ContractText()}) {
    Result<json::Value> doc = json::Parse(text);
    ASSERT_TRUE(doc) << doc.error().message();
    Result<std::string> again = json::Encode(*doc, {.order = json::Order::kSorted});
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == text) << "the embedded document is not in canonical form";
  }
  // The generator's file and the embedded bytes are the same document.
  EXPECT_EQ(test::ReadFile(testpaths::Built("gen/api/apigen/openapi.json")), ContractText());
  EXPECT_EQ(test::ReadFile(testpaths::Built("gen/apigen_test/openapi.json")), testcontract::ContractText());
}

TEST(Swagger, NumbersAndEscapesStayAsWritten) {
  const std::string_view text = testcontract::ContractText();
  EXPECT_NE(text.find(R"("default":1.50,"maximum":1.50,)"), std::string_view::npos);
  EXPECT_NE(text.find(R"(Shown as \u003cb\u003ebold\u003c/b\u003e \u0026 plain.)"), std::string_view::npos);
  json::Value doc = test::TestContract();
  const json::Value& ratio = doc["components"]["schemas"]["WidgetInput"]["properties"]["ratio"];
  EXPECT_EQ(ratio["maximum"].number_text(), "1.50");
}

TEST(Swagger, EveryCallYieldsADocumentOfItsOwn) {
  Result<json::Value> a = GetSwagger();
  Result<json::Value> b = GetSwagger();
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  // Only the first document is changed, once by removal and once by replacement. If calls shared
  // storage, the second would lose its servers or show the new title.
  EXPECT_TRUE(a->Erase("servers"));
  a->Set("info", json::Object{{"title", "changed"}});
  EXPECT_TRUE(b->Contains("servers"));
  EXPECT_EQ(b->Get("info").Get("title").string_or(""), "nuv API");
  Result<json::Value> c = GetSwagger();
  ASSERT_TRUE(c);
  // A document fetched after the changes still equals the untouched one, so the edits did not
  // reach whatever later calls are built from.
  EXPECT_TRUE(*c == *b);
}

TEST(Swagger, LoaderRefusesReferencesOutsideTheDocument) {
  struct Case {
    std::string ref;
    std::string want;
  };
  // File references fail with the cleaned path and without the fragment: "./a//b/../c.json#/x"
  // drops the dot, the doubled slash and the b/.. pair and is reported as a/c.json. References
  // starting with # fail with the whole reference instead.
  const Case cases[] = {
      {"other.json#/components/schemas/X", "path not found: other.json"},
      {"./a//b/../c.json#/x", "path not found: a/c.json"},
      {"schemas/./x.json/", "path not found: schemas/x.json"},
      {"../up/x.json", "path not found: ../up/x.json"},
      {"/abs/../../x.json#/y", "path not found: /x.json"},
      {"#/components/schemas/Missing", "bad reference #/components/schemas/Missing: no such member"},
      {"#/components/schemas/Thing/properties/5", "bad reference #/components/schemas/Thing/properties/5: no such member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    const std::string doc = R"({"components":{"schemas":{"Thing":{"type":"object","properties":{"a~b":{"type":"string"}}},)"
                            R"("Use":{"allOf":[{"$ref":")" + c.ref + R"("}]}}}})";
    Result<json::Value> loaded = LoadDocument(doc);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.want);
  }
  // References inside the document resolve, escaped tokens included.
  Result<json::Value> ok = LoadDocument(
      R"({"a":{"b/c":{"x~y":[1,{"z":2}]}},"r":{"$ref":"#/a/b~1c/x~0y/1/z"},"s":{"$ref":"#"}})");
  // In the first reference ~1 stands for a slash and ~0 for a tilde, so the path goes through
  // "b/c" and "x~y", takes element 1 of the array and ends at z, which is 2. A bare # names the
  // whole document.
  EXPECT_TRUE(ok) << ok.error().message();
  // Extensions and literal values may hold a "$ref" member of their own.
  Result<json::Value> data = LoadDocument(
      R"({"x-tool":{"inputSchema":{"$ref":"#/$defs/a"}},"s":{"default":{"$ref":"x.json"},"enum":[{"$ref":"y"}]}})");
  // None of these targets exists, so loading succeeds only if the loader leaves them alone.
  EXPECT_TRUE(data) << data.error().message();
  // A property named like a keyword is still a schema.
  Result<json::Value> prop = LoadDocument(R"({"s":{"properties":{"default":{"$ref":"#/missing"}}}})");
  // Here "default" is a property name below "properties", so its value is checked as a schema and
  // the missing target is reported.
  ASSERT_FALSE(prop);
  EXPECT_EQ(prop.error().message(), "bad reference #/missing: no such member");
  EXPECT_FALSE(LoadDocument("{\"a\":"));
}

// A relative path keeps the .. steps it cannot cancel, as "a/../.." becomes "..", while a rooted
// path drops them at the root, as "/../a" becomes "/a".
TEST(Swagger, CleanPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},         {"a//b", "a/b"},     {"./a/./b/", "a/b"},    {"a/../..", ".."},
      {"/../a", "/a"},   {"a/b/../../c", "c"}, {"/", "/"},            {"..//x/", "../x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace daze::apigen
