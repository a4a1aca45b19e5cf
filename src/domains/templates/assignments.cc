// Template assignments: which template prints a document type, by default or
// narrowed to a project, a company or a category; and the category scopes.
#include "domains/templates/templates.h"

#include "base/doctype/doctype.h"
#include "domains/documents/templatestore/templatestore.h"
#include "domains/organisation/orgstore/orgstore.h"
#include "frame/frame.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::templates {

namespace {

// Sent as the detail of the conflict answer when the store refuses a second assignment for the
// same document type and scope.
constexpr std::string_view kAlreadyAssigned = "a template is already assigned for this document type and scope";

// Turns a stored row into the answer's shape, shared by the list, create and update operations.
// DeletedAt is left empty whatever the row holds, so a client cannot read a deletion from it.
apigen::TemplateAssignment assignmentResponse(const templatestore::sql::TemplateAssignment& row) {
  return apigen::TemplateAssignment{.Audit = frame::auditOf(row.CreatedAt, row.UpdatedAt, row.UpdatedByID),
                                    .CategoryId = row.CategoryID,
                                    .CompanyId = row.CompanyID,
                                    .DeletedAt = std::nullopt,
                                    .DocType = row.DocType,
                                    .Id = row.ID,
                                    .ProjectId = row.ProjectID,
                                    .TemplateId = row.TemplateID};
}

// The caller picks Response and with it the status: create passes the 201 type, update the 200
// type. A failed row becomes a problem answer through FromError, so a caller that wants a more
// specific answer must test the error before coming here.
template <class Response>
apigen::Reply assignmentReply(const Result<templatestore::sql::TemplateAssignment>& row) {
  if (!row) return frame::answer(problem::FromError(row.error()));
  return frame::reply<Response>(assignmentResponse(*row));
}

}  // namespace

apigen::Reply API::ListTemplateAssignments(const Context& ctx,
                                              apigen::ListTemplateAssignmentsRequestObject& request) {
  // The same window bounds the query and goes into pageReply, so the answer describes the slice
  // that was really read rather than the raw request parameters.
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  auto page = store().ListAssignments(ctx, static_cast<int32_t>(w.Limit), static_cast<int32_t>(w.Offset));
  if (!page) return frame::answer(problem::FromError(page.error()));
  // Total comes from the store's page and not from the number of Items, which holds just the rows
  // inside the window.
  frame::Page<apigen::TemplateAssignment> out{.Total = page->Total};
  for (const templatestore::sql::TemplateAssignment& row : page->Items) out.Items.push_back(assignmentResponse(row));
  return frame::pageReply<apigen::ListTemplateAssignments200JSONResponse>(std::move(out), w);
}

apigen::Reply API::CreateTemplateAssignment(const Context& ctx,
                                               apigen::CreateTemplateAssignmentRequestObject& request) {
  const apigen::TemplateAssignmentInput& in = request.Body;
  // The pairs hold pointers into the request body, so the optional ids are not copied. companyId
  // is checked before projectId and the first refusal is the answer; the store is not called then.
  for (auto [value, path] : {std::pair{&in.CompanyId, "companyId"}, std::pair{&in.ProjectId, "projectId"}}) {
    if (problem::Refusal p = frame::validateOptionalUUID(*value, path)) return frame::answer(std::move(*p));
  }
  auto row = store().CreateAssignment(ctx, {.DocType = in.DocType,
                                       .CompanyID = in.CompanyId,
                                       .ProjectID = in.ProjectId,
                                       .CategoryID = in.CategoryId,
                                       .TemplateID = in.TemplateId});
  // This has to come before assignmentReply, which would pass the unique violation through
  // FromError like other store errors and lose the specific conflict text.
  if (!row && problem::IsUniqueViolation(row.error()))
    return frame::answer(problem::Conflict(std::string(kAlreadyAssigned)));
  return assignmentReply<apigen::CreateTemplateAssignment201JSONResponse>(row);
}

apigen::Reply API::UpdateTemplateAssignment(const Context& ctx,
                                               apigen::UpdateTemplateAssignmentRequestObject& request) {
  // Besides the id, the template id is the one value handed on. Document type and scope of an
  // assignment therefore cannot be changed here; that takes a delete and a new create.
  return assignmentReply<apigen::UpdateTemplateAssignment200JSONResponse>(
      store().UpdateAssignment(ctx, request.Id, request.Body.TemplateId));
}

apigen::Reply API::DeleteTemplateAssignment(const Context& ctx,
                                               apigen::DeleteTemplateAssignmentRequestObject& request) {
  if (Error err = store().DeleteAssignment(ctx, request.Id)) return frame::answer(problem::FromError(err));
  return apigen::DeleteTemplateAssignment204Response{};
}

// Lists, for each document type that has a category group, the group and its entries, from which a
// client can choose the category of an assignment. It reads the group and then its entries per
// type, so the number of queries grows with the table.
apigen::Reply API::ListTemplateAssignmentScopes(const Context& ctx,
                                                   apigen::ListTemplateAssignmentScopesRequestObject&) {
  apigen::ListTemplateAssignmentScopes200JSONResponse out;
  // Items is optional, so it is created up front: with no matching type the answer carries an
  // empty list instead of no list.
  out.Body.Items.emplace();
  for (const doctype::Info& type : doctype::Table()) {
    if (type.CategoryGroup.empty()) continue;
    auto group = orgstore::LookupGroup(ctx, *srv_.DB, type.CategoryGroup);
    if (!group) {
      // A group without a row in the database leaves its document type out and the loop goes on.
      // Other errors end the whole answer, so a partial list is not sent.
      if (problem::NoRows(group.error(), "")) continue;
      return frame::answer(problem::Internal(group.error()));
    }
    auto values = orgstore::LookupEntries(ctx, *srv_.DB, type.CategoryGroup);
    if (!values) return frame::answer(problem::Internal(values.error()));
    apigen::TemplateAssignmentScope scope{.DocType = type.Code, .GroupCode = group->Code, .GroupName = group->Name};
    // Created before the loop for the same reason as Items: a group without entries is listed with
    // an empty Categories.
    scope.Categories.emplace();
    for (const orgstore::sql::ListLookupCategoriesRow& v : *values) {
      scope.Categories->push_back({.Code = v.Code, .Id = v.ID, .Name = v.Name, .SortOrder = v.SortOrder});
    }
    out.Body.Items->push_back(std::move(scope));
  }
  return out;
}

}  // namespace daze::templates
