// Template assignments: which stored template prints the documents of one
// kind for a company, a project, a category or by default.
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/tx.h"
#include "directory/partyrecords/rows.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/templatestore/templatestore.h"
#include "domains/organisation/orgstore/orgstore.h"

namespace daze::templatestore {

namespace {

Error templateNotFound() { return errors::Detailf(errors::ErrValidation, "template not found"); }

// The live template an assignment is to name, held for the write
// (HoldTemplate); "template not found" without one.
Result<sql::DocumentTemplate> heldTemplate(const Context& ctx, const sql::Queries& q, const std::string& id) {
  // The hold comes before the read, so a deletion cannot slip in between the check and the write.
  // A false result needs no branch of its own: without a live template the read below finds
  // nothing and gives the refusal.
  Result<bool> held = HoldTemplate(ctx, q.db(), id);
  if (!held.ok()) return held.error();
  Result<sql::DocumentTemplate> t = q.GetDocumentTemplate(ctx, id);
  if (!t.ok()) return templateNotFound();
  return t;
}

}  // namespace

// Total counts all assignments, not those of the page: with 45 stored, limit 20 and offset 40 give
// 5 items and a total of 45. The two statements run separately on the pool, so a write between
// them can make page and total differ by that write.
Result<AssignmentPage> TemplateStore::ListAssignments(const Context& ctx, int32_t limit, int32_t offset) const {
  const sql::Queries q(pool_);
  auto page = q.ListTemplateAssignments(ctx, {.Limit = limit, .Offset = offset});
  if (!page.ok()) return page.error();
  auto total = q.CountTemplateAssignments(ctx);
  if (!total.ok()) return total.error();
  return AssignmentPage{.Items = std::move(*page), .Total = *total};
}

// The checks that need no database come first and open no transaction. Inside it the order is
// category, company, template, then the write, and a refusal at any step leaves nothing stored.
Result<sql::TemplateAssignment> TemplateStore::CreateAssignment(const Context& ctx, const AssignmentInput& in) const {
  DAZE_RETURN_IF_ERROR(validateTemplateDocType(in.DocType));
  // Adds up the scopes that are present: a company and a category give 2 and are refused, a
  // project alone gives 1, and none gives 0, which is the default assignment of the kind. An empty
  // string still counts as present.
  if (int(in.CompanyID.has_value()) + int(in.ProjectID.has_value()) + int(in.CategoryID.has_value()) > 1) {
    return errors::Detailf(errors::ErrValidation,
                           "assignment can be scoped to a company, a project or a category, not several");
  }
  // The template and the company are held until the assignment is stored
  // (dbx::Hold): a deletion in flight is waited for and finds the
  // assignment, or the assignment finds the row gone.
  return dbx::InTx(ctx, pool_, {.name = "template.assignment.create"},
                   [&](const sql::Queries& q) -> Result<sql::TemplateAssignment> {
    if (in.CategoryID) {
      // A failed count comes back unchanged; a count of zero is the caller's mistake and becomes a
      // validation error.
      Result<int64_t> n = orgstore::CountLookupValue(ctx, q.db(), *in.CategoryID);
      if (!n.ok()) return n.error();
      if (*n == 0) return errors::Detailf(errors::ErrValidation, "categoryId reference does not exist");
    }
    if (in.CompanyID) {
      // A deleted company is refused here; an id of no company at all is
      // left to the foreign key.
      DAZE_ASSIGN_OR_RETURN(const bool company_live, partyrecords::HoldCompany(ctx, q.db(), *in.CompanyID));
      if (!company_live) {
        // A false hold means either a deleted company or an id that was never stored, and this
        // lookup tells them apart. The stored but deleted one is refused here, since its row still
        // exists and would satisfy a foreign key.
        DAZE_ASSIGN_OR_RETURN(const bool gone, partyrecords::CompanyStored(ctx, q.db(), *in.CompanyID));
        if (gone) return errors::Detailf(errors::ErrValidation, "companyId reference does not exist");
      }
    }
    Result<sql::DocumentTemplate> t = heldTemplate(ctx, q, in.TemplateID);
    if (!t.ok()) return t.error();
    // The kind is stored on both the assignment and the template, and the two must agree: an
    // assignment for "invoice" naming a "protocol" template is refused.
    if (t->DocType != in.DocType) {
      return errors::Detailf(errors::ErrValidation, "template docType {} does not match assignment {}",
                             Quote(t->DocType), Quote(in.DocType));
    }
    // One clock reading serves both stamps, so a new assignment has equal creation and update
    // times.
    const SysTime now = Now();
    // The template id is taken from the row that was read and held, not from the request's text.
    return q.UpsertTemplateAssignment(ctx, {.ID = ids::New(),
                                            .DocType = in.DocType,
                                            .CompanyID = in.CompanyID,
                                            .ProjectID = in.ProjectID,
                                            .CategoryID = in.CategoryID,
                                            .TemplateID = t->ID,
                                            .CreatedAt = now,
                                            .UpdatedAt = now});
  });
}

Result<sql::TemplateAssignment> TemplateStore::UpdateAssignment(const Context& ctx, const std::string& id,
                                                                 const std::string& template_id) const {
  // The new template is held until the assignment is stored, as on create.
  return dbx::InTx(ctx, pool_, {.name = "template.assignment.update"},
                   [&](const sql::Queries& q) -> Result<sql::TemplateAssignment> {
    // The stored row supplies kind, scope and creation time for the write below. The caller can
    // change nothing but the template; moving an assignment to another scope takes a new
    // assignment.
    Result<sql::TemplateAssignment> a = q.GetTemplateAssignment(ctx, id);
    if (!a.ok()) return docbase::wrapNotFound(a.error());
    Result<sql::DocumentTemplate> t = heldTemplate(ctx, q, template_id);
    if (!t.ok()) return t.error();
    // Compared with the kind of the stored assignment, as the request carries none.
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
    // The row was there at the read above, so a missing one here was deleted meanwhile; the caller
    // gets the same answer as if it had never existed.
    if (!out.ok()) return docbase::wrapNotFound(out.error());
    return out;
  });
}

Error TemplateStore::DeleteAssignment(const Context& ctx, const std::string& id) const {
  // The statement returns the id of the row it removed. That is how an unknown assignment shows up
  // as an error instead of a silent success.
  Result<std::string> gone = sql::Queries(pool_).DeleteTemplateAssignment(ctx, id);
  if (!gone.ok()) return docbase::wrapNotFound(gone.error());
  return {};
}

// This and the three lookups below run on whatever handle the caller passes, a pool or an open
// transaction, and return the query's error untouched. A caller can therefore test for ErrNoRows
// to learn that a scope has no assignment; wrapping the error as the store's methods do would
// change what that test sees.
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

// Takes the kind alone, since a default assignment has no scope to look up by.
Result<sql::TemplateAssignment> DefaultAssignment(const Context& ctx, dbx::DBTX& db, const std::string& doc_type) {
  return sql::Queries(db).GetDefaultAssignment(ctx, doc_type);
}

}  // namespace daze::templatestore
