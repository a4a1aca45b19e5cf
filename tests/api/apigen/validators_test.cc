// The two pinned validators over the generated documents: the shipped contract
// and the test contract pass; known faults are caught. A missing validator
// fails these tests (check.sh exits 3), never skips them.
#include <gtest/gtest.h>

#include <string>

#include "api/apigen/swagger.h"
#include "base/json/json.h"
#include "support.h"
#include "testlib/testpaths.h"

namespace daze::apigen::test {
namespace {

// Hands a document file to the check script through bash and judges it by exit status and output.
// The first test expects status 0 for both generated documents. The second swaps the paths of a
// freshly loaded test contract for a small faulty set, writes the result to a temporary folder and
// expects status 1 together with the text that names the fault.
RunResult Check(const std::string& file) { return RunCommand({"bash", testpaths::Source("tools/contractcheck/check.sh"), file}); }

TEST(Validators, ShippedAndTestContractPass) {
  for (const std::string& doc : {testpaths::Built("gen/api/apigen/openapi.json"), testpaths::Built("gen/apigen_test/openapi.json")}) {
    RunResult run = Check(doc);
    EXPECT_EQ(run.status, 0) << doc << "\n" << run.output;
  }
}

TEST(Validators, KnownFaultsAreCaught) {
  struct Case {
    std::string name;
    std::string paths;  // replaces the test contract's paths
    std::string want;
  };
  // A default response that resolves within the contract's own components. Cases that include it
  // have a response to show, so the fault under test stands out.
  const std::string problem = R"("default":{"$ref":"#/components/responses/Problem"})";
  const Case cases[] = {
      {"path parameter without required",
       R"({"/v1/a/{id}":{"get":{"operationId":"GetA","parameters":[{"name":"id","in":"path","schema":{"type":"string"}}],"responses":{)" +
           problem + "}}}}",
       "must have required property 'required'"},
      {"operationId twice",
       R"({"/v1/a":{"get":{"operationId":"GetA","responses":{)" + problem +
           R"(}}},"/v1/b":{"get":{"operationId":"GetA","responses":{)" + problem + "}}}}",
       "operation-operationId-unique"},
      {"undeclared path parameter", R"({"/v1/a/{id}":{"get":{"operationId":"GetA","responses":{)" + problem + "}}}}",
       "path-parameters-defined"},
      {"unknown security scheme",
       R"({"/v1/a":{"get":{"operationId":"GetA","security":[{"apiKey":[]}],"responses":{)" + problem + "}}}}",
       "security-defined"},
      {"nullable without a type",
       R"({"/v1/a":{"get":{"operationId":"GetA","responses":{"200":{"description":"OK.","content":{"application/json":{"schema":{"allOf":[{"$ref":"#/components/schemas/Problem"}],"nullable":true}}}},)" +
           problem + "}}}}",
       "nullable-type-sibling"},
      {"unresolved reference",
       R"({"/v1/a":{"get":{"operationId":"GetA","responses":{"default":{"$ref":"#/components/responses/Nope"}}}}})",
       "no-unresolved-refs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value doc = TestContract();
    Result<json::Value> paths = json::Parse(c.paths);
    ASSERT_TRUE(paths) << c.paths;
    // Only the paths are replaced; the components stay, so references such as
    // #/components/responses/Problem still find their target while Nope does not.
    doc.Set("paths", std::move(paths).value());
    // The folder is created anew for each case and lives until the end of the loop body, after the
    // validators have read the file.
    TempDir dir;
    WriteFile(dir.File("doc.json"), json::Encode(doc, {.order = json::Order::kSorted}).value());
    RunResult run = Check(dir.File("doc.json"));
    // Exactly 1 is required, not just any failure: a missing validator (3) or a command that never
    // ran (-1) must not pass for a caught fault.
    EXPECT_EQ(run.status, 1) << run.output;
    // The status alone could come from some other fault, so the output must also hold the expected
    // rule name or message.
    EXPECT_NE(run.output.find(c.want), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace daze::apigen::test
