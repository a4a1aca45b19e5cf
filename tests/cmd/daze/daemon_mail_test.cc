// Connection tests of mail settings against a server that never greets:
// bounded by the greeting limit and capped in number.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "daemon_dav.h"

namespace daze {
namespace {

class MuteServer {
 public:
  MuteServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        conns_.push_back(c);
      }
    });
  }
  ~MuteServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : conns_) ::close(c);
  }
  int port() const { return port_; }
  size_t accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return conns_.size();
  }

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> conns_;
};

// A connection test against a mail server that accepts and never greets
// ends at the greeting limit, and only a few run at once: one more is
// refused at once with 503 and Retry-After while other requests are served.
TEST_F(DaemonTest, MailConnectionTestsAreBoundedAndCapped) {
  using namespace dav;
  MuteServer mute;
  Daemon d(Config("[mail]\nmode = send\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string json = "Content-Type: application/json\r\n";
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
    waiting.push_back(std::async(std::launch::async, [&] { return Send(port_, "POST", verify); }));
  }
  for (auto until = Clock::now() + 60s; mute.accepted() < 8 && Clock::now() < until;) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(mute.accepted(), 8u);
  auto refused = Send(port_, "POST", verify);
  EXPECT_EQ(Status(refused), 503) << refused;
  EXPECT_EQ(Header(refused, "Retry-After"), "5") << refused;
  EXPECT_NE(Body(refused).find("\"code\":\"busy\""), std::string::npos) << refused;
  EXPECT_NE(Body(refused).find("mail connection tests: too many calls in progress (at most 8 at once)"),
            std::string::npos)
      << refused;
  EXPECT_EQ(Status(Send(port_, "GET", "/v1/org/settings")), 200);

  // Each test ends on the greeting's limit (its verdict names it), not on
  // the time a whole session may take.
  for (auto& w : waiting) {
    const std::string answer = w.get();
    EXPECT_EQ(Status(answer), 200) << answer;
    EXPECT_NE(Body(answer).find("\"ok\":false"), std::string::npos) << answer;
    EXPECT_NE(Body(answer).find(greeting), std::string::npos) << answer;
  }
  // The refused test left no verdict behind: the stored one is the greeting's.
  EXPECT_NE(Scalar("SELECT verify_error FROM mail_identity WHERE kind = 'company'").find(greeting), std::string::npos);
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
