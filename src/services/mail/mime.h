// Messages as the bytes of an Internet message: headers, a quoted-printable
// plain-text body and base64 attachments in a multipart/mixed body.
//
// A pure function of the message: no clock, no random numbers, no host name,
// so the same message always gives the same bytes (the Sent-folder copy
// relies on it). Lines end in CR LF. A header line is folded only where it
// would pass RFC 5322's 998 octets, at a blank (between addresses, encoded
// words, or the words of a name, a subject or a content type); a name,
// subject or file name with a run of more than 800 bytes without a blank is
// written as encoded words, which fold. No header value can carry a line
// break.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "services/mail/message.h"

namespace daze::mail {

// Refusals (none wraps a mail error; the transports wrap them in
// ErrPermanent): "mail: message has no From address", "mail: message has no
// recipients", "mail: subject must not contain a line break", and "mail: the
// <name> header cannot be written in lines of at most 998 octets" for an
// address, a Message-ID or a content type that no fold brings within the
// limit.
Result<std::string> BuildMIME(const Message& msg);

// The header form of an address: `EncodeDisplayName(name) <email>` when the
// name is not blank, else "<email>". The address is neither trimmed nor
// encoded; line breaks in it are dropped.
std::string String(const Address& a);

// A zoned time in the pieces date headers are written from: English
// three-letter day and month names, the local fields, the offset's sign,
// hours and minutes.
struct DateFields {
  std::string_view Weekday, Month;
  unsigned Day;
  int Year;
  int64_t Hour, Minute, Second;
  char Sign;
  int64_t OffsetHours, OffsetMinutes;
};
DateFields FieldsOf(const ZonedTime& t);

// The pieces of the builder, open to the package.

// "nuv-" and 32 hex digits of SHA-256 over the Message-ID, the subject and
// each attachment's file name and content.
std::string BoundaryFor(const Message& msg);
// Line breaks removed; then Q-form encoded words when the name is not
// printable ASCII, quoted when it holds a special character, else as it is.
std::string EncodeDisplayName(std::string_view name);
// Q-form encoded words when the text is not printable ASCII, else the text.
std::string EncodeHeaderText(std::string_view text);
// A file name as a quoted parameter value; B-form encoded words inside the
// quotes when it is not printable ASCII.
std::string QuoteParam(std::string_view filename);
// Every character from the blank to "~".
bool IsASCIIPrintable(std::string_view s);
// The body: lines joined with CR LF, each encoded and soft-broken at 75
// characters; always ends in CR LF.
std::string QuotedPrintable(std::string_view text);

}  // namespace daze::mail
