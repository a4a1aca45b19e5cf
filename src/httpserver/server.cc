// The transport: Boost.Beast parses requests, answers are written by hand.
// Everything Boost stays inside this file.

#include "httpserver/server.h"
#include "problem/problem.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <thread>

#include "core/text.h"
#include "logging/logging.h"

namespace daze::httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr size_t kMaxMethod = 32;
constexpr size_t kReadPiece = 16 * 1024;
// Bytes of a pipelined next request taken in while a handler runs (to see
// the peer go away); beyond them the connection is no longer watched.
constexpr size_t kMaxPipelined = 64 * 1024;

// Handler threads: at most `max` serve at once and at most `queue` tasks
// wait; a thread idle for `idle` exits. A thread whose task keeps running
// outside the pool (a connection taken over) leaves the count with Release.
//
// A task goes straight to the thread that became idle last: its caches are
// the warmest, exactly one thread is woken, and threads left over from a
// busier moment stay idle long enough to exit. Tasks wait in the queue only
// while every thread is busy.
class WorkerPool {
 public:
  void Configure(int max, int queue, std::chrono::milliseconds idle) {
    std::lock_guard lock(mu_);
    max_ = std::max(1, max);
    max_queue_ = std::max(0, queue);
    idle_for_ = idle;
  }
  // False when every thread is busy and the queue is full.
  bool TryPost(std::function<void()> fn) {
    std::shared_ptr<Slot> wake;
    {
      std::lock_guard lock(mu_);
      if (stop_) return false;
      if (!idle_.empty()) {
        wake = std::move(idle_.back());
        idle_.pop_back();
        wake->task = std::move(fn);
      } else {
        if (counted_ < max_) {
          if (Spawn(&fn)) return true;
        }
        if (queue_.size() >= static_cast<size_t>(max_queue_)) return false;
        queue_.push_back(std::move(fn));
        return true;
      }
    }
    // Woken outside the lock, so the thread does not wait for it at once;
    // the shared slot outlives a thread that ended meanwhile.
    wake->cv.notify_one();
    return true;
  }
  // Called from a task: its thread no longer counts against `max` and
  // exits when the task ends.
  void Release() {
    std::lock_guard lock(mu_);
    if (released_here_) return;
    released_here_ = true;
    --counted_;
    ++released_;
    if (!queue_.empty() && counted_ < max_) Spawn(nullptr);
  }
  // Runs what is queued, then waits for every thread to end.
  void Stop() {
    std::unique_lock lock(mu_);
    stop_ = true;
    for (auto& slot : idle_) slot->cv.notify_one();
    done_cv_.wait(lock, [&] { return counted_ + released_ == 0; });
  }
  int Threads() const {
    std::lock_guard lock(mu_);
    return counted_ + released_;
  }

 private:
  // An idle thread's place: the task handed to it, and its own wake-up.
  struct Slot {
    std::condition_variable cv;
    std::function<void()> task;  // guarded by mu_
  };

  // A new thread that starts with *first (taken only when the thread could
  // be made), or with the queue's first task when null.
  bool Spawn(std::function<void()>* first) {
    auto slot = std::make_shared<Slot>();
    if (first) slot->task = std::move(*first);
    try {
      std::thread([this, slot] { Run(slot); }).detach();
    } catch (const std::exception&) {
      if (first) *first = std::move(slot->task);
      return false;
    }
    ++counted_;
    return true;
  }
  void Run(const std::shared_ptr<Slot>& slot) {
    std::unique_lock lock(mu_);
    while (true) {
      std::function<void()> fn = std::move(slot->task);
      slot->task = nullptr;
      if (!fn && !queue_.empty()) {
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!fn) {
        if (stop_) break;
        idle_.push_back(slot);
        const auto until = std::chrono::steady_clock::now() + idle_for_;
        while (!slot->task && !stop_) {
          if (slot->cv.wait_until(lock, until) == std::cv_status::timeout) break;
        }
        if (slot->task) continue;
        // Out of time or stopping: leave the idle list (nobody handed a
        // task to this slot, so it is still there).
        idle_.erase(std::find(idle_.begin(), idle_.end(), slot));
        if (stop_ && !queue_.empty()) continue;
        break;
      }
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      if (released_here_) break;
    }
    if (released_here_) --released_;
    else --counted_;
    done_cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::shared_ptr<Slot>> idle_;  // the thread idle longest first
  int max_ = 1, max_queue_ = 0;
  std::chrono::milliseconds idle_for_{30000};
  int counted_ = 0;   // threads counted against max_
  int released_ = 0;  // threads running a task outside the pool
  bool stop_ = false;
  static thread_local bool released_here_;
};
thread_local bool WorkerPool::released_here_ = false;

// "Tue, 15 Nov 1994 08:12:31 GMT", refreshed once a second per thread.
std::string_view DateHeader() {
  thread_local std::time_t last = 0;
  thread_local char buf[64];
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  }
  return buf;
}

// Header text with CR and LF replaced, so no answer can be split.
void AppendSafe(std::string* out, std::string_view s) {
  for (char c : s) out->push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

Result<tcp::endpoint> ParseEndpoint(std::string_view addr) {
  std::string host;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return Errorf("httpserver: bad listen address {}", Quote(addr));
    }
    host = std::string(addr.substr(1, close - 1));
    port = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return Errorf("httpserver: bad listen address {}", Quote(addr));
    host = std::string(addr.substr(0, colon));
    port = addr.substr(colon + 1);
  }
  unsigned p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return Errorf("httpserver: bad port in {}", Quote(addr));
    p = p * 10 + (c - '0');
    if (p > 65535) return Errorf("httpserver: bad port in {}", Quote(addr));
  }
  if (port.empty()) return Errorf("httpserver: bad port in {}", Quote(addr));
  if (host.empty()) host = "0.0.0.0";
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  auto ip = net::ip::make_address(host, ec);
  if (ec) return Errorf("httpserver: listen host {} is not an IP address", Quote(host));
  return tcp::endpoint(ip, static_cast<unsigned short>(p));
}

std::string EndpointText(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// The refusal of a spooled body that would leave too little free space:
// answered 413 with a detail of its own.
constexpr int kNoSpace = 4130;
// Room promised ahead at a time to a spooled body of unknown length.
constexpr uint64_t kSpaceRecheck = uint64_t{64} << 20;

// An unlinked file for a body in `dir` (empty: $TMPDIR, else /tmp); -1 on
// failure.
int OpenTempFile(std::string_view temp_dir) {
  std::string dir(temp_dir);
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string tmpl = dir + "/daze-body-XXXXXX";
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Bytes taken from a budget, given back when destroyed.
struct Reservation {
  std::shared_ptr<BodyBudget> budget;
  uint64_t bytes = 0;
  ~Reservation() {
    if (budget && bytes) budget->Give(bytes);
  }
};

// The request parser: keeps the start line and the fields within their
// limits as they arrive and writes the body to memory (drawn from the
// budget) or, past memory_body bytes or when the limit spools it, to a
// temporary file. A callback that refuses the request sets `refusal` to the
// status to answer.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  struct Limits {
    uint32_t max_fields;
    uint64_t memory_body;
    std::shared_ptr<BodyBudget> budget;
    std::string_view temp_dir;
    std::shared_ptr<SpoolReserve> reserve;
  };
  explicit RequestParser(Limits limits) : lim_(std::move(limits)) { res_.budget = lim_.budget; }
  ~RequestParser() override {
    SettleRest();
    if (fd_ >= 0) ::close(fd_);
  }

  int refusal = 0;
  std::string method, target;
  int version = 11;
  http::Headers headers;
  bool cut_done = false;  // the body reached a cutting limit

  // Prepares for the body once the header is accepted; false with
  // `refusal` set when it cannot be held.
  bool StartBody(BodyLimit limit) {
    limit_ = limit;
    auto cl = content_length();
    if (limit.spool) {
      if (!Spill()) return false;
      if (cl) body_end_ = *cl;
      if (cl && !SpaceFor(*cl)) {
        refusal = kNoSpace;
        return false;
      }
      return true;
    }
    if (!cl) return true;  // chunked: drawn from the budget piece by piece
    uint64_t expect = limit.cut ? std::min(*cl, limit.max) : *cl;
    if (expect > lim_.memory_body) return Spill();
    if (!Reserve(expect)) {
      refusal = 503;
      return false;
    }
    return true;
  }

  http::Body TakeBody() {
    SettleRest();
    if (fd_ >= 0) {
      http::Body b = http::Body::FromFile(fd_, got_);
      fd_ = -1;
      return b;
    }
    http::Body b(std::move(mem_));
    if (res_.bytes) {
      auto hold = std::make_shared<Reservation>();
      hold->budget = res_.budget;
      hold->bytes = res_.bytes;
      res_.bytes = 0;
      b.Hold(std::move(hold));
    }
    return b;
  }

 private:
  void Fail(beast::error_code& ec, int status) {
    refusal = status;
    ec = bhttp::error::bad_value;
  }
  bool Reserve(uint64_t total) {
    if (total <= res_.bytes) return true;
    if (!lim_.budget->Take(total - res_.bytes)) return false;
    res_.bytes = total;
    return true;
  }
  // Whether n more bytes in the file leave the limit's free space, counted
  // against the process's ledger of spooled bodies: room is promised ahead
  // (the declared length at once, else up to kSpaceRecheck), so another
  // body cannot count the same free bytes. A file system that cannot tell
  // is not held against the body (a failed write answers 500).
  bool SpaceFor(uint64_t n) {
    if (limit_.keep_free == 0 || got_ + n <= claimed_) return true;
    const uint64_t need = got_ + n - claimed_;
    const uint64_t end = std::min(limit_.max, body_end_);
    const uint64_t left = end > claimed_ ? end - claimed_ : 0;
    const uint64_t ahead = std::max(need, std::min(left, kSpaceRecheck));
    if (ahead > need && lim_.reserve->Promise(fd_, ahead, limit_.keep_free)) {
      claimed_ += ahead;
      return true;
    }
    if (!lim_.reserve->Promise(fd_, need, limit_.keep_free)) return false;
    claimed_ += need;
    return true;
  }
  // Written bytes are counted by the file system itself.
  void Wrote(uint64_t n) {
    const uint64_t promised = claimed_ > got_ ? std::min(n, claimed_ - got_) : 0;
    if (promised) lim_.reserve->Settle(promised);
  }
  // The body is complete or dropped: what it was promised beyond its bytes
  // goes back.
  void SettleRest() {
    if (claimed_ > got_) lim_.reserve->Settle(claimed_ - got_);
    claimed_ = got_;
  }
  bool Spill() {
    fd_ = OpenTempFile(lim_.temp_dir);
    if (fd_ < 0 || !WriteAll(fd_, mem_)) {
      logging::Error("http: request body: no temporary file", {{"errno", static_cast<int64_t>(errno)}});
      refusal = 500;
      return false;
    }
    mem_.clear();
    mem_.shrink_to_fit();
    if (res_.bytes) lim_.budget->Give(res_.bytes);
    res_.bytes = 0;
    return true;
  }
  size_t Append(beast::string_view piece, beast::error_code& ec) {
    std::string_view data(piece.data(), piece.size());
    bool cut_here = false;
    if (got_ + data.size() > limit_.max) {
      if (!limit_.cut) {
        Fail(ec, 413);
        return 0;
      }
      data = data.substr(0, limit_.max - got_);
      cut_here = true;
    }
    if (fd_ < 0 && mem_.size() + data.size() > lim_.memory_body && !Spill()) {
      ec = bhttp::error::bad_value;
      return 0;
    }
    if (fd_ >= 0) {
      if (!SpaceFor(data.size())) {
        Fail(ec, kNoSpace);
        return 0;
      }
      if (!WriteAll(fd_, data)) {
        logging::Error("http: request body: temporary file write failed", {{"errno", static_cast<int64_t>(errno)}});
        Fail(ec, 500);
        return 0;
      }
      Wrote(data.size());
    } else {
      if (!Reserve(mem_.size() + data.size())) {
        Fail(ec, 503);
        return 0;
      }
      mem_.append(data);
    }
    got_ += data.size();
    if (cut_here) {
      cut_done = true;
      ec = bhttp::error::body_limit;  // stops the parser; the request is served as cut
    }
    return data.size();
  }

  void on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v,
                       beast::error_code& ec) override {
    if (m.size() > kMaxMethod) return Fail(ec, 400);
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = bhttp::error::bad_version;
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override {
    if (!in_trailer_) {
      if (headers.size() >= lim_.max_fields) return Fail(ec, 431);
      headers.Add(std::string_view(name.data(), name.size()), std::string(value.data(), value.size()));
      return;
    }
    // Trailer fields are checked and dropped.
    if (++trailer_fields_ > lim_.max_fields) return Fail(ec, 400);
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return Append(body, ec); }
  void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code&) override {
    if (size == 0) in_trailer_ = true;
  }
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return Append(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  Limits lim_;
  BodyLimit limit_;
  Reservation res_;
  std::string mem_;
  int fd_ = -1;
  uint64_t got_ = 0;
  uint64_t body_end_ = UINT64_MAX;  // the declared length
  uint64_t claimed_ = 0;  // bytes of the body promised by the ledger (as counted by got_)
  bool in_trailer_ = false;
  uint32_t trailer_fields_ = 0;
};

// A bare answer of the server itself: the status text and a line feed.
http::Handler RefusalHandler(int status) {
  return [status](http::ResponseWriter& w, http::Request&) {
    std::string_view text = http::StatusText(status);
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    if (status == 503) w.header().Set("Retry-After", "1");
    w.WriteHeader(status);
    (void)w.Write(std::string(text) + "\n");
  };
}

std::string RefusalBytes(const http::Response& r) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, http::StatusText(r.status));
  for (const auto& [name, value] : r.headers.fields()) {
    if (http::EqualFold(name, "Content-Length") || http::EqualFold(name, "Connection") ||
        http::EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    AppendSafe(&out, name);
    out.append(": ");
    AppendSafe(&out, value);
    out.append("\r\n");
  }
  out.append(fmt::format("Connection: close\r\nContent-Length: {}\r\n\r\n", r.body.size()));
  out.append(r.body);
  return out;
}

}  // namespace

bool BodyBudget::Take(uint64_t n) {
  uint64_t used = used_.load();
  do {
    if (used + n > cap_ || used + n < used) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

void BodyBudget::Give(uint64_t n) { used_.fetch_sub(n); }

SpoolReserve::SpoolReserve(FreeSpace free_space) : free_space_(std::move(free_space)) {
  if (!free_space_) {
    free_space_ = [](int fd, uint64_t* avail) {
      struct statvfs st {};
      if (::fstatvfs(fd, &st) != 0) return false;
      *avail = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
      return true;
    };
  }
}

bool SpoolReserve::Promise(int fd, uint64_t n, uint64_t keep_free) {
  std::lock_guard lock(mu_);
  uint64_t avail = 0;
  if (free_space_(fd, &avail)) {
    // Free bytes already promised to bodies not yet written are not free.
    if (avail < keep_free || avail - keep_free < promised_ || avail - keep_free - promised_ < n) return false;
  }
  promised_ += n;
  return true;
}

void SpoolReserve::Settle(uint64_t n) {
  std::lock_guard lock(mu_);
  promised_ -= std::min(n, promised_);
}

uint64_t SpoolReserve::promised() const {
  std::lock_guard lock(mu_);
  return promised_;
}

std::shared_ptr<SpoolReserve> SpoolReserve::Process() {
  static const std::shared_ptr<SpoolReserve> reserve = std::make_shared<SpoolReserve>();
  return reserve;
}

std::shared_ptr<BodyBudget> BodyBudget::Process() {
  static const std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(uint64_t{256} << 20);
  return budget;
}

struct Server::Impl {
  Options opts;
  http::Handler handler;
  // Wrapped answers for 400, 413, 431, 500, 503, 505 and 413 for want of
  // free space.
  http::Handler refusals[7];
  // The connection counts and the list of upgraded connections come before
  // the I/O context: connections held by its pending operations give their
  // counts back, and leave the list, when it is destroyed.
  // Upgraded WebSocket connections, closed at shutdown.
  std::mutex ws_mu;
  std::condition_variable ws_cv;
  std::map<const void*, std::weak_ptr<struct WsConn>> sockets;
  // Sockets open, those taken over by handlers included.
  std::atomic<int64_t> open_conns{0};
  // Open connections by peer address, where a cap applies.
  std::mutex addr_mu;
  std::map<std::string, int, std::less<>> per_address;
  // Counts a connection of `addr`; false (counting nothing) at the cap.
  bool TakeAddress(const std::string& addr) {
    std::lock_guard lock(addr_mu);
    int& n = per_address[addr];
    if (n >= opts.max_conns_per_address) {
      if (n == 0) per_address.erase(addr);
      return false;
    }
    ++n;
    return true;
  }
  void GiveAddress(const std::string& addr) {
    std::lock_guard lock(addr_mu);
    auto it = per_address.find(addr);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
  }
  net::io_context ioc;
  // Keeps the I/O threads running while handlers may still post writes.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> io_threads;
  WorkerPool workers;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> in_flight{0};
  std::atomic<int64_t> rejected{0};
  bool started = false;
  bool stopped = false;
  // The parent of every request's context; a shutdown that gives up on the
  // running requests cancels it.
  std::pair<Context, CancelFunc> requests = WithCancel(Context::Background());


  std::mutex mu;  // guards conns
  std::condition_variable idle_cv;
  std::set<std::shared_ptr<struct Conn>> conns;

  const http::Handler& Refusal(int status) {
    switch (status) {
      case 413: return refusals[1];
      case 431: return refusals[2];
      case 500: return refusals[3];
      case 503: return refusals[4];
      case 505: return refusals[5];
      case kNoSpace: return refusals[6];
      default: return refusals[0];
    }
  }
  BodyLimit LimitFor(std::string_view method, std::string_view target) const {
    if (opts.body_limit) return opts.body_limit(method, target);
    return BodyLimit{.max = opts.max_body_bytes};
  }
  void Accept(tcp::acceptor& acc);
  void Remove(const std::shared_ptr<struct Conn>& c);
};

// One connection. Its socket is used on its strand only, with one exception:
// the write side while a handler runs.
//
// Who writes: from Dispatch until the answer is complete the handler's
// thread owns the write side; the strand meanwhile only watches for input
// (and takes in a pipelined next request) and sends nothing. A streamed
// answer, a refusal, an interim answer and every answer that closes the
// connection are written by the strand (the handler's thread waits for its
// pieces). A whole answer on a kept-alive connection is sent by the handler's
// thread itself, without blocking, straight to the descriptor: never through
// the socket object, and under send_mu, which Close also takes, so the
// descriptor cannot be closed (and reused) in between. Whatever does not fit
// into the socket at once goes to the strand to finish with a bound.
//
// How the strand learns that a directly sent answer went out: the handler's
// thread marks kAnswered in `handback`, and the strand marks kStrandWaits
// once it would not look on its own (it stopped watching, or holds
// pipelined bytes). Whoever marks second takes the connection back: the
// handler's thread by posting to the strand, the strand at once. Else the
// watch's next wake-up (the next request, or the peer leaving) finds
// kAnswered, so no thread is woken merely to hear that the answer is out;
// the idle timer keeps the idle timeout counted from the answer meanwhile.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(Server::Impl* srv, tcp::socket sock, std::string counted_address)
      : srv(srv),
        stream(std::move(sock)),
        fd(stream.socket().native_handle()),
        idle_timer(stream.get_executor()),
        counted_address(std::move(counted_address)) {
    srv->open_conns.fetch_add(1);
  }
  ~Conn() {
    srv->open_conns.fetch_sub(1);
    if (!counted_address.empty()) srv->GiveAddress(counted_address);
  }

  Server::Impl* srv;
  beast::tcp_stream stream;
  // The socket's descriptor, for the handler thread's direct send.
  const int fd;
  std::mutex send_mu;
  bool send_open = true;  // guarded by send_mu: the descriptor is still ours
  static constexpr uint8_t kAnswered = 1, kStrandWaits = 2;
  std::atomic<uint8_t> handback{0};
  // When the directly sent answer went out (steady clock, ns).
  std::atomic<int64_t> answered_at{0};
  // Strand only: a handler runs, or its direct answer awaits the take-back.
  bool handed_off = false;
  net::steady_timer idle_timer;
  bool idle_armed = false;  // strand only
  // The peer address counted against the per-address cap ("" when none).
  const std::string counted_address;
  beast::flat_buffer buf;
  std::optional<RequestParser> parser;
  bool header_done = false;
  bool busy = false;  // a request is being served (guarded by srv->mu)
  bool closed = false;
  // While a handler runs the socket is watched, so that the request's
  // context ends when the peer goes away.
  uint64_t watch_gen = 0;
  bool watching = false;
  std::function<void(Error)> cancel_request;
  // The peer's address, asked of the socket once per connection.
  std::optional<std::string> remote_text;
  const std::string& RemoteText() {
    if (!remote_text) {
      beast::error_code ec;
      auto remote = stream.socket().remote_endpoint(ec);
      remote_text = ec ? std::string() : EndpointText(remote);
    }
    return *remote_text;
  }

  // --- reading, on the strand ---

  // A new connection: the header section must be complete within the
  // header timeout counted from now.
  void Begin() {
    stream.expires_after(srv->opts.header_timeout);
    StartRequest();
  }

  // After an answer: the idle timeout until the next request's first byte,
  // then the header timeout.
  void ReadNext() {
    if (srv->stopping) return Close();
    if (buf.size() > 0) {
      stream.expires_after(srv->opts.header_timeout);
      return StartRequest();
    }
    // A large header section leaves no large buffer behind on an idle
    // connection.
    if (buf.capacity() > 4 * kReadPiece) buf.shrink_to_fit();
    stream.expires_after(srv->opts.idle_timeout);
    stream.async_read_some(buf.prepare(kReadPiece), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec || n == 0) return self->Close();
      self->buf.commit(n);
      self->stream.expires_after(self->srv->opts.header_timeout);
      self->StartRequest();
    });
  }

  void StartRequest() {
    parser.emplace(RequestParser::Limits{
        .max_fields = srv->opts.max_header_fields,
        .memory_body = srv->opts.memory_body_bytes,
        .budget = srv->opts.body_budget ? srv->opts.body_budget : BodyBudget::Process(),
        .temp_dir = srv->opts.temp_dir,
        .reserve = srv->opts.spool_reserve ? srv->opts.spool_reserve : SpoolReserve::Process(),
    });
    parser->header_limit(srv->opts.max_header_bytes);
    parser->body_limit(boost::none);
    header_done = false;
    Parse();
  }

  void ReadMore() {
    stream.async_read_some(buf.prepare(kReadPiece), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec || n == 0) return self->Close();  // gone, or out of time
      self->buf.commit(n);
      self->Parse();
    });
  }

  // Feeds what is buffered to the parser and acts on the outcome.
  void Parse() {
    // A read that completed with data after the connection was closed (at
    // shutdown, say) finds no parser any more.
    if (closed || !parser) return;
    try {
      RequestParser& p = *parser;
      while (true) {
        if (header_done && p.is_done()) return Dispatch();
        beast::error_code ec;
        size_t used = 0;
        // Past the header, the parser sees at most a header section's worth
        // at once, so that a chunk line or trailer cannot grow beyond it.
        const size_t window = header_done ? std::min<size_t>(buf.size(), srv->opts.max_header_bytes) : buf.size();
        if (window > 0) {
          used = p.put(net::buffer(buf.data().data(), window), ec);
          buf.consume(used);
        } else {
          ec = bhttp::error::need_more;
        }
        if (p.refusal) return Refuse(p.refusal);
        if (ec == bhttp::error::body_limit && p.cut_done) return Dispatch();
        if (ec == bhttp::error::header_limit) return Refuse(431);
        if (ec == bhttp::error::bad_version) return Refuse(505);
        if (ec && ec != bhttp::error::need_more) {
          logging::Debug("bad request", {{"reason", ec.message()}});
          return Refuse(400);
        }
        if (!header_done && p.is_header_done()) {
          header_done = true;
          if (!OnHeader()) return;
          continue;
        }
        if (p.is_done()) return Dispatch();
        if (used > 0 && buf.size() > 0) continue;
        // A chunk line or the trailer beyond the size of a header section.
        if (header_done && used == 0 && window >= srv->opts.max_header_bytes) return Refuse(400);
        return ReadMore();
      }
    } catch (const std::exception& e) {
      logging::Error("http: reading a request failed", {{"what", e.what()}});
      Close();
    }
  }

  // Checks the header section and prepares for the body; false when the
  // request was refused or an interim answer is on its way.
  bool OnHeader() {
    RequestParser& p = *parser;
    // One Host; HTTP/1.1 requires it.
    size_t hosts = 0;
    size_t codings = 0;
    bool chunked_only = true;
    for (const auto& [name, value] : p.headers.fields()) {
      if (http::EqualFold(name, "Host")) ++hosts;
      if (http::EqualFold(name, "Transfer-Encoding")) {
        ++codings;
        chunked_only = chunked_only && http::EqualFold(TrimSpace(value), "chunked");
      }
    }
    if (hosts > 1 || (hosts == 0 && p.version >= 11)) return Refuse(400), false;
    // Any coding but chunked alone leaves the body's end unknown.
    if (codings > 1 || !chunked_only) return Refuse(400), false;
    if (p.is_done()) return true;
    BodyLimit limit = srv->LimitFor(p.method, p.target);
    auto cl = p.content_length();
    if (cl && *cl > limit.max && !limit.cut) return Refuse(413), false;
    // A large body waits for the gate's word on the header section.
    const uint64_t above = srv->opts.gate_body_above;
    if (srv->opts.body_gate && limit.max > above && (!cl || *cl > above)) return RunGate(limit), false;
    return PrepareBody(limit);
  }

  // Prepares the parser for the body; false when the request was refused
  // or an interim answer is on its way.
  bool PrepareBody(BodyLimit limit) {
    RequestParser& p = *parser;
    if (!p.StartBody(limit)) return Refuse(p.refusal), false;
    p.eager(true);
    stream.expires_after(srv->opts.io_timeout);
    if (http::EqualFold(TrimSpace(p.headers.Get("Expect")), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->Parse();
      });
      return false;
    }
    return true;
  }

  // Runs the body gate on a handler thread; the connection reads nothing
  // meanwhile.
  void RunGate(BodyLimit limit) {
    auto made = http::Request::Make(parser->method, parser->target);
    if (!made.ok()) return Refuse(400);
    auto req = std::make_shared<http::Request>(std::move(*made));
    req->headers = parser->headers;
    if (req->host.empty()) req->host = std::string(TrimSpace(req->headers.Get("Host")));
    req->remote_addr = RemoteText();
    stream.expires_never();
    auto self = shared_from_this();
    bool posted = srv->workers.TryPost([self, req, limit] {
      auto [ctx, cancel] = WithCancel(self->srv->requests.first);
      req->ctx = ctx;
      auto rec = std::make_shared<http::Recorder>();
      try {
        self->srv->opts.body_gate(*rec, *req);
      } catch (const std::exception& e) {
        logging::Error("http body gate threw", {{"what", e.what()}});
        rec = std::make_shared<http::Recorder>();
        rec->WriteHeader(500);
      }
      cancel();
      req->ctx = Context::Background();
      net::post(self->stream.get_executor(), [self, rec, limit] { self->OnGated(*rec, limit); });
    });
    if (!posted) Refuse(503);
  }
  void OnGated(const http::Recorder& rec, BodyLimit limit) {
    if (closed || !parser) return;
    try {
      if (rec.wrote_header()) {
        // The gate's answer, logged like every refusal of the server.
        http::Handler replay = [&rec](http::ResponseWriter& w, http::Request&) {
          for (const auto& [name, value] : rec.response().headers.fields()) w.header().Add(name, value);
          w.WriteHeader(rec.response().status);
          if (!rec.response().body.empty()) (void)w.Write(rec.response().body);
        };
        if (srv->opts.wrap_refusals) replay = srv->opts.wrap_refusals(std::move(replay));
        return RefuseWith(replay);
      }
      stream.expires_after(srv->opts.io_timeout);
      if (PrepareBody(limit)) Parse();
    } catch (const std::exception& e) {
      logging::Error("http: reading a request failed", {{"what", e.what()}});
      Close();
    }
  }

  // An answer of the server itself, then close.
  void Refuse(int status) { RefuseWith(srv->Refusal(status)); }
  void RefuseWith(const http::Handler& answer) {
    try {
      http::Request req;
      if (parser) {
        auto made = http::Request::Make(parser->method, parser->target);
        if (made.ok()) req = std::move(*made);
        req.method = parser->method;
        req.target = parser->target;
        req.headers = std::move(parser->headers);
      }
      parser.reset();
      req.remote_addr = RemoteText();
      http::Recorder rec;
      answer(rec, req);
      auto msg = std::make_shared<std::string>(RefusalBytes(rec.response()));
      stream.expires_after(srv->opts.io_timeout);
      net::async_write(stream, net::buffer(*msg),
                       [self = shared_from_this(), msg](beast::error_code ec, size_t) {
                         if (ec) return self->Close();
                         self->Linger();
                       });
    } catch (const std::exception& e) {
      logging::Error("http: refusing a request failed", {{"what", e.what()}});
      Close();
    }
  }

  // After a refusal: stop sending and drop what the peer still sends for a
  // moment, so that it reads the answer instead of a reset.
  void Linger() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::milliseconds(500));
    Drain(256 * 1024);
  }
  void Drain(size_t left) {
    buf.clear();
    stream.async_read_some(buf.prepare(kReadPiece), [self = shared_from_this(), left](beast::error_code ec, size_t n) {
      if (ec || n == 0 || n >= left) return self->Close();
      self->Drain(left - n);
    });
  }

  void Close() {
    if (closed) return;
    closed = true;
    handed_off = false;
    idle_timer.cancel();
    beast::error_code ec;
    {
      std::lock_guard lock(send_mu);
      send_open = false;
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream.socket().close(ec);
    }
    parser.reset();
    srv->Remove(shared_from_this());
  }

  // --- watching the peer while a handler runs ---

  void StartWatch(std::function<void(Error)> cancel) {
    cancel_request = std::move(cancel);
    watching = true;
    Watch(++watch_gen);
  }
  void StopWatch() {
    watching = false;
    ++watch_gen;
    cancel_request = nullptr;
  }
  void Watch(uint64_t gen) {
    stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), gen](beast::error_code ec) {
      self->OnReadable(gen, ec);
    });
  }
  void OnReadable(uint64_t gen, beast::error_code ec) {
    if (gen != watch_gen || !watching) return;
    // The answer went out directly: whatever woke the watch is the next
    // request's (or the peer's end), read as usual.
    if (handback.load(std::memory_order_acquire) & kAnswered) return StrandWaits();
    OnWatched(gen, ec);
    if (!watching || buf.size() > 0) StrandWaits();
  }
  void OnWatched(uint64_t gen, beast::error_code ec) {
    if (ec) return PeerGone();
    const int fd = stream.socket().native_handle();
    char probe;
    ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    // The end of the peer's input only ends reading (it may still wait for
    // the answer); no next request can come.
    if (n == 0) return PeerDone();
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return PeerGone();
      return Watch(gen);
    }
    // The next request arrives early: keep it for later.
    if (buf.size() >= kMaxPipelined) {
      watching = false;
      return;
    }
    auto space = buf.prepare(4096);
    ssize_t k = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
    if (k == 0) return PeerDone();
    if (k > 0) buf.commit(static_cast<size_t>(k));
    Watch(gen);
  }
  // A reset: nobody waits for the answer any more.
  void PeerGone() {
    watching = false;
    if (cancel_request) cancel_request(http::ErrClientClosed);
  }
  void PeerDone() { watching = false; }

  // --- handing the connection back after a handler ---

  // The strand will not notice a direct answer on its own from here on.
  void StrandWaits() {
    const uint8_t was = handback.fetch_or(kStrandWaits, std::memory_order_acq_rel);
    if ((was & kAnswered) && !(was & kStrandWaits)) TakeBack();
  }
  // On a handler thread, after the whole answer went out directly.
  void Answered() {
    {
      std::lock_guard lock(srv->mu);
      busy = false;
    }
    srv->idle_cv.notify_all();
    answered_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    const uint8_t was = handback.fetch_or(kAnswered, std::memory_order_acq_rel);
    if (was & kStrandWaits) net::post(stream.get_executor(), [self = shared_from_this()] { self->TakeBack(); });
  }
  // The strand reads the next request after a direct answer.
  void TakeBack() {
    StopWatch();
    if (closed || !handed_off) return;
    handed_off = false;
    if (srv->stopping) return Linger();
    ReadNext();
  }
  // While a handler runs (and after its direct answer) the connection has
  // no stream timeout; this timer ends it once idle_timeout has passed
  // since a direct answer with no next request. Armed at most once at a
  // time; it looks again while the handler still runs.
  void ArmIdle(std::chrono::steady_clock::time_point at) {
    if (idle_armed) return;
    idle_armed = true;
    idle_timer.expires_at(at);
    idle_timer.async_wait([self = shared_from_this()](beast::error_code ec) { self->OnIdleTimer(ec); });
  }
  void OnIdleTimer(beast::error_code ec) {
    idle_armed = false;
    if (ec || closed || !handed_off) return;
    const auto now = std::chrono::steady_clock::now();
    if (!(handback.load(std::memory_order_acquire) & kAnswered)) return ArmIdle(now + srv->opts.idle_timeout);
    const auto sent = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(answered_at.load(std::memory_order_relaxed)));
    const auto until = sent + srv->opts.idle_timeout;
    if (now >= until) return Close();
    ArmIdle(until);
  }
  // On a handler thread: sends the whole of `out` without blocking; false
  // with the unsent rest left in `out` (for the strand to finish).
  bool SendDirect(std::string* out) {
    size_t sent = 0;
    {
      std::lock_guard lock(send_mu);
      if (!send_open) return false;
      while (sent < out->size()) {
        ssize_t n = ::send(fd, out->data() + sent, out->size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // full, or failed: the strand's write finishes it or fails as well
      }
    }
    if (sent < out->size()) {
      out->erase(0, sent);
      return false;
    }
    Answered();
    return true;
  }

  // --- serving ---

  void Dispatch();
};

// The response writer handed to handlers. Runs on a worker; every socket
// write goes to the connection's strand and is waited for.
class ConnWriter : public http::ResponseWriter {
 public:
  // `on_io_thread`: the handler runs on the connection's own I/O thread, so
  // nothing may wait for a write: the whole answer goes out after it.
  // `cancel` ends the request's context when a write fails.
  ConnWriter(std::shared_ptr<Conn> c, bool head, bool keep_alive, bool http10, bool on_io_thread = false,
             std::function<void(Error)> cancel = nullptr)
      : c_(std::move(c)),
        head_(head),
        keep_alive_(keep_alive),
        http10_(http10),
        on_io_thread_(on_io_thread),
        cancel_(std::move(cancel)) {}

  http::Headers& header() override { return headers_; }

  void WriteHeader(int status) override {
    if (wrote_header_) return;
    if (status < 100 || status > 999) status = 500;
    if (status >= 100 && status < 200 && status != 101) {
      // Interim answers are not supported by handlers; ignore them.
      return;
    }
    wrote_header_ = true;
    status_ = status;
    sent_headers_ = headers_;
  }

  Error Write(std::string_view data) override {
    if (!wrote_header_) WriteHeader(200);
    if (failed_) return failed_;
    if (head_) head_bytes_ += data.size();
    if (head_ || !BodyAllowed(status_)) return {};
    body_.append(data);
    if (body_.size() >= kBuffer && !on_io_thread_) return StreamOut();
    return {};
  }

  Error Flush() override {
    if (!wrote_header_) WriteHeader(200);
    if (failed_) return failed_;
    if (on_io_thread_) return {};
    return StreamOut();
  }

  // Completes the answer: the bytes still to send go to *out (the caller
  // writes them without waiting); returns whether the connection may be
  // reused afterwards.
  bool Finish(std::string* out_bytes) {
    if (hijacked_) return false;
    if (!wrote_header_) WriteHeader(200);
    if (failed_) return false;
    std::string& out = *out_bytes;
    if (!streaming_) {
      Head(&out, /*chunked=*/false);
      out.append(body_);
      body_.clear();
    } else if (chunked_) {
      AppendChunk(&out);
      out.append("0\r\n\r\n");
    } else {
      out.swap(body_);
    }
    if (streaming_ && !chunked_ && !has_length_) return false;  // end of body is the end of the connection
    return keep_alive_ && !close_;
  }

  void Abort() override {
    if (!failed_) failed_ = Error::New("http: answer abandoned");
  }
  bool failed() const { return static_cast<bool>(failed_); }
  bool hijacked() const { return hijacked_; }
  // Pieces of the answer went out before it was complete.
  bool streamed() const { return streaming_; }
  void ForceClose() { close_ = true; }

  Result<std::unique_ptr<http::RawConn>> Hijack() override;
  Result<std::shared_ptr<http::WebSocket>> Upgrade(const http::Request& req, const http::WebSocketOptions& o) override;

 private:
  static constexpr size_t kBuffer = 64 * 1024;

  void Head(std::string* out, bool chunked) {
    out->reserve(256 + body_.size());
    std::string_view text = http::StatusText(status_);
    out->append(fmt::format("HTTP/1.1 {} {}\r\n", status_, text));
    bool has_type = false, has_date = false;
    for (const auto& [name, value] : sent_headers_.fields()) {
      if (http::EqualFold(name, "Content-Length") || http::EqualFold(name, "Transfer-Encoding") ||
          http::EqualFold(name, "Connection")) {
        continue;
      }
      has_type = has_type || http::EqualFold(name, "Content-Type");
      has_date = has_date || http::EqualFold(name, "Date");
      AppendSafe(out, name);
      out->append(": ");
      AppendSafe(out, value);
      out->append("\r\n");
    }
    if (!has_date) {
      out->append("Date: ");
      out->append(DateHeader());
      out->append("\r\n");
    }
    if (BodyAllowed(status_)) {
      if (!has_type && !body_.empty()) {
        out->append("Content-Type: ");
        out->append(http::SniffContentType(body_));
        out->append("\r\n");
      }
      if (chunked) {
        out->append("Transfer-Encoding: chunked\r\n");
      } else if (!streaming_ && head_) {
        // The length a GET would have: as the handler declared it, else
        // what it wrote.
        const std::string* declared = sent_headers_.Find("Content-Length");
        out->append("Content-Length: ");
        if (declared) AppendSafe(out, *declared);
        else out->append(std::to_string(head_bytes_));
        out->append("\r\n");
      } else if (!streaming_) {
        out->append(fmt::format("Content-Length: {}\r\n", body_.size()));
      } else if (has_length_) {
        out->append("Content-Length: ");
        AppendSafe(out, declared_length_);
        out->append("\r\n");
      }
    }
    if (!keep_alive_ || close_) out->append("Connection: close\r\n");
    out->append("\r\n");
  }


  void AppendChunk(std::string* out) {
    if (body_.empty()) return;
    out->append(fmt::format("{:x}\r\n", body_.size()));
    out->append(body_);
    out->append("\r\n");
    body_.clear();
  }

  Error StreamOut() {
    std::string out;
    if (!streaming_) {
      streaming_ = true;
      const std::string* len = sent_headers_.Find("Content-Length");
      has_length_ = len != nullptr && BodyAllowed(status_);
      if (has_length_) declared_length_ = *len;
      chunked_ = !has_length_ && !http10_ && BodyAllowed(status_) && !head_;
      if (!chunked_ && !has_length_) close_ = true;
      Head(&out, chunked_);
    }
    if (chunked_) AppendChunk(&out);
    else {
      out.append(body_);
      body_.clear();
    }
    if (out.empty()) return {};
    return Send(std::move(out));
  }

  // Writes on the strand and waits for the result.
  Error Send(std::string data) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    auto msg = std::make_shared<std::string>(std::move(data));
    auto c = c_;
    net::post(c->stream.get_executor(), [c, msg, done] {
      c->stream.expires_after(c->srv->opts.io_timeout);
      net::async_write(c->stream, net::buffer(*msg),
                       [msg, done](beast::error_code ec, size_t) { done->set_value(ec); });
    });
    beast::error_code ec = fut.get();
    if (ec) {
      failed_ = Errorf("http: write: {}", ec.message());
      if (cancel_) cancel_(http::ErrClientClosed);
    }
    return failed_;
  }

  std::shared_ptr<Conn> c_;
  bool head_, keep_alive_, http10_, on_io_thread_;
  std::function<void(Error)> cancel_;
  http::Headers headers_, sent_headers_;
  bool wrote_header_ = false;
  int status_ = 200;
  std::string body_;
  size_t head_bytes_ = 0;
  bool streaming_ = false, chunked_ = false, has_length_ = false, close_ = false;
  std::string declared_length_;
  Error failed_;
  bool hijacked_ = false;
};

// A connection handed over by its handler. Operations run on the
// connection's strand; the calling thread waits for them.
class HijackedConn : public http::RawConn {
 public:
  explicit HijackedConn(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  ~HijackedConn() override { Close(); }

  Result<size_t> Read(const Context& ctx, char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    auto done = std::make_shared<std::promise<std::pair<beast::error_code, size_t>>>();
    auto fut = done->get_future();
    auto c = c_;
    net::post(c->stream.get_executor(), [c, buf, n, done] {
      if (c->buf.size() > 0) {
        size_t k = net::buffer_copy(net::buffer(buf, n), c->buf.data());
        c->buf.consume(k);
        done->set_value({beast::error_code(), k});
        return;
      }
      c->stream.expires_never();
      c->stream.async_read_some(net::buffer(buf, n), [done](beast::error_code ec, size_t k) {
        done->set_value({ec, k});
      });
    });
    auto reg = ctx.OnCancel([c](const Error&) { net::post(c->stream.get_executor(), [c] { c->stream.cancel(); }); });
    auto [ec, k] = fut.get();
    if (ctx.Done()) return ctx.Err();
    if (ec == net::error::eof) return size_t{0};
    if (ec) return Errorf("http: read: {}", ec.message());
    return k;
  }

  Error Write(const Context& ctx, std::string_view data) override {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    auto c = c_;
    net::post(c->stream.get_executor(), [c, data, done] {
      c->stream.expires_never();
      net::async_write(c->stream, net::buffer(data.data(), data.size()),
                       [done](beast::error_code ec, size_t) { done->set_value(ec); });
    });
    auto reg = ctx.OnCancel([c](const Error&) { net::post(c->stream.get_executor(), [c] { c->stream.cancel(); }); });
    beast::error_code ec = fut.get();
    if (ctx.Done()) return ctx.Err();
    if (ec) return Errorf("http: write: {}", ec.message());
    return {};
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    auto c = c_;
    net::post(c->stream.get_executor(), [c] { c->Close(); });
  }

 private:
  std::shared_ptr<Conn> c_;
  std::atomic<bool> closed_{false};
};

Result<std::unique_ptr<http::RawConn>> ConnWriter::Hijack() {
  if (hijacked_ || streaming_ || failed_ || on_io_thread_) return http::ErrNotSupported;
  hijacked_ = true;
  // The connection leaves the server's books: shutdown does not wait for it,
  // and its handler no longer takes a place in the pool.
  c_->srv->Remove(c_);
  c_->srv->workers.Release();
  auto c = c_;
  net::post(c->stream.get_executor(), [c] {
    c->StopWatch();
    c->handed_off = false;
    c->idle_timer.cancel();
  });
  return std::unique_ptr<http::RawConn>(new HijackedConn(c_));
}

namespace websocket = boost::beast::websocket;

// An upgraded connection. Every operation runs on the connection's strand;
// Send and Close may be called from any thread.
struct WsConn : http::WebSocket, std::enable_shared_from_this<WsConn> {
  WsConn(Server::Impl* srv, beast::tcp_stream stream, const http::WebSocketOptions& o)
      : srv(srv), ws(std::move(stream)), opts(o), piece(o.read_buffer < 512 ? 512 : o.read_buffer) {}
  // A paced reader waiting for Resume holds no operation: when its owner
  // lets go of it there, it leaves the server's list here.
  ~WsConn() override {
    if (ended) return;
    {
      std::lock_guard lock(srv->ws_mu);
      srv->sockets.erase(this);
    }
    srv->ws_cv.notify_all();
  }

  Server::Impl* srv;
  websocket::stream<beast::tcp_stream> ws;
  http::WebSocketOptions opts;
  std::vector<char> piece;
  std::string message;  // the message being read
  std::function<void(std::string, Kind)> on_message;  // strand only
  bool paced = false;  // strand only
  bool held = false;  // strand only: a paced reader waiting for Resume
  std::mutex close_mu;  // guards on_close and finished
  std::function<void()> on_close;
  bool finished = false;
  std::deque<std::pair<std::string, Kind>> queue;  // strand only
  // Unsent messages' sizes, counted when sent from any thread: the backlog
  // beyond the largest is what the byte limit holds; their number is what
  // the message limit holds.
  std::mutex queued_mu;
  uint64_t queued = 0;                // guarded by queued_mu
  std::multiset<uint64_t> unsent;     // guarded by queued_mu
  std::atomic<bool> closing{false};
  bool writing = false;
  bool ended = false;
  std::optional<websocket::close_reason> close_after;

  void Start(Handlers h) override {
    std::function<void()> now;
    {
      std::lock_guard lock(close_mu);
      if (finished) now = std::move(h.on_close);
      else on_close = std::move(h.on_close);
    }
    // Ended before it started (the server stopping): told at once, since
    // the I/O threads may be gone.
    if (now) return now();
    std::function<void(std::string, Kind)> m = std::move(h.on_frame);
    if (!m && h.on_message) m = [fn = std::move(h.on_message)](std::string msg, Kind) { fn(std::move(msg)); };
    net::post(ws.get_executor(), [self = shared_from_this(), m = std::move(m), paced = h.paced]() mutable {
      if (self->ended) return;
      self->on_message = std::move(m);
      self->paced = paced;
      self->Read();
    });
  }

  bool Send(std::string message, Kind kind) override {
    if (closing.load()) return false;
    const uint64_t n = message.size();
    bool over = false;
    {
      std::lock_guard lock(queued_mu);
      const uint64_t largest = unsent.empty() ? n : std::max(n, *unsent.rbegin());
      over = queued + n - largest > opts.max_queued ||
             (opts.max_queued_messages > 0 && unsent.size() + 1 > opts.max_queued_messages);
      if (!over) {
        queued += n;
        unsent.insert(n);
      }
    }
    if (over) {
      // The peer does not keep up: drop it rather than hold its backlog.
      closing.store(true);
      net::post(ws.get_executor(), [self = shared_from_this()] { self->End(); });
      return false;
    }
    net::post(ws.get_executor(), [self = shared_from_this(), m = std::move(message), kind]() mutable {
      if (self->ended) return;
      self->queue.emplace_back(std::move(m), kind);
      self->Pump();
    });
    return true;
  }

  void Resume() override {
    net::post(ws.get_executor(), [self = shared_from_this()] {
      if (self->ended || !self->held) return;
      self->held = false;
      self->Read();
    });
  }

  // Drops what is queued and closes at once (on the strand).
  void CloseNow(uint16_t code, std::string reason) {
    closing.store(true);
    if (ended) return;
    while (queue.size() > (writing ? 1u : 0u)) {
      Unqueue(queue.back().first.size());
      queue.pop_back();
    }
    websocket::close_reason cr(code);
    cr.reason = std::move(reason);
    close_after = cr;
    Pump();
  }

  void Close(uint16_t code, std::string reason) override {
    if (closing.exchange(true)) return;
    net::post(ws.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      if (self->ended) return;
      websocket::close_reason cr(code);
      cr.reason = reason.substr(0, 123);
      self->close_after = cr;
      self->Pump();
    });
  }

  // Accepts the handshake; runs on the strand.
  void Accept(std::shared_ptr<bhttp::request<bhttp::empty_body>> req, std::shared_ptr<std::promise<beast::error_code>> done) {
    ws.read_message_max(0);  // counted by Read
    ws.auto_fragment(false);
    ws.write_buffer_bytes(opts.write_buffer < 8 ? 8 : opts.write_buffer);
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(opts.ping_after * 2);
    t.keep_alive_pings = true;
    ws.set_option(t);
    ws.binary(true);
    ws.async_accept(*req, [self = shared_from_this(), req, done](beast::error_code ec) {
      if (ec) self->End();
      done->set_value(ec);
    });
  }

  // Reads piece by piece and counts the message itself: a message over
  // the limit is answered with the close handshake (which reads and drops
  // the rest), so the peer sees the code rather than a reset connection.
  void Read() {
    ws.async_read_some(net::buffer(piece), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->End();
      if (self->message.size() + n > self->opts.max_message) {
        self->message.clear();
        self->CloseNow(1009, "message too big");
        return;
      }
      self->message.append(self->piece.data(), n);
      if (!self->ws.is_message_done()) return self->Read();
      std::string msg = std::move(self->message);
      self->message.clear();
      const Kind kind = self->ws.got_text() ? Kind::kText : Kind::kBinary;
      if (self->on_message && !self->closing.load()) {
        try {
          self->on_message(std::move(msg), kind);
        } catch (const std::exception& e) {
          logging::Error("websocket: message handler threw", {{"what", e.what()}});
          return self->End();
        }
        if (self->paced) {
          self->held = true;
          return;
        }
      }
      self->Read();
    });
  }

  void Unqueue(uint64_t n) {
    std::lock_guard lock(queued_mu);
    queued -= std::min(n, queued);
    if (auto it = unsent.find(n); it != unsent.end()) unsent.erase(it);
  }

  void Pump() {
    if (ended || writing) return;
    if (!queue.empty()) {
      writing = true;
      ws.text(queue.front().second == Kind::kText);
      ws.async_write(net::buffer(queue.front().first), [self = shared_from_this()](beast::error_code ec, size_t) {
        self->writing = false;
        self->Unqueue(self->queue.front().first.size());
        self->queue.pop_front();
        if (ec) return self->End();
        self->Pump();
      });
      return;
    }
    if (close_after) {
      writing = true;
      auto cr = *close_after;
      close_after.reset();
      ws.async_close(cr, [self = shared_from_this()](beast::error_code) {
        self->writing = false;
        self->End();
      });
    }
  }

  // Ends the connection once: the socket closes (pending operations finish
  // with an error) and the owner hears of it.
  void End() {
    if (ended) return;
    ended = true;
    closing.store(true);
    beast::error_code ec;
    ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
    ws.next_layer().socket().close(ec);
    Notify();
    {
      std::lock_guard lock(srv->ws_mu);
      srv->sockets.erase(this);
    }
    srv->ws_cv.notify_all();
  }
  void Notify() {
    on_message = nullptr;
    std::function<void()> fn;
    {
      std::lock_guard lock(close_mu);
      finished = true;
      fn = std::move(on_close);
      on_close = nullptr;
    }
    if (!fn) return;
    try {
      fn();
    } catch (const std::exception& e) {
      logging::Error("websocket: close handler threw", {{"what", e.what()}});
    }
  }
};

namespace {

bool HeaderHasToken(const http::Headers& h, std::string_view name, std::string_view token) {
  for (std::string_view v : h.Values(name)) {
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view part = TrimSpace(v.substr(0, comma));
      if (http::EqualFold(part, token)) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

Result<std::shared_ptr<http::WebSocket>> ConnWriter::Upgrade(const http::Request& req, const http::WebSocketOptions& o) {
  if (hijacked_ || wrote_header_ || streaming_ || failed_ || on_io_thread_ || c_->srv->stopping) {
    return http::ErrNotSupported;
  }
  const http::Headers& h = req.headers;
  if (req.method != "GET" || !HeaderHasToken(h, "Connection", "upgrade") || !HeaderHasToken(h, "Upgrade", "websocket") ||
      TrimSpace(h.Get("Sec-WebSocket-Version")) != "13" || TrimSpace(h.Get("Sec-WebSocket-Key")).empty()) {
    return http::ErrNotWebSocket;
  }
  auto breq = std::make_shared<bhttp::request<bhttp::empty_body>>();
  breq->method_string(req.method);
  breq->target(req.target);
  breq->version(11);
  for (const auto& [name, value] : h.fields()) breq->insert(name, value);
  hijacked_ = true;
  c_->srv->Remove(c_);
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto fut = done->get_future();
  auto conn = std::make_shared<std::shared_ptr<WsConn>>();
  auto c = c_;
  net::post(c->stream.get_executor(), [c, conn, breq, done, o] {
    c->StopWatch();
    c->handed_off = false;
    c->idle_timer.cancel();
    {
      std::lock_guard lock(c->send_mu);
      c->send_open = false;  // the descriptor belongs to the WebSocket now
    }
    beast::error_code ec;
    c->stream.socket().cancel(ec);
    c->stream.expires_never();
    auto ws = std::make_shared<WsConn>(c->srv, std::move(c->stream), o);
    {
      std::lock_guard lock(c->srv->ws_mu);
      c->srv->sockets[ws.get()] = ws;
    }
    *conn = ws;
    c->closed = true;  // the socket lives on in the WebSocket
    ws->Accept(breq, done);
  });
  beast::error_code ec = fut.get();
  if (ec) return Errorf("http: websocket handshake: {}", ec.message());
  return std::shared_ptr<http::WebSocket>(*conn);
}

namespace {

// What the I/O thread hands to a worker: the request as read.
struct Job {
  std::string method, target;
  http::Headers headers;
  http::Body body;
  std::string remote_addr;
  bool keep_alive = true;
  bool http10 = false;
};

// Runs the handler for a request and completes its answer: the bytes still
// to send go to *out (*whole: all of the answer, nothing sent yet); returns
// whether the connection may be reused, or nullopt when the handler took
// the connection over.
std::optional<bool> Serve(const std::shared_ptr<Conn>& self, Job& job, const Context& ctx,
                          const std::function<void(Error)>& cancel, bool on_io_thread, std::string* out,
                          bool* whole = nullptr) {
  Server::Impl* srv = self->srv;
  ConnWriter w(self, job.method == "HEAD", job.keep_alive, job.http10, on_io_thread, cancel);
  if (srv->stopping) w.ForceClose();
  auto made = http::Request::Make(std::move(job.method), job.target);
  if (!made.ok()) {
    http::Request bare;
    bare.method = job.method;
    bare.target = std::move(job.target);
    bare.headers = std::move(job.headers);
    bare.remote_addr = std::move(job.remote_addr);
    srv->Refusal(400)(w, bare);
    w.ForceClose();
  } else {
    http::Request& req = *made;
    req.headers = std::move(job.headers);
    req.body = std::move(job.body);
    if (req.host.empty()) req.host = std::string(TrimSpace(req.headers.Get("Host")));
    req.remote_addr = std::move(job.remote_addr);
    req.ctx = ctx;
    try {
      srv->handler(w, req);
    } catch (const std::exception& e) {
      logging::Error("http handler threw", {{"method", req.method}, {"what", e.what()}});
      if (!w.failed()) {
        w.header().Set("Content-Type", "text/plain; charset=utf-8");
        w.WriteHeader(500);
      }
      w.ForceClose();
    }
  }
  cancel(Error());
  if (srv->stopping) w.ForceClose();
  bool reuse = w.Finish(out);
  if (whole) *whole = !w.streamed();
  srv->in_flight.fetch_sub(1);
  if (w.hijacked()) return std::nullopt;  // the connection belongs to the handler's socket now
  return reuse;
}

// Sends the rest of an answer; runs on the connection's strand.
void SendRest(const std::shared_ptr<Conn>& self, std::shared_ptr<std::string> out, bool reuse) {
  self->StopWatch();
  self->handed_off = false;
  auto done = [self, reuse](beast::error_code ec) {
    {
      std::lock_guard lock(self->srv->mu);
      self->busy = false;
    }
    self->srv->idle_cv.notify_all();
    if (ec) return self->Close();
    if (!reuse || self->srv->stopping) return self->Linger();
    self->ReadNext();
  };
  if (out->empty()) return done({});
  self->stream.expires_after(self->srv->opts.io_timeout);
  net::async_write(self->stream, net::buffer(*out), [out, done](beast::error_code ec, size_t) { done(ec); });
}

}  // namespace

void Conn::Dispatch() {
  auto job = std::make_shared<Job>();
  {
    RequestParser& p = *parser;
    job->method = std::move(p.method);
    job->target = std::move(p.target);
    job->headers = std::move(p.headers);
    job->body = p.TakeBody();
    // A cut body leaves the rest of the request unread.
    job->keep_alive = p.keep_alive() && !p.cut_done;
    job->http10 = p.version == 10;
  }
  job->remote_addr = RemoteText();
  auto [ctx, cancel] = WithCancelCause(srv->requests.first);
  {
    std::lock_guard lock(srv->mu);
    busy = true;
  }
  srv->in_flight.fetch_add(1);
  stream.expires_never();
  auto self = shared_from_this();
  parser.reset();
  if (srv->opts.answer_inline && srv->opts.answer_inline(job->method, job->target)) {
    auto out = std::make_shared<std::string>();
    if (auto reuse = Serve(self, *job, ctx, cancel, /*on_io_thread=*/true, out.get())) SendRest(self, out, *reuse);
    return;
  }
  // The write side is the handler thread's until it answers (see Conn).
  handed_off = true;
  handback.store(0, std::memory_order_relaxed);
  bool posted = srv->workers.TryPost([self, job, ctx = ctx, cancel = cancel] {
    auto out = std::make_shared<std::string>();
    bool whole = false;
    auto reuse = Serve(self, *job, ctx, cancel, /*on_io_thread=*/false, out.get(), &whole);
    if (!reuse) return;
    // A whole answer on a kept-alive connection goes out from here.
    if (*reuse && whole && !out->empty() && self->SendDirect(out.get())) return;
    net::post(self->stream.get_executor(), [self, out, reuse = *reuse] { SendRest(self, out, reuse); });
  });
  if (!posted) {
    handed_off = false;
    {
      std::lock_guard lock(srv->mu);
      busy = false;
    }
    srv->in_flight.fetch_sub(1);
    return Refuse(503);
  }
  StartWatch(cancel);
  ArmIdle(std::chrono::steady_clock::now() + srv->opts.idle_timeout);
  // A pipelined next request read with this one wakes nothing later.
  if (buf.size() > 0) StrandWaits();
}

void Server::Impl::Accept(tcp::acceptor& acc) {
  acc.async_accept(net::make_strand(ioc), [this, &acc](beast::error_code ec, tcp::socket sock) {
    if (ec) {
      if (stopping || !acc.is_open()) return;
      // Out of descriptors and the like: back off briefly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    if (open_conns.load() < std::max(1, opts.max_conns) && (counted.empty() || TakeAddress(counted))) {
      c = std::make_shared<Conn>(this, std::move(sock), std::move(counted));
      std::lock_guard lock(mu);
      conns.insert(c);
    }
    if (!c) {
      rejected.fetch_add(1);
      sock.close(ec);
      return Accept(acc);
    }
    c->stream.socket().set_option(tcp::no_delay(true), ec);
    net::post(c->stream.get_executor(), [c] { c->Begin(); });
    Accept(acc);
  });
}

void Server::Impl::Remove(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard lock(mu);
    conns.erase(c);
  }
  idle_cv.notify_all();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { (void)Shutdown(Context::Background()); }

Result<std::unique_ptr<Server>> Server::Listen(Options opts, http::Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->handler = std::move(handler);
  const int statuses[] = {400, 413, 431, 500, 503, 505, kNoSpace};
  Impl* raw = impl.get();
  for (int i = 0; i < 7; ++i) {
    http::Handler h = RefusalHandler(statuses[i]);
    if (statuses[i] == 413) {
      // A body beyond its limit: the problem document naming the limit.
      h = [raw](http::ResponseWriter& w, http::Request& req) {
        const uint64_t max = raw->LimitFor(req.method, req.target).max;
        (void)problem::WriteProblem(
            w, problem::Of(problem::kPayloadTooLarge, fmt::format("request body exceeds {} bytes", max)));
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
  auto bind = [&](const std::string& addr) -> Error {
    DAZE_ASSIGN_OR_RETURN(tcp::endpoint ep, ParseEndpoint(addr));
    auto acc = std::make_unique<tcp::acceptor>(impl->ioc);
    beast::error_code ec;
    acc->open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6()) acc->set_option(net::ip::v6_only(true), ec);
    if (!ec) acc->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(net::socket_base::max_listen_connections, ec);
    if (ec) return Errorf("listen {}: {}", addr, ec.message());
    impl->acceptors.push_back(std::move(acc));
    return {};
  };
  for (size_t i = 0; i < impl->opts.adopt.size(); ++i) {
    const int fd = impl->opts.adopt[i];
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    auto acc = std::make_unique<tcp::acceptor>(impl->ioc);
    beast::error_code ec;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) ec.assign(errno, beast::system_category());
    if (!ec) acc->assign(sa.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      for (size_t j = i; j < impl->opts.adopt.size(); ++j) ::close(impl->opts.adopt[j]);
      return Errorf("adopt listener: {}", ec.message());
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
    auto ep = a->local_endpoint(ec);
    if (!ec) out.push_back(EndpointText(ep));
  }
  return out;
}

void Server::Start() {
  Impl& s = *impl_;
  if (s.started) return;
  s.started = true;
  s.work.emplace(s.ioc.get_executor());
  s.workers.Configure(s.opts.workers, s.opts.queue, s.opts.worker_idle);
  for (auto& acc : s.acceptors) s.Accept(*acc);
  for (int i = 0; i < std::max(1, s.opts.io_threads); ++i) {
    s.io_threads.emplace_back([&s] {
      // Nothing thrown on the way may end the process: log it and go on.
      while (true) {
        try {
          s.ioc.run();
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

Error Server::Shutdown(const Context& ctx) {
  Impl& s = *impl_;
  if (s.stopped) return {};
  s.stopping = true;
  Error result;
  if (s.started) {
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
    net::post(s.ioc, [&s] {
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
          if (!c->busy) idle.push_back(c);
        }
      }
      for (auto& c : idle) {
        net::post(c->stream.get_executor(), [c, &s] {
          bool busy;
          {
            std::lock_guard lock(s.mu);
            busy = c->busy;
          }
          if (!busy) c->Close();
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
    s.work.reset();
    s.ioc.stop();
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
  s.acceptors.clear();
  s.stopped = true;
  return result;
}

Result<ListenPlan> PlanListen(std::string_view listen, bool loopback_only, bool loopback_default) {
  listen = TrimSpace(listen);
  size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return Errorf("listen address {} has no port", Quote(listen));
  std::string_view host = listen.substr(0, colon);
  std::string_view port = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  ListenPlan plan;
  if (host.empty()) {
    if (loopback_only || loopback_default) {
      plan.required.push_back(fmt::format("127.0.0.1:{}", port));
      plan.optional.push_back(fmt::format("[::1]:{}", port));
    } else {
      plan.required.push_back(fmt::format("0.0.0.0:{}", port));
      plan.optional.push_back(fmt::format("[::]:{}", port));
    }
    return plan;
  }
  std::string h(host);
  if (h == "localhost") h = "127.0.0.1";
  beast::error_code ec;
  auto ip = net::ip::make_address(h, ec);
  if (ec) return Errorf("listen host {} is not an IP address", Quote(host));
  if (loopback_only && !ip.is_loopback()) {
    return Errorf(
        "listen address {} is not a loopback address; without authentication every caller is administrator, so "
        "the server listens only on loopback (set a loopback host, or server.auth=broker)",
        Quote(listen));
  }
  plan.required.push_back(ip.is_v6() ? fmt::format("[{}]:{}", h, port) : fmt::format("{}:{}", h, port));
  return plan;
}

int PerAddressCap(int max_conns) { return std::clamp(max_conns / 4, 16, 256); }

int RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 768;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    // An unlimited hard limit is not a count select() or anyone can use.
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(lim.rlim_cur, 1 << 20) : lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  int64_t soft = lim.rlim_cur == RLIM_INFINITY ? (1 << 20) : static_cast<int64_t>(std::min<rlim_t>(lim.rlim_cur, 1 << 30));
  // Room for the database, files, pipes and the temporary bodies.
  int64_t reserve = std::min<int64_t>(soft / 4, 1024);
  return static_cast<int>(std::max<int64_t>(16, soft - reserve));
}

}  // namespace daze::httpserver
