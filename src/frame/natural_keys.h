// Natural keys: callers may name records by a number, a name, a date or a
// document kind where the API takes an id. The entity table says where such
// a key may stand (path, query parameter, JSON member), how it is looked up
// and which scope narrows the lookup; the resolution stage of the handler
// chain replaces every key of a request by the record's id before the
// request is validated and routed.
//
// Lookups are composed from fixed SQL fragments; every value is a bound
// parameter. Names are compared after the database's own folding (N below)
// applied to the column and to the bound key alike.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "data/dbx/dbx.h"
#include "net/http/http.h"

namespace daze::frame {

class Frame;

// The context a key is looked up in: scope key ("projectId", "docType", ...)
// to a non-empty text, and the block position `sortOrder`.
struct identifierScope {
  std::map<std::string, std::string, std::less<>> text;
  std::optional<int64_t> sortOrder;

  // The non-empty text under `key`, or nullptr.
  const std::string* Find(std::string_view key) const;
  // This scope with every value of `over` put over it.
  identifierScope overlaid(const identifierScope& over) const;
};

// Where an entity's identifier stands in a path below /v1/: segment 1 equals
// `segment`, segment 2 equals `sub` when that is set, and the identifier is
// segment `index` unless it is one of the `except` words.
struct pathRoute {
  std::string_view segment;
  std::string_view sub;
  size_t index = 2;
  std::vector<std::string_view> except;
};

enum class scopeStyle {
  scopeUUID,          // " AND col=$n::uuid" when the scope holds the key
  scopeNullableUUID,  // the same, else " AND col IS NULL"
  scopeValue,         // " AND col=$n" when the scope holds the key
};

struct scopeBinding {
  std::string_view column;
  std::string_view param;
  scopeStyle style;

  // Appends the condition and its argument (numbered by the argument list's
  // length after appending).
  void apply(std::string& sql, const identifierScope& scope, std::vector<dbx::Param>& args) const;
};

// A binder's result: the statement's leading arguments and the scope the
// conditions read from then on.
struct boundKey {
  std::vector<dbx::Param> args;
  identifierScope scope;
};
// raw: the key trimmed; norm: normalizeIdentifier of it.
using identifierBinder = Result<boundKey> (*)(const Context& ctx, std::string_view raw, std::string_view norm,
                                              const identifierScope& scope);

// One row of the entity table.
struct resolvable {
  std::string_view entity;  // "project", "time day", ...; "resource" takes ids only
  std::vector<pathRoute> paths;
  std::vector<std::string_view> jsonKeys;     // query parameters and JSON members naming it
  std::vector<std::string_view> scopeParams;  // scope parameters its paths accept
  std::string query;                          // selects candidate ids; empty for "resource"
  identifierBinder bind = nullptr;
  std::vector<scopeBinding> scopes;
  std::string orderBy;              // " ORDER BY <id column> LIMIT 2"
  std::string_view ambiguityScope;  // named in the hint of an ambiguity answer
};

// The table, fixed at build time.
std::span<const resolvable> identifierEntities();
const resolvable* entityByName(std::string_view entity);
const resolvable* entityBySegment(std::string_view segment);
// The entity named by a query parameter or JSON member, or nullptr.
const resolvable* entityByJSONKey(std::string_view key);

// A refusal of identifier resolution: answered as a problem with its status,
// code and detail; the entity is never shown.
struct identifierResolutionError {
  int status = 400;
  std::string code;
  std::string entity;
  std::string detail;
};
// An error carrying the refusal; its text is the detail.
Error identifierError(int status, std::string_view entity, std::string detail);
// A binder's answer when the caller may see no candidate: an empty list.
extern const Error errNoIdentifierCandidates;

// A base-10 signed 64-bit integer with an optional sign, nothing around it.
std::optional<int64_t> parseSignedInt64(std::string_view s);

// The words of a key joined by one blank, lower-cased.
std::string normalizeIdentifier(std::string_view key);

// The statement of a row for a bound key: its query, the conditions of the
// scope and the closing order, with the arguments in placeholder order.
std::pair<std::string, std::vector<dbx::Param>> candidateStatement(const resolvable& row, const boundKey& bound);

// Turns one value into an id: a canonical UUIDv7 (any letter case) as
// written, "self" for the employee as the caller's own employee id, else the
// one record the key names in the scope. Refusals are identifierErrors; a
// database failure is passed on.
Result<std::string> resolveOne(const Context& ctx, dbx::DBTX& db, std::string_view entity, std::string_view value,
                               const identifierScope& scope);

// Stage 4 of the handler chain: rewrites the request's path, query and JSON
// body with ids; the first refusal is the answer. A key in the path that
// names no record is "<entity> not found" (404); one in a query parameter or
// a body member is "<field> must be a valid UUID" (400; the field as its
// path in the body, "meta.subProjectId").
http::Handler identifierResolutionMiddleware(Frame& srv, http::Handler next);

}  // namespace daze::frame
