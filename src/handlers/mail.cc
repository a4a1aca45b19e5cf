// The server's mail service, decided once at start.

#include "handlers/handlers.h"
#include "secretbox/secretbox.h"
#include "service/mail_service.h"

namespace daze::handlers {

void buildMailService(Frame& s, const appconfig::Config& cfg, bool outbound) {
  // A missing or undecodable key leaves the service without a box: it then
  // refuses to store credentials and cannot open stored ones.
  std::optional<secretbox::Box> box;
  if (auto opened = secretbox::Box::FromString(cfg.security.secret_key)) box = std::move(*opened);
  const appconfig::MailOAuth& o = cfg.mail_oauth;
  service::MailServiceOptions opts{
      .Sink = !outbound || cfg.mail.mode != "send",
      .OAuth = {.RedirectURL = std::string(TrimSpace(o.redirect_url)),
                .GoogleClientID = std::string(TrimSpace(o.google_client_id)),
                .GoogleClientSecret = std::string(TrimSpace(o.google_client_secret)),
                .MicrosoftClientID = std::string(TrimSpace(o.microsoft_client_id)),
                .MicrosoftClientSecret = std::string(TrimSpace(o.microsoft_client_secret))},
  };
  s.Mail = service::NewMailService(*s.DB, std::move(box), s.templates(),
                                   s.Blobs, std::move(opts));
}

}  // namespace daze::handlers
