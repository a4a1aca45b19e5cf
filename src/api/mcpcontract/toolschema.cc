// Tool input schemas against their fixed shapes, and declared response media
// against the successful responses.
#include <set>

#include "api/mcpcontract/internal.h"
#include "api/mcpcontract/vocabulary.h"

namespace daze::mcpcontract {
namespace {

// The integer a number literal writes, when it is a plain decimal integer.
std::optional<int64_t> NumberInt(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.as_int64();
}

// Writes the names in brackets with single spaces between them: create and edit give "[create
// edit]", no names give "[]".
std::string ListText(const std::vector<std::string_view>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ' ';
    out += names[i];
  }
  return out + "]";
}

// Anything but an array gives the empty set, and entries that are not strings are dropped. A
// malformed "required" therefore shows up in the callers as missing names, not as an error of its
// own.
std::set<std::string> StringSet(const json::Value& list) {
  std::set<std::string> out;
  if (const json::Array* a = list.as_array()) {
    for (const json::Value& e : *a) {
      if (const std::string* s = e.as_string()) out.insert(*s);
    }
  }
  return out;
}

// Looks through allOf for an entry whose "if" pins prop to value with "const" and whose "then"
// requires all the names. A single entry must hold them all: names spread over two matching
// entries do not count, though the search goes on after an incomplete one.
bool SchemaConditionRequiresAll(const json::Value& schema, std::string_view prop, std::string_view value,
                                const std::vector<std::string_view>& names) {
  const json::Array* all = schema.Get("allOf").as_array();
  if (!all) return false;
  for (const json::Value& entry : *all) {
    if (!entry.is_object()) continue;
    const json::Value& cond = entry.Get("if").Get("properties").Get(prop);
    if (!cond.is_object()) continue;
    const std::string* c = cond.Get("const").as_string();
    if (!c || *c != value) continue;
    if (!entry.Get("if").is_object() || !entry.Get("if").Get("properties").is_object()) continue;
    const json::Value& then = entry.Get("then");
    if (!then.is_object()) continue;
    std::set<std::string> required = StringSet(then.Get("required"));
    bool all_there = true;
    for (std::string_view n : names) all_there = all_there && required.count(std::string(n));
    if (all_there) return true;
  }
  return false;
}

// Compares the name in ASCII lower case without "_" and "-", so "Updated_At" and "updated-at" both
// become "updatedat" and match. The whole name has to match: "schema_version" folds to
// "schemaversion" and passes. Entries in the table must be written already folded.
bool ForbiddenName(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static const std::set<std::string> kForbidden = {"idempotencykey",    "internalid", "routingid",
                                                   "expectedupdatedat", "version",    "updatedat"};
  return kForbidden.count(folded) != 0;
}

// Returns the first forbidden property name, or "" when there is none. Names are tested only as
// keys of an object under "properties", but the search descends into every member and array
// element, so schemas nested in items, allOf or another property are reached too.
std::string ForbiddenSchemaProperty(const json::Value& v) {
  if (v.is_object()) {
    if (const json::Value* props = v.Find("properties"); props && props->is_object()) {
      for (const json::Member& m : *props->as_object()) {
        if (ForbiddenName(m.key)) return m.key;
      }
    }
    for (const json::Member& m : *v.as_object()) {
      if (std::string found = ForbiddenSchemaProperty(m.value); !found.empty()) return found;
    }
  } else if (const json::Array* list = v.as_array()) {
    for (const json::Value& e : *list) {
      if (std::string found = ForbiddenSchemaProperty(e); !found.empty()) return found;
    }
  }
  return "";
}

}  // namespace

// Returns the first mismatch between the schema and the family's ToolSpec; sp is the pointer put
// before each reported place. Keywords are read directly and $ref is not followed, so a typed
// property written as a reference is refused for having no type. An unknown family gets the same
// error as a schema that is no object.
Error ValidateToolSchema(std::string_view family, const json::Value& schema, const std::string& sp) {
  const ToolSpec* spec = FindToolSpec(family);
  auto refuse = [](std::string pointer, std::string detail) {
    return Fail("invalid_tool_schema", std::move(pointer), std::move(detail));
  };
  if (!spec || !schema.is_object()) return refuse(sp, "input schema must be an object");
  const std::string* type = schema.Get("type").as_string();
  if (!type || *type != "object") return refuse(sp, "input schema must be a closed object");
  // The keyword must be written out as false: left out, true or a schema all count as open.
  std::optional<bool> additional = schema.Get("additionalProperties").as_bool();
  if (!additional || *additional) return refuse(sp, "input schema must be a closed object");
  const json::Value& props = schema.Get("properties");
  if (!props.is_object()) return refuse(sp + "/properties", "properties are required");
  auto members = SortedMembers(props);
  for (const auto& [name, value] : members) {
    if (std::find(spec->Props.begin(), spec->Props.end(), name) == spec->Props.end()) {
      return refuse(sp + "/properties/" + PointerEscape(name), Quote(name) + " is not part of the handler input");
    }
  }
  // Names in Props but not in Types, such as "key" of nuv_read, may be absent or have another
  // type; names in Types must be present with exactly the type given.
  for (const auto& [name, want] : spec->Types) {
    const json::Value* p = props.Find(name);
    const std::string* t = p && p->is_object() ? p->Get("type").as_string() : nullptr;
    if (!t || *t != want) {
      return refuse(sp + "/properties/" + PointerEscape(name), fmt::format("{} must have type {}", name, want));
    }
  }
  if (!spec->ActionEnum.empty()) {
    const json::Value& list = props.Get("action").Get("enum");
    // Equal length plus every wanted name leaves no room for extras or repeats. For create and
    // edit, ["create", "create"] has the right length, but the set built from it lacks "edit".
    bool ok = list.is_array() && list.size() == spec->ActionEnum.size();
    std::set<std::string> got;
    if (ok) {
      for (const json::Value& e : *list.as_array()) {
        if (!e.is_string()) { ok = false; break; }
        got.insert(*e.as_string());
      }
    }
    for (std::string_view a : spec->ActionEnum) ok = ok && got.count(std::string(a));
    if (!ok) return refuse(sp + "/properties/action/enum", "action enum must be exactly " + ListText(spec->ActionEnum));
  }
  // Names required beyond the spec's list are accepted, except those in FalseDefault, which are
  // refused further down.
  std::set<std::string> required = StringSet(schema.Get("required"));
  for (std::string_view r : spec->Required) {
    if (!props.Contains(r) || !required.count(std::string(r))) {
      return refuse(sp, fmt::format("{} must be a required property", r));
    }
  }
  for (const ToolConditional& c : spec->Conditionals) {
    bool present = true;
    for (std::string_view n : c.Require) present = present && props.Contains(n);
    if (!present || !SchemaConditionRequiresAll(schema, "action", c.Value, c.Require)) {
      return refuse(sp, fmt::format("{} {} must conditionally require {}", family, c.Value, ListText(c.Require)));
    }
  }
  for (std::string_view f : spec->FalseDefault) {
    const json::Value& p = props.Get(f);
    std::optional<bool> def = p.is_object() ? p.Get("default").as_bool() : std::nullopt;
    if (!def || *def || required.count(std::string(f))) {
      return refuse(sp + "/properties/" + PointerEscape(f), fmt::format("{} must be optional and default to false", f));
    }
  }
  // Every family in the table types trace as a string, so the Types loop has already shown that it
  // is an object.
  const json::Value& trace = props.Get("trace");
  std::optional<int64_t> max = NumberInt(trace.Get("maxLength"));
  const std::string* desc = trace.Get("description").as_string();
  std::string lowered = desc ? Lower(*desc) : "";
  if (!max || *max < 1 || *max > 600 || !desc || lowered.find("what") == std::string::npos ||
      lowered.find("why") == std::string::npos) {
    return refuse(sp + "/properties/trace", "trace requires maxLength <= 600 and a description of what and why");
  }
  // The top-level names were held to the spec's list above, so what this can still find lies
  // deeper, for example an updated_at declared inside params.
  if (!ForbiddenSchemaProperty(schema).empty()) {
    return refuse(sp, "model-facing schemas must not expose internal routing, version, or idempotency fields");
  }
  return {};
}

Error ValidateResponseMedia(const json::Value& operation, const std::vector<std::string>& declared,
                            const std::string& op) {
  const json::Value& responses = operation.Get("responses");
  if (!responses.is_object()) return Fail("missing_responses", op + "/responses", "responses object is required");
  std::set<std::string> media;
  for (const auto& [status, response] : SortedMembers(responses)) {
    // Three characters starting with 2 take in codes such as 201 and the class "2XX"; "default" is
    // left out.
    if (status.size() != 3 || status[0] != '2' || !response->is_object()) continue;
    // Media types are pooled over the successful responses, so one given for both 200 and 201
    // counts once.
    for (const auto& [type, entry] : SortedMembers(response->Get("content"))) media.insert(std::string(type));
  }
  if (media.empty()) {
    return Fail("missing_response_media", op + "/responses", "annotated operation has no inline successful response content");
  }
  if (declared.size() != media.size()) {
    return Fail("response_media_mismatch", op + "/responses", "declared media does not match successful responses");
  }
  for (const std::string& d : declared) {
    if (!media.count(d)) {
      return Fail("response_media_mismatch", op + "/responses", Quote(d) + " is not present in successful responses");
    }
  }
  return {};
}

}  // namespace daze::mcpcontract
