// The dispatch worker on PostgreSQL with a real blob store, sending through
// a company identity over SMTP with STARTTLS and AUTH to aiosmtpd (or the
// test provider, or SMTP with a Dovecot copy). Runs are made directly with
// the fixture's clock, or by real job runtimes for the job side; no test
// waits for a retry wait to pass: the job row's scheduled time is read.
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "domains/mailing/mailstore/mail_dispatch.h"
#include "domains/mailing/mailstore/outbox.h"
#include "mail_fixture.h"
#include "testlib/logcapture.h"
#include "testlib/mailtest/mailtest.h"
#include "testlib/providerfake/providerfake.h"

namespace daze::mailstore {
namespace {

using namespace std::chrono_literals;

using testlib::LogCapture;

// Every envelope recipient of the server's messages, in order.
std::vector<std::vector<std::string>> Envelopes(const mailtest::SMTPServer& smtp) {
  std::vector<std::vector<std::string>> out;
  for (const mailtest::StoredMessage& m : smtp.Messages()) {
    std::vector<std::string> to;
    if (const json::Array* list = m.envelope["to"].as_array()) {
      for (const json::Value& v : *list) to.push_back(std::string(v.string_or("")));
    }
    out.push_back(std::move(to));
  }
  return out;
}

// The value of a header line of a stored message ("" when absent).
std::string Header(const std::string& bytes, const std::string& name) {
  const std::string text = "\r\n" + bytes;
  const std::string key = "\r\n" + name + ": ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return text.substr(from, text.find("\r\n", from) - from);
}

class MailDispatchTest : public MailOutboxTest {
 protected:
  void SetUp() override {
    MailOutboxTest::SetUp();
    if (HasFatalFailure()) return;
    company_ = NewCompany("Nordbau GmbH", "office@nordbau.at");
  }

  // Starts aiosmtpd and sends through it as the company.
  void StartSMTP(mailtest::SMTPOptions opts = {}) {
    auto smtp = mailtest::SMTPServer::Start(std::move(opts));
    ASSERT_TRUE(smtp.ok()) << smtp.error().message();
    smtp_ = std::move(*smtp);
    svc_ = OutboxService({.TrustFile = smtp_->ca_file()});
    UseCompany(smtp_->port());
  }
  // The company identity on localhost:port with STARTTLS and AUTH.
  void UseCompany(int port) {
    Route("company");
    MailIdentityInput in = Company("localhost", port, mailtest::kPassword);
    in.SMTPUsername = mailtest::kUser;
    auto saved = svc_->SaveMailIdentity(ctx_, "", in);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
  }

  // The company identity on the port of a server that has stopped.
  void UseUnreachableCompany() {
    svc_ = OutboxService({});
    auto gone = mailtest::SMTPServer::Start();
    ASSERT_TRUE(gone.ok()) << gone.error().message();
    const int port = (*gone)->port();
    gone->reset();
    UseCompany(port);
  }

  // Queues an issued invoice to the addresses; the dispatch.
  mailstore::sql::MailDispatch Queue(const std::vector<std::string>& to, const std::string& actor = "") {
    const commtest::Doc doc = Invoice("issued", company_);
    std::vector<mail::Recipient> list;
    for (const std::string& a : to) list.push_back({.Address = {.Name = "", .Email = a}, .SourceID = ""});
    auto sent = svc_->SendDocument(ctx_, {.DocumentID = doc.document_id, .ActorID = actor, .Recipients = list});
    EXPECT_TRUE(sent.ok()) << sent.error().message();
    return sent.ok() ? sent->Dispatches.at(0) : mailstore::sql::MailDispatch{};
  }

  // "address:state:attempt:code" per delivery in sort order.
  std::string Deliveries(const std::string& dispatch) {
    return Scalar(
        "SELECT string_agg(recipient_email || ':' || state || ':' || attempt || ':' || coalesce(last_error_code, "
        "'-'), ',' ORDER BY sort_order) FROM mail_delivery WHERE dispatch_id = '" + dispatch + "'");
  }
  std::string LastError(const std::string& dispatch, const std::string& email) {
    return Scalar("SELECT last_error FROM mail_delivery WHERE dispatch_id = '" + dispatch +
                  "' AND recipient_email = '" + email + "'");
  }
  // "state:settled" of the dispatch (settled: whether settled_at is set).
  std::string State(const std::string& dispatch) {
    return Scalar("SELECT state || ':' || (settled_at IS NOT NULL) FROM mail_dispatch WHERE id = '" + dispatch + "'");
  }
  std::string Sent(const mailstore::sql::MailDispatch& d) {
    return Scalar("SELECT coalesce(sent_channel || ':' || coalesce(sent_by_id::text, '-') || ':' || "
                  "(sent_group_id = '" + d.SendGroupID + "'), '-') FROM document WHERE id = '" + d.SubjectID + "'");
  }

  std::string company_;
  std::unique_ptr<mailtest::SMTPServer> smtp_;
};

TEST_F(MailDispatchTest, SettlesEveryRecipientFromTheServersAnswer) {
  StartSMTP({.rcpt = {{"gone@x.at", "550 5.1.1 no such user"}, {"full@x.at", "450 4.2.2 mailbox over quota"}}});
  const std::string eva = NewEmployee("Eva", "Berg", "eva@kern.example");
  struct Case {
    std::string name;
    std::vector<std::string> to;
    std::string deliveries, state, sent, error;
  } cases[] = {
      {"all accepted", {"a@x.at", "b@x.at", "c@x.at"},
       "a@x.at:accepted:1:-,b@x.at:accepted:1:-,c@x.at:accepted:1:-", "sent:true", "mail:" + eva + ":true", ""},
      {"one rejected for good", {"a@x.at", "b@x.at", "gone@x.at"},
       "a@x.at:accepted:1:-,b@x.at:accepted:1:-,gone@x.at:failed:1:5.1.1", "partial:true", "-", ""},
      {"one to try again", {"a@x.at", "full@x.at", "c@x.at"},
       "a@x.at:accepted:1:-,full@x.at:retrying:1:4.2.2,c@x.at:accepted:1:-", "queued:false", "-",
       "full@x.at: mailbox over quota"},
  };
  std::vector<mailstore::sql::MailDispatch> queued;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mailstore::sql::MailDispatch d = Queue(c.to, eva);
    queued.push_back(d);
    LogCapture log;
    Error err = svc_->SendDispatch(ctx_, d.ID);
    EXPECT_EQ(err ? err.message() : "", c.error);
    EXPECT_EQ(Deliveries(d.ID), c.deliveries);
    EXPECT_EQ(State(d.ID), c.state);
    EXPECT_EQ(Sent(d), c.sent);
    const bool sent = c.state == "sent:true";
    EXPECT_EQ(log.Text().find("level=INFO msg=\"document sent\" document_id=" + d.SubjectID + " dispatch_id=" + d.ID +
                              " recipients=3 sink=false") != std::string::npos,
              sent)
        << log.Text();
  }
  EXPECT_EQ(LastError(queued[1].ID, "gone@x.at"), "no such user");
  EXPECT_EQ(Scalar("SELECT next_attempt_at = '" + FormatRFC3339Nano(now_ + 60s) + "' FROM mail_delivery WHERE "
                   "recipient_email = 'full@x.at'"),
            "t");

  // The message as the server got it: the dispatch's From, Message-ID and
  // Date, the recipients in order, the PDF.
  const std::vector<mailtest::StoredMessage> got = smtp_->Messages();
  ASSERT_EQ(got.size(), 3u);
  const mailstore::sql::MailDispatch& first = queued[0];
  EXPECT_EQ(Header(got[0].bytes, "Message-ID"), first.MessageID);
  EXPECT_EQ(Header(got[0].bytes, "Date"), "Thu, 01 Jan 2026 00:16:40 +0000");
  EXPECT_EQ(Envelopes(*smtp_)[0], (std::vector<std::string>{"a@x.at", "b@x.at", "c@x.at"}));
  EXPECT_EQ(Header(got[0].bytes, "From"), "Bau Kern <office@kern.example>");
  EXPECT_NE(got[0].bytes.find("Content-Type: application/pdf"), std::string::npos);
  EXPECT_EQ(got[0].envelope["from"].string_or(""), "office@kern.example");
}

TEST_F(MailDispatchTest, AnUnreachableServerIsRetriedFiveTimesThenGivenUp) {
  UseUnreachableCompany();
  const mailstore::sql::MailDispatch d = Queue({"a@x.at", "b@x.at"});
  const std::chrono::seconds waits[] = {60s, 300s, 900s, 3600s, 21600s};
  for (int run = 1; run <= 5; run++) {
    SCOPED_TRACE(run);
    Error err = svc_->SendDispatch(ctx_, d.ID);
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, mail::ErrTransient)) << err.message();
    const std::string n = std::to_string(run);
    EXPECT_EQ(Deliveries(d.ID), "a@x.at:retrying:" + n + ":transient,b@x.at:retrying:" + n + ":transient");
    EXPECT_EQ(Scalar("SELECT count(*) FROM mail_delivery WHERE next_attempt_at = '" +
                     FormatRFC3339Nano(now_ + waits[run - 1]) + "'"),
              "2");
    EXPECT_EQ(State(d.ID), "queued:false");
    now_ += waits[run - 1];
  }
  EXPECT_NE(LastError(d.ID, "a@x.at").find("mail: transient transport failure: connect to localhost"),
            std::string::npos)
      << LastError(d.ID, "a@x.at");

  // The sixth try is the last: no error, so the job completes.
  Error err = svc_->SendDispatch(ctx_, d.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:failed:6:transient,b@x.at:failed:6:transient");
  EXPECT_TRUE(LastError(d.ID, "b@x.at").starts_with("gave up after 6 attempts: mail: transient transport failure: "))
      << LastError(d.ID, "b@x.at");
  EXPECT_EQ(State(d.ID), "failed:true");
  EXPECT_EQ(Sent(d), "-");
}

// The job side of a failed run: the runtime plans the next run one retry
// wait (60 s after the first) after the failure and keeps six attempts.
TEST_F(MailDispatchTest, AFailedRunComesBackAfterTheRetryWait) {
  UseUnreachableCompany();
  const mailstore::sql::MailDispatch d = Queue({"a@x.at"});
  EXPECT_EQ(Scalar("SELECT max_attempts FROM river_job WHERE kind = 'mail_dispatch'"), "6");

  jobs::Options o;
  o.poll_interval = 50ms;
  auto rt = jobs::Runtime::Open(ctx_, db_->Dsn(), o);
  ASSERT_TRUE(rt.ok()) << rt.error().message();
  (*rt)->AddWorker(std::make_shared<MailDispatchWorker>(svc_));
  ASSERT_FALSE((*rt)->Start(ctx_));
  std::string job;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       job != "retryable:1" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    job = Scalar("SELECT state || ':' || attempt FROM river_job WHERE kind = 'mail_dispatch'");
  }
  auto [stop, cancel] = WithTimeout(ctx_, 60s);
  EXPECT_FALSE((*rt)->Stop(stop));
  cancel();
  ASSERT_EQ(job, "retryable:1");
  EXPECT_EQ(Scalar("SELECT scheduled_at - (errors[1]->>'at')::timestamptz FROM river_job WHERE kind = "
                   "'mail_dispatch'"),
            "00:01:00");
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:retrying:1:transient");
  EXPECT_EQ(State(d.ID), "queued:false");

  MailDispatchWorker w(svc_);
  EXPECT_EQ(w.Kind(), "mail_dispatch");
  EXPECT_EQ(w.MaxAttempts(), 6);
  for (int attempt : {0, 1, 2, 5, 6}) {
    EXPECT_EQ(w.NextRetry({.attempt = attempt}), Backoff(attempt)) << attempt;
  }
  EXPECT_TRUE(w.Work(ctx_, {.kind = "mail_dispatch", .args = R"({"id": 1})"}));
}

TEST_F(MailDispatchTest, WhatNeedsAPersonIsBlockedAndTheJobCompletes) {
  StartSMTP();
  // The archived PDF went missing after queueing.
  const mailstore::sql::MailDispatch missing = Queue({"a@x.at", "b@x.at"});
  std::filesystem::remove(blob::Store(dir_).PathOf(*missing.AttachmentSha256));
  Error err = svc_->SendDispatch(ctx_, missing.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(missing.ID), "a@x.at:blocked:1:-,b@x.at:blocked:1:-");
  EXPECT_TRUE(LastError(missing.ID, "a@x.at").starts_with("the archived pdf is no longer in the blob store: "))
      << LastError(missing.ID, "a@x.at");
  EXPECT_EQ(State(missing.ID), "blocked:true");

  // Nothing left to claim: the run leaves the dispatch as it is.
  Exec("UPDATE mail_dispatch SET updated_at = '2020-01-01' WHERE id = '" + missing.ID + "'");
  err = svc_->SendDispatch(ctx_, missing.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Scalar("SELECT state || ':' || updated_at FROM mail_dispatch WHERE id = '" + missing.ID + "'"),
            "blocked:2020-01-01 00:00:00+00");
  EXPECT_TRUE(Is(svc_->SendDispatch(ctx_, ids::New()), ErrNoRows));
  EXPECT_TRUE(smtp_->Messages().empty());

  // A personal Gmail sender whose grant the provider revoked after queueing.
  auto provider = providerfake::Provider::Start();
  ASSERT_TRUE(provider.ok()) << provider.error().message();
  svc_ = OutboxService({.OAuth = {.GoogleClientID = "g-id", .GoogleClientSecret = "g-secret"},
                        .Endpoints = (*provider)->Endpoints()});
  Route("individual");
  const std::string eva = NewEmployee("Eva", "Berg", "eva@berg.example");
  auto sealed = box_.Encrypt("rt-revoked");
  ASSERT_TRUE(sealed.ok());
  ASSERT_TRUE(mail().UpsertIndividualMailOAuth(ctx_, {.ID = ids::New(),
                                                      .EmployeeID = eva,
                                                      .Provider = "google",
                                                      .FromName = "Eva Berg",
                                                      .FromEmail = "eva@berg.example",
                                                      .OauthRefreshTokenCt = *sealed,
                                                      .Now = now_})
                     .ok());
  const mailstore::sql::MailDispatch revoked = Queue({"a@x.at", "b@x.at"}, eva);
  EXPECT_EQ(revoked.Provider, "google");
  LogCapture log;
  err = svc_->SendDispatch(ctx_, revoked.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(revoked.ID), "a@x.at:blocked:1:grant_missing,b@x.at:blocked:1:grant_missing");
  EXPECT_TRUE(LastError(revoked.ID, "a@x.at").starts_with("mail: sender grant revoked"))
      << LastError(revoked.ID, "a@x.at");
  EXPECT_EQ(State(revoked.ID), "blocked:true");
  const std::string want = "level=ERROR msg=\"mail send blocked; it needs a human\" dispatch_id=" + revoked.ID +
                           " recipient_count=2 code=grant_missing error=\"mail: sender grant revoked";
  EXPECT_NE(log.Text().find(want), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("rt-revoked"), std::string::npos) << log.Text();
  EXPECT_FALSE((*provider)->Requests("/token").empty());
  EXPECT_TRUE((*provider)->Requests("/gmail/v1/users/me/messages/send").empty());
}

// A recipient the server refuses for good ends the dispatch "failed", which
// lets the document be sent again to a corrected address; a sender the
// server refuses stays "blocked", holding the document, until a person
// retries.
TEST_F(MailDispatchTest, ARefusedRecipientFailsAndFreesTheDocumentARefusedSenderBlocks) {
  struct Case {
    std::string name;
    mailtest::SMTPOptions smtp;
    std::string to;
    std::string deliveries, state;  // after the run
  } cases[] = {
      {"local part outside ASCII, server without SMTPUTF8", {.smtputf8 = false}, "jürgen@x.at",
       "jürgen@x.at:failed:1:-", "failed:true"},
      {"recipient refused with 550", {.rcpt = {{"gone@x.at", "550 5.1.1 no such user"}}}, "gone@x.at",
       "gone@x.at:failed:1:5.1.1", "failed:true"},
      {"sender refused", {.mail = {{"office@kern.example", "550 5.7.1 not yours"}}}, "a@x.at",
       "a@x.at:blocked:1:verify_failed", "blocked:true"},
      {"credential refused", {.auth_reply = "535 5.7.8 authentication failed"}, "a@x.at",
       "a@x.at:blocked:1:verify_failed", "blocked:true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSMTP(c.smtp);
    const commtest::Doc doc = Invoice("issued", company_);
    auto send = [&](const std::string& to) {
      return svc_->SendDocument(ctx_, {.DocumentID = doc.document_id,
                                       .Recipients = {{.Address = {.Name = "", .Email = to}, .SourceID = ""}}});
    };
    auto first = send(c.to);
    ASSERT_TRUE(first.ok()) << first.error().message();
    const std::string d = first->Dispatches.at(0).ID;
    Error err = svc_->SendDispatch(ctx_, d);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(Deliveries(d), c.deliveries);
    EXPECT_EQ(State(d), c.state);
    EXPECT_TRUE(smtp_->Messages().empty());

    auto again = send("juergen@x.at");
    if (c.state == "blocked:true") {
      ASSERT_FALSE(again.ok());
      EXPECT_TRUE(Is(again.error(), ErrMailAlreadyQueued)) << again.error().message();
      continue;
    }
    ASSERT_TRUE(again.ok()) << again.error().message();
    const mailstore::sql::MailDispatch& corrected = again->Dispatches.at(0);
    err = svc_->SendDispatch(ctx_, corrected.ID);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(Deliveries(corrected.ID), "juergen@x.at:accepted:1:-");
    EXPECT_EQ(State(corrected.ID), "sent:true");
    EXPECT_EQ(Envelopes(*smtp_), (std::vector<std::vector<std::string>>{{"juergen@x.at"}}));
  }
  EXPECT_EQ(LastError(Scalar("SELECT dispatch_id FROM mail_delivery WHERE recipient_email = 'jürgen@x.at'"),
                      "jürgen@x.at"),
            "the local part of \"jürgen@x.at\" is not ASCII and localhost announces no SMTPUTF8");
}

// Among several recipients: once each one is accepted or refused for good,
// nothing is left that a retry could deliver, and the document can be sent
// to a corrected address while the partial dispatch stays as it ended. A
// recipient still to be tried, or given up after temporary failures, keeps
// the document queued. The message and the document list only the
// recipients the server took.
TEST_F(MailDispatchTest, APartialDispatchWithNothingLeftToRetryFreesTheDocument) {
  struct Case {
    std::string name;
    mailtest::SMTPOptions smtp;
    std::vector<std::string> to;
    int64_t attempts_before = 0;  // claims already used by every delivery
    std::string deliveries, state;
    bool frees;
  } cases[] = {
      {"refused before RCPT and with 550",
       {.smtputf8 = false, .rcpt = {{"gone@x.at", "550 5.1.1 no such user"}}},
       {"a@x.at", "jürgen@x.at", "gone@x.at"},
       0,
       "a@x.at:accepted:1:-,jürgen@x.at:failed:1:-,gone@x.at:failed:1:5.1.1",
       "partial:true",
       true},
      {"one refused for good, one to try again",
       {.rcpt = {{"gone@x.at", "550 5.1.1 no such user"}, {"full@x.at", "450 4.2.2 mailbox over quota"}}},
       {"a@x.at", "full@x.at", "gone@x.at"},
       0,
       "a@x.at:accepted:1:-,full@x.at:retrying:1:4.2.2,gone@x.at:failed:1:5.1.1",
       "queued:false",
       false},
      {"one refused for good, one given up after temporary refusals",
       {.rcpt = {{"gone@x.at", "550 5.1.1 no such user"}, {"full@x.at", "450 4.2.2 mailbox over quota"}}},
       {"a@x.at", "full@x.at", "gone@x.at"},
       5,
       "a@x.at:accepted:6:-,full@x.at:failed:6:4.2.2,gone@x.at:failed:6:5.1.1",
       "partial:true",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSMTP(c.smtp);
    const commtest::Doc doc = Invoice("issued", company_);
    auto send = [&](const std::vector<std::string>& to) {
      std::vector<mail::Recipient> list;
      for (const std::string& a : to) list.push_back({.Address = {.Name = "", .Email = a}, .SourceID = ""});
      return svc_->SendDocument(ctx_, {.DocumentID = doc.document_id, .Recipients = list});
    };
    auto first = send(c.to);
    ASSERT_TRUE(first.ok()) << first.error().message();
    const std::string d = first->Dispatches.at(0).ID;
    Exec("UPDATE mail_delivery SET attempt = " + std::to_string(c.attempts_before) + " WHERE dispatch_id = '" + d +
         "'");
    (void)svc_->SendDispatch(ctx_, d);
    EXPECT_EQ(Deliveries(d), c.deliveries);
    EXPECT_EQ(State(d), c.state);
    const std::vector<mailtest::StoredMessage> got = smtp_->Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Envelopes(*smtp_)[0], (std::vector<std::string>{c.to[0]}));
    EXPECT_EQ(Header(got[0].bytes, "To"), "<" + c.to[0] + ">") << "only the recipient the server took is named";

    auto preflight = svc_->PreflightDocument(ctx_, doc.document_id, "");
    ASSERT_TRUE(preflight.ok()) << preflight.error().message();
    bool blocked = false;
    for (const mail::ConfigIssue& b : preflight->Blockers) blocked = blocked || b.Code == "already_queued";
    EXPECT_EQ(blocked, !c.frees);

    auto again = send({"juergen@x.at"});
    if (!c.frees) {
      ASSERT_FALSE(again.ok());
      EXPECT_TRUE(Is(again.error(), ErrMailAlreadyQueued)) << again.error().message();
      continue;
    }
    ASSERT_TRUE(again.ok()) << again.error().message();
    const mailstore::sql::MailDispatch& corrected = again->Dispatches.at(0);
    // While the corrected send is open, the old dispatch cannot be queued
    // again beside it.
    auto retry = svc_->RetryDispatch(ctx_, d);
    ASSERT_FALSE(retry.ok());
    EXPECT_TRUE(Is(retry.error(), ErrMailAlreadyQueued)) << retry.error().message();
    EXPECT_EQ(Deliveries(d), c.deliveries);

    Error err = svc_->SendDispatch(ctx_, corrected.ID);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(Deliveries(corrected.ID), "juergen@x.at:accepted:1:-");
    EXPECT_EQ(State(corrected.ID), "sent:true");
    EXPECT_EQ(State(d), c.state);
    EXPECT_EQ(Sent(corrected).substr(0, 5), "mail:");
    EXPECT_EQ(Envelopes(*smtp_).back(), (std::vector<std::string>{"juergen@x.at"}));

    // Once the corrected send has gone, the old one may be retried: it tries
    // the refused addresses again and only those.
    retry = svc_->RetryDispatch(ctx_, d);
    ASSERT_TRUE(retry.ok()) << retry.error().message();
    EXPECT_EQ(retry->State, "queued");
    (void)svc_->SendDispatch(ctx_, d);
    EXPECT_EQ(State(d), c.state);
    EXPECT_EQ(smtp_->Messages().size(), 2u) << "no recipient was left to send to";
  }
}

TEST_F(MailDispatchTest, AFailedCopyToTheSentFolderStillCountsAsSent) {
  auto smtp = mailtest::SMTPServer::Start({.starttls = false});
  ASSERT_TRUE(smtp.ok()) << smtp.error().message();
  auto imap = mailtest::IMAPServer::Start({.sent_special_use = false});
  ASSERT_TRUE(imap.ok()) << imap.error().message();
  svc_ = OutboxService({.TrustFile = (*imap)->ca_file()});
  Route("individual");
  const std::string eva = NewEmployee("Eva", "Berg");
  MailAccountInput in{.Address = mailtest::kUser,
                      .Username = mailtest::kUser,
                      .Password = mailtest::kPassword,
                      .SMTPHost = "localhost",
                      .SMTPPort = (*smtp)->port(),
                      .SMTPSecurity = "none",
                      .IMAPHost = "localhost",
                      .IMAPPort = (*imap)->port(),
                      .IMAPSecurity = "starttls"};
  auto saved = svc_->SaveMailAccount(ctx_, eva, in);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const mailstore::sql::MailDispatch d = Queue({"a@x.at"}, eva);
  LogCapture log;
  Error err = svc_->SendDispatch(ctx_, d.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:1:-");
  EXPECT_EQ(State(d.ID), "sent:true");
  EXPECT_EQ((*smtp)->Messages().size(), 1u);
  EXPECT_NE(log.Text().find("level=WARN msg=\"mail went out but the copy to the sent folder failed\" dispatch_id=" +
                            d.ID),
            std::string::npos)
      << log.Text();
}

// A recipient the server puts off on the first try gets the very message
// the others got, To and all, on a later one; the Sent folder holds each
// message once. One message per batch: every try of a batch carries its
// bytes, and each recipient gets it once.
TEST_F(MailDispatchTest, EveryTryOfABatchSendsTheSameMessageAndSentHoldsItOnce) {
  struct Case {
    std::string name;
    int recipients;
    std::vector<std::string> put_off;  // 450 on their first RCPT
    size_t batches;
  } cases[] = {
      {"one of three put off", 3, {"r2@x.at"}, 1},
      {"one put off in each of two batches", 25, {"r3@x.at", "r22@x.at"}, 2},
      {"every recipient put off", 2, {"r1@x.at", "r2@x.at"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mailtest::SMTPOptions opts{.starttls = false};
    for (const std::string& a : c.put_off) opts.rcpt_first[a] = "450 4.2.2 mailbox over quota";
    auto smtp = mailtest::SMTPServer::Start(opts);
    ASSERT_TRUE(smtp.ok()) << smtp.error().message();
    auto imap = mailtest::IMAPServer::Start();
    ASSERT_TRUE(imap.ok()) << imap.error().message();
    svc_ = OutboxService({.TrustFile = (*imap)->ca_file()});
    Route("individual");
    const std::string eva = NewEmployee("Eva", "Berg");
    MailAccountInput in{.Address = mailtest::kUser,
                        .Username = mailtest::kUser,
                        .Password = mailtest::kPassword,
                        .SMTPHost = "localhost",
                        .SMTPPort = (*smtp)->port(),
                        .SMTPSecurity = "none",
                        .IMAPHost = "localhost",
                        .IMAPPort = (*imap)->port(),
                        .IMAPSecurity = "starttls"};
    auto saved = svc_->SaveMailAccount(ctx_, eva, in);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    std::vector<std::string> to;
    for (int i = 1; i <= c.recipients; i++) to.push_back("r" + std::to_string(i) + "@x.at");
    const mailstore::sql::MailDispatch d = Queue(to, eva);

    Error err = svc_->SendDispatch(ctx_, d.ID);
    ASSERT_TRUE(err);
    EXPECT_EQ(State(d.ID), "queued:false");
    now_ += 60s;
    err = svc_->SendDispatch(ctx_, d.ID);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(State(d.ID), "sent:true");

    // Every recipient got one message, and every try of a batch the same
    // bytes: one message per batch.
    const std::vector<mailtest::StoredMessage> got = (*smtp)->Messages();
    const auto envelopes = Envelopes(**smtp);
    std::map<std::string, int> received;
    std::set<std::string> messages;
    for (size_t i = 0; i < got.size(); i++) {
      for (const std::string& a : envelopes[i]) received[a]++;
      EXPECT_EQ(Header(got[i].bytes, "Message-ID"), d.MessageID);
      messages.insert(got[i].bytes);
    }
    std::map<std::string, int> once;
    for (const std::string& a : to) once[a] = 1;
    EXPECT_EQ(received, once);
    EXPECT_EQ(messages.size(), c.batches);

    // The Sent folder holds each message once, as it went out.
    auto copies = (*imap)->Copies("Sent");
    ASSERT_TRUE(copies.ok()) << copies.error().message();
    std::multiset<std::string> filed;
    for (const mailtest::Copy& copy : *copies) filed.insert(copy.bytes);
    EXPECT_EQ(filed, std::multiset<std::string>(messages.begin(), messages.end()));
  }
}

TEST_F(MailDispatchTest, ManyRecipientsGoOutInMessagesOfTwenty) {
  StartSMTP();
  std::vector<std::string> to;
  // Sort order is the queueing order, not the address order.
  for (int i = 45; i >= 1; i--) to.push_back("r" + std::to_string(i) + "@x.at");
  const mailstore::sql::MailDispatch d = Queue(to);
  Error err = svc_->SendDispatch(ctx_, d.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(State(d.ID), "sent:true");
  const auto got = smtp_->Messages();
  ASSERT_EQ(got.size(), 3u);
  const auto envelopes = Envelopes(*smtp_);
  std::vector<std::string> all;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(envelopes[i].size(), (std::vector<size_t>{20, 20, 5})[i]);
    all.insert(all.end(), envelopes[i].begin(), envelopes[i].end());
    EXPECT_EQ(Header(got[i].bytes, "Message-ID"), d.MessageID);
    EXPECT_EQ(Header(got[i].bytes, "Date"), Header(got[0].bytes, "Date"));
    EXPECT_NE(got[i].bytes.find("Content-Type: application/pdf"), std::string::npos);
  }
  EXPECT_EQ(all, to);
}

TEST_F(MailDispatchTest, InSinkModeNothingLeavesAndEveryAddressIsAccepted) {
  StartSMTP();
  std::vector<mail::Message> sunk;
  svc_ = OutboxService({.Sink = true, .SinkRecorder = [&](const mail::Message& m) { sunk.push_back(m); },
                        .TrustFile = smtp_->ca_file()});
  const mailstore::sql::MailDispatch d = Queue({"a@x.at", "b@x.at"});
  LogCapture log;
  Error err = svc_->SendDispatch(ctx_, d.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:1:-,b@x.at:accepted:1:-");
  EXPECT_EQ(State(d.ID), "sent:true");
  EXPECT_TRUE(smtp_->Messages().empty());
  EXPECT_TRUE(smtp_->Events().empty());
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0].MessageID, d.MessageID);
  EXPECT_NE(log.Text().find("msg=\"document sent\" document_id=" + d.SubjectID + " dispatch_id=" + d.ID +
                            " recipients=2 sink=true"),
            std::string::npos)
      << log.Text();
}

// A run that was lost between claim and record left its deliveries
// "sending": the next run sends them once more, with the same Message-ID and
// Date, and never an accepted one, also not after a person's retry.
TEST_F(MailDispatchTest, ALostRunsDeliveriesAreSentAgainAcceptedOnesNever) {
  StartSMTP({.rcpt = {{"gone@x.at", "550 5.1.1 no such user"}}});
  const mailstore::sql::MailDispatch d = Queue({"a@x.at", "b@x.at", "gone@x.at"});
  Exec("UPDATE mail_dispatch SET state = 'sending' WHERE id = '" + d.ID + "'");
  Exec("UPDATE mail_delivery SET state = CASE recipient_email WHEN 'a@x.at' THEN 'accepted' ELSE 'sending' END, "
       "attempt = 1 WHERE dispatch_id = '" + d.ID + "'");
  now_ += 3600s;
  Error err = svc_->SendDispatch(ctx_, d.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:1:-,b@x.at:accepted:2:-,gone@x.at:failed:2:5.1.1");
  EXPECT_EQ(State(d.ID), "partial:true");
  auto got = smtp_->Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Envelopes(*smtp_)[0], (std::vector<std::string>{"b@x.at"}));
  EXPECT_EQ(Header(got[0].bytes, "Message-ID"), d.MessageID);
  EXPECT_EQ(Header(got[0].bytes, "Date"), "Thu, 01 Jan 2026 00:16:40 +0000");

  // A person retries the partial dispatch: only the failed address again.
  auto retried = svc_->RetryDispatch(ctx_, d.ID);
  ASSERT_TRUE(retried.ok()) << retried.error().message();
  err = svc_->SendDispatch(ctx_, d.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:1:-,b@x.at:accepted:2:-,gone@x.at:failed:1:5.1.1");
  std::vector<std::string> rcpts;
  for (const json::Value& e : smtp_->Events()) {
    if (e["cmd"].string_or("") == "RCPT") rcpts.push_back(std::string(e["addr"].string_or("")));
  }
  EXPECT_EQ(rcpts, (std::vector<std::string>{"b@x.at", "gone@x.at", "gone@x.at"}));
}

// While the server holds its answer to the message, no transaction is open;
// a run whose context ends then still records what the server answered.
TEST_F(MailDispatchTest, OutcomesAreRecordedAfterTheRunsContextEnded) {
  StartSMTP({.hold = true});
  const mailstore::sql::MailDispatch d = Queue({"a@x.at", "b@x.at"});
  auto [run_ctx, cancel] = WithCancel(ctx_);
  auto run = std::async(std::launch::async, [&, c = run_ctx] { return svc_->SendDispatch(c, d.ID); });
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !smtp_->DataReceived() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(smtp_->DataReceived());
  EXPECT_EQ(Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle "
                   "in transaction%'"),
            "0");
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:sending:1:-,b@x.at:sending:1:-");
  cancel();
  smtp_->Release();
  Error err = run.get();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:1:-,b@x.at:accepted:1:-");
  EXPECT_EQ(State(d.ID), "sent:true");
}

// A dispatch whose last run was lost with its job (the runtime discarded
// the job) stays "sending"; a retry takes it when no job serves it, and
// refuses while one does.
TEST_F(MailDispatchTest, AStrandedDispatchCanBeRetried) {
  StartSMTP();
  const mailstore::sql::MailDispatch d = Queue({"a@x.at", "b@x.at", "c@x.at"});
  Exec("UPDATE mail_dispatch SET state = 'sending' WHERE id = '" + d.ID + "'");
  Exec("UPDATE mail_delivery SET state = CASE recipient_email WHEN 'a@x.at' THEN 'accepted' WHEN 'b@x.at' THEN "
       "'sending' ELSE 'retrying' END, attempt = 6 WHERE dispatch_id = '" + d.ID + "'");
  // Its job is still open (here: never run): refused, nothing changes.
  auto r = svc_->RetryDispatch(ctx_, d.ID);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrMailNotRetryable)) << r.error().message();
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:6:-,b@x.at:sending:6:-,c@x.at:retrying:6:-");
  // A second job for the dispatch is not inserted while one is open.
  auto second = jobs::Inserter(pool_.get())
                    .Insert(ctx_, "mail_dispatch", MailDispatchArgs{d.ID}.JSON(),
                            MailDispatchArgs::InsertOptions());
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_TRUE(second->skipped);

  Exec("UPDATE river_job SET state = 'discarded', finalized_at = now() WHERE kind = 'mail_dispatch'");
  now_ += 3600s;
  r = svc_->RetryDispatch(ctx_, d.ID);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->State, "queued");
  EXPECT_EQ(r->SettledAt, std::nullopt);
  EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:6:-,b@x.at:queued:0:-,c@x.at:queued:0:-");
  EXPECT_EQ(Scalar("SELECT count(*) FROM river_job WHERE kind = 'mail_dispatch' AND state = 'available'"), "1");

  Error err = svc_->SendDispatch(ctx_, d.ID);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(State(d.ID), "sent:true");
  EXPECT_EQ(Envelopes(*smtp_), (std::vector<std::vector<std::string>>{{"b@x.at", "c@x.at"}}));
}

// A run lost after every address was accepted leaves the dispatch open with
// nothing left to send. The job's next run, or the job a retry inserts once
// the runtime gave up on it, finishes it: "sent", the document sent once,
// and no address mailed again.
TEST_F(MailDispatchTest, AStrandedDispatchWithEveryAddressAcceptedIsFinished) {
  StartSMTP();
  const std::string eva = NewEmployee("Eva", "Berg", "eva@kern.example");
  struct Case {
    std::string name, state;
    bool retry;
  } cases[] = {
      {"the job's next run", "sending", false},
      {"a retry after the job was given up", "sending", true},
      {"a retry of a queued one", "queued", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mailstore::sql::MailDispatch d = Queue({"a@x.at", "b@x.at"}, eva);
    Exec("UPDATE mail_dispatch SET state = '" + c.state + "' WHERE id = '" + d.ID + "'");
    Exec("UPDATE mail_delivery SET state = 'accepted', attempt = 1 WHERE dispatch_id = '" + d.ID + "'");
    const std::string job = "river_job WHERE kind = 'mail_dispatch' AND args->>'dispatch_id' = '" + d.ID + "'";
    if (c.retry) {
      Exec("UPDATE river_job SET state = 'discarded', finalized_at = now() WHERE kind = 'mail_dispatch' AND "
           "args->>'dispatch_id' = '" + d.ID + "'");
      auto r = svc_->RetryDispatch(ctx_, d.ID);
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(Scalar("SELECT count(*) FROM " + job + " AND state = 'available'"), "1");
    }
    LogCapture log;
    for (int run = 0; run < 2; run++) {
      Error err = svc_->SendDispatch(ctx_, d.ID);
      EXPECT_FALSE(err) << err.message();
    }
    EXPECT_EQ(Deliveries(d.ID), "a@x.at:accepted:1:-,b@x.at:accepted:1:-");
    EXPECT_EQ(State(d.ID), "sent:true");
    EXPECT_EQ(Sent(d), "mail:" + eva + ":true");
    const std::string line = "level=INFO msg=\"document sent\" document_id=" + d.SubjectID + " dispatch_id=" + d.ID +
                             " recipients=2 sink=false";
    const std::string text = log.Text();
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("msg=\"document sent\"", at + line.size()), std::string::npos) << text;
  }
  EXPECT_TRUE(smtp_->Messages().empty());
}

// Two job runtimes on one database, as two daemons would run them: every
// address gets exactly one message and every dispatch ends sent.
TEST_F(MailDispatchTest, TwoRuntimesSendEveryAddressOnce) {
  StartSMTP();
  std::map<std::string, int> want;
  std::vector<std::string> dispatches;
  for (int i = 0; i < 30; i++) {
    std::vector<std::string> to;
    for (int j = 0; j < 3; j++) to.push_back("d" + std::to_string(i) + "r" + std::to_string(j) + "@x.at");
    for (const std::string& a : to) want[a] = 1;
    dispatches.push_back(Queue(to).ID);
  }
  LogCapture log;
  std::vector<std::unique_ptr<jobs::Runtime>> runtimes;
  for (int i = 0; i < 2; i++) {
    jobs::Options o;
    o.poll_interval = 50ms;
    auto rt = jobs::Runtime::Open(ctx_, db_->Dsn(), o);
    ASSERT_TRUE(rt.ok()) << rt.error().message();
    (*rt)->AddWorker(std::make_shared<MailDispatchWorker>(OutboxService({.TrustFile = smtp_->ca_file()})));
    ASSERT_FALSE((*rt)->Start(ctx_));
    runtimes.push_back(std::move(*rt));
  }
  std::string done;
  for (auto until = std::chrono::steady_clock::now() + 120s;
       done != "30" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    done = Scalar("SELECT count(*) FROM river_job WHERE kind = 'mail_dispatch' AND state = 'completed'");
  }
  for (auto& rt : runtimes) {
    auto [stop, cancel] = WithTimeout(ctx_, 60s);
    EXPECT_FALSE(rt->Stop(stop));
    cancel();
  }
  EXPECT_EQ(done, "30");
  EXPECT_EQ(Scalar("SELECT string_agg(DISTINCT state, ',') FROM mail_dispatch"), "sent");
  EXPECT_EQ(Scalar("SELECT count(*) FROM document WHERE sent_channel = 'mail'"), "30");
  std::map<std::string, int> got;
  for (const auto& to : Envelopes(*smtp_)) {
    EXPECT_EQ(to.size(), 3u);
    for (const std::string& a : to) got[a]++;
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace daze::mailstore
