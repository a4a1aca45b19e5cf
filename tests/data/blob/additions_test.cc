// Objects added under a journal: kept, rolled back by their writer, and
// rolled back after the writer died, while a living writer's journal and
// every object no journal names stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/ids/ids.h"
#include "data/blob/blob.h"

namespace daze::blob {
namespace {

namespace fs = std::filesystem;

class AdditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("daze-additions-" + ids::New());
    fs::create_directories(dir_ / "src");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A source file with the content; its key.
  std::string Source(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / "src" / name, std::ios::binary) << content;
    return Sha256Hex(content);
  }
  std::string Path(const std::string& name) const { return (dir_ / "src" / name).string(); }
  // Every file and folder of the store.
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

TEST_F(AdditionsTest, KeptStaysAndRolledBackGoes) {
  Store store((dir_ / "store").string());
  ASSERT_TRUE(store.Put(ctx_, "there before").ok());
  const std::vector<std::string> before = Tree();
  const std::string kept = Source("kept", "kept"), taken = Source("taken", "taken back");
  {
    auto added = Additions::Begin(store);
    ASSERT_TRUE(added.ok()) << added.error().message();
    ASSERT_TRUE((*added)->PutFile(ctx_, Path("kept"), kept).ok());
    EXPECT_EQ((*added)->Added(), 1);
    EXPECT_FALSE((*added)->Keep());
  }
  EXPECT_TRUE(fs::exists(store.PathOf(kept)));
  const std::vector<std::string> with_kept = Tree();
  {
    auto added = Additions::Begin(store);
    ASSERT_TRUE(added.ok());
    ASSERT_TRUE((*added)->PutFile(ctx_, Path("taken"), taken).ok());
    // Held already: not added, and not taken back.
    ASSERT_TRUE((*added)->PutFile(ctx_, Path("kept"), kept).ok());
    EXPECT_EQ((*added)->Added(), 1);
  }
  EXPECT_EQ(Tree(), with_kept);
  EXPECT_NE(with_kept, before);
}

TEST_F(AdditionsTest, ADeadWritersObjectsGoUnlessInUse) {
  Store store((dir_ / "store").string());
  ASSERT_TRUE(store.Put(ctx_, "there before").ok());
  const std::vector<std::string> before = Tree();
  const std::string orphan = Source("orphan", "orphan"), used = Source("used", "used by a row");
  pid_t child = ::fork();
  if (child == 0) {
    auto added = Additions::Begin(store);
    bool ok = added.ok() && (*added)->PutFile(ctx_, Path("orphan"), orphan).ok() &&
              (*added)->PutFile(ctx_, Path("used"), used).ok();
    // Gone without a word, as a killed process goes.
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(store.PathOf(orphan)));

  // A living writer's journal is not touched.
  auto living = Additions::Begin(store);
  ASSERT_TRUE(living.ok());
  const std::string mine = Source("mine", "still being written");
  ASSERT_TRUE((*living)->PutFile(ctx_, Path("mine"), mine).ok());

  // A failure to decide leaves the dead writer's journal for later.
  auto failed = RollBackAbandoned(store, [](std::string_view) -> Result<bool> { return Error::New("no database"); });
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(fs::exists(store.PathOf(orphan)));

  auto removed = RollBackAbandoned(store, [&](std::string_view key) -> Result<bool> { return key == used; });
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_EQ(*removed, 1);
  EXPECT_FALSE(fs::exists(store.PathOf(orphan)));
  EXPECT_FALSE(fs::exists(fs::path(store.PathOf(orphan)).parent_path()));
  EXPECT_TRUE(fs::exists(store.PathOf(used)));
  EXPECT_TRUE(fs::exists(store.PathOf(mine)));

  living->reset();
  std::vector<std::string> want = before;
  for (const std::string& key : {used}) {
    want.push_back(key.substr(0, 2));
    want.push_back(key.substr(0, 2) + "/" + key);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Tree(), want);
}

TEST_F(AdditionsTest, ARootItMadeGoesWithIt) {
  Store store((dir_ / "store").string());
  const std::string key = Source("one", "one");
  {
    auto added = Additions::Begin(store);
    ASSERT_TRUE(added.ok());
    ASSERT_TRUE((*added)->PutFile(ctx_, Path("one"), key).ok());
  }
  EXPECT_FALSE(fs::exists(dir_ / "store"));
}

// The permission bits of the file in the place.
unsigned ModeOf(const std::string& place) {
  struct stat st;
  if (::stat(place.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Another writer (a second server on the same store, with a database of its
// own) stores content that a journal named and its writer added: the
// roll-back, by the dying writer itself or after its death, leaves that
// object, and takes back what no one else put. Objects that stay are
// ordinary ones.
TEST_F(AdditionsTest, AnObjectAnotherWriterPutSinceTheJournalNamedItStays) {
  for (const bool dies : {true, false}) {
    SCOPED_TRACE(dies ? "the writer dies" : "the writer rolls back");
    fs::remove_all(dir_ / "store");
    Store store((dir_ / "store").string());
    const std::string round = dies ? " (a)" : " (b)";
    const std::string shared_content = "stored twice" + round;
    const std::string shared = Source("shared", shared_content);
    const std::string orphan = Source("orphan", "stored once" + round);
    const std::string kept = Source("kept", "kept by its row" + round);
    auto add = [&](Additions& added) {
      return added.PutFile(ctx_, Path("shared"), shared).ok() && added.PutFile(ctx_, Path("orphan"), orphan).ok() &&
             added.PutFile(ctx_, Path("kept"), kept).ok() && added.Added() == 3;
    };
    if (dies) {
      pid_t child = ::fork();
      if (child == 0) {
        auto added = Additions::Begin(store);
        ::_exit(added.ok() && add(**added) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      Store other((dir_ / "store").string());
      auto put = other.Put(ctx_, shared_content);
      ASSERT_TRUE(put.ok()) << put.error().message();
      auto removed = RollBackAbandoned(store, [&](std::string_view key) -> Result<bool> { return key == kept; });
      ASSERT_TRUE(removed.ok()) << removed.error().message();
      EXPECT_EQ(*removed, 1);
      EXPECT_TRUE(fs::exists(store.PathOf(kept)));
      EXPECT_EQ(ModeOf(store.PathOf(kept)), 0600u);
    } else {
      auto added = Additions::Begin(store);
      ASSERT_TRUE(added.ok());
      ASSERT_TRUE(add(**added));
      Store other((dir_ / "store").string());
      auto put = other.Put(ctx_, shared_content);
      ASSERT_TRUE(put.ok()) << put.error().message();
      (*added)->RollBack();
      EXPECT_FALSE(fs::exists(store.PathOf(kept)));
    }
    EXPECT_TRUE(fs::exists(store.PathOf(shared)));
    EXPECT_EQ(ModeOf(store.PathOf(shared)), 0600u);
    EXPECT_FALSE(fs::exists(store.PathOf(orphan)));
    std::vector<std::string> journals;
    for (const std::string& name : Tree()) {
      if (name.starts_with(".additions-")) journals.push_back(name);
    }
    EXPECT_EQ(journals, std::vector<std::string>{});
  }
}

// What a writer keeps is an ordinary object, as every object of the store.
TEST_F(AdditionsTest, AKeptObjectIsOrdinary) {
  Store store((dir_ / "store").string());
  const std::string key = Source("one", "one kept");
  auto added = Additions::Begin(store);
  ASSERT_TRUE(added.ok());
  ASSERT_TRUE((*added)->PutFile(ctx_, Path("one"), key).ok());
  EXPECT_FALSE((*added)->Keep());
  EXPECT_EQ(ModeOf(store.PathOf(key)), 0600u);
}

}  // namespace
}  // namespace daze::blob
