// The `daze backup` command, run as the built executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/internal.h"
#include "http/http.h"
#include "core/text.h"
#include "proc/proc.h"
#include "testlib/dbtest.h"
#include "testlib/proctest.h"

namespace daze::backup {
namespace {

namespace fs = std::filesystem;

class BackupCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto d = proc::MakeTempDir("backup-command-");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    fs::create_directories(dir_ + "/blobs");
    store_ = std::make_unique<blob::Store>(dir_ + "/blobs");
    const auto& c = db_->cluster();
    direct_ = fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, db_->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string AddBlob(const std::string& content) {
    auto put = store_->Put(Context::Background(), content);
    EXPECT_TRUE(put.ok());
    Error e = pgtest::Exec(db_->Dsn(), fmt::format("INSERT INTO blob VALUES (gen_random_uuid(), '{}', {}, NULL, now())",
                                                   put->key, content.size()));
    EXPECT_FALSE(e) << e.message();
    return put->key;
  }

  proctest::Outcome Backup(std::vector<std::string> args) {
    std::vector<std::string> argv = {proctest::BuiltDaze(), "backup"};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    return proctest::RunProgram(argv, {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "NUV_DB=" + db_->Dsn(),
                                       "NUV_DB_DIRECT=" + direct_, "NUV_SECRET_KEY=k"});
  }

  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<blob::Store> store_;
  std::string dir_, direct_;
};

TEST_F(BackupCommandTest, WritesANewPrivateArchive) {
  AddBlob("one");
  AddBlob("two");
  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok());
  auto tables = archiveTables(Context::Background(), **pool);
  ASSERT_TRUE(tables.ok());
  pool->reset();

  const std::string out = dir_ + "/x.zip";
  auto r = Backup({"-o", out, "-blob-dir", dir_ + "/blobs", "-public-host", "Büro-1.example.at"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{}: {} tables, 2 blobs, payloads [db.dump csv]\n", out, tables->size()));
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto archive = zipx::Reader::OpenFile(out);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  auto m = readManifestEntry(*archive);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->TenantSlug, "bro-1");
  EXPECT_EQ(m->SecretKeyFingerprint, keyFingerprint("k"));
  EXPECT_EQ(m->BlobsReferenced, 2);
}

TEST_F(BackupCommandTest, FailuresLeaveNoNewFile) {
  const std::string existing = dir_ + "/existing.zip";
  std::ofstream(existing) << "keep me";
  auto r = Backup({"-o", existing, "-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("backup: open {}: File exists\n", existing));
  std::ifstream in(existing);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "keep me");

  r = Backup({"-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "backup: backup needs -o\n");

  const std::string gone = AddBlob("gone");
  fs::remove(store_->PathOf(gone));
  const std::string out = dir_ + "/failed.zip";
  r = Backup({"-o", out, "-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("backup: 1 referenced blobs missing from disk ({})\n", gone));
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace daze::backup
