// Starts the real daze executable against the test cluster.
#include "daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/base64.h"
#include "jobs/jobs.h"
#include "testlib/addressfixture.h"
#include "testlib/holidayfake/holidayfake.h"
#include "testlib/relay.h"

namespace daze {
namespace {

TEST_F(DaemonTest, ServesAndShutsDownInOrderOnSigterm) {
  Daemon d(Config(), Env());
  // The log line about listening is the last milestone checked below, so a log taken after it
  // already holds the earlier ones.
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  std::string log = d.Log();
  // Start-up milestones in order.
  std::vector<std::string> order = {"msg=\"database ready\"",
                                    "msg=\"credential encryption key missing",
                                    "msg=\"blob store ready\" root=blobs\n",
                                    "level=INFO msg=\"import runs unavailable; this deployment boots no trial copy\"\n",
                                    "msg=\"address suggestions unavailable",
                                    "msg=\"metrics listening\"",
                                    "msg=listening"};
  size_t at = 0;
  for (const auto& m : order) {
    // Searches on from the previous hit, so each milestone has to follow the one before it while
    // other lines may stand between them. The plain "msg=listening" cannot match the metrics line,
    // whose message begins with a quote.
    auto p = log.find(m, at);
    ASSERT_NE(p, std::string::npos) << m << "\n" << log;
    at = p;
  }
  EXPECT_NE(log.find("env=NUV_SECRET_KEY"), std::string::npos);
  EXPECT_EQ(Get(port_, "/livez"), "HTTP/1.1 200 OK|ok");
  // Readiness is withheld until the warm-up has finished; asking without this wait could meet a
  // 503.
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|ok");
  // The first collection chooses the typesetting sandbox: the carried
  // bubblewrap confines the probe worker on this machine.
  std::string metrics = Get(metrics_port_, "/metrics");
  // The line breaks on both sides make this match one whole sample line with its exact value, not
  // a part of a longer one.
  EXPECT_NE(metrics.find("\nnuv_sandbox_confined{mechanism=\"bwrap\"} 1\n"), std::string::npos) << metrics;
  // The contract route: the contract with its fingerprint as entity tag,
  // then 304 for a client that holds it.
  std::string contract = GetRaw(port_, "/openapi.json");
  EXPECT_TRUE(contract.starts_with("HTTP/1.1 200 OK\r\n")) << contract.substr(0, 300);
  auto tag_at = contract.find("ETag: \"");
  ASSERT_NE(tag_at, std::string::npos) << contract.substr(0, 300);
  // Skips the six characters of "ETag: " and takes 66: the opening quote, 64 characters of
  // fingerprint and the closing quote. The header comparisons strip the quotes with substr(1, 64),
  // while If-None-Match sends the tag back with them.
  std::string etag = contract.substr(tag_at + 6, 66);
  EXPECT_NE(contract.find("X-Nuv-Contract-Fingerprint: " + etag.substr(1, 64)), std::string::npos);
  EXPECT_EQ(Get(port_, "/openapi.json", "If-None-Match: " + etag + "\r\n"), "HTTP/1.1 304 Not Modified|");
  // The API answers inside its chain with the same fingerprint.
  std::string api = GetRaw(port_, "/v1/nothing-here");
  // The path matches no route, so the answer is a 400; what counts is that even this answer
  // carries the fingerprint header.
  EXPECT_TRUE(api.starts_with("HTTP/1.1 400 ")) << api.substr(0, 300);
  EXPECT_NE(api.find("X-Nuv-Contract-Fingerprint: " + etag.substr(1, 64)), std::string::npos);
  // The number of the newest migration: a start on the test database has to leave it at this
  // version, and a new migration changes the number here.
  EXPECT_EQ(Scalar("SELECT max(version_id) FROM goose_db_version"), "48");
  d.Signal(SIGTERM);
  d.Signal(SIGTERM);  // a second signal is absorbed
  EXPECT_EQ(d.Wait(), 0) << d.Log();
  // An orderly end removes the daemon's temporary files as well.
  EXPECT_EQ(d.TempEntries(), 0);
  EXPECT_EQ(d.Log().find("shutdown failed"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Log().find("NOTICE"), std::string::npos) << d.Log();
}

TEST_F(DaemonTest, StartFailuresAndTheirStatuses) {
  // The text in extra adds whole sections to the file, server_extra adds lines to its server
  // section, and env overrides single variables. The unknown auth mode ends with status 2, the
  // other four cases with status 1.
  struct Case {
    std::string name;
    std::string extra, server_extra;
    std::map<std::string, std::string> env;
    int status;
    std::string message;
  } cases[] = {
      {"database", "", "", {{"NUV_DB", "host=/nonexistent dbname=x user=daze"}}, 1, "msg=\"database open failed\""},
      {"key", "", "", {{"NUV_SECRET_KEY", "dG9vIHNob3J0"}}, 1, "msg=\"credential encryption key invalid\""},
      {"auth mode", "", "auth = sometimes\n", {}, 2,
       "msg=\"unknown auth mode\" auth_mode=sometimes want=\"off or broker\"\n"},
      {"seed", "[auth_broker]\nenabled = maybe\n", "", {}, 1, "msg=\"seeding auth settings from config failed\""},
      {"listen", "", "", {}, 1, "msg=\"listen failed\""},
  };
  for (auto& c : cases) {
    // A fresh copy for each case, so one case's broken variable does not reach the next.
    auto env = Env();
    for (auto& [k, v] : c.env) env[k] = v;
    // The listen case: the port is taken by another socket.
    int blocker = -1;
    if (c.name == "listen") {
      blocker = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port has to be taken before the daemon starts, or the daemon could win the race and
      // run on without failing.
      ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ::listen(blocker, 1);
    }
    Daemon d(Config(c.extra, c.server_extra), env);
    // No signal is sent: the process has to end by itself.
    EXPECT_EQ(d.Wait(), c.status) << c.name << "\n" << d.Log();
    EXPECT_NE(d.Log().find(c.message), std::string::npos) << c.name << "\n" << d.Log();
    if (c.name == "auth mode") {
      // The blob store is mounted before the authentication mode is read.
      EXPECT_LT(d.Log().find("msg=\"blob store ready\""), d.Log().find(c.message)) << d.Log();
    }
    EXPECT_EQ(d.TempEntries(), 0) << c.name;
    // Gives the port back, since the fixture uses the same one for further daemons.
    if (blocker >= 0) ::close(blocker);
  }
}

TEST_F(DaemonTest, DevelopmentModeRefusesANonLoopbackListenAddress) {
  auto args = Config();
  // Opening the stream empties the file, so the daemon gets just these two keys in place of the
  // usual configuration. The rewrite has to come after the call that supplies the arguments.
  std::ofstream(config_) << "[server]\nlisten = 0.0.0.0:" << port_ << "\nmetrics_listen = 127.0.0.1:" << metrics_port_
                         << "\n";
  Daemon d(args, Env());
  // Refusing the address ends the start with status 2, without a signal.
  EXPECT_EQ(d.Wait(), 2) << d.Log();
  EXPECT_NE(d.Log().find("loopback"), std::string::npos) << d.Log();
}

// The local addresses ("0100007F" is 127.0.0.1) of the sockets listening on
// `port`, from the kernel's tables.
std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> out;
  char hex_port[8];
  // The kernel writes ports as four uppercase hex digits, so 8080 is looked for as "1F90".
  std::snprintf(hex_port, sizeof hex_port, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    // The first line of each table holds the column titles.
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state;
      in >> slot >> local >> remote >> state;
      // The local column is address:port in hex; the last colon separates them.
      auto colon = local.rfind(':');
      // State 0A is a listening socket. Without this condition, open or closing connections on the
      // same port would be reported as listeners.
      if (state == "0A" && local.substr(colon + 1) == hex_port) out.push_back(local.substr(0, colon));
    }
  }
  return out;
}

TEST_F(DaemonTest, DevelopmentModeKeepsHostlessMetricsOnLoopbackAndRaisesTheDescriptorLimit) {
  auto args = Config();
  std::ofstream(config_) << "[server]\nlisten = 127.0.0.1:" << port_ << "\nmetrics_listen = :" << metrics_port_
                         << "\n";
  Daemon d(args, Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  auto addrs = ListeningAddresses(metrics_port_);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(addrs.empty());
  for (const auto& a : addrs) {
    EXPECT_TRUE(a == "0100007F" || a == "00000000000000000000000001000000") << a;
  }
  EXPECT_NE(Get(metrics_port_, "/metrics").find("nuv_http_connections_rejected_total 0"), std::string::npos);
  // Soft limit of descriptors raised to the hard one.
  std::ifstream limits("/proc/" + std::to_string(d.pid()) + "/limits");
  std::string line;
  bool seen = false;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    // Cuts off the 14 characters of "Max open files"; the next two columns are the soft and the
    // hard limit.
    std::istringstream in(line.substr(14));
    std::string soft, hard;
    in >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    seen = true;
  }
  // Without this a table lacking the line would pass, because the comparison inside the loop would
  // not have run.
  EXPECT_TRUE(seen);
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

TEST_F(DaemonTest, SeedsTheBrokerSettingsFromTheConfiguration) {
  Daemon d(Config("[auth_broker]\nissuer = https://login.example\nenabled = Yes\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // Joining a boolean to text spells it out, so "Yes" from the file appears as "true"; a boolean
  // selected by itself comes back as "t", as other tests here expect.
  EXPECT_EQ(Scalar("SELECT auth_broker_issuer || ' ' || auth_broker_enabled FROM setting"),
            "https://login.example true");
  // An interrupt ends the daemon with status 0 just as SIGTERM does.
  d.Signal(SIGINT);
  EXPECT_EQ(d.Wait(), 0);
}

TEST_F(DaemonTest, RestorePendingOnAnEmptyDatabaseServesInRestoreMode) {
  auto empty = pgtest::Fresh();
  ASSERT_TRUE(empty.ok());
  // The daemon is pointed at the fresh database instead of the fixture's migrated one; together
  // with the digest, that puts it into restore mode.
  Daemon d(Config("[restore]\ndigest = abc123\n"), Env((*empty)->Dsn()));
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  EXPECT_NE(d.Log().find("restore mode: serving while waiting for the archive this copy was started for"),
            std::string::npos);
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  // Ready with status 200 but with another body: probes let the server run while the API itself
  // answers 503.
  EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|restoring");
  EXPECT_NE(Get(port_, "/v1/projects").find("503"), std::string::npos);
  // to_regclass gives null for a table that does not exist, so "t" shows that serving in this mode
  // has not created the schema.
  auto version = pgtest::QueryValue((*empty)->Dsn(), "SELECT to_regclass('public.company') IS NULL");
  EXPECT_EQ(*version, "t");  // not migrated
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0);
}

TEST_F(DaemonTest, RestorePendingOnAMigratedDatabaseClearsTheDigestAndServes) {
  // The same digest as in the test before, but on the fixture's migrated database: the digest no
  // longer holds the server back and the usual seeding takes place.
  Daemon d(Config("[restore]\ndigest = abc123\n[auth_broker]\nissuer = https://x.example\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  EXPECT_EQ(d.Log().find("restore mode"), std::string::npos);
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|ok");
  EXPECT_EQ(Scalar("SELECT auth_broker_issuer FROM setting"), "https://x.example");
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0);
}

// Readiness follows the render warm-up: a real print through the sandbox.
TEST_F(DaemonTest, ReadinessFollowsTheRenderWarmUp) {
  const fs::path fakes = fs::temp_directory_path() / ("daze-fake-bwrap-" + ids::New());
  written_.push_back(fakes.string());
  fs::create_directories(fakes);
  // A bubblewrap that holds a compile until the file "go" appears beside it,
  // then confines it with the real one (the sandbox's probe passes at once).
  const std::string held = (fakes / "held").string();
  // The version is answered at once, so only the compile is held back. Blanks around $* let
  // "compile" match as a whole argument, not as a part of a path. The exec replaces the shell with
  // the real bwrap, so signals and the exit status are those of bwrap itself.
  std::ofstream(held) << "#!/bin/sh\n"
                         "if [ \"$1\" = --version ]; then echo 'bubblewrap 0.8.0'; exit 0; fi\n"
                         "case \" $* \" in *\" compile \"*)\n"
                         "  while [ ! -e '" << (fakes / "go").string() << "' ]; do sleep 0.02; done;;\n"
                         "esac\n"
                         "exec /usr/bin/bwrap \"$@\"\n";
  // A bubblewrap without user namespaces.
  const std::string failing = (fakes / "failing").string();
  // Answers the version like a working installation and fails everything else, so the trouble
  // shows only when something is to be confined.
  std::ofstream(failing) << "#!/bin/sh\n"
                            "if [ \"$1\" = --version ]; then echo 'bubblewrap 0.8.0'; exit 0; fi\n"
                            "echo 'bwrap: setting up uid map: Permission denied' >&2\n"
                            "exit 1\n";
  // The files are created without the right to execute and could not be run as they are.
  fs::permissions(held, fs::perms::owner_all);
  fs::permissions(failing, fs::perms::owner_all);

  {
    auto env = Env();
    env["NUV_BWRAP"] = held;
    Daemon d(Config(), env);
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    // The compile is still held here, so this answer is certain and not a matter of timing: the
    // server listens but is not ready.
    EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 503 Service Unavailable|render probe pending\n");
    // An empty file is enough; the script's loop tests only that it exists.
    std::ofstream(fakes / "go") << "";
    ASSERT_TRUE(d.WaitFor("level=INFO msg=\"pdf engine warmed\"")) << d.Log();
    EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|ok");
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
    EXPECT_EQ(d.TempEntries(), 0);
  }
  {
    auto env = Env();
    env["NUV_SANDBOX"] = "require";
    env["NUV_BWRAP"] = failing;
    Daemon d(Config(), env);
    // The failed probe does not end the process. It goes on listening and reports the reason
    // through readiness, and it still shuts down with status 0.
    ASSERT_TRUE(d.WaitFor("level=ERROR msg=\"pdf render probe failed; readiness withheld\"")) << d.Log();
    EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 503 Service Unavailable|render unavailable\n");
    EXPECT_EQ(d.Log().find("pdf engine warmed"), std::string::npos);
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
  }
}

TEST_F(DaemonTest, NotifiesReadyOnlyAfterListening) {
  // A socket path has to fit into sun_path, which holds only about a hundred bytes, so the name
  // sits directly in /tmp and takes just the tail of an id.
  std::string sock = "/tmp/daze-notify-" + ids::New().substr(24);
  written_.push_back(sock);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
  // Bound before the daemon starts, so that the message has somewhere to arrive however early it
  // is sent.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // After 20 seconds recv gives up with -1 and the assertion below fails, instead of the test
  // hanging when no message comes.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto env = Env();
  env["NOTIFY_SOCKET"] = sock;
  Daemon d(Config(), env);
  char buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  // The length comes from recv, since a datagram carries no terminating zero.
  EXPECT_EQ(std::string(buf, n), "READY=1");
  EXPECT_NE(Get(port_, "/livez"), "");  // the listener was open when READY came
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0);
  ::close(fd);
}


}  // namespace
}  // namespace daze

namespace daze {
namespace {

// A daemon that died leaves its temporary directory behind; the next start
// removes exactly those of this user whose process is gone.
TEST_F(DaemonTest, StartRemovesTheTemporaryDirectoriesOfDeadDaemons) {
  // Produces a process id that belongs to no process: the child exits at once and waitpid collects
  // it. Uncollected, it would remain as a zombie and its id would still exist.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), alive = std::to_string(::getpid());
  fs::path tmp = fs::temp_directory_path() / ("daze-stale-test-" + ids::New());
  fs::create_directories(tmp);
  written_.push_back(tmp.string());
  // Only a directory of the own user named "daze-", a dead process id, "-" and six letters or
  // digits goes away. The other cases break one condition at a time: a living process, five or
  // seven characters, a dash among them, a damaged or missing id, a file, a link, another owner.
  struct Case {
    std::string name;
    enum Kind { kDir, kFile, kLink, kForeignDir } kind;
    bool removed;
  } cases[] = {
      {"daze-" + d + "-a1B2c3", Case::kDir, true},
      {"daze-" + d + "-zzzzzz", Case::kDir, true},
      {"daze-" + alive + "-a1B2c3", Case::kDir, false},  // still running
      {"daze-" + d + "-a1B2c", Case::kDir, false},
      {"daze-" + d + "-a1B2c3d", Case::kDir, false},
      {"daze-" + d + "-a1-2c3", Case::kDir, false},
      {"daze-x" + d + "-a1B2c3", Case::kDir, false},
      {"daze--a1B2c3", Case::kDir, false},
      {"daze-" + d + "-file01", Case::kFile, false},
      {"daze-" + d + "-link01", Case::kLink, false},
      {"daze-" + d + "-other1", Case::kForeignDir, false},
  };
  // Only root can make a directory that belongs to another user.
  auto skipped = [](const Case& c) { return c.kind == Case::kForeignDir && ::geteuid() != 0; };
  // The symbolic link points here. Neither the link nor what it leads to may be deleted.
  fs::path target = tmp / "target";
  fs::create_directories(target / "inside");
  for (const auto& c : cases) {
    if (skipped(c)) continue;
    fs::path p = tmp / c.name;
    switch (c.kind) {
      case Case::kDir:
        // The directories are filled, so removing them has to work through their contents;
        // deleting an empty directory would not be enough.
        fs::create_directories(p / "leftover");
        std::ofstream(p / "leftover" / "f") << "x";
        break;
      case Case::kFile:
        std::ofstream(p) << "x";
        break;
      case Case::kLink:
        fs::create_directory_symlink(target, p);
        break;
      case Case::kForeignDir:
        fs::create_directories(p);
        // Hands the directory to another user id. This needs root, so the case is skipped both
        // here and in the check when the test runs without it.
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        break;
    }
  }
  auto env = Env();
  // Sends the daemon's clean-up into a tree of the test's own, apart from whatever lies in the
  // machine's temporary directory.
  env["TMPDIR"] = tmp.string();
  Daemon daemon(Config(), env);
  // The clean-up is part of the start, so its result is looked at once the daemon listens.
  ASSERT_TRUE(daemon.WaitFor("msg=listening")) << daemon.Log();
  for (const auto& c : cases) {
    if (!skipped(c)) {
      // symlink_status looks at the link itself. A plain exists would follow it and report on the
      // target instead.
      EXPECT_EQ(!fs::exists(fs::symlink_status(tmp / c.name)), c.removed) << c.name;
    }
  }
  EXPECT_TRUE(fs::exists(target / "inside"));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Log();
  fs::remove_all(tmp);
}

TEST_F(DaemonTest, JobRuntimeRunsOnCopiesButNotOnReadOnlyInstances) {
  struct Case {
    std::string server_extra;
    bool runtime;
  } cases[] = {{"read_only = true\nread_only_reason = import\n", false},
               {"read_only = true\n", false},
               {"copy = true\n", true}};
  for (const auto& c : cases) {
    Daemon d(Config("", c.server_extra), Env());
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    // The runtime keeps one connection listening for new jobs. Its absence
    // is looked for a second; its presence as long as a slow start needs.
    std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query = 'LISTEN river_insert'";
    bool seen = false;
    // Leaves as soon as the connection is seen. When none is expected, the loop runs its full
    // second and seen stays false; when one is expected, a slow start has up to 60 seconds.
    for (auto until = Clock::now() + (c.runtime ? 60s : 1s); !seen && Clock::now() < until;) {
      // The view covers the whole shared cluster, so the query is limited to the current database;
      // otherwise another test's daemon could be counted.
      seen = Scalar(sql) != "0";
      if (!seen) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(seen, c.runtime) << c.server_extra;
    // Each instance has to be gone before the next one starts, as they share the ports and the
    // database.
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
  }
}

// The daily work-time sweep runs as a job over the API server's statement
// store: a seeded employee's months get statements, the sweep's start is
// kept, and the holidays come from the configured holiday service.
TEST_F(DaemonTest, RunsTheWorktimeAccrualJobOverTheAPIServersStore) {
  auto fake = holidayfake::Service::Start();
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  const std::string employee = ids::New();
  // The employee's time starts on the first day of the month two months back, which is where the
  // three months expected further down come from.
  for (const std::string& sql : EmployeeRows(employee, "date_trunc('month', current_date) - interval '2 months'")) {
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), sql)) << sql;
  }

  std::vector<std::string> args = Config();
  // The holiday service is replaced through a flag added after the usual arguments, so the
  // configuration file stays as it is.
  args.insert(args.end(), {"-holiday-base-url", (*fake)->URL()});
  Daemon d(args, Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string json = "Content-Type: application/json\r\n";
  std::string put = Send(port_, "PUT", "/v1/org/settings", json,
                         std::string(kViennaSettings));
  // The settings have to be stored before the holidays are asked for: the answer is expected to
  // name the Vienna subdivision, AT-WI.
  ASSERT_TRUE(put.starts_with("HTTP/1.1 200 ")) << put;
  std::string holidays = Get(port_, "/v1/holidays?from=2025-05-01&to=2025-05-01");
  EXPECT_TRUE(holidays.starts_with("HTTP/1.1 200 OK|")) << holidays;
  EXPECT_NE(holidays.find(R"("date":"2025-05-01")"), std::string::npos) << holidays;
  EXPECT_NE(holidays.find(R"("subdivisionCode":"AT-WI")"), std::string::npos) << holidays;
  // Shows that the dates came from the service given by the flag, not from a source inside the
  // daemon.
  EXPECT_GT((*fake)->Hits(), 0);

  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  // Puts the job into the queue through the test's own pool instead of waiting for the daily run;
  // the daemon's runtime picks it up from the database.
  auto inserted = jobs::Inserter(pool->get()).Insert(Context::Background(), "worktime_accrual", "{}", {.unique = true});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message();
  ASSERT_TRUE(d.WaitFor("msg=\"worktime statements recomputed\"")) << d.Log();
  std::smatch count;
  const std::string log = d.Log();
  // Takes the number of recomputed statements from the log line, to be compared with what the
  // table holds.
  ASSERT_TRUE(std::regex_search(log, count, std::regex("msg=\"worktime statements recomputed\" count=(\\d+)")))
      << log;
  const std::string months = Scalar("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + employee + "'");
  EXPECT_GE(std::stoi(months), 3);  // the two months before this one and this one
  // The logged count covers the whole sweep and the query only this employee, so it may be larger
  // but not smaller.
  EXPECT_GE(std::stoi(count[1]), std::stoi(months));
  // The count with known holidays and without an error has to equal the count of all the
  // employee's statements, so a single failed month shows up.
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + employee +
                   "' AND holidays_known AND error IS NULL"),
            months);
  EXPECT_EQ(Scalar("SELECT worktime_sweep_ran_at IS NOT NULL FROM setting WHERE id = 1"), "t");
  pool->get()->Close();
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// A copy sends nothing out: the mail worker runs a queued dispatch into the
// sink, and the metrics report the outbox.
TEST_F(DaemonTest, SendsQueuedMailIntoTheSinkOnACopyAndReportsTheOutbox) {
  const std::string doc = ids::New(), group = ids::New(), dispatch = ids::New();
  // The rows build on each other through the ids above: the group names the document, the dispatch
  // names the group, and two deliveries name the dispatch. The mail host ends in .invalid, a name
  // reserved never to resolve, so a real delivery could not succeed by chance.
  for (const std::string& sql : {
           "INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + doc + "', 'invoice', now(), now())",
           "INSERT INTO mail_identity (id, kind, provider, from_name, from_email, smtp_host, smtp_port, smtp_security, "
           "created_at, updated_at) VALUES ('" + ids::New() + "', 'company', 'smtp', 'Bau Kern', 'office@kern.example', "
           "'smtp.kern.invalid', 587, 'starttls', now(), now())",
           "INSERT INTO mail_send_group (id, subject_kind, subject_id, created_at) VALUES ('" + group + "', 'document', '" +
               doc + "', now())",
           "INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, state, identity_kind, "
           "provider, from_email, subject_line, body_text, message_id, created_at, updated_at) VALUES ('" + dispatch +
               "', '" + group + "', 'document', '" + doc + "', 'rechnung', 'queued', 'company', 'smtp', "
               "'office@kern.example', 'Rechnung', 'Anbei', '<" + dispatch + "@mail.invalid>', now(), now())",
           "INSERT INTO mail_delivery (id, dispatch_id, sort_order, recipient_email, state, next_attempt_at, "
           "created_at, updated_at) VALUES ('" + ids::New() + "', '" + dispatch + "', 0, 'a@x.at', 'queued', now(), "
               "now(), now()), ('" + ids::New() + "', '" + dispatch + "', 1, 'b@x.at', 'queued', now(), now(), now())",
       }) {
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), sql)) << sql;
  }
  Daemon d(Config("", "copy = true\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // Read before the test queues the job, while the one dispatch and its two recipients still wait.
  const std::string before = Get(metrics_port_, "/metrics");
  EXPECT_NE(before.find("\nnuv_mail_dispatches{state=\"queued\"} 1\n"), std::string::npos) << before;
  EXPECT_NE(before.find("\nnuv_mail_deliveries{state=\"queued\"} 2\n"), std::string::npos) << before;
  EXPECT_NE(before.find("\nnuv_mail_delivery_oldest_due_age_seconds{state=\"queued\"} "), std::string::npos)
      << before;

  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  // The arguments carry only the dispatch's id; the remaining data is read from the rows written
  // above. Uniqueness takes the arguments into account, so jobs for different dispatches do not
  // exclude each other.
  auto inserted = jobs::Inserter(pool->get())
                      .Insert(Context::Background(), "mail_dispatch", R"({"dispatch_id":")" + dispatch + R"("})",
                              {.unique = true, .unique_by_args = true, .max_attempts = 6});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message();
  pool->get()->Close();
  ASSERT_TRUE(d.WaitFor("msg=\"document sent\" document_id=" + doc + " dispatch_id=" + dispatch +
                        " recipients=2 sink=true"))
      << d.Log();
  // A dispatch that ended in the sink still marks its document as sent by mail.
  EXPECT_EQ(Scalar("SELECT sent_channel FROM document WHERE id = '" + doc + "'"), "mail");
  const std::string after = Get(metrics_port_, "/metrics");
  // The same gauges have moved on: the dispatch is now sent and both deliveries are accepted.
  EXPECT_NE(after.find("\nnuv_mail_dispatches{state=\"sent\"} 1\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\nnuv_mail_deliveries{state=\"accepted\"} 2\n"), std::string::npos) << after;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze

namespace daze {
namespace {

// The database stops answering (through a relay; the shared cluster itself
// never stops): liveness answers, readiness gives up after its deadline, a
// SIGTERM still ends the process, and a start on the stalled database fails
// with its reason instead of waiting for ever.
TEST_F(DaemonTest, AStalledDatabaseKeepsLivenessAndABoundedShutdown) {
  // The relay stands between the daemon and the cluster, so only this daemon's traffic can be
  // stopped while other tests go on using the cluster.
  auto relay = pgtest::Relay::Start(db_->cluster());
  ASSERT_TRUE(relay.ok()) << relay.error().message();
  auto args = Config();
  Daemon d(args, Env((*relay)->Dsn(*db_)));
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  // Ready beforehand, so the 503 answers below can only come from the stall.
  ASSERT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|ok");

  (*relay)->Stall();
  std::vector<std::future<std::string>> probes;
  for (const char* path : {"/readyz", "/healthz", "/readyz", "/healthz", "/readyz", "/healthz"}) {
    // Each probe gets a thread of its own, so the six wait at the same time. The liveness check
    // after them shows that waiting probes do not hold up an answer that needs no database.
    probes.push_back(std::async(std::launch::async, [this, path] { return Get(port_, path); }));
  }
  EXPECT_EQ(Get(port_, "/livez"), "HTTP/1.1 200 OK|ok");
  // Both readiness paths have to give up by themselves; get waits for that answer and compares it
  // in full.
  for (auto& p : probes) EXPECT_EQ(p.get(), "HTTP/1.1 503 Service Unavailable|db unreachable\n");
  EXPECT_EQ(Get(port_, "/livez"), "HTTP/1.1 200 OK|ok");

  // One probe is still waiting when the signal comes.
  auto late = std::async(std::launch::async, [this] { return Get(port_, "/readyz"); });
  d.Signal(SIGTERM);
  // The bound of the shutdown: it must not wait for a database that no longer answers.
  EXPECT_EQ(d.Wait(60s), 0) << d.Log();
  // The answer is not compared, because the shutdown may cut it off; get only waits for the thread
  // to end.
  late.get();

  // The relay is still stalled, so this start gets no answer from the database and has to end with
  // status 1 within the time given.
  Daemon again(args, Env((*relay)->Dsn(*db_)));
  EXPECT_EQ(again.Wait(60s), 1) << again.Log();
  EXPECT_NE(again.Log().find("msg=\"database open failed\""), std::string::npos) << again.Log();
}

TEST_F(DaemonTest, ServesAddressSuggestionsFromTheConfiguredDataset) {
  addresstest::TempDir dir;
  // The configuration below names only the directory, while the log is expected to name this file:
  // the daemon finds address.idx in it by itself.
  const std::string path = dir.Write("address.idx", addresstest::FixtureIndex());
  Daemon d(Config("[storage]\naddress_db = " + dir.path().string() + "\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  EXPECT_NE(d.Log().find("level=INFO msg=\"address dataset ready\" path=" + path +
                         " built_at=2026-12-01T00:00:00Z sources=\"places=3 streets=2026-11\"\n"),
            std::string::npos)
      << d.Log();
  // The counterpart of the start without a dataset, which logs exactly this message.
  EXPECT_EQ(d.Log().find("address suggestions unavailable"), std::string::npos);
  std::string answer = GetRaw(port_, "/v1/address/suggest?q=Strozzigasse%207&limit=1");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Cache-Control: private, max-age=30\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"label\":\"Strozzigasse 7\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"datasetAvailable\":true"), std::string::npos) << answer;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}


namespace dav {

// The status code of an answer.
int Status(const std::string& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }

// The value of a header of an answer, "" when absent.
std::string Header(const std::string& answer, const std::string& name) {
  // Cuts the body off first, so that text in it cannot be taken for a header.
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  // Starts at the first line end and thereby skips the status line; each step moves to the next
  // line end.
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const size_t colon = head.find(':', at + 2);
    const size_t end = head.find("\r\n", at + 2);
    // A colon behind the end of this line belongs to a later one, so this line is no header. On
    // the last line end is npos, and no colon lies beyond that.
    if (colon == std::string::npos || colon > end) continue;
    // Header names are compared without regard to case, as HTTP prescribes.
    if (strcasecmp(head.substr(at + 2, colon - at - 2).c_str(), name.c_str()) == 0) {
      // The value starts behind the colon and one blank. In "\r\nETag: x\r\n" the colon is at 6
      // and the next line end at 9, so its length is 9 - 6 - 2 = 1.
      return head.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
    }
  }
  return "";
}

// The body of an answer, chunks joined.
std::string Body(const std::string& answer) {
  const size_t start = answer.find("\r\n\r\n");
  if (start == std::string::npos) return "";
  std::string body = answer.substr(start + 4);
  // An answer sent in one piece needs no joining.
  if (Header(answer, "Transfer-Encoding") != "chunked") return body;
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    const size_t eol = body.find("\r\n", at);
    // The size line is hexadecimal: "1a" announces 26 bytes.
    const size_t n = std::stoul(body.substr(at, eol - at), nullptr, 16);
    // A chunk of size zero marks the end of the body.
    if (n == 0) break;
    out += body.substr(eol + 2, n);
    // Steps over the size line's end, the data and the data's own line end. In "5\r\nhello\r\n0"
    // the size line ends at 1, so the next chunk starts at 1 + 2 + 5 + 2 = 10.
    at = eol + 2 + n + 2;
  }
  return out;
}

// The value of a JSON text member of a flat answer.
std::string Member(const std::string& json, const std::string& name) {
  std::smatch m;
  // Matches up to the next quote and needs the colon directly before the value, which suits
  // compact JSON whose texts contain no escaped quotes.
  if (!std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) return "";
  return m[1];
}

std::string Basic(const std::string& user, const std::string& password) {
  // A complete header line with its line end, so callers can append further headers directly.
  return "Authorization: Basic " + base64::EncodeStd(user + ":" + password) + "\r\n";
}

std::string ReadFile(const fs::path& p) {
  // Opened as binary to compare bytes unchanged. A file that cannot be opened reads as "".
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets the firm's web address (null when empty, sharing on), fetches the
// signed profile and returns the host it names; the signing certificate is
// sign.pem in `work`.
template <class Run>
std::string ProfileHost(int port, const fs::path& work, Run& run, const std::string& web) {
  const std::string json = "Content-Type: application/json\r\n";
  // Sends the full set of settings with each call, so that only the web address differs between
  // calls. An empty one is sent as null, not as "".
  auto settings = Send(port, "PUT", "/v1/org/settings", json,
                       R"({"orgName":"Holzbau Kern","orgStreet":null,"orgPostalCode":null,"orgCity":null,)"
                       R"("orgCountry":"Österreich","orgVatId":null,"orgEndpointScheme":null,"orgEndpointId":null,)"
                       R"("orgPhone":null,"orgEmail":null,"orgWeb":)" +
                           (web.empty() ? std::string("null") : "\"" + web + "\"") +
                           R"(,"orgIban":null,"orgBic":null,"mcpEnabled":false,"contactsSharingEnabled":true})");
  // A failed step returns its own text in place of a host, so the caller's comparison fails and
  // prints the reason.
  if (Status(settings) != 200) return "settings: " + settings;
  auto profile = Send(port, "GET", "/v1/sync/dav/carddav-profile");
  if (Status(profile) != 200) return "profile: " + profile.substr(0, 400);
  std::ofstream(work / "profile.p7", std::ios::binary) << Body(profile);
  // The certificate is self-signed and therefore serves as its own authority. The purpose check is
  // opened to any, because the certificate was not issued for mail. On success the signed content
  // is written out as the plist.
  if (run("openssl smime -verify -inform DER -in profile.p7 -CAfile sign.pem -purpose any -out profile.plist") != 0) {
    return "unsigned profile";
  }
  const std::string plist = ReadFile(work / "profile.plist");
  std::smatch m;
  if (!std::regex_search(plist, m, std::regex("<key>CardDAVHostName</key><string>([^<]*)</string>"))) return plist;
  return m[1];
}

}  // namespace dav

TEST_F(DaemonTest, ServesTheAddressBookToACardDAVClient) {
  using namespace dav;
  const fs::path work = fs::temp_directory_path() / ("daze-dav-" + ids::New());
  written_.push_back(work.string());
  fs::create_directories(work / "cards");
  fs::create_directories(work / "status");
  // Runs the command inside the work directory and appends its output to out.log, which failing
  // checks print. The result is 0 only when the command succeeded.
  auto run = [&](const std::string& cmd) {
    return std::system(("cd " + work.string() + " && " + cmd + " >>" + (work / "out.log").string() + " 2>&1").c_str());
  };
  // A certificate the profiles are signed with.
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout sign.key -out sign.pem -days 2 -subj /CN=profiles"),
            0);
  // The keys for signing go into a section of their own, the public host into the server section.
  Daemon d(Config("[profile_sign]\ncert = " + (work / "sign.pem").string() + "\nkey = " + (work / "sign.key").string() +
                      "\n",
                  "public_host = dav.example.test\n"),
           Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string json = "Content-Type: application/json\r\n";

  // Sharing off: the book is closed, the principal still answers.
  auto credential = Send(port_, "POST", "/v1/sync/dav/credential", json);
  EXPECT_EQ(Status(credential), 403) << credential;
  auto settings = Send(port_, "PUT", "/v1/org/settings", json,
                       R"({"orgName":"Holzbau Kern","orgStreet":null,"orgPostalCode":null,"orgCity":null,)"
                       R"("orgCountry":"Österreich","orgVatId":null,"orgEndpointScheme":null,"orgEndpointId":null,)"
                       R"("orgPhone":null,"orgEmail":null,"orgWeb":null,"orgIban":null,"orgBic":null,)"
                       R"("mcpEnabled":false,"contactsSharingEnabled":true})");
  // This write turns sharing on, and the same request for a credential that was just refused
  // succeeds afterwards.
  ASSERT_EQ(Status(settings), 200) << settings;

  // A credential, shown once and never cached; a second one within the hour
  // leaves the first working.
  credential = Send(port_, "POST", "/v1/sync/dav/credential", json);
  ASSERT_EQ(Status(credential), 201) << credential;
  EXPECT_EQ(Header(credential, "Cache-Control"), "no-store");
  // The password appears only in this answer; the two checks below look for it in the stored hash
  // and in the log and must not find it.
  const std::string user = Member(Body(credential), "username"), password = Member(Body(credential), "password");
  EXPECT_EQ(user.size(), 16u) << credential;
  EXPECT_EQ(password.size(), 24u) << credential;
  auto second = Send(port_, "POST", "/v1/sync/dav/credential", json);
  ASSERT_EQ(Status(second), 201) << second;
  EXPECT_EQ(Scalar("SELECT count(*) FROM dav_credential WHERE deleted_at IS NULL"), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM dav_credential WHERE secret_hash LIKE '%" + password + "%'"), "0");
  EXPECT_EQ(d.Log().find(password), std::string::npos);

  // The firm's book: a company with a contact, and one contact removed.
  auto company = Send(port_, "POST", "/v1/companies", json,
                      R"({"addressee":{"name":"Holzbau Kern","address":{"street":"Hauptstraße 1","postalCode":"1010",)"
                      R"("city":"Wien","country":"Österreich"}},"contactDetails":{"phone":"01 234 56 78",)"
                      R"("email":"office@kern.example"},"contactNote":"Tor 3; Code 12"})");
  ASSERT_EQ(Status(company), 201) << company;
  // Works without a condition because this is the only company in the database.
  const std::string company_id = Scalar("SELECT id FROM company");
  auto contact = Send(port_, "POST", "/v1/contacts", json,
                      R"({"companyId":")" + company_id +
                          R"(","firstName":"Maria","lastName":"Huber","contactDetails":{"mobile":"0664 1234567"}})");
  ASSERT_EQ(Status(contact), 201) << contact;
  const std::string contact_id = Scalar("SELECT id FROM contact WHERE last_name = 'Huber'");
  auto removed = Send(port_, "POST", "/v1/contacts", json,
                      R"({"companyId":")" + company_id + R"(","firstName":"Paul","lastName":"Weg"})");
  ASSERT_EQ(Status(removed), 201) << removed;
  const std::string removed_id = Scalar("SELECT id FROM contact WHERE last_name = 'Weg'");
  // Deleted before the client's first look, so this contact must appear neither in the listing nor
  // among the copied files.
  ASSERT_EQ(Status(Send(port_, "DELETE", "/v1/contacts/" + removed_id)), 204);

  const std::string auth = Basic(user, password);
  auto options = Send(port_, "OPTIONS", "/dav/principals/", auth);
  EXPECT_EQ(Status(options), 200) << options;
  EXPECT_EQ(Header(options, "DAV"), "1, 3, addressbook");
  EXPECT_EQ(Header(options, "Allow"), "OPTIONS, PROPFIND");
  auto unauthorized = Send(port_, "PROPFIND", "/dav/principals/", Basic(user, "wrong"));
  EXPECT_EQ(Status(unauthorized), 401);
  // The realm a client shows to its user is the firm's name from the settings.
  EXPECT_EQ(Header(unauthorized, "WWW-Authenticate"), "Basic realm=\"Holzbau Kern\"");
  auto well_known = Send(port_, "GET", "/.well-known/carddav");
  EXPECT_EQ(Status(well_known), 301) << well_known;
  EXPECT_EQ(Header(well_known, "Location"), "/dav/addressbooks/main/");
  // Depth 1 asks for the book and its members. The answer to that is a 207 listing with one entry
  // for each resource.
  auto listing = Send(port_, "PROPFIND", "/dav/addressbooks/main/", auth + "Depth: 1\r\nContent-Type: application/xml\r\n",
                      R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>)");
  EXPECT_EQ(Status(listing), 207) << listing;
  EXPECT_NE(Body(listing).find("/dav/addressbooks/main/" + contact_id + ".vcf"), std::string::npos) << listing;
  EXPECT_EQ(Body(listing).find(removed_id), std::string::npos) << listing;

  // A real client copies the book into a directory.
  std::ofstream(work / "config") << "[general]\nstatus_path = \"" << (work / "status").string() << "/\"\n\n"
                                 << "[pair book]\na = \"book_remote\"\nb = \"book_local\"\ncollections = null\n\n"
                                 << "[storage book_remote]\ntype = \"carddav\"\nurl = \"http://127.0.0.1:" << port_
                                 << "/dav/addressbooks/main/\"\nusername = \"" << user << "\"\npassword = \"" << password
                                 << "\"\nread_only = true\n\n"
                                 << "[storage book_local]\ntype = \"filesystem\"\npath = \"" << (work / "cards").string()
                                 << "/\"\nfileext = \".vcf\"\n";
  // The client has to discover the pair before it can sync it. Its input comes from /dev/null, so
  // a question it might ask fails the command instead of blocking the test.
  ASSERT_EQ(run("vdirsyncer -c config discover book < /dev/null && vdirsyncer -c config sync book < /dev/null"), 0)
      << ReadFile(work / "out.log");
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(work / "cards")) files[e.path().filename().string()] = ReadFile(e.path());
  // Two cards: one for the company itself and one for the contact that was kept.
  ASSERT_EQ(files.size(), 2u) << ReadFile(work / "out.log");
  for (const std::string& id : {company_id, contact_id}) {
    auto card = Send(port_, "GET", "/dav/addressbooks/main/" + id + ".vcf", auth);
    ASSERT_EQ(Status(card), 200) << card;
    ASSERT_TRUE(files.count(id + ".vcf")) << id;
    // The client keeps the lines with its own line ends.
    EXPECT_EQ(files[id + ".vcf"], std::regex_replace(Body(card), std::regex("\r\n"), "\n"));
    // A client that holds the card is told so without it.
    auto held = Send(port_, "GET", "/dav/addressbooks/main/" + id + ".vcf",
                     auth + "If-None-Match: " + Header(card, "ETag") + "\r\n");
    EXPECT_EQ(Status(held), 304) << held;
    EXPECT_EQ(Body(held), "");
  }
  auto book = Send(port_, "GET", "/dav/addressbooks/main/", auth);
  ASSERT_EQ(Status(book), 200) << book.substr(0, 400);
  auto book_held = Send(port_, "GET", "/dav/addressbooks/main/", auth + "If-None-Match: " + Header(book, "ETag") + "\r\n");
  EXPECT_EQ(Status(book_held), 304) << book_held;
  // The number was entered as "0664 1234567"; the card carries it in international form, with the
  // leading zero replaced by +43. The note below shows the semicolon escaped, as vCard text
  // demands.
  EXPECT_NE(files[contact_id + ".vcf"].find("TEL;TYPE=work,cell:+436641234567\n"), std::string::npos)
      << files[contact_id + ".vcf"];
  EXPECT_NE(files[company_id + ".vcf"].find("NOTE:Tor 3\\; Code 12\n"), std::string::npos);
  // The time of use may be stored later than the answer that caused it, so it is polled for
  // instead of being read once.
  for (auto until = Clock::now() + 60s;
       Scalar("SELECT count(*) FROM dav_credential WHERE last_used_at IS NOT NULL") == "0" && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  // Two credentials exist and only the first was used, so the mark has to stand on one alone.
  EXPECT_EQ(Scalar("SELECT count(*) FROM dav_credential WHERE last_used_at IS NOT NULL"), "1");

  // A change reaches the client on its next sync.
  ASSERT_EQ(Status(Send(port_, "DELETE", "/v1/contacts/" + contact_id)), 204);
  ASSERT_EQ(run("vdirsyncer -c config sync book < /dev/null"), 0) << ReadFile(work / "out.log");
  // The deleted contact's file disappears from the copy while the company's stays: the sync
  // removes one card and does not empty the book.
  EXPECT_FALSE(fs::exists(work / "cards" / (contact_id + ".vcf")));
  EXPECT_TRUE(fs::exists(work / "cards" / (company_id + ".vcf")));

  // The profile: signed, never cached, with a working credential of its own.
  auto profile = Send(port_, "GET", "/v1/sync/dav/carddav-profile");
  ASSERT_EQ(Status(profile), 200) << profile.substr(0, 400);
  EXPECT_EQ(Header(profile, "Content-Type"), "application/x-apple-aspen-config");
  EXPECT_EQ(Header(profile, "Cache-Control"), "no-store");
  std::ofstream(work / "profile.p7", std::ios::binary) << Body(profile);
  ASSERT_EQ(run("openssl smime -verify -inform DER -in profile.p7 -CAfile sign.pem -purpose any -out profile.plist"), 0)
      << ReadFile(work / "out.log");
  const std::string plist = ReadFile(work / "profile.plist");
  EXPECT_NE(plist.find("<key>CardDAVHostName</key><string>dav.example.test</string>"), std::string::npos) << plist;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(plist, m, std::regex("<key>CardDAVUsername</key><string>([^<]+)</string>")));
  // Copied at once, because the next search reuses m and would overwrite the match.
  const std::string profile_user = m[1];
  ASSERT_TRUE(std::regex_search(plist, m, std::regex("<key>CardDAVPassword</key><string>([^<]+)</string>")));
  // The user and password found in the profile are tried on the principal; a 207 shows that they
  // are valid.
  EXPECT_EQ(Status(Send(port_, "PROPFIND", "/dav/principals/", Basic(profile_user, m[1]))), 207);

  // The firm's web address does not displace the server's public host.
  EXPECT_EQ(ProfileHost(port_, work, run, "https://www.kern.example/kontakt"), "dav.example.test");

  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// Without a public host the profile names the firm's web address, and
// without that the host the request came to.
TEST_F(DaemonTest, TheProfileNamesTheWebAddressOrTheRequestHostWithoutAPublicHost) {
  using namespace dav;
  const fs::path work = fs::temp_directory_path() / ("daze-dav-" + ids::New());
  written_.push_back(work.string());
  fs::create_directories(work);
  auto run = [&](const std::string& cmd) {
    return std::system(("cd " + work.string() + " && " + cmd + " >>" + (work / "out.log").string() + " 2>&1").c_str());
  };
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout sign.key -out sign.pem -days 2 -subj /CN=profiles"),
            0);
  Daemon d(Config("[profile_sign]\ncert = " + (work / "sign.pem").string() + "\nkey = " + (work / "sign.key").string() +
                  "\n"),
           Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // Only the host of the address is used: scheme and path are dropped. Both calls go to the same
  // running daemon, so a changed web address counts from the next profile on.
  EXPECT_EQ(ProfileHost(port_, work, run, "https://www.kern.example/kontakt"), "www.kern.example");
  EXPECT_EQ(ProfileHost(port_, work, run, ""), "localhost");
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// A loopback port that accepts connections and never says a word; counts
// the connections it took.
class MuteServer {
 public:
  MuteServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at zero, so the kernel picks a free one; getsockname below reads back
    // which.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // A failing accept is the signal to stop, brought about by the destructor.
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        // The descriptor stays open until the end. Closing it would show the client a lost
        // connection instead of a server that says nothing.
        conns_.push_back(c);
      }
    });
  }
  // The shutdown wakes the thread blocked in accept, which closing alone does not do on Linux.
  // Once the thread has been joined nobody else touches conns_, so it is read without the lock.
  ~MuteServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : conns_) ::close(c);
  }
  int port() const { return port_; }
  size_t accepted() {
    // The accepting thread may be adding a connection at the same moment.
    std::lock_guard<std::mutex> lock(mu_);
    return conns_.size();
  }

 private:
  int fd_ = -1, port_ = 0;
  // Started in the body of the constructor, when the mutex and the list declared below it already
  // exist.
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> conns_;
};

// A connection test against a mail server that accepts and never greets
// ends at the greeting limit, and only a few run at once: one more is
// refused at once with 503 and Retry-After while other requests are served.
TEST_F(DaemonTest, MailConnectionTestsAreBoundedAndCapped) {
  using namespace dav;
  // Declared before the daemon and therefore destroyed after it, so the port stays silent but open
  // for as long as the daemon lives.
  MuteServer mute;
  Daemon d(Config("[mail]\nmode = send\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string json = "Content-Type: application/json\r\n";
  // Stores the mute server as the firm's mail host. Without transport security the first thing a
  // client waits for is the greeting, which never comes.
  auto saved = Send(port_, "PUT", "/v1/mail/identities/company", json,
                    R"({"fromEmail":"office@kern.example","fromName":"Kern","host":"127.0.0.1","listAddress":null,)"
                    R"("password":null,"port":)" + std::to_string(mute.port()) +
                        R"(,"security":"none","username":""})");
  ASSERT_EQ(Status(saved), 200) << saved;

  const std::string verify = "/v1/mail/identities/company/verify";
  const std::string greeting = "smtp greeting from 127.0.0.1:" + std::to_string(mute.port()) + ": i/o timeout";
  // The cap of the process (8) taken by tests that wait for the greeting.
  std::vector<std::future<std::string>> waiting;
  for (int i = 0; i < 8; ++i) {
    // The lambdas refer to verify. The list is declared after it, and its futures wait for their
    // threads when destroyed, so the reference stays valid even if an assertion ends the test
    // early.
    waiting.push_back(std::async(std::launch::async, [&] { return Send(port_, "POST", verify); }));
  }
  // Eight accepted connections prove that the eight tests have started and hold their places;
  // sending the ninth earlier would make its refusal a matter of luck.
  for (auto until = Clock::now() + 60s; mute.accepted() < 8 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(mute.accepted(), 8u);
  auto refused = Send(port_, "POST", verify);
  EXPECT_EQ(Status(refused), 503) << refused;
  EXPECT_EQ(Header(refused, "Retry-After"), "5") << refused;
  EXPECT_NE(Body(refused).find("\"code\":\"busy\""), std::string::npos) << refused;
  EXPECT_NE(Body(refused).find("mail connection tests: too many calls in progress (at most 8 at once)"),
            std::string::npos)
      << refused;
  // The cap concerns the connection tests only; an ordinary request is still served while they
  // wait.
  EXPECT_EQ(Status(Send(port_, "GET", "/v1/org/settings")), 200);

  // Each test ends on the greeting's limit (its verdict names it), not on
  // the time a whole session may take.
  for (auto& w : waiting) {
    const std::string answer = w.get();
    // The request itself succeeds: a mail server that fails the test is reported in the body with
    // ok false, not by the status.
    EXPECT_EQ(Status(answer), 200) << answer;
    EXPECT_NE(Body(answer).find("\"ok\":false"), std::string::npos) << answer;
    EXPECT_NE(Body(answer).find(greeting), std::string::npos) << answer;
  }
  // The refused test left no verdict behind: the stored one is the greeting's.
  EXPECT_NE(Scalar("SELECT verify_error FROM mail_identity WHERE kind = 'company'").find(greeting), std::string::npos);
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

TEST_F(DaemonTest, MountsNoAddressBookOnAReadOnlyInstance) {
  Daemon d(Config("", "read_only = true\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  for (const char* path : {"/dav/principals/", "/dav/addressbooks/main/", "/.well-known/carddav"}) {
    auto answer = Send(port_, "GET", path);
    // The mounted address book would give itself away by asking for a login, by a 403 while
    // sharing is off, or by the 301 of the well-known path. None of them may appear, and which
    // other answer comes is left open.
    EXPECT_EQ(dav::Header(answer, "WWW-Authenticate"), "") << path;
    EXPECT_NE(dav::Status(answer), 403) << path;
    EXPECT_NE(dav::Status(answer), 301) << path;
  }
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
