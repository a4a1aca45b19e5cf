// What the operations of documents, invoices and protocols share over the
// frame: the template service and the document block service over its pool,
// printer, blob store and the editing server they are given, and the grant of
// an editing room to a block that takes edits. The state of documents as
// these operations answer it is in domains/documents/state.h; the work after
// an issue has committed in domains/documents/docservices/docservices.h.
//
//   auto pdf = documents::templates(srv_).PreviewDocument(ctx, id);
#pragma once

#include <optional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/templates.h"
#include "frame/frame.h"

namespace daze::apigen {
struct DocumentBlockCollaboration;  // apigen/shared.h
}  // namespace daze::apigen

namespace daze::collab {
class Server;  // domains/collab/server.h
}  // namespace daze::collab

namespace daze::documents {

// The printing service over the frame's pool, printer and blob store.
doccore::TemplateService templates(frame::Frame& s);

// Document blocks and protocol item bodies: the block service over the
// frame's pool, closing a block's room of the editing server (none: no
// rooms) after its body is replaced from outside the editor.
doccore::DocumentBlockService documentBlocks(frame::Frame& s, collab::Server* editing);
// The grant of the block's room of the editing server when it takes edits,
// else nothing (also without a server); a token that cannot be minted is
// the error.
Result<std::optional<apigen::DocumentBlockCollaboration>> grantCollaboration(collab::Server* editing,
                                                                             const Context& ctx,
                                                                             const std::string& block_id,
                                                                             const std::string& display_name);
// The grants of the rooms of many blocks (in the order of the ids): for each
// block whose room takes edits a grant, minted all in one statement, else
// nothing; a failed mint is the error.
Result<std::vector<std::optional<apigen::DocumentBlockCollaboration>>> grantCollaborations(
    collab::Server* editing, const Context& ctx, const std::vector<std::string>& block_ids,
    const std::string& display_name);
// The caller's employee's display name, "Editor" without one.
std::string collaboratorName(frame::Frame& s, const Context& ctx);

}  // namespace daze::documents
