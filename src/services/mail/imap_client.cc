// The IMAP client's tagged commands with literals and bounded answers, its
// capabilities, logins, the folder list with special uses and the append.
#include "services/mail/imap_client.h"

#include <cctype>

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/core/text.h"
#include "services/mail/mime.h"

namespace daze::mail {

// Drives one IMAP session over a single connection, one command at a time. Open reads the greeting
// and the capabilities first; after that a command is built as a list of pieces, Run sends them
// under a fresh tag, and Await gathers the untagged lines up to the tagged completion. ReadLogical
// gives both of them lines with the literals already joined in, and Parser takes the values out.
// The capabilities are replaced when TLS starts or a login succeeds, so what Has answers holds for
// the current stage only.
const Error ErrIMAPRefused = Error::New("imap: command refused");

namespace {

constexpr size_t kLineLimit = 64 * 1024;
// Bounds a whole logical line, its text and literals together; kLineLimit bounds a single read
// within it.
constexpr size_t kLiteralLimit = 1 << 20;
constexpr size_t kUntaggedLimit = 100'000;

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper is undefined for negative values, which a plain char above 127 may
  // be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The size of a literal announced at the end of a line ("{12}" or "{12+}").
bool LiteralSize(std::string_view line, size_t* n) {
  if (line.empty() || line.back() != '}') return false;
  const size_t open = line.rfind('{');
  if (open == std::string_view::npos) return false;
  // For "{12+}" this gives "12+", from which the plus is then dropped.
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  // Nine digits at most keep the value under 1,000,000,000, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 9) return false;
  size_t v = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  *n = v;
  return true;
}

// A small reader of the response grammar over one logical line.
struct Parser {
  // A view, not a copy: the string being parsed must outlive the Parser.
  std::string_view s;
  size_t i = 0;

  void Space() {
    while (i < s.size() && s[i] == ' ') i++;
  }
  bool Eat(char c) {
    // Blanks stay consumed even when c does not follow and the answer is false.
    Space();
    if (i < s.size() && s[i] == c) {
      i++;
      return true;
    }
    return false;
  }
  // An atom, a quoted string or a literal; NIL gives "" with *nil set.
  bool String(std::string* out, bool* nil = nullptr) {
    Space();
    if (nil) *nil = false;
    if (i >= s.size()) return false;
    if (s[i] == '"') {
      out->clear();
      for (i++; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          out->push_back(s[++i]);
        } else if (s[i] == '"') {
          i++;
          return true;
        } else {
          out->push_back(s[i]);
        }
      }
      return false;
    }
    if (s[i] == '{') {
      // ReadLogical leaves a literal as "{5}" CR LF "hello": the brace closes at offset 2, the
      // bytes start at 5 and i ends at 10.
      const size_t close = s.find("}\r\n", i);
      if (close == std::string_view::npos) return false;
      size_t n = 0;
      if (!LiteralSize(s.substr(i, close - i + 1), &n)) return false;
      const size_t start = close + 3;
      if (start + n > s.size()) return false;
      *out = std::string(s.substr(start, n));
      i = start + n;
      return true;
    }
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '(' && s[i] != ')') i++;
    *out = std::string(s.substr(start, i - start));
    // Only a bare NIL counts, since the quoted form has returned above, and only for a caller that
    // passes nil; otherwise the three letters are the value.
    if (nil && EqualFoldASCII(*out, "NIL")) {
      *nil = true;
      out->clear();
    }
    // An empty atom is a failure, so a stray parenthesis ends a caller's loop instead of repeating
    // it without moving i.
    return i > start;
  }
};

}  // namespace

std::string IMAPDateTime(const ZonedTime& t) {
  const DateFields f = FieldsOf(t);
  return fmt::format("{:02}-{}-{:04} {:02}:{:02}:{:02} {}{:02}{:02}", f.Day, f.Month, f.Year, f.Hour, f.Minute,
                     f.Second, f.Sign, f.OffsetHours, f.OffsetMinutes);
}

bool IMAPQuoted(std::string_view s, std::string* out) {
  std::string q = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) return false;
    // Quote and backslash are escaped: a"b becomes "a\"b". On a refusal *out keeps its old value.
    if (c == '"' || c == '\\') q.push_back('\\');
    q.push_back(c);
  }
  q.push_back('"');
  *out = std::move(q);
  return true;
}

Result<std::unique_ptr<IMAPClient>> IMAPClient::Open(std::unique_ptr<Conn> conn) {
  std::unique_ptr<IMAPClient> c(new IMAPClient(std::move(conn)));
  // The server speaks first, so the greeting must be taken off the connection before any command
  // is sent; Await would otherwise count it among the first answer's untagged lines.
  auto greeting = c->ReadLogical();
  if (!greeting.ok()) return greeting.error();
  const std::string& g = *greeting;
  if (g.rfind("* OK", 0) != 0 && g.rfind("* PREAUTH", 0) != 0) {
    return Error::New("imap: greeting " + Quote(g.substr(0, 200)));
  }
  DAZE_RETURN_IF_ERROR(c->Capability());
  return c;
}

std::string IMAPClient::NextTag() { return fmt::format("a{}", ++tag_); }

Result<std::string> IMAPClient::ReadLogical() {
  std::string out;
  for (;;) {
    auto line = conn_->ReadLine(kLineLimit);
    if (!line.ok()) return line.error();
    out += *line;
    if (out.size() > kLiteralLimit) return Error::New("imap: response too long");
    size_t n = 0;
    // Tests the line just read, not all of out: literal bytes that happen to end in "{5}" must not
    // pass for an announcement.
    if (!LiteralSize(*line, &n)) return out;
    // Checked before the read, so an oversized announcement is turned down without fetching its
    // bytes.
    if (n > kLiteralLimit || out.size() + n > kLiteralLimit) return Error::New("imap: response too long");
    auto lit = conn_->ReadExact(n);
    if (!lit.ok()) return lit.error();
    // Parser::String finds the end of the size by this CR LF.
    out += "\r\n";
    out += *lit;
  }
}

void IMAPClient::TakeCapabilities(std::string_view list) {
  caps_.clear();
  auth_mechs_.clear();
  Parser p{list};
  std::string cap;
  while (p.String(&cap)) {
    const std::string up = Upper(cap);
    caps_.insert(up);
    // The upper-case copy serves the test, the original the value: "auth=Plain" is stored as
    // "Plain".
    if (up.rfind("AUTH=", 0) == 0) auth_mechs_.push_back(cap.substr(5));
  }
}

Result<IMAPClient::Response> IMAPClient::Await(const std::string& tag, Response* so_far) {
  Response r;
  // Takes over the untagged lines Run met while waiting for a "+", so the caller sees them all in
  // order.
  if (so_far != nullptr) r = std::move(*so_far);
  for (;;) {
    auto line = ReadLogical();
    if (!line.ok()) return line.error();
    std::string_view l = *line;
    if (l.rfind("* ", 0) == 0) {
      if (r.untagged.size() == kUntaggedLimit) return Error::New("imap: too many untagged responses");
      r.untagged.emplace_back(l.substr(2));
      continue;
    }
    // The blank belongs to the match: without it tag "a1" would also accept the completion of
    // "a12".
    if (l.rfind(tag + " ", 0) == 0) {
      std::string_view rest = l.substr(tag.size() + 1);
      const size_t sp = rest.find(' ');
      // Without a blank sp is npos and the whole rest becomes the status, with an empty text.
      r.status = Upper(rest.substr(0, sp));
      r.text = sp == std::string_view::npos ? "" : std::string(TrimSpace(rest.substr(sp + 1)));
      return r;
    }
    return Error::New("imap: unexpected response " + Quote(l.substr(0, 200)));
  }
}

Result<IMAPClient::Response> IMAPClient::Run(const std::vector<Arg>& args) {
  const std::string tag = NextTag();
  std::string pending = tag;
  Response so_far;
  // Sends what is pending and waits for the server's "+"; a completion of
  // the command instead is its refusal.
  auto go_ahead = [&]() -> Error {
    // After a first literal, pending holds only what followed it, so one command may go out in
    // several writes under one tag.
    DAZE_RETURN_IF_ERROR(conn_->Write(pending));
    pending.clear();
    for (;;) {
      auto line = ReadLogical();
      if (!line.ok()) return line.error();
      std::string_view l = *line;
      if (l.rfind("+", 0) == 0) return {};
      if (l.rfind("* ", 0) == 0) {
        so_far.untagged.emplace_back(l.substr(2));
        continue;
      }
      if (l.rfind(tag + " ", 0) == 0) {
        // The server has ended the command, so the literal or response must not follow; its bytes
        // would be read as a new command.
        return Error::Wrapping(std::string(TrimSpace(l.substr(tag.size() + 1))), {ErrIMAPRefused});
      }
      return Error::New("imap: unexpected response " + Quote(l.substr(0, 200)));
    }
  };
  for (const Arg& a : args) {
    // A line break in plain text would end the command early and start another. Literals are
    // exempt because their bytes are counted.
    if (a.kind != Arg::kLiteral && a.text.find_first_of("\r\n") != std::string::npos) {
      return Error::New("imap: a command must not contain a line break");
    }
    switch (a.kind) {
      case Arg::kText:
        pending += " " + a.text;
        break;
      case Arg::kLiteral:
        // The doubled braces print as single ones: five bytes are announced as " {5}" CR LF.
        pending += fmt::format(" {{{}}}\r\n", a.text.size());
        DAZE_RETURN_IF_ERROR(go_ahead());
        DAZE_RETURN_IF_ERROR(conn_->Write(a.text));
        break;
      case Arg::kResponse:
        pending += "\r\n";
        DAZE_RETURN_IF_ERROR(go_ahead());
        // Replaces pending without a blank or tag, since the response is a line of its own; the
        // final CR LF below ends it.
        pending = a.text;
        break;
    }
  }
  DAZE_RETURN_IF_ERROR(conn_->Write(pending + "\r\n"));
  auto r = Await(tag, &so_far);
  if (!r.ok()) return r.error();
  if (r->status != "OK") return Error::Wrapping(r->status + " " + r->text, {ErrIMAPRefused});
  return r;
}

Error IMAPClient::Capability() {
  auto r = Run({{"CAPABILITY"}});
  if (!r.ok()) return r.error();
  for (const std::string& u : r->untagged) {
    // The untagged lines may hold other news too, so the first one with this eleven-character
    // prefix is taken.
    if (Upper(u.substr(0, 11)) == "CAPABILITY ") {
      TakeCapabilities(std::string_view(u).substr(11));
      return {};
    }
  }
  return Error::New("imap: no capabilities in the answer to CAPABILITY");
}

Error IMAPClient::StartTLS(const TLSSettings& tls) {
  auto r = Run({{"STARTTLS"}});
  if (!r.ok()) return r.error();
  DAZE_RETURN_IF_ERROR(conn_->StartTLS(tls));
  // What the server announced before the handshake no longer counts: it came unencrypted, and the
  // list may differ under TLS.
  return Capability();
}

bool IMAPClient::Has(std::string_view cap) const { return caps_.count(Upper(cap)) > 0; }

std::vector<std::string> IMAPClient::AuthMechanisms() const { return auth_mechs_; }

Error IMAPClient::AuthenticatePlain(std::string_view user, std::string_view pass) {
  // The explicit length keeps the leading NUL, which a plain C string would lose. It stands for an
  // empty authorization identity, followed by user and password.
  const std::string creds = std::string("\0", 1) + std::string(user) + '\0' + std::string(pass);
  auto r = Run({{"AUTHENTICATE PLAIN"}, {base64::EncodeStd(creds), Arg::kResponse}});
  if (!r.ok()) return r.error();
  return AfterLogin(r->text);
}

Error IMAPClient::AfterLogin(std::string_view text) {
  // Capabilities change with the login; servers often send the new ones
  // in the completion.
  if (Upper(text.substr(0, 12)) == "[CAPABILITY ") {
    // For "[CAPABILITY IMAP4rev1 IDLE] done" the list is what lies between offset 12 and the
    // bracket; without a closing bracket the server is asked.
    const size_t end = text.find(']');
    if (end != std::string_view::npos) {
      TakeCapabilities(text.substr(12, end - 12));
      return {};
    }
  }
  return Capability();
}

Error IMAPClient::Login(std::string_view user, std::string_view pass) {
  std::vector<Arg> args{{"LOGIN"}};
  for (std::string_view s : {user, pass}) {
    std::string q;
    if (IMAPQuoted(s, &q)) {
      args.push_back({q});
    } else {
      // Non-ASCII or control characters cannot be quoted, so such a value travels as a literal and
      // costs an extra round trip.
      args.push_back({std::string(s), Arg::kLiteral});
    }
  }
  auto r = Run(args);
  if (!r.ok()) return r.error();
  return AfterLogin(r->text);
}

Result<std::vector<Mailbox>> IMAPClient::List(bool special_use) {
  std::vector<Arg> args{{"LIST \"\" \"*\""}};
  if (special_use) args.push_back({"RETURN (SPECIAL-USE)"});
  auto r = Run(args);
  if (!r.ok()) return r.error();
  std::vector<Mailbox> out;
  for (const std::string& u : r->untagged) {
    if (Upper(u.substr(0, 5)) != "LIST ") continue;
    Parser p{std::string_view(u).substr(5)};
    Mailbox mb;
    if (!p.Eat('(')) return Error::New("imap: malformed LIST response");
    std::string attr;
    while (!p.Eat(')')) {
      if (!p.String(&attr)) return Error::New("imap: malformed LIST response");
      mb.Attrs.push_back(attr);
    }
    std::string delim;
    bool nil = false;
    // The delimiter is read only to reach the name behind it; NIL is valid there, for a mailbox
    // without hierarchy.
    if (!p.String(&delim, &nil) || !p.String(&mb.Name)) return Error::New("imap: malformed LIST response");
    out.push_back(std::move(mb));
  }
  return out;
}

Error IMAPClient::Append(std::string_view mailbox, const std::vector<std::string>& flags, const ZonedTime& date,
                         std::string_view message) {
  std::vector<Arg> args{{"APPEND"}};
  std::string q;
  if (IMAPQuoted(mailbox, &q)) {
    args.push_back({q});
  } else {
    args.push_back({std::string(mailbox), Arg::kLiteral});
  }
  std::string fl = "(";
  // No flags give "()", two give "(\Seen \Draft)".
  for (size_t i = 0; i < flags.size(); i++) fl += (i ? " " : "") + flags[i];
  args.push_back({fl + ")"});
  args.push_back({"\"" + IMAPDateTime(date) + "\""});
  args.push_back({std::string(message), Arg::kLiteral});
  auto r = Run(args);
  return r.ok() ? Error() : r.error();
}

Result<std::vector<std::string>> IMAPClient::HeadersWithMessageID(std::string_view mailbox,
                                                                  std::string_view message_id) {
  std::string id;
  // In IMAP an empty search string matches every message that has the header, hence the refusal.
  if (message_id.empty() || !IMAPQuoted(message_id, &id)) {
    return Error::New("imap: a Message-ID to search for must be printable ASCII");
  }
  std::vector<Arg> examine{{"EXAMINE"}};
  std::string q;
  if (IMAPQuoted(mailbox, &q)) {
    examine.push_back({q});
  } else {
    examine.push_back({std::string(mailbox), Arg::kLiteral});
  }
  auto selected = Run(examine);
  if (!selected.ok()) return selected.error();
  auto found = Run({{"UID SEARCH HEADER Message-ID " + id}});
  if (!found.ok()) return found.error();
  std::string uids;
  for (const std::string& u : found->untagged) {
    // A search without hits may come back as the bare word, for which the offset of 6 below leaves
    // an empty rest.
    if (Upper(u.substr(0, 7)) != "SEARCH " && Upper(u) != "SEARCH") continue;
    Parser p{std::string_view(u).substr(6)};
    std::string uid;
    while (p.String(&uid)) {
      for (char c : uid) {
        // The numbers are pasted into the next command, so nothing but digits may pass.
        if (!std::isdigit(static_cast<unsigned char>(c))) return Error::New("imap: malformed SEARCH response");
      }
      uids += (uids.empty() ? "" : ",") + uid;
    }
  }
  std::vector<std::string> out;
  // UID FETCH needs at least one number, so no hits end here with an empty list.
  if (uids.empty()) return out;
  auto fetched = Run({{"UID FETCH " + uids + " (BODY.PEEK[HEADER])"}});
  if (!fetched.ok()) return fetched.error();
  for (const std::string& u : fetched->untagged) {
    // The answer names the section without PEEK, which only keeps the fetch from setting \Seen.
    // Upper keeps the length, so the offset also fits u.
    const size_t at = Upper(u).find("BODY[HEADER] ");
    if (at == std::string::npos || Upper(u).find(" FETCH (") == std::string::npos) continue;
    Parser p{std::string_view(u).substr(at + 13)};
    std::string header;
    bool nil = false;
    if (!p.String(&header, &nil)) return Error::New("imap: malformed FETCH response");
    out.push_back(std::move(header));
  }
  return out;
}

Error IMAPClient::Logout() {
  auto r = Run({{"LOGOUT"}});
  return r.ok() ? Error() : r.error();
}

void IMAPClient::Close() {
  if (closed_) return;
  // Set before the logout, so a second call does nothing. The connection is closed even when the
  // server refuses the logout.
  closed_ = true;
  (void)Logout();
  conn_->Close();
}

}  // namespace daze::mail
