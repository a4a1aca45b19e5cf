// Sending as a Microsoft 365 mailbox through Microsoft Graph with the
// mailbox's OAuth grant. Graph always sends as the grant's mailbox and files
// the copy in its Sent Items.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/mail/message.h"
#include "services/mail/oauth.h"
#include "services/mail/smtp.h"

namespace daze::mail {

// The largest request body Graph takes in one send (JSON, attachments in base64).
inline constexpr size_t kGraphMaxBody = 3'500'000;

class GraphTransport : public OAuthTransport {
 public:
  std::string Name() const override { return "microsoft"; }
  // "Microsoft 365 (<grant address>)".
  std::string Label() const;
  // Posts the message as JSON; 202 is success (no ProviderID). A message
  // without recipients or above kGraphMaxBody is refused before anything is
  // contacted.
  Error Send(const Context& ctx, const Message& msg, Receipt* receipt) override;

 private:
  friend Result<std::unique_ptr<GraphTransport>> NewGraphTransport(OAuthConfig cfg, const ProviderEndpoints& ep,
                                                                   TransportOptions opts);
  GraphTransport(std::unique_ptr<OAuthSession> s, std::string base, TransportOptions opts)
      : OAuthTransport(std::move(s), std::move(base), "Mail.Send", std::move(opts)) {}
};

Result<std::unique_ptr<GraphTransport>> NewGraphTransport(OAuthConfig cfg, const ProviderEndpoints& ep = {},
                                                          TransportOptions opts = {});

// The sendMail body: {"message": {subject, body (Text), toRecipients,
// replyTo, internetMessageId, attachments}, "saveToSentItems": true}; no
// "from" member; empty lists and texts left out.
std::string GraphRequestFor(const Message& msg);

}  // namespace daze::mail
