// An IMAP4rev1 client (RFC 3501) over a Conn, as much as filing a sent
// message needs: capabilities, STARTTLS, AUTHENTICATE PLAIN, LOGIN, LIST
// (with the special-use return option of RFC 6154), APPEND with flags and
// an internal date, the headers of the messages in a mailbox that carry a
// Message-ID (EXAMINE, UID SEARCH, UID FETCH), LOGOUT.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "services/mail/conn.h"
#include "services/mail/message.h"

namespace daze::mail {

struct Mailbox {
  std::string Name;                // as the server wrote it (modified UTF-7)
  std::vector<std::string> Attrs;  // e.g. "\Sent", "\HasNoChildren"
};

// What the error of a command the server answered NO or BAD wraps (its text
// is the status and the server's text); connection failures do not.
extern const Error ErrIMAPRefused;

class IMAPClient {
 public:
  // Reads the greeting and the capabilities from a connection whose
  // deadline is set. A greeting of BYE is refused.
  static Result<std::unique_ptr<IMAPClient>> Open(std::unique_ptr<Conn> conn);

  // STARTTLS, the handshake, and the capabilities asked for again.
  Error StartTLS(const TLSSettings& tls);
  // Upper-case capability test ("SPECIAL-USE").
  bool Has(std::string_view cap) const;
  // The mechanisms of the AUTH= capabilities, as the server wrote them.
  std::vector<std::string> AuthMechanisms() const;

  Error AuthenticatePlain(std::string_view user, std::string_view pass);
  Error Login(std::string_view user, std::string_view pass);
  // LIST "" "*", with RETURN (SPECIAL-USE) when asked.
  Result<std::vector<Mailbox>> List(bool special_use);
  // APPEND with a synchronizing literal: the message is written once the
  // server has answered "+".
  Error Append(std::string_view mailbox, const std::vector<std::string>& flags, const ZonedTime& date,
               std::string_view message);
  // The header sections (as stored, the empty line that ends them
  // included) of the messages in the mailbox whose Message-ID header holds
  // the id: EXAMINE (the mailbox stays selected, read-only), UID SEARCH
  // HEADER, UID FETCH BODY.PEEK[HEADER]. An id that is not printable ASCII
  // is refused.
  Result<std::vector<std::string>> HeadersWithMessageID(std::string_view mailbox, std::string_view message_id);
  Error Logout();
  // A new deadline over the rest of the exchange (Conn::SetDeadline).
  void SetDeadline(Clock::duration limit) { conn_->SetDeadline(limit); }
  void Close();

 private:
  explicit IMAPClient(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}
  struct Response {
    std::vector<std::string> untagged;  // without the "* "; a literal stays as "{n}" CR LF and its bytes
    std::string status;                 // "OK", "NO", "BAD"
    std::string text;                   // the tagged line after the status
  };
  std::string NextTag();
  // Reads one logical line: a literal announced by "{n}" at a line's end is
  // read and kept after its CR LF, and the line goes on after it.
  Result<std::string> ReadLogical();
  // One piece of a command: text as it stands, a synchronizing literal
  // sent after the server's "+", or a line of its own answering the
  // server's "+" (a SASL response).
  struct Arg {
    enum Kind { kText, kLiteral, kResponse };
    std::string text;
    Kind kind = kText;
  };
  // Reads until the tagged completion of `tag`, keeping untagged lines.
  Result<Response> Await(const std::string& tag, Response* so_far = nullptr);
  // Sends the command (tag added) piece by piece and awaits its completion;
  // a status other than OK is an error "<status> <text>".
  Result<Response> Run(const std::vector<Arg>& args);
  Error Capability();
  // The capabilities after a login: from the completion's text when it
  // carries them, else asked for.
  Error AfterLogin(std::string_view text);
  void TakeCapabilities(std::string_view list);

  std::unique_ptr<Conn> conn_;
  std::set<std::string> caps_;          // upper case
  std::vector<std::string> auth_mechs_;
  int tag_ = 0;
  bool closed_ = false;
};

// The date-time of APPEND: "dd-Mon-yyyy hh:mm:ss +zzzz" in the date's zone.
std::string IMAPDateTime(const ZonedTime& t);
// A string argument: quoted when it is printable ASCII, else a literal is
// needed (returns false).
bool IMAPQuoted(std::string_view s, std::string* out);

}  // namespace daze::mail
