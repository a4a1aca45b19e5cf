// The control plane from the process's side: the version report of a real
// daze after its listeners, and the backup push run by the job runtime.
#include "../../cmd/daze/daemon.h"

#include "cmd/daze/daemon.h"
#include "config/conf/binder.h"
#include "data/jobs/jobs.h"
#include "domains/tenantbackup/control.h"
#include "testlib/controlfake/controlfake.h"

namespace daze {
namespace {

// Puts daze in front of a fake control plane that the fixture starts anew for a test, with the
// same token the process or client gets. Two tests launch the daemon itself and judge it by its
// log, its exit code, the requests the fake recorded and raw HTTP answers. The other two run the
// job runtime inside the test process and need OpenWorkspace first, because the push worker
// exports from that pool and blob store. The fake lives for a whole test, so table-driven cases
// compare its counts with a value taken at their start.
constexpr std::string_view kToken = "daemon-control-token";

class ControlDaemon : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    auto f = controlfake::Fake::Start(std::string(kToken));
    ASSERT_TRUE(f.ok()) << f.error().message();
    fake = std::move(*f);
  }
  // Both guards are needed because the daemon tests never call OpenWorkspace and leave pool null
  // and blobs empty. The pool is closed before the base teardown, as it is open on the database
  // that belongs to the base fixture.
  void TearDown() override {
    if (pool) pool->Close();
    if (!blobs.empty()) fs::remove_all(blobs);
    DaemonTest::TearDown();
  }
  // A pool on the test's database and an empty blob store, with the archive
  // options over them.
  void OpenWorkspace() {
    auto p = dbtest::OpenPool(*db_);
    ASSERT_TRUE(p.ok()) << p.error().message();
    pool = std::move(*p);
    // The fresh id in the name keeps concurrent runs from sharing a directory.
    blobs = fs::temp_directory_path() / ("daze-push-blobs-" + ids::New());
    fs::create_directories(blobs);
    store = std::make_unique<blob::Store>(blobs.string());
    // Holds raw pointers into pool and store, so a runtime whose worker got these options has to
    // be stopped before the fixture is torn down.
    opts = {.DB = pool.get(), .Blobs = store.get(), .Slug = "muster", .BinaryVersion = "test"};
  }
  std::unique_ptr<controlfake::Fake> fake;
  std::unique_ptr<dbx::Pool> pool;
  fs::path blobs;
  std::unique_ptr<blob::Store> store;
  backup::Options opts;
};

TEST_F(ControlDaemon, ReportsItsVersionOnceAfterTheListeners) {
  struct Case {
    std::string name;
    // nullopt leaves the fake's own answer in place.
    std::optional<controlfake::Answer> answer;
    bool warned;
  } cases[] = {{"accepted", std::nullopt, false}, {"refused", controlfake::Problem(500, "Broken"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) fake->Script("POST", "/v1/self/version", *c.answer);
    auto env = Env();
    env["NUV_CONTROL_TOKEN"] = std::string(kToken);
    std::vector<std::string> args = Config("[services]\nrelease_channel = dev\n");
    args.push_back("-control-url");
    args.push_back(fake->URL());
    // Requests add up over the cases: the first goes from 0 to 1, the second from 1 to 2.
    size_t before = fake->Requests("/v1/self/version").size();
    Daemon d(args, env);
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    ASSERT_TRUE(fake->WaitFor("/v1/self/version", before + 1, 60s)) << d.Log();
    auto seen = fake->Requests("/v1/self/version");
    ASSERT_EQ(seen.size(), before + 1);
    const std::string& body = seen.back().Body;
    // Only the start is compared, since the version depends on the build under test.
    EXPECT_TRUE(body.starts_with(R"({"channel":"dev","version":")")) << body;
    EXPECT_EQ(seen.back().Headers.Get("X-Nuv-Control-Token"), kToken);
    // The fake sees the request before the daemon has handled the answer, so the warning is
    // awaited before the signal; otherwise shutdown could come first.
    if (c.warned) { EXPECT_TRUE(d.WaitFor("msg=\"version report failed\"")) << d.Log(); }
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
    const std::string log = d.Log();
    EXPECT_EQ(log.find("version report failed") != std::string::npos, c.warned) << log;
    EXPECT_EQ(log.find(std::string(kToken)), std::string::npos);
    // Counted after the process has exited, so a repeated report, even after the 500, would show
    // here.
    EXPECT_EQ(fake->Requests("/v1/self/version").size(), before + 1);
    fake->Unscript("POST", "/v1/self/version");
  }
}

TEST_F(ControlDaemon, JobRuntimeRunsThePushAtStart) {
  ASSERT_NO_FATAL_FAILURE(OpenWorkspace());
  auto rt = jobs::Runtime::Open(Context::Background(), db_->Dsn(),
                                {.poll_interval = std::chrono::milliseconds(50)});
  ASSERT_TRUE(rt.ok()) << rt.error().message();
  auto worker = std::make_shared<tenantbackup::BackupPushWorker>(controlplane::New(fake->URL(), kToken), opts);
  EXPECT_EQ(worker->Kind(), "backup_push");
  EXPECT_EQ(worker->Timeout(), std::chrono::hours(1));
  (*rt)->AddWorker(worker);
  (*rt)->AddPeriodic({.kind = "backup_push", .interval = std::chrono::hours(24), .run_on_start = true});
  // An Error is true when it holds a failure, so ASSERT_FALSE demands success. With an interval of
  // 24 hours, an upload within the next minute can come only from run_on_start.
  ASSERT_FALSE((*rt)->Start(Context::Background()));
  // Bounds the polling below: on a timeout the loop just ends and the count after Stop fails the
  // test.
  const auto until = Clock::now() + 60s;
  while (fake->Uploads().empty() && Clock::now() < until) std::this_thread::sleep_for(20ms);
  auto [down, cancel] = WithTimeout(Context::Background(), 10s);
  EXPECT_FALSE((*rt)->Stop(down));
  cancel();
  // Read after Stop, when no worker can add another upload.
  ASSERT_EQ(fake->Uploads().size(), 1u);
  // ZIP data begins with these two letters.
  EXPECT_TRUE(fake->Uploads()[0].starts_with("PK"));
}

// Counts its runs.
class Marker final : public jobs::Worker {
 public:
  std::string Kind() const override { return "control_test_marker"; }
  Error Work(const Context&, const jobs::Job&) override {
    runs++;
    return {};
  }
  // Atomic because the runtime increments it from its own thread while the test polls it.
  std::atomic<int> runs{0};
};

TEST_F(ControlDaemon, RegistersThePushOnlyWithTunnelAndControlPlane) {
  ASSERT_NO_FATAL_FAILURE(OpenWorkspace());
  // The pushing case has to stay last: all cases share one database, and a backup_push row it
  // leaves in river_job could break the zero count the others expect.
  struct Case {
    std::string name;
    bool tunnel, control, read_only;
    bool pushes;
  } cases[] = {
      {"no tunnel", false, true, false, false},
      {"no control plane", true, false, false, false},
      {"read-only", true, true, true, false},
      {"tunnel and control plane", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.database.dsn = db_->Dsn();
    cfg.server.read_only = c.read_only;
    if (c.tunnel) {
      cfg.tunnel.private_key = "key";
      cfg.tunnel.edge_public_key = "edge";
      cfg.tunnel.edge_endpoint = "127.0.0.1:9";
      cfg.tunnel.address = "10.79.1.7/24";
    }
    const controlplane::Client cp = c.control ? controlplane::New(fake->URL(), kToken) : controlplane::Client{};
    cmd::JobWorkers w;
    // Handed over in every case, so a missing push follows from the configuration and the flag
    // below, not from a missing worker.
    w.backup_push = std::make_shared<tenantbackup::BackupPushWorker>(cp, opts);
    w.control_plane_configured = cp.Enabled();
    auto marker = std::make_shared<Marker>();
    // The marker takes the mail slot, which gives the cases without a push a job whose run can be
    // observed.
    w.mail_dispatch = marker;
    const size_t before = fake->Uploads().size();
    auto rt = cmd::StartBackgroundJobs(Context::Background(), cfg, w);
    ASSERT_TRUE(rt.ok()) << rt.error().message();
    // Read-only yields success with a null runtime, so there is nothing to wait for or stop.
    if (c.read_only) {
      EXPECT_EQ(*rt, nullptr);
      continue;
    }
    ASSERT_NE(*rt, nullptr);
    const auto until = Clock::now() + 60s;
    if (c.pushes) {
      while (fake->Uploads().size() == before && Clock::now() < until) std::this_thread::sleep_for(20ms);
    } else {
      // A job queued after the start: once it ran, a push at start would
      // have run before it.
      ASSERT_TRUE(jobs::Inserter(pool.get()).Insert(Context::Background(), marker->Kind(), "{}").ok());
      while (marker->runs == 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
      EXPECT_EQ(marker->runs, 1);
      // No row means the push was not even queued, which is stronger than seeing no upload.
      EXPECT_EQ(Scalar("SELECT count(*) FROM river_job WHERE kind = 'backup_push'"), "0");
    }
    auto [down, cancel] = WithTimeout(Context::Background(), 10s);
    EXPECT_FALSE((*rt)->Stop(down));
    cancel();
    EXPECT_EQ(fake->Uploads().size(), before + (c.pushes ? 1 : 0));
  }
}

// The body of a chunked answer, "<not chunked>" when it is not one.
std::string Dechunked(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  // npos is the largest size_t, so one comparison covers both a missing header and a match that
  // lies in the body.
  if (at == std::string::npos || answer.find("Transfer-Encoding: chunked\r\n") > at) return "<not chunked>";
  std::string body;
  at += 4;
  for (;;) {
    size_t eol = answer.find("\r\n", at);
    if (eol == std::string::npos) return body + "<cut>";
    // Chunk sizes are hexadecimal: "a" means 10 bytes.
    const size_t n = std::stoul(answer.substr(at, eol - at), nullptr, 16);
    if (n == 0) return body;
    body += answer.substr(eol + 2, n);
    // Skips the data and its closing CRLF. For "8\r\nPK small\r\n0\r\n" eol is 1, so the next size
    // line starts at 1 + 2 + 8 + 2 = 13. If the answer ends inside a chunk, at lands past the end,
    // the next find fails and "<cut>" is appended.
    at = eol + 2 + n + 2;
  }
}

// The archives a real daze hands out (a stored backup from the control
// plane, the export of a workspace without dump program) are streamed
// without a declared length, also when they are small.
TEST_F(ControlDaemon, ArchivesStreamWithoutALength) {
  constexpr std::string_view kBackup = "0190a0b0-0000-7000-8000-00000000000b";
  fake->AddBackup(fmt::format(R"({{"id":"{}","takenAt":1709280005123,"status":"ok"}})", kBackup), "PK small");
  auto env = Env();
  env["NUV_CONTROL_TOKEN"] = std::string(kToken);
  std::vector<std::string> args = Config("", "public_host = acme.example.at");
  args.push_back("-control-url");
  args.push_back(fake->URL());
  Daemon d(args, env);
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  for (const std::string& path :
       {fmt::format("/v1/admin/backups/{}/archive", kBackup), std::string("/v1/admin/backup")}) {
    SCOPED_TRACE(path);
    const std::string answer = GetRaw(port_, path);
    // The + 2 keeps the CRLF of the last header, so the checks ending in \r\n match wherever a
    // header stands. Without a blank line npos + 2 wraps to 1, and the status check fails.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: application/zip\r\n"), std::string::npos) << head;
    // The name uses the first label of public_host, here acme.
    EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"nuv-acme-"), std::string::npos) << head;
    const std::string body = Dechunked(answer);
    EXPECT_TRUE(body.starts_with("PK")) << body.substr(0, 100);
    // Only the stored backup has bytes known in advance; the export is checked by its signature
    // alone.
    if (path.ends_with("/archive")) {
      EXPECT_EQ(body, "PK small");
    }
  }
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
