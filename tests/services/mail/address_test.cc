// Tests of mail addresses: normalising and checking an email, recipient labels,
// partitions that keep order and report each problem, domains written as ASCII.
#include "services/mail/address.h"

#include <gtest/gtest.h>

namespace daze::mail {
namespace {

// Normalising trims and lower-cases but does not validate: blank input simply becomes empty, and
// dots or a plus tag in the local part survive.
TEST(Address, NormalizeEmail) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  Max.Muster@Firma.AT \t", "max.muster@firma.at"},
      {"   ", ""},
      {"", ""},
      {"\u00a0ÜBER@BÜRO.de\u3000", "über@büro.de"},  // Unicode blanks, simple case mapping
      {"A+Tag..X@Y.Z", "a+tag..x@y.z"},              // nothing else changes
      {"ẞ@x.de", "ß@x.de"},                          // one character stays one
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeEmail(c.in), c.want) << c.in;
}

TEST(Address, ValidEmail) {
  const std::string local64(64, 'a');
  // 254 bytes: 64 + "@" + 186 + ".at"
  const std::string at254 = local64 + "@" + std::string(186, 'b') + ".at";
  // Guards the arithmetic above; with a wrong length the two rows built on it would no longer test
  // the edge.
  ASSERT_EQ(at254.size(), 254u);
  struct Case {
    // A std::string and not a C string, because the last row holds a NUL byte: its explicit length
    // of 13 keeps the text after the NUL, which a plain literal would cut off.
    std::string in;
    bool want;
  } cases[] = {
      {"max@firma.at", true},
      {at254, true},
      {at254 + "x", false},  // 255 bytes
      {local64 + "@firma.at", true},
      {local64 + "a@firma.at", false},
      {"  max@firma.at\t", true},  // trimmed first
      {"\u00a0max@firma.at", true},
      {"max..muster@firma.at", true},
      {"müller@firma.at", true},
      {"max@büro.at", true},
      {"(max)[1]@firma.at", true},
      {"", false},
      {"   ", false},
      {"@firma.at", false},
      {"max@", false},
      {"max@@firma.at", false},
      {"a@b@firma.at", false},
      {"max@firmaat", false},
      {"max@.firma.at", false},
      {"max@firma.at.", false},
      {"max@firma..at", false},
      {"max muster@firma.at", false},
      {"max\tmuster@firma.at", false},
      {"max<@firma.at", false},
      {"max>@firma.at", false},
      {"max,@firma.at", false},
      {"max;@firma.at", false},
      {"\"max\"@firma.at", false},
      {"max\x7f@firma.at", false},
      {"max\r\nBcc: x@y.at@firma.at", false},
      {std::string("max\0@firma.at", 13), false},
  };
  // Quote keeps control bytes readable in a failure message.
  for (const auto& c : cases) EXPECT_EQ(ValidEmail(c.in), c.want) << Quote(c.in);
}

Recipient R(std::string name, std::string email, std::string source = "") {
  return Recipient{Address{std::move(name), std::move(email)}, std::move(source)};
}

// The label is the trimmed name, else the trimmed address, else a fixed phrase. A name of one
// blank counts as no name.
TEST(Address, RecipientLabel) {
  EXPECT_EQ(RecipientLabel(R("  Anna Berger ", "anna@x.at")), "Anna Berger");
  EXPECT_EQ(RecipientLabel(R(" ", " anna@x.at ")), "anna@x.at");
  EXPECT_EQ(RecipientLabel(R("", "", "c-1")), "A recipient with no name or address");
}

TEST(Address, PartitionEmpty) {
  auto p = PartitionRecipients({});
  EXPECT_TRUE(p.Sendable.empty());
  EXPECT_TRUE(p.Problems.empty());
}

TEST(Address, PartitionKeepsOrderAndReportsEachProblem) {
  // Seven recipients split into three sendable and four problems. The fourth repeats the first
  // only once case and blanks are ignored. The sixth shares its name with two malformed entries
  // but has a good address, so it is kept: names play no part in finding duplicates.
  const std::vector<Recipient> in = {
      R("Anna Berger", " Anna.Berger@X.at ", "c-1"),
      R("", "", "c-2"),
      R("Karl", "karl(at)x.at", "c-3"),
      R("Anna B.", "anna.berger@x.at  ", "c-4"),
      R("Karl", "karl(at)x.at", "c-5"),
      R("Karl", "karl@x.at", "c-6"),
      R(" ", "bernd@x.at"),
  };
  auto p = PartitionRecipients(in);
  // The address comes out trimmed with its capitals kept, although comparison ignores case. The
  // blank name of the last entry is passed on unchanged.
  EXPECT_EQ(p.Sendable, (std::vector<Recipient>{R("Anna Berger", "Anna.Berger@X.at", "c-1"),
                                                R("Karl", "karl@x.at", "c-6"), R(" ", "bernd@x.at")}));
  // Shared by two entries: a malformed address that occurs twice is reported as malformed both
  // times, not as a duplicate.
  const std::string malformed =
      "Karl is recorded as \"karl(at)x.at\", which is not a usable email address, so this send skips them. "
      "Correct it on the contact and send again.";
  // Problems follow input order, and each carries the recipient as it was given, blanks included.
  EXPECT_EQ(p.Problems,
            (std::vector<RecipientProblem>{
                {in[1], "blank",
                 "A recipient with no name or address has no email address on file, so this send skips them. Add "
                 "one to the contact and send again; they stay on the distribution list either way."},
                {in[2], "malformed", malformed},
                {in[3], "duplicate",
                 "Anna B. appears more than once on the distribution list; anna.berger@x.at is addressed once."},
                {in[4], "malformed", malformed},
            }));
}

// Without a name the address doubles as the label, so it appears twice: bare and trimmed first,
// then quoted with its inner quote mark escaped.
TEST(Address, PartitionQuotesMalformedAddress) {
  auto p = PartitionRecipients({R("", " a\"b@x.at ")});
  ASSERT_EQ(p.Problems.size(), 1u);
  EXPECT_EQ(p.Problems[0].Detail,
            "a\"b@x.at is recorded as \"a\\\"b@x.at\", which is not a usable email address, so this send skips "
            "them. Correct it on the contact and send again.");
}

TEST(Address, ASCIIDomain) {
  struct Case {
    std::string in, want;  // want empty: refused
  } cases[] = {
      {"info@müller-bau.at", "info@xn--mller-bau-q9a.at"},
      {"Info@Müller-Bau.AT", "Info@xn--mller-bau-q9a.at"},  // the local part keeps its case
      {"office@straße.de", "office@xn--strae-oqa.de"},   // no transitional mapping to "ss"
      {" jörg@müller.at ", "jörg@xn--mller-kva.at"},     // the local part is not the server's business here
      {"a@Example.COM", "a@Example.COM"},                 // ASCII comes back as given
      {"", ""},
      {"a@☃.at", ""},
      {"a@müller-.at", ""},
      {"a@\xcc\x81x.at", ""},
  };
  for (const Case& c : cases) {
    auto got = ASCIIDomain(c.in);
    // An empty want means refusal, except for the empty input, which is accepted and comes back
    // empty.
    if (c.want.empty() && !c.in.empty()) {
      ASSERT_FALSE(got.ok()) << c.in;
      // The refusal must be recognisable as permanent and must name the trimmed address in quoted
      // form.
      EXPECT_TRUE(Is(got.error(), ErrPermanent));
      EXPECT_NE(got.error().message().find(Quote(std::string(TrimSpace(c.in)))), std::string::npos)
          << got.error().message();
      // A refused result holds no value, so the dereference below must not be reached.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace daze::mail
