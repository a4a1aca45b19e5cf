// The request validator: operations by method and path, their parameters by
// style, and their bodies by media type.
#include <algorithm>
#include <cctype>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "api/openapi/openapi.h"
#include "base/core/text.h"
#include "net/http/media.h"
#include "net/http/param.h"
#include "net/router/router.h"

namespace daze::openapi {

namespace {

// Bodies accepted as files and never looked into.
constexpr std::string_view kOpaqueMedia[] = {
    "application/pdf", "application/x-apple-aspen-config", "application/xml", "application/zip", "audio/mp4",
    "audio/mpeg",      "audio/ogg",                        "audio/wav",       "audio/webm",      "audio/x-wav",
    "image/gif",       "image/heic",                       "image/jpeg",      "image/png",       "image/svg+xml",
    "image/tiff",      "image/webp",                       "text/xml",        "video/mp4",       "video/webm",
};

// CompileParam refuses any other "in", cookies included, so a stored parameter has one of these
// three.
enum class Place : uint8_t { kPath, kQuery, kHeader };
// A JSON body is parsed and checked against its schema, a form is only asked for a boundary, and
// an opaque body is accepted on its media type alone. Responses are compiled as JSON or opaque
// only.
enum class MediaKind : uint8_t { kJSON, kMultipart, kOpaque };

struct Param {
  std::string name;
  Place place;
  bool required = false;
  // CompileParam refuses a parameter without a schema, so CheckParams dereferences this without
  // testing it.
  const Schema* schema = nullptr;
  http::ParamType bind = http::ParamType::kText;  // what the operation's binder reads it as
  // Stays text unless bind is a list whose schema has "items".
  http::ParamType items = http::ParamType::kText;  // a list's elements, read as this for the schema
};

struct Media {
  std::string type;  // lower case
  MediaKind kind;
  // Null when the media type declares no schema. A request body must then still parse as JSON,
  // while a response body is accepted unparsed.
  const Schema* schema = nullptr;  // JSON bodies
  // Used only to word the error for a body left out. A form that was sent is not checked against
  // this list.
  std::vector<std::string> parts;  // multipart forms: the parts they require
};

// A declared response: its media types; JSON ones with their schemas.
struct Answer {
  std::string status;  // "200", "4XX", "default"
  std::vector<Media> media;
};

// One method of one path, compiled by CompileOperation and only read afterwards. When has_body is
// false, CheckBody ignores whatever body arrives.
struct Operation {
  std::vector<Param> params;
  bool has_body = false;
  bool body_required = false;
  std::vector<Media> media;
  std::vector<Answer> answers;
};

// Expects lower case. Only responses use this wide test: "application/problem+json" is JSON in a
// response, but as a request body CompileOperation refuses it, since that accepts just the first
// two names as JSON.
bool JSONMedia(std::string_view type) {
  return type == "application/json" || type == "application/merge-patch+json" || type.ends_with("+json");
}

std::string_view PlaceName(Place p) {
  switch (p) {
    case Place::kPath: return "path";
    case Place::kQuery: return "query";
    case Place::kHeader: return "header";
  }
  return "";
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The inner cast is needed because std::tolower is undefined for negative values, which a plain
  // char above 127 may have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A value of the document, following one "$ref" to "#/components/<kind>/<name>".
Result<const json::Value*> Resolve(const json::Value& doc, const json::Value& v, std::string_view where) {
  const json::Value* ref = v.is_object() ? v.Find("$ref") : nullptr;
  if (!ref) return &v;
  // A "$ref" that is no string reads as empty text and fails the prefix test, so as_string() below
  // can be dereferenced.
  std::string_view r = ref->string_or("");
  if (!r.starts_with("#/components/")) return Errorf("{}: unsupported $ref {}", where, Quote(r));
  r.remove_prefix(13);
  size_t slash = r.find('/');
  if (slash == std::string_view::npos) return Errorf("{}: unsupported $ref {}", where, Quote(r));
  const json::Value* kind = doc.Get("components").Find(r.substr(0, slash));
  const json::Value* target = kind ? kind->Find(r.substr(slash + 1)) : nullptr;
  if (!target) return Errorf("{}: $ref {} names nothing", where, Quote(*ref->as_string()));
  return target;
}

// Repeats the prefix for each failure and joins them with " | ", the separator Validator::Validate
// also puts between its errors, so the final text reads as one flat list. A failure at "/name"
// becomes: prefix, then Error at "/name":, then its message. An empty pointer, meaning the whole
// value, leaves the middle part out.
std::string Failures(std::string_view frame_prefix, const std::vector<Failure>& failures) {
  std::string out;
  for (const Failure& f : failures) {
    if (!out.empty()) out += " | ";
    out += frame_prefix;
    if (!f.pointer.empty()) out += fmt::format("Error at \"{}\": ", f.pointer);
    out += f.message;
  }
  return out;
}

// The schema an object or reference names, references followed; nullptr
// when it names none.
const json::Value* Deref(const json::Value& doc, const json::Value& schema) {
  const json::Value* s = &schema;
  // The limit of eight hops ends the walk when references form a circle.
  for (int hops = 0; hops < 8 && s->is_object() && s->Find("$ref"); ++hops) {
    auto target = Resolve(doc, *s, "");
    // The error is dropped here, which is why Resolve gets an empty location. Callers see only
    // nullptr.
    if (!target) return nullptr;
    s = *target;
  }
  return s->is_object() ? s : nullptr;
}

// What the operations' binder reads a parameter with this schema as: an
// enumeration (named or written in place) is text, a string of format
// "uuid" a UUID, an integer of format "int32" a 32-bit integer and any
// other integer a 64-bit one, a boolean a boolean, an array a list, and
// everything else text.
http::ParamType BindType(const json::Value& doc, const json::Value& schema) {
  const json::Value* s = Deref(doc, schema);
  // The enumeration test comes before the type tests, so an enumeration binds as text whatever its
  // "type" says.
  if (!s || s->Find("enum")) return http::ParamType::kText;
  std::string_view type = s->Get("type").string_or("");
  std::string_view format = s->Get("format").string_or("");
  if (type == "string" && format == "uuid") return http::ParamType::kUuid;
  // An integer with no format, or one other than "int32", takes the 64-bit kind.
  if (type == "integer") return format == "int32" ? http::ParamType::kInt32 : http::ParamType::kInt64;
  if (type == "boolean") return http::ParamType::kBool;
  if (type == "array") return http::ParamType::kList;
  return http::ParamType::kText;
}

http::ParamPlace BindPlace(Place p) {
  switch (p) {
    case Place::kPath: return http::ParamPlace::kPath;
    case Place::kQuery: return http::ParamPlace::kQuery;
    case Place::kHeader: return http::ParamPlace::kHeader;
  }
  return http::ParamPlace::kQuery;
}

// A bound value as the JSON value its schema checks: a UUID as the text it
// was given; a list's elements, which bind as text, read as the items'
// type where they can be (else the text, which then fails the type).
json::Value AsJSON(const http::ParamValue& v, std::string_view text, http::ParamType items) {
  if (const auto* s = std::get_if<std::string>(&v)) return json::Value(*s);
  if (const auto* n = std::get_if<int64_t>(&v)) return json::Value(static_cast<long long>(*n));
  if (const auto* b = std::get_if<bool>(&v)) return json::Value(*b);
  if (const auto* list = std::get_if<std::vector<std::string>>(&v)) {
    json::Value out = json::Value::EmptyArray();
    for (const std::string& e : *list) {
      const std::string_view one[] = {e};
      // The element is bound alone, as if it were a parameter. Its name can be empty because a
      // failed bind's error is discarded.
      Result<http::ParamValue> item = http::BindParam({"", http::ParamPlace::kQuery, items}, one);
      // With integer items, the elements "1" and "x" become [1, "x"], and the schema check then
      // reports the second. Items that are lists themselves stay text, which also keeps the
      // recursion to one level.
      out.Append(item && items != http::ParamType::kList ? AsJSON(*item, e, items) : json::Value(e));
    }
    return out;
  }
  return json::Value(text);
}

// The text a default takes in a query or header.
std::string DefaultText(const json::Value& v) {
  if (v.is_string()) return *v.as_string();
  auto text = json::Encode(v);
  return text ? *text : "";
}

}  // namespace

// Build fills the tables once, before New hands out the validator; the checks are const and only
// read them. Operations keep bare pointers to what schemas compiled, so both belong together in
// this object.
struct Validator::Impl {
  Options opts;
  Schemas schemas;
  // Used only to turn a request into its route pattern. The pattern is then the key into ops, so
  // Build must register each path under exactly the text it uses there.
  router::Router paths{router::Router::NoRouteLabel{}};
  // Route pattern (the path) to method to operation.
  std::map<std::string, std::map<std::string, Operation, std::less<>>, std::less<>> ops;

  Impl(const json::Value& doc, Options o) : opts(o), schemas(doc) {}

  // Turns one entry of a "parameters" list into a Param, or fails with a message that starts with
  // where, such as "GET /pets". Anything CheckParams could not honour is refused here, when the
  // document is loaded, and not passed over at request time.
  Result<Param> CompileParam(const json::Value& doc, const json::Value& raw, std::string_view where) {
    DAZE_ASSIGN_OR_RETURN(const json::Value* p, Resolve(doc, raw, where));
    Param out;
    out.name = std::string(p->Get("name").string_or(""));
    std::string_view in = p->Get("in").string_or("");
    if (in == "path") {
      out.place = Place::kPath;
    } else if (in == "query") {
      out.place = Place::kQuery;
    } else if (in == "header") {
      out.place = Place::kHeader;
    } else {
      return Errorf("{}: parameter {} in {} is not supported", where, Quote(out.name), Quote(in));
    }
    // Presence alone is refused, even when the value given equals the default for that key.
    for (std::string_view key : {"style", "explode", "content", "allowReserved", "allowEmptyValue"}) {
      if (p->Find(key)) return Errorf("{}: parameter {}: {} is not supported", where, Quote(out.name), key);
    }
    out.required = p->Get("required").as_bool().value_or(false);
    const json::Value* schema = p->Find("schema");
    if (!schema) return Errorf("{}: parameter {} has no schema", where, Quote(out.name));
    DAZE_ASSIGN_OR_RETURN(out.schema, schemas.Compile(*schema, fmt::format("{}/{}", where, out.name)));
    out.bind = BindType(doc, *schema);
    // Elements need their own kind because the binder hands a list back as strings, which AsJSON
    // converts one by one.
    if (const json::Value* s = Deref(doc, *schema); s && out.bind == http::ParamType::kList) {
      if (const json::Value* items = s->Find("items")) out.items = BindType(doc, *items);
    }
    return out;
  }

  // Fills out from one operation object: parameters first, then the request body, then the
  // responses. The first error ends the work and leaves out half filled, so the caller must drop
  // it, as Build does. shared is the path's own parameter list and may be null.
  Error CompileOperation(const json::Value& doc, const json::Value& op, const json::Value* shared,
                         std::string_view path, std::string_view where, Operation* out) {
    std::vector<Param> params;
    // The binder's order: the operation's own parameters, then the path's
    // that it does not replace; path values in the order of their
    // wildcards, then the query, then the headers.
    for (const json::Value* list : {op.Find("parameters"), shared}) {
      if (!list) continue;
      for (size_t i = 0; i < list->size(); ++i) {
        DAZE_ASSIGN_OR_RETURN(Param p, CompileParam(doc, list->At(i), where));
        // Name and place together identify a parameter: a query "limit" of the operation hides the
        // path's query "limit", but not a header of that name. Since the operation's list is read
        // first, the first one found wins. A hidden parameter has already been compiled, so a
        // mistake in it still fails the load.
        if (std::any_of(params.begin(), params.end(),
                        [&](const Param& q) { return q.name == p.name && q.place == p.place; })) {
          continue;
        }
        params.push_back(std::move(p));
      }
    }
    // For "/a/{x}/b/{y}", 12 characters long, x ranks 3, y ranks 9, query parameters 13 and
    // headers 14. A path parameter with no wildcard in the pattern gets 12, after the other path
    // values and before the query.
    auto rank = [path](const Param& p) -> size_t {
      if (p.place != Place::kPath) return p.place == Place::kQuery ? path.size() + 1 : path.size() + 2;
      return std::min(path.find("{" + p.name + "}"), path.size());
    };
    // The sort must be stable: query parameters share one rank, as do headers, and they have to
    // keep the order they were collected in. That order decides which binding error CheckParams
    // returns.
    std::stable_sort(params.begin(), params.end(), [&](const Param& a, const Param& b) { return rank(a) < rank(b); });
    out->params = std::move(params);
    if (const json::Value* raw = op.Find("requestBody")) {
      DAZE_ASSIGN_OR_RETURN(const json::Value* body, Resolve(doc, *raw, where));
      out->has_body = true;
      out->body_required = body->Get("required").as_bool().value_or(false);
      const json::Value* content = body->Find("content");
      // An empty content object passes, and CheckBody then refuses any body that is sent, since no
      // media type can match.
      if (!content || !content->is_object()) return Errorf("{}: request body without content", where);
      for (const json::Member& m : *content->as_object()) {
        // Lowered so that the comparisons below do not depend on how the document spells the type.
        // Errors quote the original key.
        Media media{Lower(m.key), MediaKind::kOpaque, nullptr};
        if (media.type == "application/json" || media.type == "application/merge-patch+json") {
          media.kind = MediaKind::kJSON;
          if (const json::Value* schema = m.value.Find("schema")) {
            DAZE_ASSIGN_OR_RETURN(media.schema, schemas.Compile(*schema, fmt::format("{}/{}", where, m.key)));
          }
        } else if (media.type == "multipart/form-data") {
          media.kind = MediaKind::kMultipart;
          if (const json::Value* schema = m.value.Find("schema")) {
            if (const json::Value* form = Deref(doc, *schema)) {
              // Only the form's "required" names are kept, and entries that are no strings are
              // skipped. The form's schema itself is not compiled.
              if (const json::Array* required = form->Get("required").as_array()) {
                for (const json::Value& part : *required) {
                  if (part.is_string()) media.parts.push_back(*part.as_string());
                }
              }
            }
          }
        } else if (std::find(std::begin(kOpaqueMedia), std::end(kOpaqueMedia), media.type) == std::end(kOpaqueMedia)) {
          // A type such as "text/plain" stops the load, so a request body is never declared
          // without the validator knowing how to treat it.
          return Errorf("{}: no decoder for the request body media type {}", where, Quote(m.key));
        }
        out->media.push_back(std::move(media));
      }
    }
    if (const json::Value* responses = op.Find("responses"); responses && responses->is_object()) {
      for (const json::Member& r : *responses->as_object()) {
        DAZE_ASSIGN_OR_RETURN(const json::Value* resp, Resolve(doc, r.value, where));
        Answer answer{r.key, {}};
        if (const json::Value* content = resp->Find("content"); content && content->is_object()) {
          for (const json::Member& m : *content->as_object()) {
            // Unlike request bodies, responses may declare any media type; one that is not JSON is
            // matched by name and its content left alone.
            Media media{Lower(m.key), JSONMedia(Lower(m.key)) ? MediaKind::kJSON : MediaKind::kOpaque, nullptr};
            const json::Value* schema = m.value.Find("schema");
            if (media.kind == MediaKind::kJSON && schema) {
              DAZE_ASSIGN_OR_RETURN(media.schema,
                                    schemas.Compile(*schema, fmt::format("{}/responses/{}/{}", where, r.key, m.key)));
            }
            answer.media.push_back(std::move(media));
          }
        }
        out->answers.push_back(std::move(answer));
      }
    }
    return {};
  }

  // Compiles every operation and registers every path, stopping at the first error. New discards
  // the object on failure, so a partly filled table is never used.
  Error Build(const json::Value& doc) {
    const json::Value* listed = doc.Find("paths");
    if (!listed || !listed->is_object()) return Error::New("openapi: the document has no paths");
    for (const json::Member& path : *listed->as_object()) {
      const json::Value* shared = path.value.Find("parameters");
      auto& methods = ops[path.key];
      for (const json::Member& m : *path.value.as_object()) {
        // These three members are no operations. Any other key that is not one of the methods
        // below is an error.
        if (m.key == "parameters" || m.key == "summary" || m.key == "description") continue;
        static constexpr std::string_view kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
        if (std::find(std::begin(kMethods), std::end(kMethods), m.key) == std::end(kMethods)) {
          return Errorf("openapi: path {}: unsupported member {}", Quote(path.key), Quote(m.key));
        }
        // Find compares the request's method with this text exactly, so "get" has to be stored as
        // "GET".
        const std::string method = [&] {
          std::string u = m.key;
          for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          return u;
        }();
        Operation op;
        if (Error err = CompileOperation(doc, m.value, shared, path.key, fmt::format("{} {}", method, path.key), &op)) {
          return Wrap(err, "openapi");
        }
        methods.emplace(method, std::move(op));
      }
      // The handler does nothing and is never run. Find only tests that the match has one.
      if (Error err = paths.Handle(path.key, [](http::ResponseWriter&, http::Request&) {})) {
        return Wrap(err, "openapi: path " + path.key);
      }
    }
    return {};
  }

  // Reads the parameters as the operation's binder does (net/http/param.h)
  // and checks each bound value against its schema. A request the binder
  // would refuse is answered with the binder's error alone, the first in
  // binding order, as the binder itself would answer it.
  Error CheckParams(const Operation& op, const router::Router::Match& match, http::Request& req,
                    std::vector<std::string>* errs) const {
    const http::Query query = http::ParamQuery(req.raw_query);
    std::vector<std::string_view> values;
    for (const Param& p : op.params) {
      values.clear();
      switch (p.place) {
        case Place::kPath:
          for (const auto& [k, v] : match.params) {
            if (k == p.name) values.emplace_back(v);
          }
          break;
        case Place::kQuery:
          values = query.Values(p.name);
          break;
        case Place::kHeader:
          values = req.headers.Values(p.name);
          break;
      }
      // Path values take no defaults. Elsewhere a default counts as the value, so even a required
      // parameter may be left out when its schema has one.
      if (values.empty() && p.place != Place::kPath) {
        if (const json::Value* d = DefaultOf(*p.schema)) {
          const std::string text = DefaultText(*d);
          if (p.place == Place::kQuery) {
            // The parsed query and the raw one are changed together, so that readers of either see
            // the default. With a default of 20, "a=1" becomes "a=1&limit=20". The escaping keeps
            // a "&" or "=" in the text from splitting the pair.
            req.query.Add(p.name, text);
            if (!req.raw_query.empty()) req.raw_query += '&';
            req.raw_query += http::QueryEscape(p.name) + "=" + http::QueryEscape(text);
          } else {
            req.headers.Set(p.name, text);
          }
          // A filled-in default is neither bound nor checked against the schema.
          continue;
        }
      }
      Result<http::ParamValue> bound = http::BindParam({p.name, BindPlace(p.place), p.bind, p.required}, values);
      if (!bound) return bound.error();
      // This alternative holds no value, so there is nothing to check.
      if (std::holds_alternative<std::monostate>(*bound)) continue;
      json::Value value = AsJSON(*bound, values.front(), p.items);
      std::vector<Failure> failures;
      // The namespace is spelled out because the bare name would find the member
      // Validator::Validate inside this nested class.
      openapi::Validate(*p.schema, value, "", &failures);
      if (!failures.empty()) {
        errs->push_back(Failures(fmt::format("parameter {} in {} has an error: ", Quote(p.name), PlaceName(p.place)),
                                 failures));
      }
    }
    return {};
  }

  // The declared response for a status: the exact code, then its class
  // ("4XX"), then "default".
  const Operation* Find(const http::Request& req, router::Router::Match* out = nullptr) const {
    router::Router::Match match = paths.Find(req);
    const Operation* op = nullptr;
    if (match.handler) {
      auto it = ops.find(match.pattern);
      if (it != ops.end()) {
        if (auto m = it->second.find(req.method); m != it->second.end()) op = &m->second;
      }
    }
    // Moved last, because the lookup above still reads match.pattern. The caller gets the match
    // even when no operation was found.
    if (out) *out = std::move(match);
    return op;
  }

  static const Answer* AnswerFor(const Operation& op, int status) {
    const std::string code = std::to_string(status);
    const std::string range = code.substr(0, 1) + "XX";
    // The outer loop runs over the wanted names, so precedence does not depend on the document's
    // order: 404 looks through all answers for "404", then for "4XX", then for "default".
    for (const std::string& want : {code, range, std::string("default")}) {
      for (const Answer& a : op.answers) {
        if (a.status == want) return &a;
      }
    }
    return nullptr;
  }

  // What a required body that was left out should have held: a form that
  // is the operation's only kind of body names the parts it needs.
  static std::string MissingBody(const Operation& op) {
    // The emptiness test is needed because all_of is true for an empty list, and front() below
    // must have an element.
    const bool forms = !op.media.empty() && std::all_of(op.media.begin(), op.media.end(), [](const Media& m) {
      return m.kind == MediaKind::kMultipart;
    });
    // When several form types are declared, only the first one's parts are named. One part gives
    // "form part ... is", two or more "form parts ... are".
    if (!forms || op.media.front().parts.empty()) return "value is required but missing";
    std::string names;
    for (const std::string& p : op.media.front().parts) names += (names.empty() ? "" : ", ") + Quote(p);
    return fmt::format("form part{} {} {} required but missing", op.media.front().parts.size() > 1 ? "s" : "", names,
                       op.media.front().parts.size() > 1 ? "are" : "is");
  }

  // Adds at most one entry to errs, since each failed step returns before the next. The steps run
  // from cheap to costly: presence, media type, size, then parsing and the schema.
  void CheckBody(const Operation& op, http::Request& req, std::vector<std::string>* errs) const {
    static constexpr std::string_view kFrame = "request body has an error: ";
    if (!op.has_body) return;
    // An empty body is judged only by whether one is required; its Content-Type is not looked at.
    if (req.body.empty()) {
      if (op.body_required) errs->push_back(std::string(kFrame) + MissingBody(op));
      return;
    }
    std::string_view header = req.headers.Get("Content-Type");
    auto mt = http::ParseMediaType(header);
    if (!mt) {
      errs->push_back(fmt::format("{}header Content-Type has unexpected value {}", kFrame, Quote(header)));
      return;
    }
    const Media* media = nullptr;
    for (const Media& m : op.media) {
      if (m.type == mt->type) media = &m;
    }
    if (!media) {
      errs->push_back(fmt::format("{}header Content-Type has unexpected value {}", kFrame, Quote(header)));
      return;
    }
    // Opaque bodies leave before the size test, so the limit below is applied only to forms and
    // JSON.
    if (media->kind == MediaKind::kOpaque) return;
    if (req.body.size() > req.body.read_limit()) {
      errs->push_back(fmt::format("{}reading failed: {}", kFrame, http::ErrBodyTooLarge.message()));
      return;
    }
    if (media->kind == MediaKind::kMultipart) {
      // The parts are not read here; a form with a boundary is accepted as it stands.
      if (mt->Param("boundary").empty()) errs->push_back(fmt::format("{}multipart body without a boundary", kFrame));
      return;
    }
    // A body in memory is parsed where it lies.
    Result<std::string> read = std::string();
    // read starts as a successful empty string, so a body that skips this call passes the test
    // below. The text read is used only for a body in a file; for a large one in memory only the
    // call's error matters.
    if (req.body.in_file() || req.body.size() > opts.max_body) read = req.body.ReadAll(opts.max_body);
    if (!read) {
      errs->push_back(fmt::format("{}reading failed: {}", kFrame, read.error().message()));
      return;
    }
    auto value = json::Parse(req.body.in_file() ? std::string_view(*read) : std::string_view(req.body.memory()));
    if (!value) {
      errs->push_back(fmt::format("{}failed to decode request body: {}", kFrame, value.error().message()));
      return;
    }
    if (!media->schema) return;
    std::vector<Failure> failures;
    bool filled = false;
    // Filling defaults changes the parsed value, not the request. filled tells whether the request
    // has to be rewritten below.
    openapi::Validate(*media->schema, *value, "", &failures, /*fill_defaults=*/true, &filled);
    if (!failures.empty()) {
      errs->push_back(Failures(kFrame, failures));
      return;
    }
    // A body that needed no defaults keeps its original bytes. Otherwise {} with a default of 1
    // for "n" is sent on as {"n":1}, with a Content-Length of 7.
    if (filled) {
      auto text = json::Encode(*value, {.order = json::Order::kSorted});
      if (text) {
        // The header must follow the new length, and it is set first because the next line moves
        // the text away. If encoding fails, header and body both stay as they came.
        req.headers.Set("Content-Length", std::to_string(text->size()));
        req.body = http::Body(std::move(*text));
      }
    }
  }
};

Validator::Validator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type.
Validator::~Validator() = default;

// The document is compiled in full before a validator exists, so a caller gets either one that is
// ready to use or the first error of the load.
Result<std::unique_ptr<Validator>> Validator::New(const json::Value& doc, Options opts) {
  auto impl = std::make_unique<Impl>(doc, opts);
  if (Error err = impl->Build(doc)) return err;
  return std::unique_ptr<Validator>(new Validator(std::move(impl)));
}

// The validator is const but the request is not: missing parameters and body members may be filled
// with their defaults on the way. Schema failures of parameters and the body's failure are
// reported together, joined with " | ".
Error Validator::Validate(http::Request& req) const {
  router::Router::Match match;
  const Operation* op = impl_->Find(req, &match);
  if (!op) return Error::New("no matching operation was found");
  std::vector<std::string> errs;
  // A binding failure discards the schema failures collected so far and leaves the body unchecked.
  if (Error refused = impl_->CheckParams(*op, match, req, &errs)) return refused;
  impl_->CheckBody(*op, req, &errs);
  if (errs.empty()) return {};
  std::string text;
  for (const std::string& e : errs) text += (text.empty() ? "" : " | ") + e;
  return Error::New(text);
}

// Reports only the first step that fails, though a schema failure lists all that the schema check
// found. Neither the request nor the body is changed.
Error Validator::ValidateResponse(const http::Request& req, int status, std::string_view content_type,
                                  std::string_view body) const {
  const Operation* op = impl_->Find(req);
  if (!op) return Error::New("no matching operation was found");
  const Answer* answer = Impl::AnswerFor(*op, status);
  if (!answer) return Errorf("status {} is not declared", status);
  // Only when body and content type are both empty does the answer count as having no body. That
  // is accepted for 204, 304 and HEAD even where the document declares content.
  if (body.empty() && content_type.empty()) {
    if (answer->media.empty() || status == 204 || status == 304 || req.method == "HEAD") return {};
    return Errorf("status {} declares a body and the answer has none", status);
  }
  if (answer->media.empty()) return Errorf("status {} declares no body and the answer has one", status);
  auto mt = http::ParseMediaType(content_type);
  const Media* media = nullptr;
  for (const Media& m : answer->media) {
    // A content type that does not parse matches nothing and is reported as undeclared.
    if (mt && m.type == mt->type) media = &m;
  }
  if (!media) return Errorf("media type {} is not declared for status {}", Quote(content_type), status);
  if (media->kind != MediaKind::kJSON || !media->schema) return {};
  auto value = json::Parse(body);
  if (!value) return Errorf("response body is no JSON: {}", value.error().message());
  std::vector<Failure> failures;
  // Defaults are not asked for here, unlike for request bodies, so the answer is judged exactly as
  // given.
  openapi::Validate(*media->schema, *value, "", &failures);
  if (failures.empty()) return {};
  return Error::New(Failures(fmt::format("response body of status {} has an error: ", status), failures));
}

}  // namespace daze::openapi
