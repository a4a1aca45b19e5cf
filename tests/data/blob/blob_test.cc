// Tests of the blob store in a temporary folder: content-addressed idempotent
// puts, streamed files, foreign keys, cancelled puts and an unwritable root.
#include "data/blob/blob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/core/errors.h"
#include "base/ids/ids.h"

namespace daze::blob {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, named with a new id, and TearDown removes it with everything
// in it. The folder serves as the store's root itself, or as its parent where a test has to see
// whether the store made its root.
class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("daze-blob-" + ids::New());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(BlobTest, PutIsContentAddressedAndIdempotent) {
  Store s(root_.string());
  Context ctx = Context::Background();
  auto a = s.Put(ctx, "abc");
  ASSERT_TRUE(a.ok()) << a.error().message();
  // The well-known SHA-256 test vector for "abc" pins the key to a value that does not come from
  // Sha256Hex.
  EXPECT_EQ(a->key, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(a->size, 3);
  // An object lies in a shard folder named after the first two digits of its key, here "ba" for
  // "ba7816...".
  fs::path place = root_ / "ba" / a->key;
  ASSERT_TRUE(fs::exists(place));
  EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Read before the second put: an unchanged time shows that the object was neither rewritten nor
  // replaced.
  auto mtime = fs::last_write_time(place);
  auto b = s.Put(ctx, "abc");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->key, a->key);
  EXPECT_EQ(fs::last_write_time(place), mtime);
  EXPECT_EQ(*s.Stat(ctx, a->key), 3);
  auto r = s.Open(ctx, a->key);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->ReadAll(), "abc");
  // Nothing but the object is left in its directory.
  int entries = 0;
  // The iterator lists dot files as well, so a temporary file left behind would raise the count.
  for (auto& e : fs::directory_iterator(root_ / "ba")) entries += e.exists();
  EXPECT_EQ(entries, 1);
}

TEST_F(BlobTest, EmptyContent) {
  Store s(root_.string());
  auto a = s.Put(Context::Background(), "");
  ASSERT_TRUE(a.ok());
  // The SHA-256 of zero bytes. Empty content is an ordinary object of size 0, not an error.
  EXPECT_EQ(a->key, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fs::file_size(root_ / "e3" / a->key), 0u);
}

TEST_F(BlobTest, PutFileStreamsAndMatchesPut) {
  Store s(root_.string());
  fs::path src = root_ / "source.bin";
  std::string content(200000, 'x');
  // One differing byte makes the content uneven, so a streamed block that is lost, repeated or
  // moved changes the digest.
  content[777] = 'y';
  std::ofstream(src, std::ios::binary) << content;
  auto f = s.PutFile(Context::Background(), src.string());
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->size, static_cast<int64_t>(content.size()));
  EXPECT_EQ(f->key, Sha256Hex(content));
  EXPECT_EQ(*s.Open(Context::Background(), f->key)->ReadAll(), content);

  auto missing = s.PutFile(Context::Background(), (root_ / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("blob: open source: ", 0), 0u) << missing.error().message();
}

TEST_F(BlobTest, NotFoundAndForeignKeys) {
  Store s(root_.string());
  Context ctx = Context::Background();
  std::string never = Sha256Hex("never stored");
  for (auto err : {s.Open(ctx, never).error(), s.Stat(ctx, never).error()}) {
    EXPECT_TRUE(Is(err, ErrNotFound));
    EXPECT_EQ(err.message().rfind("blob: object not found: ", 0), 0u) << err.message();
  }
  // A key that is not a digest never reaches the file system.
  std::ofstream(root_ / "secret") << "x";
  // The file exists in the root, yet no spelling of its name reaches it. Sixty-four 'A's have the
  // length of a digest, but keys are written in lower case.
  for (std::string key : {std::string("../secret"), std::string("secret"), std::string("/etc/passwd"), std::string(64, 'A'), std::string()}) {
    EXPECT_TRUE(Is(s.Open(ctx, key).error(), ErrNotFound)) << key;
    EXPECT_TRUE(Is(s.Stat(ctx, key).error(), ErrNotFound)) << key;
  }
}

TEST_F(BlobTest, CancelledContextCreatesNothing) {
  // Left uncreated, so the last check can tell that not one of the four calls made the root.
  fs::path root = root_ / "store";
  Store s(root.string());
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(s.Put(ctx, "abc").error(), ErrCanceled));
  EXPECT_TRUE(Is(s.PutFile(ctx, "/etc/hostname").error(), ErrCanceled));
  EXPECT_TRUE(Is(s.Open(ctx, Sha256Hex("abc")).error(), ErrCanceled));
  EXPECT_TRUE(Is(s.Stat(ctx, Sha256Hex("abc")).error(), ErrCanceled));
  EXPECT_FALSE(fs::exists(root));
}

// A file where the store needs a folder stops root as well as anyone: the
// put fails naming the folder and leaves nothing behind.
TEST_F(BlobTest, UnwritableRootFailsCleanly) {
  const std::string key = Sha256Hex("abc");
  struct Case {
    const char* what;
    fs::path file;  // made a regular file
    fs::path root;  // the store's root
  } cases[] = {
      {"the shard folder is a file", root_ / key.substr(0, 2), root_},
      {"the root is a file", root_ / "store", root_ / "store"},
      {"the root lies below a file", root_ / "store", root_ / "store" / "blobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(c.file) << "in the way";
    Store s(c.root.string());
    auto r = s.Put(Context::Background(), "abc");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("blob: mkdir ", 0), 0u) << r.error().message();
    // The third case passes whether the message names store or store/blobs, since the longer path
    // contains the shorter.
    EXPECT_NE(r.error().message().find(c.file.string()), std::string::npos) << r.error().message();
    EXPECT_FALSE(s.Stat(Context::Background(), key).ok());
    // Nothing but the file that was in the way.
    int entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_)) entries += e.path() != c.file;
    EXPECT_EQ(entries, 0);
    // Needed before the next case: the "ba" file of the first would be counted as a leftover in
    // the second.
    fs::remove(c.file);
  }
}

}  // namespace
}  // namespace daze::blob
