// The tenant API as the planner's model reads it: operations listed and
// searched, one operation described with its parameters, request body and
// success answer, schemas cut to a fixed depth.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {

namespace {

// Gives a language model a compact reading of an OpenAPI document. Build walks the paths once and
// keeps the parsed document beside a flat list of operations; List filters that list by substring,
// while Describe goes back to the document, so that Parameters and Renderer can follow references
// as they shape the answer. The process-wide contract comes from a loader function that
// RegisterContract stores and Embedded runs on first use, so registration has to come before
// ListOperations or DescribeOperation can succeed. Copies of an APIReference share one Contract
// through a pointer to const.
constexpr size_t kDescriptionChars = 220;
constexpr size_t kEnumValues = 24;
constexpr size_t kProperties = 60;
constexpr int kRequestDepth = 4;
// Properties, items and composition members each cost one level. With 2, the answer's schema and
// the schemas of its properties are spelled out, and an object one level further down becomes a
// stub marked truncated.
constexpr int kResponseDepth = 2;
// A path item also holds keys that are no operations, such as "parameters"; Build and Describe use
// this list to tell them apart. The names are lower case like the document's keys.
constexpr std::array<std::string_view, 8> kMethods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

}  // namespace

struct ContractOp {
  APIOperation entry;
  std::string match;  // lower-cased path, id, summary and tags
};

// The parsed document and its operations in document order.
struct Contract {
  json::Value doc;
  std::vector<ContractOp> ops;

  // The value a "#/..." reference points at, or nullptr.
  const json::Value* Follow(std::string_view ref) const {
    // Only references inside this document resolve. A bare "#" leaves nothing to walk and gives
    // the whole document.
    if (!ref.starts_with("#")) return nullptr;
    ref.remove_prefix(1);
    const json::Value* v = &doc;
    // Each round takes one "/token" and leaves the next slash at the front:
    // "#/components/schemas/Order" steps through components, schemas and Order. A pointer that
    // leads through an array ends in nullptr.
    while (!ref.empty()) {
      if (ref.front() != '/' || !v->is_object()) return nullptr;
      ref.remove_prefix(1);
      size_t end = ref.find('/');
      // Unescaping comes after the split, so an escaped slash stays within its token: "~1orders"
      // becomes the key "/orders".
      v = v->Find(json::PointerUnescape(ref.substr(0, end)));
      if (!v) return nullptr;
      ref = end == std::string_view::npos ? std::string_view() : ref.substr(end);
    }
    return v;
  }

  // An object with its reference followed (once more for each hop); nullptr
  // when a reference does not resolve.
  const json::Value* Deref(const json::Value* v) const {
    // The bound ends reference cycles. A chain of seven references still resolves; an eighth gives
    // nullptr. A null argument falls through to nullptr too, so the result of a Find can be passed
    // in directly.
    for (int hops = 0; v && hops < 8; ++hops) {
      const json::Value* ref = v->Find("$ref");
      if (!ref || !ref->is_string()) return v;
      v = Follow(*ref->as_string());
    }
    return nullptr;
  }
};

namespace {

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Text(const json::Value& v, std::string_view key) { return std::string(v[key].string_or("")); }

// A type may be one name or a list of names: ["string", "null"] reads as "string|null". Entries
// that are not strings are skipped, and a schema without a type gives an empty string.
std::string Types(const json::Value& schema) {
  const json::Value& t = schema["type"];
  if (t.is_string()) return *t.as_string();
  std::string out;
  if (const json::Array* a = t.as_array()) {
    for (const auto& e : *a) {
      if (!e.is_string()) continue;
      if (!out.empty()) out += "|";
      out += *e.as_string();
    }
  }
  return out;
}

std::shared_ptr<const Contract> Build(json::Value doc) {
  auto c = std::make_shared<Contract>();
  c->doc = std::move(doc);
  if (const json::Object* paths = c->doc["paths"].as_object()) {
    for (const auto& [path, item] : *paths) {
      const json::Object* ops = item.as_object();
      if (!ops) continue;
      for (const auto& [method, op] : *ops) {
        if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end() || !op.is_object()) continue;
        // The method is stored in upper case although the document's key is lower case; List
        // compares it with "POST" and "PUT".
        ContractOp o{{ToUpperASCII(method), path, Text(op, "operationId"), Text(op, "summary")}, {}};
        std::string tags;
        if (const json::Array* ts = op["tags"].as_array()) {
          for (const auto& t : *ts) {
            if (!tags.empty()) tags += " ";
            tags += t.string_or("");
          }
        }
        // List lowers its search with the same function, and the two must stay alike for the match
        // to ignore case. As the fields are joined by spaces, a phrase may run from one into the
        // next.
        o.match = ToLowerSimple(path + " " + o.entry.ID + " " + o.entry.Summary + " " + tags);
        c->ops.push_back(std::move(o));
      }
    }
  }
  return c;
}

// A path template with its variables' names dropped.
std::string Shape(std::string_view path) {
  // "/orders/{id}/lines/{line}" becomes "/orders/{}/lines/{}", so two templates that differ only
  // in variable names compare equal.
  std::string out;
  bool inside = false;
  for (char c : path) {
    if (c == '{') {
      inside = true;
      out += "{}";
    } else if (c == '}') {
      inside = false;
    } else if (!inside) {
      out += c;
    }
  }
  return out;
}

// Reduces a schema to the parts worth showing. down_ holds the schemas between the root and the
// current one, by their address in the document: one met again beneath itself is recursion, while
// one used by two sibling properties is rendered twice.
class Renderer {
 public:
  explicit Renderer(const Contract& c) : c_(c) {}

  // Nothing (null) for no schema.
  json::Value Render(const json::Value* schema, int depth) {
    if (!schema) return nullptr;
    std::string name;
    const json::Value* s = schema;
    if (const json::Value* ref = schema->Find("$ref"); ref && ref->is_string()) {
      std::string_view r = *ref->as_string();
      // Keeps the last part of the reference, "Order" from "#/components/schemas/Order". Without a
      // slash, rfind gives npos, which wraps to 0 when one is added, and the whole reference is
      // the name.
      name = std::string(r.substr(r.rfind('/') + 1));
      s = c_.Deref(schema);
      // A reference that does not resolve still tells the model its name.
      if (!s) return json::Object{{"schema", name}};
    }
    json::Value out = json::Value::EmptyObject();
    if (!name.empty()) out.Set("schema", name);
    if (down_.contains(s)) {
      out.Set("recursive", true);
      return out;
    }
    bool composite = s->Contains("properties") || s->Contains("items") || HasMembers(*s, "allOf") ||
                     HasMembers(*s, "oneOf") || HasMembers(*s, "anyOf");
    // Only schemas with something beneath them are stubbed; a plain string or number at depth 0
    // still gets its format, description and enum. The stub returns before s enters down_, so
    // there is nothing to take out again.
    if (depth < 1 && composite) {
      out.Set("type", Types(*s));
      out.Set("truncated", true);
      return out;
    }
    // Paired with the erase at the end. A return added between the two would leave s marked, and
    // its next sibling use would come out as recursive.
    down_.insert(s);
    if (std::string t = Types(*s); !t.empty()) out.Set("type", t);
    if (std::string f = Text(*s, "format"); !f.empty()) out.Set("format", f);
    if (std::string d = Text(*s, "description"); !d.empty()) out.Set("description", Cut(d, kDescriptionChars));
    if (std::string p = Text(*s, "pattern"); !p.empty()) out.Set("pattern", p);
    if ((*s)["nullable"].as_bool().value_or(false)) out.Set("nullable", true);
    if (const json::Array* e = (*s)["enum"].as_array(); e && !e->empty()) {
      out.Set("enum", json::Array(e->begin(), e->begin() + static_cast<long>(std::min(e->size(), kEnumValues))));
    }
    if (const json::Array* r = (*s)["required"].as_array(); r && !r->empty()) out.Set("required", *r);
    if (const json::Value* items = s->Find("items")) out.Set("items", Render(items, depth - 1));
    if (const json::Object* props = (*s)["properties"].as_object()) {
      std::vector<const json::Member*> sorted;
      for (const auto& m : *props) sorted.push_back(&m);
      // Sorting comes before the cap, so the 60 properties kept are the first by name, whatever
      // the document's order. Pointers are sorted to avoid copying whole schemas.
      std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->key < b->key; });
      json::Value p = json::Value::EmptyObject();
      for (size_t i = 0; i < sorted.size() && i < kProperties; ++i) p.Set(sorted[i]->key, Render(&sorted[i]->value, depth - 1));
      out.Set("properties", std::move(p));
      if (sorted.size() > kProperties) out.Set("moreProperties", true);
    }
    const json::Array* all = (*s)["allOf"].as_array();
    // A lone allOf is usually a wrapper that gives a referenced schema its own description. It is
    // merged into this level, and the wrapper's own fields win: a description beside an allOf of
    // Address stays, while the name, type and properties come from Address. The depth is not
    // lowered, so it is down_ that ends a loop of such wrappers.
    if (all && all->size() == 1 && !s->Contains("properties") && !s->Contains("items")) {
      json::Value inner = Render(&all->front(), depth);
      if (const json::Object* o = inner.as_object()) {
        for (const auto& m : *o) {
          if (!out.Contains(m.key)) out.Set(m.key, m.value);
        }
      }
    } else {
      for (std::string_view key : {"allOf", "oneOf", "anyOf"}) {
        const json::Array* list = (*s)[key].as_array();
        if (!list || list->empty()) continue;
        json::Array rendered;
        for (const auto& m : *list) rendered.push_back(Render(&m, depth - 1));
        out.Set(key, std::move(rendered));
      }
    }
    down_.erase(s);
    return out;
  }

 private:
  // An empty list counts as no members, so it does not turn a leaf into a truncated stub.
  static bool HasMembers(const json::Value& s, std::string_view key) {
    const json::Array* a = s[key].as_array();
    return a && !a->empty();
  }

  const Contract& c_;
  std::set<const json::Value*> down_;
};

// Appends to out, so Describe can gather two lists in one array. A parameter is given by the type
// of its schema alone, without nested detail, and one whose reference does not resolve is left
// out.
void Parameters(const Contract& c, const json::Value& list, json::Array* out) {
  const json::Array* a = list.as_array();
  if (!a) return;
  for (const auto& raw : *a) {
    const json::Value* p = c.Deref(&raw);
    if (!p) continue;
    json::Value v = json::Object{{"name", Text(*p, "name")}, {"in", Text(*p, "in")},
                                 {"required", (*p)["required"].as_bool().value_or(false)}};
    if (std::string d = Text(*p, "description"); !d.empty()) v.Set("description", Cut(d, kDescriptionChars));
    if (const json::Value* schema = c.Deref(p->Find("schema"))) v.Set("type", Types(*schema));
    out->push_back(std::move(v));
  }
}

// Expects a body or answer whose own reference has been followed already. The result is nullptr
// both without JSON content and when that content has no schema.
const json::Value* JSONSchema(const json::Value& body) {
  const json::Value* media = body["content"].Find("application/json");
  return media ? media->Find("schema") : nullptr;
}

}  // namespace

APIReference APIReference::FromDocument(json::Value doc) {
  APIReference r;
  r.c_ = Build(std::move(doc));
  return r;
}

namespace {

// The registered document, set once, and the reference read from it on
// first use.
std::atomic<ContractDocument> registered{nullptr};
std::once_flag reading;

Result<APIReference>& embeddedRef() {
  // Never deleted, so references handed out by Embedded stay valid until the process ends. The
  // error it starts with is replaced inside call_once.
  static Result<APIReference>* ref = new Result<APIReference>(Error::New("importagent: no API contract is registered"));
  return *ref;
}

}  // namespace

Error RegisterContract(ContractDocument document) {
  if (document == nullptr) return Error::New("importagent: the API contract to register is none");
  ContractDocument none = nullptr;
  // The swap succeeds only while nothing is registered, so of two racing callers one wins and the
  // other gets the error. Its release half pairs with the acquire load in Embedded.
  if (!registered.compare_exchange_strong(none, document, std::memory_order_acq_rel)) {
    return Error::New("importagent: the API contract is registered already");
  }
  return {};
}

const Result<APIReference>& APIReference::Embedded() {
  // Kept apart from the call_once below, so a call made too early does not use up the single read:
  // once a document is registered, the next call loads it.
  static const Result<APIReference> missing = Error::New("importagent: no API contract is registered");
  const ContractDocument document = registered.load(std::memory_order_acquire);
  if (document == nullptr) return missing;
  // Concurrent first callers wait here until the load is done. After that the result is only read.
  std::call_once(reading, [document] {
    auto doc = document();
    if (!doc) {
      embeddedRef() = doc.error();
    } else {
      embeddedRef() = FromDocument(std::move(*doc));
    }
  });
  return embeddedRef();
}

Result<std::pair<std::vector<APIOperation>, bool>> ListOperations(std::string_view search) {
  const auto& r = APIReference::Embedded();
  if (!r) return r.error();
  return r->List(search);
}

Result<json::Value> DescribeOperation(std::string_view method, std::string_view path) {
  const auto& r = APIReference::Embedded();
  if (!r) return r.error();
  return r->Describe(method, path);
}

std::pair<std::vector<APIOperation>, bool> APIReference::List(std::string_view search) const {
  const Contract* c = c_.get();
  std::string q = ToLowerSimple(TrimSpace(search));
  std::vector<APIOperation> out;
  for (const auto& op : c->ops) {
    // Without a search only operations that send data are offered; a search looks at every method,
    // GET and DELETE included.
    bool take = q.empty() ? (op.entry.Method == "POST" || op.entry.Method == "PUT") : op.match.find(q) != std::string::npos;
    if (take) out.push_back(op.entry);
  }
  std::stable_sort(out.begin(), out.end(), [](const APIOperation& a, const APIOperation& b) {
    return a.Path != b.Path ? a.Path < b.Path : a.Method < b.Method;
  });
  // The cut follows the sort, so the operations kept are the first 60 by path and method, not the
  // first in the document.
  bool cut = out.size() > kMaxListedOperations;
  if (cut) out.resize(kMaxListedOperations);
  return std::pair{std::move(out), cut};
}

Result<json::Value> APIReference::Describe(std::string_view method_in, std::string_view path_in) const {
  const Contract& c = *c_;
  std::string method = ToUpperASCII(TrimSpace(method_in));
  std::string_view path = TrimSpace(path_in);
  const json::Object* paths = c.doc["paths"].as_object();
  const json::Value* item = nullptr;
  if (paths) {
    for (const auto& m : *paths) {
      // An exact key wins over a template of the same shape.
      if (m.key == path) {
        item = &m.value;
        break;
      }
    }
    if (!item) {
      std::string shape = Shape(path);
      for (const auto& m : *paths) {
        // Lets the caller name variables freely: "/orders/{id}" finds "/orders/{order_id}". Among
        // several of one shape, the first in the document is taken.
        if (Shape(m.key) == shape) {
          item = &m.value;
          break;
        }
      }
    }
  }
  if (!item) return Errorf("the API has no path {}; list_api finds the paths it has", Quote(path_in));
  std::string lower = ToLowerASCII(method);
  // The check against kMethods comes first; otherwise a method of "parameters" would find the
  // path's parameter list.
  const json::Value* op = std::find(kMethods.begin(), kMethods.end(), lower) == kMethods.end() ? nullptr : item->Find(lower);
  if (!op || !op->is_object()) return Errorf("{} is not allowed on {}", method, Quote(path_in));

  // The path is echoed as the caller wrote it, even when it was matched by shape.
  json::Value out = json::Object{{"method", method}, {"path", std::string(path_in)},
                                 {"operationId", Text(*op, "operationId")}, {"summary", Text(*op, "summary")}};
  if (std::string d(TrimSpace((*op)["description"].string_or(""))); !d.empty()) {
    out.Set("description", Cut(d, kDescriptionChars));
  }
  json::Array params;
  // Parameters set on the path apply to each of its operations and come first, followed by the
  // operation's own.
  Parameters(c, (*item)["parameters"], &params);
  Parameters(c, (*op)["parameters"], &params);
  if (!params.empty()) out.Set("parameters", std::move(params));
  if (const json::Value* body = c.Deref(op->Find("requestBody"))) {
    if (const json::Value* schema = JSONSchema(*body)) {
      out.Set("request", Renderer(c).Render(schema, kRequestDepth));
    } else if (const json::Object* content = (*body)["content"].as_object(); content && !content->empty()) {
      // A body without a JSON schema, such as a file upload, is described by its first content
      // type alone.
      out.Set("request", json::Object{{"contentType", content->front().key}});
    }
  }
  // The first of these statuses that is present decides, even without a JSON schema: with both 201
  // and 204 only 201 is looked at, and a lone 204 without content leaves the response out.
  for (std::string_view status : {"200", "201", "202", "204"}) {
    const json::Value* answer = c.Deref((*op)["responses"].Find(status));
    if (!answer) continue;
    if (const json::Value* schema = JSONSchema(*answer)) {
      out.Set("response", json::Object{{"status", std::string(status)}, {"schema", Renderer(c).Render(schema, kResponseDepth)}});
    }
    break;
  }
  return out;
}

}  // namespace daze::importagent
