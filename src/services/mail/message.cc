// The mail errors callers decide by, and the checks of an identity kind, a mail
// purpose and an SMTP security mode.
#include "services/mail/message.h"

#include "base/core/text.h"

namespace daze::mail {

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

Support UnknownKind(std::string_view kind) {
  return Support{false, "unknown_kind", "unknown sender identity " + Quote(kind)};
}

}  // namespace daze::mail
