// The natural-key entity table and the lookup of one key.
#include "frame/natural_keys.h"

#include <charconv>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "base/ids/ids.h"
#include "frame/frame.h"

namespace daze::frame {

namespace {

// The database's folding of a name: trimmed, runs of white space as one
// blank, lower-cased; null as the empty text. Applied to columns and to the
// bound key alike, so both sides fold the same way.
std::string N(std::string_view expr) {
  // The expression becomes part of the SQL text as it stands, so it must be a column or a
  // placeholder such as $1, never a caller's value. "Acme   GmbH" folds to "acme gmbh".
  return "lower(regexp_replace(trim(coalesce(" + std::string(expr) + ", '')), '\\s+', ' ', 'g'))";
}

// A null column folds to the empty text and would equal an empty key; resolveOne refuses blank
// keys before any query runs.
std::string matches(std::string_view expr, std::string_view param) { return N(expr) + " = " + N(param); }

// Names made of parts, null parts left out.
constexpr std::string_view kContactName = "concat_ws(' ', c.first_name, c.last_name)";
// A middle name on record must be part of the key: "Ann Lee" does not find "Ann Maria Lee".
constexpr std::string_view kEmployeeName = "concat_ws(' ', c.first_name, c.middle_name, c.last_name)";
// The participant query already uses the alias c for a contact of its own, so the employee's
// contact is ec there.
constexpr std::string_view kParticipantEmployeeName = "concat_ws(' ', ec.first_name, ec.middle_name, ec.last_name)";

// Two rows are enough to tell a unique match from an ambiguous one. The leading blank matters, as
// the text is appended directly to the conditions.
std::string orderBy(std::string_view column) { return " ORDER BY " + std::string(column) + " LIMIT 2"; }

dbx::Param text(std::string_view v) { return dbx::Param{std::string(v)}; }

// The bind functions fix the meaning of $1 and $2 in their row's query; scope values are numbered
// after them. This one compares the key exactly, case included.
Result<boundKey> bindRaw(const Context&, std::string_view raw, std::string_view, const identifierScope& scope) {
  return boundKey{{text(raw)}, scope};
}

Result<boundKey> bindNorm(const Context&, std::string_view, std::string_view norm, const identifierScope& scope) {
  return boundKey{{text(norm)}, scope};
}

// $1 is the key as written, for numbers, and $2 the folded key, for names.
Result<boundKey> bindRawNorm(const Context&, std::string_view raw, std::string_view norm,
                             const identifierScope& scope) {
  return boundKey{{text(raw), text(norm)}, scope};
}

// Incoming invoices are numbered by their supplier: only a contractor scope
// looks among them.
Result<boundKey> bindInvoiceNumber(const Context&, std::string_view raw, std::string_view,
                                   const identifierScope& scope) {
  // $2 is the direction. The same contractorId then also narrows by contractor_id through the
  // row's scopes.
  return boundKey{{text(raw), text(scope.Find("contractorId") ? "incoming" : "outgoing")}, scope};
}

// There is one range per document kind: the key must read as a year but the
// kind alone decides.
Result<boundKey> bindNumberRange(const Context&, std::string_view raw, std::string_view,
                                 const identifierScope& scope) {
  const std::string* doc_type = scope.Find("docType");
  if (!doc_type) {
    return identifierError(400, "number range", "docType is required for a natural number-range identifier");
  }
  // The year is only checked, never bound: "2024" and "2025" with the same docType lead to the
  // same row.
  if (!parseSignedInt64(raw)) return identifierError(400, "number range", "number-range identifier must be a year");
  return boundKey{{text(*doc_type)}, scope};
}

Result<boundKey> bindTemplateAssignment(const Context&, std::string_view raw, std::string_view,
                                        const identifierScope& scope) {
  // The path key is itself the document type, so a docType scope may repeat it but not differ from
  // it.
  if (const std::string* doc_type = scope.Find("docType"); doc_type && *doc_type != raw) {
    return identifierError(400, "template assignment", "path identifier and docType scope contradict each other");
  }
  return boundKey{{text(raw)}, scope};
}

// A caller without worktime:read finds only their own days; one without an
// employee of their own finds none.
Result<boundKey> bindTimeDay(const Context& ctx, std::string_view raw, std::string_view,
                             const identifierScope& scope) {
  auto day = ParseDate(raw);
  // Refuses a year below 1 even when the text parses as a date.
  if (!day || static_cast<int>(day->year()) < 1) {
    return identifierError(400, "time day", "time day identifier must be YYYY-MM-DD");
  }
  identifierScope out = scope;
  if (!can(ctx, "worktime", "read")) {
    const std::string own = currentEmployeeID(ctx);
    const std::string* named = scope.Find("employeeId");
    // Naming someone else's day looks like naming a missing one: queryCandidates turns this error
    // into an empty list, and resolveOne answers 404.
    if (own.empty() || (named && *named != own)) return errNoIdentifierCandidates;
    // Changes the copy that goes into the bound key; from there the row's scope adds the condition
    // on employee_id.
    out.text["employeeId"] = own;
  }
  return boundKey{{text(raw)}, std::move(out)};
}

// Each query must end in a WHERE clause that can be extended, since candidateStatement appends "
// AND ..." conditions and then the order. Alternatives joined with OR therefore need parentheses,
// or a scope would bind to the last one only.
std::vector<resolvable> buildTable() {
  using enum scopeStyle;
  std::vector<resolvable> t;
  t.push_back({.entity = "project",
               .paths = {{.segment = "projects", .except = {"next-number"}}},
               .jsonKeys = {"projectId"},
               .query = "SELECT id FROM project WHERE deleted_at IS NULL AND number = $1",
               .bind = bindRaw,
               .orderBy = orderBy("id")});
  // One key is tried against three columns; a company that matches in several of them is still one
  // row.
  t.push_back({.entity = "company",
               .paths = {{.segment = "companies"}},
               .jsonKeys = {"companyId", "recipientCompanyId"},
               .query = "SELECT c.id FROM company c JOIN addressee a ON a.id = c.addressee_id "
                        "WHERE c.deleted_at IS NULL AND (" + matches("c.legal_name_key", "$1") + " OR " +
                        matches("a.legal_name", "$1") + " OR " + matches("a.name", "$1") + ")",
               .bind = bindNorm,
               .orderBy = orderBy("c.id")});
  // Contacts of a deleted company are not found. Equal names in two companies are ambiguous until
  // companyId is given.
  t.push_back({.entity = "contact",
               .paths = {{.segment = "contacts"}},
               .jsonKeys = {"contactId", "recipientContactId"},
               .scopeParams = {"companyId"},
               .query = "SELECT c.id FROM contact c JOIN company co ON co.id = c.company_id "
                        "WHERE c.deleted_at IS NULL AND co.deleted_at IS NULL AND " + matches(kContactName, "$1"),
               .bind = bindNorm,
               .scopes = {{"c.company_id", "companyId", scopeUUID}},
               .orderBy = orderBy("c.id"),
               .ambiguityScope = "companyId"});
  t.push_back({.entity = "employee",
               .paths = {{.segment = "employees"}},
               .jsonKeys = {"employeeId", "managerId"},
               .query = "SELECT e.id FROM employee e JOIN contact c ON c.id = e.contact_id "
                        "WHERE e.deleted_at IS NULL AND " + matches(kEmployeeName, "$1"),
               .bind = bindNorm,
               .orderBy = orderBy("e.id")});
  // The key may be a number or a name. If "2" is the number of one sub-project and the name of
  // another, both match and the key is ambiguous.
  t.push_back({.entity = "sub-project",
               .paths = {{.segment = "sub-projects"}},
               .jsonKeys = {"subProjectId"},
               .scopeParams = {"projectId"},
               .query = "SELECT id FROM sub_project WHERE deleted_at IS NULL AND (sub_no::text = $1 OR " +
                        matches("name", "$2") + ")",
               .bind = bindRawNorm,
               .scopes = {{"project_id", "projectId", scopeUUID}},
               .orderBy = orderBy("id"),
               .ambiguityScope = "projectId"});
  // Incoming invoices are left out here; their supplier's number is looked up through the invoice
  // row with a contractorId.
  t.push_back({.entity = "document",
               .paths = {{.segment = "documents"}},
               .jsonKeys = {"documentId"},
               .scopeParams = {"docType"},
               .query = "SELECT o.document_id FROM document_owner o WHERE o.deleted_at IS NULL AND o.number = $1 "
                        "AND NOT EXISTS (SELECT 1 FROM invoice i WHERE i.document_id = o.document_id "
                        "AND i.direction = 'incoming')",
               .bind = bindRaw,
               .scopes = {{"o.doc_type::text", "docType", scopeValue}},
               .orderBy = orderBy("o.document_id"),
               .ambiguityScope = "docType"});
  t.push_back({.entity = "invoice",
               .paths = {{.segment = "invoices", .except = {"preview-totals"}}},
               .jsonKeys = {"invoiceId", "predecessorInvoiceId"},
               .query = "SELECT id FROM invoice WHERE deleted_at IS NULL AND number = $1 AND direction = $2",
               .bind = bindInvoiceNumber,
               .scopes = {{"contractor_id", "contractorId", scopeUUID}},
               .orderBy = orderBy("id"),
               .ambiguityScope = "contractorId"});
  t.push_back({.entity = "protocol",
               .paths = {{.segment = "protocols"}},
               .jsonKeys = {"previousProtocolId"},
               .query = "SELECT id FROM protocol WHERE deleted_at IS NULL AND number = $1",
               .bind = bindRaw,
               .orderBy = orderBy("id")});
  t.push_back({.entity = "template",
               .paths = {{.segment = "templates", .except = {"preview"}}},
               .jsonKeys = {"templateId"},
               .scopeParams = {"docType"},
               .query = "SELECT id FROM document_template WHERE deleted_at IS NULL AND " + matches("name", "$1"),
               .bind = bindNorm,
               .scopes = {{"doc_type::text", "docType", scopeValue}},
               .orderBy = orderBy("id"),
               .ambiguityScope = "docType"});
  // The same date can match days of several employees; employeeId narrows it, and bindTimeDay
  // forces it for callers limited to their own days.
  t.push_back({.entity = "time day",
               .paths = {{.segment = "time", .sub = "days", .index = 3, .except = {"bulk", "approve", "requested"}}},
               .scopeParams = {"employeeId"},
               .query = "SELECT id FROM time_day WHERE deleted_at IS NULL AND day = $1::date",
               .bind = bindTimeDay,
               .scopes = {{"employee_id", "employeeId", scopeUUID}},
               .orderBy = orderBy("id")});
  // docType has no entry in scopes because bindNumberRange already binds it as $1.
  t.push_back({.entity = "number range",
               .paths = {{.segment = "number-ranges", .except = {"preview", "test", "ai"}}},
               .scopeParams = {"docType"},
               .query = "SELECT id FROM number_range WHERE kind::text = $1",
               .bind = bindNumberRange,
               .orderBy = orderBy("id"),
               .ambiguityScope = "docType"});
  // Each scope that is given narrows further; one left out adds no condition.
  t.push_back({.entity = "protocol series",
               .paths = {{.segment = "protocol-series"}},
               .jsonKeys = {"protocolSeriesId", "seriesId"},
               .scopeParams = {"projectId", "subProjectId", "categoryId"},
               .query = "SELECT id FROM protocol_series WHERE deleted_at IS NULL AND " + matches("title", "$1"),
               .bind = bindNorm,
               .scopes = {{"project_id", "projectId", scopeUUID},
                          {"sub_project_id", "subProjectId", scopeUUID},
                          {"category_id", "categoryId", scopeValue}},
               .orderBy = orderBy("id"),
               .ambiguityScope = "projectId"});
  t.push_back({.entity = "contractor",
               .paths = {{.segment = "contractors"}},
               .jsonKeys = {"contractorId"},
               .scopeParams = {"projectId"},
               .query = "SELECT id FROM contractor WHERE deleted_at IS NULL AND (contract_no = $1 OR " +
                        matches("name", "$2") + ")",
               .bind = bindRawNorm,
               .scopes = {{"project_id", "projectId", scopeUUID}},
               .orderBy = orderBy("id"),
               .ambiguityScope = "projectId"});
  t.push_back({.entity = "item",
               .paths = {{.segment = "items"}},
               .scopeParams = {"projectId"},
               .query = "SELECT id FROM protocol_item WHERE " + matches("item_no", "$1"),
               .bind = bindNorm,
               .scopes = {{"project_id", "projectId", scopeUUID}},
               .orderBy = orderBy("id"),
               .ambiguityScope = "projectId"});
  // A missing projectId or companyId means "assigned to none", not "any". With only projectId
  // given, the conditions become project_id=$2::uuid AND company_id IS NULL, and the category
  // stays open.
  t.push_back({.entity = "template assignment",
               .paths = {{.segment = "template-assignments"}},
               .scopeParams = {"docType", "projectId", "companyId", "categoryId"},
               .query = "SELECT id FROM template_assignment WHERE doc_type::text = $1",
               .bind = bindTemplateAssignment,
               .scopes = {{"project_id", "projectId", scopeNullableUUID},
                          {"company_id", "companyId", scopeNullableUUID},
                          {"category_id", "categoryId", scopeValue}},
               .orderBy = orderBy("id")});
  // A participant can match through its company, its contact or its employee, hence the left
  // joins. The IS NOT NULL tests are needed because a join without a partner yields nulls, for
  // which "deleted_at IS NULL" would hold.
  t.push_back({.entity = "project participant",
               .paths = {{.segment = "project-participants"}},
               .scopeParams = {"projectId", "roleId"},
               .query = "SELECT pp.id FROM project_participant pp "
                        "LEFT JOIN company co ON co.id = pp.company_id "
                        "LEFT JOIN addressee a ON a.id = co.addressee_id "
                        "LEFT JOIN contact c ON c.id = pp.contact_id "
                        "LEFT JOIN employee e ON e.id = pp.employee_id "
                        "LEFT JOIN contact ec ON ec.id = e.contact_id "
                        "WHERE pp.deleted_at IS NULL AND ("
                        "(co.id IS NOT NULL AND co.deleted_at IS NULL AND (" + matches("co.legal_name_key", "$1") +
                        " OR " + matches("a.legal_name", "$1") + " OR " + matches("a.name", "$1") + ")) OR "
                        "(c.id IS NOT NULL AND c.deleted_at IS NULL AND " + matches(kContactName, "$1") + ") OR "
                        "(e.id IS NOT NULL AND e.deleted_at IS NULL AND " + matches(kParticipantEmployeeName, "$1") +
                        "))",
               .bind = bindNorm,
               .scopes = {{"pp.project_id", "projectId", scopeUUID}, {"pp.role_id", "roleId", scopeValue}},
               .orderBy = orderBy("pp.id"),
               .ambiguityScope = "projectId"});
  // An anchor is looked up across documents unless documentId is given; sortOrder comes from the
  // scope's own number field, not from its texts.
  t.push_back({.entity = "document block",
               .paths = {{.segment = "document-blocks"}},
               .scopeParams = {"documentId", "sortOrder"},
               .query = "SELECT id FROM document_block WHERE anchor = $1",
               .bind = bindRaw,
               .scopes = {{"document_id", "documentId", scopeUUID}, {"sort_order", "sortOrder", scopeValue}},
               .orderBy = orderBy("id"),
               .ambiguityScope = "documentId"});
  // Without a query these paths take UUIDs only; queryCandidates refuses other keys before it
  // would call the absent bind.
  t.push_back({.entity = "resource",
               .paths = {{.segment = "document-block-shares"}, {.segment = "mail", .sub = "dispatches", .index = 3}}});
  return t;
}

// The maps point into rows, so rows must not grow or move after construction, and a copy of this
// struct would point into the original.
struct tables {
  std::vector<resolvable> rows = buildTable();
  std::map<std::string_view, const resolvable*, std::less<>> byName, bySegment, byKey;
  tables() {
    for (const resolvable& r : rows) {
      byName[r.entity] = &r;
      // Only the segment is the key here, not the sub path or index. A segment or JSON key used by
      // two rows would silently go to the later one.
      for (const pathRoute& p : r.paths) bySegment[p.segment] = &r;
      for (std::string_view k : r.jsonKeys) byKey[k] = &r;
    }
  }
};

const tables& Tables() {
  // Built once on first use and never freed, so the row pointers handed out stay valid until the
  // process ends.
  static const tables* t = new tables();
  return *t;
}

const resolvable* lookup(const std::map<std::string_view, const resolvable*, std::less<>>& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

}  // namespace

const std::string* identifierScope::Find(std::string_view key) const {
  auto it = text.find(key);
  // An empty value counts as absent, so callers need to test only for null.
  return it == text.end() || it->second.empty() ? nullptr : &it->second;
}

// Values of the argument win, even empty ones: laying companyId "" over companyId "x" leaves a
// scope in which Find reports none.
identifierScope identifierScope::overlaid(const identifierScope& over) const {
  identifierScope out = *this;
  for (const auto& [k, v] : over.text) out.text[k] = v;
  if (over.sortOrder) out.sortOrder = over.sortOrder;
  return out;
}

// Appends at most one condition and its argument. The argument is pushed before the placeholder is
// written, so args.size() is its 1-based number: with one key already bound, the first scope
// becomes $2.
void scopeBinding::apply(std::string& sql, const identifierScope& scope, std::vector<dbx::Param>& args) const {
  const std::string* v = scope.Find(param);
  // sortOrder is a number with a field of its own, so a text stored under that name is ignored
  // here.
  if (style == scopeStyle::scopeValue && param == "sortOrder") {
    if (!scope.sortOrder) return;
    args.push_back(text(std::to_string(*scope.sortOrder)));
  } else if (v) {
    args.push_back(text(*v));
  } else {
    // Needs no argument, so the numbering of later scopes is not disturbed.
    if (style == scopeStyle::scopeNullableUUID) sql += " AND " + std::string(column) + " IS NULL";
    return;
  }
  sql += " AND " + std::string(column) + "=$" + std::to_string(args.size());
  // The arguments are bound as text, so a UUID column needs the cast for the comparison.
  if (style != scopeStyle::scopeValue) sql += "::uuid";
}

std::span<const resolvable> identifierEntities() { return Tables().rows; }
// These lookups yield null for an unknown name; otherwise the row belongs to the shared table.
const resolvable* entityByName(std::string_view entity) { return lookup(Tables().byName, entity); }
const resolvable* entityBySegment(std::string_view segment) { return lookup(Tables().bySegment, segment); }
const resolvable* entityByJSONKey(std::string_view key) { return lookup(Tables().byKey, key); }

// A signal from a bind function to queryCandidates that the caller may see nothing; it becomes an
// empty result there.
const Error errNoIdentifierCandidates = Error::New("no identifier candidates");

Error identifierError(int status, std::string_view entity, std::string detail) {
  // Any status other than 404 and 409 is reported as a failed validation.
  std::string code = status == 404 ? "not_found" : status == 409 ? "ambiguous_identifier" : "validation_failed";
  // A copy, because the text is needed twice: as the error's message and in its payload.
  std::string message = detail;
  return Error::WithPayload(std::move(message), identifierResolutionError{status, std::move(code),
                                                                          std::string(entity), std::move(detail)});
}

std::optional<int64_t> parseSignedInt64(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // from_chars accepts "-" but not "+", so the plus is removed by hand; without this test "+-5"
    // would read as -5.
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number that fits: "", "2024a" and an overflowing value all yield
  // nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Mirrors the database's folding on this side: "  Acme   GmbH " becomes "acme gmbh".
std::string normalizeIdentifier(std::string_view key) {
  std::string joined;
  for (std::string_view word : SplitSpace(key)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return ToLowerSimple(joined);
}

// For a contact with a companyId the result ends in "AND c.company_id=$2::uuid ORDER BY c.id LIMIT
// 2", with the name as $1.
std::pair<std::string, std::vector<dbx::Param>> candidateStatement(const resolvable& row, const boundKey& bound) {
  std::string sql = row.query;
  std::vector<dbx::Param> args = bound.args;
  // Uses the scope of the bound key, not the caller's, because a bind function may have narrowed
  // it.
  for (const scopeBinding& b : row.scopes) b.apply(sql, bound.scope, args);
  sql += row.orderBy;
  return {std::move(sql), std::move(args)};
}

namespace {

// At most two ids, a repeated one counted once.
Result<std::vector<std::string>> queryCandidates(const Context& ctx, dbx::DBTX& db, const resolvable* row,
                                                 std::string_view t, const identifierScope& scope) {
  // Also catches a null row, so an entity name outside the table gives a 400 answer.
  if (!row || row->query.empty()) {
    return identifierError(400, row ? row->entity : "resource", "this resource requires a UUID identifier");
  }
  auto bound = row->bind(ctx, t, normalizeIdentifier(t), scope);
  if (!bound) {
    if (bound.error() == errNoIdentifierCandidates) return std::vector<std::string>{};
    return bound.error();
  }
  auto [sql, args] = candidateStatement(*row, *bound);
  auto rows = db.Query(ctx, sql, args);
  if (!rows) return rows.error();
  std::vector<std::string> ids;
  while (rows->Next()) {
    std::string id(rows->Value(0));
    // Comparing with the last id is enough, because the statement orders by id and repeats are
    // adjacent.
    if (ids.empty() || ids.back() != id) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

// Tries the forms of an identifier in a fixed order: UUID, then "self" for employees, then the
// natural key. The number of candidates decides the last: one is the answer, none gives 404, two
// give 409.
Result<std::string> resolveOne(const Context& ctx, dbx::DBTX& db, std::string_view entity, std::string_view value,
                               const identifierScope& scope) {
  std::string_view t = TrimUnicodeSpace(value);
  if (t.empty()) return identifierError(400, entity, "identifier must not be blank");
  // A text that parses as a UUID is never tried as a name, and its existence is not checked here;
  // the database is not asked.
  if (auto u = ids::ParseUuid(t); u.ok()) {
    // The upper four bits of byte 6 hold the UUID version. Comparing with the canonical text
    // rejects other spellings but lets upper-case letters pass.
    if ((u->bytes[6] >> 4) == 7 && ToLowerASCII(t) == u->String()) return std::string(t);
    return identifierError(400, entity, "UUID identifiers must be canonical UUIDv7 strings");
  }
  if (entity == "employee" && EqualFoldASCII(t, "self")) {
    std::string own = currentEmployeeID(ctx);
    // A caller without an employee of their own gets 404, the same status as for an unknown name.
    if (own.empty()) return identifierError(404, entity, "employee not found");
    return own;
  }
  // May be null, but queryCandidates then returns an error, so row can be used once ids holds a
  // result.
  const resolvable* row = entityByName(entity);
  auto ids = queryCandidates(ctx, db, row, t, scope);
  if (!ids) return ids.error();
  if (ids->size() == 1) return std::move(ids->front());
  if (ids->empty()) return identifierError(404, entity, std::string(entity) + " not found");
  std::string detail = std::string(entity) + " identifier is ambiguous";
  // Suggests the scope only when the caller has not given it; if the key is ambiguous within that
  // scope, just the UUID is left to suggest.
  if (!row->ambiguityScope.empty() && !scope.Find(row->ambiguityScope)) {
    detail += "; provide the " + std::string(row->ambiguityScope) +
              " scope or use the exposed canonical UUIDv7 primary key";
  } else {
    detail += "; use the exposed canonical UUIDv7 primary key";
  }
  return identifierError(409, entity, std::move(detail));
}

}  // namespace daze::frame
