// Stored print templates and the preview of a template.
#include "documents/docservices/access.h"
#include "documents/docservices/docservices.h"
#include "documents/docservices/state.h"
#include "templates/templates.h"

#include "handlers/handlers.h"
#include "handlers/records.h"
#include "documents/doccore/templates.h"
#include "templates/templatestore/templatestore.h"

namespace daze::templates {

using namespace docservices;  // the state of documents as the operations answer it

namespace {

constexpr std::string_view kTemplateReferenced = "template is referenced by an assignment, a meeting series or a group";

apigen::Template templateResponse(const templatestore::sql::DocumentTemplate& row) {
  // Stored text that does not parse, or parses to something other than an object such as a list,
  // is answered as a default json::Value, so one such row does not fail a whole listing.
  auto tpl = json::Parse(row.Template);
  return apigen::Template{.Audit = handlers::versionedAudit(row.CreatedAt, row.UpdatedAt, row.UpdatedByID),
                          .DeletedAt = std::nullopt,
                          .DocType = row.DocType,
                          .Id = row.ID,
                          .Name = row.Name,
                          .Template = tpl && tpl->is_object() ? std::move(*tpl) : json::Value()};
}

// Shared ending of the create, update, patch and get operations: a store error becomes its problem
// answer, and `Response` alone picks the success status, 201 for a create and 200 for the others.
template <class Response>
apigen::Reply templateReply(const Result<templatestore::sql::DocumentTemplate>& row) {
  if (!row) return handlers::answer(problem::FromError(row.error()));
  return handlers::reply<Response>(templateResponse(*row));
}

// A body object as JSON text; 400 with `detail` when it cannot be written.
problem::OrProblem<std::string> bodyJSON(const json::Value& v, std::string_view detail) {
  auto text = json::Encode(v);
  if (!text) return problem::Validation(std::string(detail));
  return std::move(*text);
}

}  // namespace

// Builds a new store on each call over the frame's database, which is dereferenced here and so
// must be set before an operation runs.
templatestore::TemplateStore API::store() const { return templatestore::TemplateStore(*srv_.DB); }

apigen::Reply API::ListTemplates(const Context& ctx, apigen::ListTemplatesRequestObject& request) {
  // The same window bounds the query and is handed to the page reply, so the answer describes the
  // limit and offset that were really used.
  const handlers::listWindow w = handlers::windowOf(request.Params.Limit, request.Params.Offset);
  std::optional<std::string> doc_type = request.Params.DocType;
  // An empty doc type counts as no filter; otherwise it would reach the store as a value to match.
  if (doc_type && doc_type->empty()) doc_type.reset();
  auto page = store().ListTemplates(ctx, doc_type, handlers::likeParam(request.Params.Q), static_cast<int32_t>(w.Limit),
                                    static_cast<int32_t>(w.Offset));
  if (!page) return handlers::answer(problem::FromError(page.error()));
  handlers::Page<apigen::Template> out{.Total = page->Total};
  for (const templatestore::sql::DocumentTemplate& row : page->Items) out.Items.push_back(templateResponse(row));
  return handlers::pageReply<apigen::ListTemplates200JSONResponse>(std::move(out), w);
}

apigen::Reply API::CreateTemplate(const Context& ctx, apigen::CreateTemplateRequestObject& request) {
  // The body is encoded before the store is called, so a template that cannot be written as JSON
  // is refused with nothing stored.
  auto text = bodyJSON(request.Body.Template, "invalid template");
  if (!text.ok()) return handlers::answer(text.problem());
  return templateReply<apigen::CreateTemplate201JSONResponse>(
      store().CreateTemplate(ctx, request.Body.DocType, request.Body.Name, *text));
}

apigen::Reply API::UpdateTemplate(const Context& ctx, apigen::UpdateTemplateRequestObject& request) {
  auto text = bodyJSON(request.Body.Template, "invalid template");
  if (!text.ok()) return handlers::answer(text.problem());
  return templateReply<apigen::UpdateTemplate200JSONResponse>(
      store().UpdateTemplate(ctx, request.Id, request.Body.Name, *text));
}

apigen::Reply API::PatchTemplate(const Context& ctx, apigen::PatchTemplateRequestObject& request) {
  problem::OrProblem<SysTime> expected = handlers::expectedUpdatedAt(request.Params.XNuvExpectedUpdatedAt);
  if (!expected.ok()) return handlers::answer(expected.problem());
  // The members show which keys the caller sent, which decides below what is changed; the typed
  // body only supplies the values.
  const auto* members = handlers::mergePatchMembers(ctx);
  if (!members || members->empty())
    return handlers::answer(problem::Validation("a non-empty JSON merge patch object is required"));
  // Every key is checked before a value is taken over: {"name": "A", "docType": "x"} is refused
  // for "docType", and the name is not changed either.
  for (const auto& [key, raw] : *members) {
    if (key != "name" && key != "template")
      return handlers::answer(problem::Validation(key + " is unknown, immutable, or read-only"));
  }
  // Each stays nullopt unless its key was sent, so the store can tell a member left out from one
  // given a value.
  std::optional<std::string> name, patch;
  if (auto it = members->find("name"); it != members->end()) {
    if (TrimSpace(it->second) == "null") return handlers::answer(problem::Validation("name cannot be null"));
    name = request.Body.Name;
  }
  if (auto it = members->find("template"); it != members->end()) {
    // Null is tested before the object check to get its own message; a list or a number falls
    // through to "template must be an object".
    if (TrimSpace(it->second) == "null") return handlers::answer(problem::Validation("template cannot be null"));
    if (!request.Body.Template.is_object()) return handlers::answer(problem::Validation("template must be an object"));
    auto text = bodyJSON(request.Body.Template, "invalid template");
    if (!text.ok()) return handlers::answer(text.problem());
    patch = *text;
  }
  // The store gets the expected update time along with the changes, so the comparison with the
  // stored row is left to it.
  return templateReply<apigen::PatchTemplate200JSONResponse>(
      store().PatchTemplate(ctx, request.Id, name, patch, *expected));
}

apigen::Reply API::GetTemplate(const Context& ctx, apigen::GetTemplateRequestObject& request) {
  return templateReply<apigen::GetTemplate200JSONResponse>(store().GetTemplate(ctx, request.Id));
}

apigen::Reply API::DeleteTemplate(const Context& ctx, apigen::DeleteTemplateRequestObject& request) {
  const templatestore::sql::Queries q(*srv_.DB);
  // The row is read first because the store's delete is reached only for a template that exists
  // and is not yet marked deleted. bind_front keeps its own copy of `q`.
  auto row_or = handlers::getOrProblem(ctx, std::bind_front(&templatestore::sql::Queries::GetDocumentTemplate, q),
                                       request.Id, "template not found");
  if (!row_or.ok()) return handlers::answer(std::move(row_or).problem());
  auto& row = *row_or;
  // A row already marked deleted is answered exactly like a missing one, so a second delete of the
  // same template gets "not found" and not another 204.
  if (row.DeletedAt) return handlers::answer(problem::NotFound("template not found"));
  // Runs after the existence check, so a missing template is reported as such and not as
  // referenced; a refusal here returns before anything is deleted.
  if (problem::Refusal r = handlers::referenceGuard(
          ctx, std::bind_front(&templatestore::sql::Queries::CountDocumentTemplateReferences, q), request.Id,
          kTemplateReferenced)) {
    return handlers::answer(std::move(*r));
  }
  if (Error err = store().DeleteTemplate(ctx, request.Id)) return handlers::answer(problem::FromError(err));
  return apigen::DeleteTemplate204Response{};
}

apigen::Reply API::PreviewTemplate(const Context& ctx, apigen::PreviewTemplateRequestObject& request) {
  const apigen::TemplatePreviewInput& in = request.Body;
  std::string document_id;
  if (in.DocumentId) {
    // Only the outcome of the check is used: a refusal ends the preview before the template is
    // encoded or rendered, and the id is handed on only once it has passed.
    auto head = docservices::readableDocument(srv_, ctx, *in.DocumentId);
    if (!head.ok()) return handlers::answer(head.problem());
    document_id = *in.DocumentId;
  }
  auto tpl = bodyJSON(in.Template, "invalid template");
  if (!tpl.ok()) return handlers::answer(tpl.problem());
  std::string theme;
  // A null theme is not encoded, so `theme` stays empty and does not become the JSON text "null".
  if (!in.Theme.is_null()) {
    auto text = bodyJSON(in.Theme, "invalid theme");
    if (!text.ok()) return handlers::answer(text.problem());
    theme = *text;
  }
  using Response = apigen::PreviewTemplate200ApplicationpdfResponse;
  // Renders the template from the request body, not a stored one, so unsaved changes can be
  // previewed. Links are blocked unless the caller sends an explicit false: a missing BlockLinks
  // counts as true.
  return previewReply<Response>(docservices::templates(srv_).PreviewTemplate(ctx, {.DocType = in.DocType,
                                                                       .Template = *tpl,
                                                                       .Theme = theme,
                                                                       .DocumentID = document_id,
                                                                       .BlockLinks = in.BlockLinks.value_or(true)}));
}

}  // namespace daze::templates
