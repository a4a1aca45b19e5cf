// A restore killed while it runs, in the `daze restore` command and in the
// server: the working directory it leaves is gone after the next start.
#include "../../cmd/daze/daemon.h"

#include "data/blob/blob.h"
#include "domains/tenantbackup/backup/internal.h"
#include "net/http/http.h"
#include "net/httpserver/rawclient.h"
#include "testlib/proctest.h"

namespace daze {
namespace {

// The blobs of the archive; the second lies in the target's store already
// when the blob phase is tested.
constexpr const char* kArchiveBlobs[] = {"a blob", "a second blob", "a third blob", "a fourth blob"};
// A blob of the archive that only a mail's attachment names, no blob row.
constexpr const char* kMailedBlob = "a mailed attachment";

class KilledRestore : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    root_ = fs::temp_directory_path() / ("daze-killed-restore-" + ids::New());
    for (const char* sub : {"tmp", "shim", "blobs"}) fs::create_directories(root_ / sub);
    // pg_restore stops (until released or a minute passes) while the flag
    // file exists, and otherwise is the real one.
    const std::string real = backup::lookPath("pg_restore");
    ASSERT_FALSE(real.empty());
    std::ofstream(root_ / "shim" / "pg_restore")
        << "#!/bin/sh\nif [ -e '" << Flag("block") << "' ]; then\n  touch '" << Flag("started") << "'\n"
        << "  i=0\n  while [ ! -e '" << Flag("release") << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
        << "  exit 1\nfi\nexec '" << real << "' \"$@\"\n";
    fs::permissions(root_ / "shim" / "pg_restore", fs::perms::owner_all);
    WriteArchive();
  }
  void TearDown() override {
    std::ofstream(Flag("release")) << "";
    std::error_code ec;
    fs::remove_all(root_, ec);
    DaemonTest::TearDown();
  }

  std::string Flag(const std::string& name) const { return (root_ / name).string(); }
  std::string Tmp() const { return (root_ / "tmp").string(); }
  static std::string Direct(const pgtest::Database& db) {
    const auto& c = db.cluster();
    return fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, db.name());
  }

  // The archive of a workspace with a document and a blob.
  void WriteArchive() {
    auto src = dbtest::Migrated();
    ASSERT_TRUE(src.ok()) << src.error().message();
    auto pool = dbtest::OpenPool(**src);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    blob::Store store((root_ / "src-blobs").string());
    for (const char* content : kArchiveBlobs) {
      auto put = store.Put(Context::Background(), content);
      ASSERT_TRUE(put.ok());
      ASSERT_FALSE(pgtest::Exec((*src)->Dsn(), fmt::format("INSERT INTO blob (id, sha256, size_bytes, created_at) "
                                                           "VALUES ('{}', '{}', {}, now())",
                                                           ids::New(), put->key, put->size)));
    }
    auto mailed = store.Put(Context::Background(), kMailedBlob);
    ASSERT_TRUE(mailed.ok());
    ASSERT_FALSE(pgtest::Exec(
        (*src)->AdminDsn(),
        "SET session_replication_role = replica;"
        "INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, state, identity_kind,"
        " provider, from_email, subject_line, body_text, attachment_sha256, message_id, created_at, updated_at)"
        " VALUES (gen_random_uuid(), gen_random_uuid(), 'document', gen_random_uuid(), 'rechnung', 'sent',"
        " 'company', 'smtp', 'a@b.at', 's', 'b', '" + mailed->key + "', 'm', now(), now())"));
    ASSERT_FALSE(pgtest::Exec((*src)->Dsn(), fmt::format("INSERT INTO document (id, doc_type, created_at, updated_at) "
                                                         "VALUES ('{}', 'invoice', now(), now())",
                                                         ids::New())));
    zipx::StringSink sink;
    auto m = backup::Export(Context::Background(), sink,
                            {.DB = pool->get(), .DumpDSN = Direct(**src), .Blobs = &store, .Slug = "acme"});
    ASSERT_TRUE(m.ok()) << m.error().message();
    (*pool)->Close();
    archive_ = sink.out;
    std::ofstream(root_ / "tenant.zip", std::ios::binary) << archive_;
  }

  // The environment of a daze that works in the shared temporary directory
  // with the shim first on its search path.
  std::map<std::string, std::string> RestoreEnv() {
    auto env = Env();
    const char* path = std::getenv("PATH");
    env["PATH"] = (root_ / "shim").string() + ":" + (path ? path : "/usr/bin:/bin");
    env["NUV_DB_DIRECT"] = Direct(*db_);
    env["TMPDIR"] = Tmp();
    return env;
  }

  // Every restore working directory below the shared temporary directory.
  std::vector<std::string> RestoreDirs() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "tmp")) {
      if (e.is_directory() && e.path().filename().string().starts_with("nuv-import-")) out.push_back(e.path());
    }
    return out;
  }

  // Waits until the shim reports that a restore stopped in it.
  bool Started() const {
    const auto until = Clock::now() + 60s;
    while (!fs::exists(Flag("started")) && Clock::now() < until) std::this_thread::sleep_for(20ms);
    return fs::exists(Flag("started"));
  }

  // A `daze restore` killed while pg_restore runs; it leaves its working
  // directory with the dump.
  void KillRestoreCommand() {
    std::ofstream(Flag("block")) << "";
    {
      Daemon killed(CommandArgs(), RestoreEnv());
      ASSERT_TRUE(Started()) << "pg_restore never started\n" << killed.Log();
      killed.Signal(SIGKILL);
      EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
    }
    const std::vector<std::string> left = RestoreDirs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::exists(left[0] + "/db.dump"));
    EXPECT_EQ(Scalar("SELECT count(*) FROM document"), "0");
    fs::remove(Flag("block"));
  }
  std::vector<std::string> CommandArgs() const {
    return {"restore", "-blob-dir", (root_ / "blobs").string(), (root_ / "tenant.zip").string()};
  }

  // Every file and folder of the target's blob store, relative to its root.
  std::vector<std::string> StoreTree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "blobs")) {
      out.push_back(fs::relative(e.path(), root_ / "blobs").string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string BlobsConfig() const { return "[storage]\nblob_dir = " + (root_ / "blobs").string() + "\n"; }

  // A `daze restore` killed once it has stored its first blob, with the
  // store holding a blob of its own and one of the archive's before. Returns
  // the store's tree from before the restore.
  std::vector<std::string> KillAtBlobPhase() {
    blob::Store target((root_ / "blobs").string());
    EXPECT_TRUE(target.Put(Context::Background(), "the store's own blob").ok());
    EXPECT_TRUE(target.Put(Context::Background(), kArchiveBlobs[1]).ok());
    const std::vector<std::string> before = StoreTree();
    auto env = RestoreEnv();
    env["DAZE_TEST_RESTORE_HOLD_AT_BLOBS"] = Flag("at-blobs");
    {
      // Every file the restore creates, the test's marker too, is opened
      // close-on-exec.
      Daemon killed(CommandArgs(), env, Guard::kCreatingOpens);
      const auto until = Clock::now() + 60s;
      while (!fs::exists(Flag("at-blobs")) && Clock::now() < until) std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(fs::exists(Flag("at-blobs")))
          << "the restore never stored a blob (or made its marker without close-on-exec)\n" << killed.Log();
      killed.Signal(SIGKILL);
      EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
    }
    // It did add to the store, and nothing of the load was committed.
    EXPECT_GT(StoreTree().size(), before.size());
    EXPECT_EQ(Scalar("SELECT count(*) FROM document"), "0");
    return before;
  }

  // A `daze restore` killed once its load has committed, before it kept the
  // blobs it added; the store held one of the archive's blobs before.
  void KillAfterCommit() {
    blob::Store target((root_ / "blobs").string());
    EXPECT_TRUE(target.Put(Context::Background(), kArchiveBlobs[1]).ok());
    auto env = RestoreEnv();
    env["DAZE_TEST_RESTORE_HOLD_AFTER_COMMIT"] = Flag("committed");
    Daemon killed(CommandArgs(), env, Guard::kCreatingOpens);
    const auto until = Clock::now() + 60s;
    while (!fs::exists(Flag("committed")) && Clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(Flag("committed")))
        << "the restore never committed (or made its marker without close-on-exec)\n" << killed.Log();
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
    EXPECT_EQ(Scalar("SELECT count(*) FROM document"), "1");
  }

  // Whether the store holds every blob of the archive, each whole.
  void ExpectArchiveBlobs() const {
    blob::Store target((root_ / "blobs").string());
    std::vector<std::string> all(std::begin(kArchiveBlobs), std::end(kArchiveBlobs));
    all.push_back(kMailedBlob);
    for (const std::string& content : all) {
      std::ifstream f(target.PathOf(blob::Sha256Hex(content)), std::ios::binary);
      std::stringstream got;
      got << f.rdbuf();
      EXPECT_EQ(got.str(), content);
    }
  }

  fs::path root_;
  std::string archive_;
};

TEST_F(KilledRestore, TheCommandRemovesWhatAKilledOneLeft) {
  ASSERT_NO_FATAL_FAILURE(KillRestoreCommand());
  const std::vector<std::string> args = CommandArgs();
  std::vector<std::string> argv = {proctest::BuiltDaze()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (const auto& [k, v] : RestoreEnv()) env.push_back(k + "=" + v);
  auto again = proctest::RunProgram(argv, env);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(RestoreDirs(), std::vector<std::string>{});
  EXPECT_EQ(Scalar("SELECT count(*) FROM document"), "1");
}

TEST_F(KilledRestore, TheServerRemovesWhatAKilledOneLeft) {
  std::ofstream(Flag("block")) << "";
  std::vector<std::string> left;
  {
    Daemon killed(Config(), RestoreEnv());
    ASSERT_TRUE(killed.WaitFor("msg=listening")) << killed.Log();
    testing::RawClient client("127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(client.ok());
    client.Send("POST /v1/admin/restore HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/zip\r\n"
                "Content-Length: " + std::to_string(archive_.size()) + "\r\n\r\n" + archive_);
    ASSERT_TRUE(Started()) << "pg_restore never started\n" << killed.Log();
    left = RestoreDirs();
    ASSERT_EQ(left.size(), 1u);
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  }
  EXPECT_TRUE(fs::exists(left[0]));

  Daemon next(Config(), RestoreEnv());
  ASSERT_TRUE(next.WaitFor("msg=listening")) << next.Log();
  EXPECT_EQ(RestoreDirs(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fs::path(left[0]).parent_path()));
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0) << next.Log();
}

TEST_F(KilledRestore, TheServerRemovesWhatAKilledCommandLeft) {
  ASSERT_NO_FATAL_FAILURE(KillRestoreCommand());
  Daemon next(Config(), RestoreEnv());
  ASSERT_TRUE(next.WaitFor("msg=listening")) << next.Log();
  EXPECT_EQ(RestoreDirs(), std::vector<std::string>{});
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0) << next.Log();
}

// The next restore takes out what the killed one added, before it looks at
// its own archive (here one it refuses); the store's own blobs stay. Then a
// restore that goes through keeps its blobs, also across a server start.
TEST_F(KilledRestore, TheNextRestoreRemovesTheBlobsAKilledOneAdded) {
  const std::vector<std::string> before = KillAtBlobPhase();
  std::ofstream(root_ / "not-an-archive.zip") << "not a zip";
  std::vector<std::string> env;
  for (const auto& [k, v] : RestoreEnv()) env.push_back(k + "=" + v);
  auto refused = proctest::RunProgram({proctest::BuiltDaze(), "restore", "-blob-dir", (root_ / "blobs").string(),
                                       (root_ / "not-an-archive.zip").string()},
                                      env);
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(StoreTree(), before);

  auto restored = proctest::RunProgram({proctest::BuiltDaze(), "restore", "-blob-dir", (root_ / "blobs").string(),
                                        (root_ / "tenant.zip").string()},
                                       env);
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM document"), "1");
  const std::vector<std::string> after_restore = StoreTree();
  blob::Store target((root_ / "blobs").string());
  for (const char* content : kArchiveBlobs) {
    EXPECT_TRUE(fs::exists(target.PathOf(blob::Sha256Hex(content)))) << content;
  }
  {
    Daemon next(Config(BlobsConfig()), RestoreEnv());
    ASSERT_TRUE(next.WaitFor("msg=listening")) << next.Log();
    EXPECT_EQ(StoreTree(), after_restore);
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 0) << next.Log();
  }
}

TEST_F(KilledRestore, TheServerRemovesTheBlobsAKilledRestoreAdded) {
  const std::vector<std::string> before = KillAtBlobPhase();
  Daemon next(Config(BlobsConfig()), RestoreEnv());
  ASSERT_TRUE(next.WaitFor("msg=listening")) << next.Log();
  EXPECT_EQ(StoreTree(), before);
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0) << next.Log();
}

// A restore killed after its commit has its rows; what it stored for them
// stays at the next start and at the next restore (refused here, the
// target being full), and its journal is gone.
TEST_F(KilledRestore, TheBlobsOfARestoreKilledAfterItsCommitStay) {
  ASSERT_NO_FATAL_FAILURE(KillAfterCommit());
  ASSERT_NO_FATAL_FAILURE(ExpectArchiveBlobs());
  std::vector<std::string> env;
  for (const auto& [k, v] : RestoreEnv()) env.push_back(k + "=" + v);
  auto again = proctest::RunProgram({proctest::BuiltDaze(), "restore", "-blob-dir", (root_ / "blobs").string(),
                                     (root_ / "tenant.zip").string()},
                                    env);
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("target database already holds data"), std::string::npos) << again.err;
  ExpectArchiveBlobs();
  {
    Daemon next(Config(BlobsConfig()), RestoreEnv());
    ASSERT_TRUE(next.WaitFor("msg=listening")) << next.Log();
    ExpectArchiveBlobs();
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 0) << next.Log();
    EXPECT_EQ(next.Log().find("blobs of a killed restore not removed"), std::string::npos) << next.Log();
  }
  std::vector<std::string> journals;
  for (const std::string& name : StoreTree()) {
    if (name.starts_with(".additions-")) journals.push_back(name);
  }
  EXPECT_EQ(journals, std::vector<std::string>{});
}

// A copy that waits for its archive has no tables yet: nothing of it names
// a blob, so its start takes back what a killed restore added to the store.
TEST_F(KilledRestore, AStartBeforeTheSchemaRemovesTheBlobsAKilledRestoreAdded) {
  const std::vector<std::string> before = KillAtBlobPhase();
  auto empty = pgtest::Fresh();
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  Daemon next(Config(BlobsConfig() + "[restore]\ndigest = abc123\n"), Env((*empty)->Dsn()));
  ASSERT_TRUE(next.WaitFor("msg=listening")) << next.Log();
  EXPECT_EQ(StoreTree(), before);
  EXPECT_EQ(next.Log().find("blobs of a killed restore not removed"), std::string::npos) << next.Log();
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0) << next.Log();
}

// Two servers on one blob store, each with its database. A restore into the
// first is killed once it has stored a blob; the second server stores the
// same content meanwhile (201). The first server's next start takes back the
// killed restore's additions but not that blob: the second server's file
// row still has its file.
TEST_F(KilledRestore, ABlobAnotherServerStoredMeanwhileStays) {
  // The restore stores the archive's blobs in digest order.
  std::vector<std::string> contents(std::begin(kArchiveBlobs), std::end(kArchiveBlobs));
  contents.push_back(kMailedBlob);
  const std::string first = *std::min_element(contents.begin(), contents.end(), [](const auto& a, const auto& b) {
    return blob::Sha256Hex(a) < blob::Sha256Hex(b);
  });
  blob::Store target((root_ / "blobs").string());
  auto env = RestoreEnv();
  env["DAZE_TEST_RESTORE_HOLD_AT_BLOBS"] = Flag("at-blobs");
  Daemon killed(CommandArgs(), env, Guard::kCreatingOpens);
  const auto until = Clock::now() + 60s;
  while (!fs::exists(Flag("at-blobs")) && Clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(Flag("at-blobs")))
      << "the restore never stored a blob (or made its marker without close-on-exec)\n" << killed.Log();
  ASSERT_TRUE(fs::exists(target.PathOf(blob::Sha256Hex(first))));

  auto other_db = dbtest::Migrated();
  ASSERT_TRUE(other_db.ok()) << other_db.error().message();
  const int own_port = port_, own_metrics = metrics_port_;
  port_ = FreePort();
  metrics_port_ = FreePort();
  const int other_port = port_;
  Daemon other(Config(BlobsConfig()), Env((*other_db)->Dsn()));
  port_ = own_port;
  metrics_port_ = own_metrics;
  ASSERT_TRUE(other.WaitFor("msg=listening")) << other.Log();
  const std::string session = Send(other_port, "POST", "/v1/imports", "Content-Type: application/json\r\n", "{}");
  ASSERT_TRUE(session.starts_with("HTTP/1.1 201 ")) << session;
  const std::string id = session.substr(session.find("\"id\":\"") + 6, 36);
  const std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"k.csv\"\r\n"
                           "Content-Type: text/csv\r\n\r\n" + first + "\r\n--b0undary--\r\n";
  const std::string uploaded = Send(other_port, "POST", "/v1/imports/" + id + "/files",
                                    "Content-Type: multipart/form-data; boundary=b0undary\r\n", body);
  ASSERT_TRUE(uploaded.starts_with("HTTP/1.1 201 ")) << uploaded << "\n" << other.Log();

  killed.Signal(SIGKILL);
  EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  {
    Daemon next(Config(BlobsConfig()), RestoreEnv());
    ASSERT_TRUE(next.WaitFor("msg=listening")) << next.Log();
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 0) << next.Log();
  }
  // The killed restore's journal is gone with what it alone had added.
  for (const std::string& name : StoreTree()) EXPECT_FALSE(name.starts_with(".additions-")) << name;
  auto file = pgtest::QueryValue((*other_db)->Dsn(), "SELECT id FROM import_file");
  ASSERT_TRUE(file.ok()) << file.error().message();
  const std::string download = Get(other_port, "/v1/imports/" + id + "/files/" + *file);
  EXPECT_EQ(download, "HTTP/1.1 200 OK|" + first);
  other.Signal(SIGTERM);
  EXPECT_EQ(other.Wait(), 0) << other.Log();
}

}  // namespace
}  // namespace daze
