// Template assignments: which stored template prints the documents of one
// kind for a company, a project, a category or by default.
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/templatestore/templatestore.h"
#include "domains/organisation/orgstore/orgstore.h"

namespace daze::templatestore {

namespace {

Error templateNotFound() { return errors::Detailf(errors::ErrValidation, "template not found"); }

}  // namespace

Result<AssignmentPage> TemplateStore::ListAssignments(const Context& ctx, int32_t limit, int32_t offset) const {
  const sql::Queries q(pool_);
  auto page = q.ListTemplateAssignments(ctx, {.Limit = limit, .Offset = offset});
  if (!page.ok()) return page.error();
  auto total = q.CountTemplateAssignments(ctx);
  if (!total.ok()) return total.error();
  return AssignmentPage{.Items = std::move(*page), .Total = *total};
}

Result<sql::TemplateAssignment> TemplateStore::CreateAssignment(const Context& ctx, const AssignmentInput& in) const {
  DAZE_RETURN_IF_ERROR(validateTemplateDocType(in.DocType));
  if (int(in.CompanyID.has_value()) + int(in.ProjectID.has_value()) + int(in.CategoryID.has_value()) > 1) {
    return errors::Detailf(errors::ErrValidation,
                           "assignment can be scoped to a company, a project or a category, not several");
  }
  const sql::Queries q(pool_);
  if (in.CategoryID) {
    Result<int64_t> n = orgstore::CountLookupValue(ctx, pool_, *in.CategoryID);
    if (!n.ok()) return n.error();
    if (*n == 0) return errors::Detailf(errors::ErrValidation, "categoryId reference does not exist");
  }
  Result<sql::DocumentTemplate> t = q.GetDocumentTemplate(ctx, in.TemplateID);
  if (!t.ok()) return templateNotFound();
  if (t->DocType != in.DocType) {
    return errors::Detailf(errors::ErrValidation, "template docType {} does not match assignment {}",
                           Quote(t->DocType), Quote(in.DocType));
  }
  const SysTime now = Now();
  return q.UpsertTemplateAssignment(ctx, {.ID = ids::New(),
                                          .DocType = in.DocType,
                                          .CompanyID = in.CompanyID,
                                          .ProjectID = in.ProjectID,
                                          .CategoryID = in.CategoryID,
                                          .TemplateID = t->ID,
                                          .CreatedAt = now,
                                          .UpdatedAt = now});
}

Result<sql::TemplateAssignment> TemplateStore::UpdateAssignment(const Context& ctx, const std::string& id,
                                                                 const std::string& template_id) const {
  const sql::Queries q(pool_);
  Result<sql::TemplateAssignment> a = q.GetTemplateAssignment(ctx, id);
  if (!a.ok()) return docbase::wrapNotFound(a.error());
  Result<sql::DocumentTemplate> t = q.GetDocumentTemplate(ctx, template_id);
  if (!t.ok()) return templateNotFound();
  if (t->DocType != a->DocType) return errors::Detailf(errors::ErrValidation, "template docType mismatch");
  // An assignment deleted since the read matches no row: not found.
  Result<sql::TemplateAssignment> out = q.UpsertTemplateAssignment(ctx, {.ID = a->ID,
                                                                        .DocType = a->DocType,
                                                                        .CompanyID = a->CompanyID,
                                                                        .ProjectID = a->ProjectID,
                                                                        .CategoryID = a->CategoryID,
                                                                        .TemplateID = t->ID,
                                                                        .CreatedAt = a->CreatedAt,
                                                                        .UpdatedAt = Now(),
                                                                        .UpdatedByID = a->UpdatedByID});
  if (!out.ok()) return docbase::wrapNotFound(out.error());
  return out;
}

Error TemplateStore::DeleteAssignment(const Context& ctx, const std::string& id) const {
  Result<std::string> gone = sql::Queries(pool_).DeleteTemplateAssignment(ctx, id);
  if (!gone.ok()) return docbase::wrapNotFound(gone.error());
  return {};
}

Result<sql::TemplateAssignment> ProjectAssignment(const Context& ctx, dbx::DBTX& db,
                                                  const sql::GetProjectAssignmentParams& p) {
  return sql::Queries(db).GetProjectAssignment(ctx, p);
}

Result<sql::TemplateAssignment> CompanyAssignment(const Context& ctx, dbx::DBTX& db,
                                                  const sql::GetCompanyAssignmentParams& p) {
  return sql::Queries(db).GetCompanyAssignment(ctx, p);
}

Result<sql::TemplateAssignment> CategoryAssignment(const Context& ctx, dbx::DBTX& db,
                                                   const sql::GetCategoryAssignmentParams& p) {
  return sql::Queries(db).GetCategoryAssignment(ctx, p);
}

Result<sql::TemplateAssignment> DefaultAssignment(const Context& ctx, dbx::DBTX& db, const std::string& doc_type) {
  return sql::Queries(db).GetDefaultAssignment(ctx, doc_type);
}

}  // namespace daze::templatestore
