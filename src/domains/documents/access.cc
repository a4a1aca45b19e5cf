// The access rules of documents and their blocks.
#include "domains/documents/access.h"

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/collab/server.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/document_kinds.h"
#include "domains/projects/projectaccess/financials.h"

namespace daze::documents {

using frame::currentPrincipal;
using frame::noPrincipalProblem;

namespace {

using figuresReaders = doccore::kindFacts::figuresReaders;

// Who may read the figures of a document type's documents: everyone for a
// type without a registered kind.
figuresReaders figuresReadersOf(std::string_view doc_type) {
  const doccore::documentKind* kind = doccore::findDocumentKind(doc_type);
  return kind == nullptr ? figuresReaders::Everyone : kind->Facts().FiguresReaders;
}

// The document head the gate of an operation read, handed on with the
// operation's context (requireDocumentIDCapability): the operation's
// readableDocument of the same document takes it instead of reading it again.
struct gatedHead {
  docbase::sql::GetDocumentOwnerRow Head;
};

}  // namespace

// The registry decides first, so a type whose figures everyone may read never costs a project
// lookup. Only for a restricted type does the project id matter, and there a failed lookup comes
// back as an error, apart from a plain false.
Result<bool> canViewDocumentFinancials(frame::Frame& s, const Context& ctx, std::string_view doc_type,
                                       const std::string& project_id) {
  if (figuresReadersOf(doc_type) == figuresReaders::Everyone) return true;
  if (!project_id.empty()) return projectaccess::canViewProjectFinancials(ctx, s.Q.db(), project_id);
  // Without a project nobody manages it: "finance:read" alone.
  return projectaccess::canViewProjectFinancialsForManager(ctx, std::nullopt);
}

problem::Refusal requireDocumentHeadFinancials(frame::Frame& s, const Context& ctx,
                                               const docbase::sql::GetDocumentOwnerRow& head) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  auto allowed = canViewDocumentFinancials(s, ctx, head.DocType, head.ProjectID);
  // Two different tests: this one asks whether the rule could be decided at all, the next what it
  // decided, so a failed lookup is an internal problem and not a refusal.
  if (!allowed) return problem::Internal(allowed.error());
  if (*allowed) return {};
  return problem::Forbidden("document financial information is restricted to administrators and the project manager");
}

problem::OrProblem<docbase::sql::GetDocumentOwnerRow> readableDocument(frame::Frame& s, const Context& ctx,
                                                                       const std::string& document_id) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  // The context is searched by type, and the id comparison below keeps out a head handed on for
  // another document. The ids are compared as texts, so a different spelling of the same id only
  // costs a second read.
  const gatedHead* gated = ctx.Value<gatedHead>();
  Result<docbase::sql::GetDocumentOwnerRow> head =
      gated != nullptr && gated->Head.ID == document_id ? Result<docbase::sql::GetDocumentOwnerRow>(gated->Head)
                                                       : docbase::GetDocumentOwner(ctx, *s.DB, document_id);
  if (!head) {
    // A missing document (or a deleted owner) is the service's "not found".
    if (Is(head.error(), ErrNoRows)) return problem::FromError(errors::ErrNotFound);
    return problem::FromError(head.error());
  }
  // Needed for a handed-on head too: the gate checked only the capability of the type, not who may
  // see the figures.
  if (problem::Refusal r = requireDocumentHeadFinancials(s, ctx, *head)) return *r;
  return std::move(*head);
}

problem::Refusal requireDocumentCapability(frame::Frame& s, const Context& ctx, std::string_view doc_type) {
  const doccore::documentKind* kind = doccore::findDocumentKind(doc_type);
  return s.requireCapability(ctx, kind == nullptr ? std::string_view("documents") : kind->Facts().Capability);
}

problem::Refusal requireDocumentIDCapability(frame::Frame& s, const Context& ctx, const std::string& document_id,
                                             Context* handed) {
  // A document that does not load needs "documents"; the operation answers
  // for it.
  auto head = docbase::GetDocumentOwner(ctx, *s.DB, document_id);
  // The view points into head, so head must stay whole until this check is done; it is moved into
  // the context only afterwards. Any load error, not just a missing row, gives the empty type.
  problem::Refusal refused =
      requireDocumentCapability(s, ctx, head ? std::string_view(head->DocType) : std::string_view());
  // The handed context changes only when the document loaded and the capability passed; otherwise
  // it stays as the caller gave it.
  if (!refused && head && handed != nullptr) *handed = WithValue(*handed, gatedHead{.Head = std::move(*head)});
  return refused;
}

problem::Refusal requireBlockCapability(frame::Frame& s, const Context& ctx, const std::string& block_id) {
  // Starting as no-rows lets an empty id take the same path as a block that does not load, without
  // running a statement.
  Result<doccore::sql::GetDocumentBlockRow> block = ErrNoRows;
  if (!block_id.empty()) block = doccore::documentBlockRow(ctx, s.Q.db(), block_id);
  if (!block) return requireDocumentCapability(s, ctx, "");
  if (block->ItemID) return s.requireCapability(ctx, "protocol");
  const std::string document_id = block->DocumentID.value_or("");
  // The capability comes before readability, so a caller without it gets that refusal and not the
  // one for a missing document or restricted figures.
  if (problem::Refusal r = requireDocumentIDCapability(s, ctx, document_id)) return r;
  return readableDocument(s, ctx, document_id).refusal();
}

void registerResourceAnswers(frame::Frame& s) {
  // Both answers are stored in the frame and hold a reference to it, so the frame must stay at its
  // address for as long as they can be called.
  frame::ResourceAnswers& a = s.Resources;
  a.DocumentIDCapability = [&s](const Context& ctx, const std::string& document_id, Context* handed) {
    return requireDocumentIDCapability(s, ctx, document_id, handed);
  };
  a.BlockCapability = [&s](const Context& ctx, const std::string& block_id) {
    return requireBlockCapability(s, ctx, block_id);
  };
}

collab::roomKindReader RoomKinds() {
  return [](std::string_view doc_type) -> std::optional<collab::roomKind> {
    const doccore::documentKind* kind = doccore::findDocumentKind(doc_type);
    // Unlike figuresReadersOf, which counts an unregistered type as open to everyone, the rooms
    // get no kind at all for it and can tell the two cases apart.
    if (kind == nullptr) return std::nullopt;
    return collab::roomKind{.RestrictedFigures = kind->Facts().FiguresReaders != figuresReaders::Everyone};
  };
}

}  // namespace daze::documents
