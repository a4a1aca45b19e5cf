// The `daze backup` and `daze restore` commands, run as the built executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/core/text.h"
#include "domains/tenantbackup/backup/internal.h"
#include "net/http/http.h"
#include "sandbox/proc/proc.h"
#include "testlib/dbtest.h"
#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze::backup {
namespace {

namespace fs = std::filesystem;

// Runs the backup and restore commands as child processes and compares their exit status, standard
// output and standard error with the expected text. The fixture gives each test a migrated
// database, a temporary directory and a blob store inside it; the child learns of them through
// flags, environment variables or files. Archives go from that source database into a second
// migrated one, where queries on a probe table or the blob table show what arrived. Numbers that
// depend on the schema are read from the database in process or left out of the comparison.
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
    // The host can be a socket directory, whose slashes would end the authority part of the URL.
    // Escaped, a host such as /tmp/pg becomes %2Ftmp%2Fpg and stays one component.
    direct_ = fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, db_->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Stores the file first, because the row has to carry the key that Put returns. Tests use the
  // returned key to find the file again through PathOf.
  std::string AddBlob(const std::string& content) {
    auto put = store_->Put(Context::Background(), content);
    EXPECT_TRUE(put.ok());
    Error e = pgtest::Exec(db_->Dsn(), fmt::format("INSERT INTO blob VALUES (gen_random_uuid(), '{}', {}, NULL, now())",
                                                   put->key, content.size()));
    EXPECT_FALSE(e) << e.message();
    return put->key;
  }

  proctest::Outcome Backup(std::vector<std::string> args) { return Daze("backup", args, db_->Dsn()); }

  // Builds the child's variables from scratch. NUV_DB follows the dsn argument, but NUV_DB_DIRECT
  // keeps naming the fixture's database, so a restore with another dsn sees two different
  // databases and has to load into the one NUV_DB names. PATH is passed on so that the child can
  // find the PostgreSQL programs.
  proctest::Outcome Daze(const std::string& word, std::vector<std::string> args, const std::string& dsn) {
    std::vector<std::string> argv = {proctest::BuiltDaze(), word};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    return proctest::RunProgram(argv, {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "NUV_DB=" + dsn,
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
  // The table count is read from the database instead of being written down, so a new migration
  // does not break the exact comparison of the output line.
  auto tables = archiveTables(Context::Background(), **pool);
  ASSERT_TRUE(tables.ok());
  pool->reset();

  const std::string out = dir_ + "/x.zip";
  auto r = Backup({"-o", out, "-blob-dir", dir_ + "/blobs", "-public-host", "Büro-1.example.at"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{}: {} tables, 2 blobs, payloads [db.dump csv]\n", out, tables->size()));
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // st_mode also carries the file type, which the mask removes. What remains must be read and
  // write for the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto archive = zipx::Reader::OpenFile(out);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  auto m = readManifestEntry(*archive);
  ASSERT_TRUE(m.ok()) << m.error().message();
  // The slug comes from the first label of the public host: "Büro-1" is lowercased and the ü is
  // dropped, not transliterated, which gives "bro-1".
  EXPECT_EQ(m->TenantSlug, "bro-1");
  EXPECT_EQ(m->SecretKeyFingerprint, keyFingerprint("k"));
  EXPECT_EQ(m->BlobsReferenced, 2);
}

TEST_F(BackupCommandTest, FailuresLeaveNoNewFile) {
  const std::string existing = dir_ + "/existing.zip";
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the child looks at it.
  std::ofstream(existing) << "keep me";
  auto r = Backup({"-o", existing, "-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("backup: open {}: File exists\n", existing));
  std::ifstream in(existing);
  std::stringstream ss;
  ss << in.rdbuf();
  // The error message alone would not show that the file was left alone; opening it with
  // truncation would already have emptied it.
  EXPECT_EQ(ss.str(), "keep me");

  r = Backup({"-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "backup: backup needs -o\n");

  const std::string gone = AddBlob("gone");
  // The row stays while its file goes, which makes the blob referenced but missing.
  fs::remove(store_->PathOf(gone));
  const std::string out = dir_ + "/failed.zip";
  r = Backup({"-o", out, "-blob-dir", dir_ + "/blobs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("backup: 1 referenced blobs missing from disk ({})\n", gone));
  // The output path was free before this run, so a file here could only be a partial archive.
  EXPECT_FALSE(fs::exists(out));
}

// `daze restore`: the archive of `daze backup` into a fresh database, then a
// copy whose manifest disagrees.
TEST_F(BackupCommandTest, RestoresAndReportsMismatches) {
  AddBlob("one");
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "CREATE TABLE probe (v int); INSERT INTO probe VALUES (1), (2)"));
  const std::string archive = dir_ + "/x.zip";
  ASSERT_EQ(Backup({"-o", archive, "-blob-dir", dir_ + "/blobs"}).status, 0);

  auto r = Daze("restore", {"-blob-dir", dir_ + "/blobs"}, db_->Dsn());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "restore: restore takes one archive\n");

  // An out that starts with "@" has the archive path put in its place, because the edited copy's
  // path is only chosen in the loop. "@rows" and "@tables" in err are filled from the restored
  // database. An empty err also stands for exit status 0.
  struct Case {
    std::string name, edits, out, err;
  };
  // In the second case the manifest claims 4 referenced blobs while the archive holds 1, hence
  // "archive 4, restored 1".
  const std::vector<Case> cases = {
      {"matching", "", archive + ": restored from db.dump, 1 blobs\n", ""},
      {"disagreeing", R"({"manifest": {"blobs_referenced": 4}})",
       "@: restored from db.dump, 1 blobs\nmismatch: blobs: archive 4, restored 1\n",
       "The archive was loaded and stays loaded: @rows rows in @tables tables and 1 blobs. The \"mismatch:\" lines "
       "above name what differs from the archive's manifest.\n"
       "restore: the restored tenant does not match the archive\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = archive;
    // Without edits the original archive is restored. Otherwise the script gets the archive, the
    // path of the copy to write and the edits as JSON.
    if (!c.edits.empty()) {
      path = dir_ + "/crafted.zip";
      auto py = proctest::RunProgram(
          {"/usr/bin/python3", testpaths::Source("tests/domains/tenantbackup/backup/craft.py"), archive, path, c.edits},
          {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
      ASSERT_EQ(py.status, 0) << py.err;
    }
    auto target = dbtest::Migrated();
    ASSERT_TRUE(target.ok());
    // The migrations do not create probe, so the target gets an empty one. The values found in it
    // later can then only come from the archive.
    ASSERT_FALSE(pgtest::Exec((*target)->Dsn(), "CREATE TABLE probe (v int)"));
    // Each case has its own blob directory, so files restored by one case cannot stand in for
    // those of the next.
    const std::string blobs = dir_ + "/" + c.name + "-blobs";
    r = Daze("restore", {"-blob-dir", blobs, path}, (*target)->Dsn());
    std::string want_out = c.out;
    if (want_out.starts_with("@")) want_out = path + want_out.substr(1);
    EXPECT_EQ(r.out, want_out);
    std::string want_err = c.err;
    // The totals are counted after the restore, from the target itself. The position of "@tables"
    // is searched for only after "@rows" is replaced, since that replacement can shift the rest of
    // the text.
    if (size_t at = want_err.find("@rows"); at != std::string::npos) {
      auto loaded = dbtest::OpenPool(**target);
      ASSERT_TRUE(loaded.ok());
      auto tables = archiveTables(Context::Background(), **loaded);
      ASSERT_TRUE(tables.ok());
      std::map<std::string, int64_t> counts;
      Error e = tableCounts(Context::Background(), **loaded, *tables, &counts);
      ASSERT_FALSE(e) << e.message();
      int64_t rows = 0;
      for (const auto& [table, n] : counts) rows += n;
      want_err.replace(at, 5, std::to_string(rows));
      want_err.replace(want_err.find("@tables"), 7, std::to_string(tables->size()));
    }
    EXPECT_EQ(r.err, want_err);
    // A mismatch ends with status 1 even though the data stays loaded, which is why the probe rows
    // are checked in both cases.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(pgtest::QueryValue((*target)->Dsn(), "SELECT string_agg(v::text, ',' ORDER BY v) FROM probe").value_or(""),
              "1,2");
  }
}

// The backup and restore lines the run command prints: the database, the
// direct URL and the key come from files the environment names, the blob
// store from the configuration file. The archive loads into an empty
// database. Without the direct URL the backup still writes its archive (it
// carries no dump) and says that restore cannot load it, and restore refuses
// it.
TEST_F(BackupCommandTest, TheRunCommandsLinesRoundTripAndADumplessArchiveSaysSo) {
  AddBlob("one");
  // Each file ends in a newline, so the round trip also covers values that are read from a file
  // with a line end after them.
  auto file = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name) << content << "\n";
    return dir_ + "/" + name;
  };
  const char* path = std::getenv("PATH");
  // Adds nothing but the program and PATH, so each call decides which database and key variables
  // the child sees.
  auto run = [&](std::vector<std::string> argv, std::vector<std::string> env) {
    argv.insert(argv.begin(), proctest::BuiltDaze());
    env.push_back("PATH=" + std::string(path ? path : "/usr/bin:/bin"));
    return proctest::RunProgram(argv, env);
  };
  const std::string key = file("secret.key", "k");
  // The order matters: the dumpless backup below picks entries 0 and 2 to leave out the direct
  // URL.
  const std::vector<std::string> source_env = {"NUV_DB_FILE=" + file("db.dsn", db_->Dsn()),
                                               "NUV_DB_DIRECT_FILE=" + file("direct.dsn", direct_),
                                               "NUV_SECRET_KEY_FILE=" + key};
  const std::string ini = file("daze.ini", "[storage]\nblob_dir = " + dir_ + "/blobs");
  const std::string archive = dir_ + "/daze-backup.zip";
  auto backup = run({"backup", "-config", ini, "-o", archive}, source_env);
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_TRUE(backup.out.starts_with(archive + ": ")) << backup.out;
  EXPECT_TRUE(backup.out.ends_with(" tables, 1 blobs, payloads [db.dump csv]\n")) << backup.out;
  EXPECT_EQ(backup.err, "");

  auto target = dbtest::Migrated();
  ASSERT_TRUE(target.ok());
  const auto& c = (*target)->cluster();
  const std::vector<std::string> target_env = {
      "NUV_DB_FILE=" + file("target.dsn", (*target)->Dsn()),
      "NUV_DB_DIRECT_FILE=" + file("target-direct.dsn", fmt::format("postgres://{}@{}:{}/{}", c.app_role,
                                                                     http::QueryEscape(c.host), c.port,
                                                                     (*target)->name())),
      "NUV_SECRET_KEY_FILE=" + key};
  // A separate blob directory keeps the restore from finding the source's file already in place.
  const std::string target_ini = file("target.ini", "[storage]\nblob_dir = " + dir_ + "/target-blobs");
  auto restore = run({"restore", "-config", target_ini, archive}, target_env);
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, archive + ": restored from db.dump, 1 blobs\n");
  EXPECT_EQ(restore.err, "");
  EXPECT_EQ(pgtest::QueryValue((*target)->Dsn(), "SELECT count(*) FROM blob").value_or(""), "1");

  const std::string dumpless = dir_ + "/dumpless.zip";
  // A missing direct URL is no failure: the status stays 0, the payload list shrinks to csv and
  // the warning goes to standard error.
  auto csv_only = run({"backup", "-config", ini, "-o", dumpless}, {source_env[0], source_env[2]});
  ASSERT_EQ(csv_only.status, 0) << csv_only.err;
  EXPECT_TRUE(csv_only.out.ends_with(" tables, 1 blobs, payloads [csv]\n")) << csv_only.out;
  EXPECT_TRUE(csv_only.err.starts_with("warning: " + dumpless + " carries no database dump, so daze restore cannot "
                                       "load it"))
      << csv_only.err;
  EXPECT_TRUE(fs::exists(dumpless));
  auto empty = dbtest::Migrated();
  ASSERT_TRUE(empty.ok());
  // The direct URL is given here, so the refusal rests on what the archive carries and not on a
  // missing setting.
  auto refused = run({"restore", "-config", target_ini, dumpless},
                     {"NUV_DB=" + (*empty)->Dsn(), target_env[1], target_env[2]});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "restore: archive carries no db.dump, and csv is an export format only\n");
}

// A URL that names its socket directory, port and user in the query (as
// libpq reads it, and the server with it) takes the backup and the restore
// to the database it names, and to no other.
TEST_F(BackupCommandTest, ASocketDirectoryUrlReachesItsDatabase) {
  AddBlob("one");
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "CREATE TABLE probe (v int); INSERT INTO probe VALUES (41), (42)"));
  // The authority is empty, hence the three slashes, and the host sits in the query. A parser that
  // looked only at the authority would find neither host, port nor user.
  auto url = [](const pgtest::Database& db) {
    const auto& c = db.cluster();
    return fmt::format("postgresql:///{}?host={}&port={}&user={}", db.name(), http::QueryEscape(c.host), c.port,
                       c.app_role);
  };
  const char* path = std::getenv("PATH");
  auto run = [&](std::vector<std::string> argv, const pgtest::Database& db) {
    argv.insert(argv.begin(), proctest::BuiltDaze());
    // The direct URL with a parameter that no variable of libpq carries.
    return proctest::RunProgram(argv, {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "NUV_DB=" + url(db),
                                       "NUV_DB_DIRECT=" + url(db) + "&keepalives_idle=30&application_name=nightly",
                                       "NUV_SECRET_KEY=k"});
  };
  const std::string archive = dir_ + "/socket.zip";
  auto backup = run({"backup", "-blob-dir", dir_ + "/blobs", "-o", archive}, *db_);
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_TRUE(backup.out.ends_with(" tables, 1 blobs, payloads [db.dump csv]\n")) << backup.out;
  EXPECT_EQ(backup.err, "");

  auto target = dbtest::Migrated();
  ASSERT_TRUE(target.ok());
  // Source and target differ in this table's rows: 41 and 42 in one, none in the other. Finding
  // both values in the target shows that each command followed its own URL.
  ASSERT_FALSE(pgtest::Exec((*target)->Dsn(), "CREATE TABLE probe (v int)"));
  auto restore = run({"restore", "-blob-dir", dir_ + "/target-blobs", archive}, **target);
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, archive + ": restored from db.dump, 1 blobs\n");
  EXPECT_EQ(restore.err, "");
  EXPECT_EQ(pgtest::QueryValue((*target)->Dsn(), "SELECT string_agg(v::text, ',' ORDER BY v) FROM probe").value_or(""),
            "41,42");
  EXPECT_EQ(pgtest::QueryValue((*target)->Dsn(), "SELECT count(*) FROM blob").value_or(""), "1");
}

}  // namespace
}  // namespace daze::backup
