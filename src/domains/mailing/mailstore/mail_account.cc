// An employee's personal mail account entered by hand: an SMTP server to
// send and an IMAP server that files a copy in the Sent folder, one login
// for both. A sign-in at Google or Microsoft (mail_oauth.cc) replaces it and
// vice versa.

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "domains/mailing/mailstore/mail_rows.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "services/mail/address.h"

namespace daze::mailstore {

using mailrows::NonEmpty;

Result<std::optional<sql::GetIndividualMailIdentityRedactedRow>> MailService::MailAccount(
    const Context& ctx, const std::string& employee_id) const {
  using Found = std::optional<sql::GetIndividualMailIdentityRedactedRow>;
  auto row = sql::New(db_).GetIndividualMailIdentityRedacted(ctx, employee_id);
  if (!row) {
    if (row.error() == ErrNoRows) return Found();
    return row.error();
  }
  return Found(std::move(*row));
}

Result<sql::MailIdentity> MailService::SaveMailAccount(const Context& ctx, const std::string& employee_id,
                                                       const MailAccountInput& in) const {
  if (!mail::ValidEmail(in.Address)) return orgsettings::NewValidationError("address must be a valid email address");
  const mail::SMTPConfig smtp =
      mailrows::SMTPSettings(in.SMTPHost, in.SMTPPort, in.SMTPSecurity, in.Username, in.Password);
  if (Error e = mail::ValidateSMTPConfig(smtp)) return orgsettings::NewValidationError(e.message());
  const mail::IMAPConfig imap{.Host = std::string(TrimSpace(in.IMAPHost)),
                              .Port = mailrows::CheckedPort(in.IMAPPort),
                              .Security = in.IMAPSecurity,
                              .SentFolder = std::string(TrimSpace(in.SentFolder)),
                              .InsecureSkipVerify = false};
  if (Error e = mail::ValidateIMAPConfig(imap)) return orgsettings::NewValidationError(e.message());
  // The stored form admits only encrypted IMAP sessions.
  if (imap.Security == "none") {
    return orgsettings::NewValidationError(
        "imap security none cannot be stored for a personal account; use starttls or implicit_tls");
  }
  auto name = employeeDisplayName(ctx, employee_id);
  if (!name) return name.error();
  auto sealed = sealSecret(in.Password);
  if (!sealed) return sealed.error();

  return sql::New(db_).UpsertIndividualMailAccount(ctx, {.ID = ids::New(),
                                                         .EmployeeID = employee_id,
                                                         .FromName = std::move(*name),
                                                         .FromEmail = mail::NormalizeEmail(in.Address),
                                                         .SmtpHost = NonEmpty(smtp.Host),
                                                         .SmtpPort = mailrows::Port(in.SMTPPort),
                                                         .SmtpSecurity = NonEmpty(smtp.Security),
                                                         .SmtpUsername = NonEmpty(smtp.Username),
                                                         .SmtpPasswordCt = std::move(*sealed),
                                                         .ImapHost = NonEmpty(imap.Host),
                                                         .ImapPort = mailrows::Port(in.IMAPPort),
                                                         .ImapSecurity = NonEmpty(imap.Security),
                                                         .SentFolder = imap.SentFolder,
                                                         .Now = now_()});
}

Error MailService::DeleteMailAccount(const Context& ctx, const std::string& employee_id) const {
  return sql::New(db_).DeleteIndividualMailIdentity(ctx, employee_id);
}

Error MailService::VerifyMailAccount(const Context& ctx, const std::string& employee_id) const {
  auto id = store_->IndividualIdentity(ctx, employee_id);
  if (!id) return id.error();
  if (!*id) return mail::MailFailure(mail::ErrNoTransport, "no personal mail account is connected");
  const mail::IdentityConfig& account = **id;
  const Error outcome = registry_->VerifyIdentity(ctx, {account.FromName, account.FromEmail}, account);
  return recordVerification(outcome, [&](std::optional<SysTime> at, std::optional<std::string> text, SysTime now) {
    return sql::New(db_).SetIndividualMailIdentityVerification(
        ctx, {.VerifiedAt = at, .VerifyError = std::move(text), .Now = now, .EmployeeID = employee_id});
  });
}

}  // namespace daze::mailstore
