// The fixture of the mail service tests: a migrated database, real sealing
// boxes under two keys, a clock the test moves, and services built over
// them with the options a test needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../queries_comm/fixture.h"
#include "appsettings/appsettings.h"
#include "secretbox/secretbox.h"
#include "service/mail_service.h"

namespace daze::service {

using commtest::At;

inline secretbox::Box MustBox(char fill) {
  auto b = secretbox::Box::New(std::string(32, fill));
  EXPECT_TRUE(b.ok()) << b.error().message();
  return b.ok() ? *b : secretbox::Box();
}

// The detail of a ValidationError, or "" when the error is none.
inline std::string ValidationDetail(const Error& err) {
  const auto* v = err ? As<appsettings::ValidationError>(err) : nullptr;
  return v ? v->Detail : "";
}

class MailServiceTest : public commtest::CommTest {
 protected:
  // A service over the test database; the fixture's clock unless the
  // options bring one.
  std::shared_ptr<MailService> Service(std::optional<secretbox::Box> box, MailServiceOptions opts = {}) {
    if (!opts.Now) opts.Now = [this] { return now_; };
    return NewMailService(*pool_, std::move(box), TemplateService(*pool_, nullptr), blob::Store("/nonexistent"),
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
  db::MailIdentity Shared(const std::string& kind) {
    auto row = q().GetMailIdentity(ctx_, kind);
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? *row : db::MailIdentity{};
  }
  db::MailIdentity Own(const std::string& employee) {
    auto row = q().GetIndividualMailIdentity(ctx_, employee);
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? *row : db::MailIdentity{};
  }

  secretbox::Box box_ = MustBox('a');
  secretbox::Box former_ = MustBox('b');
  SysTime now_ = At(1000);
};

}  // namespace daze::service
