// The artifact store with archives made by Python's tarfile, served from
// files and from the test registry on a loopback port.
#include "services/channel/artifact/artifact.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/core/errors.h"
#include "testlib/registry.h"

namespace daze::artifact {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the artifact store through Ensure, Present and Prune, and checks SafeJoin, the rule that
// maps archive names to paths, by itself. Ensure takes a URL and a digest, fetches the archive,
// compares its sha256 and unpacks it into a directory named by the digest under the store's root.
// StoreTest supplies the archives, a store that does not sleep, and a listing of the root. That
// listing is the main probe: after a success it holds the digest alone, after a failure nothing,
// so a leftover partial download or half-unpacked tree would show.
const std::string kZeroDigest(64, '0');

class StoreTest : public ::testing::Test {
 protected:
  // The root is only named here and not created, so a test can tell whether the store made it.
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/daze-artifact.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/releases";
  }
  void TearDown() override {
    // The registry serves from a directory under dir_, so it is stopped before the tree is
    // deleted.
    reg_.reset();
    fs::remove_all(dir_);
  }

  // A store that records its waits instead of sleeping.
  Store MakeStore() {
    // Returning no error tells the store that the wait is over, and it goes on to the next
    // attempt. The lambda holds this, so the store must not outlive the fixture.
    return Store{.root = root_, .wait = [this](const Context&, std::chrono::nanoseconds d) {
                   waits_.push_back(d);
                   return Error();
                 }};
  }

  // An archive of the entries and its digest.
  std::pair<std::string, std::string> Archive(const std::string& name, const std::vector<std::string>& specs) {
    std::string path = dir_ + "/" + name;
    Error e = registry::MakeArchive(path, specs);
    // ASSERT macros return without a value and cannot be used in a method that returns one, hence
    // EXPECT and the empty digest as fallback.
    EXPECT_FALSE(e) << e.message();
    auto d = registry::FileDigest(path);
    EXPECT_TRUE(d.ok());
    return {path, d.value_or("")};
  }

  // Names under the root, sorted.
  std::vector<std::string> RootNames() const {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing root sets ec and the loop is skipped, so an empty list means either no root or an
    // empty one. increment(ec) reports errors the same way, where ++ would throw.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    // Directory order is unspecified. The sort is by byte value, so upper case comes before lower
    // case in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  static mode_t Mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type but keeps the set-id and sticky bits, so comparing with 0755
    // also rules those out.
    return st.st_mode & 07777;
  }

  std::string dir_, root_;
  std::vector<std::chrono::nanoseconds> waits_;
  std::unique_ptr<registry::Registry> reg_;
};

TEST_F(StoreTest, EnsureDownloadsVerifiesAndUnpacksOnce) {
  auto r = registry::Registry::Start(dir_ + "/registry", registry::Tls::kOff);
  ASSERT_TRUE(r.ok()) << r.error().message();
  reg_ = std::move(*r);
  // Specs read kind:path=content. "dir:./" names the destination itself, and "a/./b" needs both
  // the dot removed and a parent directory that no entry creates.
  auto [archive, digest] = Archive("rel.tar.gz", {"dir:bin", "exec:bin/daze=#!/bin/sh\necho hi\n",
                                                  "file:share/notes/readme.txt=hello", "dir:./", "file:a/./b=x"});
  std::ifstream bytes(archive, std::ios::binary);
  ASSERT_FALSE(reg_->PutFile("acme", "daze", "v1", "daze.tar.gz", std::string(std::istreambuf_iterator<char>(bytes), {})));
  std::string url = reg_->URL() + "/api/packages/acme/generic/daze/v1/daze.tar.gz";

  Store s = MakeStore();
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Upper case and surrounding white space in the digest are accepted; the release directory below
  // still carries the plain lower-case form.
  auto got = s.Ensure(Context::Background(), {.url = url, .digest = " " + upper + "\n"});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, root_ + "/" + digest);
  EXPECT_EQ(Mode(*got), 0755u);
  EXPECT_EQ(Mode(*got + "/bin/daze") & 0111, 0111u);
  EXPECT_EQ(Mode(*got + "/share/notes/readme.txt") & 0111, 0u);
  std::ifstream in(*got + "/a/b");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
  // The digest is the only name left, so the download and the unpacking left no temporary entries
  // in the root.
  EXPECT_EQ(RootNames(), std::vector<std::string>{digest});
  EXPECT_EQ(*s.Present(digest), true);

  // Present: no second download.
  got = s.Ensure(Context::Background(), {.url = url, .digest = digest});
  ASSERT_TRUE(got.ok());
  // The count is still 1 from the first call; a second download would have made it 2.
  EXPECT_EQ(reg_->Requests().size(), 1u);
}

// The URL is empty, which is refused when a download is needed, so success shows that the release
// on disk was enough.
TEST_F(StoreTest, ExistingReleaseGetsItsModeRepairedWithoutDownload) {
  std::string rel = root_ + "/" + std::string(64, 'c');
  fs::create_directories(rel + "/bin");
  ::chmod(rel.c_str(), 0700);
  ::chmod((rel + "/bin").c_str(), 0700);
  auto got = MakeStore().Ensure(Context::Background(), {.url = "", .digest = std::string(64, 'C')});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, rel);
  EXPECT_EQ(Mode(rel), 0755u);
  // The repair covers the release directory alone; directories inside it keep the mode they had.
  EXPECT_EQ(Mode(rel + "/bin"), 0700u);
}

TEST_F(StoreTest, RefusedInputs) {
  Store s = MakeStore();
  struct Case {
    Ref ref;
    std::string want;
  };
  // "abc" is hex but too short, and 64 times g is long enough but not hex. A blank URL counts as
  // none. The ftp address is a loopback one and still refused, because the exception holds for
  // plain http only. The URL messages stop at the host and leave out the path.
  for (const Case& c : std::vector<Case>{
           {{"https://x/a.tar.gz", "abc"}, R"(artifact digest must be 64 hex characters, got "abc")"},
           {{"https://x/a.tar.gz", std::string(64, 'g')},
            "artifact digest must be 64 hex characters, got \"" + std::string(64, 'g') + "\""},
           {{" ", kZeroDigest}, "artifact ref has no URL"},
           {{"http://releases.example/a.tar.gz", kZeroDigest},
            R"(download URL "http://releases.example" must be https (plain http only to a loopback address))"},
           {{"ftp://127.0.0.1/a.tar.gz", kZeroDigest},
            R"(download URL "ftp://127.0.0.1" must be https (plain http only to a loopback address))"},
       }) {
    SCOPED_TRACE(c.ref.url);
    auto got = s.Ensure(Context::Background(), c.ref);
    ASSERT_FALSE(got.ok());
    // The messages carry no "download ... after 3 attempts" prefix: these inputs are turned down
    // before the first attempt.
    EXPECT_EQ(got.error().message(), c.want);
  }
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(StoreTest, EveryFailedAttemptIsRetriedAfterTheSameWait) {
  auto [archive, digest] = Archive("rel.tar.gz", {"exec:bin/daze=x"});
  Store s = MakeStore();
  struct Case {
    std::string url, digest, want_cause;
  };
  for (const Case& c : std::vector<Case>{
           {"file://" + archive, kZeroDigest,
            fmt::format("sha256 mismatch: got {}, want {}", digest, kZeroDigest)},
           {"file://other" + archive, digest, "file://other" + archive + " names another host"},
           {"file://" + dir_ + "/missing.tar.gz", digest, "open " + dir_ + "/missing.tar.gz: No such file or directory"},
       }) {
    SCOPED_TRACE(c.url);
    // The fixture's list grows across calls, so each case has to start from an empty one.
    waits_.clear();
    auto got = s.Ensure(Context::Background(), {.url = c.url, .digest = c.digest});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), fmt::format("download {} after 3 attempts: {}", c.url, c.want_cause));
    // Three attempts have two gaps between them; there is no wait after the last failure, and the
    // delay does not grow.
    EXPECT_EQ(waits_, (std::vector<std::chrono::nanoseconds>{2s, 2s}));
    EXPECT_EQ(RootNames(), std::vector<std::string>{});
  }
  // An empty host and localhost both mean this machine, unlike the host "other" above.
  for (std::string url : {"file://" + archive, "file://localhost" + archive}) {
    auto got = s.Ensure(Context::Background(), {.url = url, .digest = digest});
    ASSERT_TRUE(got.ok()) << got.error().message();
    // Without this removal the second URL would find the release present and never be fetched.
    fs::remove_all(*got);
  }

  // A refused answer names its status and body.
  auto r = registry::Registry::Start(dir_ + "/registry", registry::Tls::kOff);
  ASSERT_TRUE(r.ok()) << r.error().message();
  reg_ = std::move(*r);
  s.attempts = 2;
  s.retry_delay = 5ms;
  waits_.clear();
  std::string url = reg_->URL() + "/api/packages/acme/generic/daze/v1/gone.tar.gz";
  auto got = s.Ensure(Context::Background(), {.url = url, .digest = digest});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            fmt::format("download {} after 2 attempts: 404 Not Found: package file not found", url));
  EXPECT_EQ(waits_, (std::vector<std::chrono::nanoseconds>{5ms}));
  // A 404 is retried like other failures, so two attempts make two requests.
  EXPECT_EQ(reg_->Requests().size(), 2u);
}

TEST_F(StoreTest, CancelDuringTheWaitReturnsTheContextsError) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The hook cancels first and then really sleeps for the given hour, so the test ends quickly
  // only if the canceled context cuts the sleep short.
  Store s{.root = root_, .retry_delay = 1h, .wait = [&](const Context& c, std::chrono::nanoseconds d) {
            cancel();
            return SleepFor(c, d);
          }};
  auto got = s.Ensure(ctx, {.url = "file://" + dir_ + "/missing.tar.gz", .digest = kZeroDigest});
  ASSERT_FALSE(got.ok());
  // The result equals the context's own error and is not wrapped in the message about failed
  // attempts.
  EXPECT_EQ(got.error(), ErrCanceled) << got.error().message();
}

TEST_F(StoreTest, ArchiveSizeLimit) {
  // Sparse files: the size is real, the disk stays empty.
  struct Case {
    off_t size;
    std::string want_cause;
  };
  // The limit is inclusive: a file of exactly 536870912 bytes is read to its end and fails on the
  // digest, while one byte more fails on the size.
  for (const Case& c : std::vector<Case>{
           {kMaxArchiveBytes, "sha256 mismatch: got "},
           {kMaxArchiveBytes + 1, "archive exceeds 536870912 bytes"},
       }) {
    SCOPED_TRACE(c.size);
    std::string path = dir_ + "/big.tar.gz";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    ::close(fd);
    Store s = MakeStore();
    // One attempt is enough here, and a retry would read the 512 MiB again.
    s.attempts = 1;
    auto got = s.Ensure(Context::Background(), {.url = "file://" + path, .digest = kZeroDigest});
    ASSERT_FALSE(got.ok());
    // Only the start is compared, because the mismatch message goes on with the digest of the
    // sparse file.
    EXPECT_TRUE(got.error().message().starts_with(fmt::format("download file://{} after 1 attempts: {}", path,
                                                              c.want_cause)))
        << got.error().message();
    EXPECT_EQ(RootNames(), std::vector<std::string>{});
    fs::remove(path);
  }
}

TEST_F(StoreTest, BadArchivesLeaveNoReleaseBehind) {
  std::vector<std::string> many_dirs;
  // The <= makes one entry more than the limit, 20001 in all.
  for (int i = 0; i <= kMaxEntries; ++i) many_dirs.push_back(fmt::format("dir:d{}", i));
  struct Case {
    std::string name;
    std::vector<std::string> specs;
    std::string want;
  };
  // An empty want hands the choice of check to the case's name. "./a" resolves to the same file as
  // "a", so the second create fails. The limit counts the tar stream with its headers: a 512-byte
  // header and 536870400 bytes of data come to exactly 536870912, so the header of "b" is the
  // first part beyond it.
  std::vector<Case> cases = {
      {"parent", {"file:../x=1"}, R"(archive entry "../x" escapes the destination)"},
      {"parent inside", {"file:a/../../x=1"}, R"(archive entry "a/../../x" escapes the destination)"},
      {"absolute", {"file:/etc/x=1"}, R"(archive entry "/etc/x" is an absolute path)"},
      {"symlink", {"dir:bin", "symlink:bin/daze=/bin/sh"}, R"(archive entry "bin/daze" has unsupported type "2")"},
      {"twice", {"file:a=1", "file:./a=2"}, ""},
      {"too many entries", many_dirs, "archive has more than 20000 entries"},
      {"stream past the limit inside an entry", {"big:a=536870913"}, ""},
      {"stream past the limit between entries", {"big:a=536870400", "file:b=x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [archive, digest] = Archive("bad.tar.gz", c.specs);
    auto got = MakeStore().Ensure(Context::Background(), {.url = "file://" + archive, .digest = digest});
    ASSERT_FALSE(got.ok());
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().message(), c.want);
    } else if (c.name.starts_with("stream")) {
      EXPECT_EQ(got.error().message(), "read archive: the unpacked archive exceeds 536870912 bytes");
    } else {
      EXPECT_TRUE(got.error().message().starts_with("create ")) << got.error().message();
    }
    // Some of these archives fail after entries have been unpacked, and even then nothing may
    // remain under the root.
    EXPECT_EQ(RootNames(), std::vector<std::string>{});
    fs::remove(archive);
  }

  // Not gzip-compressed.
  std::string plain = dir_ + "/plain.tar";
  // The digest is computed from this very file, so the download passes its check and the failure
  // comes from opening the archive.
  std::ofstream(plain) << std::string(1024, '\0');
  auto d = registry::FileDigest(plain);
  auto got = MakeStore().Ensure(Context::Background(), {.url = "file://" + plain, .digest = *d});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "open archive: gzip: invalid header");
}

TEST_F(StoreTest, TheEntryLimitItselfPasses) {
  std::vector<std::string> specs;
  // Exactly 20000 entries, one fewer than the refused archive in the test above.
  for (int i = 0; i < kMaxEntries; ++i) specs.push_back(fmt::format("dir:d{}", i));
  auto [archive, digest] = Archive("many.tar.gz", specs);
  auto got = MakeStore().Ensure(Context::Background(), {.url = "file://" + archive, .digest = digest});
  ASSERT_TRUE(got.ok()) << got.error().message();
}

TEST_F(StoreTest, PruneKeepsWhatIsAskedAndForeignNames) {
  // The root does not exist yet, and pruning it is no error.
  Pruned none = MakeStore().Prune({});
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.removed.empty());

  std::string a(64, 'a'), b(64, 'b'), f(64, 'f');
  fs::create_directories(root_ + "/" + a + "/bin");
  fs::create_directories(root_ + "/" + b);
  std::ofstream(root_ + "/" + f) << "a file with a digest's name";
  // This directory and the .download file below stand for interrupted work. Prune deletes both
  // without listing them in removed.
  fs::create_directories(root_ + "/.tmp-aaaaaaaaaaaa-1/bin");
  std::ofstream(root_ + "/.download-77") << "partial";
  std::ofstream(root_ + "/notes.txt") << "mine";
  // 63 characters here and upper case in the next line: neither is a digest as the store writes
  // it, so both count as foreign and stay.
  fs::create_directories(root_ + "/" + std::string(63, 'a'));
  fs::create_directories(root_ + "/" + std::string(64, 'A'));

  Pruned kept = MakeStore().Prune({b});
  EXPECT_FALSE(kept.error) << kept.error.message();
  // A plain file whose name is a digest is removed and reported like a release directory.
  EXPECT_EQ(kept.removed, (std::vector<std::string>{a, f}));
  EXPECT_EQ(RootNames(), (std::vector<std::string>{std::string(64, 'A'), std::string(63, 'a'), b, "notes.txt"}));

  Pruned all = MakeStore().Prune({});
  // With nothing to keep, b goes too; the foreign names survive this call as well.
  EXPECT_EQ(all.removed, std::vector<std::string>{b});
  EXPECT_EQ(RootNames(), (std::vector<std::string>{std::string(64, 'A'), std::string(63, 'a'), "notes.txt"}));
}

TEST(SafeJoin, Names) {
  struct Case {
    std::string name, want;
  };
  // An empty want means the name must be refused. Dots are resolved on the name alone: "a/../b"
  // stays inside and gives /d/b, while "a/../../x" climbs one level above /d. Ending at the
  // destination itself, as "./" and "a/.." do, is allowed.
  for (const Case& c : std::vector<Case>{
           {"./", "/d"},
           {"a/./b", "/d/a/b"},
           {"a//b/", "/d/a/b"},
           {"a/../b", "/d/b"},
           {"a/..", "/d"},
           {"..", ""},
           {"../x", ""},
           {"a/../../x", ""},
           {"/etc/x", ""},
           {"", ""},
       }) {
    SCOPED_TRACE(c.name);
    auto got = SafeJoin("/d", c.name);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok());
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // The empty name has its own message, although "./", which also adds nothing to the path, is
  // accepted.
  EXPECT_EQ(SafeJoin("/d", "").error().message(), "archive entry has an empty name");
}

}  // namespace
}  // namespace daze::artifact
