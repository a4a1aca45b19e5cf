// The mail service's configuration store: sealed credentials under the
// current, a former or no key, stored rows decoded for the transports, and
// the employees' addresses.

#include <gtest/gtest.h>

#include "mail_fixture.h"
#include "services/mail/message.h"
#include "testlib/providerfake/providerfake.h"

namespace daze::mailstore {
namespace {

using MailStoreTest = MailServiceTest;

// Seals, stores and reads back mail settings, then checks what senders get from them. Service(key,
// options) builds a mail service around a chosen sealing key, or none. Services within a test
// share the same stored rows, so one can save a credential and another can try to open it. Writes
// go through the service's save calls, or through mail() and Exec where a row must hold an exact
// value; reads go through store(). The key decides whether a stored password opens, the options
// supply the OAuth client data, and the row supplies the rest. The closing test needs no service
// and measures mailTruncate alone.
TEST_F(MailStoreTest, CredentialsNeedTheKeyTheyWereSealedWith) {
  // Without a key a sender without password is stored; a password is not.
  auto keyless = Service(std::nullopt);
  ASSERT_TRUE(keyless->SaveMailIdentity(ctx_, "", Company()).ok());
  // The save above has already created the company row, so this refusal meets an existing sender,
  // and the check on SmtpPasswordCt below can show that the refused save changed nothing in it.
  auto refused = keyless->SaveMailIdentity(ctx_, "", Company("smtp.kern.example", 587, "pw"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(ValidationDetail(refused.error()),
            "NUV_SECRET_KEY is not configured, so a mail credential cannot be stored securely");
  EXPECT_TRUE(Is(refused.error(), ErrMailSealingKeyMissing));
  EXPECT_EQ(Shared("company").SmtpPasswordCt, std::nullopt);

  // Sealed under one key: opened by a service with that key only.
  auto saved = Service(former_)->SaveMailIdentity(ctx_, "", Company("smtp.kern.example", 587, "smtp-secret-4711"));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  ASSERT_TRUE(saved->SmtpPasswordCt.has_value());
  // rfind with start position 0 can match at the very beginning only, so this is a prefix test:
  // the sealed value has to open with its version mark.
  EXPECT_EQ(saved->SmtpPasswordCt->rfind("v1.", 0), 0u);
  EXPECT_EQ(saved->SmtpPasswordCt->find("smtp-secret-4711"), std::string::npos);

  // A second service built with the same key does the reading, so the password has to come from
  // the row and the key and not from anything the saving service kept in memory.
  auto opened = Service(former_)->store().Identity(ctx_, "company");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->SMTP.Password, "smtp-secret-4711");
  EXPECT_EQ(opened->SMTP.Host, "smtp.kern.example");
  EXPECT_EQ(opened->FromEmail, "office@kern.example");
  EXPECT_EQ(opened->FromName, "Bau Kern");

  // The row is still sealed under former_. A service with another key and one with no key must
  // fail alike, with the same message and the same ErrNoTransport, so a caller need not tell the
  // two apart.
  for (auto svc : {Service(box_), Service(std::nullopt)}) {
    auto probe = svc->VerifyProbe(ctx_, "company");
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.error().message(),
              "mail: no transport configured: the stored company credential cannot be decrypted; re-enter it");
    EXPECT_TRUE(Is(probe.error(), mail::ErrNoTransport));
    // A failing test of such a sender records nothing.
    Error e = svc->VerifyMailIdentity(ctx_, "company", "Bau Kern", "office@kern.example");
    EXPECT_EQ(e.message(), probe.error().message());
  }
  // Neither the verify error nor the ciphertext may change: the stored value still opens for a
  // service holding former_, so a service with the wrong key must not mark or replace it.
  EXPECT_EQ(Shared("company").VerifyError, std::nullopt);
  EXPECT_EQ(Shared("company").SmtpPasswordCt, saved->SmtpPasswordCt);

  // A sender that was never configured is also ErrNoTransport's text, but with its own ending, so
  // it isn't mistaken for one whose credential won't decrypt.
  auto missing = Service(box_)->VerifyProbe(ctx_, "mailing-list");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "mail: no transport configured: no mailing-list sender identity has been configured");
}

TEST_F(MailStoreTest, StoredRowsDecodeForTheirProvider) {
  // The client id and secret belong to the service's options and not to the employee's row. The
  // checks on g.OAuth below show both being joined into the decoded sender.
  auto svc = Service(box_, {.OAuth = {.GoogleClientID = "g-id", .GoogleClientSecret = "g-secret"}});
  std::string eva = NewEmployee("Eva", "Berg", "eva@berg.example");
  ASSERT_TRUE(mail().UpsertIndividualMailOAuth(ctx_, {.ID = ids::New(),
                                                      .EmployeeID = eva,
                                                      .Provider = "google",
                                                      .FromName = "Eva Berg",
                                                      .FromEmail = "eva@gmail.example",
                                                      .OauthRefreshTokenCt = std::nullopt,
                                                      .Now = MailAt(0)})
                     .ok());
  auto google = svc->store().IndividualIdentity(ctx_, eva);
  ASSERT_TRUE(google.ok()) << google.error().message();
  // Two layers are checked: the outer result says whether the read worked, the inner optional
  // whether the employee has an account. Hence the double dereference below, and g stays valid
  // only as long as google does.
  ASSERT_TRUE(google->has_value());
  const mail::IdentityConfig& g = **google;
  EXPECT_EQ(g.Provider, "google");
  EXPECT_EQ(g.OAuth.Provider, "google");
  EXPECT_EQ(g.OAuth.Address, "eva@gmail.example");
  // A row without a sealed refresh token decodes to an empty string and not to an error, so the
  // address and client data remain readable.
  EXPECT_EQ(g.OAuth.RefreshToken, "");
  EXPECT_EQ(g.OAuth.ClientID, "g-id");
  EXPECT_EQ(g.OAuth.ClientSecret, "g-secret");
  EXPECT_EQ(g.VerifiedAt, MailAt(0));

  std::string hans = NewEmployee("Hans", "Huber");
  ASSERT_TRUE(svc->SaveMailAccount(ctx_, hans, Account("mail.huber.example", 465, 993, "pw")).ok());
  auto own = svc->store().IndividualIdentity(ctx_, hans);
  ASSERT_TRUE(own.ok() && own->has_value());
  // Host, ports and password differ from row to row, so the SMTP and IMAP halves are checked
  // apart: 465 must land in SMTP and 993 in IMAP, while both share the one host given.
  const mail::SMTPIMAPConfig& c = (*own)->SMTPIMAP;
  EXPECT_EQ(c.SMTP.Host, "mail.huber.example");
  EXPECT_EQ(c.SMTP.Port, 465);
  EXPECT_EQ(c.SMTP.Password, "pw");
  EXPECT_EQ(c.IMAP.Host, "mail.huber.example");
  EXPECT_EQ(c.IMAP.Port, 993);
  EXPECT_EQ(c.IMAP.Security, "starttls");
  EXPECT_EQ(c.IMAP.SentFolder, "Gesendet");
  EXPECT_FALSE(c.IMAP.InsecureSkipVerify);

  // A blank id is no account and reaches no statement (which would refuse
  // it as a UUID); so is an employee without account.
  for (const std::string& id : std::vector<std::string>{"", "   ", NewEmployee("Ida", "Igl")}) {
    auto none = svc->store().IndividualIdentity(ctx_, id);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_FALSE(none->has_value());
  }
  // Unlike the blank ids above, this one is passed on and fails. An unusable id must show up as an
  // error and not as an employee without account.
  auto bad = svc->store().IndividualIdentity(ctx_, "not-a-uuid");
  EXPECT_FALSE(bad.ok());
}

TEST_F(MailStoreTest, AccountAddressStandsForTheEmployeeWhileItExists) {
  auto svc = Service(box_);
  std::string eva = NewEmployee("Eva", "Berg", " Eva@Contact.Example ");
  std::string kurt = NewEmployee("Kurt", "Auer");  // no e-mail
  NewEmployee("Alt", "Zeit", "alt@x.example", /*active=*/false);

  // Reads the list anew on each call, so the checks after saving and deleting the account see the
  // current rows. An id not in the list gives an empty mailbox, which the address comparisons
  // below would catch. EXPECT stands here because gtest's ASSERT macros need a function that
  // returns void.
  auto mailbox = [&](const std::string& id) -> mail::EmployeeMailbox {
    auto all = svc->store().Employees(ctx_);
    EXPECT_TRUE(all.ok());
    for (const auto& m : *all) {
      if (m.EmployeeID == id) return m;
    }
    return {};
  };
  auto all = svc->store().Employees(ctx_);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);  // active employees only, by last name
  // Auer sorts before Berg although Eva was created first. Kurt is listed even without an e-mail
  // address; it is ActorAddress that refuses him further down.
  EXPECT_EQ((*all)[0].Name, "Kurt Auer");
  EXPECT_EQ((*all)[1].EmployeeID, eva);

  auto actor = svc->store().ActorAddress(ctx_, eva);
  ASSERT_TRUE(actor.ok()) << actor.error().message();
  EXPECT_EQ(*actor, (mail::Address{"Eva Berg", "eva@contact.example"}));

  ASSERT_TRUE(svc->SaveMailAccount(ctx_, eva, Account()).ok());
  actor = svc->store().ActorAddress(ctx_, eva);
  ASSERT_TRUE(actor.ok());
  EXPECT_EQ(actor->Email, "eva@berg.example");
  // ActorAddress and Employees are separate reads and must agree on which address stands for the
  // employee, so both are checked before and after the account is deleted.
  EXPECT_EQ(mailbox(eva).Address, (mail::Address{"Eva Berg", "eva@berg.example"}));
  EXPECT_TRUE(mailbox(eva).HasAccount);

  // The call returns an Error that is true on failure, so ASSERT_FALSE means the deletion worked.
  ASSERT_FALSE(svc->DeleteMailAccount(ctx_, eva));
  EXPECT_EQ(svc->store().ActorAddress(ctx_, eva)->Email, "eva@contact.example");
  EXPECT_EQ(mailbox(eva).Address.Email, "eva@contact.example");
  EXPECT_FALSE(mailbox(eva).HasAccount);

  struct Case {
    std::string id;
    std::string want;
  };
  std::string gone = NewEmployee("Gone", "Away", "gone@x.example");
  // The row stays and is only marked as deleted. Since this employee has an address on file, the
  // refusal below can come from the deletion alone.
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + gone + "'");
  for (const Case& c : std::vector<Case>{
           {" ", "mail: the acting employee has no email address: no acting employee"},
           {gone, "mail: the acting employee has no email address: the acting employee no longer exists"},
           {kurt, "mail: the acting employee has no email address: Kurt Auer has no email address on file"},
       }) {
    auto r = svc->store().ActorAddress(ctx_, c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(Is(r.error(), mail::ErrNoActorAddress));
  }
}

TEST_F(MailStoreTest, RotatedRefreshTokenReplacesOnlyTheGrantItWasReadWith) {
  auto provider = providerfake::Provider::Start();
  ASSERT_TRUE(provider.ok()) << provider.error().message();
  auto svc = Service(box_, {.OAuth = {.MicrosoftClientID = "m-id", .MicrosoftClientSecret = "m-secret"},
                            .Endpoints = (*provider)->Endpoints()});
  std::string eva = NewEmployee("Eva", "Berg", "eva@berg.example");
  // Sealed with box_, the key svc is built with; under another key the service could not open the
  // grant and would never reach the provider.
  auto sealed = box_.Encrypt("rt-1");
  ASSERT_TRUE(sealed.ok());
  ASSERT_TRUE(mail().UpsertIndividualMailOAuth(ctx_, {.ID = ids::New(),
                                                      .EmployeeID = eva,
                                                      .Provider = "microsoft",
                                                      .FromName = "Eva Berg",
                                                      .FromEmail = "eva@berg.example",
                                                      .OauthRefreshTokenCt = *sealed,
                                                      .Now = MailAt(0)})
                     .ok());
  (*provider)->OnRefresh("rt-1", {providerfake::Token("at-1", "openid Mail.Send", "rt-2")});
  (*provider)->OnRefresh("rt-2", {providerfake::Token("at-2", "openid Mail.Send", "rt-3")});

  // The connection test refreshes the grant; the provider rotates it.
  Error e = svc->VerifyMailAccount(ctx_, eva);
  ASSERT_FALSE(e) << e.message();
  auto stored = Own(eva).OauthRefreshTokenCt;
  ASSERT_TRUE(stored.has_value());
  // The provider answered rt-1 with rt-2, and the row must now hold rt-2 under the same key.
  // Otherwise the next refresh would still present the replaced token.
  EXPECT_EQ(*box_.Decrypt(*stored), "rt-2");
  EXPECT_NE(Own(eva).VerifiedAt, std::nullopt);

  // A sender read before a new sign-in does not overwrite the new grant.
  auto stale = svc->store().IndividualIdentity(ctx_, eva);
  // This sender was read while the row held rt-2. Its OnRotated callback is called by hand below,
  // after the row has moved on, and must then leave the row alone.
  ASSERT_TRUE(stale.ok() && stale->has_value());
  auto newer = box_.Encrypt("rt-signed-in-again");
  Exec("UPDATE mail_identity SET oauth_refresh_token_ct = '" + *newer + "' WHERE employee_id = '" + eva + "'");
  (*stale)->OAuth.OnRotated(ctx_, "rt-3");
  EXPECT_EQ(*box_.Decrypt(*Own(eva).OauthRefreshTokenCt), "rt-signed-in-again");
}

TEST(MailTruncate, CutsAt500BytesOnACharacterBoundary) {
  // With 499 bytes in front, a following character starts at byte 500. "é" takes two bytes and
  // would end at 501, so the cut moves back to 499; after 498 bytes it ends exactly at 500 and
  // stays whole.
  const std::string a499(499, 'a');
  struct Case {
    std::string in;
    size_t want;
  };
  for (const Case& c : std::vector<Case>{
           {"", 0},
           {std::string(500, 'x'), 500},
           {std::string(600, 'x'), 500},
           {a499 + "\xC3\xA9" + "tail", 499},          // "é" would be split
           {a499 + "\xE2\x82\xAC", 499},               // "€" would be split
           {std::string(498, 'a') + "\xC3\xA9", 500},  // "é" ends at byte 500
       }) {
    const std::string got = mailTruncate(c.in);
    EXPECT_EQ(got.size(), c.want) << c.in.size();
    // The size alone would accept changed text; the result must also be an unaltered prefix of the
    // input.
    EXPECT_EQ(got, c.in.substr(0, c.want));
  }
}

}  // namespace
}  // namespace daze::mailstore
