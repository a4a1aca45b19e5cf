// The answers the mail operations share: the problems of the mail
// service's errors and the outbox records as the API answers them.
#include "domains/mailing/answers.h"

#include "base/core/errors.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "frame/helpers.h"
#include "services/mail/message.h"

namespace daze::mailing {

using frame::instantFrom;
using frame::nullInstant;

namespace {

// The refusals of sending and retry, each answered with its own sentence.
const Error* mailRefusal(const Error& err) {
  for (const Error* refusal :
       {&mailstore::ErrMailNotIssued, &mailstore::ErrMailAlreadyQueued, &mailstore::ErrMailNoFrozenVariant,
        &mailstore::ErrMailListMultiVariant, &mailstore::ErrMailOutsideRecipient, &mailstore::ErrMailNotRetryable}) {
    if (Is(err, *refusal)) return refusal;
  }
  return nullptr;
}

}  // namespace

std::span<const problem::Entry> mailAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) { return mailRefusal(err) != nullptr; },
       [](const Error& err) { return problem::Conflict(mailRefusal(err)->message()); }},
      {[](const Error& err) { return Is(err, mailstore::ErrMailOAuthNotConfigured); },
       [](const Error&) { return problem::Validation(mailstore::ErrMailOAuthNotConfigured.message()); }},
      // A sender the registry cannot bind.
      {[](const Error& err) {
         return Is(err, mail::ErrNoTransport) || Is(err, mail::ErrCannotServe) || Is(err, mail::ErrNoActorAddress);
       },
       [](const Error& err) { return problem::Validation(err.message()); }},
  };
  return kEntries;
}

namespace {

apigen::MailDelivery deliveryToAPI(const mailstore::sql::MailDelivery& d) {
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

apigen::MailDispatch dispatchToAPI(const mailstore::MailDispatchView& v) {
  const mailstore::sql::MailDispatch& d = v.Dispatch;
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
  out.Deliveries.emplace();
  for (const mailstore::sql::MailDelivery& del : v.Deliveries) out.Deliveries->push_back(deliveryToAPI(del));
  return out;
}

Result<std::vector<apigen::MailDispatch>> dispatchesAsListed(const Context& ctx,
                                                             const mailstore::MailService& mail,
                                                             const std::string& document_id,
                                                             const std::vector<std::string>& ids) {
  auto views = mail.DispatchesForDocument(ctx, document_id);
  if (!views.ok()) return views.error();
  std::vector<apigen::MailDispatch> out;
  for (const std::string& id : ids) {
    for (const mailstore::MailDispatchView& v : *views) {
      if (v.Dispatch.ID == id) out.push_back(dispatchToAPI(v));
    }
  }
  return out;
}

}  // namespace daze::mailing
