// Field annotations: their rules, the document-wide walk and the two
// cross-checks over internal identifiers and the answers of writes.
#include <algorithm>
#include <set>

#include "api/mcpcontract/internal.h"
#include "api/mcpcontract/vocabulary.h"

namespace daze::mcpcontract {
namespace {

// Collects the field annotations of schema objects and checks them against the declared records.
// ParseFieldMappings walks the document from "#" and calls ReadFieldAnnotations at each object,
// which decodes and validates an annotation before the mapping is stored. The two later checks
// work on finished lists: ValidateGlobalMappings across the whole document, ValidateWriteMappings
// across the response fields of create and edit operations. Both rely on record names having been
// checked and pass over a name they cannot find. The first failure ends any of these routines.
Error ReadFlag(const json::Value& node, std::string_view key, std::string_view code, const std::string& s,
               std::optional<bool>* out) {
  const json::Value* v = node.Find(key);
  if (!v) return {};
  if (!v->is_bool()) return Fail(std::string(code), s + "/" + std::string(key), "must be a boolean");
  *out = *v->as_bool();
  return {};
}

}  // namespace

// Expects a fresh mapping in out, since parts without an annotation are mostly left untouched.
// With all false, the internal and display members are neither read nor checked, and an object
// carrying just those reports any as false.
Error ReadFieldAnnotations(const json::Value& node, const std::string& s, const Metadata& m, bool all, bool* any,
                           FieldMapping* out) {
  *any = false;
  // A null annotation still counts as present: it decodes to an empty one, whose empty record name
  // then goes through validation.
  if (const json::Value* field = node.Find("x-nuv-mcp-field")) {
    std::string f = s + "/x-nuv-mcp-field";
    DAZE_RETURN_IF_ERROR(DecodeFieldAnnotation(*field, f, &out->Annotation));
    DAZE_RETURN_IF_ERROR(ValidateFieldAnnotation(f, out->Annotation, m));
    *any = true;
  }
  DAZE_RETURN_IF_ERROR(ReadFlag(node, "x-nuv-mcp-core", "invalid_core_field", s, &out->Core));
  std::optional<bool> text;
  DAZE_RETURN_IF_ERROR(ReadFlag(node, "x-nuv-mcp-text", "invalid_text_field", s, &text));
  // An absent flag and an explicit false both give false here, yet the explicit one still sets any
  // below. Core keeps the difference by staying optional.
  out->Text = text.value_or(false);
  *any = *any || out->Core.has_value() || text.has_value();
  if (!all) return {};
  std::optional<bool> internal;
  DAZE_RETURN_IF_ERROR(ReadFlag(node, "x-nuv-mcp-internal", "invalid_internal_field", s, &internal));
  out->Internal = internal.value_or(false);
  if (const json::Value* display = node.Find("x-nuv-mcp-display")) {
    std::string p = s + "/x-nuv-mcp-display";
    const std::string* t = display->as_string();
    if (!t) return Fail("invalid_display_field", p, "must be a string template");
    // Wants both braces somewhere in the template: "{name}" passes, "name" is refused. Whether the
    // named field exists is not checked here.
    if (t->find('{') == std::string::npos || t->find('}') == std::string::npos) {
      return Fail("invalid_display_field", p, "template must name at least one field as {field}");
    }
    out->Display = *t;
    *any = true;
  }
  *any = *any || internal.has_value();
  return {};
}

Error ValidateFieldAnnotation(const std::string& f, const FieldAnnotation& a, const Metadata& m) {
  // The record comes first because the later checks need its key definition.
  auto rec = m.records.find(a.record);
  if (rec == m.records.end()) return Fail("unknown_record", f + "/record", Quote(a.record) + " is not declared");
  const KeyDefinition& key = rec->second.key;
  if (!a.role.empty() && !a.roles.empty()) return Fail("invalid_field_mapping", f, "use role or roles, not both");
  // Folds the single role into a one-element list, so the rules below have one form to deal with.
  std::vector<std::string> roles = a.role.empty() ? a.roles : std::vector<std::string>{a.role};
  if (roles.empty()) return Fail("invalid_field_mapping", f, "at least one role is required");
  for (size_t k = 0; k < roles.size(); ++k) {
    std::string p = f + "/roles/" + Idx(k);
    if (!IsKeyRole(roles[k])) return Fail("unknown_field_role", p, Quote(roles[k]) + " is not supported");
    // Searches just the entries before k. In internal_id, effective_key, internal_id the repeat is
    // found at k = 2, and the error points to /roles/2.
    if (std::find(roles.begin(), roles.begin() + static_cast<long>(k), roles[k]) != roles.begin() + static_cast<long>(k)) {
      return Fail("invalid_field_mapping", p, Quote(roles[k]) + " is duplicated");
    }
  }
  bool reference = Contains(roles, "reference"), effective = Contains(roles, "effective_key");
  // Gives a missing keyField on a reference its own message before the general test below, which
  // would report it as an undeclared field.
  if (reference && IsBlank(a.keyField)) {
    return Fail("invalid_field_mapping", f + "/keyField", "reference mapping requires keyField");
  }
  // The explicit empty test is needed because a record without a primaryKeyFallback has an empty
  // string there, which an empty keyField would equal.
  if ((effective || reference) &&
      (a.keyField.empty() || !(Contains(key.fields, a.keyField) || Contains(key.parentFields, a.keyField) ||
                               a.keyField == key.primaryKeyFallback))) {
    return Fail("invalid_field_mapping", f + "/keyField",
                fmt::format("{} is not a declared key or parent field of {}", Quote(a.keyField), Quote(a.record)));
  }
  // Zero stands for not set and passes with any role. A keyPart of 2 needs the effective_key role,
  // and a negative one is refused even with it.
  if (a.keyPart != 0 && (a.keyPart < 0 || !effective)) {
    return Fail("invalid_field_mapping", f + "/keyPart", "keyPart orders effective-key parts and starts at 1");
  }
  // The empty test guards the access to the first character. "/data/id" passes; "id" and "/a//b"
  // are refused.
  if (!a.valuePointer.empty() && (a.valuePointer[0] != '/' || a.valuePointer.find("//") != std::string::npos)) {
    return Fail("invalid_field_mapping", f + "/valuePointer", "must be an RFC 6901 relative pointer beginning with /");
  }
  if (a.redact && !Contains(roles, "internal_id")) {
    return Fail("invalid_field_mapping", f + "/redact", "only explicitly internal fields may be redacted");
  }
  if (a.routing) {
    std::string g = f + "/routing";
    if (!Contains(roles, "internal_id") && !reference) {
      return Fail("invalid_field_mapping", g, "routing sources must be explicitly internal IDs or references");
    }
    // The owner may be a record other than a.record, so parentField is looked up in the owner's
    // key and not in the one fetched at the top.
    const std::string& owner = a.RoutingOwnerRecord();
    auto orec = m.records.find(owner);
    if (orec == m.records.end()) return Fail("unknown_record", g + "/ownerRecord", Quote(owner) + " is not declared");
    const RoutingFieldDefinition& r = *a.routing;
    if (r.parentField.empty() && r.pathParameters.empty()) {
      return Fail("invalid_field_mapping", g, "routing requires a parent field or path parameter");
    }
    if (!r.parentField.empty() && !Contains(orec->second.key.parentFields, r.parentField)) {
      return Fail("invalid_field_mapping", g + "/parentField",
                  fmt::format("{} is not a declared parent field of {}", Quote(r.parentField), Quote(owner)));
    }
    for (size_t k = 0; k < r.pathParameters.size(); ++k) {
      const std::string& name = r.pathParameters[k];
      std::string p = g + "/pathParameters/" + Idx(k);
      // IsBlank has to run first: it catches the empty name, on which front() and back() would be
      // undefined.
      if (IsBlank(name) || IsSpace(name.front()) || IsSpace(name.back())) {
        return Fail("invalid_field_mapping", p, "path parameter names must be nonblank and trimmed");
      }
      if (std::find(r.pathParameters.begin(), r.pathParameters.begin() + static_cast<long>(k), name) !=
          r.pathParameters.begin() + static_cast<long>(k)) {
        return Fail("invalid_field_mapping", p, Quote(name) + " is duplicated");
      }
    }
  }
  return {};
}

namespace {

// Records an object before its members, so parents precede children in the list. It descends into
// every member, whether or not it is a schema, and extends the pointer at each step, as in
// "#/paths/~1users/get".
Error WalkDocument(const json::Value& v, const std::string& s, const Metadata& m, std::vector<FieldMapping>* out) {
  if (v.is_object()) {
    FieldMapping mapping;
    bool any = false;
    DAZE_RETURN_IF_ERROR(ReadFieldAnnotations(v, s, m, false, &any, &mapping));
    if (any) {
      mapping.Pointer = s;
      // Pointer says where the annotation stands in the document; DataPointer is the annotation's
      // own valuePointer, empty when none was given.
      mapping.DataPointer = mapping.Annotation.valuePointer;
      out->push_back(std::move(mapping));
    }
    // Sorted members make the order of the mappings, and which failure comes first, independent of
    // member order in the input. Overridden duplicates are not visited.
    for (const auto& [name, member] : SortedMembers(v)) {
      DAZE_RETURN_IF_ERROR(WalkDocument(*member, s + "/" + PointerEscape(name), m, out));
    }
  } else if (const json::Array* list = v.as_array()) {
    for (size_t i = 0; i < list->size(); ++i) DAZE_RETURN_IF_ERROR(WalkDocument((*list)[i], s + "/" + Idx(i), m, out));
  }
  return {};
}

}  // namespace

Result<std::vector<FieldMapping>> ParseFieldMappings(const json::Value& doc, const Metadata& m) {
  std::vector<FieldMapping> out;
  DAZE_RETURN_IF_ERROR(WalkDocument(doc, "#", m, &out));
  return out;
}

Error ValidateGlobalMappings(const std::vector<FieldMapping>& list, const Metadata& m) {
  // selectable gathers records with some effective key; dual gathers those with an internal ID
  // that doubles as the primary-key fallback. The second loop compares the two.
  std::set<std::string> selectable, dual;
  for (const FieldMapping& mapping : list) {
    const FieldAnnotation& a = mapping.Annotation;
    if (a.HasRole("effective_key")) selectable.insert(a.record);
    if (!a.HasRole("internal_id")) continue;
    auto rec = m.records.find(a.record);
    if (rec == m.records.end()) continue;  // every annotation names a declared record by now
    // A redacted internal ID is accepted for a transient record alone; for other records the next
    // test refuses it.
    if (rec->second.transient && a.redact) continue;
    // With fallback "id", a field holding both internal_id and effective_key passes with keyField
    // "id" and fails with "name".
    if (a.redact || !a.HasRole("effective_key") || a.keyField != rec->second.key.primaryKeyFallback) {
      return Fail("invalid_field_mapping", mapping.Pointer,
                  "internal IDs must also expose the real primary-key fallback as an effective key");
    }
    dual.insert(a.record);
  }
  for (const std::string& record : selectable) {
    auto rec = m.records.find(record);
    // This needs the complete dual set, as the mapping that satisfies a record may come later in
    // the list than the one that made it selectable. Transient records are exempt.
    if (rec != m.records.end() && !rec->second.transient && !dual.count(record)) {
      return Fail("missing_field_mapping", "#/x-nuv-mcp-field",
                  fmt::format("selectable record {} lacks a dual-role primary-key fallback mapping", Quote(record)));
    }
  }
  return {};
}

Error ValidateWriteMappings(const std::vector<Operation>& ops, const Metadata& m) {
  for (const Operation& op : ops) {
    const OperationAnnotation& a = op.Annotation;
    if (a.action != "create" && a.action != "edit") continue;
    auto rec = m.records.find(a.record);
    if (rec == m.records.end()) continue;
    const KeyDefinition& key = rec->second.key;
    const std::string path = "operation " + op.OperationID;
    bool internal = false, version = false;
    // exposed holds the key fields that the response returns, routed the path parameters it
    // supplies a value for.
    std::set<std::string> exposed, routed;
    for (const FieldMapping& mapping : op.ResponseFields) {
      const FieldAnnotation& f = mapping.Annotation;
      if (f.record == a.record) {
        internal = internal || f.HasRole("internal_id");
        if (f.HasRole("effective_key")) exposed.insert(f.keyField);
        version = version || f.HasRole("version");
      }
      // The version may also sit on another record, when the operation's concurrency names that
      // record as owner.
      if (!a.concurrency.ownerRecord.empty() && a.concurrency.ownerRecord == f.record && f.HasRole("version")) {
        version = true;
      }
      // Stands outside the record test above because a field of another record can route to this
      // one through its ownerRecord.
      if (f.routing && f.RoutingOwnerRecord() == a.record) {
        routed.insert(f.routing->pathParameters.begin(), f.routing->pathParameters.end());
      }
    }
    if (!internal) {
      return Fail("missing_field_mapping", path,
                  fmt::format("write response for {} must expose an internal routing ID", Quote(a.record)));
    }
    // Parents go first, so a missing parent field is reported ahead of a missing key field.
    std::vector<std::string> fields = key.parentFields;
    fields.insert(fields.end(), key.fields.begin(), key.fields.end());
    for (const std::string& field : fields) {
      // The fallback is passed over here and left to the check after the loop, which has its own
      // message. With parent "org", fields "id" and "name", fallback "id", and "org" and "id"
      // exposed, the error names "name".
      if (!exposed.count(field) && field != key.primaryKeyFallback) {
        return Fail("missing_field_mapping", path,
                    fmt::format("write response for {} must map effective-key field {}", Quote(a.record), Quote(field)));
      }
    }
    if (!exposed.count(key.primaryKeyFallback)) {
      return Fail("missing_field_mapping", path,
                  fmt::format("write response for {} must expose primary-key fallback {} as an effective key",
                              Quote(a.record), Quote(key.primaryKeyFallback)));
    }
    // The remaining rules concern edits; a create is done at this point.
    if (a.action != "edit") continue;
    if (!version) {
      return Fail("missing_field_mapping", path,
                  fmt::format("edit response for {} must expose the refreshed concurrency version", Quote(a.record)));
    }
    for (const ParameterDefinition& p : op.Parameters) {
      // A visible path parameter "user" needs a response field whose routing lists "user" in
      // pathParameters. Hidden parameters and those outside the path are exempt.
      if (p.In == "path" && !p.Hidden && !routed.count(p.Name)) {
        return Fail("missing_field_mapping", path,
                    fmt::format("edit path parameter {} must have an explicit response routing source", Quote(p.Name)));
      }
    }
  }
  return {};
}

}  // namespace daze::mcpcontract
