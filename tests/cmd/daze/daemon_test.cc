// Starts the real daze executable against the test cluster.
#include "daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "testlib/addressfixture.h"
#include "testlib/relay.h"

namespace daze {
namespace {

// Follows one daemon from start to stop. The log is read once, after "msg=listening", so every
// milestone must already be in it by then. The probes, the metrics and the contract route are
// asked while it runs, and the leftovers and the shutdown lines are checked after it has exited.
TEST_F(DaemonTest, ServesAndShutsDownInOrderOnSigterm) {
  Daemon d(Config(), Env());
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
  // Each search begins where the last match was found, so a milestone logged before its
  // predecessor is not found and fails the test. The last one, msg=listening, cannot match the
  // metrics line, whose value begins with a quote.
  size_t at = 0;
  for (const auto& m : order) {
    auto p = log.find(m, at);
    ASSERT_NE(p, std::string::npos) << m << "\n" << log;
    at = p;
  }
  EXPECT_NE(log.find("env=NUV_SECRET_KEY"), std::string::npos);
  EXPECT_EQ(Get(port_, "/livez"), "HTTP/1.1 200 OK|ok");
  // Listening comes before the warm-up of the PDF engine ends, and /readyz answers ok only after
  // it; without this wait the next check would race with the warm-up.
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|ok");
  // The first collection chooses the typesetting sandbox: the carried
  // bubblewrap confines the probe worker on this machine.
  std::string metrics = Get(metrics_port_, "/metrics");
  EXPECT_NE(metrics.find("\nnuv_sandbox_confined{mechanism=\"bwrap\"} 1\n"), std::string::npos) << metrics;
  // The contract route: the contract with its fingerprint as entity tag,
  // then 304 for a client that holds it.
  std::string contract = GetRaw(port_, "/openapi.json");
  EXPECT_TRUE(contract.starts_with("HTTP/1.1 200 OK\r\n")) << contract.substr(0, 300);
  auto tag_at = contract.find("ETag: \"");
  ASSERT_NE(tag_at, std::string::npos) << contract.substr(0, 300);
  // The match ETag: " is seven characters long, so tag_at + 6 is the opening quote. The 66
  // characters are the quote, the 64 of the fingerprint and the closing quote; substr(1, 64) takes
  // the bare fingerprint for comparing with the other header.
  std::string etag = contract.substr(tag_at + 6, 66);
  EXPECT_NE(contract.find("X-Nuv-Contract-Fingerprint: " + etag.substr(1, 64)), std::string::npos);
  // The tag goes back with its quotes, as If-None-Match expects it. Nothing follows the bar in the
  // expected text because a 304 has no body.
  EXPECT_EQ(Get(port_, "/openapi.json", "If-None-Match: " + etag + "\r\n"), "HTTP/1.1 304 Not Modified|");
  // The API answers inside its chain with the same fingerprint.
  std::string api = GetRaw(port_, "/v1/nothing-here");
  EXPECT_TRUE(api.starts_with("HTTP/1.1 400 ")) << api.substr(0, 300);
  EXPECT_NE(api.find("X-Nuv-Contract-Fingerprint: " + etag.substr(1, 64)), std::string::npos);
  // The highest migration applied to the database. A new migration with a higher number changes
  // this value, and the expectation has to move with it.
  EXPECT_EQ(Scalar("SELECT max(version_id) FROM goose_db_version"), "67");
  d.Signal(SIGTERM);
  d.Signal(SIGTERM);  // a second signal is absorbed
  EXPECT_EQ(d.Wait(), 0) << d.Log();
  EXPECT_EQ(d.TempEntries(), 0);
  EXPECT_EQ(d.Log().find("shutdown failed"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Log().find("NOTICE"), std::string::npos) << d.Log();
}

// Each case adds one thing that stops the start, so the daemon ends by itself and Wait needs no
// signal. In this table the unknown authentication mode ends with status 2, the others with 1. No
// case may leave temporary entries behind.
TEST_F(DaemonTest, StartFailuresAndTheirStatuses) {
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
      {"metrics", "", "", {}, 1, "msg=\"metrics server failed\""},
  };
  for (auto& c : cases) {
    auto env = Env();
    // The entries of the case replace those of the usual environment under the same name, such as
    // a NUV_DB that points to a socket directory that does not exist.
    for (auto& [k, v] : c.env) env[k] = v;
    // The listen and metrics cases: the port is taken by another socket.
    int blocker = -1;
    // These two cases are picked by name, as their table rows hold nothing that would make the
    // start fail. The blocker is bound and listening before the daemon starts; a renamed row would
    // leave the port free.
    if (c.name == "listen" || c.name == "metrics") {
      blocker = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(c.name == "listen" ? port_ : metrics_port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ::listen(blocker, 1);
    }
    Daemon d(Config(c.extra, c.server_extra), env);
    EXPECT_EQ(d.Wait(), c.status) << c.name << "\n" << d.Log();
    EXPECT_NE(d.Log().find(c.message), std::string::npos) << c.name << "\n" << d.Log();
    // A missing blob store line fails the comparison too: find then gives npos, the greatest
    // value, which is less than nothing.
    if (c.name == "auth mode") {
      // The blob store is mounted before the authentication mode is read.
      EXPECT_LT(d.Log().find("msg=\"blob store ready\""), d.Log().find(c.message)) << d.Log();
    }
    EXPECT_EQ(d.TempEntries(), 0) << c.name;
    // Held until Wait has returned, so that the port stays taken for the whole start. In the other
    // cases blocker is still -1 and there is nothing to close.
    if (blocker >= 0) ::close(blocker);
  }
}

// A provider list that is not a JSON array of names stops the start before
// the database is opened, naming the flag or the key and what it expects;
// the settings stay as they were.
TEST_F(DaemonTest, AProviderListThatIsNotAJSONArrayStopsTheStartNamingWhatItExpects) {
  // The flag and the configuration key share this ending; only the text before it tells which of
  // the two was wrong.
  const std::string want = R"(want a JSON array of provider names, such as ["google","microsoft"])";
  struct Case {
    std::vector<std::string> flags;
    std::string extra;
    std::string message;
  } cases[] = {
      {{"-auth-broker-providers", "google"}, "", "invalid value \"google\" for flag -auth-broker-providers: " + want},
      {{"-auth-broker-providers", "[google]"}, "", "invalid value \"[google]\" for flag -auth-broker-providers: " + want},
      {{"-auth-broker-providers=\"google\""}, "", "invalid value \"\\\"google\\\"\" for flag -auth-broker-providers: " + want},
      {{}, "[auth_broker]\nproviders = [google]\n", "config: auth_broker.providers: " + want},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = Config(c.extra);
    // The flags come after the arguments of Config. The last case has none and puts its list into
    // the configuration file instead.
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Daemon d(args, Env());
    EXPECT_EQ(d.Wait(), 2) << d.Log();
    const std::string log = d.Log();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // Traces of later steps: the database opened, the settings being seeded, an error that came
    // from the database. None may appear, since the list is refused before that.
    for (const char* never : {"database ready", "seeding auth settings", "sqlstate"}) {
      EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
    }
    EXPECT_EQ(d.TempEntries(), 0);
  }
  // Asked once after all refused starts: none of them wrote a provider list.
  EXPECT_EQ(Scalar("SELECT count(*) FROM setting WHERE auth_broker_providers IS NOT NULL"), "0");

  // The list the broker reads is seeded as given.
  std::vector<std::string> args = Config();
  args.insert(args.end(), {"-auth-broker-providers", R"(["google"])"});
  Daemon ok(args, Env());
  ASSERT_TRUE(ok.WaitFor("msg=listening")) << ok.Log();
  EXPECT_EQ(Scalar("SELECT auth_broker_providers::text FROM setting"), R"(["google"])");
  ok.Signal(SIGTERM);
  EXPECT_EQ(ok.Wait(), 0) << ok.Log();
}

TEST_F(DaemonTest, DevelopmentModeRefusesANonLoopbackListenAddress) {
  auto args = Config();
  std::ofstream(config_) << "[server]\nlisten = 0.0.0.0:" << port_ << "\nmetrics_listen = 127.0.0.1:" << metrics_port_
                         << "\n";
  Daemon d(args, Env());
  EXPECT_EQ(d.Wait(), 2) << d.Log();
  EXPECT_NE(d.Log().find("loopback"), std::string::npos) << d.Log();
}

// The local addresses ("0100007F" is 127.0.0.1) of the sockets listening on
// `port`, from the kernel's tables.
std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> out;
  char hex_port[8];
  // The kernel's tables print a port as four upper-case hex digits, so 8080 becomes "1F90". The
  // comparison below is one of text, so case and leading zeros matter.
  std::snprintf(hex_port, sizeof hex_port, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    // The first line of each table holds the column headings.
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state;
      in >> slot >> local >> remote >> state;
      // The local field is address:port. For "0100007F:1F90" the colon is at 8, which gives the
      // address "0100007F" and the port "1F90".
      auto colon = local.rfind(':');
      // State 0A is a listening socket; without this test, established connections on the same
      // port would be reported as well.
      if (state == "0A" && local.substr(colon + 1) == hex_port) out.push_back(local.substr(0, colon));
    }
  }
  return out;
}

TEST_F(DaemonTest, DevelopmentModeKeepsHostlessMetricsOnLoopbackAndRaisesTheDescriptorLimit) {
  auto args = Config();
  // The metrics address has a port but no host, which would commonly mean all interfaces; the test
  // wants it narrowed to the loopback.
  std::ofstream(config_) << "[server]\nlisten = 127.0.0.1:" << port_ << "\nmetrics_listen = :" << metrics_port_
                         << "\n";
  Daemon d(args, Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  auto addrs = ListeningAddresses(metrics_port_);
  // Without this check an empty list would pass the loop below without testing anything.
  ASSERT_FALSE(addrs.empty());
  for (const auto& a : addrs) {
    // The second form is ::1 as the IPv6 table prints it: four 32-bit words, each in the byte
    // order of a little-endian machine, so the last word reads 01000000. A socket on all
    // interfaces would read as zeros only and fail.
    EXPECT_TRUE(a == "0100007F" || a == "00000000000000000000000001000000") << a;
  }
  EXPECT_NE(Get(metrics_port_, "/metrics").find("nuv_http_connections_rejected_total 0"), std::string::npos);
  // Soft limit of descriptors raised to the hard one.
  std::ifstream limits("/proc/" + std::to_string(d.pid()) + "/limits");
  std::string line;
  bool seen = false;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    // "Max open files" is 14 characters long; what follows is the soft limit, the hard limit and
    // the unit.
    std::istringstream in(line.substr(14));
    std::string soft, hard;
    in >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    seen = true;
  }
  // Fails when the limits could not be read or the line was not found, since the comparison in the
  // loop would then never have run.
  EXPECT_TRUE(seen);
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

TEST_F(DaemonTest, SeedsTheBrokerSettingsFromTheConfiguration) {
  Daemon d(Config("[auth_broker]\nissuer = https://login.example\nenabled = Yes\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // The spelling "Yes" of the configuration arrives as true. Joining it to text gives the word
  // "true", where a bare boolean is read as "t", as in the restore test below.
  EXPECT_EQ(Scalar("SELECT auth_broker_issuer || ' ' || auth_broker_enabled FROM setting"),
            "https://login.example true");
  d.Signal(SIGINT);
  EXPECT_EQ(d.Wait(), 0);
}

TEST_F(DaemonTest, RestorePendingOnAnEmptyDatabaseServesInRestoreMode) {
  auto empty = pgtest::Fresh();
  ASSERT_TRUE(empty.ok());
  // The daemon gets this fresh database instead of the fixture's. Scalar is not used here; the
  // check below names the DSN of the fresh one.
  Daemon d(Config("[restore]\ndigest = abc123\n"), Env((*empty)->Dsn()));
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  EXPECT_NE(d.Log().find("restore mode: serving while waiting for the archive this copy was started for"),
            std::string::npos);
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|restoring");
  EXPECT_NE(Get(port_, "/v1/projects").find("503"), std::string::npos);
  // to_regclass gives NULL for a table that does not exist, where selecting from it would be an
  // error. "t" therefore means that the company table was not created.
  auto version = pgtest::QueryValue((*empty)->Dsn(), "SELECT to_regclass('public.company') IS NULL");
  EXPECT_EQ(*version, "t");  // not migrated
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0);
}

// The same digest as in the test before, but on a database that has its schema: restore mode is
// not entered, /readyz says ok instead of restoring, and the broker's issuer is seeded as in a
// usual start.
TEST_F(DaemonTest, RestorePendingOnAMigratedDatabaseClearsTheDigestAndServes) {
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
  // A bubblewrap that holds a compile until the file "go" appears beside it.
  const std::string held = (fakes / "held").string();
  WriteHeldBwrap(held, "  while [ ! -e '" + (fakes / "go").string() + "' ]; do sleep 0.02; done");
  // A bubblewrap without user namespaces.
  const std::string failing = (fakes / "failing").string();
  // It answers --version like a working bubblewrap and fails on any other call, so the fault shows
  // only when something is to be run in the sandbox.
  std::ofstream(failing) << "#!/bin/sh\n"
                            "if [ \"$1\" = --version ]; then echo 'bubblewrap 0.8.0'; exit 0; fi\n"
                            "echo 'bwrap: setting up uid map: Permission denied' >&2\n"
                            "exit 1\n";
  // A file written through a stream is not executable; the daemon has to be able to run this one.
  fs::permissions(failing, fs::perms::owner_all);

  {
    auto env = Env();
    env["NUV_BWRAP"] = held;
    Daemon d(Config(), env);
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    // This cannot race with the warm-up: the compile is held until "go" exists, and the test
    // creates it only after this answer.
    EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 503 Service Unavailable|render probe pending\n");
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
    // A failed probe does not end the process. It goes on serving, answers 503 on /readyz with a
    // text other than that of a pending probe, and still exits with 0 on SIGTERM.
    ASSERT_TRUE(d.WaitFor("level=ERROR msg=\"pdf render probe failed; readiness withheld\"")) << d.Log();
    EXPECT_EQ(Get(port_, "/readyz"), "HTTP/1.1 503 Service Unavailable|render unavailable\n");
    EXPECT_EQ(d.Log().find("pdf engine warmed"), std::string::npos);
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
  }
}

// A stop during the start, while the warm-up's compile is held in the
// sandbox (its worker is then killed), is the stop: an INFO line of it, no
// ERROR of a failed probe.
TEST_F(DaemonTest, AStopDuringTheWarmUpLogsTheStopNotAFailure) {
  const fs::path fakes = fs::temp_directory_path() / ("daze-fake-bwrap-" + ids::New());
  written_.push_back(fakes.string());
  fs::create_directories(fakes);
  // A bubblewrap that says when a compile reaches it and holds it for good.
  const std::string held = (fakes / "held").string();
  // The marker file tells the test that the compile is inside the sandbox. The loop after it has
  // no end, so the compile cannot finish before the signal comes.
  WriteHeldBwrap(held, "  : > '" + (fakes / "compiling").string() + "'\n  while :; do sleep 0.05; done");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    // Removes the marker of the round before; otherwise the second round would take it for its own
    // and send the signal before its compile had begun.
    fs::remove(fakes / "compiling");
    auto env = Env();
    env["NUV_BWRAP"] = held;
    Daemon d(Config(), env);
    bool compiling = false;
    // The condition also assigns: compiling keeps the last look at the marker, so the check below
    // can tell success from the end of the 120 seconds.
    for (auto until = Clock::now() + 120s; !(compiling = fs::exists(fakes / "compiling")) && Clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(compiling) << d.Log();
    d.Signal(sig);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
    const std::string log = d.Log();
    EXPECT_NE(log.find("level=INFO msg=\"pdf render probe stopped by the shutdown\"\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("pdf render probe failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("level=ERROR"), std::string::npos) << log;
    EXPECT_EQ(d.TempEntries(), 0);
  }
}

TEST_F(DaemonTest, NotifiesReadyOnlyAfterListening) {
  // Only the tail of the id is used, because sun_path is a small fixed array and the whole path
  // has to fit into it.
  std::string sock = "/tmp/daze-notify-" + ids::New().substr(24);
  written_.push_back(sock);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
  // Bound before the daemon starts, so that the socket is there whenever the notification is sent.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A daemon that never notifies makes recv fail after 60 seconds, and the check of n reports it,
  // instead of the test hanging.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto env = Env();
  env["NOTIFY_SOCKET"] = sock;
  Daemon d(Config(), env);
  char buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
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

// The database stops answering (through a relay; the shared cluster itself
// never stops): liveness answers, readiness gives up after its deadline, a
// SIGTERM still ends the process, and a start on the stalled database fails
// with its reason instead of waiting for ever.
TEST_F(DaemonTest, AStalledDatabaseKeepsLivenessAndABoundedShutdown) {
  auto relay = pgtest::Relay::Start(db_->cluster());
  ASSERT_TRUE(relay.ok()) << relay.error().message();
  auto args = Config();
  // Only the daemon goes through the relay; the fixture's own connection to the cluster is not
  // affected by the stall.
  Daemon d(args, Env((*relay)->Dsn(*db_)));
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  ASSERT_EQ(Get(port_, "/readyz"), "HTTP/1.1 200 OK|ok");

  (*relay)->Stall();
  std::vector<std::future<std::string>> probes;
  for (const char* path : {"/readyz", "/healthz", "/readyz", "/healthz", "/readyz", "/healthz"}) {
    // The probes run at the same time, so that the liveness request below is made while they may
    // still be waiting for the database.
    probes.push_back(std::async(std::launch::async, [this, path] { return Get(port_, path); }));
  }
  EXPECT_EQ(Get(port_, "/livez"), "HTTP/1.1 200 OK|ok");
  for (auto& p : probes) EXPECT_EQ(p.get(), "HTTP/1.1 503 Service Unavailable|db unreachable\n");
  EXPECT_EQ(Get(port_, "/livez"), "HTTP/1.1 200 OK|ok");

  // One probe is still waiting when the signal comes.
  auto late = std::async(std::launch::async, [this] { return Get(port_, "/readyz"); });
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(60s), 0) << d.Log();
  // Waits for the request to end but does not check its answer, since the shutdown may overtake
  // it.
  late.get();

  // The relay is still stalled, so this start meets a database that accepts no work. It has to
  // give up within the 60 seconds with status 1.
  Daemon again(args, Env((*relay)->Dsn(*db_)));
  EXPECT_EQ(again.Wait(60s), 1) << again.Log();
  EXPECT_NE(again.Log().find("msg=\"database open failed\""), std::string::npos) << again.Log();
}

TEST_F(DaemonTest, ServesAddressSuggestionsFromTheConfiguredDataset) {
  addresstest::TempDir dir;
  const std::string path = dir.Write("address.idx", addresstest::FixtureIndex());
  // The setting names the directory, not the file; the log line below shows that the daemon found
  // address.idx in it.
  Daemon d(Config("[storage]\naddress_db = " + dir.path().string() + "\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  EXPECT_NE(d.Log().find("level=INFO msg=\"address dataset ready\" path=" + path +
                         " built_at=2026-12-01T00:00:00Z sources=\"places=3 streets=2026-11\"\n"),
            std::string::npos)
      << d.Log();
  // The counterpart of the first test, where no dataset is configured and this line is one of the
  // milestones.
  EXPECT_EQ(d.Log().find("address suggestions unavailable"), std::string::npos);
  // The blank in the query is sent as %20; the label in the answer shows it decoded.
  std::string answer = GetRaw(port_, "/v1/address/suggest?q=Strozzigasse%207&limit=1");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Cache-Control: private, max-age=30\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"label\":\"Strozzigasse 7\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"datasetAvailable\":true"), std::string::npos) << answer;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
