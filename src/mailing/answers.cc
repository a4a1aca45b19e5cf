// The answers the mail operations share: the problems of the mail
// service's errors and the outbox records as the API answers them.
#include "mailing/answers.h"

#include "appsettings/appsettings.h"
#include "core/errors.h"
#include "handlers/helpers.h"
#include "mail/message.h"
#include "mailing/mail_service.h"

namespace daze::mailing {

using handlers::instantFrom;
using handlers::nullInstant;

// The first matching check decides, so the specific errors must stay ahead of the generic mapping
// at the end.
problem::Problem mailProblem(const Error& err, std::string_view not_found) {
  if (const auto* v = As<appsettings::ValidationError>(err)) return problem::Validation(v->Detail);
  // Pointers, because an initializer list cannot hold references and copying the shared errors is
  // needless. The answer carries the matched refusal's own sentence, not the text of err, which
  // may hold more detail.
  for (const Error* refusal : {&ErrMailNotIssued, &ErrMailAlreadyQueued, &ErrMailNoFrozenVariant,
                               &ErrMailListMultiVariant, &ErrMailOutsideRecipient, &ErrMailNotRetryable}) {
    if (Is(err, *refusal)) return problem::Conflict(refusal->message());
  }
  if (Is(err, ErrMailOAuthNotConfigured)) return problem::Validation(ErrMailOAuthNotConfigured.message());
  // A sender the registry cannot bind.
  if (Is(err, mail::ErrNoTransport) || Is(err, mail::ErrCannotServe) || Is(err, mail::ErrNoActorAddress)) {
    // Here the text of err itself is answered, so any detail added to it on the way reaches the
    // client.
    return problem::Validation(err.message());
  }
  // not_found is copied into the problem, so the caller's text need only live for the duration of
  // the call.
  if (Is(err, ErrNoRows)) return problem::NotFound(std::string(not_found));
  return problem::FromError(err);
}

namespace {

// Designated initializers must follow the declaration order of the API type, so a new field has to
// go in at its declared place. AcceptedAt and SendingAt go through nullInstant because they can be
// unset; the other times are converted directly.
apigen::MailDelivery deliveryToAPI(const db::MailDelivery& d) {
  return apigen::MailDelivery{.AcceptedAt = nullInstant(d.AcceptedAt),
                              .Attempt = d.Attempt,
                              .CreatedAt = instantFrom(d.CreatedAt),
                              .DispatchId = d.DispatchID,
                              .Id = d.ID,
                              .LastError = d.LastError,
                              .LastErrorCode = d.LastErrorCode,
                              .NextAttemptAt = instantFrom(d.NextAttemptAt),
                              .ProviderId = d.ProviderID,
                              .RecipientEmail = d.RecipientEmail,
                              .RecipientName = d.RecipientName,
                              .SendingAt = nullInstant(d.SendingAt),
                              .SortOrder = d.SortOrder,
                              .SourceId = d.SourceID,
                              .State = d.State,
                              .UpdatedAt = instantFrom(d.UpdatedAt)};
}

}  // namespace

// Most fields come from the stored row, while the revision and the deliveries come from the view
// around it.
apigen::MailDispatch dispatchToAPI(const MailDispatchView& v) {
  const db::MailDispatch& d = v.Dispatch;
  apigen::MailDispatch out{.AttachmentBytes = d.AttachmentBytes,
                           .AttachmentFilename = d.AttachmentFilename,
                           .AttachmentSha256 = d.AttachmentSha256,
                           .BodyText = d.BodyText,
                           .CreatedAt = instantFrom(d.CreatedAt),
                           .FallbackApplied = d.FallbackApplied,
                           .FromEmail = d.FromEmail,
                           .FromName = d.FromName,
                           .Id = d.ID,
                           .IdentityKind = d.IdentityKind,
                           .MessageId = d.MessageID,
                           .Provider = d.Provider,
                           .ProviderLabel = d.ProviderLabel,
                           .Purpose = d.Purpose,
                           .ReplyToEmail = d.ReplyToEmail,
                           .RequestedById = d.RequestedByID,
                           .Revision = v.Revision,
                           .SendGroupId = d.SendGroupID,
                           .SettledAt = nullInstant(d.SettledAt),
                           .State = d.State,
                           .SubjectId = d.SubjectID,
                           .SubjectLine = d.SubjectLine,
                           .UpdatedAt = instantFrom(d.UpdatedAt),
                           .VariantKey = d.VariantKey};
  // Creates the list before filling it, so a dispatch without deliveries answers with an empty
  // list rather than an absent one.
  out.Deliveries.emplace();
  for (const db::MailDelivery& del : v.Deliveries) out.Deliveries->push_back(deliveryToAPI(del));
  return out;
}

// Loads all dispatches of the document with one call and picks from them in memory. A failed load
// returns its error and no partial list.
Result<std::vector<apigen::MailDispatch>> dispatchesAsListed(const Context& ctx, const MailService& mail,
                                                             const std::string& document_id,
                                                             const std::vector<std::string>& ids) {
  auto views = mail.DispatchesForDocument(ctx, document_id);
  if (!views.ok()) return views.error();
  std::vector<apigen::MailDispatch> out;
  // The outer loop over ids sets the order: views A, B, C with ids C, A give C, A. An ID that is
  // not among the document's dispatches is skipped without an error, so the result can be shorter
  // than ids, and an ID given twice appears twice.
  for (const std::string& id : ids) {
    for (const MailDispatchView& v : *views) {
      if (v.Dispatch.ID == id) out.push_back(dispatchToAPI(v));
    }
  }
  return out;
}

}  // namespace daze::mailing
