// Tests of what a mail server's reply may show: known addresses and their parts
// redacted, blanks collapsed, texts truncated on whole characters, safe errors.
#include "services/mail/redact.h"

#include <gtest/gtest.h>

namespace daze::mail {
namespace {

TEST(Redact, SanitizeRemote) {
  struct Case {
    std::string text;
    std::vector<std::string> known;
    std::string want;
  } cases[] = {
      {" \t\r\n ", {}, ""},
      {"550  5.1.1\r\n  user\tunknown ", {}, "550 5.1.1 user unknown"},
      // A known address in other letter case, in angle brackets, then a line break.
      {"550 <Max.Muster@Firma.AT>\r\n   mailbox unavailable", {"max.muster@firma.at"},
       "550 <[address redacted]> mailbox unavailable"},
      // The known address given with brackets and blanks is still found.
      {"rejected max.muster@firma.at", {" <max.muster@firma.at> "}, "rejected [address redacted]"},
      // Its local part and domain alone, as whole words only.
      {"user MAX.MUSTER at firma.at: maximum reached", {"max.muster@firma.at"},
       "user [redacted] at [redacted]: maximum reached"},
      {"max is over the maximum", {"max@firma.at"}, "[redacted] is over the maximum"},
      // A local part of 2 bytes and a domain of 2 bytes never go alone.
      {"jo is here", {"jo@firma.at"}, "jo is here"},
      {"see ab and jo", {"jo@ab"}, "see ab and jo"},
      {"see x.at", {"jo@x.at"}, "see [redacted]"},
      {"", {"max@firma.at"}, ""},
      {"no one", {"", "  <> "}, "no one"},
      // Addresses that were not passed as known.
      {"forward to other.person+tag@mail.example.com failed", {}, "forward to [address redacted] failed"},
      {"local user@localhost refused", {}, "local user@localhost refused"},
      // Literal replacement: RE2's rewrite escapes and pattern meta characters play no part.
      {"a.b+c@d.e.fg and A.B+C", {"a.b+c@d.e.fg"}, "[address redacted] and [redacted]"},
      {"a\\1@x.at a\\1", {"a\\1@x.at"}, "[address redacted] [redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeRemote(c.text, c.known), c.want) << c.text;
}

TEST(Redact, Truncates) {
  const std::string a200(200, 'a');
  EXPECT_EQ(SanitizeRemote(a200), a200);
  EXPECT_EQ(SanitizeRemote(a200 + "b"), a200 + "...(truncated)");
  std::string u200;
  for (int i = 0; i < 200; ++i) u200 += "ü";
  EXPECT_EQ(SanitizeRemote(u200), u200);
  EXPECT_EQ(SanitizeRemote(u200 + "€"), u200 + "...(truncated)");
  // An ill-formed byte counts as one character and is never cut into.
  EXPECT_EQ(TruncateRunes("\xff\xfe" "abc", 3), "\xff\xfe" "a...(truncated)");
  EXPECT_EQ(TruncateRunes("ab", 0), "...(truncated)");
  EXPECT_EQ(TruncateRunes("", 0), "");
}

TEST(Redact, ReplaceFold) {
  EXPECT_EQ(ReplaceFold("Max MAX max", "max", "-"), "- - -");
  EXPECT_EQ(ReplaceFold("maximum", "max", "-"), "-imum");
  EXPECT_EQ(ReplaceWordFold("maximum Max max_1 (max)", "max", "-"), "maximum - max_1 (-)");
  EXPECT_EQ(ReplaceFold("Ü ü", "ü", "u"), "u u");
  EXPECT_EQ(ReplaceFold("a.c abc", "a.c", "$0\\0"), "$0\\0 abc");
  EXPECT_EQ(ReplaceFold("text", "", "x"), "text");
}

TEST(Redact, SafeError) {
  EXPECT_EQ(SafeError(Error()), "");
  EXPECT_EQ(SafeError(Wrap(Error::New("550 no such user\r\nbob@x.at"), "mail: permanent transport failure")),
            "mail: permanent transport failure: 550 no such user [address redacted]");
}

}  // namespace
}  // namespace daze::mail
