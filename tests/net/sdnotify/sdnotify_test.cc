// Tests of service manager notifications against a local datagram socket: nothing
// without a manager, the ready message, the watchdog interval and its ticks.
#include "net/sdnotify/sdnotify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/ids/ids.h"

namespace daze::sdnotify {
namespace {

using namespace std::chrono_literals;

// A datagram socket standing in for the service manager.
class Manager {
 public:
  Manager() {
    // The id is cut from its 25th character on to keep the path short, since sun_path has a small
    // fixed size.
    path_ = "/tmp/daze-notify-" + ids::New().substr(24);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds; addr was zeroed, so the text stays
    // terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // 100000 µs, the 100 ms after which recv gives up with -1, so Next cannot block a test
    // forever.
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Manager() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // The next message, "" after 100 ms without one.
  std::string Next() {
    char buf[256];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, n) : "";
  }

 private:
  std::string path_;
  int fd_;
};

TEST(SdNotify, NoServiceManagerSendsNothing) {
  ::unsetenv("NOTIFY_SOCKET");
  auto r = Notify("READY=1");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->sent);
}

TEST(SdNotify, ReadyReachesTheSocket) {
  Manager m;
  ::setenv("NOTIFY_SOCKET", m.path().c_str(), 1);
  // The datagram waits in the bound socket's queue, so Notify and Next can run one after the other
  // on this thread.
  auto r = Notify("READY=1");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->sent);
  EXPECT_EQ(m.Next(), "READY=1");
  ::setenv("NOTIFY_SOCKET", "/nonexistent/socket", 1);
  EXPECT_FALSE(Notify("READY=1").ok());
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(SdNotify, WatchdogInterval) {
  struct Case {
    const char *usec, *pid;
    bool ok;
    std::optional<std::chrono::microseconds> want;
  } cases[] = {
      {nullptr, nullptr, true, std::nullopt},
      {"0", nullptr, true, std::nullopt},
      {"30000000", nullptr, true, 30s},
      {"30000000", "1", true, std::nullopt},  // announced for another process
      {"abc", nullptr, false, std::nullopt},
      {"-5", nullptr, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are set or cleared for every row, so a value from the row before cannot leak
    // in.
    c.usec ? ::setenv("WATCHDOG_USEC", c.usec, 1) : ::unsetenv("WATCHDOG_USEC");
    c.pid ? ::setenv("WATCHDOG_PID", c.pid, 1) : ::unsetenv("WATCHDOG_PID");
    auto r = WatchdogInterval();
    ASSERT_EQ(r.ok(), c.ok) << (c.usec ? c.usec : "unset");
    if (r.ok()) {
      EXPECT_EQ(*r, c.want) << (c.usec ? c.usec : "unset");
    }
  }
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

TEST(SdNotify, WatchdogTicksEveryHalfIntervalUntilCancelled) {
  Manager m;
  ::setenv("NOTIFY_SOCKET", m.path().c_str(), 1);
  ::setenv("WATCHDOG_USEC", "600000", 1);
  ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Taken before the thread starts, so the time measured is never shorter than RunWatchdog's own
  // wait: half of 600000 µs is 300 ms.
  auto t0 = std::chrono::steady_clock::now();
  // The init capture gives the thread its own copy of the context, which cancel() still reaches.
  std::thread t([c = ctx] { RunWatchdog(c); });
  std::string first;
  // Next returns "" after 100 ms of silence, so the loop polls until the first tick or until 60 s
  // have passed.
  for (auto until = t0 + 60s; first.empty() && std::chrono::steady_clock::now() < until;) first = m.Next();
  EXPECT_EQ(first, "WATCHDOG=1");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);  // nothing before half an interval
  // Must come before join, which waits for RunWatchdog to return.
  cancel();
  t.join();
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

}  // namespace
}  // namespace daze::sdnotify
