// The real process: the voice core exists exactly when the keys are set and
// the instance may send traffic out, and its socket is served then.
#include <string>

#include "../../cmd/daze/daemon.h"

namespace daze {
namespace {

class VoiceDaemonTest : public DaemonTest {};

TEST_F(VoiceDaemonTest, TheCoreAndItsSocketFollowTheDeployment) {
  const std::string keys = "[ai]\nagent_model = gpt-test\nopenai_base_url = http://127.0.0.1:9/v1\n";
  const struct {
    std::string name, server;
    bool available;
  } cases[] = {
      {"keys", "", true},
      {"copy", "copy = true\n", false},
      {"read-only snapshot", "read_only = true\n", false},
  };
  for (const auto& c : cases) {
    auto env = Env();
    env["OPENAI_API_KEY"] = "sk-test";
    Daemon d(Config(keys, c.server), env);
    ASSERT_TRUE(d.WaitFor("msg=listening")) << c.name << "\n" << d.Log();
    EXPECT_EQ(Get(port_, "/v1/voice/capability"),
              std::string("HTTP/1.1 200 OK|{\"available\":") + (c.available ? "true" : "false") + "}\n")
        << c.name;
    // The socket admits by token: without one the core refuses before the
    // upgrade; without a core the path is not the voice socket's.
    const std::string socket = GetRaw(port_, "/voice/" + ids::New());
    EXPECT_EQ(socket.starts_with("HTTP/1.1 401"), c.available) << c.name << "\n" << socket.substr(0, 200);
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << c.name << "\n" << d.Log();
  }
}

}  // namespace
}  // namespace daze
