// The mail service's construction with its OAuth providers and sender registry,
// credentials sealed, sender names, and a verification's outcome recorded.
#include "domains/mailing/mailstore/mail_service.h"

#include "base/core/errors.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"

namespace daze::mailstore {

// Builds the mail service and holds the helpers for provider credentials and sender checks. The
// constructor shares one config store and one clock with the sender registry, and keeps a provider
// table that mailOAuthProvider later joins with the configured client credentials. sealSecret
// encrypts a credential, while recordVerification passes a check's outcome to a caller's writer
// and hands it back.
const Error ErrMailOAuthNotConfigured = Error::New("this deployment has no OAuth app registered for the provider");
const Error ErrMailSealingKeyMissing =
    Error::New("NUV_SECRET_KEY is not configured, so a mail credential cannot be stored securely");

// Both providers are asked for lasting access in their own way: Microsoft through the
// offline_access scope, Google through the extra query parameters. The names are the keys
// mailOAuthProvider matches exactly.
std::vector<std::pair<std::string, mailOAuthProvider>> MailOAuthProviders(const mail::ProviderEndpoints& ep) {
  return {
      {"microsoft",
       {.AuthorizeURL = ep.MicrosoftAuthorizeURL,
        .TokenURL = ep.MicrosoftTokenURL,
        .Scope = "openid email offline_access " + ep.MicrosoftSendScope,
        .Extra = {}}},
      {"google",
       {.AuthorizeURL = ep.GoogleAuthorizeURL,
        .TokenURL = ep.GoogleTokenURL,
        .Scope = "openid email " + ep.GoogleSendScope,
        .Extra = {{"access_type", "offline"}, {"prompt", "consent"}}}},
  };
}

// The limit is 500 bytes, not characters. If a two-byte character fills bytes 499 and 500, the cut
// moves back from 500 to 499 and the character is dropped whole.
std::string mailTruncate(std::string_view text) {
  constexpr size_t kMax = 500;
  if (text.size() <= kMax) return std::string(text);
  size_t n = kMax;
  // Back off over continuation bytes to the start of the character that
  // the cut would split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return std::string(text.substr(0, n));
}

// Members are initialised in their declaration order, whatever the order here. The store must be
// built after box_ and before oauth_ takes opts.OAuth by move.
MailService::MailService(dbx::Pool& pool, std::optional<secretbox::Box> box, doccore::TemplateService templates,
                         blob::Store blobs, MailServiceOptions opts)
    : db_(pool),
      blobs_(std::move(blobs)),
      box_(std::move(box)),
      templates_(std::move(templates)),
      store_(std::make_shared<mailConfigStore>(pool, box_, opts.OAuth)),
      oauth_(std::move(opts.OAuth)),
      jobs_(&pool),
      now_(opts.Now ? std::move(opts.Now) : std::function<SysTime()>(Now)),
      providers_(MailOAuthProviders(opts.Endpoints)) {
  // Moves the endpoints out of the options, so it has to follow the provider table, which reads
  // them in the initialiser list.
  registry_ = std::make_unique<mail::Registry>(store_, mail::RegistryOptions{.Now = now_,
                                                                             .Sink = opts.Sink,
                                                                             .SinkRecorder = std::move(opts.SinkRecorder),
                                                                             .Endpoints = std::move(opts.Endpoints),
                                                                             .TrustFile = std::move(opts.TrustFile)});
}

std::shared_ptr<MailService> NewMailService(dbx::Pool& pool, std::optional<secretbox::Box> box,
                                            doccore::TemplateService templates, blob::Store blobs, MailServiceOptions opts) {
  return std::make_shared<MailService>(pool, std::move(box), std::move(templates), std::move(blobs),
                                       std::move(opts));
}

Result<MailService::ProviderApp> MailService::mailOAuthProvider(std::string_view name) const {
  for (const auto& [n, p] : providers_) {
    if (n != name) continue;
    // Any name other than "google" gets the Microsoft credentials, so a third table entry needs
    // its own branch here.
    const bool google = n == "google";
    ProviderApp app{p, google ? oauth_.GoogleClientID : oauth_.MicrosoftClientID,
                    google ? oauth_.GoogleClientSecret : oauth_.MicrosoftClientSecret};
    // An id without its secret, or the reverse, counts as not configured.
    if (app.ClientID.empty() || app.ClientSecret.empty()) return ErrMailOAuthNotConfigured;
    return app;
  }
  return orgsettings::NewValidationError("unknown mail provider");
}

Result<std::optional<std::string>> MailService::sealSecret(std::string_view plain) const {
  // An empty secret gives an empty optional and succeeds even without a sealing key.
  if (plain.empty()) return std::optional<std::string>();
  if (!box_) {
    const std::string& text = ErrMailSealingKeyMissing.message();
    // The error carries a validation payload and also wraps the sentinel, so callers can recognise
    // it either way.
    return Error::WithPayload(text, orgsettings::ValidationError{text}, {ErrMailSealingKeyMissing});
  }
  auto sealed = box_->Encrypt(plain);
  if (!sealed) return sealed.error();
  return std::optional<std::string>(std::move(*sealed));
}

Result<std::string> MailService::employeeDisplayName(const Context& ctx, const std::string& employee_id) const {
  auto box = sql::New(db_).GetEmployeeMailbox(ctx, employee_id);
  if (!box) {
    // Only a missing row becomes a validation error; other database errors pass through unchanged.
    if (box.error() == ErrNoRows) return orgsettings::NewValidationError("the acting employee no longer exists");
    return box.error();
  }
  return std::string(TrimSpace(box->DisplayName));
}

Error MailService::recordVerification(const Error& outcome, const VerificationWriter& record) const {
  // A test refused because too many run at once says nothing about the
  // configuration.
  if (Is(outcome, ErrBusy)) return outcome;
  const SysTime now = now_();
  // Success writes the verification time and no error text; failure writes no time and the
  // shortened message.
  Error stored =
      outcome ? record(std::nullopt, mailTruncate(outcome.message()), now) : record(now, std::nullopt, now);
  // A failed write takes precedence over the outcome, so an empty error means the check passed and
  // was recorded.
  return stored ? stored : outcome;
}

}  // namespace daze::mailstore
