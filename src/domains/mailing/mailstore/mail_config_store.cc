// The configuration store of the sender registry: the routing setting, the
// stored sender identities with their sealed values opened, and the
// employees' mailboxes.

#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "services/mail/address.h"

namespace daze::mailstore {

namespace {

// Seals a rotated refresh token and stores it in place of the one the
// sender was read with. Sending goes on whatever happens here.
void storeRotated(dbx::Pool* pool, const std::optional<secretbox::Box>& box, const Context& ctx,
                  const std::string& id, std::string& current, const std::string& token) {
  if (!box) {
    logging::Warn("rotated mail refresh token not stored; no sealing key", {{"identity", id}});
    return;
  }
  auto sealed = box->Encrypt(token);
  if (!sealed) {
    logging::Warn("sealing a rotated mail refresh token failed", {{"identity", id}, logging::Err(sealed.error())});
    return;
  }
  auto n = sql::New(*pool).RotateMailIdentityRefreshToken(ctx, {.ID = id, .OldTokenCt = current, .NewTokenCt = *sealed});
  if (!n) {
    logging::Warn("storing a rotated mail refresh token failed", {{"identity", id}, logging::Err(n.error())});
    return;
  }
  if (*n == 0) {
    logging::Warn("rotated mail refresh token not stored; the grant was replaced meanwhile", {{"identity", id}});
    return;
  }
  current = std::move(*sealed);
}

}  // namespace

Result<std::string> mailConfigStore::decrypt(const std::string& sealed, std::string_view label) const {
  if (box_) {
    auto plain = box_->Decrypt(sealed);
    if (plain) return std::move(*plain);
  }
  // The box's own error says nothing the user can act on.
  return mail::MailFailure(mail::ErrNoTransport,
                           fmt::format("the stored {} credential cannot be decrypted; re-enter it", label));
}

Result<mail::SMTPConfig> mailConfigStore::decodeSMTP(const sql::MailIdentity& row) const {
  mail::SMTPConfig c;
  c.Host = row.SmtpHost.value_or("");
  c.Port = static_cast<int>(row.SmtpPort.value_or(0));
  c.Security = row.SmtpSecurity.value_or("");
  c.Username = row.SmtpUsername.value_or("");
  if (row.SmtpPasswordCt && !row.SmtpPasswordCt->empty()) {
    auto pw = decrypt(*row.SmtpPasswordCt, row.Kind);
    if (!pw) return pw.error();
    c.Password = std::move(*pw);
  }
  return c;
}

Result<mail::IdentityConfig> mailConfigStore::decodeIdentity(const sql::MailIdentity& row) const {
  mail::IdentityConfig id;
  id.ID = row.ID;
  id.Kind = row.Kind;
  id.Provider = row.Provider;
  id.FromName = row.FromName;
  id.FromEmail = row.FromEmail;
  id.ListAddress = row.ListAddress.value_or("");
  id.VerifyError = row.VerifyError.value_or("");
  id.VerifiedAt = row.VerifiedAt;
  if (row.Provider == "smtp") {
    auto smtp = decodeSMTP(row);
    if (!smtp) return smtp.error();
    id.SMTP = std::move(*smtp);
  } else if (row.Provider == "smtp_imap") {
    auto smtp = decodeSMTP(row);
    if (!smtp) return smtp.error();
    id.SMTPIMAP.SMTP = std::move(*smtp);
    id.SMTPIMAP.IMAP = {.Host = row.ImapHost.value_or(""),
                        .Port = static_cast<int>(row.ImapPort.value_or(0)),
                        .Security = row.ImapSecurity.value_or(""),
                        .SentFolder = row.SentFolder,
                        .InsecureSkipVerify = false};
  } else if (row.Provider == "google" || row.Provider == "microsoft") {
    mail::OAuthConfig& o = id.OAuth;
    o.Provider = row.Provider;
    o.Address = row.FromEmail;
    const bool google = row.Provider == "google";
    o.ClientID = google ? oauth_.GoogleClientID : oauth_.MicrosoftClientID;
    o.ClientSecret = google ? oauth_.GoogleClientSecret : oauth_.MicrosoftClientSecret;
    if (row.OauthRefreshTokenCt && !row.OauthRefreshTokenCt->empty()) {
      auto token = decrypt(*row.OauthRefreshTokenCt, row.Kind);
      if (!token) return token.error();
      o.RefreshToken = std::move(*token);
      o.OnRotated = [pool = &db_, box = box_, row_id = row.ID, current = *row.OauthRefreshTokenCt](
                        const Context& ctx, const std::string& refresh_token) mutable {
        storeRotated(pool, box, ctx, row_id, current, refresh_token);
      };
    }
  }
  return id;
}

Result<mail::IdentityConfig> mailConfigStore::Identity(const Context& ctx, const mail::IdentityKind& kind) {
  auto row = sql::New(db_).GetMailIdentity(ctx, kind);
  if (!row) {
    if (row.error() == ErrNoRows) {
      return mail::MailFailure(mail::ErrNoTransport, fmt::format("no {} sender identity has been configured", kind));
    }
    return row.error();
  }
  return decodeIdentity(*row);
}

Result<std::optional<mail::IdentityConfig>> mailConfigStore::IndividualIdentity(const Context& ctx,
                                                                                const std::string& employee_id) {
  const std::string_view id = TrimSpace(employee_id);
  if (id.empty()) return std::optional<mail::IdentityConfig>();
  auto row = sql::New(db_).GetIndividualMailIdentity(ctx, std::string(id));
  if (!row) {
    if (row.error() == ErrNoRows) return std::optional<mail::IdentityConfig>();
    return row.error();
  }
  auto decoded = decodeIdentity(*row);
  if (!decoded) return decoded.error();
  return std::optional<mail::IdentityConfig>(std::move(*decoded));
}

Result<mail::Address> mailConfigStore::ActorAddress(const Context& ctx, const std::string& employee_id) {
  const std::string_view id = TrimSpace(employee_id);
  if (id.empty()) return mail::MailFailure(mail::ErrNoActorAddress, "no acting employee");
  auto box = sql::New(db_).GetEmployeeMailbox(ctx, std::string(id));
  if (!box) {
    if (box.error() == ErrNoRows) return mail::MailFailure(mail::ErrNoActorAddress, "the acting employee no longer exists");
    return box.error();
  }
  mail::Address a{std::string(TrimSpace(box->DisplayName)), mail::NormalizeEmail(box->Email)};
  if (!mail::ValidEmail(a.Email)) {
    return mail::MailFailure(mail::ErrNoActorAddress, fmt::format("{} has no email address on file", a.Name));
  }
  return a;
}

Result<std::vector<mail::EmployeeMailbox>> mailConfigStore::Employees(const Context& ctx) {
  auto rows = sql::New(db_).ListEmployeeMailboxes(ctx);
  if (!rows) return rows.error();
  std::vector<mail::EmployeeMailbox> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    std::string name(TrimSpace(r.DisplayName));
    out.push_back({.EmployeeID = r.ID,
                   .Name = name,
                   .Address = {name, mail::NormalizeEmail(r.Email)},
                   .HasAccount = r.HasAccount});
  }
  return out;
}

Result<mail::Routing> mailConfigStore::Routing(const Context& ctx) {
  auto row = orgsettings::SettingsRow(ctx, db_);
  if (!row) {
    if (row.error() == ErrNoRows) return mail::Routing{};
    return row.error();
  }
  if (!row->MailRouting) return mail::Routing{};
  return mail::ParseRouting(*row->MailRouting);
}

}  // namespace daze::mailstore
