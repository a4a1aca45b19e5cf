// Themes: the three built-in ones computed afresh on every lookup, and the
// office's stored themes, checked on every write.
#include <array>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/hold.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/templatestore/templatestore.h"
#include "print/block/block.h"
#include "print/builtins/builtin.h"
#include "print/builtins/themes.h"
#include "print/render/codec.h"
#include "print/render/style.h"
#include "print/render/validate.h"
#include "print/schema/schema.h"

namespace daze::templatestore {

namespace {

// Resolves a theme reference to a render theme, built-in or stored, and guards changes to the
// stored ones. Lookups go through loadTheme, which tries the built-in table before the database,
// and stored JSON is decoded again on each read. Creating and updating pass the incoming JSON
// through decodeTheme and store its re-marshalled form. Updating and deleting run in a transaction
// that first locks the theme, then loads it, then looks at the templates naming it, so the order
// of those steps matters.
struct builtinEntry {
  std::string_view Code;
  std::string_view Name;
  render::Theme (*Build)();
};
constexpr std::array<builtinEntry, 3> kBuiltinThemes = {{
    {"default", "Standard", &builtins::DefaultTheme},
    {"worktime", "Arbeitszeit", &builtins::WorktimeTheme},
    {"card", "Karte", &builtins::CardTheme},
}};

// Decodes the row's JSON without the checks of decodeTheme, so a row that no longer parses is an
// error carrying its ID, while one that parses is returned as it stands.
Result<Theme> storedTheme(const sql::DocumentTheme& row) {
  render::Theme t;
  if (Error err = render::Unmarshal(row.Theme, &t)) return Wrapf(err, "decode theme {}", row.ID);
  return Theme{.ID = row.ID,
               .Name = row.Name,
               .Builtin = false,
               .Theme = std::move(t),
               .CreatedAt = row.CreatedAt,
               .UpdatedAt = row.UpdatedAt,
               .UpdatedByID = row.UpdatedByID};
}

Error readOnly(std::string_view code) {
  return errors::Detailf(errors::ErrValidation, "builtin theme {} is read-only", Quote(code));
}

// The problems a template naming the theme would have with the new theme.
Error validateThemeUsers(const Context& ctx, const sql::Queries& q, const std::string& id, const render::Theme& theme) {
  // Reads through the caller's queries, so an update sees the templates inside its own
  // transaction, after the theme's lock was taken.
  Result<std::vector<sql::DocumentTemplate>> users = q.ListDocumentTemplatesByTheme(ctx, id);
  if (!users.ok()) return users.error();
  errors::ProblemsError pe{.subject = "theme"};
  for (const sql::DocumentTemplate& row : *users) {
    const builtins::BuiltinKind* kind = documentKind(row.DocType);
    // A template whose document type has no known kind has no record schema to check against, so
    // it doesn't block the theme change.
    if (kind == nullptr) continue;
    render::Template t;
    if (Error err = render::Unmarshal(row.Template, &t)) return Wrapf(err, "decode template {}", row.ID);
    Result<std::vector<render::SchemaField>> fields = schema::Of(*kind->Record);
    if (!fields.ok()) return fields.error();
    for (render::Problem& p : render::Validate(*fields, t, theme)) {
      // Problems of all templates are gathered into one error, so the node is prefixed with the
      // template's name: node "total" in template "Rechnung" becomes "Rechnung/total".
      pe.problems.push_back({.node = row.Name + "/" + p.Node, .msg = std::move(p.Msg)});
    }
  }
  if (pe.problems.empty()) return {};
  return errors::NewProblemsError(std::move(pe));
}

// The lock of a stored theme's change and deletion (LockDocumentTheme),
// taken before they read the theme and the templates that name it. A text
// that names no live stored theme locks nothing: the read that follows
// refuses it.
Error lockTheme(const Context& ctx, const sql::Queries& q, const std::string& id) {
  Result<bool> locked = dbx::Hold(id, [&](const std::string& key) { return q.LockDocumentTheme(ctx, key); });
  // Whether a row was locked is dropped here; only a failing query stops the caller.
  return locked.ok() ? Error() : locked.error();
}

}  // namespace

// The match is exact: "card" finds an entry, "Card" doesn't and is then treated by loadTheme as a
// possible stored ID. Callers also use this as the test for a built-in code.
std::optional<Theme> builtinTheme(std::string_view code) {
  for (const builtinEntry& b : kBuiltinThemes) {
    if (b.Code == code) return Theme{.ID = std::string(b.Code), .Name = std::string(b.Name), .Builtin = true, .Theme = b.Build()};
  }
  return std::nullopt;
}

Result<Theme> loadTheme(const Context& ctx, dbx::DBTX& db, std::string_view ref) {
  // An empty reference means the default theme, so a template that names none still renders.
  if (ref.empty()) ref = "default";
  if (std::optional<Theme> b = builtinTheme(ref)) return std::move(*b);
  Result<ids::Uuid> id = ids::ParseUuid(ref);
  // Text that is neither a built-in code nor a UUID is answered as not found without a query.
  if (!id.ok()) return errors::Detailf(errors::ErrNotFound, "theme {}", Quote(ref));
  Result<sql::DocumentTheme> row = sql::Queries(db).GetDocumentTheme(ctx, id->String());
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  return storedTheme(*row);
}

Error HoldTheme(const Context& ctx, dbx::DBTX& db, std::string_view ref) {
  // Built-in themes, and the empty reference that stands for one, have no row to hold.
  if (ref.empty() || builtinTheme(ref)) return Error();
  Result<bool> held =
      dbx::Hold(ref, [&](const std::string& key) { return sql::Queries(db).HoldDocumentTheme(ctx, key); });
  return held.ok() ? Error() : held.error();
}

// Finds the theme a template prints with. A missing theme is reported as a problem of the
// template, since its reference is what has to change; other errors, such as a failed query, pass
// through unchanged.
Result<render::Theme> themeFor(const Context& ctx, dbx::DBTX& db, const render::Template& t) {
  Result<Theme> entry = loadTheme(ctx, db, t.Theme);
  if (!entry.ok()) {
    if (Is(entry.error(), errors::ErrNotFound)) {
      return errors::NewProblemsError(
          {.subject = "template", .problems = {{.node = "", .msg = fmt::format("unknown theme {}", Quote(t.Theme))}}});
    }
    return entry.error();
  }
  return std::move(entry->Theme);
}

// Checks a theme before it is written. A blank name or unparsable JSON returns at once, while the
// later checks collect their problems so that the caller gets them together.
Result<render::Theme> decodeTheme(std::string_view name, std::string_view json) {
  // Trimming serves only this test; callers store the name as it was given.
  if (TrimUnicodeSpace(name).empty()) return errors::Detailf(errors::ErrValidation, "name is required");
  render::Theme t;
  if (Error err = render::Unmarshal(json, &t)) {
    return errors::NewProblemsError({.subject = "theme", .problems = {{.node = "theme", .msg = err.message()}}});
  }
  errors::ProblemsError pe{.subject = "theme"};
  for (std::string& msg : render::ValidateTheme(t)) pe.problems.push_back({.node = "theme", .msg = std::move(msg)});
  // Stored content refers to these text styles by name, so a theme lacking one is refused even if
  // it is otherwise valid.
  for (std::string_view style : block::ContentStyles) {
    if (t.Text.Find(style) == nullptr) {
      pe.problems.push_back(
          {.node = "theme", .msg = fmt::format("text style {} is missing; stored content uses it", Quote(style))});
    }
  }
  if (!pe.problems.empty()) return errors::NewProblemsError(std::move(pe));
  return t;
}

Result<std::vector<Theme>> TemplateStore::ListThemes(const Context& ctx) const {
  std::vector<Theme> out;
  // The codes come from the table builtinTheme searches, so the optional always holds a value.
  // Built-in themes therefore lead the list in table order.
  for (const builtinEntry& b : kBuiltinThemes) out.push_back(*builtinTheme(b.Code));
  Result<std::vector<sql::DocumentTheme>> rows = sql::Queries(pool_).ListDocumentThemes(ctx);
  if (!rows.ok()) return rows.error();
  for (const sql::DocumentTheme& row : *rows) {
    Result<Theme> t = storedTheme(row);
    // One row that can't be decoded fails the whole list instead of being left out.
    if (!t.ok()) return t.error();
    out.push_back(std::move(*t));
  }
  return out;
}

Result<Theme> TemplateStore::GetTheme(const Context& ctx, const std::string& ref) const {
  return loadTheme(ctx, pool_, ref);
}

Result<Theme> TemplateStore::CreateTheme(const Context& ctx, const std::string& name, std::string_view json) const {
  Result<render::Theme> t = decodeTheme(name, json);
  if (!t.ok()) return t.error();
  // What is stored is the parsed theme written out again, not the caller's text, so formatting
  // differences don't reach the database.
  Result<std::string> canonical = render::Marshal(*t);
  if (!canonical.ok()) return canonical.error();
  const SysTime now = Now();
  Result<sql::DocumentTheme> row = sql::Queries(pool_).UpsertDocumentTheme(
      ctx, {.ID = ids::New(), .Name = name, .Theme = std::move(*canonical), .CreatedAt = now, .UpdatedAt = now});
  if (!row.ok()) return row.error();
  return storedTheme(*row);
}

Result<Theme> TemplateStore::UpdateTheme(const Context& ctx, const std::string& id, const std::string& name,
                                           std::string_view json) const {
  // Built-in codes are refused before a transaction is opened.
  if (builtinTheme(id)) return readOnly(id);
  return dbx::InTx(ctx, pool_, {.name = "theme.update"}, [&](const sql::Queries& q) -> Result<Theme> {
    // The lock has to precede the reads below: a theme or template list read earlier could be out
    // of date by the time the theme is written.
    DAZE_RETURN_IF_ERROR(lockTheme(ctx, q, id));
    Result<Theme> loaded = loadTheme(ctx, q.db(), id);
    if (!loaded.ok()) return loaded.error();
    // Still reachable after the check above: an empty id matches no built-in code there, but
    // loadTheme turns it into "default", which is refused here.
    if (loaded->Builtin) return readOnly(loaded->ID);
    Result<render::Theme> t = decodeTheme(name, json);
    if (!t.ok()) return t.error();
    // The new theme must suit each template already naming it; otherwise nothing is written and
    // the templates' problems are returned.
    DAZE_RETURN_IF_ERROR(validateThemeUsers(ctx, q, loaded->ID, *t));
    Result<std::string> canonical = render::Marshal(*t);
    if (!canonical.ok()) return canonical.error();
    // A theme deleted since the read matches no row: not found.
    Result<sql::DocumentTheme> row = q.UpsertDocumentTheme(ctx, {.ID = loaded->ID,
                                                               .Name = name,
                                                               .Theme = std::move(*canonical),
                                                               .CreatedAt = loaded->CreatedAt,
                                                               .UpdatedAt = Now()});
    if (!row.ok()) return docbase::wrapNotFound(row.error());
    return storedTheme(*row);
  });
}

Error TemplateStore::DeleteTheme(const Context& ctx, const std::string& id) const {
  if (builtinTheme(id)) return readOnly(id);
  return dbx::InTx(ctx, pool_, {.name = "theme.delete"}, [&](const sql::Queries& q) -> Error {
    DAZE_RETURN_IF_ERROR(lockTheme(ctx, q, id));
    Result<Theme> loaded = loadTheme(ctx, q.db(), id);
    if (!loaded.ok()) return loaded.error();
    if (loaded->Builtin) return readOnly(loaded->ID);
    // Counted under the lock, before the deletion, so that a theme still in use is kept.
    Result<int64_t> users = q.CountDocumentThemeReferences(ctx, loaded->ID);
    if (!users.ok()) return users.error();
    // With two references the caller gets a conflict reading "theme is named by 2 template(s)".
    if (*users > 0) return errors::Detailf(errors::ErrConflict, "theme is named by {} template(s)", *users);
    return q.DeleteDocumentTheme(ctx, {.ID = loaded->ID, .DeletedAt = Now()});
  });
}

}  // namespace daze::templatestore
