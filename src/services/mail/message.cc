// The mail errors callers decide by, and the checks of an identity kind, a mail
// purpose and an SMTP security mode.
#include "services/mail/message.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "base/core/text.h"
#include "services/mail/address.h"

namespace daze::mail {

// Defines the error values that callers compare against, the exact-match checks of the configured
// strings, and the rewriting of a resent message for transports that cannot keep its old
// recipients in the headers. Standalone ties the helpers together: it normalises both address
// lists, compares them and, if they differ, derives a new Message-ID from a digest.
const Error ErrTransient = Error::New("mail: transient transport failure");
const Error ErrPermanent = Error::New("mail: permanent transport failure");
const Error ErrFromRefused = Error::New("mail: server refused the From address");
const Error ErrGrantRevoked = Error::New("mail: sender grant revoked");
const Error ErrNoTransport = Error::New("mail: no transport configured");
const Error ErrCannotServe = Error::New("mail: the configured transport cannot serve this sender identity");
const Error ErrNoActorAddress = Error::New("mail: the acting employee has no email address");
const Error ErrSomeRejected = Error::New("mail: some recipients rejected");
const Error ErrAuthFailed = Error::New("mail: authentication failed");
const Error ErrCertificate = Error::New("mail: server certificate not trusted");

bool ValidIdentityKind(std::string_view kind) {
  return kind == "individual" || kind == "company" || kind == "mailing-list";
}

bool ValidPurpose(std::string_view purpose) { return purpose == "protokoll" || purpose == "rechnung"; }

bool ValidSMTPSecurity(std::string_view security) {
  return security == "none" || security == "starttls" || security == "implicit_tls";
}

namespace {

// Order and duplicates are kept, so the comparison in Standalone tells apart two lists with the
// same addresses in another order.
std::vector<std::string> Normalised(const std::vector<Address>& list) {
  std::vector<std::string> out;
  for (const Address& a : list) out.push_back(NormalizeEmail(a.Email));
  return out;
}

// The first eight bytes of SHA-256 over the addresses, one a line, in hex.
std::string AddressDigest(const std::vector<std::string>& addresses) {
  std::string text;
  // The line end separates the addresses: "ab", "c" and "a", "bc" would otherwise give the same
  // digest.
  for (const std::string& a : addresses) text += a + "\n";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n && i < 8; i++) out += fmt::format("{:02x}", md[i]);
  return out;
}

}  // namespace

Message Standalone(const Message& msg) {
  Message out = msg;
  out.Envelope.reset();
  if (!msg.Envelope) return out;
  const std::vector<std::string> envelope = Normalised(*msg.Envelope);
  out.To = *msg.Envelope;
  // Display names play no part here; with equal addresses the old Message-ID stays.
  if (envelope == Normalised(msg.To)) return out;
  const size_t at = msg.MessageID.rfind('@');
  // Requires "<" and at least one character before the last "@"; any other id, an empty one
  // included, is left unchanged. "<a@b>" becomes "<a.", sixteen hex digits and "@b>".
  if (at != std::string::npos && at > 1 && msg.MessageID.front() == '<') {
    out.MessageID = msg.MessageID.substr(0, at) + "." + AddressDigest(envelope) + msg.MessageID.substr(at);
  }
  return out;
}

Support UnknownKind(std::string_view kind) {
  return Support{false, "unknown_kind", "unknown sender identity " + Quote(kind)};
}

}  // namespace daze::mail
