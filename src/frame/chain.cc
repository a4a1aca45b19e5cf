// The API handler chain: the stages between the daemon's mount and the
// route table, and the handler that joins them.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "api/apigen/servers.h"
#include "api/apigen/swagger.h"
#include "base/core/errors.h"
#include "directory/carddav/carddav.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "frame/list_filter.h"
#include "frame/mail_api.h"
#include "frame/natural_keys.h"
#include "net/http/media.h"
#include "net/http/status_writer.h"
#include "net/metrics/metrics.h"

namespace daze::frame {

namespace {

// Compares the parsed media type only, so a parameter such as a charset makes no difference. A
// missing or unreadable Content-Type counts as no merge patch, and captureMergePatch then passes
// the body on unread.
bool IsMergePatch(const http::Request& req) {
  auto mt = http::ParseMediaType(req.headers.Get("Content-Type"));
  return mt && mt->type == "application/merge-patch+json";
}

// What is wrong with the text of a JSON body, "" when nothing: a NUL
// character (a raw zero byte, or the escape of U+0000 in a string), a byte
// that does not begin well-formed UTF-8, or the escape of a surrogate
// without its other half, which no UTF-8 text can hold either. An escape
// pair is skipped whole, so an escaped backslash before the letters "u0000"
// is no escape.
std::string jsonTextFault(std::string_view s) {
  // A zero byte is well-formed UTF-8, so the check below would let it through; it needs its own
  // test.
  if (s.find('\0') != std::string_view::npos) return std::string(ErrNULInText.message());
  if (const size_t at = InvalidUtf8At(s); at != std::string_view::npos) {
    return fmt::format("{} (the byte at offset {} is not)", ErrInvalidUTF8.message(), at);
  }
  // Whether the escape at `at` is "\u" with a high (or low) surrogate.
  auto surrogate = [&](size_t at, bool high) {
    // The length test comes first because the escape takes six bytes and s[at + 1] may lie past
    // the end.
    if (at + 6 > s.size() || s[at + 1] != 'u') return false;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data() + at + 2, s.data() + at + 6, v, 16);
    if (ec != std::errc() || end != s.data() + at + 6) return false;
    return high ? v >= 0xD800 && v < 0xDC00 : v >= 0xDC00 && v < 0xE000;
  };
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '\\') continue;
    // The loop condition keeps i + 2 within the text, so substr cannot throw; near the end it only
    // returns fewer characters, which do not match.
    if (s[i + 1] == 'u' && s.substr(i + 2, 4) == "0000") return std::string(ErrNULInText.message());
    if (surrogate(i, true)) {
      // The high half was found complete, so i + 6 is at most the size and substr gives an empty
      // view at the very end.
      if (s.substr(i + 6, 1) == "\\" && surrogate(i + 6, false)) {
        // A pair is 12 bytes long: 11 here and one from the loop. A pair at offset 5 continues at
        // offset 17.
        i += 11;
        continue;
      }
      return fmt::format("{} (the escape at offset {} is half a surrogate pair)", ErrInvalidUTF8.message(), i);
    }
    // A low half seen here has no high half before it, since whole pairs were skipped above.
    if (surrogate(i, false)) {
      return fmt::format("{} (the escape at offset {} is half a surrogate pair)", ErrInvalidUTF8.message(), i);
    }
    // Steps over the escaped character, so the second backslash of an escaped backslash never
    // starts an escape of its own.
    ++i;
  }
  return "";
}

// The "+json" suffix takes in merge patches too, so their text is checked before captureMergePatch
// parses it.
bool isJSONBody(const http::Request& req) {
  auto mt = http::ParseMediaType(req.headers.Get("Content-Type"));
  return mt && (mt->type == "application/json" || mt->type.ends_with("+json"));
}

// What is wrong with a path segment or a query text, "" when nothing.
std::string_view paramTextFault(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return ErrNULInText.message();
  if (!ValidUtf8(s)) return ErrInvalidUTF8.message();
  return "";
}

// Text that no operation could store or look up is refused before any
// stage reads it: a NUL character (no text column can hold it) and text
// that is not UTF-8 (it would be kept with replacement characters in place
// of what was sent), in the path, a query parameter's name or value, or a
// JSON body. A JSON body over the body limit is left to the stages after
// this one. The answer names the place: the path, the query parameter, or
// the offset in the body.
http::Handler refuseUnfitText(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    auto refuse = [&](std::string_view where, std::string_view fault) {
      (void)problem::WriteProblem(w, problem::Validation(fmt::format("{}: {}", where, fault)));
    };
    for (const std::string& segment : req.segments) {
      if (std::string_view fault = paramTextFault(segment); !fault.empty()) return refuse("path", fault);
    }
    for (const auto& [key, value] : req.query.params()) {
      std::string_view fault = paramTextFault(key);
      if (fault.empty()) fault = paramTextFault(value);
      if (!fault.empty()) return refuse("query parameter " + Quote(key), fault);
    }
    if (!req.body.empty() && isJSONBody(req)) {
      auto bytes = req.body.ReadAll(kJSONBodyLimit);
      // A failed read is not answered here, whatever its cause; the request goes on to the next
      // stage.
      if (bytes.ok()) {
        if (std::string fault = jsonTextFault(*bytes); !fault.empty()) return refuse("request body", fault);
      }
    }
    next(w, req);
  };
}

// Looks at the schema's own non-empty `required` list and, recursively, at the branches of
// `allOf`, since a value must satisfy each of those. A missing schema requires nothing. The result
// decides whether "{}" may stand in for an empty body.
bool requiresFields(const json::Value* schema) {
  if (!schema || !schema->is_object()) return false;
  if (const json::Value* req = schema->Find("required"); req && req->is_array() && !req->as_array()->empty()) {
    return true;
  }
  if (const json::Value* all = schema->Find("allOf"); all && all->is_array()) {
    for (const json::Value& s : *all->as_array()) {
      if (requiresFields(&s)) return true;
    }
  }
  return false;
}

}  // namespace

http::Handler deferResponseStatus(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    // The writer lives on this call's stack, so the inner stages must be done with it when next
    // returns.
    http::StatusWriter d(w, http::StatusWriter::Pass::kHeld);
    next(d, req);
    // An answer with a status but no body has triggered no write yet; this sends it.
    d.Commit();
  };
}

// The pointer leads into the value held by the context and must not outlive it. An empty patch
// "{}" gives an empty map, not nullptr, so callers can tell it from a request without a captured
// object.
const std::map<std::string, std::string, std::less<>>* mergePatchMembers(const Context& ctx) {
  const mergePatchContextKey* k = ctx.Value<mergePatchContextKey>();
  return k ? &k->Members : nullptr;
}

http::Handler captureMergePatch(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    if (req.method != "PATCH" || !IsMergePatch(req)) {
      next(w, req);
      return;
    }
    auto bytes = req.body.ReadAll(kMergePatchLimit);
    if (!bytes) {
      // Only the size error has an answer of its own; every other read failure becomes a
      // validation problem.
      if (Is(bytes.error(), http::ErrBodyTooLarge)) {
        (void)problem::WriteProblem(w, problem::Of(problem::kPayloadTooLarge, "JSON merge patch exceeds 1 MiB"));
      } else {
        (void)problem::WriteProblem(w, problem::Validation("could not read JSON merge patch"));
      }
      return;
    }
    auto parsed = json::Parse(*bytes);
    // The length is taken before the bytes are moved into the new body on the next line; swapping
    // the two would read a moved-from string.
    req.headers.Set("Content-Length", std::to_string(bytes->size()));
    req.body = http::Body(std::move(*bytes));
    // Malformed JSON and values other than an object are not refused here. They go on without
    // members, and mergePatchMembers then returns nullptr.
    if (parsed && parsed->is_object()) {
      mergePatchContextKey members;
      for (const json::Member& m : *parsed->as_object()) {
        // Each value is kept as JSON text: {"name":"A","note":null} stores "A" with its quotes and
        // the word null. A member set to null thus stays distinct from one that was not sent.
        auto raw = json::Encode(m.value);
        if (raw) members.Members[m.key] = std::move(*raw);
      }
      req.ctx = WithValue(req.ctx, std::move(members));
    }
    next(w, req);
  };
}

http::Handler limitFeedbackBody(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    // This only sets the limit; the error appears when a later stage reads the body. The stage
    // therefore has to stay outside the validator.
    if (req.method == "POST" && req.Path() == "/v1/feedback") req.body.LimitReads(kFeedbackBodyLimit);
    next(w, req);
  };
}

// The lead, the closing quote and the first slash are each removed only if present, so a bare
// pointer works as well. Segments that are whole numbers become indexes and the others names
// joined by dots: "/0/name" gives "[0].name".
std::string fieldPathsInValidationError(std::string_view fragment) {
  constexpr std::string_view kLead = "Error at \"";
  std::string_view pointer = fragment;
  if (pointer.starts_with(kLead)) pointer.remove_prefix(kLead.size());
  if (pointer.ends_with('"')) pointer.remove_suffix(1);
  if (pointer.starts_with('/')) pointer.remove_prefix(1);
  std::string path;
  while (true) {
    const size_t slash = pointer.find('/');
    std::string_view seg = pointer.substr(0, slash);
    // from_chars takes no plus sign, so one sign is cut off for the test alone; the output keeps
    // it, and "+2" becomes "[+2]".
    std::string_view digits = seg.starts_with('+') || seg.starts_with('-') ? seg.substr(1) : seg;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The second sign test rejects "--1", whose remainder "-1" would otherwise parse. A number too
    // large for 64 bits also fails and is written as a name.
    const bool position = !digits.empty() && !digits.starts_with('-') && ec == std::errc() &&
                          end == digits.data() + digits.size();
    if (position) {
      path += "[";
      path += seg;
      path += "]";
    } else {
      if (!path.empty()) path += ".";
      path += seg;
    }
    if (slash == std::string_view::npos) break;
    pointer.remove_prefix(slash + 1);
  }
  return path;
}

// Copies the text between places unchanged and rewrites each place whole, quotes included. In
// `Error at "/a/0": too long`, at is 0 and close is 14, so 15 characters become "a[0]" and the
// result is "a[0]: too long".
std::string validationDetail(std::string_view text) {
  constexpr std::string_view kLead = "Error at \"/";
  std::string out;
  while (true) {
    const size_t at = text.find(kLead);
    const size_t close = at == std::string_view::npos ? at : text.find('"', at + kLead.size());
    // A place without a closing quote ends the loop too and is copied as it stands.
    if (close == std::string_view::npos) break;
    out += text.substr(0, at);
    out += fieldPathsInValidationError(text.substr(at, close + 1 - at));
    text.remove_prefix(close + 1);
  }
  out += text;
  return out;
}

const Result<std::shared_ptr<const openapi::Validator>>& requestValidator() {
  // The static is initialised once, even under concurrent first calls. A failure is kept as well,
  // so a later call returns the same error and does not try again.
  static const Result<std::shared_ptr<const openapi::Validator>> validator =
      []() -> Result<std::shared_ptr<const openapi::Validator>> {
    auto doc = apigen::GetSwagger();
    if (!doc) return doc.error();
    doc->Erase("servers");
    auto v = openapi::Validator::New(*doc, {.max_body = kJSONBodyLimit});
    if (!v) return v.error();
    return std::shared_ptr<const openapi::Validator>(std::move(*v));
  }();
  return validator;
}

http::Handler validateRequests(std::shared_ptr<const openapi::Validator> v, http::Handler next) {
  return [v = std::move(v), next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    // An Error that tests false means the request passed.
    if (Error err = v->Validate(req)) {
      (void)problem::WriteProblem(w, problem::Validation(validationDetail(err.message())));
      return;
    }
    next(w, req);
  };
}

problem::OrProblem<SysTime> expectedUpdatedAt(std::string_view header) {
  if (auto t = ParseRFC3339(header)) return *t;
  return problem::Validation("X-Nuv-Expected-Updated-At must be an RFC 3339 timestamp");
}

std::set<std::string, std::less<>> optionalBodyPatterns(const json::Value& doc) {
  std::set<std::string, std::less<>> out;
  const json::Value* paths = doc.Find("paths");
  if (!paths || !paths->is_object()) return out;
  for (const json::Member& path : *paths->as_object()) {
    if (!path.value.is_object()) continue;
    for (const json::Member& op : *path.value.as_object()) {
      // A path item may also hold members that are no operations, such as a list of parameters;
      // having no object with a requestBody, they drop out here.
      const json::Value* body = op.value.is_object() ? op.value.Find("requestBody") : nullptr;
      if (!body || !body->is_object()) continue;
      // OpenAPI treats a body as optional when `required` is absent, so only an explicit true
      // excludes the operation.
      if (const json::Value* r = body->Find("required"); r && r->as_bool().value_or(false)) continue;
      const json::Value* content = body->Find("content");
      const json::Value* media = content && content->is_object() ? content->Find("application/json") : nullptr;
      if (!media || !media->is_object()) continue;
      // The "{}" is put in after validation has run, so with a schema that requires members it
      // would reach the operation unchecked.
      if (requiresFields(media->Find("schema"))) continue;
      std::string method = op.key;
      // The document writes methods in lower case while route patterns have them in upper case;
      // without this no lookup in emptyOptionalBody would match. The cast matters because toupper
      // is undefined for negative values.
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.insert(method + " " + path.key);
    }
  }
  return out;
}

const std::set<std::string, std::less<>>& compiledOptionalBodyPatterns() {
  static const std::set<std::string, std::less<>> patterns = [] {
    auto doc = apigen::GetSwagger();
    if (!doc) {
      std::fprintf(stderr, "loading embedded OpenAPI spec: %s\n", doc.error().message().c_str());
      std::abort();
    }
    return optionalBodyPatterns(*doc);
  }();
  return patterns;
}

// Both arguments are captured by reference and must outlive the handler; chainAround passes the
// static set for that reason.
apigen::MiddlewareFunc emptyOptionalBody(const router::Router& mux, const std::set<std::string, std::less<>>& patterns) {
  return [&mux, &patterns](http::Handler next) -> http::Handler {
    return [&mux, &patterns, next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
      // Both conditions must hold: a request that omits the length header is left alone even if
      // its body is empty.
      if (req.headers.Get("Content-Length") == "0" && req.body.empty()) {
        if (patterns.contains(mux.Find(req).pattern)) {
          req.body = http::Body("{}");
          // The headers must describe the new body, which is two bytes of JSON.
          req.headers.Set("Content-Length", "2");
          req.headers.Set("Content-Type", "application/json");
        }
      }
      next(w, req);
    };
  };
}

http::Handler chainAround(const router::Router& mux, http::Handler routes, apigen::MiddlewareFunc resolveIdentifiers,
                          std::shared_ptr<const openapi::Validator> validator) {
  // The chain is built from the inside out, so the stage wrapped last runs first. Moving a line
  // here changes what each stage sees.
  http::Handler h = emptyOptionalBody(mux, compiledOptionalBodyPatterns())(std::move(routes));
  if (validator) h = validateRequests(std::move(validator), std::move(h));
  h = limitFeedbackBody(std::move(h));
  h = fnmatchListMiddleware(std::move(h));
  h = captureMergePatch(std::move(h));
  if (resolveIdentifiers) h = resolveIdentifiers(std::move(h));
  // Sits outside identifier resolution so that text the database cannot hold is refused before any
  // lookup uses it.
  h = refuseUnfitText(std::move(h));
  h = deferResponseStatus(std::move(h));
  return ContractFingerprintMiddleware(std::move(h));
}

http::Handler HandlerForServer(Frame& srv) {
  auto mux = std::make_shared<router::Router>(router::Router::NoRouteLabel{});
  apigen::StrictHandler strict =
      apigen::NewStrictHandlerWithOptions(srv.Operations, {srv.gateMiddleware()}, apigen::ProblemOptions());
  apigen::RouterOptions opts;
  opts.base_router = mux.get();
  opts.middlewares = {metrics::RouteMiddleware, nameTransactions, keepMailRequestFacts,
                      carddav::KeepProfileRequestHost};
  opts.error_handler = [](http::ResponseWriter& w, http::Request&, const Error& err) {
    problem::WriteRequestValidationProblem(w, err);
  };
  (void)apigen::HandlerWithOptions(std::move(strict), std::move(opts));

  // The reference stays valid because the handler below captures the shared pointer, and the
  // stages that use the reference wrap that handler.
  const router::Router& m = *mux;
  // The route table; a request no operation takes is refused before it.
  http::Handler h = [mux](http::ResponseWriter& w, http::Request& req) {
    if (!mux->Find(req).handler) {
      problem::WriteRequestValidationProblem(w, Error::New("no matching operation was found"));
      return;
    }
    mux->Serve(w, req);
  };
  const auto& validator = requestValidator();
  // The process stops at start rather than serve requests without validation.
  if (!validator) {
    std::fprintf(stderr, "loading embedded OpenAPI spec: %s\n", validator.error().message().c_str());
    std::abort();
  }
  h = chainAround(
      m, std::move(h), [&srv](http::Handler next) { return identifierResolutionMiddleware(srv, std::move(next)); },
      *validator);
  // The setting is read once, while the chain is built, whereas Restoring() is asked through the
  // callback because it can change while serving. The lambdas hold srv by reference, so it must
  // outlive the handler.
  if (srv.cfg().server.read_only) {
    h = readOnlyMiddleware(m, srv.cfg().server, [&srv] { return srv.Restoring(); })(std::move(h));
  }
  return h;
}

}  // namespace daze::frame
