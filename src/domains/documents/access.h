// Who may see and reach a document: the capability its type needs, the
// capability of a block (and the document behind it), and the document head
// when its financial figures are the caller's to see. The document
// operations ask here; the frame's resource gates reach the same rules
// through the answers registerResourceAnswers sets.
//
//   auto head = documents::readableDocument(srv_, ctx, document_id);
#pragma once

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/collab/server.h"
#include "domains/documents/docbase/document.h"
#include "frame/frame.h"

namespace daze::documents {

// The capability a document type needs: its registered kind's
// (doccore::kindFacts::Capability), "documents" for a type without one,
// the empty one included.
problem::Refusal requireDocumentCapability(frame::Frame& s, const Context& ctx, std::string_view doc_type);
// The document's own type when it loads, else "documents". With `handed`
// (the context the gated operation runs with), a document that loads and
// passes is handed on there, and the operation's readableDocument of it
// reads it no second time.
problem::Refusal requireDocumentIDCapability(frame::Frame& s, const Context& ctx, const std::string& document_id,
                                             Context* handed = nullptr);
// A block that does not load needs "documents", a protocol item's block
// "protocol", a document's block its document's capability and that the
// caller may read the document.
problem::Refusal requireBlockCapability(frame::Frame& s, const Context& ctx, const std::string& block_id);
// The document head, when it exists (404 "resource not found") and its
// financial figures are the caller's to see; the head the operation's gate
// read when it is of this document (requireDocumentIDCapability), else read
// here.
problem::OrProblem<docbase::sql::GetDocumentOwnerRow> readableDocument(frame::Frame& s, const Context& ctx,
                                                                       const std::string& document_id);
problem::Refusal requireDocumentHeadFinancials(frame::Frame& s, const Context& ctx,
                                               const docbase::sql::GetDocumentOwnerRow& head);
// A type whose kind lets everyone read its figures may be seen; else the
// project rule (projectaccess::readsProjectFigures), "finance:read" alone
// without a project.
Result<bool> canViewDocumentFinancials(frame::Frame& s, const Context& ctx, std::string_view doc_type,
                                       const std::string& project_id);

// Sets the frame's resource answers of documents and blocks.
void registerResourceAnswers(frame::Frame& s);

// What the collaboration rooms ask of a document's kind: the registered
// document kinds and whose figures are restricted (assembly hands it to the
// collaboration server it builds); each admission reads the registry as it
// stands.
collab::roomKindReader RoomKinds();

}  // namespace daze::documents
