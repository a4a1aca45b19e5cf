// Local references: resolving a pointer and expanding references in place.
#include "api/mcpcontract/internal.h"

namespace daze::mcpcontract {

// Turns "#/..." references into the values they name and copies schemas with their references
// replaced by the targets. ResolvePointer walks the document token by token and returns a pointer
// into it, so the result lasts only as long as doc. ResolveObject follows a single reference,
// while ExpandRefs recurses through a whole value and uses the caller's active set to notice a
// reference inside its own expansion. In each token ~1 is undone before ~0: "~01" must become
// "~1", and the other order would give "/". Only objects are traversed, so an array index is
// refused.
Result<const json::Value*> ResolvePointer(const json::Value& doc, std::string_view ref) {
  if (ref.rfind("#/", 0) != 0) return Errorf("external reference {}", Quote(ref));
  const json::Value* cur = &doc;
  std::string_view rest = ref.substr(2);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    std::string token;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') { token += '/'; ++i; }
      else token += raw[i];
    }
    std::string unescaped;
    for (size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '0') { unescaped += '~'; ++i; }
      else unescaped += token[i];
    }
    if (!cur->is_object()) return Errorf("reference {} traverses a non-object", Quote(ref));
    cur = cur->Find(unescaped);
    if (!cur) return Errorf("reference {} does not exist", Quote(ref));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return cur;
}

Result<const json::Value*> ResolveObject(const json::Value& doc, const json::Value& v) {
  if (!v.is_object()) return Error::New("value must be an object");
  const std::string* ref = v.Get("$ref").as_string();
  if (!ref) return &v;
  // One step only: a target that is itself a reference comes back with its $ref still in it.
  DAZE_ASSIGN_OR_RETURN(const json::Value* target, ResolvePointer(doc, *ref));
  if (!target->is_object()) return Errorf("{} does not resolve to an object", *ref);
  return target;
}

Result<json::Value> ExpandRefs(const json::Value& doc, const json::Value& v, std::set<std::string>* active,
                               bool request) {
  if (v.is_object()) {
    if (const std::string* ref = v.Get("$ref").as_string()) {
      // active holds the references being expanded on the current path, so a hit means the schema
      // contains itself. A request fails there; a response keeps the bare reference, without its
      // sibling members, and the recursion ends.
      if (active->count(*ref)) {
        if (request) return Errorf("cyclic request schema reference {}", Quote(*ref));
        return json::Value(json::Object{{"$ref", *ref}});
      }
      DAZE_ASSIGN_OR_RETURN(const json::Value* target, ResolvePointer(doc, *ref));
      active->insert(*ref);
      Result<json::Value> expanded = ExpandRefs(doc, *target, active, request);
      // Erased before the error check, so the set is restored on failure too. Two siblings may
      // then use the same reference without looking like a cycle.
      active->erase(*ref);
      if (!expanded.ok()) return expanded.error();
      if (!expanded->is_object()) {
        return Errorf("{} schema reference {} does not resolve to an object", request ? "request" : "response",
                      Quote(*ref));
      }
      json::Value out = std::move(*expanded);
      // Members beside $ref are expanded and set on the copied target afterwards, so {"$ref": R,
      // "title": "x"} gives R's members together with that title.
      for (const auto& [name, member] : SortedMembers(v)) {
        if (name == "$ref") continue;
        DAZE_ASSIGN_OR_RETURN(json::Value m, ExpandRefs(doc, *member, active, request));
        out.Set(name, std::move(m));
      }
      return out;
    }
    json::Value out = json::Value::EmptyObject();
    for (const json::Member& m : *v.as_object()) {
      DAZE_ASSIGN_OR_RETURN(json::Value e, ExpandRefs(doc, m.value, active, request));
      out.as_object()->emplace_back(m.key, std::move(e));
    }
    return out;
  }
  if (const json::Array* list = v.as_array()) {
    json::Array out;
    out.reserve(list->size());
    for (const json::Value& e : *list) {
      DAZE_ASSIGN_OR_RETURN(json::Value x, ExpandRefs(doc, e, active, request));
      out.push_back(std::move(x));
    }
    return json::Value(std::move(out));
  }
  return v;
}

}  // namespace daze::mcpcontract
