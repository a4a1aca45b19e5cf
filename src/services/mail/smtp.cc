// SMTP replies classified by their enhanced codes, endpoint checks, dialling
// with STARTTLS, authentication, the probe of an identity and the send itself.
#include "services/mail/smtp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/core/text.h"
#include "services/mail/address.h"
#include "services/mail/conn.h"
#include "services/mail/mime.h"
#include "services/mail/redact.h"
#include "services/mail/smtp_client.h"

namespace daze::mail {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A run of 1 to 3 digits at s[*i] followed by a word boundary.
bool DigitGroup(std::string_view s, size_t* i) {
  size_t j = *i;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
  const size_t n = j - *i;
  if (n < 1 || n > 3) return false;
  *i = j;
  return true;
}

// The enhanced status code at the start of a reply text
// (^[245]\.\d{1,3}\.\d{1,3}\b), or empty.
std::string_view EnhancedCode(std::string_view text) {
  if (text.size() < 5 || (text[0] != '2' && text[0] != '4' && text[0] != '5') || text[1] != '.') return {};
  size_t i = 2;
  if (!DigitGroup(text, &i) || i >= text.size() || text[i] != '.') return {};
  i++;
  if (!DigitGroup(text, &i)) return {};
  if (i < text.size() && IsWordChar(text[i])) return {};
  return text.substr(0, i);
}

struct ReplyParts {
  int code = 0;
  std::string enhanced;
  std::string text;
};

ReplyParts SMTPErrorParts(const Error& err) {
  if (const SMTPReply* r = As<SMTPReply>(err)) {
    ReplyParts p;
    p.code = r->Code;
    std::string_view text = TrimSpace(r->Text);
    if (auto enh = EnhancedCode(text); !enh.empty()) {
      p.enhanced = std::string(enh);
      text = TrimSpace(text.substr(enh.size()));
    }
    p.text = std::string(text);
    return p;
  }
  return {0, "", err.message()};
}

std::string EnhancedOr(const std::string& enhanced, int code) {
  if (!enhanced.empty()) return enhanced;
  if (code != 0) return std::to_string(code);
  return "";
}

Error ClassifySMTP(const Error& err, bool sender, const std::vector<std::string>& known) {
  const ReplyParts p = SMTPErrorParts(err);
  const std::string text = SanitizeRemote(p.text, known);
  const std::string code = EnhancedOr(p.enhanced, p.code);
  if (p.code == 0) return MailFailure(ErrTransient, text);
  if (p.code >= 500) {
    if (sender) return MailFailure(ErrFromRefused, fmt::format("server refused the sender address ({} {})", code, text));
    return MailFailure(ErrPermanent, code + " " + text);
  }
  return MailFailure(ErrTransient, code + " " + text);
}

// Marks the refusals of our own mechanisms, so that they are told apart
// from a connection that broke during AUTH.
const Error& ErrLocalAuth() {
  static const Error e = Error::New("mail: authentication refused locally");
  return e;
}

Error LocalRefusal(std::string text) { return Error::Wrapping(std::move(text), {ErrLocalAuth()}); }

// A mechanism that hands over the user name and password: only over TLS or
// to a loopback host.
class PasswordAuth : public SASLMechanism {
 public:
  PasswordAuth(std::string name, std::string user, std::string pass, std::string host)
      : name_(std::move(name)), user_(std::move(user)), pass_(std::move(pass)), host_(std::move(host)) {}
  Result<std::pair<std::string, std::optional<std::string>>> Start(bool tls) override {
    if (!tls && !IsLoopbackHost(host_)) {
      return LocalRefusal("mail: refusing AUTH " + name_ + " over an unencrypted connection");
    }
    return std::pair<std::string, std::optional<std::string>>{name_, Initial()};
  }

 protected:
  virtual std::optional<std::string> Initial() const = 0;
  std::string name_, user_, pass_, host_;
};

// PLAIN (RFC 4616) with an empty authorisation identity, sent at once.
class PlainAuth : public PasswordAuth {
 public:
  PlainAuth(std::string user, std::string pass, std::string host)
      : PasswordAuth("PLAIN", std::move(user), std::move(pass), std::move(host)) {}
  Result<std::string> Next(std::string_view) override { return LocalRefusal("mail: unexpected AUTH PLAIN challenge"); }

 private:
  std::optional<std::string> Initial() const override { return std::string("\0", 1) + user_ + '\0' + pass_; }
};

// LOGIN: the server asks for the user name and then the password.
class LoginAuth : public PasswordAuth {
 public:
  LoginAuth(std::string user, std::string pass, std::string host)
      : PasswordAuth("LOGIN", std::move(user), std::move(pass), std::move(host)) {}
  // Servers word the prompts differently ("Username:", "User Name\0",
  // "Password\0"): NULs, white space and a trailing ":" do not count.
  Result<std::string> Next(std::string_view challenge) override {
    std::string key;
    for (char c : challenge) {
      if (c == '\0' || std::isspace(static_cast<unsigned char>(c))) continue;
      key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (!key.empty() && key.back() == ':') key.pop_back();
    if (key == "username") return user_;
    if (key == "password") return pass_;
    return LocalRefusal("mail: unexpected AUTH LOGIN challenge " + Quote(challenge));
  }

 private:
  std::optional<std::string> Initial() const override { return std::nullopt; }
};

}  // namespace

Error MailFailure(const Error& kind, std::string_view detail, const Error& cause) {
  std::vector<Error> causes{kind};
  if (cause) causes.push_back(cause);
  return Error::Wrapping(kind.message() + ": " + std::string(detail), std::move(causes));
}

bool IsLoopbackHost(std::string_view host_in) {
  const std::string host = ToLowerASCII(TrimSpace(host_in));
  if (host == "localhost") return true;
  std::string_view h = host;
  while (!h.empty() && h.front() == '[') h.remove_prefix(1);
  while (!h.empty() && h.back() == ']') h.remove_suffix(1);
  const std::string lit(h);
  in_addr a4{};
  if (::inet_pton(AF_INET, lit.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, lit.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
    return false;
  }
  return false;
}

Error ValidateEndpoint(std::string_view proto, std::string_view host, int port, std::string_view security) {
  if (TrimSpace(host).empty()) return MailFailure(ErrNoTransport, fmt::format("{} host is required", proto));
  if (port < 1 || port > 65535) {
    return MailFailure(ErrNoTransport, fmt::format("{} port {} is out of range", proto, port));
  }
  if (!ValidSMTPSecurity(security)) {
    return MailFailure(ErrNoTransport, fmt::format("unknown {} security {}", proto, Quote(security)));
  }
  if (security == "none" && !IsLoopbackHost(host)) {
    return MailFailure(ErrNoTransport, fmt::format("an unencrypted {} session is only allowed to a loopback host, not {}",
                                                   proto, Quote(host)));
  }
  return {};
}

Error ValidateSMTPConfig(const SMTPConfig& cfg) { return ValidateEndpoint("smtp", cfg.Host, cfg.Port, cfg.Security); }

Result<std::unique_ptr<SMTPTransport>> NewSMTPTransport(SMTPConfig cfg, TransportOptions opts) {
  DAZE_RETURN_IF_ERROR(ValidateSMTPConfig(cfg));
  if (!opts.Now) opts.Now = Now;
  return std::unique_ptr<SMTPTransport>(new SMTPTransport(std::move(cfg), std::move(opts)));
}

std::string SMTPTransport::Label() const { return "SMTP (" + cfg_.Host + ")"; }

Support SMTPTransport::Supports(std::string_view kind) const {
  if (kind == "company" || kind == "mailing-list") return {true, "", ""};
  if (kind == "individual") {
    return {false, "from_override_unsupported",
            "a shared SMTP credential sends only as its own mailbox; an individual sends through their personal "
            "mail account"};
  }
  return UnknownKind(kind);
}

ConnLimits ConnLimitsFor(const TransportOptions& opts) {
  const bool greeting = opts.GreetingLimit > Clock::duration::zero() && opts.GreetingLimit < kMailConnLimit;
  const Clock::duration first = greeting ? opts.GreetingLimit : kMailConnLimit;
  return ConnLimits{first, Clock::now() + first, greeting};
}

Clock::duration FirstDeadline(const ConnLimits& l) {
  // Without a greeting limit the session's deadline starts after connecting.
  return l.Greeting ? l.GreetingBy - Clock::now() : kMailConnLimit;
}

Result<std::unique_ptr<SMTPClient>> SMTPTransport::Dial(const Context& ctx) {
  const std::string addr = JoinHostPort(cfg_.Host, cfg_.Port);
  const ConnLimits limits = ConnLimitsFor(opts_);
  auto conn = Conn::Dial(ctx, cfg_.Host, cfg_.Port, limits.Connect);
  if (!conn.ok()) return MailFailure(ErrTransient, "connect to " + addr + ": " + conn.error().message(), conn.error());
  (*conn)->SetDeadline(FirstDeadline(limits));
  const TLSSettings tls{cfg_.Host, cfg_.InsecureSkipVerify, opts_.TrustFile};
  if (cfg_.Security == "implicit_tls") {
    if (Error e = (*conn)->StartTLS(tls)) {
      return MailFailure(TLSFailureKind(e), "tls handshake with " + addr + ": " + e.message(), e);
    }
  }
  auto client = SMTPClient::Open(std::move(*conn));
  if (!client.ok()) {
    return MailFailure(ErrTransient, "smtp greeting from " + addr + ": " + client.error().message(), client.error());
  }
  SMTPClient& c = **client;
  if (limits.Greeting) c.SetDeadline(kMailConnLimit);
  if (Error e = c.Hello("localhost")) {
    c.Close();
    return ClassifySMTP(e, false, {cfg_.Username});
  }
  if (cfg_.Security == "starttls") {
    if (!c.Extension("STARTTLS")) {
      c.Close();
      return MailFailure(ErrFromRefused, addr + " does not offer STARTTLS");
    }
    if (Error e = c.StartTLS(tls)) {
      c.Close();
      return MailFailure(TLSFailureKind(e), "starttls with " + addr + ": " + e.message(), e);
    }
  }
  if (!cfg_.Username.empty()) {
    if (Error e = Authenticate(c)) {
      c.Close();
      return e;
    }
  }
  return std::move(*client);
}

Error SMTPTransport::Authenticate(SMTPClient& c) {
  std::string advertised;
  c.Extension("AUTH", &advertised);
  std::string upper = advertised;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::unique_ptr<SASLMechanism> mech;
  if (upper.find("PLAIN") != std::string::npos) {
    mech = std::make_unique<PlainAuth>(cfg_.Username, cfg_.Password, cfg_.Host);
  } else if (upper.find("LOGIN") != std::string::npos) {
    mech = std::make_unique<LoginAuth>(cfg_.Username, cfg_.Password, cfg_.Host);
  } else {
    return MailFailure(ErrFromRefused,
                       cfg_.Host + " offers no supported authentication mechanism (" + Quote(advertised) + ")");
  }
  Error e = c.Auth(*mech);
  if (!e) return {};
  const ReplyParts p = SMTPErrorParts(e);
  const std::string text = SanitizeRemote(p.text, {cfg_.Username});
  if (p.code >= 1 && p.code <= 499) {
    return MailFailure(ErrTransient,
                       fmt::format("{} could not check the stored credential right now ({} {})", cfg_.Host, p.code, text));
  }
  // No reply at all (the connection broke or timed out): nothing was said
  // about the credential, so the attempt may be repeated.
  if (p.code == 0 && !Is(e, ErrLocalAuth())) {
    return MailFailure(ErrTransient,
                       fmt::format("{} could not check the stored credential right now ({})", cfg_.Host, text), e);
  }
  // A refusal of our own mechanism (no TLS for the password, a challenge
  // it does not know) is no verdict on the credential.
  const Error& kind = p.code == 0 ? ErrFromRefused : ErrAuthFailed;
  return MailFailure(kind, fmt::format("{} rejected the stored credential ({} {})", cfg_.Host,
                                       EnhancedOr(p.enhanced, p.code), text));
}

Error SMTPTransport::Verify(const Context& ctx, const Address& probe) {
  const std::string given(TrimSpace(probe.Email));
  auto ascii = ASCIIDomain(given);
  if (!ascii.ok()) return ascii.error();
  auto client = Dial(ctx);
  if (!client.ok()) return client.error();
  SMTPClient& c = **client;
  const bool utf8 = c.Extension("SMTPUTF8");
  const std::string from = utf8 ? given : *ascii;
  if (from.empty()) {
    c.Close();
    return {};
  }
  if (Error e = utf8 ? Error() : CheckASCIILocalPart(given, cfg_.Host)) {
    c.Close();
    return e;
  }
  if (Error e = c.Mail(from)) {
    c.Close();
    return ClassifySMTP(e, true, {from});
  }
  const std::string rcpt = ValidEmail(cfg_.Username) ? std::string(TrimSpace(cfg_.Username)) : from;
  if (Error e = c.Rcpt(rcpt)) {
    (void)c.Reset();
    c.Close();
    return {};
  }
  if (Error e = c.Reset()) {
    c.Close();
    return ClassifySMTP(e, false, {from, rcpt, cfg_.Username});
  }
  c.Close();
  return {};
}

Error SMTPTransport::Send(const Context& ctx, const Message& msg, Receipt* receipt) {
  Message sent;
  return SendAs(ctx, msg, receipt, &sent);
}

namespace {

// The text of a failure after its kind ("mail: permanent transport
// failure: "): what a refused recipient's detail says.
std::string FailureDetail(const Error& e, const Error& kind) {
  const std::string text = e.message();
  const std::string prefix = kind.message() + ": ";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// A recipient refused for good before the server hears of it.
RecipientError RefusedHere(const Address& to, const Error& why) {
  return RecipientError{NormalizeEmail(to.Email), "", true, FailureDetail(why, ErrPermanent)};
}

}  // namespace

Error SMTPTransport::SendAs(const Context& ctx, const Message& msg, Receipt* receipt, Message* sent) {
  *receipt = Receipt{};
  auto mime = BuildMIME(msg);
  if (!mime.ok()) return MailFailure(ErrPermanent, mime.error().message(), mime.error());
  // A message that went out before goes as it is to its Envelope; any other
  // message to its To, which then names only the recipients the server took.
  const bool again = msg.Envelope.has_value();
  const std::vector<Address>& to = again ? *msg.Envelope : msg.To;
  // The sender's addresses must all have an ASCII form; a recipient without
  // one is refused on its own, and the others are still sent to.
  Message ascii = msg;
  DAZE_RETURN_IF_ERROR(ToASCIIDomain(&ascii.From));
  if (ascii.ReplyTo && !TrimSpace(ascii.ReplyTo->Email).empty()) DAZE_RETURN_IF_ERROR(ToASCIIDomain(&*ascii.ReplyTo));
  std::vector<Address> ascii_to = to;
  std::vector<std::optional<RecipientError>> refused(to.size());
  for (size_t i = 0; i < to.size(); ++i) {
    if (Error e = ToASCIIDomain(&ascii_to[i])) refused[i] = RefusedHere(to[i], e);
  }
  if (again) {
    // The names the message carries: in the form it went out in before.
    for (Address& a : ascii.To) (void)ToASCIIDomain(&a);
  } else {
    ascii.To = ascii_to;
  }
  Receipt r;
  r.Provider = "smtp";
  auto every_refused = [&] {
    bool permanent = true;
    for (const RecipientError& re : r.Rejected) permanent = permanent && re.Permanent;
    *receipt = std::move(r);
    return MailFailure(permanent ? ErrPermanent : ErrTransient, "every recipient was refused");
  };
  auto refused_here = [&] {
    for (const std::optional<RecipientError>& re : refused) {
      if (re) r.Rejected.push_back(*re);
    }
    return every_refused();
  };
  // No recipient is left to ask the server about.
  auto none_left = [&] {
    return !to.empty() && std::all_of(refused.begin(), refused.end(), [](const auto& re) { return re.has_value(); });
  };
  if (none_left()) return refused_here();
  auto client = Dial(ctx);
  if (!client.ok()) return client.error();
  SMTPClient& c = **client;
  struct Closer {
    SMTPClient& c;
    ~Closer() { c.Close(); }
  } closer{c};

  // Without SMTPUTF8 the server takes addresses in ASCII only, on the
  // envelope and in the headers alike: a sender whose local part has no
  // ASCII form is refused before anything is sent, such a recipient on its
  // own.
  const bool utf8 = c.Extension("SMTPUTF8");
  if (!utf8) {
    DAZE_RETURN_IF_ERROR(CheckASCIILocalPart(msg.From.Email, cfg_.Host));
    if (msg.ReplyTo) DAZE_RETURN_IF_ERROR(CheckASCIILocalPart(msg.ReplyTo->Email, cfg_.Host));
    for (size_t i = 0; i < to.size(); ++i) {
      if (refused[i]) continue;
      if (Error e = CheckASCIILocalPart(to[i].Email, cfg_.Host)) refused[i] = RefusedHere(to[i], e);
    }
  }
  if (none_left()) return refused_here();
  // The addresses as the server is given them.
  Message out = utf8 ? msg : ascii;
  const std::vector<Address>& envelope = utf8 ? to : ascii_to;

  r.AcceptedAt = opts_.Now();

  const std::string from(TrimSpace(out.From.Email));
  if (Error e = c.Mail(from)) return ClassifySMTP(e, true, {from, cfg_.Username});

  // A new message names only the recipients the server took: one refused
  // here or at RCPT is not listed as if it had got the mail.
  std::vector<Address> took;
  std::vector<std::string> known{from};
  for (size_t i = 0; i < to.size(); ++i) {
    if (refused[i]) {
      r.Rejected.push_back(*refused[i]);
      continue;
    }
    const std::string addr(TrimSpace(envelope[i].Email));
    if (Error e = c.Rcpt(addr)) {
      const ReplyParts p = SMTPErrorParts(e);
      r.Rejected.push_back(RecipientError{NormalizeEmail(to[i].Email), EnhancedOr(p.enhanced, p.code),
                                          p.code >= 500, SanitizeRemote(p.text, {addr, from})});
      continue;
    }
    r.Accepted.push_back(NormalizeEmail(to[i].Email));
    took.push_back(envelope[i]);
    known.push_back(addr);
  }
  if (r.Accepted.empty()) return every_refused();
  if (again) {
    out.Envelope = std::move(took);
    if (!utf8) mime = BuildMIME(out);
  } else if (!utf8 || took.size() != to.size()) {
    out.To = std::move(took);
    mime = BuildMIME(out);
  }
  if (!mime.ok()) return MailFailure(ErrPermanent, mime.error().message(), mime.error());
  *sent = out;
  if (Error e = c.Data()) return ClassifySMTP(e, false, known);
  if (Error e = c.WriteData(*mime)) {
    return MailFailure(ErrTransient, "write message body: " + SanitizeRemote(e.message(), known));
  }
  if (Error e = c.EndData()) return ClassifySMTP(e, false, known);
  const bool some_rejected = !r.Rejected.empty();
  *receipt = std::move(r);
  return some_rejected ? ErrSomeRejected : Error();
}

}  // namespace daze::mail
