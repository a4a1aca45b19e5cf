// Sending documents: the mail draft of a document with its outbox and one
// press of Send, both only for a caller who may read the document.
#include "domains/documents/docservices/access.h"
#include "domains/documents/documents.h"

#include <set>

#include "domains/mailing/answers.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "frame/helpers.h"
#include "frame/records.h"

namespace daze::documents {

namespace {

// Handed to problem::FromError with errors of the mail service, whether they come from the
// preflight, the listing of dispatches or the send.
constexpr std::string_view kDocumentNotFound = "document not found";

// A document the caller may not read is refused as reading it is, before
// the mail service reads or queues anything; a missing one is the
// service's to answer.
problem::Refusal hiddenDocument(frame::Frame& srv, const Context& ctx, const std::string& document_id) {
  // The row itself is not used; the read only decides whether the request may go on.
  problem::OrProblem<docbase::sql::GetDocumentOwnerRow> head = docservices::readableDocument(srv, ctx, document_id);
  // An empty refusal tests false in the callers, so both a readable and a missing document pass on
  // to the mail service. Any other problem, such as a denied read, is returned and ends the
  // request there.
  if (head.ok() || head.problem().code == problem::kNotFound.code) return {};
  return head.problem();
}

}  // namespace

apigen::Reply API::GetDocumentMail(const Context& ctx, apigen::GetDocumentMailRequestObject& request) {
  if (problem::Refusal hidden = hiddenDocument(srv_, ctx, request.Id)) return frame::answer(std::move(*hidden));
  // The preflight runs first, and its failure is answered before the outbox is read.
  auto report = mail_->PreflightDocument(ctx, request.Id, frame::currentEmployeeID(ctx));
  if (!report.ok()) return frame::answer(problem::FromError(report.error(), kDocumentNotFound));
  auto views = mail_->DispatchesForDocument(ctx, request.Id);
  if (!views.ok()) return frame::answer(problem::FromError(views.error(), kDocumentNotFound));
  apigen::DocumentMailState out{.Body = report->Body, .Subject = report->Subject};
  // Creates the list even when nobody is sendable, so the answer carries an empty list instead of
  // leaving the field out. Dispatches below is treated the same way.
  out.Recipients.emplace();
  for (const mail::Recipient& r : report->Sendable) {
    // An empty source id is left out of the answer; SendDocument turns an absent one back into an
    // empty string, so a recipient taken from the draft returns unchanged.
    out.Recipients->push_back({.Email = r.Address.Email,
                               .Name = r.Address.Name,
                               .SourceId = r.SourceID.empty() ? std::nullopt : std::optional(r.SourceID)});
  }
  out.Dispatches.emplace();
  for (const mailstore::MailDispatchView& v : *views) out.Dispatches->push_back(mailing::dispatchToAPI(v));
  return frame::reply<apigen::GetDocumentMail200JSONResponse>(std::move(out));
}

apigen::Reply API::SendDocument(const Context& ctx, apigen::SendDocumentRequestObject& request) {
  if (problem::Refusal hidden = hiddenDocument(srv_, ctx, request.Id)) return frame::answer(std::move(*hidden));
  const apigen::MailSendInput& in = request.Body;
  // Only the subject is trimmed, so a subject of blanks reaches the service as the same empty
  // string as an absent one. The body keeps its whitespace.
  mailstore::SendRequest send{.DocumentID = request.Id,
                              .ActorID = frame::currentEmployeeID(ctx),
                              .Subject = std::string(TrimSpace(in.Subject.value_or(""))),
                              .Body = in.Body.value_or("")};
  // An absent list and an empty one both leave send.Recipients empty, so the service cannot tell
  // them apart.
  if (in.Recipients) {
    for (const apigen::MailRecipient& r : *in.Recipients) {
      send.Recipients.push_back(
          {.Address = {.Name = r.Name.value_or(""), .Email = r.Email}, .SourceID = r.SourceId.value_or("")});
    }
  }
  auto sent = mail_->SendDocument(ctx, send);
  if (!sent.ok()) return frame::answer(problem::FromError(sent.error(), kDocumentNotFound));
  std::vector<std::string> ids;
  // These ids tell the listing below which dispatches belong to this send.
  for (const mailstore::sql::MailDispatch& d : sent->Dispatches) ids.push_back(d.ID);
  auto listed = mailing::dispatchesAsListed(ctx, *mail_, request.Id, ids);
  // By now SendDocument has succeeded, so a failed listing is answered as an internal error and
  // does not mean that the send was refused.
  if (!listed.ok()) return frame::answer(problem::Internal(listed.error()));
  return frame::reply<apigen::SendDocument202JSONResponse>(
      apigen::MailSendResult{.Dispatches = std::move(*listed), .GroupId = sent->SendGroupID});
}

}  // namespace daze::documents
