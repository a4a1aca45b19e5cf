// The identifier resolution stage of the handler chain: natural keys in the
// path, in id query parameters and in id members of JSON bodies become ids
// before the request is validated and routed; a query or body value that
// names no record is refused as a malformed id of its field.
#include <map>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "frame/natural_keys.h"
#include "frame/server.h"
#include "net/http/param.h"
#include "net/problem/problem.h"

namespace daze::frame {

namespace {

// The scope parameters of the query, in the order they are checked; the
// first eleven are resolved themselves, in this order.
constexpr std::string_view kScopeParams[] = {
    "projectId",  "companyId",    "recipientCompanyId", "recipientContactId", "employeeId",
    "documentId", "subProjectId", "contactId",          "templateId",         "contractorId",
    "protocolSeriesId", "docType", "roleId",            "categoryId",         "sortOrder"};
constexpr size_t kResolvedQueryParams = 11;

// The JSON members resolved in a body, in this order: projects before their
// sub-projects, companies before their contacts.
constexpr std::string_view kResolvedJSONKeys[] = {
    "projectId", "companyId",  "recipientCompanyId", "employeeId",           "managerId",
    "documentId", "subProjectId", "contactId",       "recipientContactId",   "templateId",
    "invoiceId", "predecessorInvoiceId", "previousProtocolId", "contractorId", "protocolSeriesId",
    "seriesId"};

// What a scope is built from.
constexpr std::string_view kScopeKeys[] = {"projectId",    "companyId", "employeeId", "documentId",
                                           "subProjectId", "docType",   "roleId",     "categoryId"};

// The members an object resolves before its "meta" is walked, so that the
// lookups inside see ids.
constexpr std::string_view kResolvedBeforeMeta[] = {"projectId", "companyId", "subProjectId"};

using queryMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// Scopes from the query (first values) or from an object (text members).
template <class TextOf>
identifierScope buildIdentifierScope(const TextOf& textOf, std::optional<int64_t> sortOrder) {
  identifierScope s;
  for (std::string_view k : kScopeKeys) {
    if (const std::string* v = textOf(k); v && !v->empty()) s.text[std::string(k)] = *v;
  }
  if (!s.text.contains("companyId")) {
    if (const std::string* v = textOf("recipientCompanyId"); v && !v->empty()) s.text["companyId"] = *v;
  }
  s.sortOrder = sortOrder;
  return s;
}

const std::string* first(const queryMap& q, std::string_view k) {
  auto it = q.find(k);
  return it == q.end() || it->second.empty() ? nullptr : &it->second.front();
}

identifierScope scopeFromValues(const queryMap& q) {
  std::optional<int64_t> order;
  if (const std::string* v = first(q, "sortOrder"); v && !v->empty()) order = parseSignedInt64(*v);
  return buildIdentifierScope([&](std::string_view k) { return first(q, k); }, order);
}

identifierScope scopeFromObject(const json::Value& obj) {
  std::optional<int64_t> order;
  if (const json::Value* v = obj.Find("sortOrder"); v && v->is_number()) order = parseSignedInt64(v->number_text());
  return buildIdentifierScope(
      [&](std::string_view k) -> const std::string* {
        const json::Value* v = obj.Find(k);
        return v ? v->as_string() : nullptr;
      },
      order);
}

std::string encodeQuery(const queryMap& q) {
  std::string out;
  for (const auto& [k, values] : q) {
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out += http::QueryEscape(k);
      out.push_back('=');
      out += http::QueryEscape(v);
    }
  }
  return out;
}

Error invalidIdentifier(std::string detail) { return identifierError(400, "", std::move(detail)); }

// A value in a query parameter or a body member that names no record is a
// malformed id of that field, as the operations behind would answer it
// (paths keep their "not found"); every other refusal passes unchanged.
Error asFieldError(const Error& err, std::string_view field) {
  const auto* e = As<identifierResolutionError>(err);
  if (e == nullptr || e->status != 404) return err;
  return identifierError(400, e->entity, std::string(field) + " must be a valid UUID");
}

std::vector<std::string> splitPath(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string> out;
  while (true) {
    size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

struct pathIdentifierRef {
  size_t index = 0;
  const resolvable* entity = nullptr;
};

std::optional<pathIdentifierRef> pathIdentifierEntities(const std::vector<std::string>& segs) {
  if (segs.size() < 3) return std::nullopt;
  const resolvable* row = entityBySegment(segs[1]);
  if (!row) return std::nullopt;
  for (const pathRoute& r : row->paths) {
    if (r.segment != segs[1]) continue;
    if (!r.sub.empty() && (r.sub != segs[2] || segs.size() <= r.index)) continue;
    for (std::string_view word : r.except) {
      if (segs[r.index] == word) return std::nullopt;
    }
    return pathIdentifierRef{r.index, row};
  }
  return std::nullopt;
}

bool mentionsJSONType(const http::Request& req) {
  std::string type = ToLowerASCII(req.headers.Get("Content-Type"));
  return type.find("application/json") != std::string::npos ||
         type.find("application/merge-patch+json") != std::string::npos;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The per-request worker; rewrites the request in place.
class requestIdentifierResolver {
 public:
  requestIdentifierResolver(Frame& srv, http::Request& req) : db_(*srv.DB), req_(req) {}

  Error resolve() {
    const http::Query parsed = http::ParamQuery(req_.raw_query);
    for (const auto& [k, v] : parsed.params()) query_[k].push_back(v);
    segs_ = splitPath(req_.Path());
    ref_ = pathIdentifierEntities(segs_);
    DAZE_RETURN_IF_ERROR(validateOperationScopes());
    DAZE_RETURN_IF_ERROR(validateIdentifierScopes());
    DAZE_RETURN_IF_ERROR(resolveQuery());
    // The query is written back once the path is resolved (which may add to
    // it), on its failure too.
    Error path_err = resolvePath();
    setQuery();
    if (path_err) return path_err;
    return resolveJSONBody();
  }

 private:
  Error validateOperationScopes() {
    if (!ref_) return {};
    const resolvable* row = entityBySegment(segs_[1]);
    for (std::string_view name : kScopeParams) {
      if (!query_.contains(name)) continue;
      if (std::find(row->scopeParams.begin(), row->scopeParams.end(), name) == row->scopeParams.end()) {
        return invalidIdentifier(std::string(name) + " is not used by this operation");
      }
    }
    return {};
  }

  Error validateIdentifierScopes() {
    for (std::string_view name : kScopeParams) {
      auto it = query_.find(name);
      if (it == query_.end() || it->second.empty()) continue;
      const std::vector<std::string>& values = it->second;
      if (TrimUnicodeSpace(values.front()).empty()) return invalidIdentifier(std::string(name) + " must not be blank");
      for (const std::string& v : values) {
        if (v != values.front()) return invalidIdentifier("contradictory " + std::string(name) + " scope values");
      }
    }
    if (const std::string* order = first(query_, "sortOrder"); order && !order->empty()) {
      auto n = parseSignedInt64(*order);
      if (!n || *n < 0) return invalidIdentifier("sortOrder must be a non-negative integer");
    }
    return {};
  }

  Error resolveQuery() {
    for (size_t i = 0; i < kResolvedQueryParams; ++i) {
      std::string_view name = kScopeParams[i];
      const std::string* v = first(query_, name);
      if (!v || TrimUnicodeSpace(*v).empty()) continue;
      auto id = resolveOne(req_.ctx, db_, entityByJSONKey(name)->entity, *v, scopeFromValues(query_));
      if (!id) return Wrap(asFieldError(id.error(), name), name);
      query_.find(name)->second = {std::move(*id)};
    }
    return {};
  }

  void setQuery() {
    req_.raw_query = encodeQuery(query_);
    req_.query = http::Query::Parse(req_.raw_query);
    req_.target = req_.raw_path + (req_.raw_query.empty() ? "" : "?" + req_.raw_query);
  }

  Error resolvePath() {
    if (segs_.size() <= 2 || segs_[0] != "v1") return {};
    if (ref_) {
      auto decoded = http::PathUnescape(segs_[ref_->index]);
      if (!decoded || TrimUnicodeSpace(*decoded).empty()) return invalidIdentifier("identifier must not be blank");
      auto id = resolveOne(req_.ctx, db_, ref_->entity->entity, *decoded, scopeFromValues(query_));
      if (!id) return id.error();
      segs_[ref_->index] = std::move(*id);
      if (ref_->entity->entity == "project") query_["projectId"] = {segs_[ref_->index]};
      if (ref_->entity->entity == "document") query_["documentId"] = {segs_[ref_->index]};
    }
    if (req_.segments != segs_) req_.segments = segs_;
    std::string raw_path;
    for (const std::string& s : segs_) {
      raw_path.push_back('/');
      raw_path += http::PathEscape(s);
    }
    if (raw_path != req_.raw_path) req_.raw_path = std::move(raw_path);
    return {};
  }

  Error resolveJSONBody() {
    if (req_.body.empty() || !mentionsJSONType(req_)) return {};
    // Bodies beyond what the transport lets JSON carry are left to the
    // operation's own refusal.
    auto bytes = req_.body.ReadAll(kJSONBodyLimit);
    if (!bytes) return Is(bytes.error(), http::ErrBodyTooLarge) ? Error() : bytes.error();
    if (blank(*bytes)) return {};
    auto value = json::Parse(*bytes, {.first_value = true});
    if (!value) return {};
    DAZE_ASSIGN_OR_RETURN(bool changed, walk(*value, identifierScope{}, ""));
    if (!changed) return {};
    DAZE_ASSIGN_OR_RETURN(std::string out, json::Encode(*value, {.order = json::Order::kSorted}));
    req_.body = http::Body(std::move(out));
    return {};
  }

  // Resolves the member `key` of `obj` (at `path` in the body: "" for the
  // body itself, else "meta." or "lines[2]." and the like) when it holds a
  // text; true when the stored text changed.
  Result<bool> resolveMember(json::Value& obj, std::string_view key, const identifierScope& scope,
                             std::string_view path) {
    json::Value* v = obj.Find(key);
    const std::string* s = v ? v->as_string() : nullptr;
    if (!s || TrimUnicodeSpace(*s).empty()) return false;
    auto id = resolveOne(req_.ctx, db_, entityByJSONKey(key)->entity, *s, scope);
    if (!id) return Wrap(asFieldError(id.error(), std::string(path) + std::string(key)), key);
    if (*id == *s) return false;
    *v = json::Value(std::move(*id));
    return true;
  }

  Result<bool> walk(json::Value& v, const identifierScope& scope, const std::string& path) {
    if (json::Array* arr = v.as_array()) {
      bool changed = false;
      const std::string at = path.empty() ? path : path.substr(0, path.size() - 1);
      for (size_t i = 0; i < arr->size(); ++i) {
        DAZE_ASSIGN_OR_RETURN(bool c, walk((*arr)[i], scope, at + "[" + std::to_string(i) + "]."));
        changed |= c;
      }
      return changed;
    }
    if (!v.is_object()) return false;

    bool changed = false;
    identifierScope s = scope.overlaid(scopeFromObject(v));
    json::Value* meta = v.Find("meta");
    if (meta && meta->is_object()) {
      for (std::string_view key : kResolvedBeforeMeta) {
        DAZE_ASSIGN_OR_RETURN(bool c, resolveMember(v, key, s, path));
        if (c) s = s.overlaid(scopeFromObject(v));
        changed |= c;
      }
      meta = v.Find("meta");
      DAZE_ASSIGN_OR_RETURN(bool c, walk(*meta, s, path + "meta."));
      changed |= c;
      identifierScope metaScope = scopeFromObject(*meta);
      if (!metaScope.Find("docType")) {
        if (const std::string* kind = meta->Get("kind").as_string(); kind && !kind->empty()) {
          metaScope.text["docType"] = *kind;
        }
      }
      s = s.overlaid(metaScope);
    }
    for (std::string_view key : kResolvedJSONKeys) {
      DAZE_ASSIGN_OR_RETURN(bool c, resolveMember(v, key, s, path));
      changed |= c;
      s = s.overlaid(scopeFromObject(v));
    }
    for (json::Member& m : *v.as_object()) {
      if (m.key == "meta") continue;
      DAZE_ASSIGN_OR_RETURN(bool c, walk(m.value, s, path + m.key + "."));
      changed |= c;
    }
    return changed;
  }

  dbx::DBTX& db_;
  http::Request& req_;
  queryMap query_;
  std::vector<std::string> segs_;
  std::optional<pathIdentifierRef> ref_;
};

void writeError(http::ResponseWriter& w, const Error& err) {
  if (const auto* e = As<identifierResolutionError>(err)) {
    const std::string_view title = e->status == 404   ? problem::kNotFound.title
                                   : e->status == 409 ? problem::kAmbiguousIdentifier.title
                                                      : problem::kInvalidIdentifier.title;
    (void)problem::WriteProblem(w, problem::Make(e->status, e->code, std::string(title), e->detail));
    return;
  }
  (void)problem::WriteProblem(w, problem::Of(problem::kIdentifierResolution, "identifier resolution failed"));
}

}  // namespace

http::Handler identifierResolutionMiddleware(Frame& srv, http::Handler next) {
  return [&srv, next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    requestIdentifierResolver r(srv, req);
    if (Error err = r.resolve()) {
      writeError(w, err);
      return;
    }
    next(w, req);
  };
}

}  // namespace daze::frame
