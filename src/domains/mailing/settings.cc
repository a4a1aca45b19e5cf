// Mail settings: the routing of mail types to sender kinds, the shared
// sender identities and their connection tests, and each employee's own
// mail account with the provider sign-in that connects it.
#include "base/core/errors.h"
#include "base/core/text.h"
#include "domains/mailing/answers.h"
#include "domains/mailing/mailing.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "frame/helpers.h"
#include "frame/mail_api.h"
#include "frame/answers.h"
#include "services/mail/registry.h"

namespace daze::mailing {

namespace {

// The cookie that binds a provider sign-in to the browser that started it.
constexpr std::string_view kMailOAuthCookie = "nuv_mail_oauth";
// Also the cookie's Path, so the browser returns the cookie only to this address. It must match
// the route that serves CompleteMailAccountOauth, or the secret would not arrive there.
constexpr std::string_view kMailOAuthCallbackPath = "/v1/mail/oauth/callback";
// Ends in "?" so that a query can be appended directly, as in
// "/settings/mail-account?connected=1".
constexpr std::string_view kMailAccountPage = "/settings/mail-account?";

// An absent port stays absent instead of turning into 0. The narrowing loses nothing for a TCP
// port, which is at most 65535.
std::optional<int32_t> portOrNone(const std::optional<int64_t>& port) {
  if (!port) return std::nullopt;
  return static_cast<int32_t>(*port);
}

// The mail types use an empty string for "not set", while the API leaves such a field out.
std::optional<std::string> textOrNone(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Only the two purposes named below reach the API; an entry stored under another purpose is not
// shown. A purpose without an entry is left absent.
apigen::MailRouting routingToAPI(const mail::Routing& r) {
  apigen::MailRouting out;
  auto entry = [&](std::string_view purpose) -> std::optional<apigen::MailRoutingEntry> {
    auto it = r.Entries.find(std::string(purpose));
    if (it == r.Entries.end()) return std::nullopt;
    return apigen::MailRoutingEntry{.Kind = it->second.Kind, .OnUnavailable = textOrNone(it->second.OnUnavailable)};
  };
  out.Protokoll = entry("protokoll");
  out.Rechnung = entry("rechnung");
  return out;
}

// The inverse of routingToAPI: an absent OnUnavailable becomes the empty string again. A purpose
// missing from the request gets no entry, and the stored routing is not consulted here, so what is
// saved is what the request holds.
mail::Routing routingFromAPI(const apigen::MailRouting& in) {
  mail::Routing out;
  auto put = [&](std::string_view purpose, const std::optional<apigen::MailRoutingEntry>& e) {
    if (e) out.Entries[std::string(purpose)] = mail::RoutingEntry{.Kind = e->Kind, .OnUnavailable = e->OnUnavailable.value_or("")};
  };
  put("protokoll", in.Protokoll);
  put("rechnung", in.Rechnung);
  return out;
}

apigen::MailConfig mailConfigToAPI(const mailstore::MailConfigView& v) {
  apigen::MailConfig out{.Routing = routingToAPI(v.Routing), .Sink = v.Sink};
  // The list is created before the loop so that a deployment without identities answers with an
  // empty list and not with a missing field. Issues is treated the same way below.
  out.Identities.emplace();
  for (const mailstore::sql::ListMailIdentitiesRedactedRow& r : v.Identities) {
    // A row exists only for an identity that was saved, hence Configured is true for each. Of the
    // password only its presence is passed on.
    out.Identities->push_back(apigen::MailIdentity{.Configured = true,
                                                   .FromEmail = r.FromEmail,
                                                   .FromName = r.FromName,
                                                   .HasPassword = r.HasPassword,
                                                   .Kind = r.Kind,
                                                   .ListAddress = r.ListAddress,
                                                   .Provider = r.Provider,
                                                   .SmtpHost = r.SmtpHost,
                                                   .SmtpPort = portOrNone(r.SmtpPort),
                                                   .SmtpSecurity = r.SmtpSecurity,
                                                   .SmtpUsername = r.SmtpUsername,
                                                   .VerifiedAt = frame::nullInstant(r.VerifiedAt),
                                                   .VerifyError = r.VerifyError});
  }
  out.Issues.emplace();
  for (const mail::ConfigIssue& i : v.Issues) {
    apigen::MailConfigIssue issue{.Code = i.Code,
                                  .Detail = i.Detail,
                                  .Kind = textOrNone(i.Kind),
                                  .Purpose = i.Purpose,
                                  .Severity = i.Severity};
    // Unlike the two lists, Affected is left out when it is empty.
    if (!i.Affected.empty()) issue.Affected = i.Affected;
    out.Issues->push_back(std::move(issue));
  }
  return out;
}

// Reads the configuration anew after a change, so the answer shows what is stored and the issues
// that follow from it, not an echo of the request. The template parameter is there because each
// operation has its own response type around the same body.
template <class Response>
apigen::Reply configReply(const mailstore::MailService& mail, const Context& ctx) {
  auto view = mail.Config(ctx);
  if (!view.ok()) return frame::answer(problem::FromError(view.error(), kMailNotFound));
  return frame::reply<Response>(mailConfigToAPI(*view));
}

// The verdict of a connection test. A database failure while reading or
// recording it is no verdict but the internal problem; a test not run
// because too many run at once is 503 "busy" with Retry-After.
template <class Response>
apigen::Reply verdictReply(const Error& outcome) {
  // Both of these tests must come before the verdict is built: an error that passes them is
  // reported as a finished test with Ok false, in a 200 answer. A refused login, for example, is a
  // result to show the user and not a failure of the request.
  if (outcome && problem::PgErrorCode(outcome)) return frame::answer(problem::Internal(outcome));
  if (Is(outcome, ErrBusy)) return frame::answer(problem::FromError(outcome));
  apigen::MailVerifyResult out{.Ok = !outcome};
  if (outcome) {
    // The code lets the client tell the causes apart, the message is the text to display. Both
    // stay unset when the test passed.
    out.Code = mail::IssueCode(outcome);
    out.Error = outcome.message();
  }
  return frame::reply<Response>(std::move(out));
}

apigen::MailAccount accountToAPI(
    const std::optional<mailstore::sql::GetIndividualMailIdentityRedactedRow>& row) {
  // Having no account is a normal state and not an error, so it answers with Configured false and
  // no other field.
  if (!row) return apigen::MailAccount{.Configured = false};
  const mailstore::sql::GetIndividualMailIdentityRedactedRow& r = *row;
  return apigen::MailAccount{.Address = r.FromEmail,
                             .Configured = true,
                             .FromName = r.FromName,
                             .HasGrant = r.HasGrant,
                             .HasPassword = r.HasPassword,
                             .ImapHost = r.ImapHost,
                             .ImapPort = portOrNone(r.ImapPort),
                             .ImapSecurity = r.ImapSecurity,
                             .Provider = r.Provider,
                             .SentFolder = r.SentFolder,
                             .SmtpHost = r.SmtpHost,
                             .SmtpPort = portOrNone(r.SmtpPort),
                             .SmtpSecurity = r.SmtpSecurity,
                             .Username = r.SmtpUsername,
                             .VerifiedAt = frame::nullInstant(r.VerifiedAt),
                             .VerifyError = r.VerifyError};
}

// The caller's employee id: a personal mail account belongs to an employee.
problem::OrProblem<std::string> accountOwner(const Context& ctx) {
  // The id comes from the request's context, not from a parameter or the body. The account
  // handlers pass it on, so each works on the caller's own account.
  std::string employee = frame::currentEmployeeID(ctx);
  if (employee.empty()) return problem::Forbidden("a personal mail account belongs to an employee");
  return employee;
}

// Shared by the read and the save of an account. The save goes through it too, so its answer is
// built from the redacted row and not from the row the save returned.
template <class Response>
apigen::Reply accountReply(const mailstore::MailService& mail, const Context& ctx,
                           const std::string& employee) {
  auto account = mail.MailAccount(ctx, employee);
  if (!account.ok()) return frame::answer(problem::FromError(account.error(), kMailNotFound));
  return frame::reply<Response>(accountToAPI(*account));
}

// The start of a sign-in: its answer, with the browser's secret set as the
// cookie the callback reads.
class mailOAuthStartResponse final : public apigen::Response {
 public:
  mailOAuthStartResponse(apigen::StartMailAccountOauth200JSONResponse inner, std::string secret)
      : inner_(std::move(inner)), secret_(std::move(secret)) {}
  Error Visit(http::ResponseWriter& w) override {
    // The cookie has to be added before the inner response is visited, since headers can no longer
    // change once that has written its status. Max-Age equals the 600 seconds of
    // kMailOAuthFlowLifetime, so cookie and flow end together. SameSite must be Lax: the provider
    // sends the browser back by a top-level navigation from another site, on which a Strict cookie
    // would be withheld.
    w.header().Add("Set-Cookie", std::string(kMailOAuthCookie) + "=" + secret_ + "; Path=" +
                                     std::string(kMailOAuthCallbackPath) +
                                     "; Max-Age=600; HttpOnly; Secure; SameSite=Lax");
    return inner_.Visit(w);
  }
  // Delegated so that the wrapper counts as an answer to the same operation as the response it
  // wraps.
  bool Serves(std::string_view operation) const override { return inner_.Serves(operation); }
  std::string_view TypeName() const override { return "mailOAuthStartResponse"; }

 private:
  apigen::StartMailAccountOauth200JSONResponse inner_;
  std::string secret_;
};

// The end of the provider's callback: 302 to the mail account page with the
// outcome in its query, no body.
class mailOAuthRedirect final : public apigen::Response {
 public:
  // The query is appended to the address as it stands, so the caller must already have escaped any
  // value that is not a fixed text.
  explicit mailOAuthRedirect(std::string query) : query_(std::move(query)) {}
  Error Visit(http::ResponseWriter& w) override {
    // Location must be set before WriteHeader, which ends the header section.
    w.header().Set("Location", std::string(kMailAccountPage) + query_);
    w.WriteHeader(302);
    return Error();
  }
  bool Serves(std::string_view operation) const override { return operation == "CompleteMailAccountOauth"; }
  std::string_view TypeName() const override { return "mailOAuthRedirect"; }

 private:
  std::string query_;
};

}  // namespace

apigen::Reply API::GetMailConfig(const Context& ctx, apigen::GetMailConfigRequestObject&) {
  return configReply<apigen::GetMailConfig200JSONResponse>(*mail_, ctx);
}

apigen::Reply API::ReplaceMailRouting(const Context& ctx, apigen::ReplaceMailRoutingRequestObject& request) {
  // A refused routing is answered with its problem at once; only a successful save goes on to read
  // the configuration back.
  if (Error err = mail_->SaveRouting(ctx, routingFromAPI(request.Body))) {
    return frame::answer(problem::FromError(err, kMailNotFound));
  }
  return configReply<apigen::ReplaceMailRouting200JSONResponse>(*mail_, ctx);
}

apigen::Reply API::ReplaceMailIdentity(const Context& ctx, apigen::ReplaceMailIdentityRequestObject& request) {
  const apigen::MailIdentityInput& in = request.Body;
  // The kind is taken from the request itself, not from its body. An absent password is passed as
  // the empty string, which the service reads as "keep the stored one", so the other fields can be
  // changed without entering it again.
  auto saved = mail_->SaveMailIdentity(ctx, frame::currentEmployeeID(ctx),
                                       {.Kind = request.Kind,
                                        .FromName = in.FromName.value_or(""),
                                        .FromEmail = in.FromEmail,
                                        .SMTPHost = in.Host,
                                        .SMTPPort = in.Port,
                                        .SMTPSecurity = in.Security,
                                        .SMTPUsername = in.Username,
                                        .Password = in.Password.value_or(""),
                                        .ListAddress = in.ListAddress.value_or("")});
  // The returned row is used only for its error. It is the full identity row, while the answer is
  // built from the redacted ones.
  if (!saved.ok()) return frame::answer(problem::FromError(saved.error(), kMailNotFound));
  return configReply<apigen::ReplaceMailIdentity200JSONResponse>(*mail_, ctx);
}

apigen::Reply API::VerifyMailIdentity(const Context& ctx, apigen::VerifyMailIdentityRequestObject& request) {
  // The test uses the identity's own sender as its probe, so that address has to be read first.
  // When the reading fails, the error takes the same path as a failed test: a database error
  // becomes a problem, another one a verdict.
  auto probe = mail_->VerifyProbe(ctx, request.Kind);
  if (!probe.ok()) return verdictReply<apigen::VerifyMailIdentity200JSONResponse>(probe.error());
  return verdictReply<apigen::VerifyMailIdentity200JSONResponse>(
      mail_->VerifyMailIdentity(ctx, request.Kind, probe->Name, probe->Email));
}

apigen::Reply API::GetMailAccount(const Context& ctx, apigen::GetMailAccountRequestObject&) {
  problem::OrProblem<std::string> employee = accountOwner(ctx);
  if (!employee.ok()) return frame::answer(employee.problem());
  return accountReply<apigen::GetMailAccount200JSONResponse>(*mail_, ctx, *employee);
}

apigen::Reply API::ReplaceMailAccount(const Context& ctx, apigen::ReplaceMailAccountRequestObject& request) {
  problem::OrProblem<std::string> employee = accountOwner(ctx);
  if (!employee.ok()) return frame::answer(employee.problem());
  const apigen::MailAccountInput& in = request.Body;
  // The one password serves both the SMTP and the IMAP login. Left out, it arrives as the empty
  // string and the stored one is kept; an absent SentFolder likewise leaves the choice to the
  // server's own marking.
  auto saved = mail_->SaveMailAccount(ctx, *employee,
                                     {.Address = in.Address,
                                      .Username = in.Username,
                                      .Password = in.Password.value_or(""),
                                      .SMTPHost = in.SmtpHost,
                                      .SMTPPort = in.SmtpPort,
                                      .SMTPSecurity = in.SmtpSecurity,
                                      .IMAPHost = in.ImapHost,
                                      .IMAPPort = in.ImapPort,
                                      .IMAPSecurity = in.ImapSecurity,
                                      .SentFolder = in.SentFolder.value_or("")});
  if (!saved.ok()) return frame::answer(problem::FromError(saved.error(), kMailNotFound));
  return accountReply<apigen::ReplaceMailAccount200JSONResponse>(*mail_, ctx, *employee);
}

apigen::Reply API::DeleteMailAccount(const Context& ctx, apigen::DeleteMailAccountRequestObject&) {
  problem::OrProblem<std::string> employee = accountOwner(ctx);
  if (!employee.ok()) return frame::answer(employee.problem());
  if (Error err = mail_->DeleteMailAccount(ctx, *employee)) {
    return frame::answer(problem::FromError(err, kMailNotFound));
  }
  return apigen::DeleteMailAccount204Response{};
}

apigen::Reply API::VerifyMailAccount(const Context& ctx, apigen::VerifyMailAccountRequestObject&) {
  problem::OrProblem<std::string> employee = accountOwner(ctx);
  if (!employee.ok()) return frame::answer(employee.problem());
  // No probe is read here as for the shared identities, because the service needs only the
  // employee to find the account.
  return verdictReply<apigen::VerifyMailAccount200JSONResponse>(mail_->VerifyMailAccount(ctx, *employee));
}

apigen::Reply API::StartMailAccountOauth(const Context& ctx, apigen::StartMailAccountOauthRequestObject& request) {
  problem::OrProblem<std::string> employee = accountOwner(ctx);
  if (!employee.ok()) return frame::answer(employee.problem());
  const frame::mailRequestFacts* facts = frame::mailRequestFactsOf(ctx);
  // The host becomes the prefix of the state, so the callback's state names the tenant that
  // started the sign-in. Without request facts the prefix is empty.
  auto started = mail_->StartMailOAuth(ctx, *employee, request.Provider, facts ? facts->Host : "");
  if (!started.ok()) return frame::answer(problem::FromError(started.error(), kMailNotFound));
  apigen::StartMailAccountOauth200JSONResponse inner;
  // Only the URL goes into the body. The browser secret travels in the cookie alone, which is
  // HttpOnly and so out of reach of the page's scripts.
  inner.Body.Url = started->URL;
  return mailOAuthStartResponse(std::move(inner), started->BrowserSecret);
}

// Every outcome is a redirect, because a person's browser arrives here from the provider and not
// an API client. There is no check for an employee: the state and the cookie's secret identify the
// sign-in.
apigen::Reply API::CompleteMailAccountOauth(const Context& ctx,
                                               apigen::CompleteMailAccountOauthRequestObject& request) {
  const apigen::CompleteMailAccountOauthParams& p = request.Params;
  // A provider reports a refusal, such as the user declining consent, in the error parameter and
  // sends no code. It is tested first so that the pending flow is dropped and the page can name
  // the refusal instead of a missing code.
  if (p.Error && !p.Error->empty()) {
    mail_->AbortMailOAuth(ctx, p.State);
    return mailOAuthRedirect("error=provider_denied");
  }
  // The code is dereferenced below, so an absent one must end here.
  if (!p.Code || p.Code->empty()) return mailOAuthRedirect("error=missing_code");
  const frame::mailRequestFacts* facts = frame::mailRequestFactsOf(ctx);
  // Without request facts the secret is empty, and the sign-in cannot be completed without it.
  const std::string secret = facts ? frame::cookieValue(facts->Cookie, kMailOAuthCookie) : "";
  Error err = mail_->CompleteMailOAuth(ctx, p.State, *p.Code, secret);
  if (!err) return mailOAuthRedirect("connected=1");
  const mailstore::MailOAuthFailure* failure = As<mailstore::MailOAuthFailure>(err);
  // Only the short code reaches the address, never the text of the cause. A failure with the code
  // "expired" leads to "/settings/mail-account?error=expired"; an error carrying no
  // MailOAuthFailure is shown as "internal".
  return mailOAuthRedirect("error=" + http::QueryEscape(failure ? failure->Code : "internal"));
}

}  // namespace daze::mailing
