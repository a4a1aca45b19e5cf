// E-mail addresses as the system stores and compares them, and the split of
// a document's recipients into those a send reaches and those it skips.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/mail/message.h"

namespace daze::mail {

// White space (any Unicode white space) trimmed at both ends, then every
// character lower-cased by the simple Unicode case mapping. Nothing else: no
// check, dots and "+" tags stay.
std::string NormalizeEmail(std::string_view email);

// Whether `email`, trimmed of white space, is usable as an address: 1 to 254
// bytes, exactly one "@" neither first nor last, a local part of at most 64
// bytes, a domain with a dot that neither begins nor ends with one and has no
// "..", and no control character, blank, DEL, "<", ">", ",", ";" or double
// quote anywhere. Letters outside ASCII are allowed; nothing is looked up.
bool ValidEmail(std::string_view email);

// The address with its domain in ASCII form: IDNA 2008 A-labels after the
// UTS #46 mapping without transitional processing ("info@müller-bau.at"
// gives "info@xn--mller-bau-q9a.at"). An address whose domain is ASCII comes
// back as given. A domain with no valid A-label is refused, naming the
// address: "mail: permanent transport failure: the domain of %q has no
// valid ASCII form (IDNA 2008: <reason>)".
Result<std::string> ASCIIDomain(std::string_view email);
// The address's email in that form, in place; unchanged when refused.
Error ToASCIIDomain(Address* a);
// The message with the addresses of From, To and Reply-To in that form.
Result<Message> WithASCIIDomains(const Message& msg);
// A local part has no ASCII form: a server that does not announce SMTPUTF8
// cannot take an address whose local part is not ASCII. Refuses such an
// address, naming it and the server: "mail: permanent transport failure: the
// local part of %q is not ASCII and <server> announces no SMTPUTF8".
Error CheckASCIILocalPart(std::string_view email, std::string_view server);

// The recipient's trimmed display name, else its trimmed address, else
// "A recipient with no name or address".
std::string RecipientLabel(const Recipient& r);

struct RecipientPartition {
  std::vector<Recipient> Sendable;  // Email trimmed, letter case kept
  std::vector<RecipientProblem> Problems;
};

// Walks the recipients in order: a blank address is "blank", an invalid one
// "malformed", an address (normalised) already taken by an earlier sendable
// entry "duplicate"; every other entry is sendable and takes its address.
// Both lists keep the input order; a problem carries the recipient as given.
RecipientPartition PartitionRecipients(const std::vector<Recipient>& recipients);

}  // namespace daze::mail
