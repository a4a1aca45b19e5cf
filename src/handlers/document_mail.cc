// Sending documents: the mail draft of a document with its outbox, one
// press of Send, and the retry of a dispatch that did not reach everyone.
#include <set>

#include "handlers/helpers.h"
#include "handlers/mail_api.h"
#include "handlers/records.h"
#include "handlers/server.h"
#include "service/mail_service.h"

namespace daze::handlers {

namespace {

constexpr std::string_view kDocumentNotFound = "document not found";
constexpr std::string_view kDispatchNotFound = "mail dispatch not found";

// The document's dispatches among `ids`, as the outbox lists them (with
// revision and deliveries), in the order of `ids`.
Result<std::vector<apigen::MailDispatch>> dispatchesAsListed(const Context& ctx, const service::MailService& mail,
                                                             const std::string& document_id,
                                                             const std::vector<std::string>& ids) {
  auto views = mail.DispatchesForDocument(ctx, document_id);
  if (!views.ok()) return views.error();
  std::vector<apigen::MailDispatch> out;
  // Looping over the ids on the outside gives the result their order: ids {b, a} against listed a,
  // b, c give b, a. An id that is not listed is left out without an error, so the result can be
  // shorter than ids; RetryMailDispatch checks for that.
  for (const std::string& id : ids) {
    for (const service::MailDispatchView& v : *views) {
      if (v.Dispatch.ID == id) out.push_back(dispatchToAPI(v));
    }
  }
  return out;
}

}  // namespace

apigen::Reply Server::GetDocumentMail(const Context& ctx, apigen::GetDocumentMailRequestObject& request) {
  // The preflight supplies the draft, meaning subject, body and sendable recipients; the outbox is
  // read separately below.
  auto report = Mail->PreflightDocument(ctx, request.Id, currentEmployeeID(ctx));
  if (!report.ok()) return answer(mailProblem(report.error(), kDocumentNotFound));
  auto views = Mail->DispatchesForDocument(ctx, request.Id);
  if (!views.ok()) return answer(mailProblem(views.error(), kDocumentNotFound));
  apigen::DocumentMailState out{.Body = report->Body, .Subject = report->Subject};
  // Creates the list even when nobody can be reached, so that the answer carries an empty list
  // instead of leaving the member out. Dispatches below does the same.
  out.Recipients.emplace();
  for (const mail::Recipient& r : report->Sendable) {
    out.Recipients->push_back({.Email = r.Address.Email,
                               .Name = r.Address.Name,
                               .SourceId = r.SourceID.empty() ? std::nullopt : std::optional(r.SourceID)});
  }
  out.Dispatches.emplace();
  for (const service::MailDispatchView& v : *views) out.Dispatches->push_back(dispatchToAPI(v));
  return reply<apigen::GetDocumentMail200JSONResponse>(std::move(out));
}

apigen::Reply Server::SendDocument(const Context& ctx, apigen::SendDocumentRequestObject& request) {
  const apigen::MailSendInput& in = request.Body;
  // The subject is trimmed, so one of blanks only becomes empty, while the body is passed on
  // exactly as received. A caller without an acting employee leaves ActorID empty.
  service::SendRequest send{.DocumentID = request.Id,
                            .ActorID = currentEmployeeID(ctx),
                            .Subject = std::string(TrimSpace(in.Subject.value_or(""))),
                            .Body = in.Body.value_or("")};
  // An absent recipient list and an empty one reach the service alike, as no recipients.
  if (in.Recipients) {
    for (const apigen::MailRecipient& r : *in.Recipients) {
      send.Recipients.push_back(
          {.Address = {.Name = r.Name.value_or(""), .Email = r.Email}, .SourceID = r.SourceId.value_or("")});
    }
  }
  auto sent = Mail->SendDocument(ctx, send);
  if (!sent.ok()) return answer(mailProblem(sent.error(), kDocumentNotFound));
  std::vector<std::string> ids;
  for (const db::MailDispatch& d : sent->Dispatches) ids.push_back(d.ID);
  // The dispatches are read again so that the answer has the same shape as the outbox in
  // GetDocumentMail. A failure from here on is reported after the send call has already succeeded.
  auto listed = dispatchesAsListed(ctx, *Mail, request.Id, ids);
  if (!listed.ok()) return answer(problem::Internal(listed.error()));
  return reply<apigen::SendDocument202JSONResponse>(
      apigen::MailSendResult{.Dispatches = std::move(*listed), .GroupId = sent->SendGroupID});
}

apigen::Reply Server::RetryMailDispatch(const Context& ctx, apigen::RetryMailDispatchRequestObject& request) {
  // Sending follows the document's readability: so does its retry.
  auto current = Mail->Dispatch(ctx, request.Id);
  if (!current.ok()) return answer(mailProblem(current.error(), kDispatchNotFound));
  // The request names only the dispatch, so it has to be loaded first to learn its document. The
  // reference points into current, which must stay alive and unmoved until the last use below.
  const std::string& document_id = current->Dispatch.SubjectID;
  // Must come before RetryDispatch: a caller who may not read the document is turned away before
  // anything is sent again.
  if (OrProblem<db::GetDocumentOwnerRow> head = readableDocument(ctx, document_id); !head.ok()) {
    return answer(head.problem());
  }
  auto retried = Mail->RetryDispatch(ctx, request.Id);
  if (!retried.ok()) return answer(mailProblem(retried.error(), kDispatchNotFound));
  auto listed = dispatchesAsListed(ctx, *Mail, document_id, {retried->ID});
  if (!listed.ok()) return answer(problem::Internal(listed.error()));
  // dispatchesAsListed drops ids it does not find, and front() on an empty vector would be
  // undefined behaviour.
  if (listed->empty()) return answer(problem::Internal(Error::New("retried dispatch is not listed")));
  return reply<apigen::RetryMailDispatch202JSONResponse>(std::move(listed->front()));
}

}  // namespace daze::handlers
