// Tests of the Gmail and Graph transports against a local fake provider: the messages
// sent, refusals and the size limit, refresh after a 401, scopes, certificates checked.
#include <gtest/gtest.h>

#include "base/core/base64.h"
#include "base/json/json.h"
#include "sandbox/proc/proc.h"
#include "services/mail/gmail.h"
#include "services/mail/graph.h"
#include "services/mail/mime.h"
#include "testlib/mailtest/mailtest.h"
#include "testlib/providerfake/providerfake.h"

namespace daze::mail {
namespace {

using providerfake::Provider;

// The two send paths serve as filters on the fake's request log, to count sends apart from token
// refreshes.
constexpr std::string_view kGmailSend = "/gmail/v1/users/me/messages/send";
constexpr std::string_view kGraphSend = "/v1.0/me/sendMail";
// One fixed time feeds both the transports' clock and the Date of the message, so AcceptedAt can
// be compared exactly and request bodies do not change from run to run.
const SysTime kNow = SysTime(std::chrono::seconds(1'780'000'000));

// Each test starts a fake of its own, so request counts begin at zero and registered tokens do not
// carry over. Keep it alive while a transport built from its endpoints is in use.
std::unique_ptr<Provider> StartFakeProvider() {
  auto p = Provider::Start();
  EXPECT_TRUE(p.ok()) << p.error().message();
  return std::move(*p);
}

// Has no default provider, because the constructors for Gmail and Graph each want their own name.
// The address is the account's and shows up in the labels; it differs from the From address in
// Mail.
OAuthConfig ProviderGrant(std::string provider, std::string refresh = "rt") {
  return OAuthConfig{.Provider = std::move(provider), .Address = "chef@firma.at", .RefreshToken = std::move(refresh),
                     .ClientID = "client-1", .ClientSecret = "client-s3cret"};
}

// Replaces the system clock with kNow. The certificate test starts from these options and sets
// TrustFile on top.
TransportOptions Clock() {
  return {.Now = [] { return kNow; }, .TrustFile = ""};
}

// Every call builds a new transport with no cached token, so its first send begins with a refresh.
// Tests of the cache must therefore hold on to one transport instead of calling this again.
std::unique_ptr<GmailTransport> Gmail(const Provider& p, std::string refresh = "rt") {
  auto t = NewGmailTransport(ProviderGrant("google", std::move(refresh)), p.Endpoints(), Clock());
  EXPECT_TRUE(t.ok()) << t.error().message();
  return std::move(*t);
}

// The default refresh token is the same as in Gmail, so one OnRefresh registration on the fake can
// serve both transports.
std::unique_ptr<GraphTransport> Graph(const Provider& p, std::string refresh = "rt") {
  auto t = NewGraphTransport(ProviderGrant("microsoft", std::move(refresh)), p.Endpoints(), Clock());
  EXPECT_TRUE(t.ok()) << t.error().message();
  return std::move(*t);
}

// The values are picked to cause trouble: an umlaut in the sender name, <, > and & in the subject,
// capitals in an address, CRLF beside a bare LF in the text, and a blank content type on the
// second attachment. The expected bodies below depend on them, so a change here must be carried
// over there.
Message Mail() {
  Message m;
  m.From = {"Büro Muster", "buero@firma.at"};
  m.To = {{"Anna Berger", "Anna@Kunde.AT"}, {"", "bob@kunde.at"}};
  m.ReplyTo = Address{"Chef", "chef@firma.at"};
  m.Subject = "Rechnung <R-7> & Mahnung";
  m.TextBody = "Guten Tag,\r\nanbei die Rechnung.\n";
  m.MessageID = "<r7@firma.at>";
  m.Date = {kNow, std::chrono::minutes(60)};
  m.Attachments = {{"R-7.pdf", "application/pdf", "%PDF-1.7\n"}, {"notiz.txt", " ", "hallo"}};
  return m;
}

TEST(ProviderTransports, ConstructorsAndLabels) {
  auto p = StartFakeProvider();
  EXPECT_EQ(Gmail(*p)->Label(), "Gmail (chef@firma.at)");
  EXPECT_EQ(Gmail(*p)->Name(), "google");
  EXPECT_EQ(Graph(*p)->Label(), "Microsoft 365 (chef@firma.at)");
  EXPECT_EQ(Graph(*p)->Name(), "microsoft");
  EXPECT_TRUE(Graph(*p)->Supports("individual").OK);
  EXPECT_EQ(Gmail(*p)->Supports("x").Code, "unknown_kind");
  // A refresh token of one space counts as none, and the constructor refuses it. A misconfigured
  // account thus shows up when the transport is built and not at its first send.
  auto t = NewGraphTransport(ProviderGrant("microsoft", " "), p->Endpoints());
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(Is(t.error(), ErrNoTransport));
  OAuthConfig cfg = ProviderGrant("google");
  cfg.ClientSecret = "";
  auto g = NewGmailTransport(cfg, p->Endpoints());
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message(), "mail: no transport configured: the google mail integration has no oauth client configured");
  // Building transports and asking for labels or support has caused no traffic. The token is
  // fetched when it is first needed.
  EXPECT_TRUE(p->Requests().empty());
}

// Runs Python's email package over the bytes.
json::Value ReadSentWithPython(const std::string& bytes) {
  // The script turns CRLF into LF, reduces recipients to bare addresses and decodes attachments as
  // text. Expected values have to be written in that form, and binary attachments would make the
  // script fail.
  static const char* kScript = R"(
import sys, json, email, email.policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
print(json.dumps({
  "from": str(m["From"]), "to": [a.addr_spec for a in m["To"].addresses], "subject": str(m["Subject"]),
  "body": m.get_body(("plain",)).get_content().replace("\r\n", "\n"),
  "attachments": [[p.get_filename(), p.get_payload(decode=True).decode()] for p in m.iter_attachments()],
}))
)";
  // The message goes in on standard input, so its bytes need no quoting and no temporary file.
  proc::Command cmd{.path = "/usr/bin/python3", .args = {"-c", kScript}, .env = {}, .dir = "", .input = bytes};
  auto out = proc::Run(Context::Background(), cmd);
  EXPECT_FALSE(out.err) << out.err.message() << "\n" << out.output;
  auto v = json::Parse(out.output);
  EXPECT_TRUE(v.ok()) << out.output;
  // EXPECT does not leave the function, so output that fails to parse must not be dereferenced.
  // With an empty Value the lookups in the test fall back to "" and fail as ordinary comparisons.
  return v.ok() ? *v : json::Value();
}

TEST(GmailTransport, SendsTheMIMEMessage) {
  auto p = StartFakeProvider();
  p->OnRefresh("rt", {providerfake::Token("at-1", "gmail.send")});
  auto t = Gmail(*p);
  Receipt r;
  Error e = t->Send(Context::Background(), Mail(), &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Provider, "google");
  // No answer was registered for at-1 yet, so this id comes from the fake's own reply to a send.
  EXPECT_EQ(r.ProviderID, "gm-1");
  EXPECT_EQ(r.Copy, "provider");
  EXPECT_EQ(r.AcceptedAt, kNow);
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"anna@kunde.at", "bob@kunde.at"}));
  EXPECT_TRUE(r.Rejected.empty());

  auto sends = p->Requests(kGmailSend);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].Headers.Get("Authorization"), "Bearer at-1");
  EXPECT_EQ(sends[0].Headers.Get("Content-Type"), "application/json");
  auto body = json::Parse(sends[0].Body);
  ASSERT_TRUE(body.ok());
  // The request holds the raw member and nothing else; sender, recipients and subject travel
  // inside the encoded message.
  ASSERT_EQ(body->size(), 1u);
  // Gmail takes the message as base64url. The unpadded decoder is used on purpose, so that padding
  // or the standard alphabet would show up as a failure.
  auto raw = base64::DecodeRawURL(body->Get("raw").string_or(""));
  ASSERT_TRUE(raw) << "raw is not base64url without padding";
  const json::Value got = ReadSentWithPython(*raw);
  EXPECT_EQ(got["from"].string_or(""), "Büro Muster <buero@firma.at>");
  EXPECT_EQ(got["subject"].string_or(""), "Rechnung <R-7> & Mahnung");
  // Mail mixes CRLF and LF; after the script's replacement both read as LF, so this checks the
  // text and not the line ends on the wire.
  EXPECT_EQ(got["body"].string_or(""), "Guten Tag,\nanbei die Rechnung.\n");
  EXPECT_EQ(json::Encode(got["to"]).value_or(""), R"(["Anna@Kunde.AT","bob@kunde.at"])");
  EXPECT_EQ(json::Encode(got["attachments"]).value_or(""), R"([["R-7.pdf","%PDF-1.7\n"],["notiz.txt","hallo"]])");

  // The cached token serves the next send.
  p->OnSend("at-1", {providerfake::Raw(200, "not json", "text/plain")});
  e = t->Send(Context::Background(), Mail(), &r);
  ASSERT_FALSE(e) << e.message();
  // The receipt is reused from the first send, so the empty id also shows that the old "gm-1" was
  // overwritten.
  EXPECT_EQ(r.ProviderID, "");
  EXPECT_EQ(p->Requests("/token").size(), 1u);
}

TEST(GmailTransport, ClassifiesRefusals) {
  // Gmail accepts with 200, so even a 202 is a refusal here. Addresses of the message are struck
  // from the detail, and an HTML body is kept with its line breaks folded to spaces.
  struct Case {
    providerfake::Answer answer;
    Error kind;
    std::string want;
  } cases[] = {
      {providerfake::Raw(202, "", ""), ErrPermanent, "mail: permanent transport failure: gmail answered 202 "},
      {providerfake::Status(400, "Invalid To header: Anna@Kunde.AT"), ErrPermanent,
       "mail: permanent transport failure: gmail answered 400 Invalid To header: [address redacted]"},
      {providerfake::Status(403, "Insufficient Permission"), ErrPermanent,
       "mail: permanent transport failure: gmail answered 403 Insufficient Permission"},
      {providerfake::Status(404), ErrPermanent, "mail: permanent transport failure: gmail answered 404 "},
      {providerfake::Status(408), ErrTransient, "mail: transient transport failure: gmail answered 408 "},
      {providerfake::Status(429, "Rate limit"), ErrTransient,
       "mail: transient transport failure: gmail answered 429 Rate limit"},
      {providerfake::Raw(502, "<html>\n<b>Bad Gateway</b>\n</html>", "text/html"), ErrTransient,
       "mail: transient transport failure: gmail answered 502 <html> <b>Bad Gateway</b> </html>"},
      {providerfake::Status(401, "Invalid Credentials"), ErrGrantRevoked,
       "mail: sender grant revoked: gmail answered 401 Invalid Credentials"},
  };
  auto p = StartFakeProvider();
  int n = 0;
  for (const auto& c : cases) {
    // The declarators are evaluated from left to right, so both names get the same number before n
    // moves on: rt-0 with at-0, then rt-1 with at-1. The fake finds the send answer by access
    // token, which ties each refusal to its row.
    const std::string rt = "rt-" + std::to_string(n), at = "at-" + std::to_string(n++);
    p->OnRefresh(rt, {providerfake::Token(at, "gmail.send")});
    p->OnSend(at, {c.answer});
    Receipt r;
    // A new transport for each row has no token left from the row before. Without that, the next
    // send would carry an old access token and get the wrong answer.
    Error e = Gmail(*p, rt)->Send(Context::Background(), Mail(), &r);
    ASSERT_TRUE(e) << c.want;
    EXPECT_TRUE(Is(e, c.kind)) << e.message();
    EXPECT_EQ(e.message(), c.want);
    // A refused send leaves the receipt unfilled, so a caller cannot mistake it for an accepted
    // one.
    EXPECT_TRUE(r.Accepted.empty() && r.Provider.empty());
  }
}

TEST(GmailTransport, RefreshesAfterA401AndRefusesUnbuildableMessages) {
  auto p = StartFakeProvider();
  // Two tokens are queued and the first is refused on sending. The second has no send answer
  // registered and gets the fake's normal acceptance.
  p->OnRefresh("rt", {providerfake::Token("at-1", "gmail.send"), providerfake::Token("at-2", "gmail.send")});
  p->OnSend("at-1", {providerfake::Status(401, "expired")});
  auto t = Gmail(*p);
  Receipt r;
  // Send does not retry by itself. It reports the 401 and drops the cached token, so that the next
  // call starts with a refresh.
  EXPECT_TRUE(Is(t->Send(Context::Background(), Mail(), &r), ErrGrantRevoked));
  Error e = t->Send(Context::Background(), Mail(), &r);
  ASSERT_FALSE(e) << e.message();
  auto seen = p->Requests();
  // The four requests are refresh, refused send, refresh, accepted send. Index 2 is therefore the
  // second refresh and index 3 the send with at-2.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].Path, "/token");
  EXPECT_EQ(seen[3].Headers.Get("Authorization"), "Bearer at-2");

  Message m = Mail();
  m.To.clear();
  e = t->Send(Context::Background(), m, &r);
  ASSERT_TRUE(e);
  EXPECT_TRUE(Is(e, ErrPermanent));
  // The second "mail: " belongs to the error from building the message, which is wrapped as a
  // permanent failure. The request count below stays at four, so nothing was sent for it.
  EXPECT_EQ(e.message(), "mail: permanent transport failure: mail: message has no recipients");
  EXPECT_EQ(p->Requests().size(), 4u);

  // A refused refresh comes back as the exchange's error.
  e = Gmail(*p, "revoked")->Send(Context::Background(), Mail(), &r);
  EXPECT_TRUE(Is(e, ErrGrantRevoked)) << e.message();
  // Still the two sends from before: after a failed refresh there is no token, and no send is
  // attempted.
  EXPECT_TRUE(p->Requests(kGmailSend).size() == 2u);
}

TEST(GraphTransport, SendsTheJSONMessage) {
  auto p = StartFakeProvider();
  p->OnRefresh("rt", {providerfake::Token("at-1", "https://graph.microsoft.com/Mail.Send")});
  auto t = Graph(*p);
  Message m = Mail();
  Receipt r;
  Error e = t->Send(Context::Background(), m, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Provider, "microsoft");
  // Graph's acceptance brings no message id, so the field stays empty, unlike with Gmail.
  EXPECT_EQ(r.ProviderID, "");
  EXPECT_EQ(r.Copy, "provider");
  EXPECT_EQ(r.AcceptedAt, kNow);
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"anna@kunde.at", "bob@kunde.at"}));

  auto sends = p->Requests(kGraphSend);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].Headers.Get("Authorization"), "Bearer at-1");
  EXPECT_EQ(sends[0].Body,
            R"({"message":{"subject":"Rechnung \u003cR-7\u003e \u0026 Mahnung",)"
            R"("body":{"contentType":"Text","content":"Guten Tag,\r\nanbei die Rechnung.\n"},)"
            R"("toRecipients":[{"emailAddress":{"address":"Anna@Kunde.AT","name":"Anna Berger"}},)"
            R"({"emailAddress":{"address":"bob@kunde.at"}}],)"
            R"("replyTo":[{"emailAddress":{"address":"chef@firma.at","name":"Chef"}}],)"
            R"("internetMessageId":"\u003cr7@firma.at\u003e",)"
            R"("attachments":[{"@odata.type":"#microsoft.graph.fileAttachment","name":"R-7.pdf",)"
            R"("contentType":"application/pdf","contentBytes":"JVBERi0xLjcK"},)"
            R"({"@odata.type":"#microsoft.graph.fileAttachment","name":"notiz.txt",)"
            R"("contentType":"application/octet-stream","contentBytes":"aGFsbG8="}]},"saveToSentItems":true})");

  // Blank Reply-To, no Message-ID and no attachments are left out.
  m.ReplyTo = Address{"Niemand", "  "};
  m.MessageID.clear();
  m.Attachments.clear();
  // GraphRequestFor returns the body without sending it, so the variants can be checked with no
  // further token or request.
  const std::string bare = GraphRequestFor(m);
  EXPECT_EQ(bare.find("replyTo"), std::string::npos);
  EXPECT_EQ(bare.find("internetMessageId"), std::string::npos);
  EXPECT_EQ(bare.find("attachments"), std::string::npos);
  // The From address is not written at all, since sendMail under /me sends from the mailbox of the
  // signed-in account.
  EXPECT_EQ(bare.find("\"from\""), std::string::npos);
}

// A provider sends to whom a message names: a message that went out before
// and now has an Envelope of others goes to those as a message of its own,
// naming them, under an id of its own; with an Envelope that is its To it
// stays the message it was.
TEST(ProviderTransports, AMessageWithAnEnvelopeOfOthersGoesAsItsOwnMessage) {
  auto p = StartFakeProvider();
  // A single answer names the scopes of both providers, since both transports below refresh with
  // "rt".
  p->OnRefresh("rt", {providerfake::Token("at-1", "gmail.send https://graph.microsoft.com/Mail.Send")});
  Message again = Mail();
  // The Envelope names someone who is not in To, which is what makes this a message to others.
  again.Envelope = std::vector<Address>{{"", "carl@kunde.at"}};
  const Message own = Standalone(again);
  // The Envelope takes the place of To and is then cleared, so the result names exactly the people
  // it goes to.
  EXPECT_EQ(own.To, (std::vector<Address>{{"", "carl@kunde.at"}}));
  EXPECT_FALSE(own.Envelope);
  // The new id keeps "r7" and the domain and puts something after the dot between them. Two
  // different mails under one id could be taken for duplicates by the receiving side.
  EXPECT_TRUE(own.MessageID.starts_with("<r7.") && own.MessageID.ends_with("@firma.at>")) << own.MessageID;
  Message same = Mail();
  same.Envelope = std::vector<Address>{{"", "anna@kunde.at"}, {"", "Bob@kunde.at"}};
  EXPECT_EQ(Standalone(same).MessageID, "<r7@firma.at>");

  Receipt r;
  Error e = Gmail(*p)->Send(Context::Background(), again, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"carl@kunde.at"}));
  auto sends = p->Requests(kGmailSend);
  ASSERT_EQ(sends.size(), 1u);
  auto body = json::Parse(sends[0].Body);
  ASSERT_TRUE(body.ok());
  auto raw = base64::DecodeRawURL(body->Get("raw").string_or(""));
  ASSERT_TRUE(raw);
  // Send makes its own standalone copy, separate from the one above, and still the bytes agree.
  // Both the new id and the MIME text must therefore follow from the message alone; anything
  // random in them would break this line.
  EXPECT_EQ(*raw, BuildMIME(own).value());

  e = Graph(*p)->Send(Context::Background(), again, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Accepted, (std::vector<std::string>{"carl@kunde.at"}));
  sends = p->Requests(kGraphSend);
  ASSERT_EQ(sends.size(), 1u);
  // The Graph body is compared with the same standalone message, so both transports have to treat
  // the Envelope alike.
  EXPECT_EQ(sends[0].Body, GraphRequestFor(own));
}

TEST(GraphTransport, RefusalsAndTheSizeLimit) {
  auto p = StartFakeProvider();
  p->OnRefresh("rt", {providerfake::Token("at-1", "Mail.Send")});
  // Graph accepts a mail with 202. A plain 200 is therefore an unexpected answer and must be
  // reported as a failure.
  p->OnSend("at-1", {providerfake::Raw(200, "{}", "application/json")});
  auto t = Graph(*p);
  Receipt r;
  Error e = t->Send(Context::Background(), Mail(), &r);
  EXPECT_TRUE(Is(e, ErrPermanent));
  EXPECT_EQ(e.message(), "mail: permanent transport failure: microsoft graph answered 200 {}");

  // No recipients: refused before any refresh.
  Message none = Mail();
  none.To.clear();
  // No answer is registered for this refresh token. Had the transport tried to refresh, the error
  // would be ErrGrantRevoked and not the permanent one expected here.
  auto fresh = Graph(*p, "unused");
  e = fresh->Send(Context::Background(), none, &r);
  EXPECT_TRUE(Is(e, ErrPermanent));
  EXPECT_EQ(e.message(), "mail: permanent transport failure: message has no recipients");

  // A body of exactly the limit is sent; one byte more is refused unsent.
  Message big = Mail();
  big.Attachments.clear();
  // The limit applies to the encoded JSON, so the size of everything but the filler is measured
  // first. An 'x' needs no escaping and adds exactly one byte, so kGraphMaxBody - base of them
  // fill the body to 3500000.
  const size_t base = GraphRequestFor(big).size();
  big.TextBody += std::string(kGraphMaxBody - base, 'x');
  ASSERT_EQ(GraphRequestFor(big).size(), kGraphMaxBody);
  Message over = big;
  over.TextBody += "x";
  const size_t before = p->Requests().size();
  // The transport still has no token, so this also shows that the size is checked before any
  // refresh. The one extra character gives the 3500001 bytes named in the message.
  e = fresh->Send(Context::Background(), over, &r);
  EXPECT_TRUE(Is(e, ErrPermanent));
  EXPECT_EQ(e.message(),
            "mail: permanent transport failure: the message is 3500001 bytes and microsoft graph accepts at most "
            "3500000 per send; shrink the attachments");
  EXPECT_EQ(p->Requests().size(), before);

  // A 401 drops the token; the next send refreshes and carries the
  // limit-sized message.
  p->OnRefresh("rt-big", {providerfake::Token("at-big", "Mail.Send")});
  p->OnSend("at-big", {providerfake::Status(401, "token expired for chef@firma.at"), providerfake::Raw(202, "", "")});
  // The new transport starts with an empty cache and the other refresh token, which keeps its
  // sends apart from those made with at-1.
  t = Graph(*p, "rt-big");
  e = t->Send(Context::Background(), big, &r);
  EXPECT_TRUE(Is(e, ErrGrantRevoked));
  // The From address comes first among the known ones: its domain goes
  // before the account's address is looked for.
  EXPECT_EQ(e.message(), "mail: sender grant revoked: microsoft graph answered 401 token expired for [redacted]@[redacted]");
  e = t->Send(Context::Background(), big, &r);
  ASSERT_FALSE(e) << e.message();
  auto sends = p->Requests(kGraphSend);
  // The last send is the accepted one. Its size shows that a body of exactly the limit leaves
  // whole and uncut.
  EXPECT_EQ(sends.back().Body.size(), kGraphMaxBody);
  size_t refreshes = 0;
  // The comparison adds 0 or 1, so the refresh made earlier with "rt" is not counted. The two that
  // remain are the one before the 401 and the one after it.
  for (const auto& q : p->Requests("/common/oauth2/v2.0/token")) refreshes += q.Form.Get("refresh_token") == "rt-big";
  EXPECT_EQ(refreshes, 2u);
}

TEST(ProviderTransports, VerifyNamesTheMissingScope) {
  auto p = StartFakeProvider();
  // Both transports use this refresh token below, each at its own token endpoint, and each must
  // complain about its own scope.
  p->OnRefresh("rt-none", {providerfake::Token("at-n", "openid email")});
  p->OnRefresh("rt-ok", {providerfake::Token("at-ok", "openid email https://www.googleapis.com/auth/gmail.send")});
  const Address probe{"Chef", "chef@firma.at"};
  Error e = Graph(*p, "rt-none")->Verify(Context::Background(), probe);
  EXPECT_TRUE(Is(e, ErrGrantRevoked));
  EXPECT_EQ(e.message(), "mail: sender grant revoked: the grant is missing the Mail.Send scope; reconnect the mail account");
  e = Gmail(*p, "rt-none")->Verify(Context::Background(), probe);
  EXPECT_EQ(e.message(), "mail: sender grant revoked: the grant is missing the gmail.send scope; reconnect the mail account");

  // A verified grant keeps its fresh token: the send needs no second refresh.
  auto t = Gmail(*p, "rt-ok");
  ASSERT_FALSE(t->Verify(Context::Background(), probe));
  Receipt r;
  ASSERT_FALSE(t->Send(Context::Background(), Mail(), &r));
  // The two are the Gmail refreshes with rt-none and rt-ok. Graph's refresh went to a different
  // path and is not included.
  EXPECT_EQ(p->Requests("/token").size(), 2u);
  // Graph's Verify has left no mail behind: checking a grant must not send anything.
  EXPECT_TRUE(p->Requests(kGraphSend).empty());
}

TEST(ProviderTransports, CertificatesAreVerifiedAgainstTheTrustFile) {
  auto p = StartFakeProvider();
  p->OnRefresh("rt", {providerfake::Token("at-1", "gmail.send")});
  const std::string port = p->URL().substr(p->URL().rfind(':') + 1);
  // The relay takes the https connections and passes them on to the fake's port. What the fake
  // records has therefore come through a completed TLS handshake.
  auto relay = mailtest::Relay::Start(std::stoi(port), {}, true);
  ASSERT_TRUE(relay.ok()) << relay.error().message();
  ProviderEndpoints ep;
  const std::string base = "https://localhost:" + std::to_string((*relay)->port());
  // Token and send requests both go through the relay, so one trust setting has to serve both.
  ep.GoogleTokenURL = base + "/token";
  ep.GmailBase = base;

  // The system's store does not know the test CA.
  auto untrusted = NewGmailTransport(ProviderGrant("google"), ep, Clock());
  ASSERT_TRUE(untrusted.ok());
  // Building the transport succeeded because certificates matter once it connects. The failed
  // check is transient, and the empty request log shows that the refresh token was not sent to a
  // server whose certificate did not pass.
  Error e = (*untrusted)->Verify(Context::Background(), {});
  EXPECT_TRUE(Is(e, ErrTransient)) << e.message();
  EXPECT_TRUE(p->Requests().empty());

  TransportOptions opts = Clock();
  // With the relay's CA as trust file the same endpoints work, so the failure before was due to
  // the certificate and not to the relay.
  opts.TrustFile = (*relay)->ca_file();
  auto trusted = NewGmailTransport(ProviderGrant("google"), ep, opts);
  ASSERT_TRUE(trusted.ok());
  Receipt r;
  e = (*trusted)->Send(Context::Background(), Mail(), &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.ProviderID, "gm-1");
  // One refresh and one send, both from the trusted transport; the first one has added nothing.
  EXPECT_EQ(p->Requests().size(), 2u);
}

}  // namespace
}  // namespace daze::mail
