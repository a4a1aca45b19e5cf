// The office's stored templates: create, replace, merge-patch under the
// version stamp, read, list and soft-delete, each template validated against
// its kind's record schema and the theme it names.
#include <chrono>

#include "base/core/errors.h"
#include "base/doctype/doctype.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "data/dbx/dbx.h"
#include "data/dbx/hold.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/templatestore/templatestore.h"
#include "print/builtins/builtin.h"
#include "print/render/codec.h"
#include "print/render/validate.h"
#include "print/schema/schema.h"

namespace daze::templatestore {

namespace {

Error nameRequired() { return errors::Detailf(errors::ErrValidation, "name is required"); }

// The stored instants keep microseconds.
SysTime micros(SysTime t) { return std::chrono::floor<std::chrono::microseconds>(t); }

}  // namespace

// The pointer leads into the built-in list itself, so the caller must not free it and must test it
// for null before use.
const builtins::BuiltinKind* documentKind(std::string_view doc_type) {
  for (const builtins::BuiltinKind& k : builtins::DocumentKinds()) {
    if (k.Kind == doc_type) return &k;
  }
  return nullptr;
}

Error validateTemplateDocType(std::string_view doc_type) {
  // Both lists must know the kind: one says that it can be printed as a document, the other that
  // it is a document type at all.
  if (documentKind(doc_type) != nullptr && doctype::Known(doc_type)) return {};
  return errors::Detailf(errors::ErrValidation, "unsupported docType {}", Quote(doc_type));
}

// Failures come in two sorts. Text that does not decode and text that breaks the schema or theme
// rules come back as a ProblemsError on the subject "template", while an unsupported kind, a
// failed theme lookup or a failed schema keep errors of their own.
Result<render::Template> decodeTemplate(const Context& ctx, dbx::DBTX& db, std::string_view json,
                                        std::string_view doc_type, const std::optional<render::Theme>& theme) {
  const builtins::BuiltinKind* kind = documentKind(doc_type);
  if (kind == nullptr) return errors::Detailf(errors::ErrValidation, "unsupported docType {}", Quote(doc_type));
  render::Template t;
  if (Error err = render::Unmarshal(json, &t)) {
    // The text failed as a whole, so the problem names no node and carries the decoder's message.
    return errors::NewProblemsError({.subject = "template", .problems = {{.node = "", .msg = err.message()}}});
  }
  render::Theme th;
  // A given theme takes the place of the one the template names and saves the lookup, so a
  // template can be tried against a theme that is not stored yet.
  if (theme) {
    th = *theme;
  } else {
    Result<render::Theme> named = themeFor(ctx, db, t);
    if (!named.ok()) return named.error();
    th = std::move(*named);
  }
  Result<std::vector<render::SchemaField>> fields = schema::Of(*kind->Record);
  if (!fields.ok()) return Wrapf(fields.error(), "schema of {}", doc_type);
  // Validation gathers its problems in a list, and all of them are handed on together, so the user
  // can mend them in one go.
  std::vector<render::Problem> problems = render::Validate(*fields, t, th);
  if (problems.empty()) return t;
  errors::ProblemsError pe{.subject = "template"};
  for (render::Problem& p : problems) pe.problems.push_back({.node = std::move(p.Node), .msg = std::move(p.Msg)});
  return errors::NewProblemsError(std::move(pe));
}

// Call it on the transaction that stores the result: the theme hold taken here has to last until
// the template naming that theme is written.
Result<std::string> checkedTemplate(const Context& ctx, dbx::DBTX& db, std::string_view json,
                                    std::string_view doc_type) {
  // The stored theme it names is held before it is read (a text that does
  // not decode is refused below).
  if (render::Template named; !render::Unmarshal(json, &named)) DAZE_RETURN_IF_ERROR(HoldTheme(ctx, db, named.Theme));
  // Decodes a second time, now with the theme already held. Passing no theme makes it read the
  // named one, so the template is validated against the theme as it stands under the hold.
  Result<render::Template> t = decodeTemplate(ctx, db, json, doc_type, std::nullopt);
  if (!t.ok()) return t.error();
  // The stored text is encoded anew from the decoded template; the caller's own text is not kept.
  Result<std::string> out = render::Marshal(*t);
  if (!out.ok()) return Wrap(out.error(), "encode template");
  return out;
}

Result<sql::DocumentTemplate> TemplateStore::CreateTemplate(const Context& ctx, std::string_view doc_type,
                                                             const std::string& name, std::string_view json) const {
  DAZE_RETURN_IF_ERROR(validateTemplateDocType(doc_type));
  if (name.empty()) return nameRequired();
  return dbx::InTx(ctx, pool_, {.name = "template.create"}, [&](const sql::Queries& q) -> Result<sql::DocumentTemplate> {
    // Runs on the transaction's handle, not on the pool, so that the theme hold and the insert end
    // together.
    Result<std::string> canonical = checkedTemplate(ctx, q.db(), json, doc_type);
    if (!canonical.ok()) return canonical.error();
    const SysTime now = Now();
    return q.UpsertDocumentTemplate(ctx, {.ID = ids::New(),
                                          .DocType = std::string(doc_type),
                                          .Name = name,
                                          .Template = std::move(*canonical),
                                          .CreatedAt = now,
                                          .UpdatedAt = now});
  });
}

Result<sql::DocumentTemplate> TemplateStore::UpdateTemplate(const Context& ctx, const std::string& id,
                                                             const std::string& name, std::string_view json) const {
  if (name.empty()) return nameRequired();
  return dbx::InTx(ctx, pool_, {.name = "template.update"}, [&](const sql::Queries& q) -> Result<sql::DocumentTemplate> {
    // The kind comes from the stored row, so a template cannot change its kind by an update; id
    // and creation time are carried over in the same way.
    Result<sql::DocumentTemplate> row = q.GetDocumentTemplate(ctx, id);
    if (!row.ok()) return docbase::wrapNotFound(row.error());
    Result<std::string> canonical = checkedTemplate(ctx, q.db(), json, row->DocType);
    if (!canonical.ok()) return canonical.error();
    // A template deleted since the read matches no row: not found.
    Result<sql::DocumentTemplate> out = q.UpsertDocumentTemplate(ctx, {.ID = row->ID,
                                                                      .DocType = row->DocType,
                                                                      .Name = name,
                                                                      .Template = std::move(*canonical),
                                                                      .CreatedAt = row->CreatedAt,
                                                                      .UpdatedAt = Now()});
    if (!out.ok()) return docbase::wrapNotFound(out.error());
    return out;
  });
}

Result<sql::DocumentTemplate> TemplateStore::PatchTemplate(const Context& ctx, const std::string& id,
                                                            const std::optional<std::string>& name,
                                                            const std::optional<std::string>& patch,
                                                            SysTime expected) const {
  // The read, the merge and the check work on the row as found, without comparing stamps. The
  // comparison is left to the update statement at the end, which closes the gap between this read
  // and the write.
  return dbx::InTx(ctx, pool_, {.name = "template.patch"}, [&](const sql::Queries& q) -> Result<sql::DocumentTemplate> {
    Result<sql::DocumentTemplate> row = q.GetDocumentTemplate(ctx, id);
    if (!row.ok()) return docbase::wrapNotFound(row.error());
    // An absent name keeps the stored one, while a name sent as an empty string is refused below.
    const std::string new_name = name ? *name : row->Name;
    if (new_name.empty()) return nameRequired();
    // Without a patch the stored template still passes the full check again, so a mere renaming
    // can fail if the template no longer validates.
    std::string json = row->Template;
    if (patch) {
      // In a merge patch a null removes a member and an array replaces the old one whole; members
      // the patch leaves out stay as they are.
      Result<std::string> merged = json::MergePatch(json, *patch);
      if (!merged.ok()) return errors::Detailf(errors::ErrValidation, "invalid template merge patch");
      json = std::move(*merged);
    }
    // The merged whole is checked, not the patch: removing a member that the template needs is
    // refused here.
    Result<std::string> canonical = checkedTemplate(ctx, q.db(), json, row->DocType);
    if (!canonical.ok()) return canonical.error();
    // Microseconds are what is stored: the new stamp is at least one past the
    // expected one, so a second patch presenting the same stamp fails.
    const SysTime now = micros(Now()), after = micros(expected) + std::chrono::microseconds(1);
    // The later of clock and expected stamp plus one wins. If the expected stamp ends in .000005
    // and the clock reads .000003, then .000006 is stored; with the clock at .000009 it is
    // .000009. The stamp thus moves forward even when the clock lags behind.
    Result<sql::DocumentTemplate> out = q.UpdateDocumentTemplateExpected(ctx, {.Name = new_name,
                                                                              .Template = std::move(*canonical),
                                                                              .UpdatedAt = std::max(now, after),
                                                                              .ID = row->ID,
                                                                              .ExpectedUpdatedAt = expected});
    // The template was found above, so no row here is answered as a conflict, not as not found.
    // Other errors are passed on unchanged.
    if (!out.ok() && Is(out.error(), ErrNoRows)) {
      return errors::Detailf(errors::ErrConflict, "template changed since it was loaded");
    }
    return out;
  });
}

Result<sql::DocumentTemplate> TemplateStore::GetTemplate(const Context& ctx, const std::string& id) const {
  Result<sql::DocumentTemplate> row = sql::Queries(pool_).GetDocumentTemplate(ctx, id);
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  return row;
}

Result<TemplatePage> TemplateStore::ListTemplates(const Context& ctx, const std::optional<std::string>& doc_type,
                                                    const std::optional<std::string>& pattern, int32_t limit,
                                                    int32_t offset) const {
  // Stays empty for an absent or empty docType, which leaves the queries without a kind to filter
  // by. An unsupported kind is an error, not an empty page.
  std::optional<std::string> kind;
  if (doc_type && !doc_type->empty()) {
    DAZE_RETURN_IF_ERROR(validateTemplateDocType(*doc_type));
    kind = doc_type;
  }
  const sql::Queries q(pool_);
  auto page = q.ListDocumentTemplates(ctx, {.Limit = limit, .Offset = offset, .DocType = kind, .Q = pattern});
  if (!page.ok()) return page.error();
  // Takes the same kind and pattern as the page query; the two must be changed together, or the
  // total no longer fits the list.
  auto total = q.CountDocumentTemplates(ctx, {.DocType = kind, .Q = pattern});
  if (!total.ok()) return total.error();
  return TemplatePage{.Items = std::move(*page), .Total = *total};
}

Error TemplateStore::DeleteTemplate(const Context& ctx, const std::string& id) const {
  return DeleteStoredTemplate(ctx, pool_, id, Now());
}

// Takes any handle, so a caller can delete inside the transaction in which it has locked the
// template and counted its references.
Error DeleteStoredTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at) {
  const sql::Queries q(db);
  // The read turns a missing or already deleted template into not found before the deletion is
  // tried.
  Result<sql::DocumentTemplate> row = q.GetDocumentTemplate(ctx, id);
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  return q.DeleteDocumentTemplate(ctx, {.ID = row->ID, .DeletedAt = at});
}

Result<std::string> LockTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockDocumentTemplate(ctx, id);
}

Result<bool> HoldTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // The statement must use the key that dbx::Hold passes in, not the id given by the caller.
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).HoldDocumentTemplate(ctx, key); });
}

// The template is held first: the meeting series that names it keeps it.
Error RequireProtocolTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  Result<bool> held = HoldTemplate(ctx, db, id);
  // Just a failed statement ends the call here. When there was no live template to hold, the read
  // below comes back empty and gives the validation error.
  if (!held.ok()) return held.error();
  Result<sql::DocumentTemplate> t = sql::Queries(db).GetDocumentTemplate(ctx, id);
  if (!t.ok()) {
    if (Is(t.error(), ErrNoRows)) return errors::WithDetail(errors::ErrValidation, "template not found");
    return t.error();
  }
  // Checked after the hold, on the row read under it, so the answer still applies when the
  // caller's transaction writes.
  if (t->DocType != "protocol") return errors::WithDetail(errors::ErrValidation, "template is not a protocol template");
  return Error();
}

Error TemplateStore::RequireProtocolTemplate(const Context& ctx, const std::string& id) const {
  // The namespace is needed, as the plain name would find this method and not the free function.
  // On the pool the hold does not outlast its own statement; a write that depends on the template
  // must call the free function with its transaction.
  return templatestore::RequireProtocolTemplate(ctx, pool_, id);
}

Result<sql::DocumentTemplate> StoredTemplate(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // Leaves ErrNoRows as it is, where GetTemplate turns it into not found, so a caller choosing a
  // template can test for it.
  return sql::Queries(db).GetDocumentTemplate(ctx, id);
}

Result<int64_t> CountTemplateReferences(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).CountDocumentTemplateReferences(ctx, id);
}

}  // namespace daze::templatestore
