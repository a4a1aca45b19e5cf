// Sending through a mail server over SMTP with a stored credential.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "services/mail/message.h"

namespace daze::mail {

class SMTPClient;

struct SMTPConfig {
  std::string Host;
  int Port = 0;
  SMTPSecurity Security;  // "none" (loopback hosts only), "starttls", "implicit_tls"
  std::string Username;   // empty: mail is sent without AUTH
  std::string Password;
  bool InsecureSkipVerify = false;  // accept any server certificate
};

// What a transport is built with besides its configuration.
struct TransportOptions {
  std::function<SysTime()> Now;  // daze::Now when empty
  // PEM file of trusted roots instead of the system's trust store (tests).
  std::string TrustFile;
  // When set (below kMailConnLimit): connecting, the handshake of implicit
  // TLS and the server's greeting together within it, and kMailConnLimit
  // over the rest of the exchange from then on. The bound of connection
  // tests made while a request waits.
  Clock::duration GreetingLimit{0};
};

// The greeting limit of the connection tests made inside a request.
inline constexpr Clock::duration kInRequestGreetingLimit = std::chrono::seconds(10);

// Every connection of a transport: 30 seconds to connect, then 30 seconds
// over the rest of the exchange, either shortened by the caller's context.
inline constexpr Clock::duration kMailConnLimit = std::chrono::seconds(30);

// Each refusal wraps ErrNoTransport: "smtp host is required", "smtp port %d
// is out of range", "unknown smtp security %q", "an unencrypted smtp session
// is only allowed to a loopback host, not %q".
Error ValidateSMTPConfig(const SMTPConfig& cfg);

// "localhost" in any letter case, or an IPv4 or IPv6 literal (square
// brackets and blanks around it allowed) in 127.0.0.0/8 or ::1, an IPv4
// address in IPv6 form counting by its IPv4 value. No name is resolved.
bool IsLoopbackHost(std::string_view host);

class SMTPTransport : public Transport {
 public:
  std::string Name() const override { return "smtp"; }
  // "SMTP (<host>)".
  std::string Label() const;
  // Addresses at internationalised domains go out in their ASCII form (on
  // the envelope and in the headers) unless the server announces SMTPUTF8.
  // A sender address (From, Reply-To) whose domain has none is refused
  // before the server is contacted, one whose local part is outside ASCII
  // once the server announced no SMTPUTF8, before MAIL. A recipient address
  // of either kind is refused for good on its own (a permanent rejection in
  // the receipt, without a code) and left out of the message, which still
  // goes to the others. The message's To names only the recipients the
  // server took at RCPT: one it refused is left out like those. A message
  // with an Envelope went out before: it goes to the Envelope's addresses
  // (each refused or taken as above) with its headers as they are, To
  // included, so that every try carries the same message.
  Error Send(const Context& ctx, const Message& msg, Receipt* receipt) override;
  // Send, and the message as it went out (its addresses in the form the
  // server was given, its To as above, an Envelope narrowed to the addresses
  // the server took) into *sent once the server has taken a recipient.
  Error SendAs(const Context& ctx, const Message& msg, Receipt* receipt, Message* sent);
  // "company" and "mailing-list" only: the credential is shared.
  Support Supports(std::string_view kind) const override;
  // Connects, secures and logs in; with a probe address also MAIL, RCPT (a
  // refused recipient does not fail the test) and RSET.
  Error Verify(const Context& ctx, const Address& probe) override;

  const SMTPConfig& config() const { return cfg_; }
  const TransportOptions& options() const { return opts_; }

 private:
  friend Result<std::unique_ptr<SMTPTransport>> NewSMTPTransport(SMTPConfig cfg, TransportOptions opts);
  SMTPTransport(SMTPConfig cfg, TransportOptions opts) : cfg_(std::move(cfg)), opts_(std::move(opts)) {}
  Result<std::unique_ptr<SMTPClient>> Dial(const Context& ctx);
  Error Authenticate(SMTPClient& c);

  SMTPConfig cfg_;
  TransportOptions opts_;
};

// The limit for Conn::Dial and the first deadline of a connection, and
// whether the greeting limit applies (then the session deadline is set
// anew after the greeting).
struct ConnLimits {
  Clock::duration Connect;
  Clock::time_point GreetingBy;  // the first deadline
  bool Greeting = false;
};
ConnLimits ConnLimitsFor(const TransportOptions& opts);
// Sets the first deadline of a new connection from the limits.
Clock::duration FirstDeadline(const ConnLimits& l);

// Validates, then builds the transport.
Result<std::unique_ptr<SMTPTransport>> NewSMTPTransport(SMTPConfig cfg, TransportOptions opts = {});

// For the transports of this package: an error whose text is the mail
// error's text, ": " and the detail, wrapping the mail error and the cause.
Error MailFailure(const Error& kind, std::string_view detail, const Error& cause = {});

// The checks of a server's address and security, in this order, each
// refusal wrapping ErrNoTransport and naming the protocol ("smtp", "imap").
Error ValidateEndpoint(std::string_view proto, std::string_view host, int port, std::string_view security);

}  // namespace daze::mail
