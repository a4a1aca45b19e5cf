// The transport: Boost.Beast parses requests, answers are written by hand.
// Everything Boost stays inside this file.

#include "httpserver/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include "core/text.h"
#include "logging/logging.h"

namespace daze::httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Pool of handler threads. It starts with `min` threads and adds one
// whenever work arrives while none is idle (up to `max`), so handlers that
// block for long (sockets taken over) do not starve the others.
class WorkerPool {
 public:
  void Start(int min, int max) {
    std::lock_guard lock(mu_);
    max_ = std::max(min, max);
    for (int i = 0; i < min; ++i) threads_.emplace_back([this] { Run(); });
  }
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      if (idle_ < static_cast<int>(queue_.size()) && static_cast<int>(threads_.size()) < max_) {
        threads_.emplace_back([this] { Run(); });
      }
    }
    cv_.notify_one();
  }
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  int max_ = 0;
  bool stop_ = false;
};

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

}  // namespace

struct Server::Impl {
  Options opts;
  http::Handler handler;
  net::io_context ioc;
  // Keeps the I/O threads running while handlers may still post writes.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> io_threads;
  WorkerPool workers;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> in_flight{0};
  bool started = false;
  bool stopped = false;
  // The parent of every request's context; a shutdown that gives up on the
  // running requests cancels it.
  std::pair<Context, CancelFunc> requests = WithCancel(Context::Background());

  std::mutex mu;  // guards conns
  std::condition_variable idle_cv;
  std::set<std::shared_ptr<struct Conn>> conns;

  void Accept(tcp::acceptor& acc);
  void Remove(const std::shared_ptr<struct Conn>& c);
};

// One connection. All socket operations run on its strand; the handler runs
// on a worker and hands writes to the strand.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(Server::Impl* srv, tcp::socket sock) : srv(srv), stream(std::move(sock)) {}

  Server::Impl* srv;
  beast::tcp_stream stream;
  beast::flat_buffer buf;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  bool busy = false;  // a request is being served (guarded by srv->mu)
  bool closed = false;

  // --- reading, on the strand ---

  void ReadNext() {
    if (srv->stopping) return Close();
    if (buf.size() == 0) {
      // Idle wait for the first byte of the next request.
      stream.expires_after(srv->opts.idle_timeout);
      stream.async_read_some(buf.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (ec || n == 0) return self->Close();
        self->buf.commit(n);
        self->ReadHeader();
      });
      return;
    }
    ReadHeader();
  }

  void ReadHeader() {
    parser.emplace();
    parser->header_limit(srv->opts.max_header_bytes);
    parser->body_limit(srv->opts.max_body_bytes);
    stream.expires_after(srv->opts.header_timeout);
    bhttp::async_read_header(stream, buf, *parser, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->OnHeader(ec);
    });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
    if (ec == bhttp::error::end_of_stream || ec == net::error::eof) return Close();
    if (ec == beast::error::timeout) return Close();
    if (ec == bhttp::error::body_limit) return Refuse(413, "Request Entity Too Large");
    if (ec) {
      logging::Debug("bad request", {{"reason", ec.message()}});
      return Refuse(400, "Bad Request");
    }
    auto& req = parser->get();
    if (req.version() != 11 && req.version() != 10) return Refuse(505, "HTTP Version Not Supported");
    if (parser->content_length() && *parser->content_length() > srv->opts.max_body_bytes) {
      return Refuse(413, "Request Entity Too Large");
    }
    if (parser->is_done()) return Dispatch();
    auto self = shared_from_this();
    auto read_body = [self] {
      self->stream.expires_after(self->srv->opts.io_timeout);
      bhttp::async_read(self->stream, self->buf, *self->parser, [self](beast::error_code ec, size_t) {
        if (ec == bhttp::error::body_limit) return self->Refuse(413, "Request Entity Too Large");
        if (ec == beast::error::timeout || ec == net::error::eof || ec == bhttp::error::partial_message) {
          return self->Close();
        }
        if (ec) return self->Refuse(400, "Bad Request");
        self->Dispatch();
      });
    };
    if (http::EqualFold(std::string_view(req[bhttp::field::expect]), "100-continue")) {
      auto msg = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      stream.expires_after(srv->opts.io_timeout);
      net::async_write(stream, net::buffer(*msg), [self, msg, read_body](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        read_body();
      });
      return;
    }
    read_body();
  }

  // A bare error answer, then close.
  void Refuse(int status, std::string_view text) {
    // Body: the status text with a line feed ("Bad Request\n" and so on).
    auto msg = std::make_shared<std::string>();
    *msg = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}\n",
        status, text, text.size() + 1, text);
    stream.expires_after(srv->opts.io_timeout);
    net::async_write(stream, net::buffer(*msg),
                     [self = shared_from_this(), msg](beast::error_code, size_t) { self->Close(); });
  }

  void Close() {
    if (closed) return;
    closed = true;
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.socket().close(ec);
    srv->Remove(shared_from_this());
  }

  // --- serving ---

  void Dispatch();
};

// The response writer handed to handlers. Runs on a worker; every socket
// write goes to the connection's strand and is waited for.
class ConnWriter : public http::ResponseWriter {
 public:
  ConnWriter(std::shared_ptr<Conn> c, bool head, bool keep_alive, bool http10)
      : c_(std::move(c)), head_(head), keep_alive_(keep_alive), http10_(http10) {}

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
    if (body_.size() >= kBuffer) return StreamOut();
    return {};
  }

  Error Flush() override {
    if (!wrote_header_) WriteHeader(200);
    if (failed_) return failed_;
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

  bool failed() const { return static_cast<bool>(failed_); }
  bool hijacked() const { return hijacked_; }
  void ForceClose() { close_ = true; }

  Result<std::unique_ptr<http::RawConn>> Hijack() override;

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
    if (ec) failed_ = Errorf("http: write: {}", ec.message());
    return failed_;
  }

  std::shared_ptr<Conn> c_;
  bool head_, keep_alive_, http10_;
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
  if (hijacked_ || streaming_ || failed_) return http::ErrNotSupported;
  hijacked_ = true;
  // The connection leaves the server's books: shutdown does not wait for it.
  c_->srv->Remove(c_);
  return std::unique_ptr<http::RawConn>(new HijackedConn(c_));
}

void Conn::Dispatch() {
  auto& breq = parser->get();
  const bool keep_alive = breq.keep_alive();
  const bool http10 = breq.version() == 10;
  auto req = http::Request::Make(std::string(breq.method_string()), std::string_view(breq.target()));
  if (!req.ok()) return Refuse(400, "Bad Request");
  for (const auto& f : breq) req->headers.Add(std::string_view(f.name_string()), std::string(f.value()));
  req->body = std::move(breq.body());
  req->host = std::string(TrimSpace(req->headers.Get("Host")));
  beast::error_code ec;
  auto remote = stream.socket().remote_endpoint(ec);
  if (!ec) req->remote_addr = EndpointText(remote);
  {
    std::lock_guard lock(srv->mu);
    busy = true;
  }
  srv->in_flight.fetch_add(1);
  stream.expires_never();
  auto self = shared_from_this();
  auto shared_req = std::make_shared<http::Request>(std::move(*req));
  srv->workers.Post([self, shared_req, keep_alive, http10] {
    auto [ctx, cancel] = WithCancel(self->srv->requests.first);
    shared_req->ctx = ctx;
    ConnWriter w(self, shared_req->method == "HEAD", keep_alive, http10);
    if (self->srv->stopping) w.ForceClose();
    try {
      self->srv->handler(w, *shared_req);
    } catch (const std::exception& e) {
      logging::Error("http handler threw", {{"method", shared_req->method}, {"what", e.what()}});
      if (!w.failed()) {
        w.header().Set("Content-Type", "text/plain; charset=utf-8");
        w.WriteHeader(500);
      }
      w.ForceClose();
    }
    cancel();
    if (self->srv->stopping) w.ForceClose();
    auto out = std::make_shared<std::string>();
    bool reuse = w.Finish(out.get());
    self->srv->in_flight.fetch_sub(1);
    if (w.hijacked()) return;  // the connection belongs to the handler's socket now
    net::post(self->stream.get_executor(), [self, out, reuse] {
      auto done = [self, reuse](beast::error_code ec) {
        {
          std::lock_guard lock(self->srv->mu);
          self->busy = false;
        }
        self->srv->idle_cv.notify_all();
        if (ec || !reuse || self->srv->stopping) return self->Close();
        self->ReadNext();
      };
      if (out->empty()) return done({});
      self->stream.expires_after(self->srv->opts.io_timeout);
      net::async_write(self->stream, net::buffer(*out),
                       [out, done](beast::error_code ec, size_t) { done(ec); });
    });
  });
}

void Server::Impl::Accept(tcp::acceptor& acc) {
  acc.async_accept(net::make_strand(ioc), [this, &acc](beast::error_code ec, tcp::socket sock) {
    if (ec) {
      if (stopping || !acc.is_open()) return;
      // Out of descriptors and the like: back off briefly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Accept(acc);
    }
    sock.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<Conn>(this, std::move(sock));
    {
      std::lock_guard lock(mu);
      conns.insert(c);
    }
    net::post(c->stream.get_executor(), [c] { c->ReadNext(); });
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
  s.workers.Start(std::max(1, s.opts.workers), s.opts.max_workers);
  for (auto& acc : s.acceptors) s.Accept(*acc);
  for (int i = 0; i < std::max(1, s.opts.io_threads); ++i) {
    s.io_threads.emplace_back([&s] { s.ioc.run(); });
  }
}

int64_t Server::InFlight() const { return impl_->in_flight.load(); }

Error Server::Shutdown(const Context& ctx) {
  Impl& s = *impl_;
  if (s.stopped) return {};
  s.stopping = true;
  Error result;
  if (s.started) {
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
      for (auto& c : idle) net::post(c->stream.get_executor(), [c] {
          if (!c->busy) c->Close();
        });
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
    if (result) {
      // Give up on the rest: cancel what they wait for, and close them so
      // blocked writers return.
      s.requests.second();
      std::vector<std::shared_ptr<Conn>> rest;
      {
        std::lock_guard g(s.mu);
        rest.assign(s.conns.begin(), s.conns.end());
      }
      for (auto& c : rest) net::post(c->stream.get_executor(), [c] { c->Close(); });
    }
    s.workers.Stop();
    s.work.reset();
    s.ioc.stop();
    for (auto& t : s.io_threads) t.join();
    s.io_threads.clear();
  }
  {
    std::lock_guard lock(s.mu);
    s.conns.clear();
  }
  s.acceptors.clear();
  s.stopped = true;
  return result;
}

Result<ListenPlan> PlanListen(std::string_view listen, bool loopback_only) {
  listen = TrimSpace(listen);
  size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return Errorf("listen address {} has no port", Quote(listen));
  std::string_view host = listen.substr(0, colon);
  std::string_view port = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  ListenPlan plan;
  if (host.empty()) {
    if (loopback_only) {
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

}  // namespace daze::httpserver
