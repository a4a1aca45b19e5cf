// Stored print templates and the preview of a template.
#include "domains/documents/access.h"
#include "domains/documents/services.h"
#include "domains/documents/state.h"
#include "domains/templates/templates.h"

#include "domains/documents/doccore/templates.h"
#include "domains/documents/templatestore/templatestore.h"
#include "frame/frame.h"
#include "frame/answers.h"
#include "net/http/http.h"

namespace daze::templates {

using namespace documents;  // the state of documents as the operations answer it

namespace {

// The refusal text of DeleteTemplate when the template is still in use.
constexpr std::string_view kTemplateReferenced = "template is referenced by an assignment, a meeting series or a group";

// The stored template is text and is parsed again, so the answer carries an object and not a
// quoted string. Text that does not parse, or is no object, gives an empty value instead of an
// error, so one such row does not fail a whole list.
apigen::Template templateResponse(const templatestore::sql::DocumentTemplate& row) {
  auto tpl = json::Parse(row.Template);
  return apigen::Template{.Audit = frame::versionedAudit(row.CreatedAt, row.UpdatedAt, row.UpdatedByID),
                          .DeletedAt = std::nullopt,
                          .DocType = row.DocType,
                          .Id = row.ID,
                          .Name = row.Name,
                          .Template = tpl && tpl->is_object() ? std::move(*tpl) : json::Value()};
}

// `Response` carries the status of success: 201 for a created template, 200 for one read or
// changed. Store errors take the same way out for all of them.
template <class Response>
apigen::Reply templateReply(const Result<templatestore::sql::DocumentTemplate>& row) {
  if (!row) return frame::answer(problem::FromError(row.error()));
  return frame::reply<Response>(templateResponse(*row));
}

// A body object as JSON text; 400 with `detail` when it cannot be written.
problem::OrProblem<std::string> bodyJSON(const json::Value& v, std::string_view detail) {
  auto text = json::Encode(v);
  // The encoder's own message is dropped; the client sees only `detail`.
  if (!text) return problem::Validation(std::string(detail));
  return std::move(*text);
}

}  // namespace

// Made anew for each call over the frame's pool, so the API keeps no store between requests.
templatestore::TemplateStore API::store() const { return templatestore::TemplateStore(*srv_.DB); }

apigen::Reply API::ListTemplates(const Context& ctx, apigen::ListTemplatesRequestObject& request) {
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  std::optional<std::string> doc_type = request.Params.DocType;
  // An empty docType in the query counts as no filter; passed on as it is, it would ask for
  // templates whose type is "".
  if (doc_type && doc_type->empty()) doc_type.reset();
  auto page = store().ListTemplates(ctx, doc_type, frame::likeParam(request.Params.Q), static_cast<int32_t>(w.Limit),
                                    static_cast<int32_t>(w.Offset));
  if (!page) return frame::answer(problem::FromError(page.error()));
  // Total comes from the store and is not counted from Items, which hold just the requested
  // window.
  frame::Page<apigen::Template> out{.Total = page->Total};
  for (const templatestore::sql::DocumentTemplate& row : page->Items) out.Items.push_back(templateResponse(row));
  // The same window that limited the query goes into the reply, so the two cannot disagree.
  return frame::pageReply<apigen::ListTemplates200JSONResponse>(std::move(out), w);
}

// Only the encoding is checked here. The docType and the name go to the store as they came, and
// its refusal is mapped by templateReply.
apigen::Reply API::CreateTemplate(const Context& ctx, apigen::CreateTemplateRequestObject& request) {
  auto text = bodyJSON(request.Body.Template, "invalid template");
  if (!text.ok()) return frame::answer(text.problem());
  return templateReply<apigen::CreateTemplate201JSONResponse>(
      store().CreateTemplate(ctx, request.Body.DocType, request.Body.Name, *text));
}

// Name and template are both handed over, so a client sends the two together; PatchTemplate is the
// way to change just one.
apigen::Reply API::UpdateTemplate(const Context& ctx, apigen::UpdateTemplateRequestObject& request) {
  auto text = bodyJSON(request.Body.Template, "invalid template");
  if (!text.ok()) return frame::answer(text.problem());
  return templateReply<apigen::UpdateTemplate200JSONResponse>(
      store().UpdateTemplate(ctx, request.Id, request.Body.Name, *text));
}

// Every check comes before the single store call at the end, so a refused patch changes nothing,
// not even its valid members.
apigen::Reply API::PatchTemplate(const Context& ctx, apigen::PatchTemplateRequestObject& request) {
  problem::OrProblem<SysTime> expected = frame::expectedUpdatedAt(request.Params.XNuvExpectedUpdatedAt);
  if (!expected.ok()) return frame::answer(expected.problem());
  // The raw members tell which keys the client sent. The typed body alone cannot separate an
  // absent name from an empty one.
  const auto* members = frame::mergePatchMembers(ctx);
  if (!members || members->empty())
    return frame::answer(problem::Validation("a non-empty JSON merge patch object is required"));
  // One foreign key refuses the whole patch: {"name":"A","docType":"invoice"} is answered with
  // "docType is unknown, immutable, or read-only" and the name is not changed.
  for (const auto& [key, raw] : *members) {
    if (key != "name" && key != "template")
      return frame::answer(problem::Validation(key + " is unknown, immutable, or read-only"));
  }
  // A member that was not sent stays nullopt, which is how the store learns that it is absent.
  std::optional<std::string> name, patch;
  if (auto it = members->find("name"); it != members->end()) {
    // The value is raw JSON text, so only the literal null matches. A template named "null"
    // arrives with its quotes and passes.
    if (TrimSpace(it->second) == "null") return frame::answer(problem::Validation("name cannot be null"));
    name = request.Body.Name;
  }
  if (auto it = members->find("template"); it != members->end()) {
    if (TrimSpace(it->second) == "null") return frame::answer(problem::Validation("template cannot be null"));
    // Arrays, numbers and strings are refused here, before the patch reaches the store.
    if (!request.Body.Template.is_object()) return frame::answer(problem::Validation("template must be an object"));
    auto text = bodyJSON(request.Body.Template, "invalid template");
    if (!text.ok()) return frame::answer(text.problem());
    patch = *text;
  }
  // The expected time is only parsed above; it travels with the patch so that it can be compared
  // with the row where the row is changed.
  return templateReply<apigen::PatchTemplate200JSONResponse>(
      store().PatchTemplate(ctx, request.Id, name, patch, *expected));
}

apigen::Reply API::GetTemplate(const Context& ctx, apigen::GetTemplateRequestObject& request) {
  return templateReply<apigen::GetTemplate200JSONResponse>(store().GetTemplate(ctx, request.Id));
}

apigen::Reply API::DeleteTemplate(const Context& ctx, apigen::DeleteTemplateRequestObject& request) {
  // Locked first, then counted: an assignment or a meeting series naming the
  // template in flight is waited for and counted.
  problem::Refusal r = frame::guardedDelete<templatestore::LockTemplate, templatestore::CountTemplateReferences>(
      srv_, ctx, request.Id, "template not found", kTemplateReferenced,
      [&](const dbx::Handle& q, searchindex::Indexer&, const std::string& id) {
        // Uses the handle passed in, not store(), so the delete runs on the same handle as the
        // lock and the count. On another connection it would fall outside that lock.
        return templatestore::DeleteStoredTemplate(ctx, q.db(), id, Now());
      });
  // An empty refusal means the row is gone, and the answer is 204 without a body.
  if (r) return frame::answer(std::move(*r));
  return apigen::DeleteTemplate204Response{};
}

apigen::Reply API::PreviewTemplate(const Context& ctx, apigen::PreviewTemplateRequestObject& request) {
  const apigen::TemplatePreviewInput& in = request.Body;
  std::string document_id;
  // The caller must be able to read the document before its data is printed into the preview. The
  // id is taken over only after that check; without one it stays empty.
  if (in.DocumentId) {
    auto head = documents::readableDocument(srv_, ctx, *in.DocumentId);
    if (!head.ok()) return frame::answer(head.problem());
    document_id = *in.DocumentId;
  }
  auto tpl = bodyJSON(in.Template, "invalid template");
  if (!tpl.ok()) return frame::answer(tpl.problem());
  // Stays empty when the body has no theme, so the preview request then carries none of its own.
  std::string theme;
  if (!in.Theme.is_null()) {
    auto text = bodyJSON(in.Theme, "invalid theme");
    if (!text.ok()) return frame::answer(text.problem());
    theme = *text;
  }
  using Response = apigen::PreviewTemplate200ApplicationpdfResponse;
  // Stands after the checks and right before printing, so refused requests return without reaching
  // it.
  http::EndWhenPeerLeaves(ctx);
  // BlockLinks is true unless the client sends false, so leaving the member out never turns links
  // on.
  return previewReply<Response>(documents::templates(srv_).PreviewTemplate(ctx, {.DocType = in.DocType,
                                                                       .Template = *tpl,
                                                                       .Theme = theme,
                                                                       .DocumentID = document_id,
                                                                       .BlockLinks = in.BlockLinks.value_or(true)}));
}

}  // namespace daze::templates
