// Strict decoding of the annotations and the shared helpers.
#include <algorithm>
#include <functional>

#include "api/mcpcontract/internal.h"
#include "base/json/fields.h"

namespace daze::mcpcontract {

// Turns JSON annotation values into plain structs through tables of field names and reader
// closures. A Decode function resets its target, lists the accepted names, and hands both to
// ReadObject, which matches members to fields and calls their readers; these write straight into
// the target through captured pointers. Nested records, keys and tools run through the same
// ReadObject, with the place so far passed down as text. A reader answers nothing on success or a
// message on failure, and the first message climbs unchanged to the Decode function, where Refuse
// turns it into an invalid_annotation error.
const Error ErrInvalidContract = Error::New("invalid connector contract");

// An empty Path drops the "at" part. Code "unknown_record" with path "#/a/record" gives "contract
// unknown_record at #/a/record: ...".
std::string ValidationError::Text() const {
  if (Path.empty()) return fmt::format("contract {}: {}", Code, Detail);
  return fmt::format("contract {} at {}: {}", Code, Path, Detail);
}

Error Fail(std::string code, std::string path, std::string detail) {
  ValidationError v{std::move(code), std::move(path), std::move(detail)};
  // The text has to be built in its own statement before v is moved: inside the call below,
  // argument order is unspecified and the strings could already be gone.
  std::string text = v.Text();
  return Error::WithPayload(std::move(text), std::move(v), {ErrInvalidContract});
}

bool IsBlank(std::string_view s) {
  // An empty string counts as blank, because all_of holds on an empty range. Callers that use
  // front() or back() can therefore test IsBlank first.
  return std::all_of(s.begin(), s.end(), IsSpace);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Shifts the letters A to Z and leaves other bytes alone, so multi-byte text passes through
    // unchanged and no locale plays a part.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string PointerEscape(std::string_view token) { return json::PointerEscape(token); }

// The names and value pointers borrow from v, so v must outlive the result and stay unmodified
// while it is in use.
std::vector<std::pair<std::string_view, const json::Value*>> SortedMembers(const json::Value& v) {
  std::vector<std::pair<std::string_view, const json::Value*>> out;
  const json::Object* obj = v.as_object();
  if (!obj) return out;
  for (const json::Member& m : *obj) out.emplace_back(m.key, &m.value);
  // Stable sort keeps input order among equal names; the last one wins.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, const json::Value*>> unique;
  for (size_t i = 0; i < out.size(); ++i) {
    // An entry is skipped while its right neighbour has the same name. For a, b, b this keeps
    // indexes 0 and 2, the second b being the later one in the input.
    if (i + 1 < out.size() && out[i + 1].first == out[i].first) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

Result<std::string> Canonical(const json::Value& v) { return json::Encode(v, {.order = json::Order::kSorted}); }

// Looks at both spellings, the single role and the list, so callers need not know which one the
// annotation used.
bool FieldAnnotation::HasRole(std::string_view r) const {
  return role == r || std::find(roles.begin(), roles.end(), r) != roles.end();
}

const std::string& FieldAnnotation::RoutingOwnerRecord() const {
  // An empty ownerRecord counts as not given. The returned reference points into this annotation
  // and lives no longer than it.
  if (routing && !routing->ownerRecord.empty()) return routing->ownerRecord;
  return record;
}

namespace {

// Builds the dotted place used in messages. An empty prefix adds no dot, so a top-level field
// reads "records" and not ".records".
std::string Join(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : std::string(prefix) + "." + std::string(name);
}

std::string WrongKind(const json::Value& v, std::string_view where, std::string_view want) {
  return fmt::format("cannot decode {} into field {} of type {}", v.kind_name(), where, want);
}

// One field of a record: its JSON name and how a non-null value is read.
struct Field {
  std::string_view name;
  // No value means success; a string is the finished message. The place is passed in because the
  // same reader serves at many depths.
  std::function<std::optional<std::string>(const json::Value&, const std::string& where)> read;
  bool raw = false;  // receives null as a value
};
using Fields = std::vector<Field>;
using Fault = std::optional<std::string>;

// Reads an object into fields: every member must name a field (exactly, or
// ignoring letter case when no field has that exact name); null leaves the
// field as it is; a later member of the same name overrides an earlier one.
Fault ReadObject(const json::Value& v, std::string_view where, std::string_view type, const Fields& fields) {
  const json::Object* obj = v.as_object();
  // Top-level calls pass an empty place, which would leave a gap in the message, hence "(root)".
  if (!obj) return WrongKind(v, where.empty() ? std::string_view("(root)") : where, type);
  for (const json::Member& m : *obj) {
    const Field* match = nullptr;
    for (const Field& f : fields) {
      // Exact names are tried over the whole table first, so a member that differs in case from
      // one field cannot take the place of another that matches it exactly.
      if (f.name == m.key) { match = &f; break; }
    }
    if (!match) {
      for (const Field& f : fields) {
        if (Lower(f.name) == Lower(m.key)) { match = &f; break; }
      }
    }
    if (!match) return fmt::format("unknown field {} in {}", Quote(m.key), type);
    // Skipping null also means that a later null does not undo an earlier value: "title": "A"
    // followed by "title": null leaves "A".
    if (m.value.is_null() && !match->raw) continue;
    // The place is built from the declared name, not the input's spelling: a member "KEY" read
    // into "key" is reported as "key".
    if (Fault f = match->read(m.value, Join(where, match->name))) return f;
  }
  return std::nullopt;
}

// The scalars are read by the JSON kernel (null never reaches them); a
// refusal is worded as the decoder's.
auto Text(std::string* out) {
  // The closure keeps a bare pointer, so the target must stay in place until ReadObject returns. A
  // true result from the kernel's reader means refusal.
  return [out](const json::Value& v, const std::string& where) -> Fault {
    if (json::ReadString(v, out)) return WrongKind(v, where, "string");
    return std::nullopt;
  };
}

auto Flag(bool* out) {
  return [out](const json::Value& v, const std::string& where) -> Fault {
    if (json::ReadBool(v, out)) return WrongKind(v, where, "boolean");
    return std::nullopt;
  };
}

auto Integer(int64_t* out) {
  return [out](const json::Value& v, const std::string& where) -> Fault {
    // Tests for success first, because a refusal has two wordings: a value that is no number gets
    // the kind message, a number that cannot be read as int64_t is quoted in the other.
    if (!json::ReadInt(v, out)) return std::nullopt;
    if (!v.is_number()) return WrongKind(v, where, "integer");
    return fmt::format("cannot decode number {} into field {} of type integer", v.number_text(), where);
  };
}

auto Texts(std::vector<std::string>* out) {
  return [out](const json::Value& v, const std::string& where) -> Fault {
    if (!v.is_array()) return WrongKind(v, where, "list of strings");
    // Clearing makes a repeated member replace the list instead of appending to it.
    out->clear();
    for (size_t i = 0; i < v.size(); ++i) {
      const json::Value& e = v.At(i);
      // The slot is added before it is read, so a failure leaves a partly filled list behind. The
      // place gets the index, as in "hints[2]".
      if (json::ReadString(e, &out->emplace_back())) return WrongKind(e, fmt::format("{}[{}]", where, i), "string");
    }
    return std::nullopt;
  };
}

// Accepts any kind. Null arrives here just for fields marked raw in the table, since ReadObject
// drops it otherwise.
auto Raw(json::Value* out) {
  return [out](const json::Value& v, const std::string&) -> Fault {
    *out = v;
    return std::nullopt;
  };
}

auto OptRaw(std::optional<json::Value>* out) {
  return [out](const json::Value& v, const std::string&) -> Fault {
    *out = v;
    return std::nullopt;
  };
}

// Reads an object with free-form keys into a map. read_one takes the value, its place and a
// pointer to the item, the shape that ReadRecord and ReadTool share.
template <class T, class Reader>
auto Table(std::map<std::string, T>* out, Reader read_one) {
  return [out, read_one](const json::Value& v, const std::string& where) -> Fault {
    if (!v.is_object()) return WrongKind(v, where, "object");
    out->clear();
    for (const json::Member& m : *v.as_object()) {
      // A fresh item per member means a repeated key replaces the earlier entry whole, with no
      // fields merged. A null member still creates an entry, holding default values.
      T item{};
      if (!m.value.is_null()) {
        if (Fault f = read_one(m.value, where + "[" + Quote(m.key) + "]", &item)) return f;
      }
      (*out)[m.key] = std::move(item);
    }
    return std::nullopt;
  };
}

// Does not reset k, so the caller has to; ReadRecord clears the key first, so that a repeated
// "key" member leaves nothing of the earlier one.
Fault ReadKey(const json::Value& v, const std::string& where, KeyDefinition* k) {
  return ReadObject(v, where, "key definition",
                    {{"fields", Texts(&k->fields)},
                     {"parentFields", Texts(&k->parentFields)},
                     {"normalization", Text(&k->normalization)},
                     {"ambiguityPossible", Flag(&k->ambiguityPossible)},
                     {"primaryKeyFallback", Text(&k->primaryKeyFallback)}});
}

// The schema is marked raw, so a written null is stored as a present value and differs from a
// schema that was left out.
Fault ReadRecord(const json::Value& v, const std::string& where, RecordDefinition* r) {
  return ReadObject(
      v, where, "record definition",
      {{"description", Text(&r->description)},
       {"key", [r](const json::Value& kv, const std::string& w) { r->key = {}; return ReadKey(kv, w, &r->key); }},
       {"schema", OptRaw(&r->schema), true},
       {"transient", Flag(&r->transient)},
       {"hints", Texts(&r->hints)}});
}

Fault ReadTool(const json::Value& v, const std::string& where, ToolDefinition* t) {
  return ReadObject(v, where, "tool definition",
                    {{"title", Text(&t->title)},
                     {"description", Text(&t->description)},
                     {"inputSchema", Raw(&t->inputSchema), true}});
}

// Dereferences f, so it may be called just when a fault is set.
Error Refuse(const Fault& f, const std::string& pointer) { return Fail("invalid_annotation", pointer, *f); }

}  // namespace

Error DecodeMetadata(const json::Value& v, const std::string& pointer, Metadata* m) {
  *m = {};
  // The target was reset above, so a null annotation succeeds with default values and nothing left
  // from an earlier use.
  if (v.is_null()) return {};
  Fault f = ReadObject(v, "", "metadata",
                       {{"version", Text(&m->version)},
                        {"actions", Texts(&m->actions)},
                        {"records", Table(&m->records, ReadRecord)},
                        {"tools", Table(&m->tools, ReadTool)},
                        {"supportedScopes", Texts(&m->supportedScopes)}});
  if (f) return Refuse(f, pointer);
  return {};
}

Error DecodeOperationAnnotation(const json::Value& v, const std::string& pointer, OperationAnnotation* a) {
  *a = {};
  if (v.is_null()) return {};
  auto fixed = [](const json::Value& fv, const std::string& w, FixedParameterDefinition* d) -> Fault {
    return ReadObject(fv, w, "fixed parameter", {{"in", Text(&d->in)}, {"value", OptRaw(&d->value), true}});
  };
  // Text binds its target up front while Table hands over a new one per entry, so the reader is
  // built and called on the spot.
  auto keys = [](const json::Value& kv, const std::string& w, std::string* out) -> Fault {
    return Text(out)(kv, w);
  };
  Fault f = ReadObject(
      v, "", "operation annotation",
      {{"record", Text(&a->record)},
       {"action", Text(&a->action)},
       {"tool", Text(&a->tool)},
       {"requiredScope", Text(&a->requiredScope)},
       {"sideEffect", Text(&a->sideEffect)},
       {"responseMedia", Texts(&a->responseMedia)},
       {"keyParameters", Table(&a->keyParameters, keys)},
       {"fixedParameters", Table(&a->fixedParameters, fixed)},
       {"concurrency",
        [a](const json::Value& cv, const std::string& w) -> Fault {
          // Starts from empty so that a second "concurrency" member replaces the first instead of
          // blending with it.
          a->concurrency = {};
          return ReadObject(cv, w, "concurrency definition",
                            {{"mode", Text(&a->concurrency.mode)},
                             {"header", Text(&a->concurrency.header)},
                             {"ownerRecord", Text(&a->concurrency.ownerRecord)}});
        }},
       {"searchResult", [a](const json::Value& sv, const std::string& w) -> Fault {
          // The optional must hold a value before the addresses of its fields are taken below. An
          // empty object therefore leaves it present with blank pointers, while null leaves it
          // absent.
          a->searchResult.emplace();
          return ReadObject(sv, w, "search result definition",
                            {{"recordPointer", Text(&a->searchResult->recordPointer)},
                             {"keyPointer", Text(&a->searchResult->keyPointer)},
                             {"internalIdPointer", Text(&a->searchResult->internalIdPointer)}});
        }}});
  if (f) return Refuse(f, pointer);
  return {};
}

Error DecodeFieldAnnotation(const json::Value& v, const std::string& pointer, FieldAnnotation* a) {
  *a = {};
  if (v.is_null()) return {};
  Fault f = ReadObject(
      v, "", "field annotation",
      {{"record", Text(&a->record)},
       {"role", Text(&a->role)},
       {"roles", Texts(&a->roles)},
       {"keyField", Text(&a->keyField)},
       {"keyPart", Integer(&a->keyPart)},
       {"valuePointer", Text(&a->valuePointer)},
       {"redact", Flag(&a->redact)},
       {"routing", [a](const json::Value& rv, const std::string& w) -> Fault {
          // Presence matters here: "routing": {} yields a routing that ValidateFieldAnnotation
          // then checks and refuses for naming no source, whereas null means no routing.
          a->routing.emplace();
          return ReadObject(rv, w, "routing definition",
                            {{"ownerRecord", Text(&a->routing->ownerRecord)},
                             {"parentField", Text(&a->routing->parentField)},
                             {"pathParameters", Texts(&a->routing->pathParameters)}});
        }}});
  if (f) return Refuse(f, pointer);
  return {};
}

}  // namespace daze::mcpcontract
