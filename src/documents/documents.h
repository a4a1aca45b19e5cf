// Documents: the printable documents of the firm (invoices and protocols)
// as one kind of record. A document's head and the PDF of an issued
// revision, always served from the archive of renderings; the preview of
// its current state with its template; its mail draft with the outbox and
// the sending of it; and its blocks of text with the projections the
// collaborative editor stores.
//
// This folder holds the operation adapters of the contract's parts
// "documents" and "document-blocks": they check the request and the
// caller's view of the document (docservices::readableDocument), call
// the template, mail and block services (documents/doccore/templates.h,
// mailing/mail_service.h, documents/doccore/document_block.h) and map their records
// and errors to answers (documents/docservices/state.h, mailing/answers.h,
// shared with invoicing, protocols and mailing). Below them
// documents/docservices: the template and block services over the frame,
// the editing grant and the work after an issue, which the invoice and
// protocol operations share.
//
//   srv.AttachAdapter<documents::API>();  // as documents::Attach does
#pragma once

#include "apigen/parts/document_blocks.h"
#include "apigen/parts/documents.h"
#include "handlers/handlers.h"

namespace daze::documents {

// The operations of documents and their blocks over the frame's services
// (its template, mail and block services and checks).
class API final : public apigen::DocumentsServer, public apigen::DocumentBlocksServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_DOCUMENTS_OPERATIONS        // documents.cc, mail.cc
  DAZE_APIGEN_DOCUMENT_BLOCKS_OPERATIONS  // blocks.cc

 private:
  handlers::Frame& srv_;
};

// Serves the parts "documents" and "document-blocks" on the server with an
// API that the server keeps.
void Attach(handlers::Frame& srv);

}  // namespace daze::documents
