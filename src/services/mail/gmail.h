// Sending as a Google mailbox through the Gmail API with the mailbox's OAuth
// grant; Google files the copy in the Sent folder itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/mail/message.h"
#include "services/mail/oauth.h"
#include "services/mail/smtp.h"

namespace daze::mail {

class GmailTransport : public OAuthTransport {
 public:
  std::string Name() const override { return "google"; }
  // "Gmail (<grant address>)".
  std::string Label() const;
  // Posts the MIME message; 200 is success (ProviderID the answer's "id"),
  // any other status is classified, a 401 also dropping the access token.
  Error Send(const Context& ctx, const Message& msg, Receipt* receipt) override;

 private:
  friend Result<std::unique_ptr<GmailTransport>> NewGmailTransport(OAuthConfig cfg, const ProviderEndpoints& ep,
                                                                   TransportOptions opts);
  GmailTransport(std::unique_ptr<OAuthSession> s, std::string base, TransportOptions opts)
      : OAuthTransport(std::move(s), std::move(base), "gmail.send", std::move(opts)) {}
};

// Refusals of the session (no grant, no OAuth client) are returned unchanged.
Result<std::unique_ptr<GmailTransport>> NewGmailTransport(OAuthConfig cfg, const ProviderEndpoints& ep = {},
                                                          TransportOptions opts = {});

}  // namespace daze::mail
