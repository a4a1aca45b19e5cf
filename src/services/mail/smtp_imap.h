// Sending over SMTP and filing a copy of every sent message in the sender's
// Sent folder over IMAP, with the one credential of the SMTP half.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "services/mail/message.h"
#include "services/mail/smtp.h"

namespace daze::mail {

class IMAPClient;

struct IMAPConfig {
  std::string Host;
  int Port = 0;
  SMTPSecurity Security;   // the SMTP modes
  std::string SentFolder;  // empty: the mailbox the server marks \Sent
  bool InsecureSkipVerify = false;
};

struct SMTPIMAPConfig {
  SMTPConfig SMTP;
  IMAPConfig IMAP;  // logs in with the SMTP user name and password
};

// Each refusal wraps ErrNoTransport: "imap host is required", "imap port %d
// is out of range", "unknown imap security %q", "an unencrypted imap session
// is only allowed to a loopback host, not %q".
Error ValidateIMAPConfig(const IMAPConfig& cfg);

class SMTPIMAPTransport : public Transport {
 public:
  std::string Name() const override { return "smtp_imap"; }
  // "SMTP+IMAP (<smtp host>)".
  std::string Label() const;
  // Sends over SMTP; after a send that reached at least one recipient,
  // appends the message to the Sent folder unless it is there already (a
  // message sent once more to recipients it had not reached): Copy "saved"
  // or "failed" (a failed copy never fails the send).
  Error Send(const Context& ctx, const Message& msg, Receipt* receipt) override;
  // Every identity kind: the account is the sender's own.
  Support Supports(std::string_view kind) const override;
  // The SMTP test, then IMAP connect, login and the Sent folder's lookup.
  Error Verify(const Context& ctx, const Address& probe) override;

 private:
  friend Result<std::unique_ptr<SMTPIMAPTransport>> NewSMTPIMAPTransport(SMTPIMAPConfig cfg,
                                                                         TransportOptions opts);
  SMTPIMAPTransport(std::unique_ptr<SMTPTransport> smtp, IMAPConfig imap)
      : smtp_(std::move(smtp)), imap_(std::move(imap)) {}
  Result<std::unique_ptr<IMAPClient>> DialIMAP(const Context& ctx);
  Result<std::string> ResolveSentFolder(IMAPClient& c);
  // Appends the message unless the folder holds it already: a message with
  // its Message-ID and its very header (the builder writes the same bytes
  // for the same message; messages of one dispatch that name other
  // recipients share the id but not the header).
  Error AppendSent(const Context& ctx, const Message& msg);
  Result<bool> HoldsCopy(IMAPClient& c, const std::string& folder, const std::string& message_id,
                         std::string_view mime);
  Error IMAPFailure(std::string_view op, const Error& err) const;

  std::unique_ptr<SMTPTransport> smtp_;
  IMAPConfig imap_;
};

// The SMTP half is validated first, then the IMAP half.
Result<std::unique_ptr<SMTPIMAPTransport>> NewSMTPIMAPTransport(SMTPIMAPConfig cfg, TransportOptions opts = {});

}  // namespace daze::mail
