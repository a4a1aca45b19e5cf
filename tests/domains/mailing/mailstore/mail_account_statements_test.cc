// Tests of the mail account statements on a real database: shared senders saved
// again, the redacted list, personal mailboxes, OAuth flows, contact fallbacks.
#include "fixture.h"

namespace daze::commtest {
namespace {

using MailAccountTest = CommTest;

// Parameters for a shared sender that differ only in kind, password and time. Each call makes a
// new ID, which lets a test see whether a second save kept the stored row or replaced it. The list
// address is filled for the mailing list only.
mailstore::sql::UpsertMailIdentityParams Shared(const std::string& kind, std::optional<std::string> password,
                                                SysTime now) {
  return {.ID = ids::New(),
          .Kind = kind,
          .Provider = "smtp",
          .FromName = "Bau Kern",
          .FromEmail = "office@kern.example",
          .SmtpHost = "smtp.kern.example",
          .SmtpPort = 587,
          .SmtpSecurity = "starttls",
          .SmtpUsername = "office",
          .SmtpPasswordCt = std::move(password),
          .ListAddress = kind == "mailing-list" ? std::optional<std::string>("list@kern.example") : std::nullopt,
          .Now = now};
}

// Three saves of one kind go to the same row: the first stores a password, the second omits it,
// the third replaces it. A verification is recorded after the first, so that the second has
// something to clear.
TEST_F(MailAccountTest, SharedSenderSavedAgainWithoutPasswordKeepsItAndLosesVerification) {
  auto first = mail().UpsertMailIdentity(ctx_, Shared("company", "v1.sealed-one", At(0)));
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The statement returns an Error that is true when set, so ASSERT_FALSE means it succeeded.
  ASSERT_FALSE(mail().SetMailIdentityVerification(
      ctx_, {.VerifiedAt = At(5), .VerifyError = std::nullopt, .Now = At(5), .Kind = "company"}));
  EXPECT_EQ(mail().GetMailIdentity(ctx_, "company")->VerifiedAt, At(5));

  // The password is absent while the host and the editor change, as when someone edits the
  // settings without typing the password again.
  auto p = Shared("company", std::nullopt, At(10));
  p.SmtpHost = "mail.kern.example";
  p.UpdatedByID = NewEmployee("Eva", "Berg");
  auto second = mail().UpsertMailIdentity(ctx_, p);
  ASSERT_TRUE(second.ok()) << second.error().message();
  // The parameters carried a fresh ID and a later instant, yet the stored ID and the creation time
  // stay from the first save. Only UpdatedAt moves, from At(0) to At(10).
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(second->CreatedAt, At(0));
  EXPECT_EQ(second->UpdatedAt, At(10));
  EXPECT_EQ(second->SmtpHost, "mail.kern.example");
  // An absent password means "keep what is stored", not "clear it".
  EXPECT_EQ(second->SmtpPasswordCt, "v1.sealed-one");
  // The verification of At(5) was made with the old host and says nothing about the new one, so
  // saving drops it.
  EXPECT_EQ(second->VerifiedAt, std::nullopt);
  EXPECT_EQ(second->VerifyError, std::nullopt);
  EXPECT_EQ(second->UpdatedByID, p.UpdatedByID);

  auto third = mail().UpsertMailIdentity(ctx_, Shared("company", "v1.sealed-two", At(20)));
  ASSERT_TRUE(third.ok());
  // A password that is given replaces the stored one.
  EXPECT_EQ(third->SmtpPasswordCt, "v1.sealed-two");
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "1");

  // A failed verification records its text and no instant.
  ASSERT_FALSE(mail().SetMailIdentityVerification(
      ctx_, {.VerifiedAt = std::nullopt, .VerifyError = "535 auth failed", .Now = At(21), .Kind = "company"}));
  auto got = mail().GetMailIdentity(ctx_, "company");
  // The row holds the outcome of the latest attempt, and recording it also moves UpdatedAt, here
  // to At(21).
  EXPECT_EQ(got->VerifyError, "535 auth failed");
  EXPECT_EQ(got->UpdatedAt, At(21));

  // A kind that was never saved is reported as ErrNoRows, not as an empty row.
  EXPECT_EQ(mail().GetMailIdentity(ctx_, "mailing-list").error(), ErrNoRows);
  // 23514 is PostgreSQL's check violation, so the table itself refuses these rows. The first
  // password lacks the "v1." prefix that the accepted ones have; the second row claims to be a
  // personal account but comes through the statement for shared senders.
  EXPECT_EQ(SqlState(mail().UpsertMailIdentity(ctx_, Shared("company", "plain", At(30))).error()), "23514");
  EXPECT_EQ(SqlState(mail().UpsertMailIdentity(ctx_, Shared("individual", std::nullopt, At(30))).error()), "23514");
}

TEST_F(MailAccountTest, RedactedListShowsSharedSendersWithoutCredentials) {
  // The mailing list is saved before the company, so the order expected below can't come from the
  // order of insertion.
  ASSERT_TRUE(mail().UpsertMailIdentity(ctx_, Shared("mailing-list", std::nullopt, At(0))).ok());
  ASSERT_TRUE(mail().UpsertMailIdentity(ctx_, Shared("company", "v1.x", At(0))).ok());
  std::string emp = NewEmployee("Eva", "Berg");
  ASSERT_TRUE(mail().UpsertIndividualMailOAuth(ctx_, {.ID = ids::New(), .EmployeeID = emp, .Provider = "google",
                                                      .FromName = "Eva", .FromEmail = "eva@x.example",
                                                      .OauthRefreshTokenCt = "v1.t", .Now = At(0)})
                     .ok());
  auto list = mail().ListMailIdentitiesRedacted(ctx_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  // Three identities are stored but two are listed: Eva's personal account is left out.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Kind, "company");
  // The list tells whether a password is stored through a flag. The company was saved with one,
  // the mailing list without.
  EXPECT_TRUE((*list)[0].HasPassword);
  EXPECT_EQ((*list)[1].Kind, "mailing-list");
  EXPECT_FALSE((*list)[1].HasPassword);
  EXPECT_EQ((*list)[1].ListAddress, "list@kern.example");
}

// One employee's mailbox goes from SMTP with IMAP to OAuth and back. It stays one row throughout,
// and each change has to clear the columns of the form it leaves.
TEST_F(MailAccountTest, PersonalMailboxSwitchesFormsCleanly) {
  std::string emp = NewEmployee("Eva", "Berg");
  // Kept in a variable because the last save sends the same settings again, with only the password
  // and the time changed.
  mailstore::sql::UpsertIndividualMailAccountParams smtp{.ID = ids::New(),
                                                       .EmployeeID = emp,
                                                       .FromName = "Eva Berg",
                                                       .FromEmail = "eva@berg.example",
                                                       .SmtpHost = "smtp.berg.example",
                                                       .SmtpPort = 465,
                                                       .SmtpSecurity = "implicit_tls",
                                                       .SmtpUsername = "eva",
                                                       .SmtpPasswordCt = "v1.pw",
                                                       .ImapHost = "imap.berg.example",
                                                       .ImapPort = 993,
                                                       .ImapSecurity = "implicit_tls",
                                                       .SentFolder = "Gesendet",
                                                       .Now = At(0)};
  auto a = mail().UpsertIndividualMailAccount(ctx_, smtp);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->Kind, "individual");
  EXPECT_EQ(a->Provider, "smtp_imap");
  // No editor is passed in: the employee who owns the account is recorded as the one who changed
  // it.
  EXPECT_EQ(a->UpdatedByID, emp);
  ASSERT_FALSE(mail().SetIndividualMailIdentityVerification(
      ctx_, {.VerifiedAt = At(1), .VerifyError = std::nullopt, .Now = At(1), .EmployeeID = emp}));

  auto red = mail().GetIndividualMailIdentityRedacted(ctx_, emp);
  ASSERT_TRUE(red.ok()) << red.error().message();
  // The two flags tell the forms apart: a stored password here, and no grant until the OAuth save
  // below.
  EXPECT_TRUE(red->HasPassword);
  EXPECT_FALSE(red->HasGrant);
  EXPECT_EQ(red->VerifiedAt, At(1));
  EXPECT_EQ(red->SentFolder, "Gesendet");

  auto o = mail().UpsertIndividualMailOAuth(ctx_, {.ID = ids::New(), .EmployeeID = emp, .Provider = "microsoft",
                                                   .FromName = "Eva", .FromEmail = "eva@berg.example",
                                                   .OauthRefreshTokenCt = "v1.grant", .Now = At(10)});
  ASSERT_TRUE(o.ok()) << o.error().message();
  // The ID passed in was new, but the employee already has a row, so that row is rewritten.
  EXPECT_EQ(o->ID, a->ID);
  EXPECT_EQ(o->Provider, "microsoft");
  // Every SMTP and IMAP column is emptied, so nothing of the old form can be combined with the
  // grant. The sent folder becomes an empty string, not null.
  EXPECT_EQ(o->SmtpHost, std::nullopt);
  EXPECT_EQ(o->SmtpPort, std::nullopt);
  EXPECT_EQ(o->SmtpSecurity, std::nullopt);
  EXPECT_EQ(o->SmtpUsername, std::nullopt);
  EXPECT_EQ(o->SmtpPasswordCt, std::nullopt);
  EXPECT_EQ(o->ImapHost, std::nullopt);
  EXPECT_EQ(o->ImapPort, std::nullopt);
  EXPECT_EQ(o->ImapSecurity, std::nullopt);
  EXPECT_EQ(o->SentFolder, "");
  EXPECT_EQ(o->OauthRefreshTokenCt, "v1.grant");
  // An OAuth save counts as verified at its own instant, At(10), whereas an SMTP account needs a
  // separate verification.
  EXPECT_EQ(o->VerifiedAt, At(10));

  // Back to SMTP+IMAP without a new password: the grant goes and no password
  // comes back from the earlier form.
  smtp.SmtpPasswordCt = std::nullopt;
  smtp.Now = At(20);
  auto b = mail().UpsertIndividualMailAccount(ctx_, smtp);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->Provider, "smtp_imap");
  EXPECT_EQ(b->OauthRefreshTokenCt, std::nullopt);
  // An absent password keeps the stored one, but the OAuth save had already removed "v1.pw", so
  // there is nothing left to keep.
  EXPECT_EQ(b->SmtpPasswordCt, std::nullopt);
  EXPECT_EQ(b->VerifiedAt, std::nullopt);
  EXPECT_EQ(b->ImapHost, "imap.berg.example");
  // The creation time survives both changes of form.
  EXPECT_EQ(b->CreatedAt, At(0));
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "1");

  // A personal mailbox is not a shared sender.
  EXPECT_EQ(mail().GetMailIdentity(ctx_, "individual").error(), ErrNoRows);
  ASSERT_FALSE(mail().DeleteIndividualMailIdentity(ctx_, emp));
  // After the delete both reads, the full and the redacted one, find no row.
  EXPECT_EQ(mail().GetIndividualMailIdentity(ctx_, emp).error(), ErrNoRows);
  EXPECT_EQ(mail().GetIndividualMailIdentityRedacted(ctx_, emp).error(), ErrNoRows);
}

TEST_F(MailAccountTest, OAuthFlowIsConsumedOnceAndExpiresAfterItsInstant) {
  std::string emp = NewEmployee("Eva", "Berg");
  // Two flows are needed: one is consumed, the other stays behind for the expiry checks.
  for (const char* state : {"host.a", "host.b"})
    ASSERT_FALSE(mail().CreateMailOAuthFlow(ctx_, {.State = state, .EmployeeID = emp, .Provider = "google",
                                                   .PkceVerifier = "v", .Now = At(0), .ExpiresAt = At(600)}));
  auto flow = mail().ConsumeMailOAuthFlow(ctx_, "host.a");
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  EXPECT_EQ(flow->EmployeeID, emp);
  EXPECT_EQ(flow->ExpiresAt, At(600));
  // Consuming a flow also removes it, so a state that is presented twice finds nothing the second
  // time.
  EXPECT_EQ(mail().ConsumeMailOAuthFlow(ctx_, "host.a").error(), ErrNoRows);

  // The limit is exclusive. host.b expires at At(600) and survives a cleanup at exactly that
  // instant; the cleanup one second later deletes it.
  ASSERT_FALSE(mail().DeleteExpiredMailOAuthFlows(ctx_, At(600)));
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow"), "1");
  ASSERT_FALSE(mail().DeleteExpiredMailOAuthFlows(ctx_, At(601)));
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow"), "0");

  // 23503 is PostgreSQL's foreign key violation: a flow can't be created for an employee id that
  // doesn't exist.
  EXPECT_EQ(SqlState(mail().CreateMailOAuthFlow(ctx_, {.State = "x", .EmployeeID = ids::New(), .Provider = "google",
                                                       .PkceVerifier = "v", .Now = At(0), .ExpiresAt = At(600)})),
            "23503");
}

// An address comes from the personal account if that has one, else from the contact, else it is
// empty. The employees below cover each step, and also the ones a listing must leave out.
TEST_F(MailAccountTest, MailboxesFallBackToContactAddress) {
  std::string plain = NewEmployee("Anna", "Zeller", "anna@zeller.example");
  std::string none = NewEmployee(std::nullopt, "Ohne");
  std::string own = NewEmployee("Bert", "Adler", "bert@contact.example");
  std::string blank = NewEmployee("Carl", "Berg", "carl@contact.example");
  std::string inactive = NewEmployee("Ina", "Aktiv", "ina@x.example", false);
  std::string deleted = NewEmployee("Del", "Aaron", "del@x.example");
  std::string unnamed = NewEmployee(std::nullopt, "");
  // Employees are deleted by a mark; the row stays in the table.
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + deleted + "'");
  // The sender name is left empty, so the display names expected below can only come from the
  // contact.
  auto oauth = [&](const std::string& emp, const std::string& from) {
    ASSERT_TRUE(mail().UpsertIndividualMailOAuth(ctx_, {.ID = ids::New(), .EmployeeID = emp, .Provider = "google",
                                                        .FromName = "", .FromEmail = from, .Now = At(0)})
                       .ok());
  };
  oauth(own, "bert@own.example");
  // An account with an empty address: the contact's address is used, yet the employee still counts
  // as having an account.
  oauth(blank, "");

  struct Case {
    std::string id;
    const char* name;
    const char* email;
    bool account;
  } cases[] = {
      {plain, "Anna Zeller", "anna@zeller.example", false},
      {none, "Ohne", "", false},
      {own, "Bert Adler", "bert@own.example", true},
      {blank, "Carl Berg", "carl@contact.example", true},
  };
  for (const auto& c : cases) {
    auto got = mail().GetEmployeeMailbox(ctx_, c.id);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->DisplayName, c.name);
    EXPECT_EQ(got->Email, c.email) << c.name;
    EXPECT_EQ(got->HasAccount, c.account) << c.name;
  }
  // An employee marked as deleted gives the same answer as an id that never existed.
  EXPECT_EQ(mail().GetEmployeeMailbox(ctx_, deleted).error(), ErrNoRows);
  EXPECT_EQ(mail().GetEmployeeMailbox(ctx_, ids::New()).error(), ErrNoRows);

  // Active and live only, by last name then first name, missing names last.
  auto list = mail().ListEmployeeMailboxes(ctx_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> order;
  for (const auto& m : *list) order.push_back(m.ID);
  // Sorted by last name this is Adler, Berg, Ohne, Zeller, and the employee with the empty last
  // name comes at the end instead of the front. Aktiv and Aaron would have sorted near the top,
  // but one is inactive and the other deleted.
  EXPECT_EQ(order, (std::vector<std::string>{own, blank, none, plain, unnamed}));
  EXPECT_EQ((*list)[0].Email, "bert@own.example");
  EXPECT_EQ((*list)[1].Email, "carl@contact.example");
}

}  // namespace
}  // namespace daze::commtest
