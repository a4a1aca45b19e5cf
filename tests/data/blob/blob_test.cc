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
  EXPECT_EQ(a->key, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(a->size, 3);
  fs::path place = root_ / "ba" / a->key;
  ASSERT_TRUE(fs::exists(place));
  EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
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
  for (auto& e : fs::directory_iterator(root_ / "ba")) entries += e.exists();
  EXPECT_EQ(entries, 1);
}

TEST_F(BlobTest, EmptyContent) {
  Store s(root_.string());
  auto a = s.Put(Context::Background(), "");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->key, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fs::file_size(root_ / "e3" / a->key), 0u);
}

TEST_F(BlobTest, PutFileStreamsAndMatchesPut) {
  Store s(root_.string());
  fs::path src = root_ / "source.bin";
  std::string content(200000, 'x');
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
  for (std::string key : {std::string("../secret"), std::string("secret"), std::string("/etc/passwd"), std::string(64, 'A'), std::string()}) {
    EXPECT_TRUE(Is(s.Open(ctx, key).error(), ErrNotFound)) << key;
    EXPECT_TRUE(Is(s.Stat(ctx, key).error(), ErrNotFound)) << key;
  }
}

TEST_F(BlobTest, CancelledContextCreatesNothing) {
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

TEST_F(BlobTest, UnwritableRootFailsCleanly) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  Store s(root_.string());
  auto r = s.Put(Context::Background(), "abc");
  fs::permissions(root_, fs::perms::owner_all);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("blob: mkdir ", 0), 0u);
}

}  // namespace
}  // namespace daze::blob
