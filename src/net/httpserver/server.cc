// The server's own members: its listeners, I/O threads and shutdown. The
// transport (Boost.Beast parses requests, answers are written by hand) is in
// this package's internal files; nothing of Boost reaches server.h.

#include "net/httpserver/server.h"
#include "net/problem/problem.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/core/descriptors.h"
#include "base/core/text.h"
#include "base/logging/logging.h"
#include "net/httpserver/conn.h"
#include "net/httpserver/listen.h"
#include "net/httpserver/server_impl.h"
#include "net/httpserver/wire.h"
#include "net/httpserver/ws_conn.h"

namespace daze::httpserver {

namespace {

// One I/O thread per core the process may run on, 2 to 8.
int DefaultIoThreads() {
  cpu_set_t set;
  int cores = 0;
  // The affinity mask counts the cores this process may use, which can be fewer than the machine
  // has. If the fallback reports 0 as well, the clamp below still gives 2 threads.
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 2, 8);
}

}  // namespace

// Counts one connection against addr, to be given back through GiveAddress. The lookup creates an
// entry at 0, so a refusal at 0 erases it again and leaves nothing behind in the map.
bool Server::Impl::TakeAddress(const std::string& addr) {
  std::lock_guard lock(addr_mu);
  int& n = per_address[addr];
  if (n >= opts.max_conns_per_address) {
    if (n == 0) per_address.erase(addr);
    return false;
  }
  ++n;
  return true;
}

void Server::Impl::GiveAddress(const std::string& addr) {
  std::lock_guard lock(addr_mu);
  auto it = per_address.find(addr);
  // The entry goes with the address's last connection, so the map holds only addresses that have
  // one open.
  if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
}

int Server::Impl::TakeLong(std::string_view remote, std::string* counted) {
  counted->clear();
  if (opts.max_long_answers_per_address > 0) {
    // "1.2.3.4:80" or "[::1]:80": the address without its port.
    std::string_view host = remote.substr(0, remote.rfind(':'));
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    beast::error_code ec;
    auto ip = net::ip::make_address(std::string(host), ec);
    if (!ec && ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = ip.to_v6().to_v4();
    if (!ec && !(opts.exempt_loopback && ip.is_loopback())) *counted = ip.to_string();
  }
  // Both caps are tested under one lock before the total is raised, so a refusal leaves neither
  // counter changed. The total comes first: when both are spent the answer is 503, not 429.
  std::lock_guard lock(long_mu);
  if (opts.max_long_answers > 0 && long_total >= opts.max_long_answers) {
    counted->clear();
    return 503;
  }
  if (!counted->empty()) {
    int& n = long_per_address[*counted];
    if (n >= opts.max_long_answers_per_address) {
      if (n == 0) long_per_address.erase(*counted);
      counted->clear();
      return 429;
    }
    ++n;
  }
  ++long_total;
  return 0;
}

// Call once for each TakeLong that returned 0, also when `counted` is empty: the total goes down
// either way.
void Server::Impl::GiveLong(const std::string& counted) {
  std::lock_guard lock(long_mu);
  --long_total;
  if (counted.empty()) return;
  auto it = long_per_address.find(counted);
  if (it != long_per_address.end() && --it->second <= 0) long_per_address.erase(it);
}

// Keeps one accept pending per listener: each outcome calls Accept again, except an error while
// stopping or after the listener closed, which ends the chain. The new socket is tied to the
// chosen loop, so its I/O runs there, while the callback runs on the acceptor's own loop. The
// callback holds `acc` by reference, so an acceptor must stay alive while the I/O threads run.
void Server::Impl::Accept(tcp::acceptor& acc) {
  const size_t loop = NextLoop();
  acc.async_accept(*loops[loop], [this, &acc, loop](beast::error_code ec, tcp::socket sock) {
    if (ec) {
      if (stopping || !acc.is_open()) return;
      // Out of descriptors and the like: back off briefly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Accept(acc);
    }
    // No program this process starts inherits a connection.
    if (SetCloseOnExec(sock.native_handle())) {
      rejected.fetch_add(1);
      sock.close(ec);
      return Accept(acc);
    }
    // The peer's address, when its connections are counted.
    std::string counted;
    if (opts.max_conns_per_address > 0) {
      auto remote = sock.remote_endpoint(ec);
      if (!ec) {
        auto ip = remote.address();
        if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = ip.to_v6().to_v4();
        if (!(opts.exempt_loopback && ip.is_loopback())) counted = ip.to_string();
      }
    }
    std::shared_ptr<Conn> c;
    // The order matters: the address's share is taken only once the total has room, so a
    // connection refused for the total leaves no share to give back. A max_conns of 0 or less
    // still admits one connection.
    if (open_conns.load() < std::max(1, opts.max_conns) && (counted.empty() || TakeAddress(counted))) {
      c = std::make_shared<Conn>(this, std::move(sock), std::move(counted));
      c->requests = &loop_requests[loop].first;
      std::lock_guard lock(mu);
      conns.insert(c);
    }
    if (!c) {
      rejected.fetch_add(1);
      sock.close(ec);
      return Accept(acc);
    }
    c->stream.socket().set_option(tcp::no_delay(true), ec);
    // Begin is posted to the connection's own executor, since this callback may be running on
    // another loop's thread.
    net::post(c->stream.get_executor(), [c] { c->Begin(); });
    Accept(acc);
  });
}

void Server::Impl::Remove(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard lock(mu);
    conns.erase(c);
  }
  // Wakes Shutdown, which waits for `conns` to become empty.
  idle_cv.notify_all();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Runs before impl_ is destroyed, so the I/O threads are joined while what they use still exists.
// After an explicit Shutdown this returns at once.
Server::~Server() { (void)Shutdown(Context::Background()); }

Result<std::unique_ptr<Server>> Server::Listen(Options opts, http::Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->handler = std::move(handler);
  // The process's budget and ledger are looked up once, not per request.
  if (!impl->opts.body_budget) impl->opts.body_budget = BodyBudget::Process();
  if (!impl->opts.spool_reserve) impl->opts.spool_reserve = SpoolReserve::Process();
  if (impl->opts.io_threads <= 0) impl->opts.io_threads = DefaultIoThreads();
  for (int i = 0; i < impl->opts.io_threads; ++i) {
    // The hint of 1 tells Asio that a single thread runs this loop, which Start keeps to: one
    // thread per loop.
    impl->loops.push_back(std::make_unique<net::io_context>(1));
    impl->loop_requests.push_back(WithCancel(impl->requests.first));
  }
  // refusals[i] answers statuses[i], so the order here, the loop's count and the size of
  // `refusals` must change together. kNoSpace only picks a handler: the client is sent the
  // payload-too-large problem.
  const int statuses[] = {400, 413, 431, 500, 503, 505, kNoSpace, 408};
  Impl* raw = impl.get();
  for (int i = 0; i < 8; ++i) {
    http::Handler h = RefusalHandler(statuses[i]);
    if (statuses[i] == 413) {
      // A body beyond its limit: the problem document naming the limit.
      h = [raw](http::ResponseWriter& w, http::Request& req) {
        // The limit is worked out again from the method and target, so the text names the one for
        // this request. `raw` stays valid because the handler is stored in the Impl it points to.
        const uint64_t max = raw->LimitFor(req.method, req.target).max;
        (void)problem::WriteProblem(
            w, problem::Of(problem::kPayloadTooLarge, fmt::format("request body exceeds {} bytes", max)));
      };
    } else if (statuses[i] == 408) {
      // A body that stopped arriving: the problem document naming the wait.
      h = [raw](http::ResponseWriter& w, http::Request&) {
        (void)problem::WriteProblem(
            w, problem::Of(problem::kRequestTimeout, fmt::format("the request body stalled: no byte arrived for {}",
                                                                 FormatSeconds(raw->opts.io_timeout))));
      };
    } else if (statuses[i] == kNoSpace) {
      h = [raw](http::ResponseWriter& w, http::Request& req) {
        const uint64_t keep = raw->LimitFor(req.method, req.target).keep_free;
        (void)problem::WriteProblem(
            w, problem::Of(problem::kPayloadTooLarge,
                           fmt::format("request body would leave less than {} bytes of free space", keep)));
      };
    }
    impl->refusals[i] = impl->opts.wrap_refusals ? impl->opts.wrap_refusals(std::move(h)) : std::move(h);
  }
  // Opens one listener and adds it to `acceptors`. After the first failure `ec` stays set and the
  // remaining steps are skipped, so the check at the end reports that first error.
  auto bind = [&](const std::string& addr) -> Error {
    DAZE_ASSIGN_OR_RETURN(tcp::endpoint ep, ParseEndpoint(addr));
    auto acc = std::make_unique<tcp::acceptor>(impl->ioc());
    beast::error_code ec;
    acc->open(ep.protocol(), ec);
    if (Error e = ec ? Error() : SetCloseOnExec(acc->native_handle())) return Errorf("listen {}: {}", addr, e.message());
    if (!ec && ep.address().is_v6()) acc->set_option(net::ip::v6_only(true), ec);
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    if (!ec) acc->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    // From here the kernel completes connections and queues them, though none is served until
    // Start.
    if (!ec) acc->listen(net::socket_base::max_listen_connections, ec);
    if (ec) return Errorf("listen {}: {}", addr, ec.message());
    impl->acceptors.push_back(std::move(acc));
    return {};
  };
  for (size_t i = 0; i < impl->opts.adopt.size(); ++i) {
    const int fd = impl->opts.adopt[i];
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    auto acc = std::make_unique<tcp::acceptor>(impl->ioc());
    beast::error_code ec;
    // Assigning a descriptor needs its protocol, so the socket is asked for its address family.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) ec.assign(errno, beast::system_category());
    Error cloexec = ec ? Error() : SetCloseOnExec(fd);
    if (!ec && !cloexec) acc->assign(sa.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec || cloexec) {
      // The server owns the adopted descriptors even when Listen fails. If the second of three
      // fails, this closes the second and third, and the first is closed by the acceptor that
      // already holds it.
      for (size_t j = i; j < impl->opts.adopt.size(); ++j) ::close(impl->opts.adopt[j]);
      return Errorf("adopt listener: {}", cloexec ? cloexec.message() : ec.message());
    }
    impl->acceptors.push_back(std::move(acc));
  }
  for (const auto& addr : impl->opts.listen) {
    if (Error err = bind(addr)) return err;
  }
  for (const auto& addr : impl->opts.optional_listen) (void)bind(addr);
  if (impl->acceptors.empty()) return Error::New("httpserver: nothing to listen on");
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::vector<std::string> Server::Addresses() const {
  std::vector<std::string> out;
  for (const auto& a : impl_->acceptors) {
    beast::error_code ec;
    // Asked of the socket itself, so a listener configured with port 0 shows the port it was
    // given.
    auto ep = a->local_endpoint(ec);
    if (!ec) out.push_back(EndpointText(ep));
  }
  return out;
}

void Server::Start() {
  Impl& s = *impl_;
  if (s.started) return;
  s.started = true;
  // Without a work guard, run() would return as soon as a loop had nothing pending, and its thread
  // would end.
  for (auto& loop : s.loops) s.work.push_back(net::make_work_guard(*loop));
  s.workers.Configure(s.opts.workers, s.opts.queue, s.opts.worker_idle);
  // The first accepts are set up before any I/O thread exists, so nothing else touches the
  // acceptors yet.
  for (auto& acc : s.acceptors) s.Accept(*acc);
  for (auto& loop : s.loops) {
    s.io_threads.emplace_back([&loop = *loop] {
      // Nothing thrown on the way may end the process: log it and go on.
      while (true) {
        try {
          loop.run();
          return;
        } catch (const std::exception& e) {
          logging::Error("http: I/O loop caught an exception", {{"what", e.what()}});
        } catch (...) {
          logging::Error("http: I/O loop caught an exception");
        }
      }
    });
  }
}

int64_t Server::InFlight() const { return impl_->in_flight.load(); }
int64_t Server::RejectedConnections() const { return impl_->rejected.load(); }
int Server::WorkerThreads() const { return impl_->workers.Threads(); }

// Works in stages: stop accepting, wait for connections to finish, end the WebSockets, then stop
// the workers and last the loops. The loops must outlast the earlier stages, because closes are
// posted to them and handlers may be waiting for them to send.
Error Server::Shutdown(const Context& ctx) {
  Impl& s = *impl_;
  if (s.stopped) return {};
  s.stopping = true;
  Error result;
  if (s.started) {
    // Copies the set under the lock, so callers can close connections without holding the mutex
    // that Remove needs.
    auto all_conns = [&s] {
      std::lock_guard g(s.mu);
      return std::vector<std::shared_ptr<Conn>>(s.conns.begin(), s.conns.end());
    };
    auto open_websockets = [&s] {
      std::vector<std::shared_ptr<WsConn>> open;
      std::lock_guard g(s.ws_mu);
      for (auto& [key, weak] : s.sockets) {
        if (auto ws = weak.lock()) open.push_back(std::move(ws));
      }
      return open;
    };
    // Stop accepting and close idle connections on their strands.
    net::post(s.ioc(), [&s] {
      for (auto& acc : s.acceptors) {
        beast::error_code ec;
        acc->close(ec);
      }
    });
    auto close_idle = [&s] {
      std::vector<std::shared_ptr<Conn>> idle;
      {
        std::lock_guard lock(s.mu);
        for (const auto& c : s.conns) {
          if (!c->busy.load(std::memory_order_acquire)) idle.push_back(c);
        }
      }
      for (auto& c : idle) {
        net::post(c->stream.get_executor(), [c, &s] {
          // Checked again on the strand: a request may have begun between the scan and this call,
          // and it must be allowed to finish.
          if (!c->busy.load(std::memory_order_acquire)) c->Close();
        });
      }
    };
    close_idle();
    std::unique_lock lock(s.mu);
    while (!s.conns.empty()) {
      if (ctx.Done()) {
        result = ctx.Err();
        break;
      }
      // The short wait bounds how late the context's end is noticed, and each round closes
      // connections that turned idle since the last. The lock is released around close_idle
      // because that takes the same mutex.
      s.idle_cv.wait_for(lock, std::chrono::milliseconds(20));
      lock.unlock();
      close_idle();
      lock.lock();
    }
    lock.unlock();
    // Upgraded connections end now; their owners hear of it.
    {
      for (auto& ws : open_websockets()) net::post(ws->ws.get_executor(), [ws] { ws->End(); });
      std::unique_lock g(s.ws_mu);
      while (!s.sockets.empty() && !ctx.Done()) s.ws_cv.wait_for(g, std::chrono::milliseconds(20));
    }
    if (result) {
      // Give up on the rest: cancel what they wait for, and close them so
      // blocked writers return.
      s.requests.second();
      for (auto& c : all_conns()) net::post(c->stream.get_executor(), [c] { c->Close(); });
    }
    s.workers.Stop();
    s.work.clear();
    // stop() makes run() return without working through what is still queued, hence the direct
    // closes after the join.
    for (auto& loop : s.loops) loop->stop();
    for (auto& t : s.io_threads) t.join();
    s.io_threads.clear();
    // What the loop stopped before it ran (the closes posted above, a
    // connection accepted meanwhile) is closed here, where no I/O or
    // handler thread runs any more.
    for (auto& c : all_conns()) c->Close();
    for (auto& ws : open_websockets()) ws->End();
  }
  {
    std::lock_guard lock(s.mu);
    s.conns.clear();
  }
  // Released only after the threads are joined, since accept callbacks refer to these acceptors.
  s.acceptors.clear();
  s.stopped = true;
  return result;
}

}  // namespace daze::httpserver
