// The release channel against the test registry on a loopback port.
#include "services/channel/channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/core/errors.h"
#include "testlib/registry.h"

namespace daze::channel {
namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits, already in lower case, so the value passes as a SHA-256 digest and comes
// back unchanged from a lookup. The parentheses matter: with braces the string would be the two
// characters 64 and 'a'.
const std::string kDigest(64, 'a');

// SetUp makes only the directory and the signing keys. A test calls Start itself, because it
// chooses between plain http and TLS, and must do so before Packages or Sidecar, which dereference
// reg_.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/daze-channel.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto keys = registry::NewKeys();
    ASSERT_TRUE(keys.ok()) << keys.error().message();
    keys_ = *keys;
  }
  void TearDown() override {
    // The registry works inside dir_, so it is stopped before its files are removed.
    reg_.reset();
    fs::remove_all(dir_);
  }

  void Start(registry::Tls tls = registry::Tls::kOff) {
    auto r = registry::Registry::Start(dir_ + "/registry", tls);
    ASSERT_TRUE(r.ok()) << r.error().message();
    reg_ = std::move(*r);
  }

  // Each call builds a fresh value with its own client, so a test can spoil one field and get a
  // good configuration back by calling again. The added slash makes the lookups cope with a base
  // URL that ends in one: the expected URLs hold a single slash there.
  GenericPackages Packages() const {
    httpclient::Options o{.timeout = std::chrono::minutes(1)};
    o.trust_file = reg_->trust_file();
    return GenericPackages{.base_url = reg_->URL() + "/",
                           .owner = "acme",
                           .package = "daze",
                           .signing_key = keys_.public_b64,
                           .client = std::make_shared<httpclient::Client>(o)};
  }

  // The sidecar of a version as given, signed with `keys`.
  void Sidecar(const std::string& version, const std::string& text, const registry::Keys& keys) {
    // The signature covers the exact bytes of the text, a final newline included. A malformed
    // digest can therefore carry a good signature, which lets a test reach the digest check behind
    // the signature check.
    auto sig = registry::Sign(keys, text);
    ASSERT_TRUE(sig.ok());
    // PutFile returns an error that is true when set, so ASSERT_FALSE here means that the file was
    // stored.
    ASSERT_FALSE(reg_->PutFile("acme", "daze", version, "daze-linux-amd64.tar.gz.sha256", text));
    ASSERT_FALSE(reg_->PutFile("acme", "daze", version, "daze-linux-amd64.tar.gz.sha256.sig", *sig));
  }

  // Builds the JSON array of one listing page. Names and versions go in unescaped, so they must
  // not contain quotes or backslashes.
  static std::string Entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "[";
    for (const auto& [name, version] : entries) {
      // The opening bracket alone has size 1, so a comma is written only once an entry is there.
      if (out.size() > 1) out += ',';
      out += fmt::format(R"({{"name":"{}","version":"{}","type":"generic","id":7}})", name, version);
    }
    return out + "]";
  }

  std::string dir_;
  registry::Keys keys_;
  // Null until Start has run.
  std::unique_ptr<registry::Registry> reg_;
};

TEST_F(ChannelTest, ListingReadsPagesUntilAShortOneAndKeepsOnlyThePackage) {
  Start();
  // The page is filled to exactly 50 entries, the page limit: one of another package, one with a
  // blank version, one padded with blanks, and 47 made by the loop. The loop starts at size 3, so
  // its first version is dev-1712345603-abc1234.
  std::vector<std::pair<std::string, std::string>> page;
  page.push_back({"daze-tools", "dev-1712345678-abc1234"});
  page.push_back({"daze", "   "});
  page.push_back({"daze", " dev-1712345678-abc1234 "});
  while (page.size() < 50) page.push_back({"daze", fmt::format("dev-17123456{:02}-abc1234", page.size())});
  ASSERT_FALSE(reg_->SetPage("acme", 1, Entries(page)));

  auto versions = Packages().ListVersions(Context::Background());
  ASSERT_TRUE(versions.ok()) << versions.error().message();
  // 50 entries less the other package and the blank version.
  ASSERT_EQ(versions->size(), 48u);
  // The padding is kept as published, and a blank sorts before 'd', so this version comes first
  // although its timestamp is the latest.
  EXPECT_EQ(versions->front(), " dev-1712345678-abc1234 ");
  EXPECT_EQ((*versions)[1], "dev-1712345603-abc1234");
  EXPECT_TRUE(std::is_sorted(versions->begin(), versions->end()));
  std::vector<std::string> reqs = reg_->Requests();
  // A page of 50 may have a successor, so a second page is asked for; the short answer to that one
  // ends the listing.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "/api/v1/packages/acme?type=generic&q=daze&page=1&limit=50");
  EXPECT_EQ(reqs[1], "/api/v1/packages/acme?type=generic&q=daze&page=2&limit=50");
}

TEST_F(ChannelTest, ListingGivesUpAfterTwoHundredFullPages) {
  Start();
  // Every page is full, so no short page ever ends the loop and only the page cap can.
  std::vector<std::pair<std::string, std::string>> page(50, {"daze", "dev-1712345678-abc1234"});
  ASSERT_FALSE(reg_->SetEveryPage("acme", Entries(page)));
  auto versions = Packages().ListVersions(Context::Background());
  ASSERT_FALSE(versions.ok());
  EXPECT_EQ(versions.error().message(), "list generic packages: more than 200 pages");
  // The cap is checked without asking for page 201.
  EXPECT_EQ(reg_->Requests().size(), 200u);
}

TEST_F(ChannelTest, ListingErrors) {
  Start();
  // Well-formed JSON of the wrong kind gets a message of its own, unlike the broken JSON further
  // down.
  ASSERT_FALSE(reg_->SetPage("acme", 1, R"({"message": "not an array"})"));
  auto v = Packages().ListVersions(Context::Background());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "list generic packages: the answer is a JSON object, not an array");

  GenericPackages other = Packages();
  other.owner = "nobody";
  ASSERT_FALSE(reg_->SetPage("nobody", 1, "[{"));
  v = other.ListVersions(Context::Background());
  ASSERT_FALSE(v.ok());
  // The syntax error stays recognisable through the prefix that the listing puts before it.
  EXPECT_TRUE(Is(v.error(), json::ErrSyntax)) << v.error().message();
  EXPECT_TRUE(v.error().message().starts_with("list generic packages: ")) << v.error().message();
}

TEST_F(ChannelTest, LatestPicksTheGreatestVersionOfExactlyTheChannel) {
  Start();
  // The first two tie on the timestamp, so the commit decides and abc1235 wins; fff9999 loses
  // because its timestamp is one second earlier. The nine-digit timestamp and the upper-case
  // commit are not release names, though the latter carries the latest dev timestamp.
  std::vector<std::string> published = {
      "dev-1712345678-abc1234",       "dev-1712345678-abc1235", "dev-1712345677-fff9999",
      "dev-171234567-abc1239",        "dev-1712345679-ABC1234", "dev2-1712345699-abc1234",
      "preview-north-1712345699-abc1234", "preview-1712345600-abc1234",
  };
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& v : published) {
    entries.push_back({"daze", v});
    // Even the malformed versions get a correctly signed sidecar, so when one is passed over, its
    // name is the reason and not its checksum.
    Sidecar(v, kDigest + "  daze-linux-amd64.tar.gz\n", keys_);
  }
  ASSERT_FALSE(reg_->SetPage("acme", 1, Entries(entries)));

  struct Case {
    std::string channel;
    std::string want;  // empty: no release
  };
  // A channel must match whole. "de" is a mere prefix of "dev", " dev" is not trimmed, and
  // "preview" must not take the later timestamp of "preview-north".
  for (const Case& c : std::vector<Case>{
           {"dev", "dev-1712345678-abc1235"},
           {"de", ""},
           {"dev2", "dev2-1712345699-abc1234"},
           {"preview", "preview-1712345600-abc1234"},
           {"preview-north", "preview-north-1712345699-abc1234"},
           {" dev", ""},
       }) {
    SCOPED_TRACE(c.channel);
    auto r = Packages().Latest(Context::Background(), c.channel);
    if (c.want.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(Is(r.error(), ErrNoRelease));
      EXPECT_EQ(r.error().message(), "no published release for channel: " + c.channel);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->version, c.want);
    EXPECT_EQ(r->channel, c.channel);
    EXPECT_EQ(r->package, "daze");
    EXPECT_EQ(r->archive, "daze-linux-amd64.tar.gz");
    // Downloads live under /api/packages, while the listing is asked for under /api/v1/packages.
    EXPECT_EQ(r->url, reg_->URL() + "/api/packages/acme/generic/daze/" + c.want + "/daze-linux-amd64.tar.gz");
    EXPECT_EQ(r->digest, kDigest);
  }
}

TEST_F(ChannelTest, VersionNames) {
  struct Case {
    std::string version, channel, commit;
  };
  // The cases sit on both sides of the limits: 7 and 40 commit digits are accepted, 6 and 41
  // refused, and a nine-digit timestamp is refused. A channel may contain hyphens itself, so the
  // name cannot be split at the first one.
  for (const Case& c : std::vector<Case>{
           {"dev-1712345678-abc1234", "dev", "abc1234"},
           {"preview-north-1712345678-0123456789abcdef0123456789abcdef01234567", "preview-north",
            "0123456789abcdef0123456789abcdef01234567"},
           {"dev-171234567-abc1234", "", ""},
           {"dev-1712345678-ABC1234", "", ""},
           {"dev-1712345678-abc123", "", ""},
           {"dev-1712345678-0123456789abcdef0123456789abcdef012345678", "", ""},
           {"-1712345678-abc1234", "", ""},
           {"1712345678-abc1234", "", ""},
       }) {
    SCOPED_TRACE(c.version);
    // Both functions report a name of the wrong shape as an empty string, so a caller has to test
    // for that.
    EXPECT_EQ(ReleaseChannel(c.version), c.channel);
    EXPECT_EQ(ReleaseCommit(c.version), c.commit);
  }
}

TEST_F(ChannelTest, BlankChannelAndUnconfiguredRegistrySendNothing) {
  Start();
  GenericPackages g = Packages();
  // A channel of white space counts as empty and is refused although the rest of the configuration
  // is good.
  auto r = g.Latest(Context::Background(), "  \t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "channel is empty");

  struct Case {
    std::string base, owner, package, want;
  };
  // " / " is nothing once blanks and slashes are trimmed, hence "not configured". Plain http needs
  // a literal loopback address, so the name localhost is refused, and ftp is refused even on
  // 127.0.0.1.
  for (const Case& c : std::vector<Case>{
           {" / ", "acme", "daze", "generic package registry URL is not configured"},
           {reg_->URL(), " ", "daze", R"(generic package needs owner and name, got " "/"daze")"},
           {reg_->URL(), "acme", "", R"(generic package needs owner and name, got "acme"/"")"},
           {"http://registry.example", "acme", "daze",
            R"(generic package registry URL "http://registry.example" must be https (plain http only to a loopback address))"},
           {"http://localhost:1", "acme", "daze",
            R"(generic package registry URL "http://localhost:1" must be https (plain http only to a loopback address))"},
           {"ftp://127.0.0.1", "acme", "daze",
            R"(generic package registry URL "ftp://127.0.0.1" must be https (plain http only to a loopback address))"},
       }) {
    SCOPED_TRACE(c.base);
    // The three fields are set anew for each case, while the key and the client stay valid and
    // cannot be the cause of a refusal.
    g.base_url = c.base;
    g.owner = c.owner;
    g.package = c.package;
    auto l = g.Latest(Context::Background(), "dev");
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().message(), c.want);
  }
  EXPECT_TRUE(reg_->Requests().empty());
}

TEST_F(ChannelTest, SidecarsAndSignatures) {
  Start(registry::Tls::kOn);
  // A valid key pair, but not the one whose public half Packages configures.
  auto stranger = registry::NewKeys();
  ASSERT_TRUE(stranger.ok());
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  const std::string lower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  const std::string v = "dev-1712345678-abc1234";
  struct Case {
    std::string name;
    // Runs just before the lookup. The cases share one version and overwrite each other's files,
    // so publishing them all up front would leave only the last state.
    std::function<void()> publish;
    std::string want_digest;
    std::string want_error;
  };
  // Two blanks may stand between digest and file name, a tab may not. The error text shows the
  // sidecar with white space folded, which is why the tab appears there as one blank and the
  // newline is gone.
  std::vector<Case> cases = {
      {"upper case with file name", [&] { Sidecar(v, upper + "  daze-linux-amd64.tar.gz\n", keys_); }, lower, ""},
      {"bare digest", [&] { Sidecar(v, lower, keys_); }, lower, ""},
      {"tab before the name", [&] { Sidecar(v, lower + "\tdaze-linux-amd64.tar.gz\n", keys_); }, "",
       "release checksum for " + v + " is not a sha256 digest: " + lower + " daze-linux-amd64.tar.gz"},
      {"63 digits", [&] { Sidecar(v, lower.substr(1), keys_); }, "",
       "release checksum for " + v + " is not a sha256 digest: " + lower.substr(1)},
      {"another key", [&] { Sidecar(v, lower, *stranger); }, "", "release signature for " + v + " does not verify"},
      {"changed after signing",
       [&] {
         // The replacement is the same digest in upper case, which would be accepted if signed. It
         // still fails, because the signature is over the bytes and not over the digest they
         // spell.
         Sidecar(v, lower, keys_);
         ASSERT_FALSE(reg_->PutFile("acme", "daze", v, "daze-linux-amd64.tar.gz.sha256", upper));
       },
       "", "release signature for " + v + " does not verify"},
      {"no signature",
       [&] {
         Sidecar(v, lower, keys_);
         // A missing signature gives the same error as a wrong one; a missing sidecar is reported
         // as a failed read instead.
         fs::remove(reg_->root() + "/files/acme/daze/" + v + "/daze-linux-amd64.tar.gz.sha256.sig");
       },
       "", "release signature for " + v + " does not verify"},
      {"no sidecar", [&] { fs::remove_all(reg_->root() + "/files/acme/daze/" + v); }, "",
       "read release checksum " + v + ": 404 Not Found: package file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    auto r = Packages().Resolve(Context::Background(), v);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->digest, c.want_digest);
      EXPECT_EQ(r->url, reg_->URL() + "/api/packages/acme/generic/daze/" + v + "/daze-linux-amd64.tar.gz");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.want_error);
    }
  }
}

TEST_F(ChannelTest, ResolveRefusesWhatItCannotTrust) {
  Start(registry::Tls::kOn);
  GenericPackages g = Packages();
  // Three timestamp digits do not make a release name, so no channel can be read from it.
  auto r = g.Resolve(Context::Background(), "dev-123-abc1234");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), R"(version "dev-123-abc1234" does not carry a channel)");

  g.signing_key = " ";
  r = g.Resolve(Context::Background(), "dev-1712345678-abc1234");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no release signing key is configured; an unsigned release is never installed");
  // Valid base64, but it decodes to three bytes instead of 32.
  g.signing_key = "AAAA";
  r = g.Resolve(Context::Background(), "dev-1712345678-abc1234");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "release signing key is not an Ed25519 public key (base64 of 32 bytes)");
  EXPECT_TRUE(reg_->Requests().empty());

  // Without the test certificate the https registry is not trusted.
  g = Packages();
  // Default options name no trust file. The key is good again at this point, so the failure has to
  // come from the connection, which the NetError confirms.
  g.client = std::make_shared<httpclient::Client>(httpclient::Options{});
  r = g.Resolve(Context::Background(), "dev-1712345678-abc1234");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(As<NetError>(r.error())) << r.error().message();
}

TEST(ChannelSummary, WhiteSpaceFoldedAndCut) {
  EXPECT_EQ(BodySummary("  a\n\tb   c "), "a b c");
  std::string words;
  // After the trim, 399 characters remain. The first 256 are 64 words of "abc ", so the last of
  // them is a blank and 255 are left before the mark.
  for (int i = 0; i < 100; ++i) words += "abc ";
  // The cut falls on a blank, which the trim drops.
  EXPECT_EQ(BodySummary(words), words.substr(0, 255) + "... (truncated)");
  // Without a blank at the cut all 256 characters stay, and the mark is added on top of that
  // limit.
  EXPECT_EQ(BodySummary(std::string(300, 'x')), std::string(256, 'x') + "... (truncated)");
}

TEST(ChannelURL, PartsAreEscapedAsPathSegments) {
  // Neither key nor client is set, as building the URL needs neither. Outer blanks and trailing
  // slashes go, but the path /forge stays; the slash in the file name becomes %2F, so it cannot
  // open a new path segment.
  GenericPackages g{.base_url = " https://git.example/forge// ", .owner = "a b", .package = "daze"};
  auto u = g.DownloadURL("dev-1712345678-abc1234", "x/y.tar.gz");
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(*u, "https://git.example/forge/api/packages/a%20b/generic/daze/dev-1712345678-abc1234/x%2Fy.tar.gz");
}

}  // namespace
}  // namespace daze::channel
