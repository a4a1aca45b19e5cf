// Documents: the printable documents of the firm (invoices and protocols)
// as one kind of record. A document's head and the PDF of an issued
// revision, always served from the archive of renderings; the preview of
// its current state with its template; its mail draft with the outbox and
// the sending of it; and its blocks of text with the projections the
// collaborative editor stores.
//
// This folder holds the operation adapters of the contract's parts
// "documents" and "document-blocks": they check the request and the
// caller's view of the document (access.h: readableDocument), call
// the template and block services (domains/documents/doccore/templates.h,
// domains/documents/doccore/document_block.h) over the frame (services.h,
// with the editing grant) and the mail operations the mailing domain fills
// in (document_mail.h), and map their records and errors to answers
// (state.h); invoicing, protocols, templates and mailing share these. Below
// them documents/docservices: the work after an issue, which the invoice and
// protocol operations share, and the documents' sending state.
//
//   srv.AttachAdapter<documents::API>(editing, std::move(mail));  // as documents::Attach does
#pragma once

#include <utility>

#include "api/apigen/parts/document_blocks.h"
#include "api/apigen/parts/documents.h"
#include "domains/documents/document_mail.h"
#include "frame/frame.h"

namespace daze::collab {
class Server;  // domains/collab/server.h
}  // namespace daze::collab

namespace daze::documents {

// The operations of documents and their blocks over the frame's services
// (its template and block services and checks), the editing server (none:
// no rooms) and the mail operations.
class API final : public apigen::DocumentsServer, public apigen::DocumentBlocksServer {
 public:
  API(frame::Frame& srv, collab::Server* editing, DocumentMail mail)
      : srv_(srv), editing_(editing), mail_(std::move(mail)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_DOCUMENTS_OPERATIONS        // documents.cc
  DAZE_APIGEN_DOCUMENT_BLOCKS_OPERATIONS  // blocks.cc

 private:
  frame::Frame& srv_;
  collab::Server* editing_;
  DocumentMail mail_;
};

// Serves the parts "documents" and "document-blocks" on the server with an
// API that the server keeps, over the editing server and the mail
// operations.
void Attach(frame::Frame& srv, collab::Server* editing, DocumentMail mail);

}  // namespace daze::documents
