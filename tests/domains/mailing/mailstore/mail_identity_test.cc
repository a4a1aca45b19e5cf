// The mail settings: routing, the shared sender identities and their
// connection tests against a real SMTP server, and a document's outbox.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "mail_fixture.h"
#include "services/mail/message.h"
#include "testlib/mailtest/mailtest.h"

namespace daze::mailstore {
namespace {

using MailIdentityTest = MailServiceTest;

TEST_F(MailIdentityTest, FreshDatabaseHasNoSenders) {
  for (bool sink : {false, true}) {
    auto view = Service(box_, {.Sink = sink})->Config(ctx_);
    ASSERT_TRUE(view.ok()) << view.error().message();
    EXPECT_TRUE(view->Routing.Entries.empty());
    EXPECT_TRUE(view->Identities.empty());
    ASSERT_EQ(view->Issues.size(), 2u);
    for (const auto& issue : view->Issues) {
      EXPECT_EQ(issue.Code, "no_identity");
      EXPECT_EQ(issue.Severity, "blocker");
    }
    EXPECT_EQ(view->Sink, sink);
  }
  auto none = Service(box_)->Identity(ctx_, "company");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), ErrNoRows);
}

TEST_F(MailIdentityTest, RoutingIsStoredThroughTheSettingsValidation) {
  auto svc = Service(box_);
  mail::Routing bad;
  bad.Entries["rechnung"] = {"company", "company"};
  Error e = svc->SaveRouting(ctx_, bad);
  EXPECT_EQ(ValidationDetail(e), "mail.routing.rechnung already sends from the company address; onUnavailable must be fail");
  EXPECT_TRUE(svc->Config(ctx_)->Routing.Entries.empty());

  mail::Routing good;
  good.Entries["protokoll"] = {"individual", "company"};
  good.Entries["rechnung"] = {"company", ""};
  ASSERT_FALSE(svc->SaveRouting(ctx_, good));
  auto view = svc->Config(ctx_);
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(view->Routing.Entries.at("protokoll"), (mail::RoutingEntry{"individual", "company"}));
  EXPECT_EQ(view->Routing.Entries.at("rechnung"), (mail::RoutingEntry{"company", "fail"}));

  // A stored value that no longer parses fails the read.
  Exec("UPDATE setting SET mail_routing = '{\"rechnung\":{\"kind\":\"robot\"}}' WHERE id = 1");
  EXPECT_FALSE(svc->Config(ctx_).ok());
}

TEST_F(MailIdentityTest, SaveRefusesWhatCannotBeAShareableSender) {
  auto svc = Service(box_);
  auto with = [&](auto change) {
    MailIdentityInput in = Company();
    change(in);
    return in;
  };
  struct Case {
    std::string name;
    MailIdentityInput in;
    std::string want;  // "" saves
  };
  const std::string no_transport = "mail: no transport configured: ";
  const std::vector<Case> cases{
      {"individual", with([](auto& i) { i.Kind = "individual"; }),
       "only the company and mailing-list identities are stored; individual senders use each employee's own "
       "address"},
      {"bad from", with([](auto& i) { i.FromEmail = "office"; }), "fromEmail must be a valid email address"},
      // The list address is checked before the SMTP settings.
      {"list without address", with([](auto& i) {
         i.Kind = "mailing-list";
         i.ListAddress = "liste@";
         i.SMTPHost = "";
       }),
       "listAddress must be a valid email address"},
      {"no host", with([](auto& i) { i.SMTPHost = " "; }), no_transport + "smtp host is required"},
      {"port 0", with([](auto& i) { i.SMTPPort = 0; }), no_transport + "smtp port 0 is out of range"},
      {"port 65536", with([](auto& i) { i.SMTPPort = 65536; }), no_transport + "smtp port 65536 is out of range"},
      // Far beyond an int: refused, not wrapped round into range (2^32 + 25).
      {"port 2^32+25", with([](auto& i) { i.SMTPPort = 4294967321; }),
       no_transport + "smtp port 2147483647 is out of range"},
      {"unknown security", with([](auto& i) { i.SMTPSecurity = "ssl"; }),
       no_transport + "unknown smtp security \"ssl\""},
      {"plain to a remote host", with([](auto& i) { i.SMTPSecurity = "none"; }),
       no_transport + "an unencrypted smtp session is only allowed to a loopback host, not \"smtp.kern.example\""},
      {"plain to localhost", with([](auto& i) {
         i.SMTPSecurity = "none";
         i.SMTPHost = "localhost";
       }),
       ""},
      {"port 65535", with([](auto& i) { i.SMTPPort = 65535; }), ""},
      {"company without list address", with([](auto& i) { i.ListAddress = "kein"; }), ""},
  };
  for (const Case& c : cases) {
    Exec("DELETE FROM mail_identity");
    auto r = svc->SaveMailIdentity(ctx_, "", c.in);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(ValidationDetail(r.error()), c.want) << c.name;
    EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "0") << c.name;
  }
}

TEST_F(MailIdentityTest, SaveWithoutPasswordKeepsItAndForgetsTheLastTest) {
  auto svc = Service(box_);
  std::string eva = NewEmployee("Eva", "Berg");
  mail::Routing routing;
  routing.Entries["rechnung"] = {"company", "fail"};
  ASSERT_FALSE(svc->SaveRouting(ctx_, routing));

  MailIdentityInput list = Company("smtp.kern.example", 587, "pw");
  list.Kind = "mailing-list";
  list.ListAddress = " Team@Kern.Example ";
  auto first = svc->SaveMailIdentity(ctx_, eva, list);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->FromEmail, "office@kern.example");
  EXPECT_EQ(first->FromName, "Bau Kern");
  EXPECT_EQ(first->ListAddress, "team@kern.example");
  EXPECT_EQ(first->Provider, "smtp");
  EXPECT_EQ(first->UpdatedByID, eva);
  EXPECT_EQ(first->CreatedAt, MailAt(1000));
  Exec("UPDATE mail_identity SET verified_at = now(), verify_error = NULL");

  now_ = MailAt(2000);
  list.Password = "";
  list.SMTPHost = "mail.kern.example";
  auto second = svc->SaveMailIdentity(ctx_, "", list);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(second->SmtpPasswordCt, first->SmtpPasswordCt);
  EXPECT_EQ(second->SmtpHost, "mail.kern.example");
  EXPECT_EQ(second->VerifiedAt, std::nullopt);
  EXPECT_EQ(second->UpdatedAt, MailAt(2000));
  EXPECT_EQ(second->UpdatedByID, std::nullopt);

  // The same for the company sender the routing uses: the settings page
  // shows a stored password and an untested sender.
  ASSERT_TRUE(svc->SaveMailIdentity(ctx_, eva, Company("smtp.kern.example", 587, "pw")).ok());
  Exec("UPDATE mail_identity SET verified_at = now() WHERE kind = 'company'");
  ASSERT_TRUE(svc->SaveMailIdentity(ctx_, eva, Company()).ok());
  auto view = svc->Config(ctx_);
  ASSERT_TRUE(view.ok()) << view.error().message();
  ASSERT_EQ(view->Identities.size(), 2u);
  EXPECT_EQ(view->Identities[0].Kind, "company");
  EXPECT_TRUE(view->Identities[0].HasPassword);
  EXPECT_EQ(view->Identities[0].VerifiedAt, std::nullopt);
  std::vector<std::string> rechnung;
  for (const auto& i : view->Issues) {
    if (i.Purpose == "rechnung") rechnung.push_back(i.Code + "/" + i.Severity);
  }
  EXPECT_EQ(rechnung, (std::vector<std::string>{"unverified/warning"}));

  auto redacted = svc->Identity(ctx_, "mailing-list");
  ASSERT_TRUE(redacted.ok());
  EXPECT_EQ(redacted->SmtpHost, "mail.kern.example");
  EXPECT_TRUE(redacted->HasPassword);
}

TEST_F(MailIdentityTest, ConnectionTestAgainstARealServerIsRecorded) {
  auto smtp = mailtest::SMTPServer::Start();
  ASSERT_TRUE(smtp.ok()) << smtp.error().message();
  auto svc = Service(box_, {.TrustFile = (*smtp)->ca_file()});
  MailIdentityInput in = Company("localhost", (*smtp)->port(), "wrong password");
  in.SMTPUsername = mailtest::kUser;
  ASSERT_TRUE(svc->SaveMailIdentity(ctx_, "", in).ok());

  auto probe = svc->VerifyProbe(ctx_, "company");
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_EQ(*probe, (mail::Address{"Bau Kern", "office@kern.example"}));

  Error e = svc->VerifyMailIdentity(ctx_, "company", probe->Name, probe->Email);
  ASSERT_TRUE(e);
  EXPECT_EQ(mail::IssueCode(e), "verify_failed");
  EXPECT_NE(e.message().find("localhost rejected the stored credential (5.7.8 "), std::string::npos)
      << e.message();
  mailstore::sql::MailIdentity row = Shared("company");
  EXPECT_EQ(row.VerifyError, e.message());
  EXPECT_EQ(row.VerifiedAt, std::nullopt);
  EXPECT_EQ(row.UpdatedAt, MailAt(1000));

  in.Password = mailtest::kPassword;
  ASSERT_TRUE(svc->SaveMailIdentity(ctx_, "", in).ok());
  // An earlier failure on record goes with the next passed test.
  Exec("UPDATE mail_identity SET verify_error = 'earlier failure'");
  now_ = MailAt(3000);
  e = svc->VerifyMailIdentity(ctx_, "company", probe->Name, probe->Email);
  ASSERT_FALSE(e) << e.message();
  row = Shared("company");
  EXPECT_EQ(row.VerifiedAt, MailAt(3000));
  EXPECT_EQ(row.VerifyError, std::nullopt);
  EXPECT_EQ(row.UpdatedAt, MailAt(3000));
  EXPECT_TRUE((*smtp)->Messages().empty());  // a test sends nothing
}

TEST_F(MailIdentityTest, DispatchesCarryTheRevisionTheyWereSentFrom) {
  auto svc = Service(box_);
  commtest::Doc doc = NewInvoice();
  const SysTime ten = MailAt(10 * 3600), eleven = MailAt(11 * 3600), twelve = MailAt(12 * 3600);
  for (auto [rev, at] : {std::pair{1, ten}, std::pair{2, twelve}}) {
    Exec(fmt::format("INSERT INTO document_revision (document_id, revision, issued_at, reason) "
                     "VALUES ('{}', {}, to_timestamp({}), 'r')",
                     doc.document_id, rev, std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count()));
  }
  std::map<std::string, int64_t> want;
  std::vector<std::string> order;
  auto dispatch = [&](SysTime at, int64_t revision) {
    std::string group = ids::New();
    auto g = mail().CreateMailSendGroup(ctx_, {.ID = group, .SubjectKind = "document", .SubjectID = doc.document_id, .Now = at});
    EXPECT_TRUE(g.ok()) << g.error().message();
    auto d = mail().CreateMailDispatch(ctx_, {.ID = ids::New(),
                                              .SendGroupID = group,
                                              .SubjectKind = "document",
                                              .SubjectID = doc.document_id,
                                              .Purpose = "rechnung",
                                              .VariantKey = "",
                                              .State = "sent",
                                              .IdentityKind = "company",
                                              .Provider = "smtp",
                                              .FromEmail = "office@kern.example",
                                              .SubjectLine = "Rechnung",
                                              .BodyText = "Anbei",
                                              .MessageID = "<" + ids::New() + "@kern.example>",
                                              .Now = at});
    EXPECT_TRUE(d.ok()) << d.error().message();
    want[d->ID] = revision;
    return d->ID;
  };
  dispatch(eleven, 1);
  const std::string half_past = dispatch(MailAt(12 * 3600 + 1800), 2);
  dispatch(MailAt(9 * 3600), 0);
  dispatch(twelve, 2);  // issued at that very instant: counts as passed
  for (int i : {1, 0}) {
    ASSERT_TRUE(mail().CreateMailDelivery(ctx_, {.ID = ids::New(),
                                                 .DispatchID = half_past,
                                                 .SortOrder = i,
                                                 .RecipientName = "R",
                                                 .RecipientEmail = "r" + std::to_string(i) + "@x.example",
                                                 .State = "queued",
                                                 .NextAttemptAt = MailAt(0),
                                                 .Now = MailAt(0)})
                       .ok());
  }

  auto views = svc->DispatchesForDocument(ctx_, doc.document_id);
  ASSERT_TRUE(views.ok()) << views.error().message();
  ASSERT_EQ(views->size(), 4u);
  std::vector<SysTime> created;
  for (const auto& v : *views) {
    created.push_back(v.Dispatch.CreatedAt);
    EXPECT_EQ(v.Revision, want[v.Dispatch.ID]) << (v.Dispatch.CreatedAt.time_since_epoch().count());
  }
  EXPECT_EQ(created, (std::vector<SysTime>{MailAt(12 * 3600 + 1800), twelve, eleven, MailAt(9 * 3600)}));
  EXPECT_EQ(views->front().Deliveries.size(), 2u);
  EXPECT_EQ(views->front().Deliveries[0].SortOrder, 0);

  auto one = svc->Dispatch(ctx_, half_past);
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->Revision, 0);
  EXPECT_EQ(one->Deliveries.size(), 2u);
  auto missing = svc->Dispatch(ctx_, ids::New());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ErrNoRows);
}

}  // namespace
}  // namespace daze::mailstore
