// The server's mail service, decided once when the domain is attached.
#include "base/core/text.h"
#include "data/secretbox/secretbox.h"
#include "domains/documents/services.h"
#include "domains/mailing/mailing.h"
#include "domains/mailing/mailstore/mail_service.h"

namespace daze::mailing {

std::shared_ptr<mailstore::MailService> BuildMailService(frame::Frame& s) {
  const processconfig::Config& cfg = s.cfg();
  // A throwaway copy and a read-only snapshot send nothing.
  const bool outbound = !cfg.server.NoOutbound();
  // A missing or undecodable key leaves the service without a box: it then
  // refuses to store credentials and cannot open stored ones.
  std::optional<secretbox::Box> box;
  if (auto opened = secretbox::Box::FromString(cfg.security.secret_key)) box = std::move(*opened);
  const processconfig::MailOAuth& o = cfg.mail_oauth;
  mailstore::MailServiceOptions opts{
      .Sink = !outbound || cfg.mail.mode != "send",
      .OAuth = {.RedirectURL = std::string(TrimSpace(o.redirect_url)),
                .GoogleClientID = std::string(TrimSpace(o.google_client_id)),
                .GoogleClientSecret = std::string(TrimSpace(o.google_client_secret)),
                .MicrosoftClientID = std::string(TrimSpace(o.microsoft_client_id)),
                .MicrosoftClientSecret = std::string(TrimSpace(o.microsoft_client_secret))},
  };
  return mailstore::NewMailService(*s.DB, std::move(box), documents::templates(s), s.Blobs, std::move(opts));
}

}  // namespace daze::mailing
