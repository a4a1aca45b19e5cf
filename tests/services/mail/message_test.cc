// Tests of the mail errors, found through wrapping and detail, and of the enumerations:
// sender identity kinds, purposes, SMTP security, unknown kinds.
#include "services/mail/message.h"

#include <gtest/gtest.h>

#include "base/errors/errors.h"

namespace daze::mail {
namespace {

// Each sentinel must stay recognisable after detail and context are added, and must not be
// mistaken for another one.
TEST(Message, ErrorsAreFoundThroughWrapping) {
  struct Case {
    Error sentinel;
    std::string text;
  } cases[] = {
      {ErrTransient, "mail: transient transport failure"},
      {ErrPermanent, "mail: permanent transport failure"},
      {ErrFromRefused, "mail: server refused the From address"},
      {ErrGrantRevoked, "mail: sender grant revoked"},
      {ErrNoTransport, "mail: no transport configured"},
      {ErrCannotServe, "mail: the configured transport cannot serve this sender identity"},
      {ErrNoActorAddress, "mail: the acting employee has no email address"},
      {ErrSomeRejected, "mail: some recipients rejected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sentinel.message(), c.text);
    // Detail is appended after a colon, and the sentinel's own text stays in front.
    const Error detailed = errors::WithDetail(c.sentinel, "454 try later");
    EXPECT_EQ(detailed.message(), c.text + ": 454 try later");
    // Two layers now lie around the sentinel, so Is has to look through both.
    const Error outer = Wrap(detailed, "dispatch 7");
    EXPECT_TRUE(Is(outer, c.sentinel)) << c.text;
    // Compares every pair of different sentinels, 8 times 7 checks, so that for example a
    // transient failure is never also found to be a permanent one.
    for (const auto& other : cases) {
      if (other.sentinel != c.sentinel) {
        EXPECT_FALSE(Is(outer, other.sentinel)) << c.text << " / " << other.text;
      }
    }
  }
}

// Each accepted value belongs to exactly one of the three enumerations. Matching is exact:
// "Company" and "STARTTLS" are refused for their capitals, and the empty string is refused by all
// three checks.
TEST(Message, Enumerations) {
  struct Case {
    std::string value;
    bool kind, purpose, security;
  } cases[] = {
      {"individual", true, false, false},   {"company", true, false, false},
      {"mailing-list", true, false, false}, {"protokoll", false, true, false},
      {"rechnung", false, true, false},     {"none", false, false, true},
      {"starttls", false, false, true},     {"implicit_tls", false, false, true},
      {"", false, false, false},            {"Company", false, false, false},
      {"Rechnung", false, false, false},    {"STARTTLS", false, false, false},
      {"tls", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidIdentityKind(c.value), c.kind) << c.value;
    EXPECT_EQ(ValidPurpose(c.value), c.purpose) << c.value;
    EXPECT_EQ(ValidSMTPSecurity(c.value), c.security) << c.value;
  }
  // The order of the purposes is fixed here, not just their membership.
  EXPECT_EQ(Purposes()[0], "protokoll");
  EXPECT_EQ(Purposes()[1], "rechnung");
  // The unknown kind is quoted with its newline escaped, so the message stays on one line.
  EXPECT_EQ(UnknownKind("robot\n"), (Support{false, "unknown_kind", "unknown sender identity \"robot\\n\""}));
}

}  // namespace
}  // namespace daze::mail
