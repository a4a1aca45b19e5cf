// The `daze backup` and `daze restore` commands, run as the built executable.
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
#include "testlib/testpaths.h"

namespace daze::backup {
namespace {

namespace fs = std::filesystem;

// Starts the built executable as a child process against a freshly migrated database and a blob
// directory below a temporary directory, then checks exit status, exact output and what is left on
// disk. SetUp prepares the database and the store, and AddBlob puts a file into the store and its
// row into the database, so that both sides agree. Backup and Daze both end in one program run,
// whose environment names the database. The tests open the resulting archive in process or restore
// it into a second database.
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
    // The host is escaped because a slash in it, as in a socket directory, would otherwise end the
    // host part of the URL.
    direct_ = fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, db_->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string AddBlob(const std::string& content) {
    auto put = store_->Put(Context::Background(), content);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning
    // a string cannot do.
    EXPECT_TRUE(put.ok());
    Error e = pgtest::Exec(db_->Dsn(), fmt::format("INSERT INTO blob VALUES (gen_random_uuid(), '{}', {}, NULL, now())",
                                                   put->key, content.size()));
    EXPECT_FALSE(e) << e.message();
    return put->key;
  }

  proctest::Outcome Backup(std::vector<std::string> args) { return Daze("backup", args, db_->Dsn()); }

  proctest::Outcome Daze(const std::string& word, std::vector<std::string> args, const std::string& dsn) {
    std::vector<std::string> argv = {proctest::BuiltDaze(), word};
    argv.insert(argv.end(), args.begin(), args.end());
    // getenv gives null for an unset variable, and building a std::string from null is undefined,
    // hence the fallback path.
    const char* path = std::getenv("PATH");
    return proctest::RunProgram(argv, {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "NUV_DB=" + dsn,
                                       "NUV_DB_DIRECT=" + direct_, "NUV_SECRET_KEY=k"});
  }

  std::unique_ptr<pgtest::Database> db_;
  // Works on the directory that the tests pass as -blob-dir, so its files are the ones the program
  // looks for.
  std::unique_ptr<blob::Store> store_;
  std::string dir_, direct_;
};

TEST_F(BackupCommandTest, WritesANewPrivateArchive) {
  AddBlob("one");
  AddBlob("two");
  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok());
  // Counts the tables with the package's own function, so the expected output follows the schema
  // when migrations add a table.
  auto tables = archiveTables(Context::Background(), **pool);
  ASSERT_TRUE(tables.ok());
  pool->reset();

  const std::string out = dir_ + "/x.zip";
  auto r = Backup({"-o", out, "-blob-dir", dir_ + "/blobs", "-public-host", "Büro-1.example.at"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{}: {} tables, 2 blobs, payloads [db.dump csv]\n", out, tables->size()));
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto archive = zipx::Reader::OpenFile(out);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  auto m = readManifestEntry(*archive);
  ASSERT_TRUE(m.ok()) << m.error().message();
  // The slug comes from the first label of the public host, in lower case and without the ü:
  // Büro-1.example.at gives bro-1.
  EXPECT_EQ(m->TenantSlug, "bro-1");
  // Matches the NUV_SECRET_KEY=k that Daze puts into the environment; the two must change
  // together.
  EXPECT_EQ(m->SecretKeyFingerprint, keyFingerprint("k"));
  EXPECT_EQ(m->BlobsReferenced, 2);
}

TEST_F(BackupCommandTest, FailuresLeaveNoNewFile) {
  const std::string existing = dir_ + "/existing.zip";
  std::ofstream(existing) << "keep me";
  auto r = Backup({"-o", existing, "-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("backup: open {}: File exists\n", existing));
  // The message alone would not show that the file kept its content, so it is read back.
  std::ifstream in(existing);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "keep me");

  r = Backup({"-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "backup: backup needs -o\n");

  const std::string gone = AddBlob("gone");
  // Removes the file but keeps the row, which leaves a reference without content.
  fs::remove(store_->PathOf(gone));
  const std::string out = dir_ + "/failed.zip";
  r = Backup({"-o", out, "-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("backup: 1 referenced blobs missing from disk ({})\n", gone));
  EXPECT_FALSE(fs::exists(out));
}

// `daze restore`: the archive of `daze backup` into a fresh database, then a
// copy whose manifest disagrees.
TEST_F(BackupCommandTest, RestoresAndReportsMismatches) {
  AddBlob("one");
  // A table outside the migrations whose two rows show later that data, and not just the schema,
  // came through the archive.
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "CREATE TABLE probe (v int); INSERT INTO probe VALUES (1), (2)"));
  const std::string archive = dir_ + "/x.zip";
  ASSERT_EQ(Backup({"-o", archive, "-blob-dir", dir_ + "/blobs"}).status, 0);

  auto r = Daze("restore", {"-blob-dir", dir_ + "/blobs"}, db_->Dsn());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "restore: restore takes one archive\n");

  // Empty edits restore the archive itself. A leading @ in out stands for the path of the archive
  // used, and an empty err also means that exit status 0 is expected.
  struct Case {
    std::string name, edits, out, err;
  };
  const std::vector<Case> cases = {
      {"matching", "", archive + ": restored from db.dump, 1 blobs\n", ""},
      {"disagreeing", R"({"manifest": {"blobs_referenced": 4}})",
       "@: restored from db.dump, 1 blobs\nmismatch: blobs: archive 4, restored 1\n",
       "restore: the restored tenant does not match the archive\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = archive;
    if (!c.edits.empty()) {
      path = dir_ + "/crafted.zip";
      auto py = proctest::RunProgram(
          {"/usr/bin/python3", testpaths::Source("tests/backup/craft.py"), archive, path, c.edits},
          {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
      ASSERT_EQ(py.status, 0) << py.err;
    }
    auto target = dbtest::Migrated();
    ASSERT_TRUE(target.ok());
    // The target already holds an empty probe, so the rows 1 and 2 found at the end can come only
    // from the archive.
    ASSERT_FALSE(pgtest::Exec((*target)->Dsn(), "CREATE TABLE probe (v int)"));
    // Each case restores into its own directory, so blobs of the first cannot count for the
    // second.
    const std::string blobs = dir_ + "/" + c.name + "-blobs";
    r = Daze("restore", {"-blob-dir", blobs, path}, (*target)->Dsn());
    std::string want_out = c.out;
    if (want_out.starts_with("@")) want_out = path + want_out.substr(1);
    EXPECT_EQ(r.out, want_out);
    EXPECT_EQ(r.err, c.err);
    // A mismatch is reported after the data is restored: the disagreeing case exits with 1 and yet
    // passes the row check below.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(pgtest::QueryValue((*target)->Dsn(), "SELECT string_agg(v::text, ',' ORDER BY v) FROM probe").value_or(""),
              "1,2");
  }
}

}  // namespace
}  // namespace daze::backup
