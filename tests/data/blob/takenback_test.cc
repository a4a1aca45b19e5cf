// A journalled writer's put that finds its object taken back while it was
// written. This binary replaces link, the call that places a pending object,
// with one that passes every call on to the kernel unless a test has set what
// happens around it: here, another writer stores the same content just before
// the put places its own, and takes it back just after, so the put's link
// meets an object that is gone once the put looks at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ids/ids.h"
#include "data/blob/blob.h"

namespace {

std::mutex link_mu;
std::function<int(const char* from, const char* to)> link_hook;  // empty: the kernel's

int KernelLink(const char* from, const char* to) { return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

}  // namespace

extern "C" int link(const char* from, const char* to) noexcept {
  std::function<int(const char*, const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(link_mu);
    hook = link_hook;
  }
  return hook ? hook(from, to) : KernelLink(from, to);
}

namespace daze::blob {
namespace {

namespace fs = std::filesystem;

void SetLinkHook(std::function<int(const char*, const char*)> hook) {
  std::lock_guard<std::mutex> lock(link_mu);
  link_hook = std::move(hook);
}

unsigned PlacedMode(const std::string& place) {
  struct stat st;
  if (::stat(place.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class TakenBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("daze-takenback-" + ids::New());
    fs::create_directories(dir_ / "src");
  }
  void TearDown() override {
    SetLinkHook(nullptr);
    fs::remove_all(dir_);
  }
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    if (!fs::exists(dir_ / "store")) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "store")) {
      out.push_back(fs::relative(e.path(), dir_ / "store").string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
  Context ctx_ = Context::Background();
};

// The put places its object anew after each time it was taken back, up to its
// bound of three tries; beyond that it gives up and says why. An object of
// another writer that is still there when the put looks is claimed instead.
TEST_F(TakenBackTest, APutWritesItsObjectAgainWhenTakenBackAndGivesUpAfterThreeTries) {
  struct Case {
    const char* what;
    int taken_back;   // how many of the put's links meet an object taken back
    bool left_there;  // after those, the other writer's object stays for the put to claim
    int links;        // the put's links into the place
    bool added;       // the put placed the object
    const char* error;  // "" for success; "@" stands for the place
  } cases[] = {
      {"taken back once", 1, false, 2, true, ""},
      {"taken back twice", 2, false, 3, true, ""},
      {"taken back every time", 100, false, 3, false, "blob: link into place: @ was taken back while it was written"},
      {"still there", 0, true, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "store");
    Store store((dir_ / "store").string());
    const std::string content = std::string("restored content, ") + c.what;
    const std::string path = (dir_ / "src" / "file").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    const std::string key = Sha256Hex(content);
    const std::string place = store.PathOf(key);

    int links = 0;
    bool inside = false;
    std::unique_ptr<Additions> kept_other;  // the object left there, with its writer alive
    SetLinkHook([&](const char* from, const char* to) -> int {
      if (inside || place != to) return KernelLink(from, to);
      ++links;
      const bool take_back = links <= c.taken_back;
      if (!take_back && !(c.left_there && links == 1)) return KernelLink(from, to);
      // Another restore stores the same content first ...
      inside = true;
      auto other = Additions::Begin(store);
      bool stored = other.ok() && (*other)->PutFile(ctx_, path, key).ok() && (*other)->Added() == 1;
      inside = false;
      EXPECT_TRUE(stored) << "the other writer's put";
      const int linked = KernelLink(from, to);
      const int err = errno;
      // ... and, killed or failed, takes back what it added.
      if (take_back && other.ok()) (*other)->RollBack();
      if (!take_back && other.ok()) kept_other = std::move(*other);
      errno = err;
      return linked;
    });

    auto added = Additions::Begin(store);
    ASSERT_TRUE(added.ok()) << added.error().message();
    auto put = (*added)->PutFile(ctx_, path, key);
    SetLinkHook(nullptr);
    EXPECT_EQ(links, c.links);
    EXPECT_EQ((*added)->Added(), c.added ? 1 : 0);
    std::vector<std::string> temps;
    for (const std::string& name : Tree()) {
      if (name.find(".tmp-") != std::string::npos) temps.push_back(name);
    }
    EXPECT_EQ(temps, std::vector<std::string>{});
    if (*c.error) {
      std::string want = c.error;
      want.replace(want.find('@'), 1, place);
      ASSERT_FALSE(put.ok());
      EXPECT_EQ(put.error().message(), want);
      EXPECT_FALSE(fs::exists(place));
      (*added)->RollBack();
      EXPECT_EQ(Tree(), std::vector<std::string>{});  // the store's root went with the journal
      continue;
    }
    ASSERT_TRUE(put.ok()) << put.error().message();
    EXPECT_EQ(put->key, key);
    EXPECT_EQ(put->size, static_cast<int64_t>(content.size()));
    // The other writer's roll-back takes back only its own pending object.
    if (kept_other) kept_other->RollBack();
    EXPECT_FALSE((*added)->Keep());
    EXPECT_EQ(PlacedMode(place), 0600u);
    auto reader = store.Open(ctx_, key);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    auto read = reader->ReadAll();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, content);
  }
}

}  // namespace
}  // namespace daze::blob
