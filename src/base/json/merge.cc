// JSON merge patch (RFC 7396).
#include <algorithm>
#include <string>
#include <utility>

#include "base/json/json.h"

namespace daze::json {

// Applies a patch to a target recursively, on values or on texts. A patch that is not an object
// replaces the target whole, nulls inside its arrays included. A member absent from the target is
// merged into a null value, so {"a":{"b":null}} on {} gives {"a":{}}. Patch members apply in
// order, so a later duplicate acts on the earlier one's result. MergePatch parses both texts,
// merges, sorts and encodes.
Value MergePatchValue(Value target, const Value& patch) {
  const Object* members = patch.as_object();
  if (!members) return patch;
  if (!target.is_object()) target = Value::EmptyObject();
  for (const Member& m : *members) {
    if (m.value.is_null()) {
      target.Erase(m.key);
      continue;
    }
    Value* old = target.Find(m.key);
    // Moving out empties the old slot only until Set refills it: Find and Set both pick the last
    // member of that key.
    Value merged = MergePatchValue(old ? std::move(*old) : Value(), m.value);
    target.Set(m.key, std::move(merged));
  }
  return target;
}

namespace {

// The members of every object in ascending byte order of their keys.
void sortKeys(Value& v) {
  if (Array* a = v.as_array()) {
    for (Value& e : *a) sortKeys(e);
  } else if (Object* o = v.as_object()) {
    // The sort is stable so that duplicate keys keep their order and a lookup still finds the same
    // last member.
    std::stable_sort(o->begin(), o->end(), [](const Member& x, const Member& y) { return x.key < y.key; });
    for (Member& m : *o) sortKeys(m.value);
  }
}

}  // namespace

Result<std::string> MergePatch(std::string_view target, std::string_view patch) {
  const ParseOptions first{.first_value = true};
  Result<Value> t = Parse(target, first);
  if (!t) return t.error();
  Result<Value> p = Parse(patch, first);
  if (!p) return p.error();
  Value merged = MergePatchValue(std::move(*t), *p);
  sortKeys(merged);
  return Encode(merged);
}

}  // namespace daze::json
