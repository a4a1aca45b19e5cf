// Sending documents: the mail draft of a document with its outbox and one
// press of Send, as the documents' operations ask them
// (documents::DocumentMail) for a caller who may read the document.
#include "domains/mailing/mailing.h"

#include "domains/documents/document_mail.h"
#include "domains/mailing/answers.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::mailing {

namespace {

constexpr std::string_view kDocumentNotFound = "document not found";

apigen::Reply getDocumentMail(const Context& ctx, const std::shared_ptr<mailstore::MailService>& mail,
                              apigen::GetDocumentMailRequestObject& request) {
  auto report = mail->PreflightDocument(ctx, request.Id, frame::currentEmployeeID(ctx));
  if (!report.ok()) return frame::answer(problem::FromError(report.error(), kDocumentNotFound));
  auto views = mail->DispatchesForDocument(ctx, request.Id);
  if (!views.ok()) return frame::answer(problem::FromError(views.error(), kDocumentNotFound));
  apigen::DocumentMailState out{.Body = report->Body, .Subject = report->Subject};
  out.Recipients.emplace();
  for (const mail::Recipient& r : report->Sendable) {
    out.Recipients->push_back({.Email = r.Address.Email,
                               .Name = r.Address.Name,
                               .SourceId = r.SourceID.empty() ? std::nullopt : std::optional(r.SourceID)});
  }
  out.Dispatches.emplace();
  for (const mailstore::MailDispatchView& v : *views) out.Dispatches->push_back(dispatchToAPI(v));
  return frame::reply<apigen::GetDocumentMail200JSONResponse>(std::move(out));
}

apigen::Reply sendDocument(const Context& ctx, const std::shared_ptr<mailstore::MailService>& mail,
                           apigen::SendDocumentRequestObject& request) {
  const apigen::MailSendInput& in = request.Body;
  mailstore::SendRequest send{.DocumentID = request.Id,
                              .ActorID = frame::currentEmployeeID(ctx),
                              .Subject = std::string(TrimSpace(in.Subject.value_or(""))),
                              .Body = in.Body.value_or("")};
  if (in.Recipients) {
    for (const apigen::MailRecipient& r : *in.Recipients) {
      send.Recipients.push_back(
          {.Address = {.Name = r.Name.value_or(""), .Email = r.Email}, .SourceID = r.SourceId.value_or("")});
    }
  }
  auto sent = mail->SendDocument(ctx, send);
  if (!sent.ok()) return frame::answer(problem::FromError(sent.error(), kDocumentNotFound));
  std::vector<std::string> ids;
  for (const mailstore::sql::MailDispatch& d : sent->Dispatches) ids.push_back(d.ID);
  auto listed = dispatchesAsListed(ctx, *mail, request.Id, ids);
  if (!listed.ok()) return frame::answer(problem::Internal(listed.error()));
  return frame::reply<apigen::SendDocument202JSONResponse>(
      apigen::MailSendResult{.Dispatches = std::move(*listed), .GroupId = sent->SendGroupID});
}

}  // namespace

documents::DocumentMail documentMail(const std::shared_ptr<mailstore::MailService>& mail) {
  return {.Dispatches = [&mail](const Context& ctx, apigen::GetDocumentMailRequestObject& request) {
            return getDocumentMail(ctx, mail, request);
          },
          .Send = [&mail](const Context& ctx, apigen::SendDocumentRequestObject& request) {
            return sendDocument(ctx, mail, request);
          }};
}

}  // namespace daze::mailing
