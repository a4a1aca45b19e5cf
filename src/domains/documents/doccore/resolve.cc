// Which template and theme print a document: the series' own template, the
// project, company, category and default assignments, the built-in one.
#include "base/core/errors.h"
#include "base/doctype/doctype.h"
#include "base/errors/errors.h"
#include "data/dbx/pipeline.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/templates.h"
#include "print/builtins/builtin.h"

namespace daze::doccore {

// Turns a printable into the keys by which templates are looked up. The ids carried by the
// printable come first, then the kind may add templates of its own and replace the category.
Result<templateScope> scopeFor(const Context& ctx, const dbx::Handle& q, const Printable& p) {
  templateScope s{.DocType = p.Kind, .ProjectID = p.ProjectID, .CompanyID = p.CompanyID};
  // The category counts just for document types that have a category group; otherwise it stays
  // unset and no category assignment is looked up.
  if (!doctype::CategoryGroup(p.Kind).empty() && !p.CategoryID.empty()) s.CategoryID = p.CategoryID;
  const documentKind* kind = findDocumentKind(p.Kind);
  // An unregistered kind has no hint to give, so the scope from the printable alone is used.
  if (kind == nullptr) return s;
  Result<templateHint> hint = kind->TemplateHint(ctx, q, p);
  if (!hint.ok()) return hint.error();
  s.OwnTemplateIDs = std::move(hint->OwnTemplateIDs);
  // A category from the hint replaces the one set above, and also applies where the group test
  // left it out.
  if (hint->CategoryID) s.CategoryID = std::move(hint->CategoryID);
  return s;
}

Result<render::Template> builtinTemplate(std::string_view doc_type) {
  Result<render::Template> t = builtins::Builtin(doc_type);
  // Whatever the cause, a missing built-in template is reported as a validation error naming the
  // document type.
  if (!t.ok()) return errors::Detailf(errors::ErrValidation, "no template for docType {}", Quote(doc_type));
  return t;
}

// Collects template ids from the most specific to the most general and uses the first that is
// still stored. With own template A, no project assignment, company assignment C and default D the
// list is A, C, D; if A has no row any more, C is used.
Result<render::Template> resolveTemplate(const Context& ctx, const dbx::Handle& q, const templateScope& scope) {
  // An unknown type goes straight to the built-in lookup without any query.
  if (!doctype::Known(scope.DocType)) return builtinTemplate(scope.DocType);
  std::vector<std::string> candidates = scope.OwnTemplateIDs;
  auto consider = [&](const Result<templatestore::sql::TemplateAssignment>& a) -> Error {
    if (a.ok()) {
      candidates.push_back(a->TemplateID);
      return {};
    }
    // No assignment is normal and moves on to the next level. Other errors end the search, since a
    // failed read would otherwise quietly print with a more general template.
    return Is(a.error(), ErrNoRows) ? Error() : a.error();
  };
  // On a pipeline the assignments are read together.
  dbx::ReadAhead(ctx, q.db(), [&] {
    if (scope.ProjectID) {
      (void)templatestore::ProjectAssignment(ctx, q.db(), {.DocType = scope.DocType, .ProjectID = scope.ProjectID});
    }
    if (scope.CompanyID) {
      (void)templatestore::CompanyAssignment(ctx, q.db(), {.DocType = scope.DocType, .CompanyID = scope.CompanyID});
    }
    if (scope.CategoryID) {
      (void)templatestore::CategoryAssignment(ctx, q.db(),
                                              {.DocType = scope.DocType, .CategoryID = scope.CategoryID});
    }
    (void)templatestore::DefaultAssignment(ctx, q.db(), scope.DocType);
  });
  // The order of these blocks is the order of precedence, because each appends to the list. Each
  // condition must match its twin in the read-ahead.
  if (scope.ProjectID) {
    DAZE_RETURN_IF_ERROR(consider(
        templatestore::ProjectAssignment(ctx, q.db(), {.DocType = scope.DocType, .ProjectID = scope.ProjectID})));
  }
  if (scope.CompanyID) {
    DAZE_RETURN_IF_ERROR(consider(
        templatestore::CompanyAssignment(ctx, q.db(), {.DocType = scope.DocType, .CompanyID = scope.CompanyID})));
  }
  if (scope.CategoryID) {
    DAZE_RETURN_IF_ERROR(consider(
        templatestore::CategoryAssignment(ctx, q.db(), {.DocType = scope.DocType, .CategoryID = scope.CategoryID})));
  }
  DAZE_RETURN_IF_ERROR(consider(templatestore::DefaultAssignment(ctx, q.db(), scope.DocType)));
  for (const std::string& id : candidates) {
    Result<templatestore::sql::DocumentTemplate> row = templatestore::StoredTemplate(ctx, q.db(), id);
    if (!row.ok()) {
      // An assignment or own id may point to a template without a row; that one is passed over.
      if (Is(row.error(), ErrNoRows)) continue;
      return row.error();
    }
    // The first row found settles the choice: if it cannot be decoded, that error is returned and
    // no later candidate is tried.
    return templatestore::decodeTemplate(ctx, q.db(), row->Template, scope.DocType, std::nullopt);
  }
  return builtinTemplate(scope.DocType);
}

Result<frozen> frozenWith(const render::Template& t, const render::Theme& theme, const Printable& p) {
  // The typed record becomes the renderer's general form here, and a failed conversion means
  // nothing is frozen.
  Result<render::Record> record = builtins::ToRecord(p.Record);
  if (!record.ok()) return record.error();
  return frozen{.Template = t, .Theme = theme, .Record = std::move(*record), .Epoch = p.Epoch};
}

// The steps build on each other: the scope selects the template, and the theme is read for that
// template. The first error is returned as it is.
Result<frozen> freeze(const Context& ctx, const dbx::Handle& q, const Printable& p) {
  Result<templateScope> scope = scopeFor(ctx, q, p);
  if (!scope.ok()) return scope.error();
  Result<render::Template> t = resolveTemplate(ctx, q, *scope);
  if (!t.ok()) return t.error();
  Result<render::Theme> theme = templatestore::themeFor(ctx, q.db(), *t);
  if (!theme.ok()) return theme.error();
  return frozenWith(*t, *theme, p);
}

Result<frozen> TemplateService::Freeze(const Context& ctx, const Printable& p) const {
  return freeze(ctx, dbx::Handle(pool_), p);
}

}  // namespace daze::doccore
