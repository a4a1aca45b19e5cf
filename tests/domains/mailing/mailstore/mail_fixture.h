// The fixture of the mail service tests: a migrated database, real sealing
// boxes under two keys, a clock the test moves, and services built over
// them with the options a test needs.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/ids/ids.h"
#include "config/orgsettings/orgsettings.h"
#include "data/blob/blob.h"
#include "data/secretbox/secretbox.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "domains/protocols/protocoldoc/protocoldoc.h"
#include "fixture.h"
#include "testlib/kinds.h"

namespace daze::mailstore {

// The mail tests' clock (the communication queries' epoch); a name of its own,
// since the document fixtures bring another At into this namespace.
inline SysTime MailAt(int64_t seconds, int64_t micros = 0) { return commtest::At(seconds, micros); }

inline secretbox::Box MustBox(char fill) {
  auto b = secretbox::Box::New(std::string(32, fill));
  EXPECT_TRUE(b.ok()) << b.error().message();
  return b.ok() ? *b : secretbox::Box();
}

// The detail of a ValidationError, or "" when the error is none.
inline std::string ValidationDetail(const Error& err) {
  const auto* v = err ? As<orgsettings::ValidationError>(err) : nullptr;
  return v ? v->Detail : "";
}

class MailServiceTest : public commtest::CommTest {
 protected:
  // The process registers the document kinds where it assembles its
  // server; these tests send issued protocols without one.
  MailServiceTest() { testkinds::Register(); }

  // A service over the test database; the fixture's clock unless the
  // options bring one.
  std::shared_ptr<MailService> Service(std::optional<secretbox::Box> box, MailServiceOptions opts = {}) {
    if (!opts.Now) opts.Now = [this] { return now_; };
    return NewMailService(*pool_, std::move(box), doccore::TemplateService(*pool_, nullptr), blob::Store("/nonexistent"),
                          std::move(opts));
  }

  MailIdentityInput Company(std::string host = "smtp.kern.example", int64_t port = 587,
                            std::string password = "") const {
    return {.Kind = "company",
            .FromName = " Bau Kern ",
            .FromEmail = " Office@Kern.Example ",
            .SMTPHost = std::move(host),
            .SMTPPort = port,
            .SMTPSecurity = "starttls",
            .SMTPUsername = "office",
            .Password = std::move(password)};
  }

  MailAccountInput Account(std::string host = "mail.berg.example", int smtp_port = 587, int imap_port = 143,
                           std::string password = "") const {
    return {.Address = " Eva@Berg.Example ",
            .Username = "eva",
            .Password = std::move(password),
            .SMTPHost = host,
            .SMTPPort = smtp_port,
            .SMTPSecurity = "starttls",
            .IMAPHost = host,
            .IMAPPort = imap_port,
            .IMAPSecurity = "starttls",
            .SentFolder = " Gesendet "};
  }

  // The stored row of a shared identity, or of an employee's account.
  mailstore::sql::MailIdentity Shared(const std::string& kind) {
    auto row = mail().GetMailIdentity(ctx_, kind);
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? *row : mailstore::sql::MailIdentity{};
  }
  mailstore::sql::MailIdentity Own(const std::string& employee) {
    auto row = mail().GetIndividualMailIdentity(ctx_, employee);
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? *row : mailstore::sql::MailIdentity{};
  }

  secretbox::Box box_ = MustBox('a');
  secretbox::Box former_ = MustBox('b');
  SysTime now_ = MailAt(1000);
};

// Adds a private blob store, a sending service over it (svc_, made by the
// test's SetUp) and issued invoices whose archived rendering is a stored
// PDF.
class MailOutboxTest : public MailServiceTest {
 protected:
  void SetUp() override {
    MailServiceTest::SetUp();
    if (HasFatalFailure()) return;
    char tmpl[] = "/tmp/daze-mailsend-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A service over the test database and the blob store; the fixture's
  // clock unless the options bring one.
  std::shared_ptr<MailService> OutboxService(MailServiceOptions opts) {
    if (!opts.Now) opts.Now = [this] { return now_; };
    return NewMailService(*pool_, box_, doccore::TemplateService(*pool_, nullptr, blob::Store(dir_)), blob::Store(dir_),
                          std::move(opts));
  }

  void Route(const std::string& kind) {
    mail::Routing r;
    r.Entries["rechnung"] = {kind, "fail"};
    r.Entries["protokoll"] = {kind, "fail"};
    ASSERT_FALSE(svc_->SaveRouting(ctx_, r));
  }

  // Stores the PDF and archives it as the rendering of revision 1.
  void Archive(const std::string& doc, const std::string& variant, const std::string& pdf) {
    auto put = blob::Store(dir_).Put(ctx_, pdf);
    ASSERT_TRUE(put.ok()) << put.error().message();
    const std::string blob = ids::New();
    Exec("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES ('" + blob + "', '" + put->key + "', " +
         std::to_string(put->size) + ", now()) ON CONFLICT (sha256) DO NOTHING");
    Exec("INSERT INTO rendered_document (id, document_id, revision, variant_key, renderer_version, blob_id, "
         "created_at, updated_at) VALUES ('" + ids::New() + "', '" + doc + "', 1, " + commtest::Lit(variant) +
         ", 'test', (SELECT id FROM blob WHERE sha256 = '" + put->key + "'), now(), now())");
  }

  // An invoice of revision 1 to the company (through the contact when given).
  commtest::Doc Invoice(const std::string& status, const std::string& company,
                        const std::optional<std::string>& contact = {}, const std::string& party_name = "") {
    commtest::Doc d = NewInvoice(status);
    Exec("UPDATE document SET revision = 1, language = 'de' WHERE id = '" + d.document_id + "'");
    Exec("INSERT INTO invoice_party (invoice_id, company_id, contact_id, name, created_at, updated_at) VALUES ('" +
         d.owner_id + "', '" + company + "', " + commtest::Lit(contact) + ", " + commtest::Lit(party_name) +
         ", now(), now())");
    Archive(d.document_id, "", "%PDF invoice " + d.document_id);
    return d;
  }

  std::string dir_;
  std::shared_ptr<MailService> svc_;
};

}  // namespace daze::mailstore
