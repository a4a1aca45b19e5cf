// The shutdown's one budget holds while the database has stopped answering:
// a cluster of the test's own, its postmaster and backends stopped with
// SIGSTOP (and always continued and stopped again at the end).
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "daemon.h"
#include "data/dbx/dbx.h"
#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze {
namespace {

// A PostgreSQL cluster in a temporary directory with the application role
// and its database "daze", started with the checkout's cluster helpers.
class ThrowawayCluster {
 public:
  ThrowawayCluster() {
    char tmpl[] = "/tmp/daze-frozen-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);  // the cluster's owner must reach its folder
    const proctest::Outcome started = Helpers(
        "port=$(pg_cluster_start_free \"$2\") && pg_prepare_app_db \"$2\" \"$port\" daze >/dev/null && echo \"$port\"");
    if (started.status != 0) {
      error_ = started.out + started.err;
      return;
    }
    port_ = std::string(TrimSpace(started.out));
  }
  ~ThrowawayCluster() {
    Thaw();
    if (!dir_.empty()) {
      Helpers("pg_cluster_stop \"$2\"");
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  bool ok() const { return !port_.empty(); }
  const std::string& error() const { return error_; }
  std::string Dsn() const { return "host=" + Data() + " port=" + port_ + " user=daze dbname=daze"; }

  // Stops the postmaster and every backend.
  void Freeze() {
    std::ifstream pidfile(Data() + "/postmaster.pid");
    pid_t postmaster = 0;
    pidfile >> postmaster;
    if (postmaster <= 0) return;
    frozen_ = {postmaster};
    for (pid_t child : ChildrenOf(postmaster)) frozen_.push_back(child);
    for (pid_t p : frozen_) ::kill(p, SIGSTOP);
  }
  void Thaw() {
    for (pid_t p : frozen_) ::kill(p, SIGCONT);
    frozen_.clear();
  }

 private:
  std::string Data() const { return dir_ + "/data"; }
  proctest::Outcome Helpers(const std::string& script) const {
    const char* path = std::getenv("PATH");
    return proctest::RunProgram(
        {"/bin/bash", "-c", ". \"$1/scripts/pg.sh\" && " + script, "pg", testpaths::SourceDir(), Data()},
        {std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
  }
  std::string dir_, port_, error_;
  std::vector<pid_t> frozen_;
};

// A request held open on a connection of its own; the answer is not read.
class OpenRequest {
 public:
  OpenRequest(int port, const std::string& path) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    (void)!::write(fd_, req.data(), req.size());
  }
  ~OpenRequest() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// SIGTERM while the database is frozen with a request waiting on it: the
// shutdown gives up on it at the end of its budget, says what it left and
// where, and the process ends with status 0.
TEST_F(DaemonTest, AFrozenDatabaseIsAbandonedAtTheEndOfTheShutdownBudget) {
  ThrowawayCluster pg;
  ASSERT_TRUE(pg.ok()) << pg.error();
  Daemon d(Config(), Env(pg.Dsn()));
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();

  // The settings locked by a transaction of the test: the request for them
  // waits on its statement, which is then frozen with the database.
  auto locker = dbx::Pool::OpenUnmigrated(Context::Background(), pg.Dsn(), {1, 1, 1min, 1min});
  ASSERT_TRUE(locker.ok()) << locker.error().message();
  auto tx = (*locker)->Begin(Context::Background());
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  auto locked = (*tx)->Exec(Context::Background(), "LOCK TABLE setting IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(locked.ok()) << locked.error().message();
  struct ThawFirst {
    ThrowawayCluster& pg;
    ~ThawFirst() { pg.Thaw(); }
  } thaw_first{pg};
  OpenRequest waiting(port_, "/v1/org/settings");
  ASSERT_FALSE(pgtest::AwaitLockWaiter(pg.Dsn()).empty()) << d.Log();
  pg.Freeze();

  d.Signal(SIGTERM);
  // A generous bound: what matters is that the process ends at all.
  EXPECT_EQ(d.Wait(60s), 0) << d.Log();
  // The last line: the step that outran the budget (the public server, whose
  // request waits on the frozen database, or the job runtime before it) and
  // what was left open.
  const std::string log = d.Log();
  const size_t last = log.rfind('\n', log.size() - 2);
  const std::string tail = log.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_TRUE(std::regex_match(tail, std::regex("time=\\S+ level=WARN msg=\"shutdown abandoned\" "
                                                "step=(http|\"job runtime\") requests=[0-9]+ "
                                                "db_connections_in_use=[0-9]+\n")))
      << log;
  EXPECT_EQ(d.TempEntries(), 0);
}

}  // namespace
}  // namespace daze
