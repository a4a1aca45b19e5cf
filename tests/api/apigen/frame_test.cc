// The frame of the contract: top-level members, the shared parameters and the
// shared schemas the rest of the system relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/apigen/swagger.h"
#include "base/json/json.h"

namespace daze::apigen {
namespace {

// Keys come out in alphabetical order while arrays keep theirs, so an expected string lists its
// keys alphabetically wherever they stand in the document. An array compared this way is pinned in
// its order too.
std::string Enc(const json::Value& v) { return json::Encode(v, {.order = json::Order::kSorted}).value(); }

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<json::Value> d = GetSwagger();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on to look
    // into an empty doc_.
    ASSERT_TRUE(d) << d.error().message();
    doc_ = std::move(d).value();
  }
  // The reference points into doc_, which the fixture holds for the whole of one test; each test
  // gets a fixture and a document of its own.
  const json::Value& Schema(std::string_view name) { return doc_["components"]["schemas"][name]; }
  json::Value doc_;
};

TEST_F(Frame, TopLevel) {
  EXPECT_EQ(Enc(doc_["info"]), R"({"title":"nuv API","version":"0.1.0"})");
  EXPECT_EQ(Enc(doc_["openapi"]), R"("3.0.3")");
  EXPECT_EQ(Enc(doc_["servers"]), R"([{"url":"/"}])");
  EXPECT_EQ(Enc(doc_["security"]), R"([{"bearerAuth":[]}])");
  EXPECT_EQ(Enc(doc_["tags"]),
            R"([{"name":"parties"},{"name":"projects"},{"name":"work"},{"name":"commercial"},{"name":"archive"},)"
            R"({"name":"configuration"},{"name":"calendar"},{"name":"admin/import"},{"name":"admin/backup"},)"
            R"({"name":"mail"},{"name":"address"},{"name":"feedback"}])");
  EXPECT_EQ(Enc(doc_["components"]["securitySchemes"]),
            R"({"bearerAuth":{"bearerFormat":"JWT","scheme":"bearer","type":"http"}})");
  // Only the content member is compared, so the wording of the response's description is free to
  // change.
  const json::Value& problem = doc_["components"]["responses"]["Problem"];
  EXPECT_EQ(Enc(problem["content"]), R"({"application/problem+json":{"schema":{"$ref":"#/components/schemas/Problem"}}})");
}

TEST_F(Frame, SharedParameters) {
  struct Case {
    std::string name;
    // Keys stand in sorted order here, since the text is compared with what Enc returns.
    std::string want;  // without the description
  };
  // Spliced between two raw strings: the ID row becomes "$ref":"#/components/schemas/Identifier"
  // inside its schema.
  const std::string s = "#/components/schemas/";
  const Case cases[] = {
      {"ID", R"({"in":"path","name":"id","required":true,"schema":{"$ref":")" + s + R"(Identifier"}})"},
      {"UUIDOnlyID", R"({"in":"path","name":"id","required":true,"schema":{"$ref":")" + s + R"(UUIDv7"}})"},
      {"MailIdentityKind", R"({"in":"path","name":"kind","required":true,"schema":{"$ref":")" + s + R"(MailIdentityKind"}})"},
      {"Limit", R"({"in":"query","name":"limit","required":false,"schema":{"default":50,"format":"int64","maximum":500,"minimum":1,"type":"integer"}})"},
      {"Offset", R"({"in":"query","name":"offset","required":false,"schema":{"default":0,"format":"int64","minimum":0,"type":"integer"}})"},
      {"Fnmatch", R"({"in":"query","name":"fnmatch","required":false,"schema":{"maxLength":300,"type":"string"}})"},
      {"ProjectScope", R"({"in":"query","name":"projectId","required":false,"schema":{"$ref":")" + s + R"(Identifier"}})"},
      {"CompanyScope", R"({"in":"query","name":"companyId","required":false,"schema":{"$ref":")" + s + R"(Identifier"}})"},
      {"SubProjectScope", R"({"in":"query","name":"subProjectId","required":false,"schema":{"$ref":")" + s + R"(Identifier"}})"},
      {"EmployeeScope", R"({"in":"query","name":"employeeId","required":false,"schema":{"$ref":")" + s + R"(Identifier"}})"},
      {"DocumentScope", R"({"in":"query","name":"documentId","required":false,"schema":{"$ref":")" + s + R"(Identifier"}})"},
      {"DocumentTypeScope", R"({"in":"query","name":"docType","required":false,"schema":{"$ref":")" + s + R"(DocumentType"}})"},
      {"BlockSortOrderScope", R"({"in":"query","name":"sortOrder","required":false,"schema":{"format":"int64","minimum":0,"type":"integer"}})"},
      {"CategoryScope", R"({"in":"query","name":"categoryId","required":false,"schema":{"minLength":1,"type":"string"}})"},
      {"RoleScope", R"({"in":"query","name":"roleId","required":false,"schema":{"minLength":1,"type":"string"}})"},
      {"ExpectedUpdatedAt", R"({"in":"header","name":"X-Nuv-Expected-Updated-At","required":true,"schema":{"$ref":")" + s + R"(Instant"}})"},
  };
  const json::Value& params = doc_["components"]["parameters"];
  // The loop below only looks up names from the table. The count is what catches a parameter that
  // is in the document but has no row here, so a new shared parameter needs a new row.
  EXPECT_EQ(params.size(), std::size(cases));
  for (const Case& c : cases) {
    // A copy, because the description is erased from it and doc_ has to stay whole.
    json::Value p = params[c.name];
    EXPECT_TRUE(p["description"].is_string()) << c.name;
    p.Erase("description");
    EXPECT_EQ(Enc(p), c.want) << c.name;
  }
}

TEST_F(Frame, SharedSchemas) {
  // The fixed 7 is the version digit and [89ab] the variant digit of a UUID. Upper-case hex digits
  // do not match.
  EXPECT_EQ(Schema("UUIDv7")["pattern"].string_or(""),
            "^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  // The pattern fixes the shape alone: 2024-99-99 would match it.
  EXPECT_EQ(Schema("LocalDate")["pattern"].string_or(""), R"(^\d{4}-\d{2}-\d{2}$)");
  EXPECT_EQ(Schema("LocalDate")["format"].string_or(""), "date");
  // Runs from 00:00 to 23:59; 24:00 does not match, nor does a time with seconds.
  EXPECT_EQ(Schema("LocalTime")["pattern"].string_or(""), R"(^([01]\d|2[0-3]):[0-5]\d$)");
  EXPECT_EQ(Schema("Instant")["format"].string_or(""), "date-time");
  EXPECT_EQ(Enc(Schema("Identifier")["minLength"]), "1");

  const json::Value& audit = Schema("Audit");
  EXPECT_EQ(Enc(audit["readOnly"]), "true");
  EXPECT_EQ(Enc(audit["required"]), R"(["createdAt","updatedAt","updatedById"])");
  EXPECT_EQ(Enc(audit["additionalProperties"]), "false");
  // A nullable reference is written as the schema or an enumeration holding only null, because the
  // generator refuses members beside a $ref.
  EXPECT_EQ(Enc(audit["properties"]["updatedById"]["oneOf"]),
            R"([{"$ref":"#/components/schemas/UUIDv7"},{"enum":[null],"nullable":true,"type":"string"}])");

  const json::Value& problem = Schema("Problem");
  EXPECT_EQ(Enc(problem["additionalProperties"]), "false");
  // Required leaves out params and problems, which the member list below does contain.
  EXPECT_EQ(Enc(problem["required"]), R"(["type","title","status","detail","code"])");
  std::vector<std::string> members;
  // Members are collected in the order the parsed object holds them, so the comparison pins the
  // alphabetical order as well as the names.
  for (const json::Member& m : *problem["properties"].as_object()) members.push_back(m.key);
  EXPECT_EQ(members, (std::vector<std::string>{"code", "detail", "params", "problems", "status", "title", "type"}));
  EXPECT_EQ(Enc(Schema("RenderProblem")["required"]), R"(["node","message"])");
  EXPECT_EQ(Enc(Schema("DocumentType")["enum"]), R"(["invoice","protocol"])");
  // Claims are pinned by their count and the first constant name only; adding one means raising
  // this number.
  EXPECT_EQ(Schema("Claim")["enum"].size(), 12u);
  EXPECT_EQ(Enc(Schema("Claim")["x-enum-varnames"].At(0)), R"("ClaimBackupRead")");
}

}  // namespace
}  // namespace daze::apigen
