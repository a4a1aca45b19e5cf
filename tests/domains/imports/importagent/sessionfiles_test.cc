// The session file store over a real database and blob store.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/core/text.h"
#include "base/ids/ids.h"
#include "domains/imports/importagent/sessionfiles.h"
#include "domains/imports/importstore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::importagent {
namespace {

namespace fs = std::filesystem;

// Fills two sessions and checks that the store lists and opens only the files of the one asked
// for, in upload order.
TEST(SessionFiles, ListsAndOpensTheFilesOfOneSession) {
  auto db = dbtest::Migrated();
  ASSERT_TRUE(db) << db.error().message();
  auto pool = dbtest::OpenPool(**db);
  ASSERT_TRUE(pool) << pool.error().message();
  const importstore::sql::Queries sessions(**pool);
  // mkdtemp replaces the six X in place, so the template needs a writable buffer and must end with
  // them.
  std::string tmpl = (fs::temp_directory_path() / "importagent-blobs-XXXXXX").string();
  fs::path root = mkdtemp(tmpl.data());
  // Removes the directory even when an ASSERT leaves the test early. Declared before the stores,
  // it is destroyed after them.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{root};
  blob::Store blobs(root.string());
  auto ctx = Context::Background();

  std::string mine = ids::New(), other = ids::New();
  SysTime t0 = Now();
  for (const auto& id : {mine, other}) {
    ASSERT_TRUE(sessions.CreateImportSession(ctx, {.ID = id, .Title = "t", .Goal = "", .State = "draft", .CreatedAt = t0, .UpdatedAt = t0}));
  }
  // Ten bytes over the limit, to make the cut in Open visible.
  std::string big(kMaxFileBytes + 10, 'b');
  struct Upload {
    std::string session, name, content;
  };
  // b.xlsx comes before a.csv, so upload order and name order differ.
  std::vector<Upload> uploads = {{mine, "b.xlsx", "PK..."}, {mine, "a.csv", "x;y\n"}, {other, "c.csv", "fremd"}, {mine, "big.csv", big}};
  for (size_t i = 0; i < uploads.size(); ++i) {
    // The blob goes first because the row records its key and size.
    auto put = blobs.Put(ctx, uploads[i].content);
    ASSERT_TRUE(put) << put.error().message();
    // Times one second apart give the listing a definite order.
    auto row = sessions.InsertImportFile(ctx, {.ID = ids::New(), .SessionID = uploads[i].session, .Filename = uploads[i].name, .Sha256 = put->key,
                                               .SizeBytes = put->size, .ContentType = "text/csv", .CreatedAt = t0 + std::chrono::seconds(i)});
    ASSERT_TRUE(row) << row.error().message();
  }
  SessionFiles store(**pool, blobs);
  auto list = store.List(ctx, mine);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "b.xlsx");
  EXPECT_EQ((*list)[1].Name, "a.csv");
  EXPECT_EQ((*list)[1].Size, 4);
  EXPECT_EQ((*list)[1].ContentType, "text/csv");

  auto a = store.Open(ctx, mine, "a.csv");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, "x;y\n");
  auto cut = store.Open(ctx, mine, "big.csv");
  ASSERT_TRUE(cut) << cut.error().message();
  // A file that is too long is cut to the limit without an error.
  EXPECT_EQ(cut->size(), kMaxFileBytes);
  // A file of the other session, a different case and a leading space are all refused alike: the
  // store matches names exactly, and the looser matching belongs to peek_file.
  for (const std::string& name : {std::string("c.csv"), std::string("A.csv"), std::string(" a.csv")}) {
    auto missing = store.Open(ctx, mine, name);
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error().message(), "no file named " + Quote(name) + " is part of this import");
  }
}

}  // namespace
}  // namespace daze::importagent
