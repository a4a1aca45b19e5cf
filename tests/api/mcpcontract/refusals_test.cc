// One table of refused documents: each row edits the small valid test
// document and names the code, pointer and detail of the one refusal.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/mcpcontract/mcpcontract.h"
#include "support.h"

namespace daze::mcpcontract {
namespace {

using test::Erase;
using test::J;
using test::Set;

using Edit = std::function<void(json::Value&)>;

// The constants are JSON pointers (RFC 6901) into the test document. A slash inside a member name
// is written ~1, so this one reads as paths, then the member "/v1/companies", then "get". Rows
// edit at these pointers and expect them back with "#" in front. A broken reference deep in a
// response schema is expected at the operation's own schema pointer: the bad item reference set
// inside CompanyList is reported under this operation's responses/200.
const std::string LC = "/paths/~1v1~1companies/get";
// Request schemas are followed from this operation. One row gives CompanyInput a "parent" property
// that refers back to CompanyInput, and the refusal is expected at this operation's request
// schema, not at the component that was edited.
const std::string CC = "/paths/~1v1~1companies/post";
// The braces of {id} need no escape in a JSON pointer and stand for themselves. Parameters
// declared for the whole path count towards this operation too: making the shared ID parameter's
// "required" a string is reported at this pointer plus /parameters/0/required.
const std::string GC = "/paths/~1v1~1companies~1{id}/get";
// An edit through PATCH needs three things together: a required body, the
// application/merge-patch+json media type and a required concurrency header. The rows on this
// operation take them away one at a time, so each refusal shows that the other two do not make up
// for it.
const std::string PC = "/paths/~1v1~1companies~1{id}/patch";
// The key of contacts has two fields, company and name, and each needs its own operation
// parameter. When company is remapped to "id", which name already uses, the refusal is expected at
// the name entry, the second of the two in order.
const std::string GCT = "/paths/~1v1~1contacts~1{id}/get";
const std::string SR = "/paths/~1v1~1search/get";
// The fixed parameter employeeId is accepted where the fixture puts it. The rows change just its
// "in" value: "cookie" is no supported place, "header" has no matching declaration, and "body"
// fails because this operation takes no request body.
const std::string LTD = "/paths/~1v1~1time~1days/get";
// Unlike the time-day listing, this operation has a request body, so a fixed body parameter gets
// one check further: staffId is refused because the application/json schema does not declare it.
const std::string CTE = "/paths/~1v1~1time~1entries/post";
// PUT is accepted for an edit when the operation belongs to a specialized tool. Swapping the tool
// for nuv_exec, with nothing else changed, is enough to have it refused, with the fault placed on
// the operation and not on its tool member.
const std::string UT = "/paths/~1v1~1themes~1{id}/put";
// This prefix ends in a slash, so rows append a bare schema name such as "Company/properties/id".
// The operation pointers and the metadata pointers below have no final slash, and what is appended
// to them must begin with one.
const std::string CS = "/components/schemas/";
// List positions in pointers count from zero, and a repeated entry is reported where it occurs
// again. With the actions schema, search, ls, get, create, edit, ls, the fault is expected at
// /actions/6 and not at the first "ls" at index 2.
const std::string M = "/x-nuv-mcp";
// The action enum must match as a set, not just in length: schema, catalog, search, ls, ls has the
// right five entries but lacks get, and is refused. The trace limit must be a whole number written
// as one, above zero and at most 600, so 0, 601 and even 600.0 are refused.
const std::string READ = "/x-nuv-mcp/tools/nuv_read/inputSchema";

// Rows are filled by position, so the order of the fields is part of the table's format. Four of
// the six are strings, and swapping two of them in a row would still compile and show up as a
// failed comparison. A row that leaves out the last field gets false.
struct Refusal {
  // Shown with each failure in the row's iteration, so it should be unique within the table;
  // nothing else in the output tells which edit was applied.
  std::string name;
  // Changes the document in place. It must leave one fault to be reported first, because a refusal
  // carries a single code, path and detail.
  Edit edit;
  std::string code;
  // For the rules on write answers this is not a pointer but the word "operation" and a name, such
  // as "operation CreateTimeEntry". Rows of this table need a path that is not empty, since the
  // loop expects " at " and the path in the message; faults without a path are covered by the
  // second test.
  std::string path;    // with its leading "#"; empty for the input as a whole
  // The text is compared character for character, including the quotes around the offending value,
  // which is why most rows with a quoted value use raw strings.
  std::string detail;  // exact, or a part of it for decoder messages (below)
  // Set by the two rows that add an unknown member, to the metadata and to an operation's
  // annotation. They ask just for the quoted member name to occur somewhere in the detail.
  bool detail_part = false;
};

// The second argument is JSON text, not a plain value, so a string needs its own quotes:
// R"("lots")" sets the string lots, while "5" sets a number and "null" sets null. The pointer may
// name an existing value to replace or a new member to add, as the row adding "owner" to the
// metadata does.
Edit SetAt(std::string p, std::string json) {
  // Both strings are captured by copy because the lambda runs long after this call has returned.
  // The JSON is parsed when the edit is applied, so a typing error in a row's text shows up in
  // that row's iteration and not while the table is built.
  return [p, json](json::Value& d) { Set(d, p, J(json)); };
}
// Works on object members and on list entries alike. Removing /actions/0 takes "schema" out of the
// list of actions, whereas setting it to null would leave an entry behind and test a different
// rule.
Edit EraseAt(std::string p) {
  return [p](json::Value& d) { Erase(d, p); };
}
// Needed where one edit would trip another rule first. Erasing nuv_feedback alone leaves eight
// tools and fails the count; adding nuv_other as well brings the count back to nine, so the check
// for the missing name is reached.
Edit Both(Edit a, Edit b) {
  // The edits run in the order given and on the same document, so the second one sees the result
  // of the first.
  return [a, b](json::Value& d) { a(d); b(d); };
}

// The rows go from references and servers through metadata, tools, operations, parameters and
// fields to rules that span the document. Where an edit breaks two rules, the row also pins which
// one is reported: with nine tools of which one is unknown, the missing nuv_feedback is named and
// not the stray nuv_other. Reordering checks in the parser can therefore fail rows whose rules
// have not changed.
std::vector<Refusal> Refusals() {
  // This annotation lists its roles in "roles" and also carries routing, so it serves the rows on
  // both. Its first role is effective_key: writing the same value to /roles/1 makes a duplicate,
  // reported at index 1. Adding a "role" beside the list is refused, and so is removing the list,
  // since no role is left.
  const std::string CF = CS + "Company/properties/id/x-nuv-mcp-field";
  // This annotation uses the single "role" form. The parser treats it as a list of one, so the
  // unknown role "owner" written to /role is expected at /roles/0. Type errors come before the
  // rules on content: a "roles" list holding a number is refused for the number, although "role"
  // is also present.
  const std::string TF = CS + "Theme/properties/name/x-nuv-mcp-field";
  // The fields of this key include "name", and parent fields share one set of names with them.
  // That is why a parent field "name" is refused as not unique though it occurs once in its own
  // list. The number of fields has an upper bound of eight, tested with nine.
  const std::string KF = M + "/records/companies/key";
  // The pointer a row edits and the one it expects often differ. A wrong value is mostly reported
  // where it stands, but a missing member is reported either at its own absent pointer, as for
  // /properties of a tool schema, or at the object that lacks it, as for additionalProperties.
  // Decoder faults such as a keyPart of 1.5 name the whole annotation and mention the field in the
  // detail.
  return {
      // References and servers.
      {"external file reference", SetAt(CS + "Company/properties/audit/allOf/0/$ref", R"("other.json#/Audit")"),
       "external_ref", "#" + CS + "Company/properties/audit/allOf/0/$ref", "only local JSON-pointer references are allowed"},
      {"fragment without slash", SetAt(CS + "Theme/properties/name/$ref", R"("#Theme")"), "external_ref",
       "#" + CS + "Theme/properties/name/$ref", "only local JSON-pointer references are allowed"},
      {"number as reference", SetAt(CS + "Theme/properties/name/$ref", "5"), "external_ref",
       "#" + CS + "Theme/properties/name/$ref", "only local JSON-pointer references are allowed"},
      {"servers not a list", SetAt("/servers", "{}"), "invalid_servers", "#/servers", "servers must be an array"},
      {"server not an object", SetAt("/servers", "[5]"), "invalid_servers", "#/servers/0", "server must be an object"},
      {"server with origin", SetAt("/servers", R"([{"url":"https://api.example.com/"}])"), "unsafe_origin",
       "#/servers/0/url", "only same-origin absolute paths are allowed"},
      {"server scheme-relative", SetAt("/servers", R"([{"url":"/"},{"url":"//evil"}])"), "unsafe_origin",
       "#/servers/1/url", "only same-origin absolute paths are allowed"},
      {"server relative", SetAt("/servers", R"([{"url":"v1"}])"), "unsafe_origin", "#/servers/0/url",
       "only same-origin absolute paths are allowed"},
      {"server without url", SetAt("/servers", R"([{"description":"x"}])"), "unsafe_origin", "#/servers/0/url",
       "only same-origin absolute paths are allowed"},
      {"server bad escape", SetAt("/servers", R"([{"url":"/%zz"}])"), "unsafe_origin", "#/servers/0/url",
       "arbitrary origins are forbidden"},

      // Metadata.
      {"no metadata", EraseAt(M), "missing_metadata", "#/x-nuv-mcp", "top-level metadata is required"},
      {"unknown metadata member", SetAt(M + "/owner", R"("me")"), "invalid_annotation", "#/x-nuv-mcp", R"("owner")",
       true},
      {"version as number", SetAt(M + "/version", "1"), "invalid_annotation", "#/x-nuv-mcp",
       "cannot decode number into field version of type string"},
      {"version 2", SetAt(M + "/version", R"("2")"), "unsupported_version", "#/x-nuv-mcp/version",
       R"(got "2"; supported version is "1")"},
      {"action delete", SetAt(M + "/actions", R"(["schema","search","ls","get","create","edit","delete"])"), "unknown_action", "#/x-nuv-mcp/actions/6",
       R"("delete" is not supported)"},
      {"action twice", SetAt(M + "/actions", R"(["schema","search","ls","get","create","edit","ls"])"), "duplicate_action", "#/x-nuv-mcp/actions/6",
       R"("ls" is declared more than once)"},
      {"schema not declared", EraseAt(M + "/actions/0"), "missing_action", "#/x-nuv-mcp/actions",
       R"("schema" must be declared)"},
      {"no records", SetAt(M + "/records", "{}"), "missing_records", "#/x-nuv-mcp/records",
       "at least one record is required"},
      {"blank description", SetAt(M + "/records/themes/description", R"("  ")"), "invalid_record",
       "#/x-nuv-mcp/records/themes", "record name and description must not be blank"},
      {"nine key fields", SetAt(KF + "/fields", R"(["a","b","c","d","e","f","g","h","i"])"), "invalid_key",
       "#" + KF + "/fields", "keys require one to eight ordered fields"},
      {"blank key field", SetAt(KF + "/fields", R"(["name"," "])"), "invalid_key", "#" + KF + "/fields/1",
       "key fields must be nonblank and unique"},
      {"parent equals key field", SetAt(KF + "/parentFields", R"(["name"])"), "invalid_key",
       "#" + KF + "/parentFields/0", "parent fields must be nonblank and unique"},
      {"unknown normalization", SetAt(KF + "/normalization", R"("loose")"), "unknown_normalization",
       "#" + KF + "/normalization", R"("loose" is not registered)"},
      {"blank fallback", SetAt(KF + "/primaryKeyFallback", R"(" ")"), "invalid_key", "#" + KF + "/primaryKeyFallback",
       "real primary-key fallback is required"},
      {"record schema null", SetAt(M + "/records/themes/schema", "null"), "invalid_record_schema",
       "#/x-nuv-mcp/records/themes/schema", "schema must be a JSON object"},
      {"blank hint", SetAt(M + "/records/themes/hints", R"(["Read first."," "])"), "invalid_record_hint",
       "#/x-nuv-mcp/records/themes/hints/1", "hints must not be blank"},
      {"eight tools", EraseAt(M + "/tools/nuv_feedback"), "invalid_tool_set", "#/x-nuv-mcp/tools",
       "exactly 9 tool definitions are required"},
      {"unknown tool in nine", Both(EraseAt(M + "/tools/nuv_feedback"), SetAt(M + "/tools/nuv_other", "{}")),
       "missing_tool", "#/x-nuv-mcp/tools", R"("nuv_feedback" is required)"},
      {"blank tool title", SetAt(M + "/tools/nuv_theme_read/title", R"("")"), "invalid_tool",
       "#/x-nuv-mcp/tools/nuv_theme_read", "title, description, and object inputSchema are required"},
      {"unknown scope", SetAt(M + "/supportedScopes/1", R"("nuv:all")"), "unknown_scope",
       "#/x-nuv-mcp/supportedScopes/1", R"("nuv:all" is not supported)"},
      {"scope twice", SetAt(M + "/supportedScopes/1", R"("nuv:read")"), "duplicate_scope",
       "#/x-nuv-mcp/supportedScopes/1", R"("nuv:read" is declared more than once)"},
      {"no read scope", EraseAt(M + "/supportedScopes/0"), "missing_scope", "#/x-nuv-mcp/supportedScopes",
       "nuv:read is required"},

      // Tool input schemas.
      {"read enum with delete", SetAt(READ + "/properties/action/enum", R"(["get","ls","search","catalog","schema","delete"])"),
       "invalid_tool_schema", "#" + READ + "/properties/action/enum", "action enum must be exactly [schema catalog search ls get]"},
      {"read enum ls twice", SetAt(READ + "/properties/action/enum", R"(["schema","catalog","search","ls","ls"])"),
       "invalid_tool_schema", "#" + READ + "/properties/action/enum", "action enum must be exactly [schema catalog search ls get]"},
      {"open schema", EraseAt(READ + "/additionalProperties"), "invalid_tool_schema", "#" + READ,
       "input schema must be a closed object"},
      {"additional properties object", SetAt(READ + "/additionalProperties", "{}"), "invalid_tool_schema", "#" + READ,
       "input schema must be a closed object"},
      {"no properties", EraseAt(READ + "/properties"), "invalid_tool_schema", "#" + READ + "/properties",
       "properties are required"},
      {"extra property", SetAt(READ + "/properties/fields", R"({"type":"string"})"), "invalid_tool_schema",
       "#" + READ + "/properties/fields", R"("fields" is not part of the handler input)"},
      {"template key untyped", EraseAt(M + "/tools/nuv_template_read/inputSchema/properties/key/type"),
       "invalid_tool_schema", "#/x-nuv-mcp/tools/nuv_template_read/inputSchema/properties/key", "key must have type string"},
      {"action not required", SetAt(READ + "/required", "[]"), "invalid_tool_schema", "#" + READ,
       "action must be a required property"},
      {"template save without create condition", EraseAt(M + "/tools/nuv_template_save/inputSchema/allOf/1"),
       "invalid_tool_schema", "#/x-nuv-mcp/tools/nuv_template_save/inputSchema",
       "nuv_template_save create must conditionally require [doc_type name template]"},
      {"verbose required", SetAt(READ + "/required", R"(["action","verbose"])"), "invalid_tool_schema",
       "#" + READ + "/properties/verbose", "verbose must be optional and default to false"},
      {"verbose without default", EraseAt(READ + "/properties/verbose/default"), "invalid_tool_schema",
       "#" + READ + "/properties/verbose", "verbose must be optional and default to false"},
      {"trace 601", SetAt(READ + "/properties/trace/maxLength", "601"), "invalid_tool_schema",
       "#" + READ + "/properties/trace", "trace requires maxLength <= 600 and a description of what and why"},
      {"trace 0", SetAt(READ + "/properties/trace/maxLength", "0"), "invalid_tool_schema",
       "#" + READ + "/properties/trace", "trace requires maxLength <= 600 and a description of what and why"},
      {"trace 600.0", SetAt(READ + "/properties/trace/maxLength", "600.0"), "invalid_tool_schema",
       "#" + READ + "/properties/trace", "trace requires maxLength <= 600 and a description of what and why"},
      {"trace without why", SetAt(READ + "/properties/trace/description", R"("Say what you do.")"),
       "invalid_tool_schema", "#" + READ + "/properties/trace",
       "trace requires maxLength <= 600 and a description of what and why"},
      {"nested forbidden name",
       SetAt(M + "/tools/nuv_exec/inputSchema/properties/data/properties",
             R"({"note":{"type":"object","properties":{"Expected-Updated-At":{"type":"string"}}}})"),
       "invalid_tool_schema", "#/x-nuv-mcp/tools/nuv_exec/inputSchema",
       "model-facing schemas must not expose internal routing, version, or idempotency fields"},

      // Paths and operations.
      {"no paths", SetAt("/paths", "{}"), "missing_paths", "#/paths", "paths object is required"},
      {"route outside v1", SetAt("/paths/~1health", R"({"get":{"responses":{}}})"), "unsafe_route",
       "#/paths/~1health", "only /v1/ routes are allowed"},
      {"path item not an object", SetAt("/paths/~1v1~1zzz", "[]"), "invalid_path", "#/paths/~1v1~1zzz",
       "path item must be an object"},
      {"annotated delete", SetAt("/paths/~1v1~1companies~1{id}/delete/x-nuv-mcp", "{}"), "unsafe_method",
       "#/paths/~1v1~1companies~1{id}/delete", "annotated method DELETE is not allowed"},
      {"blank operation id", SetAt(GC + "/operationId", R"("   ")"), "missing_operation_id",
       "#" + GC + "/operationId", "annotated operations require operationId"},
      {"record and action twice",
       Both(SetAt(GCT + "/x-nuv-mcp/record", R"("companies")"), EraseAt(GCT + "/x-nuv-mcp/keyParameters")),
       "duplicate_record_action", "#" + GCT + "/x-nuv-mcp", "record/action pair duplicates GetCompany"},
      {"no annotated operation",
       [](json::Value& d) {
         // Just the annotations go; the operations themselves stay. The paths object is therefore
         // still filled, and the refusal is missing_operations instead of missing_paths. The list
         // must name each annotated operation of the fixture: if one more is added there and not
         // here, the edited document still has an annotated operation and the row fails.
         for (const std::string& op : {LC, CC, GC, PC, GCT, SR, LTD, CTE, UT}) Erase(d, op + "/x-nuv-mcp");
       },
       "missing_operations", "#/paths", "at least one annotated operation is required"},
      {"unknown annotation member", SetAt(LC + "/x-nuv-mcp/recordName", R"("x")"), "invalid_annotation",
       "#" + LC + "/x-nuv-mcp", R"("recordName")", true},

      // Annotation rules.
      {"undeclared action", SetAt(LC + "/x-nuv-mcp/action", R"("catalog")"), "unknown_action",
       "#" + LC + "/x-nuv-mcp/action", R"("catalog" is not declared and supported)"},
      {"unknown tool", SetAt(LC + "/x-nuv-mcp/tool", R"("nuv_write")"), "unknown_tool", "#" + LC + "/x-nuv-mcp/tool",
       R"("nuv_write" is not supported)"},
      {"undeclared scope", SetAt(LC + "/x-nuv-mcp/requiredScope", R"("nuv:appointments:write")"), "unknown_scope",
       "#" + LC + "/x-nuv-mcp/requiredScope", R"("nuv:appointments:write" is not declared and supported)"},
      {"ls without record", EraseAt(LC + "/x-nuv-mcp/record"), "unknown_record", "#" + LC + "/x-nuv-mcp/record",
       R"("" is not declared)"},
      {"search result on ls", SetAt(LC + "/x-nuv-mcp/searchResult", "{}"), "invalid_search_mapping",
       "#" + LC + "/x-nuv-mcp/searchResult", "only cross-record search may declare searchResult"},
      {"search with record", SetAt(SR + "/x-nuv-mcp/record", R"("companies")"), "invalid_record_action",
       "#" + SR + "/x-nuv-mcp/record", "cross-record search must omit record"},
      {"search pointer without list", SetAt(SR + "/x-nuv-mcp/searchResult/keyPointer", R"("/items/*")"),
       "invalid_search_mapping", "#" + SR + "/x-nuv-mcp/searchResult",
       "search requires record, key, and internal-ID response pointers containing a list wildcard"},
      {"search pointers equal", SetAt(SR + "/x-nuv-mcp/searchResult/keyPointer", R"("/items/*/record")"),
       "invalid_search_mapping", "#" + SR + "/x-nuv-mcp/searchResult", "search response pointers must be distinct"},
      {"unknown side effect", SetAt(LC + "/x-nuv-mcp/sideEffect", R"("lots")"), "unknown_side_effect",
       "#" + LC + "/x-nuv-mcp/sideEffect", R"("lots" is not supported)"},
      {"GET with side effect", SetAt(LC + "/x-nuv-mcp/sideEffect", R"("additive")"), "unsafe_side_effect",
       "#" + LC + "/x-nuv-mcp/sideEffect", "GET operations must have no side effect"},
      {"read tool creating", SetAt(CC + "/x-nuv-mcp/tool", R"("nuv_read")"), "invalid_tool_action", "#" + CC + "/x-nuv-mcp",
       "nuv_read operations must be side-effect-free search/ls/get operations"},
      {"exec tool listing", SetAt(LC + "/x-nuv-mcp/tool", R"("nuv_exec")"), "invalid_tool_action", "#" + LC + "/x-nuv-mcp",
       "nuv_exec operations must use create or edit"},
      {"create through PATCH", SetAt(PC + "/x-nuv-mcp/action", R"("create")"), "unsafe_method", "#" + PC,
       "create operations must use POST"},
      {"general edit through PUT", SetAt(UT + "/x-nuv-mcp/tool", R"("nuv_exec")"), "unsafe_method", "#" + UT,
       "annotated edit operations must use PATCH, or PUT from a specialized tool"},
      {"search through POST",
       [](json::Value& d) {
         Set(d, CC + "/x-nuv-mcp", J(R"({"action":"search","tool":"nuv_template_guide","requiredScope":"nuv:read",
           "sideEffect":"none","responseMedia":["application/json"],"concurrency":{"mode":"none"},
           "searchResult":{"recordPointer":"/a/*/r","keyPointer":"/a/*/k","internalIdPointer":"/a/*/i"}})"));
       },
       "unsafe_method", "#" + CC, "search operations must use GET"},
      {"none mode with header", SetAt(LC + "/x-nuv-mcp/concurrency/header", R"(" ")"), "invalid_concurrency",
       "#" + LC + "/x-nuv-mcp/concurrency", "none mode must not declare header or owner"},
      {"version mode without header", SetAt(LC + "/x-nuv-mcp/concurrency", R"({"mode":"version","header":"  "})"),
       "invalid_concurrency", "#" + LC + "/x-nuv-mcp/concurrency/header", "concurrency header is required"},
      {"unknown owner record", SetAt(PC + "/x-nuv-mcp/concurrency/ownerRecord", R"("days")"), "unknown_record",
       "#" + PC + "/x-nuv-mcp/concurrency/ownerRecord", R"("days" is not declared)"},
      {"unknown mode", SetAt(LC + "/x-nuv-mcp/concurrency/mode", R"("lock")"), "invalid_concurrency",
       "#" + LC + "/x-nuv-mcp/concurrency/mode", R"("lock" is not supported)"},
      {"no response media", SetAt(LC + "/x-nuv-mcp/responseMedia", "[]"), "missing_response_media",
       "#" + LC + "/x-nuv-mcp/responseMedia", "at least one media type is required"},
      {"media with parameter", SetAt(LC + "/x-nuv-mcp/responseMedia/0", R"("application/json; charset=utf-8")"),
       "unsupported_response_media", "#" + LC + "/x-nuv-mcp/responseMedia/0",
       R"("application/json; charset=utf-8" is not supported)"},
      {"media in capitals", SetAt(LC + "/x-nuv-mcp/responseMedia/0", R"("Application/JSON")"),
       "unsupported_response_media", "#" + LC + "/x-nuv-mcp/responseMedia/0", R"("Application/JSON" is not supported)"},
      {"media twice", SetAt(LC + "/x-nuv-mcp/responseMedia", R"(["image/png","image/png"])"),
       "duplicate_response_media", "#" + LC + "/x-nuv-mcp/responseMedia/1", R"("image/png" is duplicated)"},
      {"fixed without value", EraseAt(LTD + "/x-nuv-mcp/fixedParameters/employeeId/value"), "invalid_fixed_parameter",
       "#" + LTD + "/x-nuv-mcp/fixedParameters/employeeId", "name and JSON value are required"},
      {"fixed in cookie", SetAt(LTD + "/x-nuv-mcp/fixedParameters/employeeId/in", R"("cookie")"),
       "invalid_fixed_parameter", "#" + LTD + "/x-nuv-mcp/fixedParameters/employeeId/in", R"("cookie" is not supported)"},
      {"fixed header not declared", SetAt(LTD + "/x-nuv-mcp/fixedParameters/employeeId/in", R"("header")"),
       "invalid_fixed_parameter", "#" + LTD + "/x-nuv-mcp/fixedParameters/employeeId",
       "fixed path/query/header parameter is not declared by OpenAPI"},
      {"fixed body without body", SetAt(LTD + "/x-nuv-mcp/fixedParameters/employeeId/in", R"("body")"),
       "invalid_fixed_parameter", "#" + LTD + "/x-nuv-mcp/fixedParameters/employeeId",
       "fixed body parameter requires a request body"},
      {"fixed body not in schema", SetAt(CTE + "/x-nuv-mcp/fixedParameters", R"({"staffId":{"in":"body","value":"self"}})"),
       "invalid_fixed_parameter", "#" + CTE + "/x-nuv-mcp/fixedParameters/staffId",
       "fixed body parameter is not declared by the application/json request schema"},

      // Key parameters, concurrency header, edit requests.
      {"key parameters on ls", SetAt(LC + "/x-nuv-mcp/keyParameters", R"({"name":"limit"})"), "invalid_key_parameters",
       "#" + LC + "/x-nuv-mcp/keyParameters", "key parameter mappings are only valid for record get operations"},
      {"key parameter of no key field", SetAt(GCT + "/x-nuv-mcp/keyParameters", R"({"nick":"id"})"),
       "invalid_key_parameters", "#" + GCT + "/x-nuv-mcp/keyParameters/nick",
       R"("nick" is not a declared key field of "contacts")"},
      {"key parameter not declared", SetAt(GCT + "/x-nuv-mcp/keyParameters/name", R"("q")"), "invalid_key_parameters",
       "#" + GCT + "/x-nuv-mcp/keyParameters/name", R"("q" is not a visible path or query parameter)"},
      {"one parameter mapped twice", SetAt(GCT + "/x-nuv-mcp/keyParameters/company", R"("id")"),
       "invalid_key_parameters", "#" + GCT + "/x-nuv-mcp/keyParameters/name",
       R"(operation parameter "id" is mapped more than once)"},
      {"composite key unmapped", EraseAt(GCT + "/x-nuv-mcp/keyParameters"), "invalid_key_parameters",
       "#" + GCT + "/x-nuv-mcp/keyParameters", R"(natural key field "company" has no visible path or query parameter mapping)"},
      {"scalar key only in query",
       Both(EraseAt("/paths/~1v1~1companies~1{id}/parameters"),
            SetAt(GC + "/parameters", R"([{"name":"name","in":"query","schema":{"type":"string"}}])")),
       "invalid_key_parameters", "#" + GC + "/x-nuv-mcp/keyParameters",
       R"(scalar natural key field "name" has no visible path parameter or explicit query mapping)"},
      {"concurrency header optional", SetAt("/components/parameters/ExpectedUpdatedAt/required", "false"),
       "invalid_concurrency", "#" + PC + "/parameters",
       R"(declared concurrency header "X-Nuv-Expected-Updated-At" must be a required OpenAPI header parameter)"},
      {"edit without body", EraseAt(PC + "/requestBody"), "invalid_edit_contract", "#" + PC + "/requestBody",
       "edit operations require a request body"},
      {"edit body optional", SetAt(PC + "/requestBody/required", "false"), "invalid_edit_contract",
       "#" + PC + "/requestBody", "edit operations require a request body"},
      {"edit without merge patch",
       SetAt(PC + "/requestBody/content", R"({"application/json":{"schema":{"$ref":"#/components/schemas/CompanyPatch"}}})"),
       "invalid_edit_contract", "#" + PC + "/requestBody/content", "edit operations require application/merge-patch+json"},
      {"merge patch without concurrency",
       Both(SetAt(PC + "/x-nuv-mcp/concurrency", R"({"mode":"none"})"), EraseAt(PC + "/parameters")),
       "invalid_edit_contract", "#" + PC + "/x-nuv-mcp/concurrency", "edit operations require hidden optimistic concurrency"},

      // Response media.
      {"no responses", EraseAt(GC + "/responses"), "missing_responses", "#" + GC + "/responses",
       "responses object is required"},
      {"declared media too many", SetAt(GC + "/x-nuv-mcp/responseMedia", R"(["application/json","application/pdf"])"),
       "response_media_mismatch", "#" + GC + "/responses", "declared media does not match successful responses"},
      {"declared media other", SetAt(GC + "/x-nuv-mcp/responseMedia", R"(["application/pdf"])"),
       "response_media_mismatch", "#" + GC + "/responses", R"("application/pdf" is not present in successful responses)"},
      {"success only by reference", SetAt(GC + "/responses/200", R"({"$ref":"#/components/responses/Problem"})"),
       "missing_response_media", "#" + GC + "/responses", "annotated operation has no inline successful response content"},

      // Parameters, bodies, responses.
      {"parameters not a list", SetAt(GC + "/parameters", "{}"), "invalid_parameters", "#" + GC + "/parameters",
       "parameters must be an array"},
      {"cookie parameter", SetAt(LC + "/parameters/0/in", R"("cookie")"), "invalid_parameter",
       "#" + LC + "/parameters/0/in", R"("cookie" is not supported)"},
      {"blank parameter name", SetAt(LC + "/parameters/0/name", R"(" ")"), "invalid_parameter",
       "#" + LC + "/parameters/0/name", "name is required"},
      {"path parameter required as text", SetAt("/components/parameters/ID/required", R"("true")"), "invalid_parameter",
       "#" + GC + "/parameters/0/required", "path parameters must be required"},
      {"parameter without schema", EraseAt(LC + "/parameters/0/schema"), "invalid_parameter",
       "#" + LC + "/parameters/0/schema", "schema is required"},
      {"missing parameter reference", SetAt(LC + "/parameters/0", R"({"$ref":"#/components/parameters/Missing"})"),
       "invalid_parameter", "#" + LC + "/parameters/0", R"(reference "#/components/parameters/Missing" does not exist)"},
      {"reference through a string", SetAt(LC + "/parameters/0", R"({"$ref":"#/openapi/x"})"), "invalid_parameter",
       "#" + LC + "/parameters/0", R"(reference "#/openapi/x" traverses a non-object)"},
      {"cyclic request schema",
       SetAt(CS + "CompanyInput/properties/parent", R"({"$ref":"#/components/schemas/CompanyInput"})"),
       "invalid_request_body", "#" + CC + "/requestBody/content/application~1json/schema",
       R"(cyclic request schema reference "#/components/schemas/CompanyInput")"},
      {"request content empty", SetAt(CC + "/requestBody/content", "{}"), "invalid_request_body",
       "#" + CC + "/requestBody/content", "content is required"},
      {"response reference missing", SetAt(CS + "CompanyList/properties/items/items/$ref", R"("#/components/schemas/Firm")"),
       "invalid_response", "#" + LC + "/responses/200/content/application~1json/schema",
       R"(reference "#/components/schemas/Firm" does not exist)"},

      // Field annotations.
      {"role and roles", SetAt(CF + "/role", R"("effective_key")"), "invalid_field_mapping", "#" + CF,
       "use role or roles, not both"},
      {"no role", EraseAt(CF + "/roles"), "invalid_field_mapping", "#" + CF, "at least one role is required"},
      {"role twice", SetAt(CF + "/roles/1", R"("effective_key")"), "invalid_field_mapping", "#" + CF + "/roles/1",
       R"("effective_key" is duplicated)"},
      {"unknown single role", SetAt(TF + "/role", R"("owner")"), "unknown_field_role", "#" + TF + "/roles/0",
       R"("owner" is not supported)"},
      {"unknown field record", SetAt(TF + "/record", R"("colours")"), "unknown_record", "#" + TF + "/record",
       R"("colours" is not declared)"},
      {"reference without key field",
       SetAt(CS + "Contact/properties/companyId/x-nuv-mcp-field/keyField", R"("  ")"), "invalid_field_mapping",
       "#" + CS + "Contact/properties/companyId/x-nuv-mcp-field/keyField", "reference mapping requires keyField"},
      {"effective key of no key field", SetAt(TF + "/keyField", R"("nick")"), "invalid_field_mapping",
       "#" + TF + "/keyField", R"("nick" is not a declared key or parent field of "themes")"},
      {"key part negative", SetAt(TF + "/keyPart", "-1"), "invalid_field_mapping", "#" + TF + "/keyPart",
       "keyPart orders effective-key parts and starts at 1"},
      {"key part on a reference", SetAt(CS + "Contact/properties/companyId/x-nuv-mcp-field",
                                        R"({"record":"contacts","role":"reference","keyField":"company","keyPart":1})"),
       "invalid_field_mapping", "#" + CS + "Contact/properties/companyId/x-nuv-mcp-field/keyPart",
       "keyPart orders effective-key parts and starts at 1"},
      {"key part fraction", SetAt(TF + "/keyPart", "1.5"), "invalid_annotation", "#" + TF,
       "cannot decode number 1.5 into field keyPart of type integer"},
      {"key part a text", SetAt(TF + "/keyPart", R"("1")"), "invalid_annotation", "#" + TF,
       "cannot decode string into field keyPart of type integer"},
      {"roles with a number", SetAt(TF + "/roles", R"(["key",5])"), "invalid_annotation", "#" + TF,
       "cannot decode number into field roles[1] of type string"},
      {"value pointer without slash", SetAt(TF + "/valuePointer", R"("name")"), "invalid_field_mapping",
       "#" + TF + "/valuePointer", "must be an RFC 6901 relative pointer beginning with /"},
      {"value pointer empty token", SetAt(TF + "/valuePointer", R"("/a//b")"), "invalid_field_mapping",
       "#" + TF + "/valuePointer", "must be an RFC 6901 relative pointer beginning with /"},
      {"redacted key", SetAt(TF + "/redact", "true"), "invalid_field_mapping", "#" + TF + "/redact",
       "only explicitly internal fields may be redacted"},
      {"routing on a version", SetAt(CS + "Company/properties/audit/x-nuv-mcp-field/routing", R"({"pathParameters":["id"]})"),
       "invalid_field_mapping", "#" + CS + "Company/properties/audit/x-nuv-mcp-field/routing",
       "routing sources must be explicitly internal IDs or references"},
      {"routing of unknown owner", SetAt(CF + "/routing/ownerRecord", R"("firms")"), "unknown_record",
       "#" + CF + "/routing/ownerRecord", R"("firms" is not declared)"},
      {"routing to nothing", SetAt(CF + "/routing", "{}"), "invalid_field_mapping", "#" + CF + "/routing",
       "routing requires a parent field or path parameter"},
      {"routing to no parent field", SetAt(CF + "/routing", R"({"parentField":"project"})"), "invalid_field_mapping",
       "#" + CF + "/routing/parentField", R"("project" is not a declared parent field of "companies")"},
      {"routing untrimmed", SetAt(CF + "/routing/pathParameters", R"([" id"])"), "invalid_field_mapping",
       "#" + CF + "/routing/pathParameters/0", "path parameter names must be nonblank and trimmed"},
      {"routing twice", SetAt(CF + "/routing/pathParameters", R"(["id","id"])"), "invalid_field_mapping",
       "#" + CF + "/routing/pathParameters/1", R"("id" is duplicated)"},
      {"display without braces", SetAt(CS + "Addressee/properties/address/x-nuv-mcp-display", R"("street city")"),
       "invalid_display_field", "#" + CS + "Addressee/properties/address/x-nuv-mcp-display",
       "template must name at least one field as {field}"},
      {"display number", SetAt(CS + "Addressee/properties/address/x-nuv-mcp-display", "5"), "invalid_display_field",
       "#" + CS + "Addressee/properties/address/x-nuv-mcp-display", "must be a string template"},
      {"core as text", SetAt(CS + "TimeEntry/properties/note/x-nuv-mcp-core", R"("true")"), "invalid_core_field",
       "#" + CS + "TimeEntry/properties/note/x-nuv-mcp-core", "must be a boolean"},
      {"text flag null", SetAt(CS + "TimeEntry/properties/note/x-nuv-mcp-text", "null"), "invalid_text_field",
       "#" + CS + "TimeEntry/properties/note/x-nuv-mcp-text", "must be a boolean"},
      {"internal flag number", SetAt(CS + "UUIDv7/x-nuv-mcp-internal", "1"), "invalid_internal_field",
       "#" + CS + "UUIDv7/x-nuv-mcp-internal", "must be a boolean"},
      {"core flag outside answers", SetAt(M + "/records/themes/schema", R"({"x-nuv-mcp-core":"no"})"),
       "invalid_core_field", "#/x-nuv-mcp/records/themes/schema/x-nuv-mcp-core", "must be a boolean"},

      // Document-wide and write-answer rules.
      {"redacted internal id of a lasting record",
       SetAt(CS + "Theme/properties/id/x-nuv-mcp-field", R"({"record":"themes","role":"internal_id","redact":true})"),
       "invalid_field_mapping", "#" + CS + "Theme/properties/id",
       "internal IDs must also expose the real primary-key fallback as an effective key"},
      {"selectable record without fallback mapping",
       SetAt(CS + "TimeDay/properties/id/x-nuv-mcp-field", R"({"record":"time_days","role":"effective_key","keyField":"id"})"),
       "missing_field_mapping", "#/x-nuv-mcp-field",
       R"(selectable record "time_days" lacks a dual-role primary-key fallback mapping)"},
      {"create answer without internal id", EraseAt(CS + "TimeEntry/properties/id/x-nuv-mcp-field"),
       "missing_field_mapping", "operation CreateTimeEntry",
       R"(write response for "time_entries" must expose an internal routing ID)"},
      {"create answer without key field", EraseAt(CS + "Company/properties/addressee/x-nuv-mcp-field"),
       "missing_field_mapping", "operation CreateCompany",
       R"(write response for "companies" must map effective-key field "name")"},
      {"edit answer without version", EraseAt(CS + "Theme/properties/audit/x-nuv-mcp-field"), "missing_field_mapping",
       "operation UpdateTheme", R"(edit response for "themes" must expose the refreshed concurrency version)"},
      {"edit path parameter not routed", EraseAt(CS + "Theme/properties/id/x-nuv-mcp-field/routing"),
       "missing_field_mapping", "operation UpdateTheme",
       R"(edit path parameter "id" must have an explicit response routing source)"},
  };
}

// Each row goes through the same path: copy the fixture, edit it, write it out as text, parse that
// text, and compare the error in both its structured and its printed form. Parsing from text
// instead of handing over the edited value means the decoder is tested along with the rules.
TEST(ContractRefusals, EachEditedDocumentIsRefusedWithItsCodePointerAndDetail) {
  const json::Value fixture = test::Fixture();
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.name);
    // Each row needs a document of its own. If edits were applied to a shared one, the faults of
    // earlier rows would remain and the first of them would mask the later ones.
    json::Value doc = fixture;
    r.edit(doc);
    // The options are left at their defaults, so the limits on size and number of operations stay
    // out of the way of the rule under test.
    Result<Contract> c = ParseWithOptions(test::Text(doc), {});
    // An ASSERT leaves the test function, so a document that is wrongly accepted also stops the
    // rows after it. The check has to be fatal because the lines below read the error.
    ASSERT_FALSE(c.ok());
    const ValidationError* v = As<ValidationError>(c.error());
    // The typed lookup gives null when the error is of another kind, and the comparisons below
    // read through the pointer, so this check must come first and must be fatal.
    ASSERT_NE(v, nullptr) << c.error().message();
    // The same error must answer both ways of asking: as a ValidationError with its fields, and as
    // the general ErrInvalidContract for callers that just want to know the contract was refused.
    EXPECT_TRUE(Is(c.error(), ErrInvalidContract));
    // From here on the checks are EXPECTs, so one failing row shows all its differences in code,
    // path and detail, and the rows after it still run.
    EXPECT_EQ(v->Code, r.code) << c.error().message();
    EXPECT_EQ(v->Path, r.path) << c.error().message();
    if (r.detail_part) {
      EXPECT_NE(v->Detail.find(r.detail), std::string::npos) << v->Detail;
    } else {
      EXPECT_EQ(v->Detail, r.detail);
    }
    // The printed form joins code, path and detail, for example: contract unsupported_version at
    // #/x-nuv-mcp/version: got "2"; supported version is "1". The detail is taken from the error
    // and not from the row, so that rows giving just a part of it can be checked here too.
    EXPECT_EQ(c.error().message(), "contract " + r.code + " at " + r.path + ": " + v->Detail);
  }
}

// Faults of the input as a whole: limits and JSON framing.
TEST(ContractRefusals, InputLimitsAndFraming) {
  const std::string valid = test::Text(test::Fixture());
  // Pads the valid document with blanks to exactly 4194304 bytes, 4 times 1024 times 1024. Blanks
  // after the value are legal JSON, so size is the one thing that changes, and a single blank more
  // gives 4194305 and the refusal. The fixture must stay below that size, because the subtraction
  // is unsigned and would wrap round to a huge count.
  std::string exact = valid + std::string(4194304 - valid.size(), ' ');
  struct Row {
    std::string name;
    std::string input;
    // Two numbers: the size limit in bytes, then the largest number of annotated operations. Zero
    // selects the default and does not mean a limit of nothing, so {0, 1} limits just the
    // operations and {100, 0} just the size. A negative value in either place is refused.
    ParseOptions options;
    std::string code;   // empty: accepted
    // Left empty in the row for broken JSON, where just the code is compared, so the wording of a
    // syntax error is free to change.
    std::string text;   // the whole error text; empty: only the code is checked
  };
  // Some rows also fix the order of the checks. Empty input with an operation limit of -1 gives
  // invalid_options and not "spec is empty", so the options are looked at before the input.
  // Whatever follows the first value, be it a second object, a number or a stray letter, is
  // reported alike as multiple values, while blanks and line breaks pass. A limit of one operation
  // refuses the fixture and a limit of nine accepts it, so the limit itself is still allowed.
  const std::vector<Row> rows = {
      {"negative size limit", valid, {-1, 0}, "invalid_options", "contract invalid_options: resource limits must be positive"},
      {"negative operation limit before empty input", "", {0, -1}, "invalid_options",
       "contract invalid_options: resource limits must be positive"},
      {"empty", "", {}, "invalid_json", "contract invalid_json: spec is empty"},
      {"exactly the default limit", exact, {0, 0}, "", ""},
      {"one byte over", exact + " ", {0, 0}, "spec_too_large",
       "contract spec_too_large: spec is 4194305 bytes; maximum is 4194304"},
      {"own size limit", valid, {100, 0}, "spec_too_large",
       "contract spec_too_large: spec is " + std::to_string(valid.size()) + " bytes; maximum is 100"},
      {"second object", valid + "{}", {}, "invalid_json", "contract invalid_json: spec contains multiple JSON values"},
      {"trailing number", valid + " 5", {}, "invalid_json", "contract invalid_json: spec contains multiple JSON values"},
      {"stray characters", valid + "x", {}, "invalid_json", "contract invalid_json: spec contains multiple JSON values"},
      {"trailing blanks and line breaks", valid + " \n\t\r\n", {}, "", ""},
      {"broken JSON", valid.substr(0, valid.size() - 1), {}, "invalid_json", ""},
      {"top-level list", "[" + valid + "]", {}, "invalid_document",
       "contract invalid_document: OpenAPI document must be an object"},
      {"one operation allowed", valid, {0, 1}, "too_many_operations",
       "contract too_many_operations at #/paths: annotated operations exceed maximum 1"},
      {"all nine allowed", valid, {0, 9}, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<Contract> c = ParseWithOptions(row.input, row.options);
    if (row.code.empty()) {
      // The message is streamed just when the check fails, so the error is not read for an input
      // that was accepted.
      EXPECT_TRUE(c.ok()) << c.error().message();
      // Accepted inputs have no error to look at, so the row ends here, before the checks that
      // read one.
      continue;
    }
    ASSERT_FALSE(c.ok());
    const ValidationError* v = As<ValidationError>(c.error());
    // These faults of the whole input must come as the same structured error type as the faults
    // inside the document, even where they have no pointer to report.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Code, row.code) << c.error().message();
    if (!row.text.empty()) {
      // Comparing the whole text also pins where a path appears. Most of these messages go
      // straight from the code to the colon, while too_many_operations has "at #/paths" in
      // between.
      EXPECT_EQ(c.error().message(), row.text);
    }
  }
}

}  // namespace
}  // namespace daze::mcpcontract
