// Tests of the SMTP and IMAP transport against real local servers: config refusals, the
// copy in the sent mailbox, international domains, login, refused recipients, passwords.
#include "services/mail/smtp_imap.h"

#include <gtest/gtest.h>

#include <chrono>

#include "services/mail/imap_client.h"
#include "services/mail/mime.h"
#include "testlib/mailtest/mailtest.h"

namespace daze::mail {
namespace {

using mailtest::IMAPServer;
using mailtest::SMTPServer;

// A pointer stays null when its server did not start, which is why each test asserts `s.smtp &&
// s.imap` before it uses either.
struct Servers {
  std::unique_ptr<SMTPServer> smtp;
  std::unique_ptr<IMAPServer> imap;
};

// Failures are reported with EXPECT because the fatal ASSERT macros of gtest only work in
// functions that return void. A failed start is therefore recorded here, and the caller has to
// stop on the null pointer itself.
Servers Start(mailtest::SMTPOptions smtp = {}, mailtest::IMAPOptions imap = {}) {
  Servers s;
  auto a = SMTPServer::Start(std::move(smtp));
  EXPECT_TRUE(a.ok()) << a.error().message();
  if (a.ok()) s.smtp = std::move(*a);
  auto b = IMAPServer::Start(imap);
  EXPECT_TRUE(b.ok()) << b.error().message();
  if (b.ok()) s.imap = std::move(*b);
  return s;
}

// Both servers present certificates of their own test CA: the SMTP half
// trusts its CA through the trust file, the IMAP half skips the check
// unless it runs without TLS.
std::unique_ptr<SMTPIMAPTransport> Transport(const Servers& s, std::string imap_security = "starttls",
                                             std::string folder = "") {
  // Both server pointers are dereferenced below, so this must only be called once they are known
  // to be set.
  SMTPIMAPConfig cfg;
  cfg.SMTP = {"localhost", s.smtp->port(), "starttls", mailtest::kUser, mailtest::kPassword, false};
  // The port has to follow the security mode: "implicit_tls" goes to the server's TLS port, while
  // "starttls" starts on the plain one.
  cfg.IMAP = {"localhost", imap_security == "implicit_tls" ? s.imap->tls_port() : s.imap->port(), imap_security,
              folder, true};
  auto t = NewSMTPIMAPTransport(cfg, {.Now = {}, .TrustFile = s.smtp->ca_file()});
  EXPECT_TRUE(t.ok()) << t.error().message();
  return std::move(*t);
}

// Only the recipients vary. With the sender, id, date, text and attachment fixed, a test can call
// this again with the recipients it expects to be left and compare BuildMIME of the result byte
// for byte with what a server stored.
Message Mail(std::vector<std::string> to) {
  Message m;
  m.From = {"Anna Muster", mailtest::kUser};
  for (auto& a : to) m.To.push_back({"", a});
  m.Subject = "Rechnung 2026-0042";
  m.TextBody = "Guten Tag,\nanbei die Rechnung.\n";
  m.MessageID = "<r42@example.com>";
  // 2026-05-31 10:15:00 +0200, long before any append the test makes.
  m.Date = {SysTime(std::chrono::seconds(1'780'215'300)), std::chrono::minutes(120)};
  m.Attachments.push_back({"rechnung.pdf", "application/pdf", "%PDF-1.7\n"});
  return m;
}

TEST(IMAPConfigCheck, Refusals) {
  struct Case {
    IMAPConfig cfg;
    // Empty means that the config is accepted.
    std::string err;
  } cases[] = {
      {{"", 993, "implicit_tls"}, "mail: no transport configured: imap host is required"},
      {{"imap.example.com", 0, "implicit_tls"}, "mail: no transport configured: imap port 0 is out of range"},
      {{"imap.example.com", 65536, "starttls"}, "mail: no transport configured: imap port 65536 is out of range"},
      {{"imap.example.com", 993, ""}, "mail: no transport configured: unknown imap security \"\""},
      {{"10.0.0.1", 143, "none"},
       "mail: no transport configured: an unencrypted imap session is only allowed to a loopback host, not "
       "\"10.0.0.1\""},
      {{"[::1]", 143, "none"}, ""},
      {{"imap.example.com", 143, "starttls"}, ""},
  };
  for (const Case& c : cases) {
    const Error e = ValidateIMAPConfig(c.cfg);
    if (c.err.empty()) {
      EXPECT_FALSE(e) << e.message();
    } else {
      EXPECT_EQ(e.message(), c.err);
      // The text is for people, the kind is what callers match on, so both are pinned.
      EXPECT_TRUE(Is(e, ErrNoTransport));
    }
  }
  // The SMTP half is checked first.
  SMTPIMAPConfig both{{"10.0.0.1", 25, "none"}, {"", 0, ""}};
  auto t = NewSMTPIMAPTransport(both);
  ASSERT_FALSE(t.ok());
  // The IMAP half is invalid as well (empty host, port 0), so finding the smtp text shows that its
  // error was the one returned.
  EXPECT_NE(t.error().message().find("unencrypted smtp session"), std::string::npos);
}

TEST(SMTPIMAPTransport, NameLabelAndSupports) {
  auto t = NewSMTPIMAPTransport({{"smtp.example.com", 587, "starttls"}, {"imap.example.com", 993, "implicit_tls"}});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->Name(), "smtp_imap");
  EXPECT_EQ((*t)->Label(), "SMTP+IMAP (smtp.example.com)");
  // "individual" passes here, while the plain SMTP transport refuses it with
  // from_override_unsupported.
  for (const char* kind : {"individual", "company", "mailing-list"}) EXPECT_TRUE((*t)->Supports(kind).OK) << kind;
  EXPECT_EQ((*t)->Supports("").Code, "unknown_kind");
}

TEST(IMAPClient, DateTime) {
  // The instant is 08:15:00 UTC; the 120 minutes of offset give the local 10:15:00 and the zone
  // +0200.
  EXPECT_EQ(IMAPDateTime({SysTime(std::chrono::seconds(1'780'215'300)), std::chrono::minutes(120)}),
            "31-May-2026 10:15:00 +0200");
  // A negative offset that is not a whole hour: 330 minutes are 5 hours 30, so the zone reads
  // -0530, and midnight of 1 January 1970 falls back into the previous day, month and year.
  EXPECT_EQ(IMAPDateTime({SysTime(std::chrono::seconds(0)), std::chrono::minutes(-330)}),
            "31-Dec-1969 18:30:00 -0530");
}

TEST(SMTPIMAPTransport, CopyLandsInTheSentMailbox) {
  for (const std::string security : {"starttls", "implicit_tls"}) {
    SCOPED_TRACE(security);
    Servers s = Start();
    ASSERT_TRUE(s.smtp && s.imap);
    const Message msg = Mail({"a@example.com"});
    Receipt r;
    const Error e = Transport(s, security)->Send(Context::Background(), msg, &r);
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(r.Provider, "smtp_imap");
    EXPECT_EQ(r.Copy, "saved");
    EXPECT_EQ(s.smtp->Messages().size(), 1u);
    auto copies = s.imap->Copies("Sent");
    ASSERT_TRUE(copies.ok()) << copies.error().message();
    ASSERT_EQ(copies->size(), 1u);
    // \Seen is the only flag, so mail programs do not show the user's own sent message as unread.
    EXPECT_EQ((*copies)[0].flags, std::vector<std::string>{"\\Seen"});
    // The mailbox date is the date of the message, not the moment of the append. Clients that sort
    // by it would otherwise show a late copy in the wrong place.
    EXPECT_EQ((*copies)[0].at, msg.Date.At) << (*copies)[0].internal_date;
    EXPECT_EQ((*copies)[0].bytes, BuildMIME(msg).value());
  }
}

// The copy is the message as the server got it: with an internationalised
// domain and a server without SMTPUTF8, the ASCII form of the address.
TEST(SMTPIMAPTransport, CopyOfAMessageToAnInternationalisedDomain) {
  Servers s = Start({.smtputf8 = false});
  ASSERT_TRUE(s.smtp && s.imap);
  const Message msg = Mail({"info@müller-bau.at"});
  Receipt r;
  const Error e = Transport(s)->Send(Context::Background(), msg, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Copy, "saved");
  // The receipt keeps the address as the caller gave it, although the wire and the header carry
  // the ASCII form. Callers can match it against their own list without converting.
  EXPECT_EQ(r.Accepted, std::vector<std::string>{"info@müller-bau.at"});
  const auto sent = s.smtp->Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].bytes.find("\r\nTo: <info@xn--mller-bau-q9a.at>\r\n"), std::string::npos);
  auto copies = s.imap->Copies("Sent");
  ASSERT_TRUE(copies.ok()) << copies.error().message();
  ASSERT_EQ(copies->size(), 1u);
  // The reference is what the SMTP server stored, not BuildMIME(msg): msg still holds the ü form
  // and would give a different To line.
  EXPECT_EQ((*copies)[0].bytes, sent[0].bytes);
}

// Through a relay that rewrites the server's capabilities and records what
// the client says (a plain session: the host is a loopback address).
TEST(SMTPIMAPTransport, LoginAndTheSentFolder) {
  const std::string kNoSent =
      "mail: no transport configured: the imap server does not advertise a \\Sent mailbox; set the sent folder "
      "name on the mail account";
  struct Case {
    std::string name;
    mailtest::IMAPOptions imap;
    // Pairs of a text in the server's replies and its replacement. For example {" AUTH=PLAIN", ""}
    // removes the mechanism, which leaves the client only the LOGIN command.
    std::vector<std::pair<std::string, std::string>> rewrite;
    // Empty makes the client look for the mailbox marked \Sent; a name is used without a LIST.
    std::string folder;
    std::string copy;    // Copy after a send
    std::string verify;  // Verify's error text; empty: passes
    // Substrings that must, or must not, occur in what the client sent during Verify and Send
    // together.
    std::vector<std::string> said, not_said;
  } cases[] = {
      {"special-use listing", {}, {}, "", "saved", "",
       {"AUTHENTICATE PLAIN\r\n", "LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n", "APPEND \"Sent\" (\\Seen) "},
       {" LOGIN "}},
      {"no \\Sent and no folder", {.sent_special_use = false}, {}, "", "failed", kNoSent, {"LIST"}, {"APPEND"}},
      {"configured folder, trimmed, no lookup", {.sent_special_use = false}, {}, " Sent ", "saved", "",
       {"APPEND \"Sent\" "}, {"LIST"}},
      {"no SPECIAL-USE capability, LIST still marks \\Sent", {.special_use_cap = false}, {}, "", "saved", "",
       {"LIST \"\" \"*\"\r\n"}, {"RETURN (SPECIAL-USE)"}},
      {"AUTH=plain in lower case", {}, {{"AUTH=PLAIN", "AUTH=plain"}}, "", "saved", "", {"AUTHENTICATE PLAIN"},
       {" LOGIN "}},
      {"LOGIN only", {}, {{" AUTH=PLAIN", ""}}, "", "saved", "", {" LOGIN "}, {"AUTHENTICATE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Servers s = Start({}, c.imap);
    ASSERT_TRUE(s.smtp && s.imap);
    // The relay sits between client and IMAP server. It has to see plain text to rewrite and
    // record it, so the session below uses "none", which the config check allows because the host
    // is 127.0.0.1.
    auto relay = mailtest::Relay::Start(s.imap->port(), c.rewrite);
    ASSERT_TRUE(relay.ok()) << relay.error().message();
    SMTPIMAPConfig cfg;
    cfg.SMTP = {"localhost", s.smtp->port(), "starttls", mailtest::kUser, mailtest::kPassword, false};
    cfg.IMAP = {"127.0.0.1", (*relay)->port(), "none", c.folder, false};
    auto t = NewSMTPIMAPTransport(cfg, {.Now = {}, .TrustFile = s.smtp->ca_file()});
    ASSERT_TRUE(t.ok()) << t.error().message();
    const Error v = (*t)->Verify(Context::Background(), Address{"Anna", mailtest::kUser});
    EXPECT_EQ(v ? v.message() : "", c.verify);
    if (!c.verify.empty()) {
      EXPECT_TRUE(Is(v, ErrNoTransport));
    }
    Receipt r;
    // Send is tried even where Verify failed. It still succeeds then, because the message has gone
    // out by the time the copy is filed; a missing sent folder shows up only as Copy "failed".
    const Error e = (*t)->Send(Context::Background(), Mail({"a@example.com"}), &r);
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(r.Copy, c.copy);
    EXPECT_EQ(s.smtp->Messages().size(), 1u);
    auto copies = s.imap->Copies("Sent");
    ASSERT_TRUE(copies.ok()) << copies.error().message();
    EXPECT_EQ(copies->size(), c.copy == "saved" ? 1u : 0u);
    // Taken after both calls, so a forbidden command is caught in either session.
    const std::string said = (*relay)->ClientBytes();
    for (const std::string& w : c.said) EXPECT_NE(said.find(w), std::string::npos) << w << " in\n" << said;
    for (const std::string& w : c.not_said) EXPECT_EQ(said.find(w), std::string::npos) << w << " in\n" << said;
  }
}

TEST(SMTPIMAPTransport, RefusedRecipients) {
  Servers s = Start({.rcpt = {{"b@example.com", "550 5.1.1 no such user"}, {"c@example.com", "550 5.1.1 gone"}}});
  ASSERT_TRUE(s.smtp && s.imap);
  auto t = Transport(s);
  Receipt r;
  // b is refused and the other two are accepted, so the call reports a partial failure and still
  // files the copy.
  EXPECT_EQ(t->Send(Context::Background(), Mail({"a@example.com", "b@example.com", "d@example.com"}), &r),
            ErrSomeRejected);
  EXPECT_EQ(r.Provider, "smtp_imap");
  EXPECT_EQ(r.Copy, "saved");
  EXPECT_EQ(r.Rejected.size(), 1u);
  EXPECT_EQ(s.imap->Copies("Sent")->size(), 1u);

  // A fresh receipt, so that nothing from the send before can show in the fields checked below.
  Receipt none;
  const Error e = t->Send(Context::Background(), Mail({"b@example.com", "c@example.com"}), &none);
  EXPECT_TRUE(Is(e, ErrPermanent)) << e.message();
  // The provider is the SMTP half alone: with no recipient accepted there is no message to file,
  // and the IMAP half leaves no mark on the receipt.
  EXPECT_EQ(none.Provider, "smtp");
  EXPECT_EQ(none.Copy, "");
  EXPECT_EQ(none.Rejected.size(), 2u);
  EXPECT_EQ(s.imap->Copies("Sent")->size(), 1u) << "no copy of a message nobody got";
}

// A recipient refused at RCPT and one refused before it (its local part has
// no ASCII form and the server announces no SMTPUTF8) are both left out of
// the To of the message the others got, and of its copy, which is that
// message byte for byte.
TEST(SMTPIMAPTransport, TheMessageAndItsCopyNameOnlyTheRecipientsTheServerTook) {
  struct Case {
    std::string name;
    mailtest::SMTPOptions smtp;
    std::string refused;
  } cases[] = {
      {"refused with 550 at RCPT", {.rcpt = {{"b@example.com", "550 5.1.1 no such user"}}}, "b@example.com"},
      {"refused with 450 at RCPT", {.rcpt = {{"b@example.com", "450 4.2.2 mailbox over quota"}}}, "b@example.com"},
      {"refused before RCPT", {.smtputf8 = false}, "jürgen@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Servers s = Start(c.smtp);
    ASSERT_TRUE(s.smtp && s.imap);
    Receipt r;
    // The refused address stands between two accepted ones, so leaving it out has to keep the
    // order and separators of the rest intact.
    const Error e = Transport(s)->Send(Context::Background(), Mail({"a@example.com", c.refused, "d@example.com"}), &r);
    EXPECT_EQ(e, ErrSomeRejected) << e.message();
    EXPECT_EQ(r.Accepted, (std::vector<std::string>{"a@example.com", "d@example.com"}));
    EXPECT_EQ(r.Copy, "saved");
    const auto got = s.smtp->Messages();
    ASSERT_EQ(got.size(), 1u);
    // The expected bytes come from a message that never knew the refused address. A leftover
    // anywhere, not just in the To line, would make them differ.
    EXPECT_EQ(got[0].bytes, BuildMIME(Mail({"a@example.com", "d@example.com"})).value());
    auto copies = s.imap->Copies("Sent");
    ASSERT_TRUE(copies.ok()) << copies.error().message();
    ASSERT_EQ(copies->size(), 1u);
    EXPECT_EQ((*copies)[0].bytes, got[0].bytes);
  }
}

// A message that went out before goes once more, with an Envelope, to a
// recipient it had not reached: the server gets it byte for byte as then,
// its To unchanged, and the Sent folder keeps its one copy. A message with
// the same id that names others (another batch) is filed beside it.
TEST(SMTPIMAPTransport, AMessageSentAgainIsTheSameMessageAndFiledOnce) {
  // The 450 is given to b on the first attempt only; the second send below gets through to the
  // same address.
  Servers s = Start({.rcpt_first = {{"b@example.com", "450 4.2.2 mailbox over quota"}}});
  ASSERT_TRUE(s.smtp && s.imap);
  auto t = Transport(s);
  Receipt r;
  Error e = t->Send(Context::Background(), Mail({"a@example.com", "b@example.com"}), &r);
  EXPECT_EQ(e, ErrSomeRejected) << e.message();
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"a@example.com"}));

  // To lists only a, because that is what the first message said once b had been refused. Adding b
  // here would change the bytes.
  Message again = Mail({"a@example.com"});
  // The envelope decides who is asked at the server, independent of To. The capital B tells two
  // rules apart: the server gets the address as written, the receipt has it in lower case.
  again.Envelope = std::vector<Address>{{"", "B@example.com"}};
  e = t->Send(Context::Background(), again, &r);
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"b@example.com"}));
  // "saved" also covers a copy that was already there; the count at the end shows that no second
  // one was added.
  EXPECT_EQ(r.Copy, "saved");

  // Same message id as before but another To, so the id alone must not be taken as proof that a
  // copy exists.
  const Message other = Mail({"c@example.com"});
  e = t->Send(Context::Background(), other, &r);
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(r.Copy, "saved");

  const auto got = s.smtp->Messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bytes, BuildMIME(Mail({"a@example.com"})).value());
  EXPECT_EQ(got[1].bytes, got[0].bytes);
  EXPECT_EQ(got[1].envelope["to"].as_array()->size(), 1u);
  EXPECT_EQ((*got[1].envelope["to"].as_array())[0].string_or(""), "B@example.com");
  auto copies = s.imap->Copies("Sent");
  ASSERT_TRUE(copies.ok()) << copies.error().message();
  // Three sends leave two copies: the repeat shares the first one, and the message to c has its
  // own.
  ASSERT_EQ(copies->size(), 2u);
  EXPECT_EQ((*copies)[0].bytes, got[0].bytes);
  EXPECT_EQ((*copies)[1].bytes, BuildMIME(other).value());
}

TEST(SMTPIMAPTransport, WrongPasswordOverIMAP) {
  Servers s = Start({.any_password = true});
  ASSERT_TRUE(s.smtp && s.imap);
  SMTPIMAPConfig cfg;
  // The SMTP server takes any password; Dovecot does not.
  cfg.SMTP = {"localhost", s.smtp->port(), "starttls", mailtest::kUser, "wrong", false};
  cfg.IMAP = {"localhost", s.imap->port(), "starttls", "", true};
  auto t = NewSMTPIMAPTransport(cfg, {.Now = {}, .TrustFile = s.smtp->ca_file()});
  ASSERT_TRUE(t.ok());
  const Error e = (*t)->Verify(Context::Background(), Address{});
  EXPECT_TRUE(Is(e, ErrAuthFailed)) << e.message();
  // A wrong password does not become right by waiting, so it must not count as transient, the
  // class that is retried.
  EXPECT_FALSE(Is(e, ErrTransient)) << e.message();
  // rfind with position 0 tests for a prefix. What follows the bracket is the server's own wording
  // and is left open.
  EXPECT_EQ(e.message().rfind("mail: authentication failed: localhost rejected the stored credential over imap (",
                              0),
            0u)
      << e.message();
  // The stored password must not leak into an error text.
  EXPECT_EQ(e.message().find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace daze::mail
