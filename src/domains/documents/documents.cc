// Documents: the head of an invoice or protocol document, the PDF of an
// issued revision, always served from the archive of renderings, the
// preview of its current state with its template, and its mail.
#include "domains/documents/access.h"
#include "domains/documents/services.h"
#include "domains/documents/state.h"
#include "domains/documents/documents.h"

#include <memory>

#include "base/errors/errors.h"
#include "domains/documents/doccore/mail_texts.h"
#include "domains/documents/doccore/templates.h"
#include "frame/frame.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "net/http/http.h"
#include "net/http/respond.h"

namespace daze::documents {

namespace {

// The PDF under the name its mail attachment has, its letters kept whole.
apigen::Reply pdfReply(const docbase::sql::GetDocumentOwnerRow& doc, std::unique_ptr<http::ByteStream> body,
                       int64_t size) {
  apigen::GetDocumentPdf200ApplicationpdfResponse r;
  r.Body = std::move(body);
  r.ContentLength = size;
  r.Headers.ContentDisposition =
      frame::inlineDisposition(frame::fileNameOf(doccore::attachmentBase(doc)) + ".pdf");
  return r;
}

apigen::Reply pdfBytes(const docbase::sql::GetDocumentOwnerRow& doc, std::string pdf) {
  const int64_t size = static_cast<int64_t>(pdf.size());
  return pdfReply(doc, std::make_unique<http::StringStream>(std::move(pdf)), size);
}

}  // namespace

apigen::Reply API::GetDocument(const Context& ctx, apigen::GetDocumentRequestObject& request) {
  problem::OrProblem<docbase::sql::GetDocumentOwnerRow> head = readableDocument(srv_, ctx, request.Id);
  if (!head.ok()) return frame::answer(head.problem());
  const docbase::sql::GetDocumentOwnerRow& d = *head;
  apigen::Document out{
      .Correction = documentCorrectionResponse(d.CorrectionReason, d.CorrectionStartedAt, d.CorrectionStartedByID),
      .DocType = d.DocType,
      .Id = d.ID,
      .Language = d.Language,
      .OwnerId = d.OwnerID,
      .Revision = d.Revision};
  if (d.IssuedAt) out.IssuedAt = frame::instantFrom(*d.IssuedAt);
  if (d.Subject && !d.Subject->empty()) out.Subject = *d.Subject;
  auto sent = sentStates(ctx, srv_.Q, {d.ID});
  if (auto s = sent.find(d.ID); s != sent.end()) out.Sent = std::move(s->second);
  return frame::reply<apigen::GetDocument200JSONResponse>(std::move(out));
}

apigen::Reply API::GetDocumentPdf(const Context& ctx, apigen::GetDocumentPdfRequestObject& request) {
  problem::OrProblem<docbase::sql::GetDocumentOwnerRow> head = readableDocument(srv_, ctx, request.Id);
  if (!head.ok()) return frame::answer(head.problem());
  const int64_t current = head->Revision;
  if (current == 0) {
    return frame::answer(
        problem::FromError(errors::Detailf(errors::ErrConflict, "document must be issued before rendering")));
  }
  int64_t revision = current;
  if (const std::optional<int64_t>& asked = request.Params.Revision) {
    if (*asked < 1 || *asked > current) {
      return frame::answer(problem::FromError(
          errors::Detailf(errors::ErrNotFound, "revision {} does not exist (the document has {})", *asked, current)));
    }
    revision = *asked;
  }

  const doccore::TemplateService printing = templates(srv_);
  Result<doccore::ArchivedPDF> opened = printing.OpenArchivedVariant(ctx, head->ID, revision, "");
  if (opened.ok()) {
    if (opened->File) {
      return pdfReply(*head, std::make_unique<http::ReaderStream<blob::Reader>>(std::move(*opened->File)),
                      opened->Size);
    }
    return pdfBytes(*head, std::move(opened->Bytes));
  }
  const Error& err = opened.error();
  if (!Is(err, errors::ErrNotFound) && !Is(err, errors::ErrConflict)) return frame::answer(problem::FromError(err));

  // No rendering, or one without its inputs: print the revision from its
  // snapshot and keep it; a client that leaves meanwhile ends the print.
  http::EndWhenPeerLeaves(ctx);
  Result<std::string> built = printing.ArchiveAndRender(ctx, head->ID, revision);
  if (!built.ok()) {
    if (problem::IsServiceError(built.error())) return frame::answer(problem::FromError(built.error()));
    return frame::answer(problem::PdfRender(built.error()));
  }
  return pdfBytes(*head, std::move(*built));
}

apigen::Reply API::PreviewDocument(const Context& ctx, apigen::PreviewDocumentRequestObject& request) {
  auto head = readableDocument(srv_, ctx, request.Id);
  if (!head.ok()) return frame::answer(head.problem());
  http::EndWhenPeerLeaves(ctx);
  return previewReply<apigen::PreviewDocument200ApplicationpdfResponse>(
      templates(srv_).PreviewDocument(ctx, request.Id));
}

// ---------------------------------------------------------------------------
// Sending: the mail draft with its outbox and one press of Send, both only
// for a caller who may read the document; the mailing domain does the rest
// (DocumentMail).

namespace {

// A document the caller may not read is refused as reading it is, before
// the mail service reads or queues anything; a missing one is the
// service's to answer.
problem::Refusal hiddenDocument(frame::Frame& srv, const Context& ctx, const std::string& document_id) {
  problem::OrProblem<docbase::sql::GetDocumentOwnerRow> head = readableDocument(srv, ctx, document_id);
  if (head.ok() || head.problem().code == problem::kNotFound.code) return {};
  return head.problem();
}

}  // namespace

apigen::Reply API::GetDocumentMail(const Context& ctx, apigen::GetDocumentMailRequestObject& request) {
  if (problem::Refusal hidden = hiddenDocument(srv_, ctx, request.Id)) return frame::answer(std::move(*hidden));
  return mail_.Dispatches(ctx, request);
}

apigen::Reply API::SendDocument(const Context& ctx, apigen::SendDocumentRequestObject& request) {
  if (problem::Refusal hidden = hiddenDocument(srv_, ctx, request.Id)) return frame::answer(std::move(*hidden));
  return mail_.Send(ctx, request);
}

}  // namespace daze::documents
