// The routines the mail operations share.
#include "handlers/mail_api.h"

#include "appsettings/appsettings.h"
#include "core/errors.h"
#include "core/text.h"
#include "handlers/helpers.h"
#include "mail/message.h"
#include "service/mail_service.h"

namespace daze::handlers {

// Translates between the mail service and the API: service errors become problems, dispatch views
// become answers, and facts of the HTTP request reach the operations through the context.
// mailProblem tests named errors before the generic mapping, and the first match decides.
// keepMailRequestFacts has to run ahead of an operation that calls mailRequestFactsOf, since it
// puts the value into the context. cookieValue can then pick a single cookie out of the kept
// header.
problem::Problem mailProblem(const Error& err, std::string_view not_found) {
  if (const auto* v = As<appsettings::ValidationError>(err)) return problem::Validation(v->Detail);
  // The answer carries the sentence of the matched refusal and not that of err, so context added
  // by wrapping stays out of it.
  for (const Error* refusal : {&service::ErrMailNotIssued, &service::ErrMailAlreadyQueued,
                               &service::ErrMailNoFrozenVariant, &service::ErrMailListMultiVariant,
                               &service::ErrMailOutsideRecipient, &service::ErrMailNotRetryable}) {
    if (Is(err, *refusal)) return problem::Conflict(refusal->message());
  }
  if (Is(err, service::ErrMailOAuthNotConfigured)) return problem::Validation(service::ErrMailOAuthNotConfigured.message());
  // A sender the registry cannot bind.
  if (Is(err, mail::ErrNoTransport) || Is(err, mail::ErrCannotServe) || Is(err, mail::ErrNoActorAddress)) {
    // Here the message of err itself goes out, including what wrapping added, unlike the refusals
    // above.
    return problem::Validation(err.message());
  }
  if (Is(err, ErrNoRows)) return problem::NotFound(std::string(not_found));
  return problem::FromError(err);
}

namespace {

// AcceptedAt and SendingAt can be absent and then stay null; the other three times are present in
// the row and are formatted directly.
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

apigen::MailDispatch dispatchToAPI(const service::MailDispatchView& v) {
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
  // The list is created before the loop, so a dispatch without deliveries answers with an empty
  // list and not with an absent one.
  out.Deliveries.emplace();
  for (const db::MailDelivery& del : v.Deliveries) out.Deliveries->push_back(deliveryToAPI(del));
  return out;
}

Result<std::vector<apigen::MailDispatch>> dispatchesAsListed(const Context& ctx, const service::MailService& mail,
                                                             const std::string& document_id,
                                                             const std::vector<std::string>& ids) {
  auto views = mail.DispatchesForDocument(ctx, document_id);
  if (!views.ok()) return views.error();
  std::vector<apigen::MailDispatch> out;
  // The outer loop runs over ids, so they set the order: ids b, a against views a, b, c give b, a.
  // An ID that is not among the document's dispatches is skipped without an error, and one given
  // twice is answered twice.
  for (const std::string& id : ids) {
    for (const service::MailDispatchView& v : *views) {
      if (v.Dispatch.ID == id) out.push_back(dispatchToAPI(v));
    }
  }
  return out;
}

const mailRequestFacts* mailRequestFactsOf(const Context& ctx) { return ctx.Value<mailRequestFacts>(); }

http::Handler keepMailRequestFacts(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    if (req.Path().starts_with("/v1/mail/")) {
      std::string_view host = req.host;
      // "name:port" and "[v6]:port" lose the port.
      if (size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        // A colon separates a port only if no closing bracket follows it: "app:8080" gives "app"
        // and "[::1]:8080" gives "[::1]", while a bare "[::1]" stays whole because its last colon
        // lies inside the brackets.
        host = host.substr(0, colon);
      }
      // Both facts are copied into strings of their own, so they do not depend on the request's
      // buffers, and the context is replaced before next sees the request.
      req.ctx = WithValue(req.ctx, mailRequestFacts{.Host = std::string(host),
                                                    .Cookie = std::string(req.headers.Get("Cookie"))});
    }
    next(w, req);
  };
}

// The first pair with the name wins, and only its first equals sign splits it: in a=1; sid="x=y"
// the cookie sid has the value x=y.
std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = TrimSpace(header.substr(0, semi));
    // The header moves on before the checks below, so a pair that is skipped cannot be read again
    // and the loop ends.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || TrimSpace(pair.substr(0, eq)) != name) continue;
    std::string_view value = TrimSpace(pair.substr(eq + 1));
    // A value that is one lone quote mark is both its own front and back; the size test leaves it
    // as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

}  // namespace daze::handlers
