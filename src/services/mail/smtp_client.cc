// The SMTP client's bounded multi-line replies, commands with the reply they
// expect, the extensions of EHLO, AUTH exchanges and the dot-stuffed data.
#include "services/mail/smtp_client.h"

#include <cctype>

#include "base/core/base64.h"
#include "base/core/text.h"

namespace daze::mail {

namespace {

// RFC 5321 allows 512 octets per reply line; servers send longer texts.
constexpr size_t kReplyLineLimit = 4096;
// Checked before each read, so a reply may fill 200 lines and fails when a 201st would be needed.
// This keeps a server that never ends its reply from holding the client in the loop.
constexpr size_t kReplyLineCount = 200;

// The payload is how callers tell a server's refusal from a broken connection or a malformed
// reply: those errors carry no SMTPReply, so smtp.cc sees code 0 for them.
Error ReplyError(const SMTPReply& r) { return Error::WithPayload(std::to_string(r.Code) + " " + r.Text, r); }

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string ExtensionKey(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Only a line feed starts a new line here, and the first byte counts as a line start: ".a\r\n.b"
// becomes "..a\r\n..b\r\n".
std::string DotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (char c : message) {
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = c == '\n';
  }
  // EndData sends a bare "." line, which ends the message only at the start of a line. An empty
  // message therefore goes out as one CR LF.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

Result<std::unique_ptr<SMTPClient>> SMTPClient::Open(std::unique_ptr<Conn> conn) {
  std::unique_ptr<SMTPClient> c(new SMTPClient(std::move(conn)));
  auto r = c->ReadReply();
  if (!r.ok()) return r.error();
  if (r->Code != 220) return ReplyError(*r);
  return c;
}

Result<SMTPReply> SMTPClient::ReadReply() {
  SMTPReply reply;
  for (size_t n = 0;; n++) {
    if (n == kReplyLineCount) return Error::New("smtp: reply has too many lines");
    auto line = conn_->ReadLine(kReplyLineLimit);
    if (!line.ok()) return line.error();
    const std::string& l = *line;
    // A bare three-digit line is accepted and, like a code followed by a space, ends the reply.
    if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
        !std::isdigit(static_cast<unsigned char>(l[1])) || !std::isdigit(static_cast<unsigned char>(l[2])) ||
        (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
      return Error::New("smtp: malformed reply line " + Quote(l.substr(0, 64)));
    }
    const int code = std::stoi(l.substr(0, 3));
    // The first line sets the code and later ones must repeat it: "250-A" then "250 B" gives code
    // 250 and the text "A\nB", while "250-A" then "550 B" fails.
    if (n > 0 && code != reply.Code) return Error::New("smtp: inconsistent reply codes");
    reply.Code = code;
    if (n > 0) reply.Text += '\n';
    if (l.size() > 4) reply.Text += l.substr(4);
    if (l.size() <= 3 || l[3] == ' ') return reply;
  }
}

Result<SMTPReply> SMTPClient::Command(std::string_view line, int expect) {
  // Addresses are spliced into commands unescaped; a line break in one would reach the server as a
  // second command and put replies out of step.
  if (HasLineBreak(line)) return Error::New("smtp: a command must not contain a line break");
  DAZE_RETURN_IF_ERROR(conn_->Write(std::string(line) + "\r\n"));
  auto r = ReadReply();
  if (!r.ok()) return r.error();
  if (r->Code < expect || r->Code > expect + 99) return ReplyError(*r);
  return r;
}

Error SMTPClient::Hello(std::string_view name) {
  // Hello runs again after STARTTLS, so extensions from the earlier EHLO must not linger. After a
  // fallback to HELO the map stays empty.
  ext_.clear();
  auto r = Command("EHLO " + std::string(name), 200);
  if (!r.ok()) {
    const SMTPReply* reply = r.error().payload<SMTPReply>();
    // Only a 5xx reply leads to HELO; a 4xx reply or a failed connection is returned as it is.
    if (reply == nullptr || reply->Code < 500) return r.error();
    auto h = Command("HELO " + std::string(name), 200);
    return h.ok() ? Error() : h.error();
  }
  // The first line names the server; each further line is an extension.
  size_t start = r->Text.find('\n');
  while (start != std::string::npos) {
    const size_t end = r->Text.find('\n', start + 1);
    std::string_view ext = std::string_view(r->Text).substr(start + 1, end == std::string::npos ? end : end - start - 1);
    ext = TrimSpace(ext);
    // "=" separates as well as a space, so "AUTH=PLAIN LOGIN" is stored under "AUTH" with "PLAIN
    // LOGIN". A repeated keyword keeps its last parameters.
    const size_t sp = ext.find_first_of(" =");
    const std::string key = ExtensionKey(ext.substr(0, sp));
    const std::string params = sp == std::string_view::npos ? "" : std::string(TrimSpace(ext.substr(sp + 1)));
    if (!key.empty()) ext_[key] = params;
    start = end;
  }
  return {};
}

// *params is left untouched when the extension was not advertised.
bool SMTPClient::Extension(std::string_view name, std::string* params) const {
  auto it = ext_.find(ExtensionKey(name));
  if (it == ext_.end()) return false;
  if (params != nullptr) *params = it->second;
  return true;
}

Error SMTPClient::StartTLS(const TLSSettings& tls) {
  auto r = Command("STARTTLS", 200);
  if (!r.ok()) return r.error();
  DAZE_RETURN_IF_ERROR(conn_->StartTLS(tls));
  return Hello("localhost");
}

Error SMTPClient::Auth(SASLMechanism& mech) {
  // The mechanism can refuse here, before anything is sent, as PasswordAuth does without TLS to a
  // host that is not loopback.
  auto start = mech.Start(conn_->IsTLS());
  if (!start.ok()) return start.error();
  std::string line = "AUTH " + start->first;
  // An empty initial response is sent as "=", which differs from having none, where the line ends
  // after the mechanism's name.
  if (start->second) line += " " + (start->second->empty() ? std::string("=") : base64::EncodeStd(*start->second));
  auto r = Command(line, 200);
  // A 334 challenge lies outside 200 to 299, so Command returns it as an error; its payload keeps
  // the loop going. Any other error ends the exchange.
  for (;;) {
    if (!r.ok()) {
      const SMTPReply* reply = r.error().payload<SMTPReply>();
      if (reply == nullptr || reply->Code != 334) return r.error();
      auto challenge = base64::DecodeStd(TrimSpace(reply->Text));
      Result<std::string> answer = challenge ? mech.Next(*challenge)
                                             : Result<std::string>(Error::New("smtp: malformed AUTH challenge"));
      if (!answer.ok()) {
        // Cancel the exchange; the mechanism's refusal is what counts.
        (void)Command("*", 200);
        return answer.error();
      }
      r = Command(base64::EncodeStd(*answer), 200);
      continue;
    }
    return {};
  }
}

Error SMTPClient::Mail(std::string_view from) {
  std::string line = "MAIL FROM:<" + std::string(from) + ">";
  if (Extension("8BITMIME")) line += " BODY=8BITMIME";
  if (Extension("SMTPUTF8")) line += " SMTPUTF8";
  auto r = Command(line, 200);
  return r.ok() ? Error() : r.error();
}

Error SMTPClient::Rcpt(std::string_view to) {
  auto r = Command("RCPT TO:<" + std::string(to) + ">", 200);
  return r.ok() ? Error() : r.error();
}

Error SMTPClient::Data() {
  auto r = Command("DATA", 300);
  if (!r.ok()) return r.error();
  // Command lets 300 to 399 through, but only 354 invites the message.
  if (r->Code != 354) return ReplyError(*r);
  return {};
}

Error SMTPClient::WriteData(std::string_view message) { return conn_->Write(DotStuff(message)); }

Error SMTPClient::EndData() {
  DAZE_RETURN_IF_ERROR(conn_->Write(".\r\n"));
  // The mark is out: from here the server may have taken the message.
  conn_->DetachContext();
  // Command is not used because the context has to be detached between writing the mark and
  // reading the reply.
  auto end = ReadReply();
  if (!end.ok()) return end.error();
  if (end->Code < 200 || end->Code > 299) return ReplyError(*end);
  return {};
}

Error SMTPClient::Reset() {
  auto r = Command("RSET", 200);
  return r.ok() ? Error() : r.error();
}

Error SMTPClient::Quit() {
  auto r = Command("QUIT", 200);
  return r.ok() ? Error() : r.error();
}

void SMTPClient::Close() {
  // A repeated call does nothing, so QUIT is sent at most once from here.
  if (closed_) return;
  closed_ = true;
  (void)Quit();
  conn_->Close();
}

}  // namespace daze::mail
