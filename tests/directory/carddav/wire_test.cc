// Cards, credentials and profiles as they leave the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/core/text.h"
#include "base/ids/ids.h"
#include "directory/carddav/carddav.h"

namespace daze::carddav {
namespace {

namespace fs = std::filesystem;

// The content lines of a vCard with continuation lines joined.
std::vector<std::string> Unfold(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] == ' ') {
      // Exactly one space is taken off, the one folding put in; a second space would belong to the
      // text. The first line cannot be a continuation, because back() needs a line to append to.
      out.back() += line.substr(1);
    } else {
      out.push_back(line);
    }
    at = end + 2;
  }
  return out;
}

TEST(VCard, EscapesFoldsAndTypes) {
  // The note holds the characters that need escaping, a semicolon, a comma, a backslash and a
  // newline, and is long enough to be folded, with two-byte letters that a fold by plain byte
  // count could cut in half.
  const std::string note = "Tor 3; Code 12,5 \\ zweiter Stock\nÖffnungszeiten " + std::string(60, 'x') + "äöü";
  contactsync::Card c{.Kind = "contact",
                      .ID = "0190a6c4-0000-7000-8000-000000000001",
                      .Organization = "Holzbau Kern, Söhne",
                      .Title = "Ing.",
                      .FirstName = "Maria",
                      .LastName = "Huber",
                      .Email = "maria@example.at",
                      .Web = "https://example.at",
                      .Note = note,
                      .Phones = {{"phone", "01 234 56 78", "+4312345678"},
                                 {"mobile", "0664 12", ""},
                                 {"fax", "01 234 56 79", "+4312345679"}},
                      .Address = {.Street = "Hauptstraße 1", .Line2 = "Stiege 2", .City = "Wien",
                                  .PostalCode = "1010", .Country = "Österreich"},
                      .UpdatedAt = SysTime(std::chrono::seconds(1700000000))};
  const std::string text = VCard(c);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CRLF";
    // The limit counts bytes without the CRLF, and on a continuation line it includes the leading
    // space.
    EXPECT_LE(end - at, 75u) << text.substr(at, end - at);
    // No line starts inside a UTF-8 sequence.
    if (end > at + 1) {
      // On a continuation line the byte at `at` is the space, so the content begins one further
      // on. UTF-8 continuation bytes have the form 10xxxxxx: if "ä" (C3 A4) were split, A4 & C0
      // would give 80 here. On other lines this is the second letter of a property name and
      // passes.
      EXPECT_NE(static_cast<unsigned char>(text[at + 1]) & 0xC0, 0x80);
    }
    at = end + 2;
  }
  // The mobile number has no E164 and appears as its raw text, while the others use the normalised
  // form. In ADR the first and fifth places, post office box and region, stay empty and keep their
  // semicolons, since the meaning of a part depends on its place; Line2 goes into the second. REV
  // is 1700000000 seconds after 1970 in UTC.
  EXPECT_EQ(Unfold(text), (std::vector<std::string>{
                              "BEGIN:VCARD",
                              "VERSION:3.0",
                              "UID:0190a6c4-0000-7000-8000-000000000001",
                              "FN:Maria Huber",
                              "N:Huber;Maria;;;",
                              "ORG:Holzbau Kern\\, Söhne",
                              "TITLE:Ing.",
                              "EMAIL;TYPE=work:maria@example.at",
                              "TEL;TYPE=work,voice:+4312345678",
                              "TEL;TYPE=work,cell:0664 12",
                              "TEL;TYPE=work,fax:+4312345679",
                              "ADR;TYPE=work:;Stiege 2;Hauptstraße 1;Wien;;1010;Österreich",
                              "URL:https://example.at",
                              "NOTE:Tor 3\\; Code 12\\,5 \\\\ zweiter Stock\\nÖffnungszeiten " + std::string(60, 'x') +
                                  "äöü",
                              "REV:20231114T221320Z",
                              "END:VCARD",
                          }));
  EXPECT_EQ(ETag(text).size(), 66u);
  // Rendering the card twice must give the same tag, so nothing that changes from call to call,
  // such as the present time, may enter the text. Otherwise clients would fetch unchanged cards
  // again.
  EXPECT_EQ(ETag(text), ETag(VCard(c)));

  // A company is named by its organisation; empty fields are left out.
  contactsync::Card firm{.Kind = "company", .ID = "f", .Organization = "Kern GmbH"};
  // N stays, with its parts empty, because vCard 3.0 requires it. UpdatedAt was not set, so REV
  // shows 1970.
  EXPECT_EQ(Unfold(VCard(firm)), (std::vector<std::string>{"BEGIN:VCARD", "VERSION:3.0", "UID:f", "FN:Kern GmbH",
                                                             "N:;;;;", "ORG:Kern GmbH", "REV:19700101T000000Z",
                                                             "END:VCARD"}));
}

// Text that is not UTF-8 (fuzz inputs) still gives a card of folded lines
// of valid UTF-8: ill-formed bytes become U+FFFD.
TEST(VCard, IllFormedTextEndsAsReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  // One replacement stands for each bad byte: C0 AF gives two, ED A0 80 three, and F8 with ten BF
  // eleven. After the cut sequence C3 just that byte is replaced and the following x is kept. In
  // the last case "NOTE:" and 70 letters fill exactly 75 bytes, so the first bad byte meets the
  // fold.
  struct Case {
    std::string what;
    std::string note;
    std::string want;  // the NOTE value
  } cases[] = {
      {"200 continuation bytes", std::string(200, '\x80'), "NOTE:" + [&] {
         std::string r;
         for (int i = 0; i < 200; i++) r += replacement;
         return r;
       }()},
      {"a cut sequence before ASCII", "ab\xC3" + std::string(80, 'x'), "NOTE:ab" + replacement + std::string(80, 'x')},
      {"overlong and surrogate forms", "\xC0\xAF-\xED\xA0\x80-ü",
       "NOTE:" + replacement + replacement + "-" + replacement + replacement + replacement + "-ü"},
      {"a byte that never leads, at the fold", std::string(70, 'y') + "\xF8" + std::string(10, '\xBF'),
       "NOTE:" + std::string(70, 'y') + [&] {
         std::string r;
         for (int i = 0; i < 11; i++) r += replacement;
         return r;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = VCard(contactsync::Card{.Kind = "contact", .ID = "c", .LastName = "X", .Note = c.note});
    // The check runs on the folded text, where a line break inside a three-byte replacement
    // character would make the result invalid.
    EXPECT_TRUE(ValidUtf8(text));
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - at, 75u);
      at = end + 2;
    }
    const auto lines = Unfold(text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.want), lines.end()) << text;
  }
}

TEST(SyncToken, RoundTripAndRefusals) {
  // The time -5 stands for a moment before 1970. Its minus sign must not be taken for the hyphen
  // between time and count.
  for (SyncToken t : {SyncToken{SysTime(std::chrono::microseconds(1700000000123456)), 42}, SyncToken{},
                      SyncToken{SysTime(std::chrono::microseconds(-5)), 0}}) {
    EXPECT_EQ(SyncToken::Parse(t.URI()), t) << t.URI();
  }
  // Refused are a missing time or count, letters, a negative count, a trailing blank, a time out
  // of range and a foreign prefix. Parsing has to use up the whole text, or "1-2 " would pass as
  // 1-2.
  for (const char* bad : {"", "urn:nuv:carddav:sync:", "urn:nuv:carddav:sync:1", "urn:nuv:carddav:sync:1-",
                          "urn:nuv:carddav:sync:a-1", "urn:nuv:carddav:sync:1--1", "urn:nuv:carddav:sync:1-2 ",
                          "urn:nuv:carddav:sync:99999999999999999-1", "http://example.com/1-1"}) {
    EXPECT_FALSE(SyncToken::Parse(bad)) << bad;
  }
}

TEST(Credentials, GeneratedAndVerified) {
  auto a = NewCredential();
  auto b = NewCredential();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(a->Username, std::regex("dav-[a-z0-9]{12}"))) << a->Username;
  EXPECT_TRUE(std::regex_match(a->Password, std::regex("[A-Za-z0-9]{24}"))) << a->Password;
  EXPECT_NE(a->Username, b->Username);
  EXPECT_NE(a->Password, b->Password);
  // The stored text has four fields split by $: scheme, iteration count, salt and derived key, the
  // last two in base64. The 32 bytes of SHA-256 output make 44 characters.
  EXPECT_TRUE(std::regex_match(a->SecretHash, std::regex(R"(pbkdf2-sha256\$10000\$[A-Za-z0-9+/=]{24}\$[A-Za-z0-9+/=]{44})")))
      << a->SecretHash;
  EXPECT_EQ(a->SecretHash.find(a->Password), std::string::npos);

  EXPECT_TRUE(VerifyPassword(a->Password, a->SecretHash));
  auto again = HashPassword(a->Password);
  ASSERT_TRUE(again.ok());
  // Two hashes of one password differ, so a password can be checked by VerifyPassword but not by
  // comparing stored texts.
  EXPECT_NE(*again, a->SecretHash) << "a fresh salt each time";
  EXPECT_TRUE(VerifyPassword(a->Password, *again));

  // The iteration count is read from the stored text.
  const std::string stored = a->SecretHash;
  std::string fewer = stored;
  // "pbkdf2-sha256$" has 14 characters, so this swaps the five digits 10000 for 9999 and leaves
  // the salt and key as they were.
  fewer.replace(14, 5, "9999");
  // Offset 13 is the $ after the scheme and 19 the $ after the count, so these variants change one
  // field and keep the rest. With a salt and key that are both empty, a comparison of nothing with
  // nothing must not succeed. A cut at 40 ends inside the salt, and "$x" adds a fifth field.
  for (const std::string& bad : {std::string(""), std::string("pbkdf2-sha256$10000$$"), fewer,
                                 "pbkdf2-sha1" + stored.substr(13), "pbkdf2-sha256$0" + stored.substr(19),
                                 "pbkdf2-sha256$99999999" + stored.substr(19), stored + "$x", stored.substr(0, 40)}) {
    EXPECT_FALSE(VerifyPassword(a->Password, bad)) << bad;
  }
  EXPECT_FALSE(VerifyPassword(b->Password, a->SecretHash));
  EXPECT_FALSE(VerifyPassword("", a->SecretHash));
}

TEST(Profile, HostsAndPlist) {
  // Scheme, port, path and surrounding blanks are taken off, and an address without a scheme is
  // accepted as well.
  const std::pair<std::string, std::string> hosts[] = {
      {"https://www.kern.at/kontakt", "www.kern.at"}, {"www.kern.at", "www.kern.at"},
      {" http://kern.at:8443 ", "kern.at"},           {"", ""},
      {"kern.at/", "kern.at"},
  };
  for (const auto& [in, want] : hosts) EXPECT_EQ(HostOf(in), want) << in;

  // The server's public host first, then the firm's web address, then the
  // host the request came to.
  struct Source {
    std::string public_host, org_web, request_host, want;
  } sources[] = {
      {"dav.kern.at", "https://www.kern.at/", "127.0.0.1:8080", "dav.kern.at"},
      {"", "https://www.kern.at/", "127.0.0.1:8080", "www.kern.at"},
      {" ", "", "office.kern.at:8443", "office.kern.at"},
      {"", "", "", ""},
  };
  for (const Source& c : sources) EXPECT_EQ(ProfileHost(c.public_host, c.org_web, c.request_host), c.want);

  // The password holds the characters that XML reserves. Unescaped, they would break the property
  // list or change the password the device reads. Port 443 and SSL appear without being asked for.
  const std::string p = Profile({.Host = "kern.at", .Username = "dav-abc", .Password = "p<&>", .Description = "Kern"});
  for (const char* part : {"<key>CardDAVHostName</key><string>kern.at</string>", "<key>CardDAVPort</key><integer>443</integer>",
                           "<key>CardDAVUseSSL</key><true/>", "<key>CardDAVUsername</key><string>dav-abc</string>",
                           "<key>CardDAVPassword</key><string>p&lt;&amp;&gt;</string>",
                           "<key>CardDAVPrincipalURL</key><string>/dav/principals/</string>",
                           "<string>com.apple.carddav.account</string>", "<string>Configuration</string>"}) {
    EXPECT_NE(p.find(part), std::string::npos) << part;
  }
  // Every profile carries its own identifiers.
  EXPECT_NE(Profile({.Host = "kern.at"}), Profile({.Host = "kern.at"}));
}

class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fresh ID in the name keeps test runs at the same time from using each other's keys.
    dir_ = fs::temp_directory_path() / ("daze-profile-" + ids::New());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs in the test's own directory, so commands can use bare file names. Zero means success; the
  // error output is dropped, which leaves the status as the sign of a failure.
  int Run(const std::string& cmd) { return std::system(("cd " + dir_.string() + " && " + cmd + " 2>/dev/null").c_str()); }
  // A file that cannot be opened reads as an empty string, so a missing result shows up in the
  // comparison that follows.
  std::string Read(const std::string& name) {
    std::ifstream f(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(SignTest, SignedProfileVerifiesWithTheChain) {
  // A root, and a leaf the root signed.
  ASSERT_EQ(Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=root "
                "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"),
            0);
  ASSERT_EQ(Run("openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=profiles"), 0);
  // The file ext supplies the leaf's usages here, and serves again at the end as a chain file
  // without a certificate.
  ASSERT_EQ(Run("printf 'keyUsage=digitalSignature\\nextendedKeyUsage=emailProtection\\n' > ext && "
                "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 "
                "-extfile ext"),
            0);
  const std::string profile = Profile({.Host = "kern.at", .Username = "dav-abc", .Password = "secret"});
  auto signed_profile = SignProfile(profile, Path("leaf.pem"), Path("leaf.key"), Path("ca.pem"));
  ASSERT_TRUE(signed_profile.ok()) << signed_profile.error().message();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir_ / "profile.p7", std::ios::binary) << *signed_profile;
  // The signature is checked against the test's root, and the signed content is written out. That
  // works without handing over the profile because the signature carries it inside.
  ASSERT_EQ(Run("openssl smime -verify -inform DER -in profile.p7 -CAfile ca.pem -purpose any -out content"), 0);
  // The content must come back byte for byte; a conversion of line ends during signing would show
  // here.
  EXPECT_EQ(Read("content"), profile);
  // The chain travels inside the signature.
  ASSERT_EQ(Run("openssl pkcs7 -inform DER -in profile.p7 -print_certs -out certs"), 0);
  EXPECT_NE(Read("certs").find("CN = root"), std::string::npos) << Read("certs");

  // Without a chain; with files that are missing or hold no certificate.
  EXPECT_TRUE(SignProfile(profile, Path("leaf.pem"), Path("leaf.key"), "").ok());
  EXPECT_FALSE(SignProfile(profile, Path("missing.pem"), Path("leaf.key"), "").ok());
  EXPECT_FALSE(SignProfile(profile, Path("leaf.pem"), Path("missing.key"), "").ok());
  EXPECT_FALSE(SignProfile(profile, Path("leaf.pem"), Path("leaf.key"), Path("ext")).ok());
  EXPECT_FALSE(SignProfile(profile, Path("leaf.key"), Path("leaf.key"), "").ok());
}

}  // namespace
}  // namespace daze::carddav
