// What the documents' mail operations need of the mailing domain, which
// assembly::Attach hands to documents::Attach (mailing::documentMail): the
// answers of a document's mail draft with its dispatches, and of the
// sending of it. The adapter calls them only after the caller is found to
// read the document.
#pragma once

#include <functional>

#include "api/apigen/parts/documents.h"
#include "base/core/context.h"

namespace daze::documents {

struct DocumentMail {
  // The draft (subject, body, sendable recipients) and the outbox of the
  // document; a missing document answers 404 "document not found".
  std::function<apigen::Reply(const Context& ctx, apigen::GetDocumentMailRequestObject& request)> Dispatches;
  // Queues the document's mail as the request asks and answers the
  // dispatches as the outbox lists them.
  std::function<apigen::Reply(const Context& ctx, apigen::SendDocumentRequestObject& request)> Send;
};

}  // namespace daze::documents
