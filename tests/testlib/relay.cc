// The relay's loop: each connection paired with one to the cluster (unix socket or TCP),
// bytes copied both ways until a stall holds them, then resumed or closed.
#include "testlib/relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace daze::pgtest {

namespace {

// Connects to the cluster: its unix socket when the host is a directory,
// else TCP.
int ConnectUpstream(const Cluster& c) {
  if (!c.host.empty() && c.host[0] == '/') {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = c.host + "/.s.PGSQL." + c.port;
    // The copy below takes the closing zero too, so a path that would fill sun_path exactly is
    // refused rather than cut.
    if (path.size() >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(c.host.c_str(), c.port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  // Each resolved address is tried in turn; one that fails to connect is closed and fd goes back
  // to -1, which keeps the loop going. When none connects, the caller gets -1.
  for (addrinfo* r = res; r && fd < 0; r = r->ai_next) {
    fd = ::socket(r->ai_family, r->ai_socktype | SOCK_CLOEXEC, r->ai_protocol);
    if (fd >= 0 && ::connect(fd, r->ai_addr, r->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  return fd;
}

// send may take only part of the bytes, so the rest is sent from where it stopped. MSG_NOSIGNAL
// makes a closed peer an error here instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// Shared by the loop's thread and the callers: mu guards stalled, applied, closing and held, and
// cv tells of their changes.
struct Relay::Impl {
  Cluster cluster;
  int listener = -1;
  int wake = -1;
  int port = 0;
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  bool stalled = false;  // asked for
  bool applied = false;  // what the loop acts on
  bool closing = false;

  size_t held = 0;       // connections whose client sent bytes while stalled

  struct Pair {
    int client;
    int upstream;
    bool held = false;  // the client has sent bytes the stall holds back
  };
  std::vector<Pair> pairs;  // the loop's own

  // Makes the eventfd readable so that a poll without a timeout returns; several wakes before one
  // read add up and are taken together.
  void Wake() const {
    uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void CloseAll() {
    for (const Pair& p : pairs) {
      ::close(p.client);
      ::close(p.upstream);
    }
    pairs.clear();
  }

  void Loop() {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      bool stall;
      {
        std::lock_guard lock(mu);
        if (closing) break;
        stall = stalled;
        // Set only between rounds, when no bytes are on their way through buf. Whoever waits in
        // SetStalled therefore knows that forwarding has ceased once applied is true.
        applied = stalled;
        if (!stall) {
          held = 0;
          for (Pair& p : pairs) p.held = false;
        }
      }
      cv.notify_all();
      std::vector<pollfd> fds = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
      // With two pairs and no stall this is {0, 0, 1, 1}, so fds[4] belongs to pair 1.
      std::vector<size_t> owner;  // the pair of each descriptor after the first two
      for (size_t i = 0; i < pairs.size(); i++) {
        const Pair& p = pairs[i];
        if (!stall) {
          fds.push_back({p.client, POLLIN, 0});
          fds.push_back({p.upstream, POLLIN, 0});
          owner.insert(owner.end(), {i, i});
        } else if (!p.held) {
          // Only noticed, never read: the bytes wait for Resume.
          fds.push_back({p.client, POLLIN, 0});
          // A pair already held is left out: its unread bytes would make poll return at once,
          // round after round.
          owner.push_back(i);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      // Looked at before the other descriptors, so that a stall just asked for is applied before
      // bytes that are ready at the same moment get forwarded.
      if (fds[0].revents) {
        uint64_t v;
        (void)!::read(wake, &v, sizeof v);
        continue;  // the state changed: start over
      }
      if (fds[1].revents) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          int upstream = ConnectUpstream(cluster);
          if (upstream < 0) {
            ::close(client);
          } else {
            pairs.push_back({client, upstream});
          }
        }
      }
      if (stall) {
        size_t now_held = 0;
        for (size_t i = 2; i < fds.size(); i++) {
          if (fds[i].revents) pairs[owner[i - 2]].held = true;
        }
        for (const Pair& p : pairs) now_held += p.held;
        {
          std::lock_guard lock(mu);
          held = now_held;
        }
        cv.notify_all();
        continue;
      }
      std::vector<size_t> dead;
      for (size_t i = 2; i < fds.size(); i++) {
        if (!fds[i].revents) continue;
        size_t pair = owner[i - 2];
        const Pair& p = pairs[pair];
        int from = fds[i].fd;
        int to = from == p.client ? p.upstream : p.client;
        ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
        if (n <= 0 || !SendAll(to, buf.data(), static_cast<size_t>(n))) {
          // The two descriptors of a pair are neighbours in fds, so comparing with the last entry
          // keeps a pair from being listed, and closed, twice.
          if (dead.empty() || dead.back() != pair) dead.push_back(pair);
        }
      }
      // Backwards, because erasing shifts the later pairs: with dead {1, 3}, erasing 1 first would
      // make 3 point at another pair.
      for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
        ::close(pairs[*it].client);
        ::close(pairs[*it].upstream);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
      }
    }
    CloseAll();
  }

  // The wait gives up mu, which lets the loop take over the new value. Closing ends the wait too,
  // since the loop then no longer updates applied.
  void SetStalled(bool v) {
    std::unique_lock lock(mu);
    stalled = v;
    Wake();
    cv.wait(lock, [&] { return closing || applied == v; });
  }
};

Relay::Relay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Relay>> Relay::Start(const Cluster& cluster) {
  auto impl = std::make_unique<Impl>();
  impl->cluster = cluster;
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left at zero, so bind picks a free one and getsockname writes it back into a.
  if (impl->listener < 0 || ::bind(impl->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl->listener, 64) != 0 || ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (impl->listener >= 0) ::close(impl->listener);
    return Errorf("relay: listen: {}", std::strerror(errno));
  }
  impl->port = ntohs(a.sin_port);
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The Impl keeps its address when the unique_ptr moves on, and the destructor joins the thread
  // before the Impl goes away.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Loop(); });
  return std::unique_ptr<Relay>(new Relay(std::move(impl)));
}

Relay::~Relay() {
  Close();
  ::close(impl_->wake);
}

int Relay::port() const { return impl_->port; }

std::string Relay::Dsn(const Database& db) const { return db.DsnVia("127.0.0.1", std::to_string(impl_->port)); }

void Relay::Stall() { impl_->SetStalled(true); }
bool Relay::WaitHeld(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->stalled && impl_->applied && impl_->held > 0; });
}
void Relay::Resume() { impl_->SetStalled(false); }

// May run twice, as when the destructor follows an explicit call: the thread is then no longer
// joinable and listener is -1.
void Relay::Close() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
  }
  impl_->Wake();
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Connections still waiting to be accepted are reset, later ones refused.
  if (impl_->listener >= 0) ::close(impl_->listener);
  impl_->listener = -1;
}

}  // namespace daze::pgtest
