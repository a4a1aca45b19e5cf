// An SMTP client (RFC 5321) over a Conn: greeting, EHLO (HELO when EHLO is
// refused), extensions, STARTTLS, AUTH with a pluggable mechanism, MAIL,
// RCPT, DATA with dot-stuffing, RSET and QUIT.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "services/mail/conn.h"

namespace daze::mail {

// A reply that refused a command: the numeric code and the text after it
// (the lines of a multi-line reply joined by line feeds). Carried as the
// payload of the error the client returns, whose text is "<code> <text>".
struct SMTPReply {
  int Code = 0;
  std::string Text;
};

// A SASL mechanism as the AUTH command drives it.
class SASLMechanism {
 public:
  virtual ~SASLMechanism() = default;
  // The mechanism's name and its initial response, if it sends one.
  virtual Result<std::pair<std::string, std::optional<std::string>>> Start(bool tls) = 0;
  // The answer to a challenge (already decoded from base64).
  virtual Result<std::string> Next(std::string_view challenge) = 0;
};

class SMTPClient {
 public:
  // Reads the greeting (a 220 reply) from a connection whose deadline is set.
  static Result<std::unique_ptr<SMTPClient>> Open(std::unique_ptr<Conn> conn);

  // EHLO, or HELO when the server refuses EHLO; records the extensions.
  Error Hello(std::string_view name);
  // Whether the extension was advertised; its parameter text into *params.
  bool Extension(std::string_view name, std::string* params = nullptr) const;
  // STARTTLS, the handshake and EHLO again. A refused command is a reply
  // error; a failed handshake is the connection's error.
  Error StartTLS(const TLSSettings& tls);
  Error Auth(SASLMechanism& mech);
  // MAIL FROM:<from> with BODY=8BITMIME and SMTPUTF8 when advertised.
  Error Mail(std::string_view from);
  Error Rcpt(std::string_view to);
  // DATA (expects 354).
  Error Data();
  // The message with lines beginning with "." doubled.
  Error WriteData(std::string_view message);
  // The end-of-data mark and its reply. Once the mark is sent the context no
  // longer interrupts: the answer is awaited until the connection's own
  // deadline, so that an accepted message is not taken for a lost one.
  Error EndData();
  Error Reset();
  Error Quit();
  // QUIT (its outcome ignored) and closes the connection.
  // A new deadline over the rest of the exchange (Conn::SetDeadline).
  void SetDeadline(Clock::duration limit) { conn_->SetDeadline(limit); }
  void Close();

 private:
  explicit SMTPClient(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}
  Result<SMTPReply> ReadReply();
  // Sends one command line and reads the reply; a reply outside
  // [expect, expect+99] is returned as a reply error.
  Result<SMTPReply> Command(std::string_view line, int expect);

  std::unique_ptr<Conn> conn_;
  std::map<std::string, std::string> ext_;  // upper-case keyword -> parameters
  bool closed_ = false;
};

// The dot-stuffed body of DATA: CR LF line ends kept, a line beginning with
// "." gets another "." in front, a final CR LF added when missing.
std::string DotStuff(std::string_view message);

}  // namespace daze::mail
