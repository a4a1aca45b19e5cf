// Clients that end their sending side after the request (as some health
// checkers do) get their answers from the daemon like any other; a client
// that resets its connection mid-request is logged as having closed it, and
// a print whose client closes its connection stops its worker; a request the
// listener refuses is counted under its route.
#include "daemon.h"
#include "base/json/json.h"
#include "net/httpserver/rawclient.h"
#include "testlib/relay.h"

namespace daze {
namespace {

TEST_F(DaemonTest, AHalfClosedRequestIsAnswered) {
  Daemon d(Config(), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  struct Case {
    const char* path;
    const char* status;
  };
  const Case cases[] = {
      {"/livez", "HTTP/1.1 200 OK\r\n"},
      {"/readyz", "HTTP/1.1 200 OK\r\n"},
      {"/v1/org/config", "HTTP/1.1 200 OK\r\n"},
      {"/v1/org/settings", "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    testing::RawClient client("127.0.0.1:" + std::to_string(port_));
    client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    client.ShutdownSend();
    const std::string answer = client.ReadResponse(60000);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.path << "\n" << answer;
    EXPECT_TRUE(client.WaitClosed()) << c.path;
  }
  EXPECT_EQ(d.Log().find("status=500"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Log().find("level=ERROR"), std::string::npos) << d.Log();
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// The database stops answering (through a relay) while a request waits for
// it; its client resets the connection. The request ends, and its line says
// the client closed it: no server error is logged or counted.
TEST_F(DaemonTest, ARequestWhoseClientLeftIsNoServerError) {
  auto relay = pgtest::Relay::Start(db_->cluster());
  ASSERT_TRUE(relay.ok()) << relay.error().message();
  Daemon d(Config(), Env((*relay)->Dsn(*db_)));
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  ASSERT_TRUE(d.WaitFor("pdf engine warmed"));
  ASSERT_TRUE(GetRaw(port_, "/v1/org/settings").starts_with("HTTP/1.1 200 ")) << d.Log();

  (*relay)->Stall();
  {
    testing::RawClient client("127.0.0.1:" + std::to_string(port_));
    client.Send("GET /v1/org/settings HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Held by the database: no answer while the relay holds everything.
    EXPECT_EQ(client.ReadResponse(300), "");
    client.Reset();
  }
  ASSERT_TRUE(d.WaitFor("path=/v1/org/settings query=map[] status=499")) << d.Log();
  (*relay)->Resume();
  const std::string metrics = GetRaw(metrics_port_, "/metrics");
  EXPECT_NE(metrics.find("nuv_http_requests_total{method=\"GET\",route=\"/v1/org/settings\",code=\"499\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_EQ(metrics.find("code=\"500\""), std::string::npos) << metrics;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(60s), 0) << d.Log();
  EXPECT_EQ(d.Log().find("level=ERROR"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Log().find("status=500"), std::string::npos) << d.Log();
}

// A print whose client closes its connection while the worker renders ends
// at once: its worker is killed, its line says the client closed it, and no
// error is logged. Every spare worker is held by a bubblewrap that starts
// nothing and, once a job is handed to it, never ends.
TEST_F(DaemonTest, APrintWhoseClientLeftStopsItsWorker) {
  const fs::path fakes = fs::temp_directory_path() / ("daze-fake-bwrap-" + ids::New());
  written_.push_back(fakes.string());
  fs::create_directories(fakes);
  const std::string held = (fakes / "held").string();
  const std::string taken = (fakes / "taken").string();
  const std::string spare = (fakes / "spare").string();
  // A spare says it is there; given its job it writes down its process
  // number as this test sees it (the sandbox's launcher may give it a
  // namespace of its own); one dropped unused ends.
  WriteHeldBwrap(held,
                 "  : > '" + spare + "'\n"
                 "  [ \"$(head -c 1 | wc -c)\" -eq 0 ] && exit 0\n"
                 "  read -r me rest < /proc/self/stat\n"
                 "  echo $me > '" + taken + ".tmp' && mv '" + taken + ".tmp' '" + taken + "'\n"
                 "  while :; do sleep 0.05; done",
                 "--spare");
  auto env = Env();
  env["NUV_BWRAP"] = held;
  Daemon d(Config(), env);
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  ASSERT_TRUE(d.WaitFor("pdf engine warmed")) << d.Log();
  // The print must go to a held spare, not to a worker of its own that a
  // print gets while no spare is there yet (on a loaded machine).
  for (auto until = Clock::now() + 60s; !fs::exists(spare) && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(fs::exists(spare)) << d.Log();
  const std::string schema = GetRaw(port_, "/v1/render/schemas/invoice");
  auto parsed = json::Parse(schema.substr(std::min(schema.size(), schema.find("\r\n\r\n") + 4)));
  ASSERT_TRUE(parsed.ok()) << schema;
  const std::string body =
      json::Encode(json::Value(json::Object{{"docType", "invoice"}, {"template", parsed->Get("builtinTemplate")}}))
          .value();

  pid_t worker = 0;
  {
    testing::RawClient client("127.0.0.1:" + std::to_string(port_));
    client.Send("POST /v1/templates/preview HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    for (auto until = Clock::now() + 60s; !fs::exists(taken) && Clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(taken)) << d.Log();
    std::ifstream(taken) >> worker;
    ASSERT_GT(worker, 0);
    ASSERT_NE(StateOf(worker).state, 0) << d.Log();
  }  // the client closes its connection in order
  auto ended = [&] {
    const char state = StateOf(worker).state;
    return state == 0 || state == 'Z';
  };
  for (auto until = Clock::now() + 60s; !ended() && Clock::now() < until;) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ended()) << "worker " << worker << " still runs\n" << d.Log();
  ASSERT_TRUE(d.WaitFor("path=/v1/templates/preview query=map[] status=499")) << d.Log();
  const std::string metrics = GetRaw(metrics_port_, "/metrics");
  EXPECT_NE(metrics.find("nuv_http_requests_total{method=\"POST\",route=\"/v1/templates/preview\",code=\"499\"} 1\n"),
            std::string::npos)
      << metrics;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
  EXPECT_EQ(d.Log().find("level=ERROR"), std::string::npos) << d.Log();
  EXPECT_EQ(d.TempEntries(), 0);
}

// A request the public listener refuses before any handler (its body is
// larger than the route takes) is counted under the route it would have been
// served under: the API operation's, or the root router's pattern.
TEST_F(DaemonTest, ARefusalIsCountedUnderItsRoute) {
  Daemon d(Config(), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  struct Case {
    const char* method;
    const char* path;
    const char* length;
    const char* route;
  };
  const Case cases[] = {
      {"PUT", "/v1/org/settings", "1073741824", "/v1/org/settings"},
      {"GET", "/openapi.json", "1048576", "/openapi.json"},
  };
  for (const Case& c : cases) {
    testing::RawClient client("127.0.0.1:" + std::to_string(port_));
    client.Send(std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + c.length +
                "\r\n\r\n");
    const std::string answer = client.ReadResponse(60000);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << c.path << "\n" << answer;
  }
  const std::string metrics = GetRaw(metrics_port_, "/metrics");
  for (const Case& c : cases) {
    EXPECT_NE(metrics.find(std::string("nuv_http_requests_total{method=\"") + c.method + "\",route=\"" + c.route +
                           "\",code=\"413\"} 1\n"),
              std::string::npos)
        << c.path << "\n" << metrics;
  }
  EXPECT_EQ(metrics.find("route=\"other\",code=\"413\""), std::string::npos) << metrics;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
