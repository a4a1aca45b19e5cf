// The annotated operations: the loop over the paths, the annotation rules,
// and what is read of each operation's parameters, body and responses.
#include <algorithm>
#include <map>
#include <set>

#include "api/mcpcontract/internal.h"
#include "api/mcpcontract/vocabulary.h"

namespace daze::mcpcontract {
namespace {

bool ValidResponsePointer(std::string_view p) {
  return !p.empty() && p[0] == '/' && p.find("/*/") != std::string_view::npos && p.find("//") == std::string_view::npos;
}

// Judges what can be decided from the annotation, the method and the metadata alone; parameters
// and bodies are left to the validators further down. The first broken rule ends the check, so the
// order of the tests decides which code is reported for a document with several mistakes. Later
// steps rely on the result: ValidateOperationRequest, for instance, treats an edit that is not PUT
// as a PATCH.
Error ValidateOperationAnnotation(const std::set<std::string>& actions, const std::set<std::string>& scopes,
                                  std::string_view method, const std::string& op, const OperationAnnotation& a,
                                  const Metadata& m) {
  const std::string A = op + "/x-nuv-mcp";
  // The action has to pass two tests: the document lists it in its own metadata, and the
  // vocabulary knows it. The scope is tested the same way below.
  if (!actions.count(a.action) || !IsSupportedAction(a.action)) {
    return Fail("unknown_action", A + "/action", Quote(a.action) + " is not declared and supported");
  }
  if (!IsToolFamily(a.tool)) return Fail("unknown_tool", A + "/tool", Quote(a.tool) + " is not supported");
  if (!scopes.count(a.requiredScope) || !IsSupportedScope(a.requiredScope)) {
    return Fail("unknown_scope", A + "/requiredScope", Quote(a.requiredScope) + " is not declared and supported");
  }
  // Shared by the two branches that are not search, so a searchResult on a non-search action is
  // refused instead of being ignored.
  auto no_search_result = [&]() -> Error {
    if (a.searchResult) {
      return Fail("invalid_search_mapping", A + "/searchResult", "only cross-record search may declare searchResult");
    }
    return {};
  };
  if (a.action == "ls" || a.action == "get" || a.action == "edit" || a.action == "create") {
    // ValidateKeyParameters depends on this lookup: by the time it runs, a get operation names a
    // declared record.
    if (!m.records.count(a.record)) return Fail("unknown_record", A + "/record", Quote(a.record) + " is not declared");
    DAZE_RETURN_IF_ERROR(no_search_result());
  } else if (a.action == "search") {
    if (!a.record.empty()) return Fail("invalid_record_action", A + "/record", "cross-record search must omit record");
    const auto& s = a.searchResult;
    // The test for a missing searchResult must come first, because the other operands dereference
    // it and are skipped when it is absent.
    if (!s || !ValidResponsePointer(s->recordPointer) || !ValidResponsePointer(s->keyPointer) ||
        !ValidResponsePointer(s->internalIdPointer)) {
      return Fail("invalid_search_mapping", A + "/searchResult",
                  "search requires record, key, and internal-ID response pointers containing a list wildcard");
    }
    // Three comparisons cover every pair, so the record, the key and the internal ID are read from
    // three different places in the response.
    if (s->recordPointer == s->keyPointer || s->recordPointer == s->internalIdPointer ||
        s->keyPointer == s->internalIdPointer) {
      return Fail("invalid_search_mapping", A + "/searchResult", "search response pointers must be distinct");
    }
  } else {
    // Reached by a supported action other than the five named above. Its record is not checked
    // here.
    DAZE_RETURN_IF_ERROR(no_search_result());
  }
  if (!IsSideEffect(a.sideEffect)) return Fail("unknown_side_effect", A + "/sideEffect", Quote(a.sideEffect) + " is not supported");
  if (method == "get" && a.sideEffect != "none") {
    return Fail("unsafe_side_effect", A + "/sideEffect", "GET operations must have no side effect");
  }
  // The permitted combination is spelled out and negated. A "get" with side effect "none" passes;
  // the same "get" with another side effect fails, and so does an "edit" even when its side effect
  // is "none".
  if (a.tool == "nuv_read" &&
      !(a.sideEffect == "none" && (a.action == "search" || a.action == "ls" || a.action == "get"))) {
    return Fail("invalid_tool_action", A, "nuv_read operations must be side-effect-free search/ls/get operations");
  }
  if (a.tool == "nuv_exec" && a.action != "create" && a.action != "edit") {
    return Fail("invalid_tool_action", A, "nuv_exec operations must use create or edit");
  }
  if (a.action == "create" && method != "post") return Fail("unsafe_method", op, "create operations must use POST");
  // PATCH is accepted here whatever the tool, PUT only when the tool is not nuv_exec. An edit
  // through nuv_exec therefore passes with PATCH and fails with PUT.
  if (a.action == "edit" && ((method != "patch" && method != "put") || (method == "put" && a.tool == "nuv_exec"))) {
    return Fail("unsafe_method", op, "annotated edit operations must use PATCH, or PUT from a specialized tool");
  }
  if (a.action == "search" && method != "get") return Fail("unsafe_method", op, "search operations must use GET");
  const ConcurrencyDefinition& c = a.concurrency;
  // With mode none, a leftover header or owner is an error, so an annotation cannot name a
  // concurrency header that has no effect.
  if (c.mode == "none") {
    if (!c.header.empty() || !c.ownerRecord.empty()) {
      return Fail("invalid_concurrency", A + "/concurrency", "none mode must not declare header or owner");
    }
  } else if (c.mode == "version" || c.mode == "updated_at") {
    // The header is mandatory in both of these modes, and ValidateConcurrencyParameter later
    // matches it against the declared parameters. The owner record may be left out, but one that
    // is given must be declared.
    if (IsBlank(c.header)) return Fail("invalid_concurrency", A + "/concurrency/header", "concurrency header is required");
    if (!c.ownerRecord.empty() && !m.records.count(c.ownerRecord)) {
      return Fail("unknown_record", A + "/concurrency/ownerRecord", Quote(c.ownerRecord) + " is not declared");
    }
  } else {
    return Fail("invalid_concurrency", A + "/concurrency/mode", Quote(c.mode) + " is not supported");
  }
  if (a.responseMedia.empty()) {
    return Fail("missing_response_media", A + "/responseMedia", "at least one media type is required");
  }
  for (size_t i = 0; i < a.responseMedia.size(); ++i) {
    const std::string& media = a.responseMedia[i];
    std::string p = A + "/responseMedia/" + Idx(i);
    // Every supported medium is a bare lower-case type/subtype, so membership
    // also refuses parameters, blanks and capitals.
    if (!IsResponseMedia(media)) return Fail("unsupported_response_media", p, Quote(media) + " is not supported");
    // Searches just the i entries before this one. For the list x, y, x the pass at i = 2 looks
    // through x, y and finds the duplicate, while at i = 0 the range is empty, so an entry never
    // matches itself.
    if (std::find(a.responseMedia.begin(), a.responseMedia.begin() + static_cast<long>(i), media) !=
        a.responseMedia.begin() + static_cast<long>(i)) {
      return Fail("duplicate_response_media", p, Quote(media) + " is duplicated");
    }
  }
  for (const auto& [name, fixed] : a.fixedParameters) {
    std::string p = A + "/fixedParameters/" + PointerEscape(name);
    // Only the form of the entry is checked here. Whether the parameter exists is settled later,
    // by ParseParameterDefinitions for path, query and header and by ValidateFixedBodyParameters
    // for the body.
    if (IsBlank(name) || !fixed.value) return Fail("invalid_fixed_parameter", p, "name and JSON value are required");
    if (!IsParameterLocation(fixed.in)) return Fail("invalid_fixed_parameter", p + "/in", Quote(fixed.in) + " is not supported");
  }
  return {};
}

// Merges the parameters of the path item with those of the operation, expands their schemas to
// canonical text and marks the ones the annotation fixes. The result is ordered by location and
// then name, because it is read out of the map: header entries come first, then path, then query.
// FindParameter's choice between equal names follows from that order.
Result<std::vector<ParameterDefinition>> ParseParameterDefinitions(const json::Value& doc, const json::Value& item,
                                                                  const json::Value& operation,
                                                                  const OperationAnnotation& a, const std::string& op) {
  std::map<std::pair<std::string, std::string>, ParameterDefinition> stored;
  // The path item must come before the operation. Both write to the same map, so an operation
  // parameter with the same location and name replaces the shared one; reversing the two would let
  // the shared definition win.
  for (const json::Value* holder : {&item, &operation}) {
    const json::Value* params = holder->Find("parameters");
    if (!params) continue;
    if (!params->is_array()) return Fail("invalid_parameters", op + "/parameters", "parameters must be an array");
    for (size_t j = 0; j < params->size(); ++j) {
      std::string p = op + "/parameters/" + Idx(j);
      // An entry may be a reference to a shared parameter, so the fields below are read from the
      // resolved object and not from the list entry.
      Result<const json::Value*> resolved = ResolveObject(doc, params->At(j));
      if (!resolved.ok()) return Fail("invalid_parameter", p, resolved.error().message());
      const json::Value& e = **resolved;
      std::string in(e.Get("in").string_or(""));
      // Other locations, cookies among them, make the document fail instead of being dropped.
      if (in != "path" && in != "query" && in != "header") {
        return Fail("invalid_parameter", p + "/in", Quote(in) + " is not supported");
      }
      std::string name(e.Get("name").string_or(""));
      if (IsBlank(name)) return Fail("invalid_parameter", p + "/name", "name is required");
      // A missing or non-boolean "required" counts as false, which then makes a path parameter
      // fail on the next line.
      bool required = e.Get("required").as_bool().value_or(false);
      if (in == "path" && !required) return Fail("invalid_parameter", p + "/required", "path parameters must be required");
      const json::Value* schema = e.Find("schema");
      if (!schema) return Fail("invalid_parameter", p + "/schema", "schema is required");
      // A fresh set for each schema, so that nothing recorded while expanding one parameter
      // affects the next.
      std::set<std::string> active;
      Result<json::Value> expanded = ExpandRefs(doc, *schema, &active, false);
      if (!expanded.ok()) return Fail("invalid_parameter", p + "/schema", expanded.error().message());
      Result<std::string> text = Canonical(*expanded);
      if (!text.ok()) return Fail("invalid_parameter", p + "/schema", text.error().message());
      ParameterDefinition d;
      d.Name = name;
      d.In = in;
      d.Required = required;
      std::string_view desc = e.Get("description").string_or("");
      while (!desc.empty() && IsSpace(desc.front())) desc.remove_prefix(1);
      while (!desc.empty() && IsSpace(desc.back())) desc.remove_suffix(1);
      d.Description = std::string(desc);
      d.Schema = std::move(*text);
      auto fixed = a.fixedParameters.find(name);
      // Name and location must both match. If "id" is fixed in the query, a path parameter "id"
      // stays visible and keeps no fixed value.
      if (fixed != a.fixedParameters.end() && fixed->second.in == in) {
        d.Hidden = true;
        d.FixedValue = fixed->second.value;
      }
      // Assignment and not insertion, because insertion would keep the path item's entry and lose
      // the operation's override.
      stored[{in, name}] = std::move(d);
    }
  }
  // Runs after both lists are merged, so a fixed parameter may be declared at either level.
  // Without this check, a misspelled name would hide nothing and go unnoticed.
  for (const auto& [name, fixed] : a.fixedParameters) {
    if (fixed.in == "body") continue;
    if (!stored.count({fixed.in, name})) {
      return Fail("invalid_fixed_parameter", op + "/x-nuv-mcp/fixedParameters/" + PointerEscape(name),
                  "fixed path/query/header parameter is not declared by OpenAPI");
    }
  }
  std::vector<ParameterDefinition> out;
  for (auto& [key, d] : stored) out.push_back(std::move(d));
  return out;
}

// The parameter of that name, the later in list order when two share it.
const ParameterDefinition* FindParameter(const std::vector<ParameterDefinition>& params, std::string_view name) {
  // Given the header, path, query order of the list, a query parameter wins over a path parameter
  // of the same name, and either wins over a header. If the winner is hidden, VisiblePathOrQuery
  // refuses the name even when the other one is visible.
  const ParameterDefinition* found = nullptr;
  for (const ParameterDefinition& p : params) {
    if (p.Name == name) found = &p;
  }
  return found;
}

bool VisiblePathOrQuery(const ParameterDefinition* p) {
  return p && !p->Hidden && (p->In == "path" || p->In == "query");
}

// Makes sure that a record get can be addressed by the record's key. Explicit mappings are checked
// first, then the case of a single key field, then keys of several fields, where a field without a
// mapping must match a parameter of its own name. It needs the merged parameter list, since
// visibility depends on the fixed parameters.
Error ValidateKeyParameters(const std::vector<ParameterDefinition>& params, const std::string& op,
                            const OperationAnnotation& a, const Metadata& m) {
  const std::string K = op + "/x-nuv-mcp/keyParameters";
  bool record_get = a.action == "get" && !a.record.empty();
  if (!a.keyParameters.empty() && !record_get) {
    return Fail("invalid_key_parameters", K, "key parameter mappings are only valid for record get operations");
  }
  if (!record_get) return {};
  auto rec = m.records.find(a.record);
  // ValidateOperationAnnotation has already refused a get with an undeclared record, so on the
  // path through ParseOperations this does not hide an error.
  if (rec == m.records.end()) return {};
  const KeyDefinition& key = rec->second.key;
  // Parent fields come first, then the record's own fields. ValidateKey keeps the two lists free
  // of common names, so the combined list has no duplicates.
  std::vector<std::string> natural = key.parentFields;
  natural.insert(natural.end(), key.fields.begin(), key.fields.end());
  std::set<std::string> used;
  for (const auto& [field, param] : a.keyParameters) {
    std::string p = K + "/" + PointerEscape(field);
    // The primary-key fallback may be mapped too, although it need not be among the natural key
    // fields.
    if (field != key.primaryKeyFallback && !Contains(key.parentFields, field) && !Contains(key.fields, field)) {
      return Fail("invalid_key_parameters", p, fmt::format("{} is not a declared key field of {}", Quote(field), Quote(a.record)));
    }
    if (!VisiblePathOrQuery(FindParameter(params, param))) {
      return Fail("invalid_key_parameters", p, Quote(param) + " is not a visible path or query parameter");
    }
    // Two key fields may not be mapped to one parameter, since a single value would then have to
    // stand for both.
    if (!used.insert(param).second) {
      return Fail("invalid_key_parameters", p, fmt::format("operation parameter {} is mapped more than once", Quote(param)));
    }
  }
  // With one key field and no mapping, a visible path parameter is accepted under any name. Query
  // parameters alone are refused, because nothing says which of them carries the key. An operation
  // with neither kind visible passes this test.
  if (a.tool == "nuv_read" && natural.size() == 1 && a.keyParameters.empty()) {
    bool visible_path = false, visible_query = false;
    for (const ParameterDefinition& p : params) {
      if (p.Hidden) continue;
      visible_path = visible_path || p.In == "path";
      visible_query = visible_query || p.In == "query";
    }
    if (visible_query && !visible_path) {
      return Fail("invalid_key_parameters", K,
                  fmt::format("scalar natural key field {} has no visible path parameter or explicit query mapping",
                              Quote(natural[0])));
    }
  }
  // From here on the key has at least two fields. For parent "project" and field "number" with
  // only "number" mapped to "n", the loop looks for visible parameters "project" and "n", and
  // fails if either is missing.
  if (natural.size() < 2) return {};
  for (const std::string& f : natural) {
    auto mapped = a.keyParameters.find(f);
    std::string name = mapped != a.keyParameters.end() && !mapped->second.empty() ? mapped->second : f;
    if (!VisiblePathOrQuery(FindParameter(params, name))) {
      return Fail("invalid_key_parameters", K,
                  fmt::format("natural key field {} has no visible path or query parameter mapping", Quote(f)));
    }
  }
  return {};
}

// Ties the annotation to the declared parameters: the header must exist and be required, so a call
// cannot leave out the concurrency value. Names are compared in lower case because HTTP header
// names ignore case, so "if-match" satisfies "If-Match".
Error ValidateConcurrencyParameter(const std::vector<ParameterDefinition>& params, const std::string& op,
                                   const OperationAnnotation& a) {
  if (a.concurrency.mode == "none") return {};
  for (const ParameterDefinition& p : params) {
    if (p.In == "header" && Lower(p.Name) == Lower(a.concurrency.header) && p.Required) return {};
  }
  return Fail("invalid_concurrency", op + "/parameters",
              fmt::format("declared concurrency header {} must be a required OpenAPI header parameter",
                          Quote(a.concurrency.header)));
}

// An operation without a request body gives an empty optional, which is success and not an error.
// ValidateOperationRequest decides whether a missing body is acceptable. A body that is present
// must offer at least one media type, and each media type needs a schema.
Result<std::optional<RequestBodyDefinition>> ParseRequestBody(const json::Value& doc, const json::Value& operation,
                                                              const std::string& op) {
  const json::Value* body = operation.Find("requestBody");
  if (!body) return std::optional<RequestBodyDefinition>();
  const std::string B = op + "/requestBody";
  Result<const json::Value*> resolved = ResolveObject(doc, *body);
  if (!resolved.ok()) return Fail("invalid_request_body", B, resolved.error().message());
  const json::Value& content = (*resolved)->Get("content");
  if (!content.is_object() || content.size() == 0) return Fail("invalid_request_body", B + "/content", "content is required");
  RequestBodyDefinition d;
  d.Required = (*resolved)->Get("required").as_bool().value_or(false);
  for (const auto& [type, entry] : SortedMembers(content)) {
    std::string p = B + "/content/" + PointerEscape(type);
    if (!entry->is_object()) return Fail("invalid_request_body", p, "media entry must be an object");
    const json::Value* schema = entry->Find("schema");
    if (!schema) return Fail("invalid_request_body", p + "/schema", "schema is required");
    std::set<std::string> active;
    Result<json::Value> expanded = ExpandRefs(doc, *schema, &active, true);
    if (!expanded.ok()) return Fail("invalid_request_body", p + "/schema", expanded.error().message());
    Result<std::string> text = Canonical(*expanded);
    if (!text.ok()) return Fail("invalid_request_body", p + "/schema", text.error().message());
    d.Media.push_back({std::string(type), std::move(*text)});
  }
  return std::optional<RequestBodyDefinition>(std::move(d));
}

// Constrains edits only. The body must exist and be marked required. A PUT is then done, whereas a
// PATCH must also offer the merge-patch media type and declare a concurrency mode other than none.
Error ValidateOperationRequest(const std::optional<RequestBodyDefinition>& body, std::string_view method,
                               const std::string& op, const OperationAnnotation& a) {
  if (a.action != "edit") return {};
  if (!body || !body->Required) {
    return Fail("invalid_edit_contract", op + "/requestBody", "edit operations require a request body");
  }
  // PUT leaves before the loop, so neither the merge-patch type nor the concurrency rule applies
  // to it.
  if (method == "put") return {};
  for (const RequestBodyMedia& media : body->Media) {
    if (media.MediaType == "application/merge-patch+json") {
      if (a.concurrency.mode == "none") {
        return Fail("invalid_edit_contract", op + "/x-nuv-mcp/concurrency", "edit operations require hidden optimistic concurrency");
      }
      return {};
    }
  }
  return Fail("invalid_edit_contract", op + "/requestBody/content", "edit operations require application/merge-patch+json");
}

// A fixed body value must name a property that the request schema declares, and this must hold for
// each media type with an object schema, not just one of them. If the JSON schema has the property
// but a second media type's schema lacks it, the operation fails.
Error ValidateFixedBodyParameters(const std::optional<RequestBodyDefinition>& body, const std::string& op,
                                  const OperationAnnotation& a) {
  for (const auto& [name, fixed] : a.fixedParameters) {
    if (fixed.in != "body") continue;
    std::string p = op + "/x-nuv-mcp/fixedParameters/" + PointerEscape(name);
    if (!body) return Fail("invalid_fixed_parameter", p, "fixed body parameter requires a request body");
    for (const RequestBodyMedia& media : body->Media) {
      // The schema was stored as canonical text by ParseRequestBody, so it is parsed again here. A
      // schema that is not an object, such as the literal true, has no properties to look in and
      // is passed over.
      Result<json::Value> schema = json::Parse(media.Schema);
      if (!schema.ok() || !schema->is_object()) continue;
      const json::Value& props = schema->Get("properties");
      if (!props.is_object() || !props.Contains(name)) {
        return Fail("invalid_fixed_parameter", p,
                    fmt::format("fixed body parameter is not declared by the {} request schema", media.MediaType));
      }
    }
  }
  return {};
}

// Takes "200" and also the range form "2XX", as only the length and the first digit are tested.
// "default" is not counted as success.
bool SuccessStatus(std::string_view status) { return status.size() == 3 && status[0] == '2'; }

// Calls `fn` with the pointer, media type and schema of every media entry
// with a schema of every successful response (a shared response followed
// one step).
template <class Fn>
Error ForEachSuccessSchema(const json::Value& doc, const json::Value& operation, const std::string& op, Fn fn) {
  for (const auto& [status, response] : SortedMembers(operation.Get("responses"))) {
    if (!SuccessStatus(status)) continue;
    std::string rp = op + "/responses/" + PointerEscape(status);
    Result<const json::Value*> resolved = ResolveObject(doc, *response);
    if (!resolved.ok()) return Fail("invalid_response", rp, resolved.error().message());
    for (const auto& [type, entry] : SortedMembers((*resolved)->Get("content"))) {
      if (!entry->is_object()) continue;
      const json::Value* schema = entry->Find("schema");
      if (!schema || schema->is_null()) continue;
      // An error from the callback ends the walk at once and becomes the result, so callers need
      // no error state of their own.
      DAZE_RETURN_IF_ERROR(fn(rp + "/content/" + PointerEscape(type) + "/schema", type, *schema));
    }
  }
  return {};
}

// Gathers the distinct pairs of media type and expanded schema. When 200 and 201 return the same
// schema as the same media type, one entry is kept, in the place where it was first met.
Result<std::vector<ResponseSchemaDefinition>> ParseResponseSchemas(const json::Value& doc, const json::Value& operation,
                                                                   const std::string& op) {
  std::vector<ResponseSchemaDefinition> out;
  Error err = ForEachSuccessSchema(doc, operation, op, [&](const std::string& sp, std::string_view type,
                                                          const json::Value& schema) -> Error {
    std::set<std::string> active;
    Result<json::Value> expanded = ExpandRefs(doc, schema, &active, false);
    if (!expanded.ok()) return Fail("invalid_response", sp, expanded.error().message());
    Result<std::string> text = Canonical(*expanded);
    if (!text.ok()) return Fail("invalid_response", sp, text.error().message());
    ResponseSchemaDefinition d{std::string(type), std::move(*text)};
    bool seen = std::any_of(out.begin(), out.end(), [&](const ResponseSchemaDefinition& e) {
      return e.MediaType == d.MediaType && e.Schema == d.Schema;
    });
    if (!seen) out.push_back(std::move(d));
    return {};
  });
  if (err) return err;
  return out;
}

// Walks a response schema and records the annotated fields. One instance serves all successful
// responses of an operation, so "recorded" drops repeats across them, while "following" holds only
// the references open on the current path.
struct FieldWalk {
  const json::Value& doc;
  const Metadata& meta;
  std::set<std::string> following;
  std::set<std::pair<std::string, std::string>> recorded;
  std::vector<FieldMapping> out;

  Error Collect(const json::Value& node, const std::string& s, const std::string& d) {
    if (!node.is_object()) return {};
    FieldMapping mapping;
    bool any = false;
    DAZE_RETURN_IF_ERROR(ReadFieldAnnotations(node, s, meta, true, &any, &mapping));
    if (any) {
      // The annotation's own value pointer is appended, so the recorded place can lie deeper in
      // the data than the node carrying the annotation.
      std::string data = d + mapping.Annotation.valuePointer;
      if (recorded.insert({s, data}).second) {
        mapping.Pointer = s;
        mapping.DataPointer = data;
        out.push_back(std::move(mapping));
      }
    }
    // Annotations beside a "$ref" were read above, but the other keywords beside it are not
    // visited, since this branch returns.
    if (const std::string* ref = node.Get("$ref").as_string()) {
      // A schema that refers to itself ends here without an error. If Node has children whose
      // items refer to Node, the inner visit stops, so a recursive type is described for one round
      // only.
      if (following.count(*ref)) return {};
      Result<const json::Value*> target = ResolvePointer(doc, *ref);
      if (!target.ok()) return Fail("invalid_ref", s + "/$ref", target.error().message());
      following.insert(*ref);
      // The schema pointer restarts at the reference target while the data pointer carries on. A
      // shared schema thus yields the same schema pointer wherever it is used, and the data
      // pointer tells the uses apart.
      Error err = Collect(**target, *ref, d);
      // Removed again so that a sibling may follow the same reference. Without this, a second
      // property of the same shared type would lose its fields.
      following.erase(*ref);
      return err;
    }
    for (const auto& [name, prop] : SortedMembers(node.Get("properties"))) {
      DAZE_RETURN_IF_ERROR(Collect(*prop, s + "/properties/" + PointerEscape(name), d + "/" + PointerEscape(name)));
    }
    if (const json::Value* items = node.Find("items")) DAZE_RETURN_IF_ERROR(Collect(*items, s + "/items", d + "/*"));
    // Members of these lists describe the same value as the node itself, so the data pointer stays
    // as it is and only the schema pointer grows.
    for (std::string_view kw : {"allOf", "oneOf", "anyOf"}) {
      const json::Array* list = node.Get(kw).as_array();
      if (!list) continue;
      for (size_t i = 0; i < list->size(); ++i) {
        DAZE_RETURN_IF_ERROR(Collect((*list)[i], s + "/" + std::string(kw) + "/" + Idx(i), d));
      }
    }
    return {};
  }
};

Result<std::vector<FieldMapping>> ParseResponseFields(const json::Value& doc, const json::Value& operation,
                                                      const std::string& op, const Metadata& m) {
  FieldWalk walk{doc, m, {}, {}, {}};
  Error err = ForEachSuccessSchema(doc, operation, op, [&](const std::string& sp, std::string_view,
                                                          const json::Value& schema) -> Error {
    walk.following.clear();
    return walk.Collect(schema, sp, "");
  });
  if (err) return err;
  // Entries with equal schema pointers, as from one shared schema used at two data places, keep
  // the order in which they were found.
  std::stable_sort(walk.out.begin(), walk.out.end(),
                   [](const FieldMapping& a, const FieldMapping& b) { return a.Pointer < b.Pointer; });
  // The move is written out because "out" is a member of a local object, which a plain return
  // would copy.
  return std::move(walk.out);
}

}  // namespace

// Turns the annotated operations of the document into a list and stops at the first error. The
// metadata should have passed ValidateMetadata first, since the rules here look up its records,
// actions and scopes. Operations without an annotation are skipped, but a document with no
// annotated operation at all is refused.
Result<std::vector<Operation>> ParseOperations(const json::Value& doc, int64_t limit, const Metadata& m) {
  const json::Value& paths = doc.Get("paths");
  if (!paths.is_object() || paths.size() == 0) return Fail("missing_paths", "#/paths", "paths object is required");
  std::set<std::string> actions(m.actions.begin(), m.actions.end());
  std::set<std::string> scopes(m.supportedScopes.begin(), m.supportedScopes.end());
  std::map<std::pair<std::string, std::string>, std::string> pairs;  // (record, action) -> operationId
  std::vector<Operation> ops;
  for (const auto& [path, item] : SortedMembers(paths)) {
    std::string P = "#/paths/" + PointerEscape(path);
    // Applies to each path in the document, including one whose operations carry no annotation.
    if (path.rfind("/v1/", 0) != 0) return Fail("unsafe_route", P, "only /v1/ routes are allowed");
    if (!item->is_object()) return Fail("invalid_path", P, "path item must be an object");
    std::vector<std::pair<std::string, const json::Value*>> methods;
    // Member names are lowered so that "GET" and "get" are treated alike. The sort follows because
    // lowering can change the order.
    for (const auto& [name, value] : SortedMembers(*item)) methods.emplace_back(Lower(name), value);
    std::stable_sort(methods.begin(), methods.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [method, operation] : methods) {
      if (method == "parameters" || method.rfind("x-", 0) == 0) continue;
      if (!operation->is_object() || !operation->Contains("x-nuv-mcp")) continue;
      std::string O = P + "/" + method;
      std::string A = O + "/x-nuv-mcp";
      // Must precede the upper-casing of op.Method, which shifts each character without testing
      // that it is a lower-case letter. The loop below does test, because the refused name can be
      // any text.
      if (!IsAnnotatedMethod(method)) {
        std::string upper = method;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return Fail("unsafe_method", O, "annotated method " + upper + " is not allowed");
      }
      Operation op;
      op.Path = std::string(path);
      op.Method = method;
      for (char& c : op.Method) c = static_cast<char>(c - 'a' + 'A');
      DAZE_RETURN_IF_ERROR(DecodeOperationAnnotation(operation->Get("x-nuv-mcp"), A, &op.Annotation));
      // Refers into op, so it may be used only until op is moved into the list at the end of the
      // loop body.
      const OperationAnnotation& a = op.Annotation;
      DAZE_RETURN_IF_ERROR(ValidateOperationAnnotation(actions, scopes, method, O, a, m));
      DAZE_RETURN_IF_ERROR(ValidateResponseMedia(*operation, a.responseMedia, O));
      const std::string* id = operation->Get("operationId").as_string();
      if (!id || IsBlank(*id)) {
        return Fail("missing_operation_id", O + "/operationId", "annotated operations require operationId");
      }
      op.OperationID = *id;
      // The emplace leaves an existing entry alone, so the message can name the operation that
      // came first. Because a search must omit its record, its pair is always an empty record with
      // "search", and a document can hold only one annotated search.
      auto [earlier, fresh] = pairs.emplace(std::make_pair(a.record, a.action), *id);
      if (!fresh) return Fail("duplicate_record_action", A, "record/action pair duplicates " + earlier->second);
      // The parameters have to be filled in before the next two checks, which read them, just as
      // the request body must be parsed before the two checks that follow it.
      DAZE_ASSIGN_OR_RETURN(op.Parameters, ParseParameterDefinitions(doc, *item, *operation, a, O));
      DAZE_RETURN_IF_ERROR(ValidateKeyParameters(op.Parameters, O, a, m));
      DAZE_RETURN_IF_ERROR(ValidateConcurrencyParameter(op.Parameters, O, a));
      DAZE_ASSIGN_OR_RETURN(op.RequestBody, ParseRequestBody(doc, *operation, O));
      DAZE_RETURN_IF_ERROR(ValidateOperationRequest(op.RequestBody, method, O, a));
      DAZE_RETURN_IF_ERROR(ValidateFixedBodyParameters(op.RequestBody, O, a));
      DAZE_ASSIGN_OR_RETURN(op.ResponseSchemas, ParseResponseSchemas(doc, *operation, O));
      DAZE_ASSIGN_OR_RETURN(op.ResponseFields, ParseResponseFields(doc, *operation, O, m));
      ops.push_back(std::move(op));
      // Checked after each addition, so a limit of 2 accepts two operations and fails on the third
      // without reading the rest.
      if (static_cast<int64_t>(ops.size()) > limit) {
        return Fail("too_many_operations", "#/paths", fmt::format("annotated operations exceed maximum {}", limit));
      }
    }
  }
  if (ops.empty()) return Fail("missing_operations", "#/paths", "at least one annotated operation is required");
  // The method is in upper case by now, so operations on one path come out as GET, PATCH, POST,
  // PUT.
  std::stable_sort(ops.begin(), ops.end(), [](const Operation& a, const Operation& b) {
    return a.Path != b.Path ? a.Path < b.Path : a.Method < b.Method;
  });
  return ops;
}

}  // namespace daze::mcpcontract
