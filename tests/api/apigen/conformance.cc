// The comparison of a contract with the fixture tables: operations indexed by
// id, each row's cells held against the operation, the pending ones listed.
#include "conformance.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace daze::apigen::test {
namespace {

// Lower case, as the keys of a path item are written; Run raises them with Upper before comparing.
// An operation under another method is not indexed.
constexpr const char* kMethods[] = {"delete", "get", "patch", "post", "put"};

std::string Upper(std::string s) {
  // toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Sorted keys give equal objects the same text whatever order the document wrote them in, so cells
// can be compared as strings.
std::string Enc(const json::Value& v) { return json::Encode(v, {.order = json::Order::kSorted}).value(); }

std::string Join(const std::vector<std::string>& parts) {
  // A lone hyphen stands for an empty list, so that an empty cell never has to be written in a
  // fixture.
  if (parts.empty()) return "-";
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ",";
    out += p;
  }
  return out;
}

// Holds one document against one fixture and appends the differences to the caller's Conformance.
// It keeps references to all three, and its index points into the document, so they must outlive
// it.
class Comparer {
 public:
  Comparer(const json::Value& doc, const Fixture& fx, Conformance* out) : doc_(doc), fx_(fx), out_(out) {}

  void Run() {
    // Has to come first: every lookup below, and the reverse check after the loop, reads the index
    // it fills.
    IndexOperations();
    // Without this key at the root of the document, each operation found is listed as pending for
    // the connector instead of being compared.
    const bool connector = doc_.Contains("x-nuv-mcp");
    for (const auto& row : fx_.operations.rows) {
      const std::string& id = row.at("operation");
      auto it = ops_.find(id);
      if (it == ops_.end()) {
        // An operation that the fixture knows and the document lacks is pending, not failed, so a
        // contract can be filled in step by step.
        out_->pending.push_back(id);
        continue;
      }
      const Op& op = it->second;
      Cell(id, "method", row.at("method"), Upper(op.method));
      Cell(id, "path", row.at("path"), op.path);
      Cell(id, "security", row.at("security"), Security(*op.op));
      Parameters(id, op);
      Body(id, op);
      Answers(id, op);
      Gate(id, op);
      if (connector) {
        Connector(id, op);
      } else {
        out_->pending_connector.push_back(id);
      }
    }
    // The loop above sees only what the fixture lists. This is the other direction: an operation
    // in the document without a fixture row is a failure.
    std::set<std::string> listed;
    for (const auto& row : fx_.operations.rows) listed.insert(row.at("operation"));
    for (const auto& [id, op] : ops_) {
      if (!listed.count(id)) Fail(id, "operation", "no fixture row", "in the document");
    }
    for (const auto& row : fx_.optional.rows) OptionalMembers(row.at("schema"), row.at("members"));
  }

 private:
  // One operation with the place it was found. The path item is kept as well because it can hold
  // parameters shared by all its methods.
  struct Op {
    std::string method;
    std::string path;
    const json::Value* item = nullptr;
    const json::Value* op = nullptr;
  };

  void IndexOperations() {
    const json::Object* paths = doc_["paths"].as_object();
    if (paths == nullptr) return;
    for (const json::Member& p : *paths) {
      for (const char* m : kMethods) {
        const json::Value* op = p.value.Find(m);
        if (op == nullptr) continue;
        // A repeated operationId overwrites the earlier entry, so the last one in document order
        // is compared. An operation without an id lands under the empty string.
        ops_[std::string(op->Get("operationId").string_or(""))] = Op{m, p.key, &p.value, op};
      }
    }
  }

  void Fail(const std::string& id, const std::string& column, const std::string& want, const std::string& got) {
    out_->failures.push_back(fmt::format("{}: {}: want {}, got {}", id, column, want, got));
  }
  void Cell(const std::string& id, const std::string& column, const std::string& want, const std::string& got) {
    // A question mark as the whole expected cell accepts whatever was found. Calls that go
    // straight to Fail, such as those for missing rows, are not softened by it.
    if (want != "?" && want != got) Fail(id, column, want, got);
  }

  // Follows references within the document until it reaches a value without one. The limit of 32
  // steps ends a cycle. If a reference leaves the document or names nothing, the last value
  // reached is returned, still carrying its $ref.
  const json::Value& Deref(const json::Value& v) const {
    const json::Value* cur = &v;
    for (int i = 0; i < 32 && cur->Contains("$ref"); ++i) {
      std::string_view ref = cur->Get("$ref").string_or("");
      if (ref.size() < 2 || ref.substr(0, 2) != "#/") break;
      const json::Value* next = &doc_;
      size_t start = 2;
      // Walks the pointer token by token. For #/components/schemas/A the first token starts at 2
      // and ends at the slash at 12, the next starts at 13, and the last has no slash after it,
      // which ends the walk.
      while (next != nullptr && start <= ref.size()) {
        size_t slash = ref.find('/', start);
        std::string token(ref.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        // The order of the two replacements matters: ~01 has to become ~1, and decoding ~0 first
        // would turn it into a slash.
        size_t at;
        while ((at = token.find("~1")) != std::string::npos) token.replace(at, 2, "/");
        while ((at = token.find("~0")) != std::string::npos) token.replace(at, 2, "~");
        next = next->Find(token);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
      if (next == nullptr) break;
      cur = next;
    }
    return *cur;
  }
  // The part after the last slash, so #/components/schemas/User gives User. A value without a
  // reference gives an empty string.
  static std::string RefName(const json::Value& v) {
    std::string_view ref = v.Get("$ref").string_or("");
    const size_t slash = ref.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(ref.substr(slash + 1));
  }

  static std::string Security(const json::Value& op) {
    const json::Value* sec = op.Find("security");
    // An operation that says nothing inherits the document's default, taken here to be bearer. An
    // empty list is an explicit opt-out, so absent and empty must stay apart.
    if (sec == nullptr) return "bearer";
    return sec->size() == 0 ? "none" : "bearer";
  }

  // The binder's type of a parameter schema.
  std::string TypeOf(const json::Value& schema, const std::string& inline_enum) const {
    // A referenced enumeration is known by its schema name, while a reference to anything else is
    // seen through to the type behind it.
    if (schema.Contains("$ref")) {
      const json::Value& target = Deref(schema);
      if (target.Contains("enum")) return RefName(schema);
      return TypeOf(target, inline_enum);
    }
    // An enumeration written in place has no name of its own, so the caller supplies one made from
    // the operation and the field.
    if (schema.Contains("enum")) return inline_enum;
    std::string_view type = schema.Get("type").string_or("");
    std::string_view format = schema.Get("format").string_or("");
    if (type == "string") return format == "uuid" ? "uuid" : "text";
    if (type == "integer") return format == "int32" ? "int32" : "int64";
    if (type == "number") return "number";
    if (type == "boolean") return "bool";
    // The elements get their own name for an in-place enumeration: with ListParamsKind passed in,
    // an array of such values becomes list of ListParamsKindItem.
    if (type == "array") return "list of " + TypeOf(schema.Get("items"), inline_enum + "Item");
    // An unknown type is shown behind a question mark in the failure text. It does not act as a
    // wildcard, since Cell looks for that only on the expected side.
    return "?" + std::string(type);
  }

  // The first letter and every letter after a hyphen in upper case, the
  // hyphens and the characters of `drop` removed: If-None-Match ->
  // IfNoneMatch, application/x-apple-aspen-config -> ApplicationxAppleAspenConfig.
  static std::string UpperWords(std::string_view s, std::string_view drop) {
    std::string out;
    bool up = true;
    for (char c : s) {
      // A dropped character does not start a new word, unlike a hyphen: with the slash dropped,
      // image/jpeg becomes Imagejpeg.
      if (drop.find(c) != std::string_view::npos) continue;
      if (c == '-') {
        up = true;
        continue;
      }
      out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      up = false;
    }
    return out;
  }

  // Only header names are split at hyphens. For path and query names just the first letter
  // changes, so page_size becomes Page_size.
  static std::string Field(const std::string& name, const std::string& place) {
    if (place == "header") return UpperWords(name, "");
    std::string out = name;
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
  }

  // Builds the parameter list from the document in binding order, then compares it position by
  // position with the fixture rows sorted by their order column.
  void Parameters(const std::string& id, const Op& op) {
    struct P {
      std::string place, name, field, type, required, def;
    };
    std::vector<P> got;
    std::set<std::pair<std::string, std::string>> seen;
    auto add = [&](const json::Value* list) {
      if (list == nullptr || !list->is_array()) return;
      for (const json::Value& raw : *list->as_array()) {
        const json::Value& p = Deref(raw);
        std::string place(p.Get("in").string_or(""));
        std::string name(p.Get("name").string_or(""));
        // A parameter is identified by place and name together, so the same name may occur once in
        // the query and once in a header. The first one added wins.
        if (!seen.insert({place, name}).second) continue;
        const std::string field = Field(name, place);
        const json::Value& schema = p.Get("schema");
        // The default may sit behind a reference, so it is looked up on the resolved schema, while
        // the type needs the unresolved one for its name.
        const json::Value* def = Deref(schema).Find("default");
        // An enumeration written in place in a path binds as text.
        std::string type = place == "path" && !schema.Contains("$ref") && schema.Contains("enum")
                               ? "text"
                               : TypeOf(schema, id + "Params" + field);
        // The default is compared as JSON text, so a string keeps its quotes, and a default of
        // null reads as null, not as a hyphen.
        got.push_back(P{place, name, field, type,
                        p.Get("required").as_bool().value_or(false) ? "yes" : "no", def ? Enc(*def) : "-"});
      }
    };
    // The operation's own list goes first, so that it overrides a path item parameter with the
    // same place and name.
    add(op.op->Find("parameters"));
    add(op.item->Find("parameters"));
    // Path values come first, in the order of the path; query and header
    // parameters keep the contract's order (the operation's own first).
    auto at = [&](const P& p) {
      // In /a/{x}/b/{y} the keys are 3 for x and 9 for y. Everything outside the path gets npos,
      // the largest value, and so sorts last.
      return p.place == "path" ? op.path.find("{" + p.name + "}") : std::string::npos;
    };
    // The sort must be stable: the query and header parameters all share one key, and only
    // stability keeps them in contract order.
    std::stable_sort(got.begin(), got.end(), [&](const P& a, const P& b) { return at(a) < at(b); });
    std::vector<const std::map<std::string, std::string>*> want;
    for (const auto& row : fx_.parameters.rows) {
      if (row.at("operation") == id) want.push_back(&row);
    }
    // The order is compared as a number, so 10 follows 9; as text it would come before. A cell
    // that does not start with a number makes stoi throw.
    std::stable_sort(want.begin(), want.end(), [](auto* a, auto* b) { return std::stoi(a->at("order")) < std::stoi(b->at("order")); });
    // Runs to the longer of the two lists, so surplus entries on either side are reported. One
    // parameter missing in the middle shifts the rest and yields failures for them too.
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
      const std::string col = fmt::format("parameter {}", i + 1);
      if (i >= want.size()) {
        Fail(id, col, "none", got[i].place + " " + got[i].name);
        continue;
      }
      if (i >= got.size()) {
        Fail(id, col, want[i]->at("place") + " " + want[i]->at("name"), "none");
        continue;
      }
      const auto& w = *want[i];
      const P& g = got[i];
      Cell(id, col + " place", w.at("place"), g.place);
      Cell(id, col + " name", w.at("name"), g.name);
      Cell(id, col + " field", w.at("field"), g.field);
      Cell(id, col + " type", w.at("type"), g.type);
      Cell(id, col + " required", w.at("required"), g.required);
      Cell(id, col + " default", w.at("default"), g.def);
    }
  }

  // Names a schema only by reference. An array of User references reads as list of User, and a
  // schema written in place reads as a hyphen.
  std::string SchemaName(const json::Value& schema) const {
    if (schema.Contains("$ref")) return RefName(schema);
    if (schema.Get("type").string_or("") == "array") return "list of " + SchemaName(schema.Get("items"));
    return "-";
  }

  void Body(const std::string& id, const Op& op) {
    const std::map<std::string, std::string>* want = nullptr;
    for (const auto& row : fx_.bodies.rows) {
      if (row.at("operation") == id) want = &row;
    }
    const json::Value* raw = op.op->Find("requestBody");
    // With neither a row nor a request body there is nothing to report. With just one of them,
    // that side is reported and the detailed cells are skipped.
    if (want == nullptr || raw == nullptr) {
      if (want != nullptr) Fail(id, "body", want->at("media"), "none");
      if (raw != nullptr) Fail(id, "body", "none", "a request body");
      return;
    }
    const json::Value& body = Deref(*raw);
    const json::Object* content = body.Get("content").as_object();
    // Exactly one media type is expected, because a fixture row has a single media cell to compare
    // it with.
    if (content == nullptr || content->size() != 1) {
      Fail(id, "body media", want->at("media"), content ? std::to_string(content->size()) + " media types" : "none");
      return;
    }
    const json::Member& media = content->front();
    Cell(id, "body media", want->at("media"), media.key);
    Cell(id, "body schema", want->at("schema"), SchemaName(media.value.Get("schema")));
    Cell(id, "body required", want->at("required"), body.Get("required").as_bool().value_or(false) ? "yes" : "no");
  }

  // The part of a response type name that stands for its media type. The two JSON types have fixed
  // spellings; others lose the slash, so image/png becomes Imagepng.
  static std::string Suffix(std::string_view media) {
    if (media == "application/json") return "JSON";
    if (media == "application/problem+json") return "ApplicationProblemPlusJSON";
    return UpperWords(media, "/");
  }

  // Checks that both sides declare the same statuses, then derives the media, headers, schema,
  // type name and kind for each shared status.
  void Answers(const std::string& id, const Op& op) {
    std::map<std::string, const std::map<std::string, std::string>*> want;
    for (const auto& row : fx_.answers.rows) {
      if (row.at("operation") == id) want[row.at("status")] = &row;
    }
    const json::Object* responses = op.op->Get("responses").as_object();
    std::map<std::string, const json::Value*> got;
    if (responses != nullptr) {
      for (const json::Member& m : *responses) got[m.key] = &m.value;
    }
    // Answers written by objects of their own: the photo reads (200 image and
    // their 304) and every answer of an event stream or a redirect.
    bool photo = false;
    // Decided before the loop because the 304 answer carries no image itself; it can be recognised
    // only through the 200 answer next to it.
    if (auto ok = got.find("200"); ok != got.end()) photo = Deref(*ok->second)["content"].Contains("image/jpeg");
    for (const auto& [status, w] : want) {
      if (!got.count(status)) Fail(id, "answer " + status, "declared", "missing");
    }
    for (const auto& [status, raw] : got) {
      auto wit = want.find(status);
      if (wit == want.end()) {
        Fail(id, "answer " + status, "not declared", "declared");
        continue;
      }
      const auto& w = *wit->second;
      const json::Value& r = Deref(*raw);
      std::string media = "-", schema = "-";
      // Only the first media type of an answer is looked at. An answer without content keeps the
      // hyphens for media and schema.
      if (const json::Object* content = r.Get("content").as_object(); content && !content->empty()) {
        media = content->front().key;
        const json::Value& s = content->front().value.Get("schema");
        schema = SchemaName(s);
      }
      std::vector<std::string> headers;
      if (const json::Object* h = r.Get("headers").as_object()) {
        for (const json::Member& m : *h) headers.push_back(m.key);
      }
      // Sorted so that the order of headers in the document does not matter; the fixture cell has
      // to list them sorted, as in Cache-Control,ETag.
      std::sort(headers.begin(), headers.end());
      std::string type = "-", kind = "-";
      // Such answers keep a hyphen for type and kind, and CompareRows leaves rows with that type
      // out of its own comparison. A shared answer pulled in by reference counts among them.
      const bool own = raw->Contains("$ref") || status == "302" || media == "text/event-stream" ||
                       (photo && (status == "200" || status == "304"));
      if (!own) {
        // The status is tested before the media type, so 204 and 304 get their kinds whatever
        // content they declare.
        if (status == "204") {
          type = id + "204Response", kind = "empty";
        } else if (status == "304") {
          type = id + "304Response", kind = "not-modified";
        } else if (media == "application/json") {
          // For an operation GetUser and status 200 this gives GetUser200JSONResponse.
          type = id + status + "JSONResponse", kind = "json";
        } else if (media == "application/problem+json") {
          // A final case has no branch: a status such as 202 without content keeps the hyphens.
          type = id + status + "ApplicationProblemPlusJSONResponse", kind = "problem";
        } else if (media != "-") {
          type = id + status + Suffix(media) + "Response", kind = "file";
        }
      }
      const std::string col = "answer " + status;
      Cell(id, col + " media", w.at("media"), media);
      Cell(id, col + " headers", w.at("headers"), Join(headers));
      Cell(id, col + " schema", w.at("schema"), schema);
      Cell(id, col + " type", w.at("type"), type);
      Cell(id, col + " kind", w.at("kind"), kind);
    }
  }

  void Gate(const std::string& id, const Op& op) {
    const std::map<std::string, std::string>* want = nullptr;
    for (const auto& row : fx_.gates.rows) {
      if (row.at("operation") == id) want = &row;
    }
    // Unlike a missing body row, a missing gate row is a failure by itself, so each operation in
    // the document must have its gate written down.
    if (want == nullptr) {
      Fail(id, "gate", "a fixture row", "none");
      return;
    }
    const json::Value& g = op.op->Get("x-nuv-gate");
    auto list = [](const json::Value& v) {
      std::vector<std::string> out;
      if (const json::Array* a = v.as_array()) {
        // An element that is not a string becomes a question mark, which keeps it visible in the
        // list instead of dropping it.
        for (const json::Value& e : *a) out.emplace_back(e.string_or("?"));
      }
      return Join(out);
    };
    Cell(id, "gate claim", want->at("claim"), std::string(g.Get("claim").string_or("-")));
    Cell(id, "gate capability", want->at("capability"), std::string(g.Get("capability").string_or("-")));
    Cell(id, "gate resource", want->at("resource"), list(g.Get("resource")));
    Cell(id, "gate narrows", want->at("narrows"), list(g.Get("narrows")));
    Cell(id, "gate public", want->at("public"), g.Get("public").as_bool().value_or(false) ? "yes" : "no");
  }

  void Connector(const std::string& id, const Op& op) {
    const std::map<std::string, std::string>* want = nullptr;
    for (const auto& row : fx_.connector.rows) {
      if (row.at("operation") == id) want = &row;
    }
    const json::Value* a = op.op->Find("x-nuv-mcp");
    // As with bodies, a row and an annotation must occur together; if both are absent, the
    // operation is simply not exposed to this check.
    if (want == nullptr || a == nullptr) {
      if (want != nullptr) Fail(id, "connector", "an annotation", "none");
      if (a != nullptr) Fail(id, "connector", "none", "an annotation");
      return;
    }
    auto text = [&](std::string_view key) {
      const json::Value* v = a->Find(key);
      // A string is taken bare and other values as JSON, so the fixture can hold plain words for
      // these keys.
      return v == nullptr ? std::string("-") : std::string(v->string_or(Enc(*v)));
    };
    auto raw = [&](std::string_view key) {
      const json::Value* v = a->Find(key);
      // These values stay JSON throughout, so a string here keeps its quotes in the fixture,
      // unlike those read by text.
      return v == nullptr ? std::string("-") : Enc(*v);
    };
    std::vector<std::string> media;
    if (const json::Array* m = a->Get("responseMedia").as_array()) {
      for (const json::Value& e : *m) media.emplace_back(e.string_or("?"));
    }
    for (const char* key : {"tool", "action", "record", "sideEffect", "requiredScope"}) {
      Cell(id, std::string("connector ") + key, want->at(key), text(key));
    }
    Cell(id, "connector responseMedia", want->at("responseMedia"), Join(media));
    for (const char* key : {"concurrency", "keyParameters", "fixedParameters", "searchResult"}) {
      Cell(id, std::string("connector ") + key, want->at(key), raw(key));
    }
  }

  // Members a response omits when unset although its schema requires them:
  // required, not nullable, read-only on the property or on the schema it
  // names directly (never through allOf).
  void OptionalMembers(const std::string& name, const std::string& want) {
    const json::Value* schema = doc_["components"]["schemas"].Find(name);
    if (schema == nullptr) {
      out_->pending.push_back("schema " + name);
      return;
    }
    // The schema and its direct allOf parts are treated as one object. An allOf nested inside a
    // part is not followed.
    std::vector<const json::Value*> parts = {schema};
    if (const json::Array* all = schema->Get("allOf").as_array()) {
      for (const json::Value& p : *all) parts.push_back(&Deref(p));
    }
    std::vector<std::string> got;
    for (const json::Value* part : parts) {
      const json::Array* required = part->Get("required").as_array();
      if (required == nullptr) continue;
      for (const json::Value& r : *required) {
        const std::string key(r.string_or(""));
        const json::Value* prop = nullptr;
        // A part may require a member that a sibling part declares, so all parts are searched. If
        // several declare it, the last one wins.
        for (const json::Value* q : parts) {
          if (const json::Value* found = q->Get("properties").Find(key)) prop = found;
        }
        // A required name with no declared property cannot be judged and is left out.
        if (prop == nullptr) continue;
        // Flags may stand beside the reference or on the schema it leads to, so both the property
        // and its target are asked.
        const json::Value& direct = prop->Contains("$ref") ? Deref(*prop) : *prop;
        // "a schema or null" is written as oneOf [schema, the null-only schema].
        const bool null_or = prop->Get("oneOf").size() == 2 && prop->Get("oneOf").At(1).Get("enum").size() == 1 &&
                             prop->Get("oneOf").At(1).Get("enum").At(0).is_null();
        const bool nullable = null_or || prop->Get("nullable").as_bool().value_or(false) ||
                              direct.Get("nullable").as_bool().value_or(false);
        const bool read_only = prop->Get("readOnly").as_bool().value_or(false) || direct.Get("readOnly").as_bool().value_or(false);
        if (read_only && !nullable) got.push_back(key);
      }
    }
    std::sort(got.begin(), got.end());
    // Two parts can require the same member. Removing duplicates works only on neighbours, hence
    // the sort before it, which also fixes the order of the fixture cell.
    got.erase(std::unique(got.begin(), got.end()), got.end());
    Cell("schema " + name, "optional members", want, Join(got));
  }

  const json::Value& doc_;
  const Fixture& fx_;
  Conformance* out_;
  std::map<std::string, Op> ops_;
};

}  // namespace

// Loads the tables from tab-separated files in dir. Cells are later fetched by column name with
// at, so renaming a column makes the comparison throw. Rows are tied to an operation by the
// operation column, except in the optional table, which goes by schema.
Fixture ReadFixture(const std::string& dir) {
  Fixture fx;
  fx.operations = ReadTable(dir + "/operations.tsv");
  fx.parameters = ReadTable(dir + "/parameters.tsv");
  fx.bodies = ReadTable(dir + "/bodies.tsv");
  fx.answers = ReadTable(dir + "/answers.tsv");
  fx.optional = ReadTable(dir + "/optional.tsv");
  fx.gates = ReadTable(dir + "/gates.tsv");
  fx.connector = ReadTable(dir + "/connector.tsv");
  return fx;
}

Conformance Compare(const json::Value& doc, const Fixture& fx) {
  Conformance out;
  Comparer(doc, fx, &out).Run();
  return out;
}

// Does for the compiled operation table what Compare does for the document, against the same
// fixture. Parameter defaults, headers and answer schemas are not compared here.
Conformance CompareRows(std::span<const Operation* const> routes, const Fixture& fx) {
  Conformance out;
  auto cell = [&](std::string_view id, const std::string& column, const std::string& want, const std::string& got) {
    if (want != "?" && want != got) out.failures.push_back(fmt::format("{}: {}: want {}, got {}", id, column, want, got));
  };
  std::map<std::string, const Operation*, std::less<>> rows;
  for (const Operation* op : routes) rows[std::string(op->id)] = op;
  // Route order: the fixture lists the operations in route order.
  std::vector<std::string> want_order, got_order;
  // Only operations present in the routes enter the expected order, so pending ones cause no
  // failure: a fixture of a,b,c and routes a,c give a,c on both sides. A route without a fixture
  // row does show up as a difference.
  for (const auto& row : fx.operations.rows) {
    if (rows.count(row.at("operation"))) want_order.push_back(row.at("operation"));
  }
  for (const Operation* op : routes) got_order.emplace_back(op->id);
  cell("routes", "order", Join(want_order), Join(got_order));
  auto rows_of = [](const Table& t, const std::string& id) {
    std::vector<const std::map<std::string, std::string>*> r;
    for (const auto& row : t.rows) {
      if (row.at("operation") == id) r.push_back(&row);
    }
    return r;
  };
  for (const auto& row : fx.operations.rows) {
    const std::string& id = row.at("operation");
    auto it = rows.find(id);
    if (it == rows.end()) {
      out.pending.push_back(id);
      continue;
    }
    const Operation& op = *it->second;
    cell(id, "method", row.at("method"), std::string(op.method));
    cell(id, "path", row.at("path"), std::string(op.path));
    // Parameters in binding order, and the request object's fields.
    std::vector<std::string> want_params, got_params, want_fields, got_fields;
    // Path values are separate fields of the request object, while query and header parameters
    // share one field, Params.
    bool has_record = false;
    for (const auto* p : rows_of(fx.parameters, id)) {
      want_params.push_back(fmt::format("{}:{}:{}:{}:{}", p->at("place"), p->at("name"), p->at("field"), p->at("type"),
                                        p->at("required")));
      if (p->at("place") == "path") want_fields.push_back(p->at("field"));
      else has_record = true;
    }
    for (const ParamSpec& p : op.params) {
      // Indexed by the numeric value of the place, so the entries must stay in the order of that
      // enumeration.
      static constexpr std::string_view kPlaces[] = {"path", "query", "header"};
      got_params.push_back(fmt::format("{}:{}:{}:{}:{}", kPlaces[static_cast<int>(p.place)], p.name, p.field,
                                       p.type_name, p.required ? "yes" : "no"));
    }
    cell(id, "parameters", Join(want_params), Join(got_params));
    const auto bodies = rows_of(fx.bodies, id);
    // The order of these steps is the expected field order: a path value Id, a query parameter and
    // a body give Id,Params,Body.
    if (has_record) want_fields.push_back("Params");
    if (!bodies.empty()) want_fields.push_back("Body");
    for (std::string_view f : op.fields) got_fields.emplace_back(f);
    cell(id, "request object", Join(want_fields), Join(got_fields));
    // Also indexed by enumeration value; the first entry, a hyphen, stands for no body and matches
    // the default used when the fixture has no row.
    static constexpr std::string_view kBodyKinds[] = {"-", "application/json", "application/merge-patch+json",
                                                      "multipart", "application/zip"};
    std::string want_body = bodies.empty() ? "-" : bodies[0]->at("media");
    // The table knows one kind for all multipart bodies, so multipart/form-data is shortened
    // before comparing.
    if (want_body.starts_with("multipart/")) want_body = "multipart";
    cell(id, "body kind", want_body, std::string(kBodyKinds[static_cast<int>(op.body)]));
    if (!bodies.empty()) cell(id, "body required", bodies[0]->at("required"), op.body_required ? "yes" : "no");
    // Response types.
    std::vector<std::string> want_types, got_types;
    for (const auto* a : rows_of(fx.answers, id)) {
      // A hyphen marks an answer without a type name of its own. The others are compared as one
      // list, so the responses must follow the order of the fixture rows.
      if (a->at("type") != "-") want_types.push_back(a->at("status") + ":" + a->at("type") + ":" + a->at("kind"));
    }
    for (const ResponseInfo& r : op.responses) got_types.push_back(fmt::format("{}:{}:{}", r.status, r.type, r.kind));
    cell(id, "response types", Join(want_types), Join(got_types));
    // Gate records.
    for (const auto* g : rows_of(fx.gates, id)) {
      auto list = [](std::span<const std::string_view> l) {
        std::vector<std::string> v(l.begin(), l.end());
        return Join(v);
      };
      cell(id, "gate claim", g->at("claim"), std::string(op.gate.claim));
      // An empty capability is written as a hyphen to match the fixture, while the claim is
      // compared exactly as stored.
      cell(id, "gate capability", g->at("capability"), op.gate.capability.empty() ? "-" : std::string(op.gate.capability));
      cell(id, "gate resource", g->at("resource"), list(op.gate.resource));
      cell(id, "gate narrows", g->at("narrows"), list(op.gate.narrows));
      cell(id, "gate public", g->at("public"), op.gate.is_public ? "yes" : "no");
    }
  }
  return out;
}

}  // namespace daze::apigen::test
