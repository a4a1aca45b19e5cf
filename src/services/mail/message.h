// The records every sender of mail speaks in: messages, receipts, recipients,
// the transport interface and the mail errors callers decide by.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::mail {

// Whom a mail goes out as: "individual" (the acting employee's own account),
// "company" (the firm's company sender) or "mailing-list" (the firm's list
// sender, addressed to the list instead of the single recipients).
using IdentityKind = std::string;
// The mail type: "protokoll" (site-meeting protocols) or "rechnung" (invoices).
using Purpose = std::string;
// How an SMTP or IMAP connection is secured: "none", "starttls", "implicit_tls".
using SMTPSecurity = std::string;

// True exactly for the values above (letter case counts).
bool ValidIdentityKind(std::string_view kind);
bool ValidPurpose(std::string_view purpose);
bool ValidSMTPSecurity(std::string_view security);

// The purposes in the order every listing per purpose follows.
constexpr std::array<std::string_view, 2> Purposes() { return {"protokoll", "rechnung"}; }

// A mailbox in message headers: display name (may be empty) and address.
struct Address {
  std::string Name;
  std::string Email;
  bool operator==(const Address&) const = default;
};

struct Attachment {
  std::string Filename;
  std::string ContentType;  // empty or blank: "application/octet-stream"
  std::string Bytes;
  bool operator==(const Attachment&) const = default;
};

// An instant together with the zone offset it is shown in.
struct ZonedTime {
  SysTime At;
  std::chrono::minutes Offset{0};
  bool operator==(const ZonedTime&) const = default;
};

struct Message {
  Address From;
  std::vector<Address> To;  // in sending order
  std::optional<Address> ReplyTo;
  std::string Subject;   // one line
  std::string TextBody;  // UTF-8; lines end in LF or CR LF
  std::vector<Attachment> Attachments;
  std::string MessageID;  // the whole header value, angle brackets included; may be empty
  ZonedTime Date;
  // Set for a message that went out before and now goes once more, byte for
  // byte as then, to recipients it has not reached yet: these addresses are
  // the envelope, To is left as it is (it names whom the message first went
  // to). Unset: the envelope is To.
  std::optional<std::vector<Address>> Envelope;
};

// The message as one that names its envelope: itself when it has no
// Envelope or that is its To; else To becomes the Envelope, and since that
// is another message than the one that went out before, it gets a
// Message-ID of its own, made from the old one and the addresses (same
// addresses, same id). For a transport that cannot send a message to others
// than those it names.
Message Standalone(const Message& msg);

// One recipient the server refused.
struct RecipientError {
  std::string Email;  // normalised
  std::string Code;   // enhanced status code ("5.1.1"), else the reply code, else empty
  bool Permanent = false;
  std::string Detail;  // the server's text, redacted
  bool operator==(const RecipientError&) const = default;
};

struct Receipt {
  std::string Provider;    // Name() of the transport that sent
  std::string ProviderID;  // the provider's id of the sent message, if any
  SysTime AcceptedAt{};    // UTC
  std::vector<std::string> Accepted;  // normalised, in To order
  std::vector<RecipientError> Rejected;
  std::string Copy;  // "", "provider", "saved" or "failed"
};

// Whether a transport can send as an identity kind.
struct Support {
  bool OK = false;
  std::string Code;  // "" when OK, else "from_override_unsupported" or "unknown_kind"
  std::string Detail;
  bool operator==(const Support&) const = default;
};

// The answer of every transport to a kind it does not know.
Support UnknownKind(std::string_view kind);

// One addressee of a document and the record its address came from.
struct Recipient {
  mail::Address Address;
  std::string SourceID;
  bool operator==(const Recipient&) const = default;
};

// An addressee a send skips: the recipient as given, "blank", "malformed" or
// "duplicate", and a sentence for the person who sends.
struct RecipientProblem {
  mail::Recipient Recipient;
  std::string Code;
  std::string Detail;
  bool operator==(const RecipientProblem&) const = default;
};

// A way of sending mail: "smtp", "smtp_imap", "google" or "microsoft".
//
// Send submits the message once to all of its envelope addresses (To, or the
// Envelope when set) together and never retries. No error: it went out, and
// *receipt has Provider, AcceptedAt, Accepted (every envelope address
// normalised) and no Rejected. ErrSomeRejected:
// it went out to Accepted, Rejected were refused. Any other error: not sent;
// the receipt stays empty, except that SMTP fills Rejected when the server
// refused every recipient. The context bounds the call on top of each
// transport's own limits. No connection is kept between calls, and a value
// serves one caller at a time.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::string Name() const = 0;
  virtual Error Send(const Context& ctx, const Message& msg, Receipt* receipt) = 0;
  // Contacts nothing.
  virtual Support Supports(std::string_view kind) const = 0;
  // Whether the transport could send now as `probe`, sending nothing.
  virtual Error Verify(const Context& ctx, const Address& probe) = 0;
};

// The mail errors. An error with detail wraps one of them and reads
// "<text>: <detail>" (errors::WithDetail); callers ask with Is, never by text.
extern const Error ErrTransient;        // "mail: transient transport failure"
extern const Error ErrPermanent;        // "mail: permanent transport failure"
extern const Error ErrFromRefused;      // "mail: server refused the From address"
extern const Error ErrGrantRevoked;     // "mail: sender grant revoked"
extern const Error ErrNoTransport;      // "mail: no transport configured"
extern const Error ErrCannotServe;      // "mail: the configured transport cannot serve this sender identity"
extern const Error ErrNoActorAddress;   // "mail: the acting employee has no email address"
extern const Error ErrSomeRejected;     // "mail: some recipients rejected" (returned alone, never wrapped)
// Two more permanent failures, each with its own message so that a person
// sees what to fix; the dispatch worker retries neither (only ErrTransient).
extern const Error ErrAuthFailed;       // "mail: authentication failed": the server refused the stored credential
extern const Error ErrCertificate;      // "mail: server certificate not trusted": invalid, untrusted or for another name

}  // namespace daze::mail
