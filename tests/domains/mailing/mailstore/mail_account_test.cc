// Personal mail accounts entered by hand: saving over either sort of
// account, the refusals, and the connection test against real SMTP and IMAP
// servers.

#include <gtest/gtest.h>

#include "mail_fixture.h"
#include "services/mail/message.h"
#include "testlib/mailtest/mailtest.h"

namespace daze::mailstore {
namespace {

using MailAccountTest = MailServiceTest;

// Saves the same account three times: with a password, without one, and without one after a Google
// sign-in has taken its place. The empty password means something different in the last two cases.
TEST_F(MailAccountTest, SavingKeepsThePasswordAndReplacesASignIn) {
  auto svc = Service(box_);
  std::string eva = NewEmployee("Eva", "Berg");
  // Having no account is not an error: the call succeeds with an empty optional. That is why ok()
  // and has_value() are checked separately.
  auto none = svc->MailAccount(ctx_, eva);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  auto first = svc->SaveMailAccount(ctx_, eva, Account("mail.berg.example", 587, 143, "pw"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->Kind, "individual");
  EXPECT_EQ(first->Provider, "smtp_imap");
  EXPECT_EQ(first->FromName, "Eva Berg");
  EXPECT_EQ(first->FromEmail, "eva@berg.example");
  EXPECT_EQ(first->SentFolder, "Gesendet");
  EXPECT_EQ(first->UpdatedByID, eva);
  // The service takes its time from the fixture's now_, which is still at its starting value here.
  EXPECT_EQ(first->CreatedAt, MailAt(1000));

  now_ = MailAt(2000);
  auto second = svc->SaveMailAccount(ctx_, eva, Account("mail2.berg.example"));
  ASSERT_TRUE(second.ok()) << second.error().message();
  // The second save updates the existing row and doesn't add another.
  EXPECT_EQ(second->ID, first->ID);
  // The account was sent without a password, so the stored sealed text stays exactly as it was.
  EXPECT_EQ(second->SmtpPasswordCt, first->SmtpPasswordCt);
  auto shown = svc->MailAccount(ctx_, eva);
  ASSERT_TRUE(shown.ok() && shown->has_value());
  EXPECT_TRUE((*shown)->HasPassword);
  EXPECT_FALSE((*shown)->HasGrant);
  EXPECT_EQ((*shown)->SmtpHost, "mail2.berg.example");
  EXPECT_EQ((*shown)->ImapPort, 143);

  // Over a Google sign-in an empty password stores none, and the grant goes.
  ASSERT_TRUE(mail().UpsertIndividualMailOAuth(ctx_, {.ID = ids::New(),
                                                      .EmployeeID = eva,
                                                      .Provider = "google",
                                                      .FromName = "Eva Berg",
                                                      .FromEmail = "eva@gmail.example",
                                                      .OauthRefreshTokenCt = "v1.grant",
                                                      .Now = MailAt(2500)})
                     .ok());
  auto third = svc->SaveMailAccount(ctx_, eva, Account());
  ASSERT_TRUE(third.ok()) << third.error().message();
  EXPECT_EQ(third->Provider, "smtp_imap");
  // The sign-in had already replaced the password of the first save, so the empty input has
  // nothing to keep. The account is then stored with neither password nor grant, and unverified.
  EXPECT_EQ(third->SmtpPasswordCt, std::nullopt);
  EXPECT_EQ(third->OauthRefreshTokenCt, std::nullopt);
  EXPECT_EQ(third->VerifiedAt, std::nullopt);
  shown = svc->MailAccount(ctx_, eva);
  EXPECT_FALSE((*shown)->HasPassword);
  EXPECT_FALSE((*shown)->HasGrant);

  ASSERT_FALSE(svc->DeleteMailAccount(ctx_, eva));
  // Deleting an account that is already gone succeeds too, so a caller may repeat it.
  ASSERT_FALSE(svc->DeleteMailAccount(ctx_, eva));
  EXPECT_FALSE(svc->MailAccount(ctx_, eva)->has_value());
}

// Each case must be refused with its exact text, and the row count at the end shows that none of
// them left anything behind.
TEST_F(MailAccountTest, RefusalsStoreNothing) {
  auto svc = Service(box_);
  std::string eva = NewEmployee("Eva", "Berg");
  std::string gone = NewEmployee("Gone", "Away");
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + gone + "'");
  // Starts from a valid account and changes only what the case names, so a refusal can be put down
  // to that change.
  auto with = [&](auto change) {
    MailAccountInput in = Account();
    change(in);
    return in;
  };
  struct Case {
    std::string name;
    std::string employee;
    MailAccountInput in;
    std::string want;
  };
  // Refusals that come from the transport's own check carry this prefix; those about the address,
  // the storage form and the employee don't.
  const std::string no_transport = "mail: no transport configured: ";
  const std::vector<Case> cases{
      {"bad address", eva, with([](auto& i) { i.Address = "eva@"; }), "address must be a valid email address"},
      {"no smtp host", eva, with([](auto& i) { i.SMTPHost = ""; }), no_transport + "smtp host is required"},
      {"no imap host", eva, with([](auto& i) { i.IMAPHost = " "; }), no_transport + "imap host is required"},
      {"imap port", eva, with([](auto& i) { i.IMAPPort = 70000; }), no_transport + "imap port 70000 is out of range"},
      {"imap plain to a remote host", eva, with([](auto& i) { i.IMAPSecurity = "none"; }),
       no_transport + "an unencrypted imap session is only allowed to a loopback host, not \"mail.berg.example\""},
      // Passes the transport's check, but the stored form admits no plain
      // IMAP session.
      {"imap plain to localhost", eva, with([](auto& i) {
         i.IMAPSecurity = "none";
         i.IMAPHost = "localhost";
       }),
       "imap security none cannot be stored for a personal account; use starttls or implicit_tls"},
      {"deleted employee", gone, Account(), "the acting employee no longer exists"},
  };
  for (const Case& c : cases) {
    auto r = svc->SaveMailAccount(ctx_, c.employee, c.in);
    ASSERT_FALSE(r.ok()) << c.name;
    // The detail is compared in full, so a case that is refused for another reason than the
    // intended one fails as well.
    EXPECT_EQ(ValidationDetail(r.error()), c.want) << c.name << ": " << r.error().message();
  }
  // The input is valid and includes a password, which has to be sealed before it is stored. A
  // service built without a sealing key must refuse it and not store it in the clear.
  auto keyless = Service(std::nullopt)->SaveMailAccount(ctx_, eva, Account("mail.berg.example", 587, 143, "pw"));
  ASSERT_FALSE(keyless.ok());
  EXPECT_TRUE(Is(keyless.error(), ErrMailSealingKeyMissing));
  // One count covers the table of cases and the service without a key.
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "0");
}

// Goes through the three outcomes of the connection test in turn: no account, a wrong password,
// and the right one.
TEST_F(MailAccountTest, ConnectionTestReachesBothServers) {
  auto smtp = mailtest::SMTPServer::Start({.starttls = false});
  ASSERT_TRUE(smtp.ok()) << smtp.error().message();
  auto imap = mailtest::IMAPServer::Start();
  ASSERT_TRUE(imap.ok()) << imap.error().message();
  // The IMAP session uses STARTTLS, and its server's certificate is accepted only because the
  // service is given that server's CA file. The SMTP server runs without TLS, so it needs none.
  auto svc = Service(box_, {.TrustFile = (*imap)->ca_file()});
  std::string eva = NewEmployee("Eva", "Berg");

  // Without an account there is nothing to connect to. The error can be recognised as
  // ErrNoTransport, and no row is created just to hold it.
  Error e = svc->VerifyMailAccount(ctx_, eva);
  EXPECT_EQ(e.message(), "mail: no transport configured: no personal mail account is connected");
  EXPECT_TRUE(Is(e, mail::ErrNoTransport));
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "0");

  // Both hosts are "localhost", which matters for SMTP with security "none", and the ports are
  // read from the servers that were started.
  MailAccountInput in{.Address = mailtest::kUser,
                      .Username = mailtest::kUser,
                      .Password = "wrong",
                      .SMTPHost = "localhost",
                      .SMTPPort = (*smtp)->port(),
                      .SMTPSecurity = "none",
                      .IMAPHost = "localhost",
                      .IMAPPort = (*imap)->port(),
                      .IMAPSecurity = "starttls"};
  ASSERT_TRUE(svc->SaveMailAccount(ctx_, eva, in).ok());
  e = svc->VerifyMailAccount(ctx_, eva);
  ASSERT_TRUE(e);
  mailstore::sql::MailIdentity row = Own(eva);
  // The failure is returned to the caller and its same text is kept on the account, while
  // VerifiedAt stays empty.
  EXPECT_EQ(row.VerifyError, e.message());
  EXPECT_EQ(row.VerifiedAt, std::nullopt);

  in.Password = mailtest::kPassword;
  ASSERT_TRUE(svc->SaveMailAccount(ctx_, eva, in).ok());
  // Puts an error text on the row by hand, so that the success below is seen to clear it whatever
  // the save before did.
  Exec("UPDATE mail_identity SET verify_error = 'earlier failure'");
  // The clock moves on before the test runs, so MailAt(5000) on the row can only come from the
  // verification and not from the save.
  now_ = MailAt(5000);
  e = svc->VerifyMailAccount(ctx_, eva);
  ASSERT_FALSE(e) << e.message();
  row = Own(eva);
  EXPECT_EQ(row.VerifiedAt, MailAt(5000));
  EXPECT_EQ(row.VerifyError, std::nullopt);
  EXPECT_EQ(row.UpdatedAt, MailAt(5000));
}

}  // namespace
}  // namespace daze::mailstore
