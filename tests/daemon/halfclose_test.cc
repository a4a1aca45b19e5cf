// Clients that end their sending side after the request (as some health
// checkers do) get their answers from the daemon like any other.
#include "daemon.h"
#include "httpserver/rawclient.h"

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

}  // namespace
}  // namespace daze
