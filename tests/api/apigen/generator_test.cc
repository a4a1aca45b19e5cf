// The contract generator on small fragment sets: each refusal stops it with a
// line naming the fragment and the JSON pointer; a good set passes and is
// written in canonical form.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "testlib/testpaths.h"

namespace daze::apigen::test {
namespace {

// A group fragment that passes; the bad cases below change one thing of it.
constexpr std::string_view kGood = R"({
  "paths": {
    "/v1/things/{id}": {
      "parameters": [{"$ref": "#/components/parameters/ID"}],
      "get": {
        "operationId": "GetThing",
        "x-nuv-gate": {"claim": "none", "reason": "things are public to signed-in users"},
        "responses": {
          "200": {"description": "OK.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Thing"}}}},
          "default": {"$ref": "#/components/responses/Problem"}
        }
      }
    }
  },
  "components": {"schemas": {"Thing": {
    "type": "object", "additionalProperties": false, "required": ["name"], "x-house-note": "kept",
    "properties": {"name": {"type": "string", "maxLength": 80}, "price": {"type": "number", "maximum": 1.50},
                   "kind": {"type": "string", "enum": ["small-one", "big one"]}}
  }}}
})";

// Swaps the first occurrence only and leaves later ones as they are. A text that is not found
// fails the test but is returned unchanged, so that an edit to kGood which breaks a case's search
// text shows up here and not only as a missing refusal.
std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The check above is not fatal, so this guard is still needed: std::string::replace throws
  // std::out_of_range when given npos as its position.
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Runs the generator as a separate process, with the real frame and the given fragments. Fragments
// and the out folder both live in dir, so the caller must keep dir alive while it reads the
// results. The file name matters beyond finding the file: things.json leads to parts/things.h,
// part_things.cc and ThingsServer.
RunResult Generate(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& fragments) {
  // The namespace and the header path given here come back in the expectations below, as
  // "namespace x {" and as includes that start with x/. The frame comes first because the
  // fragments refer to its Problem response and its ID parameter.
  std::vector<std::string> argv = {DAZE_PYTHON, testpaths::Source("tools/apigen/apigen.py"), "--out", dir.File("out"),
                                   "--namespace", "x", "--header", "x/api.h",
                                   testpaths::Source("src/api/apigen/contract/frame.json")};
  // Fragments are passed in the order of the list. The cases with a duplicate rely on it: with
  // a.json before b.json, the diagnosis is expected to name b.json, where the second definition
  // stands.
  for (const auto& [name, content] : fragments) {
    WriteFile(dir.File(name), content);
    argv.push_back(dir.File(name));
  }
  return RunCommand(argv);
}

TEST(Generator, GoodSetPassesInCanonicalForm) {
  TempDir dir;
  RunResult run = Generate(dir, {{"things.json", std::string(kGood)}});
  // Fatal, with the generator's own output as the message: after a failed run there would be no
  // files worth reading, and each check below would fail without telling why.
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string doc = ReadFile(dir.File("out/openapi.json"));
  // The trailing zero is the point. A number that went through a floating-point value would come
  // out as 1.5, so this shows that the source text of the number is carried over.
  EXPECT_NE(doc.find(R"("maximum":1.50,)"), std::string::npos) << "numbers stay as written";
  EXPECT_NE(doc.find(R"("x-house-note":"kept")"), std::string::npos) << "extensions are carried";
  // kGood itself spans many lines, so this proves that the document is written anew on a single
  // line, without even a newline at its end.
  EXPECT_EQ(doc.find('\n'), std::string::npos);
  // The 14 characters are the opening brace, the quoted key of 12 and the colon. With sorted keys,
  // components comes before info, openapi and paths, whatever order the fragments use.
  EXPECT_EQ(doc.substr(0, 14), R"({"components":)");
  const std::string cc = ReadFile(dir.File("out/contract.cc"));
  EXPECT_NE(cc.find("namespace x {"), std::string::npos);
  EXPECT_NE(cc.find("ContractText()"), std::string::npos);
  // The C++: a header and a unit per fragment, the shared header, the parts'
  // slots, the route table and the umbrella header over them all.
  const std::string part = ReadFile(dir.File("out/parts/things.h"));
  EXPECT_NE(part.find("struct Thing {"), std::string::npos) << "a type of one part lives with it";
  // The constant joins the type, the property and the value: Thing, kind and small-one give
  // ThingKindSmallOne. The value keeps its spelling in the string. Values that differ only in
  // their separators therefore meet in one name, which a case further down has refused.
  EXPECT_NE(part.find("inline constexpr std::string_view ThingKindSmallOne = \"small-one\";"), std::string::npos);
  EXPECT_NE(part.find("#include \"x/shared.h\""), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("out/shared.h")).find("struct Problem"), std::string::npos) << "the frame's types are shared";
  // The unit of the part defines the operation, and the route table checked next only takes its
  // address. Both use the operationId unchanged as the C++ name.
  EXPECT_NE(ReadFile(dir.File("out/part_things.cc")).find("const ::daze::apigen::Operation ops::GetThing{"), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("out/routes.cc")).find("&ops::GetThing,"), std::string::npos);
  // One server interface per part, the macro declaring its operations, its
  // slot among the parts.
  EXPECT_NE(part.find("class ThingsServer {"), std::string::npos);
  // The searched text runs across a line end: the macro's first line closes with a continuation
  // backslash, and the first declaration follows on the next line, indented by two spaces.
  EXPECT_NE(part.find("#define X_THINGS_OPERATIONS \\\n  ::daze::apigen::Reply GetThing("), std::string::npos);
  const std::string servers = ReadFile(dir.File("out/servers.h"));
  EXPECT_NE(servers.find("class ThingsServer;"), std::string::npos);
  // Each slot is a pointer that starts out null, and the forward declaration checked above is
  // enough to declare it, so servers.h can name the interface without its full definition.
  EXPECT_NE(servers.find("  ThingsServer* Things = nullptr;"), std::string::npos);
  // Ties the operation to the interface by a member pointer, so the server method bears the
  // operationId as its name and the request type is that name followed by RequestObject.
  EXPECT_NE(ReadFile(dir.File("out/part_things.cc")).find("Serve<ThingsServer, 0, GetThingRequestObject, &ThingsServer::GetThing>"),
            std::string::npos);
  // The frame is treated as a part of its own and gets a unit like any fragment, though its types
  // go to the shared header.
  EXPECT_NE(ReadFile(dir.File("out/part_frame.cc")).find("types::Problem"), std::string::npos);
  const std::string h = ReadFile(dir.File("out/api.h"));
  EXPECT_NE(h.find("#include \"x/parts/things.h\""), std::string::npos);
  // The brace right after ThingsServer shows that it is the only base here: one fragment, one
  // server interface to inherit.
  EXPECT_NE(h.find("class StrictServerInterface : public ThingsServer {"), std::string::npos);
}

// A type that operations of two parts use goes to the shared header; one that
// a single part uses stays in that part's header, which the other part's
// unit does not include.
TEST(Generator, TypesOfSeveralPartsAreShared) {
  TempDir dir;
  // The second fragment uses Thing without defining it. That works because references are resolved
  // over all files together, and it is what makes Thing a type of two parts: GetThing answers with
  // it, and GetOther holds it in a property.
  RunResult run = Generate(dir, {{"things.json", std::string(kGood)}, {"others.json", R"({"paths": {"/v1/others": {"get": {
    "operationId": "GetOther", "x-nuv-gate": {"claim": "administrator"},
    "responses": {"200": {"description": "OK.", "content": {"application/json": {"schema": {
      "type": "object", "properties": {"thing": {"$ref": "#/components/schemas/Thing"}, "note": {"type": "string"}}}}}},
      "default": {"$ref": "#/components/responses/Problem"}}}}}})"}});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string shared = ReadFile(dir.File("out/shared.h"));
  const std::string things = ReadFile(dir.File("out/parts/things.h"));
  const std::string others = ReadFile(dir.File("out/parts/others.h"));
  EXPECT_NE(shared.find("struct Thing {"), std::string::npos);
  // The same struct was expected in this header in the test above, where things.json stood alone.
  // With a second user it moves to shared.h and is not repeated here.
  EXPECT_EQ(things.find("struct Thing {"), std::string::npos);
  // An object schema written in place has no name of its own, so one is built from the operation,
  // the status and the kind of body: GetOther, 200, JSONBody. Only this operation uses it, so it
  // stays out of shared.h and things.h, as the next two checks show.
  EXPECT_NE(others.find("struct GetOther200JSONBody {"), std::string::npos);
  EXPECT_EQ(shared.find("GetOther"), std::string::npos);
  EXPECT_EQ(things.find("GetOther"), std::string::npos);
  EXPECT_NE(others.find("class OthersServer {"), std::string::npos);
  EXPECT_EQ(others.find("ThingsServer"), std::string::npos);
  const std::string unit = ReadFile(dir.File("out/part_others.cc"));
  EXPECT_NE(unit.find("#include \"x/parts/others.h\""), std::string::npos);
  // Neither the other part's header nor the umbrella header is included by this unit. Including
  // x/api.h would bring in x/parts/things.h by a detour, which is why both are checked.
  EXPECT_EQ(unit.find("x/parts/things.h"), std::string::npos);
  EXPECT_EQ(unit.find("x/api.h"), std::string::npos);
}

// Each row breaks kGood in one respect, or adds a second file that clashes with it, and expects
// the matching diagnosis. A message reworded in the generator has to be reworded here too. Several
// rows depend on the exact spacing of kGood, since Replace searches for literal text.
TEST(Generator, RefusalsNameFragmentPointerAndFault) {
  // The name serves only for the trace; it plays no part in the run.
  struct Case {
    std::string name;
    // Pairs of file name and content, in command-line order. The name shows up in the diagnosis
    // and, as the part's name, in generated identifiers: a.json yields AServer, which is how one
    // row provokes a clash with an enumeration of that name.
    std::vector<std::pair<std::string, std::string>> fragments;
    // Searched for as a substring, so it can stop early. Some rows do, for instance at "(also in
    // ", where a path into the temporary folder would follow that differs from run to run.
    std::string want;  // the whole diagnosis after the fragment's folder
  };
  // Pointers follow the JSON Pointer rules, where a slash inside a key is written ~1: the path
  // /v1/things/{id} becomes ~1v1~1things~1{id}, and application/json becomes application~1json.
  // Array elements are named by their index from 0, so enum/1 is the second value. The clashes
  // come from turning names into identifiers: small-one and small_one both give SmallOne, the
  // properties name and Name both give Name, and GetThing with Params meets a schema called
  // GetThingParams. The clash of a part's interface belongs to no single place, so its pointer is
  // the bare #.
  const std::vector<Case> cases = {
      {"key twice in one file", {{"a.json", R"({"paths": {}, "paths": {}})"}}, "a.json: #/paths: key defined twice"},
      {"key twice across files",
       {{"a.json", std::string(kGood)}, {"b.json", R"({"components": {"schemas": {"Thing": {"type": "string"}}}})"}},
       "b.json: #/components/schemas/Thing: key defined twice (also in "},
      {"reference to another file",
       {{"a.json", Replace(kGood, "#/components/schemas/Thing", "other.json#/components/schemas/Thing")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/responses/200/content/application~1json/schema/$ref: "
       "$ref \"other.json#/components/schemas/Thing\" does not point into the document"},
      {"unresolved reference", {{"a.json", Replace(kGood, "#/components/parameters/ID", "#/components/parameters/Nope")}},
       "a.json: #/paths/~1v1~1things~1{id}/parameters/0/$ref: $ref \"#/components/parameters/Nope\" is not defined"},
      {"reference with members beside it",
       {{"a.json", Replace(kGood, R"({"$ref": "#/components/schemas/Thing"})",
                           R"({"$ref": "#/components/schemas/Thing", "nullable": true})")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/responses/200/content/application~1json/schema/nullable: "
       "a $ref with members beside it (write it as allOf)"},
      {"oneOf other than a schema or null",
       {{"a.json", Replace(kGood, R"({"$ref": "#/components/schemas/Thing"})",
                           R"({"oneOf": [{"$ref": "#/components/schemas/Thing"}, {"type": "string"}]})")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/responses/200/content/application~1json/schema/oneOf: "
       "oneOf must be [a schema, {\"type\": ..., \"nullable\": true, \"enum\": [null]}]"},
      {"null in an enumeration that is not nullable",
       {{"a.json", Replace(kGood, R"({"$ref": "#/components/schemas/Thing"})", R"({"type": "string", "enum": ["a", null]})")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/responses/200/content/application~1json/schema/enum: "
       "enum lists null only beside a type and \"nullable\": true"},
      {"default without a type",
       {{"a.json", Replace(kGood, R"({"type": "string", "maxLength": 80})",
                           R"({"allOf": [{"$ref": "#/components/schemas/Thing"}], "default": "x"})")}},
       "a.json: #/components/schemas/Thing/properties/name/default: default stands only beside a type"},
      {"enum without a type",
       {{"a.json", Replace(kGood, R"({"type": "string", "enum": ["small-one", "big one"]})",
                           R"({"enum": ["small-one", "big one"]})")}},
       "a.json: #/components/schemas/Thing/properties/kind/enum: enum stands only beside a type"},
      {"operation without operationId", {{"a.json", Replace(kGood, R"("operationId": "GetThing",)", "")}},
       "a.json: #/paths/~1v1~1things~1{id}/get: operation without operationId"},
      {"operation without gate",
       {{"a.json", Replace(kGood, R"("x-nuv-gate": {"claim": "none", "reason": "things are public to signed-in users"},)", "")}},
       "a.json: #/paths/~1v1~1things~1{id}/get: operation GetThing without x-nuv-gate"},
      {"claim none without reason",
       {{"a.json", Replace(kGood, R"(, "reason": "things are public to signed-in users")", "")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/x-nuv-gate: gate with claim \"none\" needs a reason"},
      {"reason beside a claim",
       {{"a.json", Replace(kGood, R"("claim": "none")", R"("claim": "people:read")")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/x-nuv-gate/reason: a reason stands only on a gate whose claim is \"none\""},
      {"unknown claim", {{"a.json", Replace(kGood, R"("claim": "none", "reason": "things are public to signed-in users")", R"("claim": "people:admin")")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/x-nuv-gate/claim: claim \"people:admin\" is neither \"none\", \"administrator\" nor domain:level"},
      {"public beside a claim",
       {{"a.json", Replace(kGood, R"("claim": "none", "reason": "things are public to signed-in users")",
                           R"("claim": "settings:read", "public": true)")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/x-nuv-gate/public: a public gate has claim \"none\""},
      {"capability beside public",
       {{"a.json", Replace(kGood, R"("reason": "things)", R"("public": true, "capability": "projects", "reason": "things)")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/x-nuv-gate/capability: nothing stands beside public but the claim"},
      {"resource beside administrator",
       {{"a.json", Replace(kGood, R"("claim": "none", "reason": "things are public to signed-in users")",
                           R"("claim": "administrator", "resource": ["blockCapability"])")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/x-nuv-gate/resource: nothing stands beside administrator but the claim"},
      {"resource with narrows",
       {{"a.json", Replace(kGood, R"("reason": "things)",
                           R"("resource": ["blockCapability"], "narrows": ["searchTypeNarrowing"], "reason": "things)")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/x-nuv-gate/narrows: a gate has resource or narrows, never both"},
      {"success answer by reference",
       {{"a.json", Replace(kGood, R"("200": {"description": "OK.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Thing"}}}})",
                           R"("200": {"$ref": "#/components/responses/Problem"})")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/responses/200: a success answer is declared in place, not by reference"},
      {"unknown schema keyword", {{"a.json", Replace(kGood, R"("maxLength": 80)", R"("maxLength": 80, "example": "x")")}},
       "a.json: #/components/schemas/Thing/properties/name/example: unknown keyword \"example\" in a schema"},
      {"unknown operation keyword", {{"a.json", Replace(kGood, R"("operationId": "GetThing",)", R"("operationId": "GetThing", "deprecated": true,)")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/deprecated: unknown keyword \"deprecated\" in an operation"},
      {"unknown format", {{"a.json", Replace(kGood, R"("maxLength": 80)", R"("format": "uri")")}},
       "a.json: #/components/schemas/Thing/properties/name/format: unknown format \"uri\""},
      {"operationId no identifier", {{"a.json", Replace(kGood, R"("GetThing")", R"("get-thing")")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/operationId: operationId \"get-thing\" cannot become a C++ identifier"},
      {"property name no identifier", {{"a.json", Replace(kGood, R"("price": {)", R"("unit price": {)")}},
       "a.json: #/components/schemas/Thing/properties/unit price: the property name \"unit price\" cannot become a C++ identifier"},
      {"enum value no identifier", {{"a.json", Replace(kGood, R"("big one")", R"("größer")")}},
       "a.json: #/components/schemas/Thing/properties/kind/enum/1: enum value \"größer\" cannot become a C++ identifier"},
      {"enum values become one constant", {{"a.json", Replace(kGood, R"("big one")", R"("small_one")")}},
       "a.json: #/components/schemas/Thing/properties/kind/enum/1: enum values 0 and 1 become the same constant"},
      {"reference to another kind of component",
       {{"a.json", Replace(kGood, "#/components/parameters/ID", "#/components/schemas/Thing")}},
       "a.json: #/paths/~1v1~1things~1{id}/parameters/0/$ref: $ref \"#/components/schemas/Thing\" does not name one of "
       "#/components/parameters/"},
      {"undeclared tag", {{"a.json", Replace(kGood, R"("operationId": "GetThing",)", R"("operationId": "GetThing", "tags": ["things"],)")}},
       "a.json: #/paths/~1v1~1things~1{id}/get/tags/0: tag \"things\" is not declared"},
      {"name of the runtime", {{"a.json", Replace(Replace(kGood, R"("Thing": {)", R"("Operation": {)"), "schemas/Thing", "schemas/Operation")}},
       "a.json: #/components/schemas/Operation: record Operation takes the name Operation of the runtime"},
      {"two members become one", {{"a.json", Replace(kGood, R"("price": {)", R"("Name": {)")}},
       "a.json: #/components/schemas/Thing: record Thing: two members become Name"},
      {"generated names collide",
       {{"a.json", Replace(kGood, R"("Thing": {)", R"("GetThingParams": {"type": "string", "enum": ["a"]}, "Thing": {)")}},
       "a.json: #/paths/~1v1~1things~1{id}/get: Params of GetThing has the name of "},
      {"part interface collides",
       {{"a.json", Replace(kGood, R"("Thing": {)", R"("AServer": {"type": "string", "enum": ["a"]}, "Thing": {)")}},
       "a.json: #: server interface of the part a has the name of enumeration AServer"},
      {"operationId twice",
       {{"a.json", std::string(kGood)},
        {"b.json", R"({"paths": {"/v1/other": {"get": {"operationId": "GetThing", "x-nuv-gate": {"claim": "administrator"},
                      "responses": {"default": {"$ref": "#/components/responses/Problem"}}}}}})"}},
       "b.json: #/paths/~1v1~1other/get/operationId: operationId \"GetThing\" is also used at #/paths/~1v1~1things~1{id}/get"},
  };
  for (const Case& c : cases) {
    // All rows share the same expectations below, so without the trace a failure would not tell
    // which row it came from.
    SCOPED_TRACE(c.name);
    // A new folder for each case: most rows reuse the name a.json, and neither fragments nor
    // output of an earlier row may be left lying about.
    TempDir dir;
    RunResult run = Generate(dir, c.fragments);
    // Not fatal, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.want), std::string::npos) << "want: " << c.want << "\ngot: " << run.output;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It matters because Python also exits with status 1 on an uncaught exception; output
    // that begins with a traceback fails here, while a real refusal begins with the tool's name.
    EXPECT_EQ(run.output.rfind("apigen: ", 0), 0u) << run.output;
  }
}

}  // namespace
}  // namespace daze::apigen::test
