// What the store flushes to disk before Put returns. This binary replaces
// fsync with a recorder that passes every call on to the kernel, so the
// store's own calls can be observed.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/ids/ids.h"
#include "data/blob/blob.h"

namespace {

std::mutex synced_mu;
std::vector<std::string> synced;  // the paths of the descriptors, in call order

}  // namespace

extern "C" int fsync(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  ssize_t n = ::readlink(link, path, sizeof path);
  if (n > 0) {
    std::lock_guard<std::mutex> lock(synced_mu);
    synced.emplace_back(path, static_cast<size_t>(n));
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace daze::blob {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> TakeSynced() {
  std::lock_guard<std::mutex> lock(synced_mu);
  return std::exchange(synced, {});
}

TEST(BlobSyncTest, NamesAreSyncedBeforePutReturns) {
  fs::path base = fs::canonical(fs::temp_directory_path()) / ("daze-blob-sync-" + ids::New());
  fs::create_directories(base);
  fs::path root = base / "store";  // created by the first Put
  Store s(root.string());
  Context ctx = Context::Background();

  struct Case {
    std::string name;
    std::function<Result<PutResult>()> put;
    std::vector<std::string> want;  // "@" stands for the object's temporary file
  } cases[] = {
      {"first object of a new store", [&] { return s.Put(ctx, "abc"); },
       {base.string(), root.string(), "@", (root / "ba").string()}},
      {"second object in a new shard",
       [&] {
         std::string path = (base / "src").string();
         std::ofstream(path) << "hello";
         return s.PutFile(ctx, path);
       },
       {root.string(), "@", (root / "2c").string()}},
  };
  TakeSynced();
  for (const auto& c : cases) {
    auto r = c.put();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    std::vector<std::string> got = TakeSynced();
    ASSERT_EQ(got.size(), c.want.size()) << c.name << ": " << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      if (c.want[i] == "@") {
        std::string shard = fs::path(s.PathOf(r->key)).parent_path().string();
        EXPECT_EQ(got[i].rfind(shard + "/.tmp-", 0), 0u) << c.name << ": " << got[i];
      } else {
        EXPECT_EQ(got[i], c.want[i]) << c.name;
      }
    }
  }
  // An object already present writes and syncs nothing.
  ASSERT_TRUE(s.Put(ctx, "abc").ok());
  EXPECT_TRUE(TakeSynced().empty());
  fs::remove_all(base);
}

}  // namespace
}  // namespace daze::blob
