// Tests of the SMTP transport against a real local server: config refusals, sending and
// recipients, authentication, TLS, failure classes, international addresses, time limits.
#include "services/mail/smtp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "services/mail/address.h"
#include "services/mail/mime.h"
#include "services/mail/smtp_client.h"
#include "services/mail/smtp_imap.h"
#include "testlib/mailtest/mailtest.h"

namespace daze::mail {
namespace {

using mailtest::SMTPServer;

// The port follows the security mode, and the host is "localhost" because the test certificate
// names it. Tests that need another host, user or check change the returned copy.
SMTPConfig Config(const SMTPServer& s, std::string security = "starttls") {
  return SMTPConfig{"localhost", security == "implicit_tls" ? s.tls_port() : s.port(), security,
                    mailtest::kUser, mailtest::kPassword, false};
}

// The trust file is a parameter of its own, so that a test can pair a server with a CA that did
// not sign its certificate.
std::unique_ptr<SMTPTransport> Transport(const SMTPConfig& cfg, const std::string& trust) {
  auto t = NewSMTPTransport(cfg, {.Now = {}, .TrustFile = trust});
  EXPECT_TRUE(t.ok()) << t.error().message();
  return std::move(*t);
}

// Everything but recipients and body is fixed, so tests can build the expected bytes again. The
// attachment has lines made only of dots, which are special while a message is sent over SMTP.
Message SmtpMail(std::vector<std::string> to, std::string body = "Hallo,\nanbei das Protokoll.\n") {
  Message m;
  m.From = {"Büro Muster", mailtest::kUser};
  for (auto& a : to) m.To.push_back({"", a});
  m.Subject = "Protokoll Nr. 7";
  m.TextBody = std::move(body);
  m.MessageID = "<p7@example.com>";
  m.Date = {SysTime(std::chrono::seconds(1'780'000'000)), std::chrono::minutes(60)};
  m.Attachments.push_back({"protokoll.pdf", "application/pdf", std::string("%PDF-1.7\n.\n..\n")});
  return m;
}

std::vector<std::string> Commands(const SMTPServer& s, std::string_view cmd) {
  std::vector<std::string> out;
  for (const json::Value& e : s.Events()) {
    // One entry per matching event, in the order of the log: the mechanism if the event has one,
    // else the address, else an empty string. So "AUTH" gives mechanisms, "RCPT" gives addresses,
    // and for "RSET" only the number of entries tells something.
    if (e["cmd"].string_or("") == cmd) out.emplace_back(e["mechanism"].string_or(e["addr"].string_or("")));
  }
  return out;
}

TEST(SMTPConfigCheck, Refusals) {
  struct Case {
    SMTPConfig cfg;
    std::string err;  // empty: accepted
  } cases[] = {
      {{" ", 587, "starttls"}, "mail: no transport configured: smtp host is required"},
      {{"mail.example.com", 0, "starttls"}, "mail: no transport configured: smtp port 0 is out of range"},
      {{"mail.example.com", 65536, "starttls"}, "mail: no transport configured: smtp port 65536 is out of range"},
      {{"mail.example.com", 25, "starttls"}, ""},
      {{"mail.example.com", 465, "implicit_tls"}, ""},
      {{"mail.example.com", 587, "none"},
       "mail: no transport configured: an unencrypted smtp session is only allowed to a loopback host, not "
       "\"mail.example.com\""},
      {{"mail.example.com", 587, ""}, "mail: no transport configured: unknown smtp security \"\""},
      {{"mail.example.com", 587, "STARTTLS"}, "mail: no transport configured: unknown smtp security \"STARTTLS\""},
      {{" LocalHost ", 25, "none"}, ""},
      {{"127.0.0.2", 25, "none"}, ""},
      {{"::1", 25, "none"}, ""},
      {{"[::1]", 25, "none"}, ""},
      {{"::ffff:127.0.0.1", 25, "none"}, ""},
      {{"10.0.0.1", 25, "none"},
       "mail: no transport configured: an unencrypted smtp session is only allowed to a loopback host, not "
       "\"10.0.0.1\""},
      {{"localhost.example.com", 25, "none"},
       "mail: no transport configured: an unencrypted smtp session is only allowed to a loopback host, not "
       "\"localhost.example.com\""},
  };
  for (const Case& c : cases) {
    const Error e = ValidateSMTPConfig(c.cfg);
    if (c.err.empty()) {
      EXPECT_FALSE(e) << c.cfg.Host << ": " << e.message();
      continue;
    }
    EXPECT_EQ(e.message(), c.err);
    EXPECT_TRUE(Is(e, ErrNoTransport));
    // The constructor applies the same check, so no transport can exist with a config that was
    // refused.
    EXPECT_FALSE(NewSMTPTransport(c.cfg).ok());
  }
}

TEST(SMTPTransport, NameLabelAndSupports) {
  auto t = NewSMTPTransport({"mail.example.com", 587, "starttls", "u", "p", false});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->Name(), "smtp");
  EXPECT_EQ((*t)->Label(), "SMTP (mail.example.com)");
  EXPECT_TRUE((*t)->Supports("company").OK);
  EXPECT_TRUE((*t)->Supports("mailing-list").OK);
  // A known kind that this transport cannot serve and an unknown kind are both refused, but with
  // different codes, so a caller can tell them apart.
  const Support ind = (*t)->Supports("individual");
  EXPECT_FALSE(ind.OK);
  EXPECT_EQ(ind.Code, "from_override_unsupported");
  EXPECT_EQ((*t)->Supports("robot"), (Support{false, "unknown_kind", "unknown sender identity \"robot\""}));
}

TEST(SMTPClient, DotStuffing) {
  // The lines ".", ".x", "x." and ".." become "..", "..x", "x." and "...": a dot is added only
  // where a line starts with one. Without it the server would take the lone dot as the end of the
  // message.
  EXPECT_EQ(DotStuff(".\r\n.x\r\nx.\r\n..\r\n"), "..\r\n..x\r\nx.\r\n...\r\n");
  // A missing final line break is added, so that the closing dot of DATA stands on a line of its
  // own.
  EXPECT_EQ(DotStuff("a"), "a\r\n");
}

TEST(SMTPTransport, SendsOneMessageAndSettlesEachRecipient) {
  auto server = SMTPServer::Start({.rcpt = {{"b@example.com", "550 5.1.1 <b@example.com>: no such user here"}}});
  ASSERT_TRUE(server.ok()) << server.error().message();
  SMTPServer& s = **server;
  // A fixed clock makes AcceptedAt comparable. It is captured by reference and declared before the
  // transport, so it outlives it.
  const SysTime fixed = SysTime(std::chrono::seconds(1'790'000'000));
  auto t = NewSMTPTransport(Config(s), {.Now = [&] { return fixed; }, .TrustFile = s.ca_file()});
  ASSERT_TRUE(t.ok());
  // The body has a lone dot, a line starting with a dot and a letter outside ASCII; the first
  // recipient is in mixed case. Each of these has its check below.
  Message msg = SmtpMail({"A@Example.com", "b@example.com", "c@example.com"}, "Zeile\n.\n.x\nü\n");
  Receipt r;
  const Error e = (*t)->Send(Context::Background(), msg, &r);
  EXPECT_EQ(e, ErrSomeRejected);
  EXPECT_EQ(r.Provider, "smtp");
  EXPECT_EQ(r.AcceptedAt, fixed);
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"a@example.com", "c@example.com"}));
  ASSERT_EQ(r.Rejected.size(), 1u);
  // The enhanced code is split off the reply, a 5xx counts as permanent, and the address that the
  // server repeated is blanked out of the detail.
  EXPECT_EQ(r.Rejected[0], (RecipientError{"b@example.com", "5.1.1", true, "<[address redacted]>: no such user here"}));
  // Plain SMTP files no copy, so the field stays empty, which differs from both "saved" and
  // "failed".
  EXPECT_EQ(r.Copy, "");

  // The refused recipient is not named in the message the others got.
  Message took = msg;
  took.To.erase(took.To.begin() + 1);
  const auto stored = s.Messages();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, BuildMIME(took).value());
  // The dots arrive as single dots: the doubling is undone by the server and must not be visible
  // in the stored message.
  EXPECT_NE(stored[0].bytes.find("\r\nZeile\r\n.\r\n.x\r\n"), std::string::npos);
  EXPECT_EQ(stored[0].envelope["to"].size(), 2u);
  // Searched as encoded JSON, so the checks do not depend on where in the list an option stands.
  const std::string options = json::Encode(stored[0].envelope["options"]).value();
  EXPECT_NE(options.find("BODY=8BITMIME"), std::string::npos) << options;
  EXPECT_NE(options.find("SMTPUTF8"), std::string::npos) << options;
  // The server offers PLAIN and LOGIN; PLAIN is taken, and one login is enough.
  EXPECT_EQ(Commands(s, "AUTH"), std::vector<std::string>{"PLAIN"});
}

TEST(SMTPTransport, EveryRecipientRefused) {
  struct Case {
    std::string second;
    // The class of the whole send. The first recipient is refused for good in both cases, so the
    // second decides: one temporary refusal is enough to make the send worth another try, and only
    // when all are permanent is the result permanent.
    Error kind;
    // The enhanced code where the reply has one, otherwise the three-digit reply code, as in
    // "550".
    std::string code;
  } cases[] = {
      {"450 4.2.1 mailbox busy", ErrTransient, "4.2.1"},
      {"550 no such user", ErrPermanent, "550"},
  };
  for (const Case& c : cases) {
    auto server = SMTPServer::Start(
        {.rcpt = {{"a@example.com", "550 5.1.1 no such user"}, {"b@example.com", c.second}}});
    ASSERT_TRUE(server.ok()) << server.error().message();
    auto t = Transport(Config(**server), (*server)->ca_file());
    Receipt r;
    const Error e = t->Send(Context::Background(), SmtpMail({"a@example.com", "b@example.com"}), &r);
    EXPECT_TRUE(Is(e, c.kind)) << e.message();
    EXPECT_EQ(e.message(), c.kind.message() + ": every recipient was refused");
    EXPECT_TRUE(r.Accepted.empty());
    ASSERT_EQ(r.Rejected.size(), 2u);
    EXPECT_EQ(r.Rejected[1].Code, c.code);
    // With nobody left to deliver to, the client must stop before DATA.
    EXPECT_TRUE(Commands(**server, "DATA-command").empty()) << "no DATA after every refusal";
    EXPECT_TRUE((*server)->Messages().empty());
  }
}

TEST(SMTPTransport, RefusedSender) {
  struct Case {
    std::string reply;
    // A 5xx to MAIL means that this sender is not allowed, which has a kind of its own; a 4xx says
    // nothing about the address and is only transient.
    Error kind;
    std::string text;
  } cases[] = {
      {"553 5.7.1 sender not owned by user", ErrFromRefused,
       "mail: server refused the From address: server refused the sender address (5.7.1 [redacted] not owned by "
       "user)"},
      {"421 4.3.0 try again later", ErrTransient, "mail: transient transport failure: 4.3.0 try again later"},
  };
  for (const Case& c : cases) {
    auto server = SMTPServer::Start({.mail = {{mailtest::kUser, c.reply}}});
    ASSERT_TRUE(server.ok()) << server.error().message();
    auto t = Transport(Config(**server), (*server)->ca_file());
    Receipt r;
    const Error e = t->Send(Context::Background(), SmtpMail({"a@example.com"}), &r);
    EXPECT_TRUE(Is(e, c.kind)) << e.message();
    EXPECT_EQ(e.message(), c.text);
    // A refused sender ends the send before any recipient is settled, so the receipt stays as it
    // was.
    EXPECT_EQ(r.Provider, "");
  }
}

TEST(SMTPTransport, Authentication) {
  struct Case {
    std::string name;
    mailtest::SMTPOptions opts;
    std::string user;
    Error kind;          // nil: success
    std::string text;    // expected error text
    // The whole list of AUTH attempts. It also shows that a refused PLAIN is not followed by a
    // second attempt with LOGIN, and that without a user name there is no attempt.
    std::vector<std::string> mechanisms;
  } cases[] = {
      {"both offered", {}, mailtest::kUser, {}, "", {"PLAIN"}},
      {"login in lower case", {.auth = "login-lower"}, mailtest::kUser, {}, "", {"LOGIN"}},
      {"no user name", {}, "", {}, "", {}},
      {"no mechanism", {.auth = "none"}, mailtest::kUser, ErrFromRefused,
       "mail: server refused the From address: localhost offers no supported authentication mechanism (\"\")", {}},
      {"credential refused",
       {.auth_reply = "535 5.7.8 Authentication credentials invalid"},
       mailtest::kUser,
       ErrAuthFailed,
       "mail: authentication failed: localhost rejected the stored credential (5.7.8 Authentication credentials "
       "invalid)",
       {"PLAIN"}},
      {"credential not checkable",
       {.auth_reply = "454 4.7.0 Temporary authentication failure"},
       mailtest::kUser,
       ErrTransient,
       "mail: transient transport failure: localhost could not check the stored credential right now (454 "
       "Temporary authentication failure)",
       {"PLAIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = SMTPServer::Start(c.opts);
    ASSERT_TRUE(server.ok()) << server.error().message();
    SMTPConfig cfg = Config(**server);
    // Only the user name changes; the password stays set, so the case without a name shows that
    // the name alone decides whether to log in.
    cfg.Username = c.user;
    auto t = Transport(cfg, (*server)->ca_file());
    const Error e = t->Verify(Context::Background(), Address{});
    // An Error without a value tests as false, which the table uses for success.
    if (!c.kind) {
      EXPECT_FALSE(e) << e.message();
    } else {
      EXPECT_TRUE(Is(e, c.kind)) << e.message();
      EXPECT_EQ(e.message(), c.text);
      // Checked for each failure, as these texts are shown to people and may be logged.
      EXPECT_EQ(e.message().find(mailtest::kPassword), std::string::npos);
    }
    EXPECT_EQ(Commands(**server, "AUTH"), c.mechanisms);
    EXPECT_TRUE(Commands(**server, "MAIL").empty()) << "an empty probe only connects and logs in";
  }
}

TEST(SMTPTransport, TransportSecurity) {
  // A server without STARTTLS must end the attempt. Going on unencrypted would send the password
  // in the clear.
  auto plain_only = SMTPServer::Start({.starttls = false});
  ASSERT_TRUE(plain_only.ok()) << plain_only.error().message();
  {
    auto t = Transport(Config(**plain_only), (*plain_only)->ca_file());
    const Error e = t->Verify(Context::Background(), Address{});
    EXPECT_TRUE(Is(e, ErrFromRefused)) << e.message();
    EXPECT_EQ(e.message(), fmt::format("mail: server refused the From address: localhost:{} does not offer STARTTLS",
                                       (*plain_only)->port()));
  }
  auto server = SMTPServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  SMTPServer& s = **server;
  {
    auto t = Transport(Config(s, "implicit_tls"), s.ca_file());
    Receipt r;
    // Implicit TLS with the right CA is the positive case; the failures below then come from the
    // CA and not from the port or mode.
    EXPECT_FALSE(t->Send(Context::Background(), SmtpMail({"a@example.com"}), &r));
    EXPECT_EQ(s.Messages().size(), 1u);
  }
  for (const std::string security : {"starttls", "implicit_tls"}) {
    auto t = Transport(Config(s, security), s.other_ca_file());
    Receipt r;
    const Error e = t->Send(Context::Background(), SmtpMail({"a@example.com"}), &r);
    EXPECT_TRUE(Is(e, ErrCertificate)) << e.message();
    // The text names the step in which the certificate was seen, which differs by mode: after the
    // STARTTLS command, or at the very start of the connection.
    const std::string phase = security == "starttls" ? "starttls with " : "tls handshake with ";
    EXPECT_EQ(e.message().rfind("mail: server certificate not trusted: " + phase, 0), 0u) << e.message();
    EXPECT_NE(e.message().find("certificate verify failed"), std::string::npos) << e.message();

    // The same wrong CA as above, but with the check switched off, must connect. This shows that
    // the certificate was the only obstacle.
    SMTPConfig skip = Config(s, security);
    skip.InsecureSkipVerify = true;
    EXPECT_FALSE(Transport(skip, s.other_ca_file())->Verify(Context::Background(), Address{}));
  }
  // The certificate names localhost and 127.0.0.1, not another name.
  SMTPConfig other_name = Config(s);
  other_name.Host = "127.0.0.2";
  const Error e = Transport(other_name, s.ca_file())->Verify(Context::Background(), Address{});
  EXPECT_TRUE(Is(e, ErrTransient)) << e.message();
}

// The class of every failure the real servers can be made to produce, and
// with it whether the dispatch worker tries again (only a transient failure
// is retried): a refused credential and a certificate that does not pass are
// permanent, each with its own message.
TEST(SMTPTransport, FailureClassesOfRepliesAndTLS) {
  struct Case {
    std::string name;
    mailtest::SMTPOptions opts;
    // The defaults describe the usual setup, but the cases are filled by position, so each one
    // that sets a later field repeats them. A new field in the middle shifts the values of all
    // cases.
    std::string security = "starttls";
    std::string host = "localhost";
    bool other_ca = false;  // trust a CA that signed nothing the server shows
    bool verify = false;    // Verify with the sender as probe, else Send
    Error kind;
    std::string text;  // the whole text, or its start when it ends in "..."
    // Stated per case and not derived from kind, so that a change of class which would alter
    // retries has to be made here knowingly.
    bool retried;
  } cases[] = {
      {"credential refused", {.auth_reply = "535 5.7.8 Authentication credentials invalid"}, "starttls", "localhost",
       false, true, ErrAuthFailed,
       "mail: authentication failed: localhost rejected the stored credential (5.7.8 Authentication credentials "
       "invalid)",
       false},
      {"mechanism too weak", {.auth_reply = "534 5.7.9 Authentication mechanism is too weak"}, "starttls",
       "localhost", false, false, ErrAuthFailed,
       "mail: authentication failed: localhost rejected the stored credential (5.7.9 Authentication mechanism is too "
       "weak)",
       false},
      {"credential not checkable now", {.auth_reply = "454 4.7.0 Temporary authentication failure"}, "starttls",
       "localhost", false, false, ErrTransient,
       "mail: transient transport failure: localhost could not check the stored credential right now (454 "
       "Temporary authentication failure)",
       true},
      {"sender refused", {.mail = {{mailtest::kUser, "553 5.7.1 sender not owned by user"}}}, "starttls",
       "localhost", false, false, ErrFromRefused,
       "mail: server refused the From address: server refused the sender address (5.7.1 [redacted] not owned by "
       "user)",
       false},
      {"sender deferred", {.mail = {{mailtest::kUser, "451 4.3.0 try again later"}}}, "starttls", "localhost", false,
       false, ErrTransient, "mail: transient transport failure: 4.3.0 try again later", true},
      {"recipient unknown", {.rcpt = {{"a@example.com", "550 5.1.1 no such user"}}}, "starttls", "localhost", false,
       false, ErrPermanent, "mail: permanent transport failure: every recipient was refused", false},
      {"recipient deferred", {.rcpt = {{"a@example.com", "450 4.2.1 mailbox busy"}}}, "starttls", "localhost", false,
       false, ErrTransient, "mail: transient transport failure: every recipient was refused", true},
      {"untrusted certificate after STARTTLS", {}, "starttls", "localhost", true, true, ErrCertificate,
       "mail: server certificate not trusted: starttls with localhost:{port}: tls: certificate verify failed: ...",
       false},
      {"untrusted certificate, implicit TLS", {}, "implicit_tls", "localhost", true, false, ErrCertificate,
       "mail: server certificate not trusted: tls handshake with localhost:{port}: tls: certificate verify "
       "failed: ...",
       false},
      // 127.1 reaches the server, whose certificate names localhost and 127.0.0.1.
      {"certificate for another name", {}, "implicit_tls", "127.1", false, true, ErrCertificate,
       "mail: server certificate not trusted: tls handshake with 127.1:{port}: tls: certificate verify failed: ...",
       false},
      {"nobody listening", {}, "implicit_tls", "127.0.0.2", false, false, ErrTransient,
       "mail: transient transport failure: connect to 127.0.0.2:{port}: ...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = SMTPServer::Start(c.opts);
    ASSERT_TRUE(server.ok()) << server.error().message();
    // The port is taken from the running server, then only the host is replaced. That is how
    // "127.1" reaches the same server under a name its certificate lacks.
    SMTPConfig cfg = Config(**server, c.security);
    cfg.Host = c.host;
    auto t = Transport(cfg, c.other_ca ? (*server)->other_ca_file() : (*server)->ca_file());
    Receipt r;
    // Both entry points are covered, since they must classify the same failure alike. The probe is
    // the sender's address, so that MAIL is reached and not only the login.
    const Error e = c.verify ? t->Verify(Context::Background(), Address{"", mailtest::kUser})
                             : t->Send(Context::Background(), SmtpMail({"a@example.com"}), &r);
    ASSERT_TRUE(e);
    EXPECT_TRUE(Is(e, c.kind)) << e.message();
    // An exact match in both directions: a permanent failure that also answers to ErrTransient
    // would be tried again.
    EXPECT_EQ(Is(e, ErrTransient), c.retried) << e.message();
    std::string want = c.text;
    // The port is only known at run time, so it is put into the expected text here; 6 is the
    // length of "{port}".
    if (size_t at = want.find("{port}"); at != std::string::npos) want.replace(at, 6, std::to_string(cfg.Port));
    // Three characters go off the end and the rest is compared as a prefix, because the tail comes
    // from the TLS library or the operating system.
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_EQ(e.message().substr(0, want.size()), want);
    } else {
      EXPECT_EQ(e.message(), want);
    }
    EXPECT_EQ(e.message().find(mailtest::kPassword), std::string::npos);
    // In none of the cases may a message have reached the server.
    EXPECT_TRUE((*server)->Messages().empty());
  }
}

// Addresses at internationalised domains: in ASCII form on the envelope and
// in the headers when the server does not announce SMTPUTF8, as written when
// it does; the receipt names them as given. A domain without an ASCII form is
// refused before the server is contacted.
TEST(SMTPTransport, InternationalisedDomains) {
  // The capitals show what is kept where: the receipt is in lower case, the SMTPUTF8 form is as
  // written, and the ASCII form keeps the "I" of the local part while the converted domain is in
  // lower case.
  Message msg = SmtpMail({"Info@Müller-Bau.at", "b@example.com"});
  msg.From = {"Büro", mailtest::kUser};
  // The ß tells the IDNA versions apart: 2008 encodes it as xn--strae-oqa, while the older mapping
  // would turn it into "ss" and so name a different domain.
  msg.ReplyTo = Address{"", "office@straße.de"};
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "SMTPUTF8" : "ASCII only");
    auto server = SMTPServer::Start({.smtputf8 = utf8});
    ASSERT_TRUE(server.ok()) << server.error().message();
    auto t = Transport(Config(**server), (*server)->ca_file());
    Receipt r;
    const Error e = t->Send(Context::Background(), msg, &r);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(r.Accepted, (std::vector<std::string>{"info@müller-bau.at", "b@example.com"}));
    const auto stored = (*server)->Messages();
    ASSERT_EQ(stored.size(), 1u);
    const std::string to = utf8 ? "Info@Müller-Bau.at" : "Info@xn--mller-bau-q9a.at";
    const json::Array* envelope_to = stored[0].envelope["to"].as_array();
    // Checked before the element access below, which has no bounds check of its own here.
    ASSERT_TRUE(envelope_to && envelope_to->size() == 2u);
    EXPECT_EQ((*envelope_to)[0].string_or(""), to);
    // Cut at the first empty line, so that a match can only come from the headers.
    const std::string head = stored[0].bytes.substr(0, stored[0].bytes.find("\r\n\r\n"));
    EXPECT_NE(head.find("\r\nTo: <" + to + ">, <b@example.com>\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find(utf8 ? "\r\nReply-To: <office@straße.de>\r\n" : "\r\nReply-To: <office@xn--strae-oqa.de>\r\n"),
              std::string::npos)
        << head;
    // The conversion is the one that WithASCIIDomains offers on its own, applied to the whole
    // message before it is built.
    if (!utf8) { EXPECT_EQ(stored[0].bytes, BuildMIME(WithASCIIDomains(msg).value()).value()); }
  }

  // A domain without an ASCII form: a sender is refused before the server
  // is contacted, a recipient on its own while the others are sent to.
  auto server = SMTPServer::Start({.smtputf8 = false});
  ASSERT_TRUE(server.ok()) << server.error().message();
  auto t = Transport(Config(**server), (*server)->ca_file());
  // A symbol that IDNA does not permit, a label that starts with a hyphen, and a label above the
  // DNS limit of 63 octets.
  for (const std::string& bad :
       std::vector<std::string>{"a@☃.at", "a@-müller.at", "a@" + std::string(80, 'x') + "ü.at"}) {
    SCOPED_TRACE(bad);
    // Left open after the colon, because the reason differs between the three domains.
    const std::string why = "the domain of " + Quote(bad) + " has no valid ASCII form (IDNA 2008: ";
    Message from_bad = SmtpMail({"b@example.com"});
    from_bad.From.Email = bad;
    Receipt r;
    Error e = t->Send(Context::Background(), from_bad, &r);
    EXPECT_TRUE(Is(e, ErrPermanent)) << e.message();
    EXPECT_EQ(e.message().rfind("mail: permanent transport failure: " + why, 0), 0u) << e.message();
    // The sender concerns the message as a whole, so the error alone carries the reason and no
    // recipient is marked as refused.
    EXPECT_TRUE(r.Accepted.empty() && r.Rejected.empty());
    EXPECT_TRUE((*server)->Events().empty()) << "refused before the server is contacted";

    // Here the sender is fine and the only recipient is bad: the reason moves from the error into
    // the recipient's entry, and the error has the general text.
    e = t->Send(Context::Background(), SmtpMail({bad}), &r);
    EXPECT_TRUE(Is(e, ErrPermanent)) << e.message();
    EXPECT_EQ(e.message(), "mail: permanent transport failure: every recipient was refused");
    ASSERT_EQ(r.Rejected.size(), 1u);
    EXPECT_TRUE(r.Rejected[0].Permanent);
    EXPECT_EQ(r.Rejected[0].Detail.rfind(why, 0), 0u) << r.Rejected[0].Detail;
    EXPECT_TRUE((*server)->Events().empty()) << "no recipient left to ask the server about";

    e = t->Send(Context::Background(), SmtpMail({bad, "b@example.com"}), &r);
    EXPECT_TRUE(Is(e, ErrSomeRejected)) << e.message();
    EXPECT_EQ(r.Accepted, std::vector<std::string>{"b@example.com"});
    ASSERT_EQ(r.Rejected.size(), 1u);
    EXPECT_EQ(r.Rejected[0].Email, NormalizeEmail(bad));
    // There is no code, since no server gave an answer; that sets such a refusal apart from one at
    // RCPT.
    EXPECT_EQ(r.Rejected[0].Code, "");
    EXPECT_TRUE(r.Rejected[0].Permanent);
    EXPECT_EQ(r.Rejected[0].Detail.rfind(why, 0), 0u) << r.Rejected[0].Detail;
    // The bad address was never put to the server.
    EXPECT_EQ(Commands(**server, "RCPT"), std::vector<std::string>{"b@example.com"});
    const auto stored = (*server)->Messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].bytes.find("\r\nTo: <b@example.com>\r\n"), std::string::npos) << stored[0].bytes;

    const Error v = t->Verify(Context::Background(), Address{"", bad});
    EXPECT_TRUE(Is(v, ErrPermanent)) << v.message();
    // The checks at the top of the loop need a server with an empty event log, and this one has
    // now taken a message. The transport is rebuilt after the swap, because port and CA file
    // belong to the new server.
    auto next = SMTPServer::Start({.smtputf8 = false});
    ASSERT_TRUE(next.ok()) << next.error().message();
    server = std::move(next);
    t = Transport(Config(**server), (*server)->ca_file());
  }
}

// A local part outside ASCII has no ASCII form: when the server announces no
// SMTPUTF8, a sender (From or Reply-To) with one is refused before MAIL,
// naming the address; a recipient is refused for good on its own, left out of
// the message, and the others are still sent to. When the server announces
// SMTPUTF8, the address goes out as written.
TEST(SMTPTransport, LocalPartsOutsideASCII) {
  struct Case {
    std::string name;
    std::function<void(Message*)> change;
    std::string address;  // the refused one
    // Picks the expectation: a recipient is refused alone, a sender or reply address stops the
    // whole message.
    bool recipient;
  } cases[] = {
      {"recipient", [](Message* m) { m->To.push_back({"Jürgen", "jürgen@müller-bau.at"}); }, "jürgen@müller-bau.at",
       true},
      {"sender", [](Message* m) { m->From = {"Büro", "büro@example.com"}; }, "büro@example.com", false},
      {"reply-to", [](Message* m) { m->ReplyTo = Address{"", "zoë@example.com"}; }, "zoë@example.com", false},
  };
  for (const Case& c : cases) {
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(c.name + (utf8 ? ", SMTPUTF8" : ", ASCII only"));
      Message msg = SmtpMail({"b@example.com"});
      c.change(&msg);
      auto server = SMTPServer::Start({.smtputf8 = utf8});
      ASSERT_TRUE(server.ok()) << server.error().message();
      auto t = Transport(Config(**server), (*server)->ca_file());
      Receipt r;
      const Error e = t->Send(Context::Background(), msg, &r);
      // The same sentence appears as the detail of a refused recipient or as the error text for a
      // sender, so it is built once.
      const std::string why = "the local part of " + Quote(c.address) + " is not ASCII and localhost announces no SMTPUTF8";
      if (utf8) {
        ASSERT_FALSE(e) << e.message();
        const auto stored = (*server)->Messages();
        ASSERT_EQ(stored.size(), 1u);
        const std::string head = stored[0].bytes.substr(0, stored[0].bytes.find("\r\n\r\n"));
        EXPECT_NE(head.find("<" + c.address + ">"), std::string::npos) << head;
        continue;
      }
      if (c.recipient) {
        EXPECT_TRUE(Is(e, ErrSomeRejected)) << e.message();
        EXPECT_EQ(r.Accepted, std::vector<std::string>{"b@example.com"});
        EXPECT_EQ(r.Rejected, (std::vector<RecipientError>{{NormalizeEmail(c.address), "", true, why}}));
        EXPECT_EQ(Commands(**server, "RCPT"), std::vector<std::string>{"b@example.com"});
        const auto stored = (*server)->Messages();
        ASSERT_EQ(stored.size(), 1u);
        // Only the ASCII tail of "jürgen@" is searched, which finds the address however the ü
        // might have been encoded.
        EXPECT_EQ(stored[0].bytes.find("rgen@"), std::string::npos) << stored[0].bytes;

        // Alone, it is every recipient: refused for good, nothing is sent.
        auto alone = SMTPServer::Start({.smtputf8 = false});
        ASSERT_TRUE(alone.ok()) << alone.error().message();
        Message only = msg;
        only.To.erase(only.To.begin());
        const Error a = Transport(Config(**alone), (*alone)->ca_file())->Send(Context::Background(), only, &r);
        EXPECT_TRUE(Is(a, ErrPermanent)) << a.message();
        EXPECT_EQ(a.message(), "mail: permanent transport failure: every recipient was refused");
        EXPECT_TRUE(r.Accepted.empty());
        EXPECT_EQ(r.Rejected, (std::vector<RecipientError>{{NormalizeEmail(c.address), "", true, why}}));
        EXPECT_TRUE(Commands(**alone, "MAIL").empty()) << "refused before MAIL";
        continue;
      }
      EXPECT_TRUE(Is(e, ErrPermanent)) << e.message();
      EXPECT_EQ(e.message(), "mail: permanent transport failure: " + why);
      EXPECT_TRUE(r.Accepted.empty());
      // The server is contacted here, because only its greeting exchange tells whether SMTPUTF8 is
      // announced, but the refusal comes before the mail transaction begins.
      EXPECT_TRUE(Commands(**server, "MAIL").empty()) << "refused before MAIL";
      EXPECT_TRUE((*server)->Messages().empty());
    }
  }

  // The probe of a connection test likewise.
  auto server = SMTPServer::Start({.smtputf8 = false});
  ASSERT_TRUE(server.ok()) << server.error().message();
  auto t = Transport(Config(**server), (*server)->ca_file());
  const Error v = t->Verify(Context::Background(), Address{"", "jürgen@example.com"});
  EXPECT_TRUE(Is(v, ErrPermanent)) << v.message();
  // The message has to name the address, so that the user knows which one to change.
  EXPECT_NE(v.message().find(Quote("jürgen@example.com")), std::string::npos) << v.message();
  EXPECT_TRUE(Commands(**server, "MAIL").empty());
}

TEST(SMTPTransport, VerifyProbes) {
  // The server refuses its own user as a recipient, which some do. Verify must pass all the same:
  // the probe goes through MAIL and RCPT, but only a refused sender counts against the account.
  auto server = SMTPServer::Start({.rcpt = {{mailtest::kUser, "550 5.1.1 no relay to self"}}});
  ASSERT_TRUE(server.ok()) << server.error().message();
  SMTPServer& s = **server;
  auto t = Transport(Config(s), s.ca_file());
  EXPECT_FALSE(t->Verify(Context::Background(), Address{"Büro", mailtest::kUser}));
  EXPECT_EQ(Commands(s, "MAIL"), std::vector<std::string>{mailtest::kUser});
  EXPECT_EQ(Commands(s, "RCPT"), std::vector<std::string>{mailtest::kUser});
  // RSET drops the open transaction, so the probe ends without a message being sent.
  EXPECT_EQ(Commands(s, "RSET").size(), 1u);
  EXPECT_TRUE(Commands(s, "DATA-command").empty());

  auto refused = SMTPServer::Start({.mail = {{"x@example.com", "550 5.7.1 not yours"}}});
  ASSERT_TRUE(refused.ok());
  // The counterpart: the same probe fails when the refusal comes at MAIL.
  const Error e = Transport(Config(**refused), (*refused)->ca_file())
                      ->Verify(Context::Background(), Address{"", "x@example.com"});
  EXPECT_TRUE(Is(e, ErrFromRefused)) << e.message();
}

TEST(SMTPTransport, ServerThatNeverGreets) {
  auto listener = mailtest::SilentListener::Start();
  ASSERT_TRUE(listener.ok());
  auto t = NewSMTPTransport({"127.0.0.1", (*listener)->port(), "none", "", "", false});
  ASSERT_TRUE(t.ok());
  // The listener accepts and stays silent, so the caller's 300 milliseconds have to reach down
  // into the wait for the greeting.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  Receipt r;
  const Error e = (*t)->Send(ctx, SmtpMail({"a@example.com"}), &r);
  cancel();
  EXPECT_TRUE(Is(e, ErrTransient)) << e.message();
  // Whichever limit ended the wait, it was not the 30 seconds of the session.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
}

// With a greeting limit (connection tests inside a request), a server that
// accepts and never greets is given up once it has passed, for SMTP and for
// the IMAP half alike; without the caller's context ending.
TEST(SMTPTransport, GreetingLimitEndsTheWaitForASilentServer) {
  auto listener = mailtest::SilentListener::Start();
  ASSERT_TRUE(listener.ok());
  // The context used below has no deadline, so this limit is what has to end the wait.
  const TransportOptions opts{.GreetingLimit = std::chrono::milliseconds(300)};
  auto smtp = NewSMTPTransport({"127.0.0.1", (*listener)->port(), "none", "", "", false}, opts);
  ASSERT_TRUE(smtp.ok());
  const Error e = (*smtp)->Verify(Context::Background(), Address{});
  EXPECT_TRUE(Is(e, ErrTransient)) << e.message();
  EXPECT_EQ(e.message(), fmt::format("mail: transient transport failure: smtp greeting from 127.0.0.1:{}: i/o timeout",
                                     (*listener)->port()));

  // The SMTP half gets a working server, so that Verify gets past it and the silent listener is
  // met by the IMAP half. No user name is set, so there is no login in the clear either.
  auto server = SMTPServer::Start({.starttls = false});
  ASSERT_TRUE(server.ok()) << server.error().message();
  auto both = NewSMTPIMAPTransport(
      {{"127.0.0.1", (*server)->port(), "none", "", "", false}, {"127.0.0.1", (*listener)->port(), "none", "Sent"}},
      opts);
  ASSERT_TRUE(both.ok()) << both.error().message();
  const Error i = (*both)->Verify(Context::Background(), Address{});
  EXPECT_TRUE(Is(i, ErrTransient)) << i.message();
  // "imap greeting" instead of "smtp greeting" shows which half gave up.
  EXPECT_EQ(i.message(), fmt::format("mail: transient transport failure: imap greeting from 127.0.0.1:{}: i/o timeout",
                                     (*listener)->port()));
}

TEST(SMTPTransport, CancelledAfterTheEndOfDataStillHearsTheAnswer) {
  // The server takes the message in full and holds back its answer until Release.
  auto server = SMTPServer::Start({.hold = true});
  ASSERT_TRUE(server.ok()) << server.error().message();
  SMTPServer& s = **server;
  auto t = Transport(Config(s), s.ca_file());
  auto [ctx, cancel] = WithCancel(Context::Background());
  Receipt r;
  Error e;
  // The thread has its own copy of the context, but shares e and r with the test; they are read
  // only after join.
  std::thread sender([&, ctx = ctx] { e = t->Send(ctx, SmtpMail({"a@example.com"}), &r); });
  // Polls with an upper limit, so that a sender which never gets as far fails the test instead of
  // hanging it. Cancelling earlier would test a different case, as the message would not yet be
  // complete.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !s.DataReceived() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(s.DataReceived());
  cancel();
  // Give a sender that wrongly gives up the time to do so.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Released only after the cancel, so the answer arrives when the context has already ended.
  s.Release();
  sender.join();
  // Once the data has ended, the server may have taken the message. Reporting a transient failure
  // now would lead to a retry and a second delivery, so the sender has to wait for the real
  // answer.
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(r.Accepted, std::vector<std::string>{"a@example.com"});
  EXPECT_EQ(s.Messages().size(), 1u);
}

TEST(SMTPTransport, NoAnswerToAuthIsTransient) {
  // The server holds back its reply to AUTH, so the 500 milliseconds of the context run out during
  // the login.
  auto server = SMTPServer::Start({.auth_hold = true});
  ASSERT_TRUE(server.ok()) << server.error().message();
  auto t = Transport(Config(**server), (*server)->ca_file());
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(500));
  const Error e = t->Verify(ctx, Address{});
  cancel();
  (*server)->Release();
  EXPECT_TRUE(Is(e, ErrTransient)) << e.message();
  // Silence says nothing about the account. The result must read as a credential that could not be
  // checked, not as one that was refused.
  EXPECT_FALSE(Is(e, ErrFromRefused)) << e.message();
  EXPECT_EQ(e.message().rfind("mail: transient transport failure: localhost could not check the stored credential "
                              "right now (",
                              0),
            0u)
      << e.message();
}

TEST(SMTPTransport, CancelledBeforeSendingFails) {
  auto server = SMTPServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  auto t = Transport(Config(**server), (*server)->ca_file());
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The context has ended before Send is called; unlike a cancel after the end of data, this must
  // stop the message.
  cancel();
  Receipt r;
  const Error e = t->Send(ctx, SmtpMail({"a@example.com"}), &r);
  EXPECT_TRUE(Is(e, ErrTransient)) << e.message();
  EXPECT_TRUE((*server)->Messages().empty());
}

TEST(SMTPTransport, MessageThatCannotBeBuilt) {
  // No server is started. A failed connection would be transient, so the permanent error below
  // shows that the message is checked first.
  auto t = NewSMTPTransport({"127.0.0.1", 1, "none", "", "", false});
  ASSERT_TRUE(t.ok());
  Message m = SmtpMail({"a@example.com"});
  // A line break in the subject would let the rest of it start a header line of its own.
  m.Subject = "two\nlines";
  Receipt r;
  const Error e = (*t)->Send(Context::Background(), m, &r);
  EXPECT_TRUE(Is(e, ErrPermanent));
  // The text of the builder is kept behind that of the class, which is why "mail:" occurs twice.
  EXPECT_EQ(e.message(), "mail: permanent transport failure: mail: subject must not contain a line break");
}

}  // namespace
}  // namespace daze::mail
