// The schema core by keyword family (and against the draft-04 suite as an
// independent oracle), the validator's build refusals, parameters by style
// and bodies by media type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/openapi/openapi.h"

namespace daze::openapi {
namespace {

// A text that does not parse is recorded as a failure that quotes it, and the caller goes on with
// a default Value. A mistyped table row therefore shows up by its own text, and the rows after it
// still run.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// The failures as "pointer: message" joined by " | "; "" when valid.
std::string Check(const json::Value& root, const json::Value& schema, json::Value value, bool fill = false) {
  // References are looked up in root, not in the schema under test, so a row can hold just
  // {"$ref":"#/components/schemas/Money"} and still compile. The "#" is the place from which
  // compile errors name their position.
  Schemas schemas(root);
  auto s = schemas.Compile(schema, "#");
  // The prefix keeps a refused schema apart from a valid value, which is reported as the empty
  // string, and from an ordinary failure list.
  if (!s) return "compile: " + s.error().message();
  std::vector<Failure> failures;
  Validate(**s, value, "", &failures, fill);
  std::string out;
  // Failures are joined in the order Validate reports them, so a wanted text pins that order too.
  // A failure of the value itself has an empty pointer, which is why many wanted texts begin with
  // ": ", while one inside it reads like "/1: value must be an integer".
  for (const Failure& f : failures) out += (out.empty() ? "" : " | ") + f.pointer + ": " + f.message;
  return out;
}

// Each row compiles its schema afresh against the shared root and compares the whole failure text,
// so an extra, missing or reordered failure breaks the row. The defaults at the end need a
// separate call, because Check returns only the failures and drops the value it validated.
TEST(Schema, KeywordFamilies) {
  // Node refers to itself, so compiling must not expand references without end; the row for it
  // expects a failure two levels down, at "/next/next/x". Money is not nullable, which lets the
  // null rows show that a null is still refused when the type is reached through $ref, allOf or
  // oneOf.
  const json::Value root = J(R"({"components":{"schemas":{
    "Node":{"type":"object","properties":{"name":{"type":"string"},"next":{"$ref":"#/components/schemas/Node"}},
            "additionalProperties":false},
    "Money":{"type":"integer","format":"int64","minimum":0}}}})");
  // For oneOf exactly one schema must match. The value 5 is an integer and also at least 0, so it
  // matches both schemas of its row and fails. In the rows "a schema or null", null fits only the
  // second schema and passes; -1 fits neither, and the answer expected is Money's own complaint
  // about the minimum, not a general one about oneOf.
  struct Case {
    const char* name;
    const char* schema;
    // The numbers sit on the edges of their formats: 2147483648 is one above the largest int32,
    // -2147483648 is the smallest one and passes, and 9223372036854775808 is one above the largest
    // int64. The text "äöü" has three code points but six bytes in UTF-8, so counting bytes would
    // wrongly refuse it at maxLength 3.
    const char* value;
    // In a wanted pointer the member name is escaped: "a/b~" becomes "a~1b~0", with "/" written as
    // "~1" and "~" as "~0". Dates are held to their shape only, so 2024-02-30 passes although no
    // such day exists, while 2024-2-3 fails for its missing digits.
    const char* want;
  } cases[] = {
      // types and null
      {"integer", R"({"type":"integer"})", "7", ""},
      {"integer with a fraction", R"({"type":"integer"})", "7.5", ": value must be an integer"},
      {"string not number", R"({"type":"number"})", R"("7")", ": value must be a number"},
      {"null refused", R"({"type":"string"})", "null", ": value must not be null"},
      {"nullable", R"({"type":"string","nullable":true})", "null", ""},
      // OpenAPI 3.0.3: nullable counts only beside a type, and the other
      // keywords keep their meaning for null.
      {"nullable without a type", R"({"nullable":true,"allOf":[{"$ref":"#/components/schemas/Money"}]})", "null",
       ": value must not be null"},
      {"a schema or null: null", R"({"oneOf":[{"$ref":"#/components/schemas/Money"},)"
                                  R"({"type":"integer","nullable":true,"enum":[null]}]})", "null", ""},
      {"a schema or null: the schema", R"({"oneOf":[{"$ref":"#/components/schemas/Money"},)"
                                        R"({"type":"integer","nullable":true,"enum":[null]}]})", "-1",
       ": number must be at least 0"},
      {"oneOf matched twice", R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "5",
       ": value matches more than one schema of oneOf"},
      {"nullable enum without null", R"({"type":"string","nullable":true,"enum":["a"]})", "null",
       ": value must not be null"},
      {"nullable enum with null", R"({"type":"string","nullable":true,"enum":["a",null]})", "null", ""},
      {"allOf without nullable", R"({"allOf":[{"$ref":"#/components/schemas/Money"}]})", "null",
       ": value must not be null"},
      {"allOf checks every part", R"({"allOf":[{"$ref":"#/components/schemas/Money"},{"maximum":10}]})", "11",
       ": number must be at most 10"},
      // numbers and formats
      {"minimum", R"({"$ref":"#/components/schemas/Money"})", "-1", ": number must be at least 0"},
      {"int32 range", R"({"type":"integer","format":"int32"})", "2147483648", ": number must be an int32 integer"},
      {"int32 edge", R"({"type":"integer","format":"int32"})", "-2147483648", ""},
      {"int64 range", R"({"type":"integer","format":"int64"})", "9223372036854775808",
       ": number must be an int64 integer"},
      // strings
      {"length in code points", R"({"type":"string","maxLength":3})", R"("äöü")", ""},
      {"too long", R"({"type":"string","maxLength":3})", R"("abcd")", ": maximum string length is 3"},
      {"too short", R"({"type":"string","minLength":1})", R"("")", ": minimum string length is 1"},
      {"pattern searches", R"({"type":"string","pattern":"[0-9]{4}"})", R"("AT 1010 Wien")", ""},
      {"pattern anchored", R"({"type":"string","pattern":"^[A-Z]{2}$"})", R"("ATX")",
       R"(: string does not match the pattern "^[A-Z]{2}$")"},
      {"date by shape", R"({"type":"string","format":"date"})", R"("2024-02-30")", ""},
      {"date shape", R"({"type":"string","format":"date"})", R"("2024-2-3")", ": string is not a date (YYYY-MM-DD)"},
      // A text is told one fault: its format, else its length, else its pattern.
      {"date with its pattern", R"({"type":"string","format":"date","pattern":"^\\d{4}-\\d{2}-\\d{2}$"})",
       R"("1.12.2026")", ": string is not a date (YYYY-MM-DD)"},
      {"length before pattern", R"({"type":"string","maxLength":2,"pattern":"^[a-z]+$"})", R"("ABC")",
       ": maximum string length is 2"},
      {"date-time second 60", R"({"type":"string","format":"date-time"})", R"("2024-06-30T23:59:60Z")", ""},
      {"date-time with offset and fraction", R"({"type":"string","format":"date-time"})",
       R"("2024-06-30T10:00:00.123456789+02:00")", ""},
      {"date-time without zone", R"({"type":"string","format":"date-time"})", R"("2024-06-30T10:00:00")",
       ": string is not an RFC 3339 date-time"},
      {"byte", R"({"type":"string","format":"byte"})", R"("aGk=")", ""},
      {"byte not standard", R"({"type":"string","format":"byte"})", R"("aGk")", ": string is not standard base64"},
      {"unchecked formats", R"({"type":"string","format":"uuid"})", R"("x")", ""},
      {"enum", R"({"type":"string","enum":["a","b"]})", R"("c")",
       R"(: value is not one of the allowed values ["a", "b"])"},
      // arrays
      {"items by position", R"({"type":"array","items":{"type":"integer"},"maxItems":3})", R"([1,"x",3,4])",
       ": array must have at most 3 items | /1: value must be an integer"},
      {"minItems", R"({"type":"array","minItems":1})", "[]", ": array must have at least 1 items"},
      // objects
      {"required and unknown", R"({"type":"object","required":["a"],"additionalProperties":false})", R"({"b":1})",
       "/a: property is required | /b: property is not allowed"},
      {"additional schema", R"({"type":"object","additionalProperties":{"type":"string"}})", R"({"x":1})",
       "/x: value must be a string"},
      {"minProperties", R"({"type":"object","minProperties":1})", "{}", ": object must have at least 1 properties"},
      {"cycle through $ref", R"({"$ref":"#/components/schemas/Node"})", R"({"name":"a","next":{"next":{"x":1}}})",
       "/next/next/x: property is not allowed"},
      {"pointer escapes", R"({"type":"object","additionalProperties":false})", R"({"a/b~":1})",
       "/a~1b~0: property is not allowed"},
      {"readOnly accepted", R"({"type":"object","properties":{"id":{"type":"string","readOnly":true}}})",
       R"({"id":"x"})", ""},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the row's name tells
    // which one failed.
    EXPECT_EQ(Check(root, J(c.schema), J(c.value)), c.want) << c.name;
  }

  // Defaults are filled into objects when asked, nested ones too.
  Schemas schemas(root);
  auto s = schemas.Compile(J(R"({"type":"object","properties":{"limit":{"type":"integer","default":50},
      "inner":{"type":"object","properties":{"on":{"type":"boolean","default":true}}}}})"),
                           "#");
  ASSERT_TRUE(s.ok());
  // The value already holds an empty "inner", so the nested default has an object to go into,
  // while "limit" is missing at the top level. One call thus has to fill at two depths.
  json::Value v = J(R"({"inner":{}})");
  std::vector<Failure> failures;
  // Starting from false makes the check below meaningful: only Validate can have set the flag,
  // which tells a caller that the value was changed.
  bool filled = false;
  Validate(**s, v, "", &failures, true, &filled);
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(filled);
  // Encoding with sorted keys makes the comparison independent of the order in which the defaults
  // were inserted.
  EXPECT_EQ(*json::Encode(v, {.order = json::Order::kSorted}), R"({"inner":{"on":true},"limit":50})");
}

// Compile has to refuse what it cannot check. A keyword passed over in silence would leave its
// constraint unenforced, and the values that break it would be accepted. The rows cover unknown
// keywords at the top and inside a property, a list of types, a broken pattern, references that
// lead nowhere or out of the document, and a list under items.
TEST(Schema, UnknownKeywordsAndBrokenSchemasFailTheBuild) {
  const json::Value root = J("{}");
  struct Case {
    const char* schema;
    // A part of the message that must occur in it, not the whole. The first two rows include the
    // position, which grows from the "#" given to Compile: a keyword inside property "a" is
    // reported at "#/properties/a".
    const char* want;
  } cases[] = {
      {R"({"anyOf":[{"type":"string"}]})", R"(#: unsupported keyword "anyOf")"},
      {R"({"type":"object","properties":{"a":{"exclusiveMinimum":true}}})",
       R"(#/properties/a: unsupported keyword "exclusiveMinimum")"},
      {R"({"type":["string","null"]})", "unsupported type"},
      {R"({"pattern":"(unclosed"})", "#/pattern: pattern"},
      {R"({"$ref":"#/components/schemas/Missing"})", "names nothing"},
      {R"({"$ref":"other.json#/x"})", "is not inside the document"},
      {R"({"items":[{"type":"string"}]})", "items must be one schema"},
  };
  for (const auto& c : cases) {
    Schemas schemas(root);
    auto s = schemas.Compile(J(c.schema), "#");
    // This has to be an ASSERT, because the next line reads the error, which exists only when
    // compiling failed.
    ASSERT_FALSE(s.ok()) << c.schema;
    EXPECT_NE(s.error().message().find(c.want), std::string::npos) << s.error().message();
  }
}

// The draft-04 files of the supported keywords: every group whose schema
// compiles (uses only supported keywords) must give the suite's verdicts.
TEST(Schema, Draft04Suite) {
  // The directory comes from a macro that the build must define as a path string. The check below
  // ends the test with the path in its message when it is not a directory, instead of letting file
  // after file fail to parse.
  const std::filesystem::path dir = DAZE_DRAFT4_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const char* name : {"additionalProperties", "allOf", "default", "enum", "items", "maxItems", "maxLength",
                           "maximum", "minItems", "minLength", "minProperties", "minimum", "oneOf", "pattern",
                           "properties", "required", "type"}) {
    std::ifstream in(dir / (std::string(name) + ".json"));
    std::stringstream text;
    text << in.rdbuf();
    json::Value file = J(text.str());
    // A file that cannot be opened reads as empty text, so this check must come before the loop,
    // which dereferences as_array() without testing it.
    ASSERT_TRUE(file.is_array()) << name;
    int groups = 0;
    for (const json::Value& group : *file.as_array()) {
      const json::Value& schema = group.Get("schema");
      // Here the group's schema is its own root, unlike in Check, so a reference starting with "#"
      // is resolved inside that schema.
      Schemas schemas(schema);
      auto s = schemas.Compile(schema, "#");
      // A schema that does not compile is skipped, not failed, since the suite's files also use
      // keywords that Compile refuses. That alone could hide a compiler that refuses everything,
      // so the groups that do compile are counted.
      if (!s) continue;
      ++groups;
      for (const json::Value& test : *group.Get("tests").as_array()) {
        json::Value data = test.Get("data");
        std::vector<Failure> failures;
        Validate(**s, data, "", &failures);
        // Both directions count: data marked valid must give no failure, and data marked invalid
        // must give at least one. The wording and number of failures are not compared.
        EXPECT_EQ(failures.empty(), *test.Get("valid").as_bool())
            << name << ": " << group.Get("description").string_or("") << ": " << test.Get("description").string_or("");
      }
    }
    // At least one group of each file must have compiled; otherwise the file would pass without a
    // single value having been checked.
    EXPECT_GT(groups, 0) << name;
  }
}

// The document shared by the request tests. Limit is reached through a $ref and has a default and
// a range; "id" is declared on the path for put and patch, but on the operation under notes, where
// "since" sits on the path instead, so that the order of binding can be seen. The bodies cover
// JSON with a nested default-free list and a default member, merge patch, an optional and a
// required form, and an archive.
const char* kDoc = R"({
  "openapi": "3.0.3",
  "paths": {
    "/v1/things": {
      "get": {"parameters": [
        {"$ref": "#/components/parameters/Limit"},
        {"name": "flag", "in": "query", "schema": {"type": "boolean"}},
        {"name": "ids", "in": "query", "schema": {"type": "array", "items": {"type": "integer"}, "maxItems": 3}},
        {"name": "X-Version", "in": "header", "required": true, "schema": {"type": "string", "format": "date-time"}}
      ]},
      "post": {"requestBody": {"required": true, "content": {"application/json": {"schema": {
        "type": "object", "required": ["name"], "additionalProperties": false,
        "properties": {"name": {"type": "string", "minLength": 1}, "lines": {"type": "array", "items": {
          "type": "object", "properties": {"vat": {"type": "integer", "minimum": 0}}}},
          "mode": {"type": "string", "default": "quick"}}}}}}}
    },
    "/v1/things/{id}": {
      "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "integer", "format": "int32"}}],
      "put": {"requestBody": {"content": {"multipart/form-data": {"schema": {"type": "object"}}}}},
      "patch": {"requestBody": {"content": {"application/merge-patch+json": {"schema": {"type": "object"}}}}}
    },
    "/v1/things/{id}/notes": {
      "parameters": [{"name": "since", "in": "query", "schema": {"type": "integer"}}],
      "get": {"parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "integer"}},
                             {"name": "n", "in": "query", "schema": {"type": "boolean"}}]}
    },
    "/v1/things/{id}/scan": {
      "post": {"requestBody": {"required": true, "content": {"multipart/form-data": {"schema": {
        "type": "object", "required": ["file"], "properties": {"file": {"type": "string", "format": "binary"}}}}}}}
    },
    "/v1/things/{id}/archive": {
      "post": {"requestBody": {"content": {"application/zip": {"schema": {"type": "string", "format": "binary"}}}}}
    }
  },
  "components": {"parameters": {"Limit": {"name": "limit", "in": "query",
    "schema": {"type": "integer", "default": 50, "minimum": 1, "maximum": 500}}}}
})";

// The limit of 1000 bytes is what the body test's 1001-byte text exceeds, so the two numbers must
// change together. When the document is refused, the failure is recorded and null returned, so a
// caller has to check the pointer before using it.
std::unique_ptr<Validator> Make() {
  auto v = Validator::New(J(kDoc), {.max_body = 1000});
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? std::move(*v) : nullptr;
}

// The target holds path and query together, as in "/v1/things?limit=5", and must be one that
// Request::Make accepts, because the result is used right after the check. An empty body stands
// for a request without one: the validator answers it as missing where a body is required.
http::Request Req(std::string method, std::string_view target, std::string body = "",
                  std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
  auto r = http::Request::Make(std::move(method), target);
  EXPECT_TRUE(r.ok()) << target;
  // Add keeps an earlier value of the same name. The row with the header sent twice depends on
  // this, as it expects "got 2".
  for (const auto& [k, v] : headers) r->headers.Add(k, v);
  r->body = http::Body(std::move(body));
  return std::move(*r);
}

// Two kinds of answers are told apart. Texts the binder cannot read end the check with a single
// message, while values that were read but break their schema are gathered and joined by " | ". A
// bad element of the array "ids" belongs to the second kind: "x" is reported with its index, at
// "/1", next to the failure for too many items.
TEST(Validator, OperationsAndParametersByStyle) {
  auto v = Make();
  ASSERT_NE(v, nullptr);
  // The rows that send this header and expect no error show that date-time is checked by shape
  // too, since 30 February passes.
  const std::pair<std::string, std::string> version = {"X-Version", "2024-02-30T10:00:00Z"};
  struct Case {
    const char* name;
    // Held by value and not const, because Validate may add defaults to the request it is given;
    // the loop below therefore takes its rows by plain reference.
    http::Request req;
    // An empty text means that the request is accepted. Decoding decides some rows: "%2B007"
    // becomes "+007" and is read as an integer, while a bare "+" becomes a blank, so "+7" arrives
    // as " 7" and is refused. In "limit=x;y" the whole pair is dropped, so "x" is never read as a
    // limit. The path value 4294967296 is 2 to the power of 32 and does not fit an int32.
    const char* want;
  } cases[] = {
      {"unknown path", Req("GET", "/v1/nothing"), "no matching operation was found"},
      {"trailing slash", Req("GET", "/v1/things/"), "no matching operation was found"},
      {"HEAD of a GET", Req("HEAD", "/v1/things", "", {version}), "no matching operation was found"},
      {"undeclared method", Req("DELETE", "/v1/things"), "no matching operation was found"},
      {"all well", Req("GET", "/v1/things?limit=5&flag=true&ids=1&ids=2", "", {version}), ""},
      {"the binder's readings", Req("GET", "/v1/things?limit=%2B007&flag=T&ids=-1", "", {version}), ""},
      {"false as the binder reads it", Req("GET", "/v1/things?flag=0", "", {version}), ""},
      {"a pair with a semicolon is left out", Req("GET", "/v1/things?limit=x;y&flag=FALSE", "", {version}), ""},
      {"missing header", Req("GET", "/v1/things"), "Header parameter X-Version is required, but not found"},
      {"header shape", Req("GET", "/v1/things", "", {{"X-Version", "yesterday"}}),
       R"(parameter "X-Version" in header has an error: string is not an RFC 3339 date-time)"},
      {"query failures collected",
       Req("GET", "/v1/things?limit=0&flag=true&ids=1&ids=x&ids=3&ids=4", "", {version}),
       R"(parameter "limit" in query has an error: number must be at least 1 | )"
       R"(parameter "ids" in query has an error: array must have at most 3 items | )"
       R"(parameter "ids" in query has an error: Error at "/1": value must be an integer)"},
      // A value the binder refuses is answered alone, in its words: the
      // first in binding order (path, query, header).
      {"a boolean the binder refuses",
       Req("GET", "/v1/things?limit=0&flag=yes&ids=x", "", {{"X-Version", "yesterday"}}),
       R"(Invalid format for parameter flag: error binding string parameter: invalid boolean "yes")"},
      {"text for an integer", Req("GET", "/v1/things?limit=", "", {version}),
       R"(Invalid format for parameter limit: error binding string parameter: invalid integer "")"},
      {"a plus read as a blank", Req("GET", "/v1/things?limit=+7", "", {version}),
       R"(Invalid format for parameter limit: error binding string parameter: invalid integer " 7")"},
      {"one value only", Req("GET", "/v1/things?flag=1&flag=1", "", {version}),
       "Invalid format for parameter flag: multiple values for single value parameter 'flag'"},
      {"a header sent twice", Req("GET", "/v1/things?limit=5", "", {version, version}),
       "Expected one value for X-Version, got 2"},
      {"path value", Req("PATCH", "/v1/things/x", "{}", {{"Content-Type", "application/merge-patch+json"}}),
       R"(Invalid format for parameter id: error binding string parameter: invalid integer "x")"},
      {"path int32", Req("PATCH", "/v1/things/4294967296", "{}", {{"Content-Type", "application/merge-patch+json"}}),
       "Invalid format for parameter id: error binding string parameter: value '4294967296' overflows destination of "
       "type: int32"},
      {"the path before the query", Req("GET", "/v1/things/x/notes?since=y&n=yes"),
       R"(Invalid format for parameter id: error binding string parameter: invalid integer "x")"},
      {"the operation's query before the path's", Req("GET", "/v1/things/1/notes?since=y&n=yes"),
       R"(Invalid format for parameter n: error binding string parameter: invalid boolean "yes")"},
  };
  for (auto& c : cases) {
    // An Error tests true when something went wrong, so an accepted request is compared as the
    // empty text.
    Error err = v->Validate(c.req);
    EXPECT_EQ(err ? err.message() : "", c.want) << c.name;
  }

  // An absent parameter with a default is added for the binder and the
  // operation; a given one stays.
  http::Request req = Req("GET", "/v1/things?flag=false", "", {version});
  EXPECT_FALSE(v->Validate(req));
  // The default has to appear both in the raw query and in the parsed one, or two readers of the
  // same request would see different parameters. It is appended, so the pair that was sent keeps
  // its place.
  EXPECT_EQ(req.raw_query, "flag=false&limit=50");
  EXPECT_EQ(req.query.Get("limit"), "50");
  // A fresh request is needed here, since the first one now carries limit=50. The raw query must
  // come out exactly as given, without a second "limit".
  req = Req("GET", "/v1/things?limit=7", "", {version});
  EXPECT_FALSE(v->Validate(req));
  EXPECT_EQ(req.raw_query, "limit=7");
}

// The rows follow a body through the checks: whether there is one, whether its media type is
// declared, whether it can be read and decoded, and whether it fits the schema. Except for the
// schema, a failure is answered alone.
TEST(Validator, BodiesByMediaType) {
  auto v = Make();
  ASSERT_NE(v, nullptr);
  // The charset parameter shows that the media type is matched without its parameters, while a
  // refusal quotes the header in full, as the row "merge patch as JSON" expects.
  const std::pair<std::string, std::string> json = {"Content-Type", "application/json; charset=utf-8"};
  // One byte more than Make allows. As JSON it fails on reading, before the decoder could complain
  // about a text of blanks. The same bytes pass as application/zip, which shows that the size
  // limit does not apply to a body the validator leaves unread.
  std::string big(1001, ' ');
  struct Case {
    const char* name;
    http::Request req;
    // An absent body is accepted where it is optional, and a missing required form is answered
    // with the name of its part, "file". The text "--x--" is just the closing line of a form with
    // boundary "x" and holds no part; it passes even where "file" is required, so these rows check
    // presence and boundary, not the parts.
    const char* want;
  } cases[] = {
      {"well formed", Req("POST", "/v1/things", R"({"name":"a","mode":"slow"})", {json}), ""},
      {"required body missing", Req("POST", "/v1/things", "", {json}),
       "request body has an error: value is required but missing"},
      {"media type not declared", Req("POST", "/v1/things", "{}", {{"Content-Type", "text/plain"}}),
       R"(request body has an error: header Content-Type has unexpected value "text/plain")"},
      {"no media type", Req("POST", "/v1/things", "{}"),
       R"(request body has an error: header Content-Type has unexpected value "")"},
      {"not JSON", Req("POST", "/v1/things", "{", {json}),
       "request body has an error: failed to decode request body: unexpected end of JSON input"},
      {"two failing members",
       Req("POST", "/v1/things", R"({"name":"","lines":[{"vat":1},{"vat":-1}],"x":1})", {json}),
       R"(request body has an error: Error at "/name": minimum string length is 1 | )"
       R"(request body has an error: Error at "/lines/1/vat": number must be at least 0 | )"
       R"(request body has an error: Error at "/x": property is not allowed)"},
      {"top-level type", Req("POST", "/v1/things", "[]", {json}),
       "request body has an error: value must be an object"},
      {"over the read size", Req("POST", "/v1/things", big, {json}),
       "request body has an error: reading failed: http: request body too large"},
      {"merge patch as JSON", Req("PATCH", "/v1/things/1", "{}", {json}),
       R"(request body has an error: header Content-Type has unexpected value "application/json; charset=utf-8")"},
      {"merge patch", Req("PATCH", "/v1/things/1", "null", {{"Content-Type", "application/merge-patch+json"}}),
       "request body has an error: value must not be null"},
      {"optional body left out", Req("PATCH", "/v1/things/1"), ""},
      {"multipart with boundary", Req("PUT", "/v1/things/1", "--x--", {{"Content-Type", "multipart/form-data; boundary=x"}}),
       ""},
      {"required form missing", Req("POST", "/v1/things/1/scan"),
       R"(request body has an error: form part "file" is required but missing)"},
      {"required form", Req("POST", "/v1/things/1/scan", "--x--", {{"Content-Type", "multipart/form-data; boundary=x"}}),
       ""},
      {"multipart without boundary", Req("PUT", "/v1/things/1", "--x--", {{"Content-Type", "multipart/form-data"}}),
       "request body has an error: multipart body without a boundary"},
      {"opaque archive never read", Req("POST", "/v1/things/1/archive", big, {{"Content-Type", "application/zip"}}), ""},
  };
  for (auto& c : cases) {
    Error err = v->Validate(c.req);
    EXPECT_EQ(err ? err.message() : "", c.want) << c.name;
  }

  // A body whose reads are limited fails as a read, whatever its media type.
  http::Request limited = Req("PUT", "/v1/things/1", "--x--", {{"Content-Type", "multipart/form-data; boundary=x"}});
  // The body has five bytes and four may be read. The same request passes in the table above and
  // is far below the validator's own 1000, so the failure can come only from the limit set on the
  // body.
  limited.body.LimitReads(4);
  Error err = v->Validate(limited);
  EXPECT_EQ(err ? err.message() : "", "request body has an error: reading failed: http: request body too large");

  // Members with defaults are filled in: the body re-encoded, keys sorted.
  http::Request filled = Req("POST", "/v1/things", R"({"name":"a","lines":[]})", {json});
  EXPECT_FALSE(v->Validate(filled));
  EXPECT_TRUE(filled.body == R"({"lines":[],"mode":"quick","name":"a"})");
  // The length has to follow the new body: the 23 bytes sent have grown to 38. With a stale length
  // a reader would cut the body short or wait for more.
  EXPECT_EQ(filled.headers.Get("Content-Length"), "38");
  // Nothing to fill: the bytes stay as sent.
  http::Request kept = Req("POST", "/v1/things", R"({ "name": "a", "mode": "x" })", {json});
  EXPECT_FALSE(v->Validate(kept));
  EXPECT_TRUE(kept.body == R"({ "name": "a", "mode": "x" })");
}

// Answers are checked by operation, then status, then media type, then body. The document declares
// an exact status, a class and a default, and the most specific one wins: 409 falls under "4XX",
// while 500 matches neither and uses the default, which is reached through a $ref.
TEST(Validator, AnswersAgainstTheDeclaredResponse) {
  auto v = Validator::New(J(R"({"openapi": "3.0.3", "paths": {
    "/v1/things/{id}": {"parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "string"}}],
      "get": {"responses": {
        "200": {"description": "OK.", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Thing"}}}},
        "204": {"description": "Nothing."},
        "4XX": {"description": "Refused.", "content": {"application/problem+json": {"schema": {
          "type": "object", "required": ["status"], "properties": {"status": {"type": "integer"}}}}}},
        "default": {"$ref": "#/components/responses/Other"}}}}},
    "components": {
      "responses": {"Other": {"description": "Else.", "content": {"text/plain": {"schema": {"type": "string"}}}}},
      "schemas": {"Thing": {"type": "object", "additionalProperties": false, "required": ["id", "at", "note"],
        "properties": {"id": {"type": "string"}, "at": {"type": "string", "format": "date-time"},
                       "note": {"type": "string", "nullable": true}}}}}})"));
  ASSERT_TRUE(v.ok()) << v.error().message();
  const std::string thing = "application/json";
  struct Case {
    const char* name;
    const char* target;
    int status;
    // The media type as sent, parameters included. For 404 the class "4XX" applies and declares
    // only application/problem+json, so application/json is refused there and the default response
    // is not tried instead.
    std::string media;
    // The presence of a body must agree with the declaration both ways: 204 declares none and
    // fails with "{}", and 200 declares one and fails with an empty text. The body "boom" is not
    // JSON but passes as text/plain, so only JSON media types are parsed.
    const char* body;
    // The whole message, or its beginning when it ends in ": ". In the row with three failures the
    // missing "note" comes before the wrong "at" and the undeclared "x".
    const char* want;
  } cases[] = {
      {"matches", "/v1/things/1", 200, thing, R"({"id":"1","at":"2024-06-30T10:00:00Z","note":null})", ""},
      {"member missing, undeclared, wrong format", "/v1/things/1", 200, thing + "; charset=utf-8",
       R"({"id":"1","at":"2024-06-30","x":1})",
       R"(response body of status 200 has an error: Error at "/note": property is required | )"
       R"(response body of status 200 has an error: Error at "/at": string is not an RFC 3339 date-time | )"
       R"(response body of status 200 has an error: Error at "/x": property is not allowed)"},
      {"null where none is declared", "/v1/things/1", 200, thing, R"({"id":null,"at":"2024-06-30T10:00:00Z","note":""})",
       R"(response body of status 200 has an error: Error at "/id": value must not be null)"},
      {"status class", "/v1/things/1", 409, "application/problem+json", R"({"status":"409"})",
       R"(response body of status 409 has an error: Error at "/status": value must be an integer)"},
      {"undeclared media type", "/v1/things/1", 404, thing, "{}",
       R"(media type "application/json" is not declared for status 404)"},
      {"default response, not JSON", "/v1/things/1", 500, "text/plain", "boom", ""},
      {"no body declared", "/v1/things/1", 204, thing, "{}", "status 204 declares no body and the answer has one"},
      {"body declared, none sent", "/v1/things/1", 200, "", "", "status 200 declares a body and the answer has none"},
      {"no JSON", "/v1/things/1", 200, thing, "{", "response body is no JSON: "},
      {"no operation", "/v1/other", 200, thing, "{}", "no matching operation was found"},
  };
  for (const Case& c : cases) {
    // The request serves only to find the operation by method and target; it needs no headers or
    // body of its own.
    http::Request req = Req("GET", c.target);
    Error err = (*v)->ValidateResponse(req, c.status, c.media, c.body);
    const std::string got = err ? err.message() : "";
    // A text ending in ": " is compared as a prefix, because the parser's own words follow it and
    // are not pinned here. An empty text does not end that way, so an accepted answer is still
    // compared exactly.
    if (std::string_view(c.want).ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// These documents must be refused when the validator is built, so that the problem appears at
// start-up and not with the first request that reaches the operation. They are cut down to the one
// part that matters and leave out even the "openapi" member.
TEST(Validator, DocumentsItCannotServeFailTheBuild) {
  struct Case {
    const char* doc;
    // A part of the message is enough. The last row shows that a refusal by the schema compiler is
    // passed on through Validator::New with its keyword named.
    const char* want;
  } cases[] = {
      {R"({"paths":{"/a":{"post":{"requestBody":{"content":{"text/csv":{}}}}}}})",
       R"(no decoder for the request body media type "text/csv")"},
      {R"({"paths":{"/a":{"get":{"parameters":[{"name":"q","in":"cookie","schema":{}}]}}}})", R"(in "cookie")"},
      {R"({"paths":{"/a":{"get":{"parameters":[{"name":"q","in":"query","style":"spaceDelimited","schema":{}}]}}}})",
       "style is not supported"},
      {R"({"paths":{"/a":{"get":{"parameters":[{"name":"q","in":"query","schema":{"anyOf":[]}}]}}}})",
       R"(unsupported keyword "anyOf")"},
  };
  for (const auto& c : cases) {
    auto v = Validator::New(J(c.doc));
    // The error is read on the next line, so the test must stop here if the document was accepted
    // after all.
    ASSERT_FALSE(v.ok()) << c.doc;
    EXPECT_NE(v.error().message().find(c.want), std::string::npos) << v.error().message();
  }
}

}  // namespace
}  // namespace daze::openapi
