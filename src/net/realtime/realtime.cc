// The realtime transcription client: the connection runs on a thread of its
// own; the callers' Append, Commit and Next meet it through a small state
// under one lock.
#include "net/realtime/realtime.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/core/base64.h"
#include "base/core/descriptors.h"
#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/json/json.h"

namespace daze::realtime {

// Streams PCM audio to a realtime transcription service over a WebSocket and hands back partial
// and final texts with their place in the audio. Connect parses the base URL and opens a Client,
// which starts one thread for the I/O context and waits there for the handshake. Callers' messages
// are posted to Conn on that thread; the service's events come back through State, whose mutex and
// condition variable join both sides. After Finish, Next delivers what is left and then ErrEOF,
// once each commit and item has been answered.
const Error ErrRealtime = Error::New("realtime transcription failed");

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Used twice: as one deadline on the TCP stream, set before the name is resolved and covering
// connect and TLS, and then afresh for the WebSocket handshake.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// Appends and commits sent but not yet written to the socket; past it the
// sender waits.
constexpr size_t kMaxUnsent = 8;
// Events read but not yet taken; past it the reader waits.
constexpr size_t kMaxUnread = 64;

struct Target {
  bool tls = false;
  std::string host, port, path;
};

bool Loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

Result<Target> ParseTarget(std::string_view base) {
  base = TrimSpace(base);
  Target t;
  std::string_view rest;
  if (base.starts_with("https://")) {
    t.tls = true;
    rest = base.substr(8);
  } else if (base.starts_with("http://")) {
    rest = base.substr(7);
  } else {
    return Errorf("realtime transcription: the base URL \"{}\" is no http(s) URL", base);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string path(slash == std::string_view::npos ? "" : rest.substr(slash));
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t colon = authority.rfind(':');
  // A colon with a "]" after it belongs to a bracketed IPv6 address: "[::1]" keeps the default
  // port, while "[::1]:8080" is split at its last colon.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    t.host = std::string(authority.substr(0, colon));
    t.port = std::string(authority.substr(colon + 1));
  } else {
    t.host = std::string(authority);
    t.port = t.tls ? "443" : "80";
  }
  if (t.host.empty()) return Errorf("realtime transcription: the base URL \"{}\" names no host", base);
  // Handshake sends the API key in a header, which plain http would carry unencrypted.
  if (!t.tls && !Loopback(t.host)) {
    return Errorf("realtime transcription: plain http is only for a loopback address, not \"{}\"", t.host);
  }
  t.path = path + "/realtime?intent=transcription";
  return t;
}

// Two bytes are one 16-bit sample: 48000 bytes at a rate of 24000 are 24000 samples, so 1000 ms.
// Multiplying before dividing keeps the fractions of a second.
int64_t MsOf(int64_t bytes, int64_t rate) { return rate <= 0 ? 0 : (bytes / 2) * 1000 / rate; }

std::string TextOf(const json::Value& v, std::string_view key) {
  const std::string* s = v.Get(key).as_string();
  return s ? *s : std::string();
}

// What the callers and the connection share.
struct State {
  // Guards the members below. Callers waiting for room and callers waiting for events share cv, so
  // changes are announced with notify_all; waking just one could pick the wrong waiter.
  std::mutex mu;
  std::condition_variable cv;
  int64_t rate = 24000;
  std::deque<RealtimeEvent> events;
  Error failure;
  // Set by Close or by the end of the connection. It refuses further sends, but events already
  // queued can still be taken.
  bool closed = false;
  bool finished = false;
  // The reader has stopped because events is full; Next clears this and starts it again.
  bool read_held = false;
  // Includes the message being written, which leaves the count when its write ends.
  size_t unsent = 0;
  int64_t appended = 0;      // bytes
  int64_t commit_point = 0;  // bytes at the last commit of ours
  // The next committed piece starts here, so pieces follow each other without gaps.
  int64_t last_end = 0;      // bytes: where the last committed piece ended
  std::deque<int64_t> commits;  // ends of our commits not yet acknowledged
  struct Item {
    int64_t start = 0, end = 0;
    std::string text;
  };
  // Keyed by the service's item_id. An entry left here keeps Drained false.
  std::map<std::string, Item> items;  // committed, not yet transcribed

  // Needs finished as well: between two pieces both containers can be empty while more audio is
  // still to come.
  bool Drained() const { return finished && commits.empty() && items.empty(); }
  void FailLocked(Error e) {
    // The first failure is kept, as later ones are often just its consequences.
    if (!failure) failure = std::move(e);
  }
};

// A completion handler behind one type: the stream's operations below the
// WebSocket are compiled once for it. It keeps the handler's executor (all
// of them here run on the connection's I/O context).
template <class Signature>
class Erased;
template <class... Args>
class Erased<void(Args...)> {
 public:
  using executor_type = net::any_io_executor;

  // The executor is read from h before h is moved from. That holds because ex_ is declared before
  // fn_, and members are initialised in the order of declaration.
  template <class Handler>
  Erased(Handler h, const executor_type& fallback)
      : ex_(net::get_associated_executor(h, fallback)), fn_(std::make_unique<Of<Handler>>(std::move(h))) {}

  executor_type get_executor() const noexcept { return ex_; }

  // Can be called once, as the call empties fn_. The local owner keeps the handler alive until it
  // returns, even if this object is gone by then.
  void operator()(Args... args) {
    std::unique_ptr<Base> fn = std::move(fn_);
    fn->Call(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Call(Args... args) = 0;
  };
  template <class Handler>
  struct Of final : Base {
    explicit Of(Handler&& h) : h(std::move(h)) {}
    void Call(Args... args) override { std::move(h)(std::move(args)...); }
    Handler h;
  };

  executor_type ex_;
  std::unique_ptr<Base> fn_;
};

// The byte stream under the WebSocket: TLS over TCP, or plain TCP (to a
// loopback address). One type for both, whose reads, writes and teardown
// call the stream of the connection through a virtual function, so that
// Beast's WebSocket operations (nearly all of this file's compile time) are
// compiled once and not once for each stream. Its lowest layer is the TCP
// stream, where the time limits and the socket are.
class Transport {
 public:
  using executor_type = net::any_io_executor;
  using next_layer_type = beast::tcp_stream;
  using IoHandler = Erased<void(beast::error_code, size_t)>;
  using TeardownHandler = Erased<void(beast::error_code)>;

  // The first buffers of a sequence (all the callers here pass two or
  // fewer); reading or writing some of them is a partial read or write,
  // which the callers continue.
  template <class Buffer>
  class Buffers {
   public:
    template <class Sequence>
    explicit Buffers(const Sequence& seq) {
      // Copies the descriptors, not the bytes, so the memory they point to must stay valid until
      // the operation ends. Of 20 buffers the first 16 are taken.
      for (auto it = net::buffer_sequence_begin(seq); it != net::buffer_sequence_end(seq) && n_ < kMax; ++it) {
        a_[n_++] = Buffer(*it);
      }
    }
    const Buffer* begin() const { return a_.data(); }
    const Buffer* end() const { return a_.data() + n_; }

   private:
    static constexpr size_t kMax = 16;
    std::array<Buffer, kMax> a_{};
    size_t n_ = 0;
  };

  virtual ~Transport() = default;
  // Beast's get_lowest_layer goes through this to reach the deadlines and the socket.
  virtual beast::tcp_stream& next_layer() = 0;
  executor_type get_executor() { return next_layer().get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    // The descriptors travel as an argument of the initiation, so they are kept by value even if
    // the token starts the operation later.
    return net::async_initiate<Token, void(beast::error_code, size_t)>(
        [this](auto handler, const Buffers<net::mutable_buffer>& b) {
          ReadSome(b, IoHandler(std::move(handler), get_executor()));
        },
        token, Buffers<net::mutable_buffer>(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, size_t)>(
        [this](auto handler, const Buffers<net::const_buffer>& b) {
          WriteSome(b, IoHandler(std::move(handler), get_executor()));
        },
        token, Buffers<net::const_buffer>(buffers));
  }

  // The WebSocket's closing handshake ends the stream through this.
  template <class Handler>
  friend void async_teardown(beast::role_type role, Transport& t, Handler&& handler) {
    // Beast finds this overload by argument-dependent lookup when a WebSocket over a Transport is
    // torn down.
    t.Teardown(role, TeardownHandler(std::forward<Handler>(handler), t.get_executor()));
  }

 protected:
  virtual void ReadSome(const Buffers<net::mutable_buffer>& b, IoHandler h) = 0;
  virtual void WriteSome(const Buffers<net::const_buffer>& b, IoHandler h) = 0;
  virtual void Teardown(beast::role_type role, TeardownHandler h) = 0;
};

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(net::io_context& ioc) : tcp_(ioc) {}
  beast::tcp_stream& next_layer() override { return tcp_; }

 private:
  void ReadSome(const Buffers<net::mutable_buffer>& b, IoHandler h) override { tcp_.async_read_some(b, std::move(h)); }
  void WriteSome(const Buffers<net::const_buffer>& b, IoHandler h) override { tcp_.async_write_some(b, std::move(h)); }
  void Teardown(beast::role_type role, TeardownHandler h) override {
    using websocket::async_teardown;
    // The unqualified call lets the compiler choose among Beast's WebSocket overloads and those
    // found through the type of the stream.
    async_teardown(role, tcp_, std::move(h));
  }

  beast::tcp_stream tcp_;
};

class TlsTransport final : public Transport {
 public:
  TlsTransport(net::io_context& ioc, ssl::context& tls) : tls_(ioc, tls) {}
  beast::tcp_stream& next_layer() override { return tls_.next_layer(); }
  beast::ssl_stream<beast::tcp_stream>& tls() { return tls_; }

 private:
  void ReadSome(const Buffers<net::mutable_buffer>& b, IoHandler h) override { tls_.async_read_some(b, std::move(h)); }
  void WriteSome(const Buffers<net::const_buffer>& b, IoHandler h) override { tls_.async_write_some(b, std::move(h)); }
  void Teardown(beast::role_type role, TeardownHandler h) override {
    using websocket::async_teardown;
    async_teardown(role, tls_, std::move(h));
  }

  beast::ssl_stream<beast::tcp_stream> tls_;
};

// The connection's side of the state machine. Public methods only post to the I/O context, so the
// queue and the flags are touched by its single thread and need no lock; State does. Handlers hold
// a shared pointer to the object, which keeps it alive while an operation is pending.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // `tls` is the TLS stream of `transport` when it is one.
  Conn(net::io_context& ioc, std::shared_ptr<State> st, Target t, RealtimeOptions o,
       std::unique_ptr<Transport> transport, TlsTransport* tls)
      : ioc_(ioc), resolver_(ioc), transport_(std::move(transport)), tls_(tls), ws_(*transport_), st_(std::move(st)),
        t_(std::move(t)), o_(std::move(o)) {}

  // Runs resolve, Connect, Secure and Handshake in turn, each started by the handler of the one
  // before. Whichever fails first reports through Done with the name of its step; success is
  // reported at the end of Handshake.
  void Start(std::shared_ptr<std::promise<Error>> done, std::string first) {
    net::post(ioc_, [self = this->shared_from_this(), done, first = std::move(first)]() mutable {
      self->first_ = std::move(first);
      self->done_ = done;
      beast::get_lowest_layer(self->ws_).expires_after(kHandshakeLimit);
      self->resolver_.async_resolve(self->t_.host, self->t_.port,
                                    [self](beast::error_code ec, tcp::resolver::results_type r) {
                                      if (ec) return self->Done(ec, "resolve");
                                      self->Connect(r);
                                    });
    });
  }

  void Send(std::string msg) {
    net::post(ioc_, [self = this->shared_from_this(), msg = std::move(msg)]() mutable {
      // A message given up must still be counted out, or a caller waiting in Reserve would never
      // see its room.
      if (self->shut_) return self->Sent();
      self->queue_.push_back(std::move(msg));
      self->Pump();
    });
  }

  void Read() {
    net::post(ioc_, [self = this->shared_from_this()] {
      // A WebSocket stream allows one outstanding read at a time.
      if (self->shut_ || self->reading_) return;
      self->DoRead();
    });
  }

  // Ends the connection without a WebSocket closing handshake. Pending operations complete with an
  // error, and their handlers then report it and let go of the object. A second call does nothing.
  void Shut() {
    net::post(ioc_, [self = this->shared_from_this()] {
      if (self->shut_) return;
      self->shut_ = true;
      beast::error_code ec;
      self->resolver_.cancel();
      // The error is ignored, since the socket may not be connected yet.
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).close();
    });
  }

 private:
  void Done(beast::error_code ec, std::string_view step) {
    // The promise takes one value, and setting it twice would throw; moving done_ out makes later
    // reports do nothing.
    if (!done_) return;
    auto d = std::move(done_);
    d->set_value(ec ? Errorf("{}: {}: {}", ErrRealtime.message(), step, ec.message()) : Error());
  }

  void Connect(const tcp::resolver::results_type& r) {
    beast::get_lowest_layer(ws_).async_connect(r, [self = this->shared_from_this()](beast::error_code ec,
                                                                                    tcp::endpoint) {
      // No program this process starts inherits the connection.
      if (!ec && SetCloseOnExec(beast::get_lowest_layer(self->ws_).socket().native_handle())) {
        ec = net::error::bad_descriptor;
      }
      if (ec) return self->Done(ec, "connect");
      self->Secure();
    });
  }

  void Secure() {
    if (tls_) {
      // Names the host in the TLS greeting (SNI), which a server with several certificates needs
      // to choose the right one. It must be set before the handshake.
      if (!SSL_set_tlsext_host_name(tls_->tls().native_handle(), t_.host.c_str())) {
        return Done(beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()), "tls");
      }
      // verify_peer alone checks the certificate chain; this also ties the certificate to the host
      // asked for.
      tls_->tls().set_verify_callback(ssl::host_name_verification(t_.host));
      tls_->tls().async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->Done(ec, "tls");
        self->Handshake();
      });
    } else {
      Handshake();
    }
  }

  void Handshake() {
    // The WebSocket keeps its own time limits from here on. Left in place, the deadline set in
    // Start would cut the running connection after ten seconds.
    beast::get_lowest_layer(ws_).expires_never();
    auto to = websocket::stream_base::timeout::suggested(beast::role_type::client);
    to.handshake_timeout = kHandshakeLimit;
    ws_.set_option(to);
    // A longer message makes the read fail, which ends the connection through Lost.
    ws_.read_message_max(o_.MaxMessage);
    ws_.set_option(websocket::stream_base::decorator([key = o_.APIKey](websocket::request_type& req) {
      req.set(beast::http::field::authorization, "Bearer " + key);
      req.set("OpenAI-Beta", "realtime=v1");
    }));
    std::string host = t_.host;
    // The port joins the Host header only when it is not the scheme's default: "example.com" for
    // https on 443, "example.com:8443" otherwise.
    if (!((t_.tls && t_.port == "443") || (!t_.tls && t_.port == "80"))) host += ":" + t_.port;
    ws_.async_handshake(host, t_.path, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->Done(ec, "handshake");
      // The set-up is the first message queued: Open has not returned yet, so no caller can have
      // sent anything. Done comes last, when writing and reading are already under way.
      self->queue_.push_back(std::move(self->first_));
      self->Pump();
      self->DoRead();
      self->Done({}, "");
    });
  }

  void Pump() {
    // One write at a time, as the stream requires. A message queued meanwhile is picked up when
    // the current write ends.
    if (writing_ || queue_.empty() || shut_) return;
    writing_ = true;
    ws_.text(true);
    // The buffer only refers to the string, so the message stays at the front of the queue until
    // its handler runs. Adding to the back of a deque leaves that reference valid.
    ws_.async_write(net::buffer(queue_.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->queue_.pop_front();
      // Counted out before the error is looked at, because a failed write also frees its place.
      self->Sent();
      if (ec) return self->Lost(ec);
      self->Pump();
    });
  }

  // One append or commit left the queue (sent or given up).
  void Sent() {
    {
      std::lock_guard lock(st_->mu);
      if (st_->unsent > 0) --st_->unsent;
    }
    st_->cv.notify_all();
  }

  void DoRead() {
    reading_ = true;
    ws_.async_read(buf_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      if (ec) return self->Lost(ec);
      std::string msg = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      bool hold = self->Handle(msg);
      // Not reading on leaves further data in the socket, which slows the service down instead of
      // filling memory.
      if (!hold && !self->shut_) self->DoRead();
    });
  }

  // The connection ended: a failure unless everything asked was answered.
  void Lost(beast::error_code ec) {
    {
      std::lock_guard lock(st_->mu);
      // No failure if the caller closed it or if, after Finish, no commit or item is still open.
      if (!st_->closed && !st_->Drained()) {
        st_->FailLocked(Error::Wrapping(
            fmt::format("{}: the service closed the connection ({})", ErrRealtime.message(), ec.message()),
            {ErrRealtime}));
      }
      st_->closed = true;
    }
    st_->cv.notify_all();
    // While a write is in flight its message must stay in the queue. That write's handler calls
    // Lost again on an error, and the rest is dropped then.
    while (!queue_.empty() && !writing_) {
      queue_.pop_front();
      Sent();
    }
  }

  // Takes one event of the service; true when the reader should wait for
  // the events to be taken.
  bool Handle(std::string_view msg) {
    auto v = json::Parse(msg);
    // Text that is no JSON object is skipped, and reading goes on.
    if (!v || !v->is_object()) return false;
    const std::string type = TextOf(*v, "type");
    const std::string item = TextOf(*v, "item_id");
    std::lock_guard lock(st_->mu);
    auto place = [&](State::Item& it, RealtimeEvent& ev) {
      ev.AudioStartMs = MsOf(it.start, st_->rate);
      ev.AudioEndMs = MsOf(it.end, st_->rate);
    };
    if (type == "input_audio_buffer.committed") {
      // Without a commit of ours pending, the service cut the audio by itself, and the piece is
      // taken to reach to all audio appended so far. Otherwise our oldest pending commit gives the
      // end. With last_end at 48000, a commit at 96000 and a rate of 24000, the piece runs from
      // 1000 to 2000 ms.
      int64_t end = st_->appended;
      if (!st_->commits.empty()) {
        end = st_->commits.front();
        st_->commits.pop_front();
      }
      State::Item& it = st_->items[item];
      it.start = st_->last_end;
      it.end = end;
      st_->last_end = end;
    } else if (type.ends_with("input_audio_transcription.delta")) {
      // Makes the item if no commit has been seen for it; its range stays zero until one comes.
      State::Item& it = st_->items[item];
      // Partials carry the whole text so far: the deltas "hel" and "lo" give "hel" and then
      // "hello".
      it.text += TextOf(*v, "delta");
      RealtimeEvent ev{.Kind = "partial", .Text = it.text};
      place(it, ev);
      st_->events.push_back(std::move(ev));
    } else if (type.ends_with("input_audio_transcription.completed")) {
      // Copied out before the erase, since the range is still needed. The final text is the
      // service's transcript, not the sum of the deltas.
      State::Item it = st_->items[item];
      st_->items.erase(item);
      RealtimeEvent ev{.Kind = "final", .Text = TextOf(*v, "transcript")};
      place(it, ev);
      st_->events.push_back(std::move(ev));
    } else if (type.ends_with("input_audio_transcription.failed") || type == "error") {
      const json::Value& e = v->Get("error");
      std::string why = TextOf(e, "message");
      // The service refused a commit because its buffer was empty, which is no failure. The
      // pending commit has to go, as no acknowledgement will come for it and Drained would stay
      // false.
      if (type == "error" && TextOf(e, "code") == "input_audio_buffer_commit_empty") {
        // The service had committed the audio itself already.
        if (!st_->commits.empty()) st_->commits.pop_front();
      } else {
        // A failed transcription of one item fails the whole session. The service's message is
        // used, or the event type when there is none.
        st_->FailLocked(
            Error::Wrapping(fmt::format("{}: {}", ErrRealtime.message(), why.empty() ? type : why), {ErrRealtime}));
      }
    } else {
      return false;
    }
    st_->cv.notify_all();
    st_->read_held = st_->events.size() >= kMaxUnread;
    return st_->read_held;
  }

  net::io_context& ioc_;
  tcp::resolver resolver_;
  std::unique_ptr<Transport> transport_;
  TlsTransport* tls_;
  // Refers to *transport_, which is therefore declared earlier and destroyed later.
  websocket::stream<Transport&> ws_;
  std::shared_ptr<State> st_;
  Target t_;
  RealtimeOptions o_;
  beast::flat_buffer buf_;
  std::deque<std::string> queue_;
  std::string first_;
  std::shared_ptr<std::promise<Error>> done_;
  bool writing_ = false;
  bool reading_ = false;
  bool shut_ = false;
};

// The callers' side. It owns the I/O context, the thread that runs it and the connection; its
// methods change State under the lock and leave the socket to Conn.
class Client : public RealtimeTranscription {
 public:
  Client() : work_(net::make_work_guard(ioc_)), st_(std::make_shared<State>()) {}
  // The connection's thread stops at once; what it still held goes with the
  // I/O context.
  ~Client() override {
    Close();
    work_.reset();
    ioc_.stop();
    // Joined before the members go, because the thread runs on ioc_.
    if (thread_.joinable()) thread_.join();
  }

  Error Open(const Context& ctx, const Target& t, const RealtimeOptions& o) {
    st_->rate = o.SampleRate > 0 ? o.SampleRate : 24000;
    // The write handler counts the set-up out like any other message, so it is counted in here. No
    // lock is needed, as the thread has not started.
    st_->unsent = 1;  // the set-up, sent first
    if (t.tls) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      tls_->set_default_verify_paths();
      tls_->set_verify_mode(ssl::verify_peer);
      auto tls = std::make_unique<TlsTransport>(ioc_, *tls_);
      TlsTransport* stream = tls.get();
      conn_ = std::make_shared<Conn>(ioc_, st_, t, o, std::move(tls), stream);
    } else {
      conn_ = std::make_shared<Conn>(ioc_, st_, t, o, std::make_unique<PlainTransport>(ioc_), nullptr);
    }
    // The work guard keeps run() from returning before Start has posted anything.
    thread_ = std::thread([this] { ioc_.run(); });

    json::Value transcription = json::Object{{"model", o.Model}};
    if (!TrimSpace(o.Language).empty()) transcription.Set("language", std::string(TrimSpace(o.Language)));
    // With "server_vad" the service cuts the audio at pauses by itself, so pieces get committed
    // with or without a call of Commit.
    json::Value setup = json::Object{
        {"type", "transcription_session.update"},
        {"session", json::Object{{"input_audio_format", "pcm16"},
                                 {"input_audio_sample_rate", st_->rate},
                                 {"input_audio_transcription", std::move(transcription)},
                                 {"turn_detection", json::Object{{"type", "server_vad"}}}}}};
    auto first = json::Encode(setup);
    if (!first) return first.error();
    auto done = std::make_shared<std::promise<Error>>();
    auto fut = done->get_future();
    conn_->Start(done, std::move(*first));
    // Wakes every 20 ms to notice a cancelled context. Giving up early does no harm to the
    // promise: Conn shares it and can still set it.
    while (fut.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      if (ctx.Done()) {
        Close();
        return ctx.Err();
      }
    }
    return fut.get();
  }

  // Blocks while kMaxUnsent messages are waiting. Success means that the audio is queued, not that
  // the service has it.
  Error Append(const Context& ctx, std::string_view pcm) override {
    if (Error e = Reserve(ctx, static_cast<int64_t>(pcm.size()))) return e;
    json::Value msg = json::Object{{"type", "input_audio_buffer.append"}, {"audio", base64::EncodeStd(pcm)}};
    auto text = json::Encode(msg);
    conn_->Send(text ? *text : "{}");
    return {};
  }

  Error Commit(const Context& ctx) override {
    {
      std::lock_guard lock(st_->mu);
      if (st_->failure) return st_->failure;
      // No audio since our last commit, so nothing is sent: two calls in a row make one commit.
      if (st_->appended == st_->commit_point) return {};
    }
    if (Error e = Reserve(ctx, 0)) return e;
    {
      std::lock_guard lock(st_->mu);
      st_->commit_point = st_->appended;
      // Recorded before the message is sent, so that the acknowledgement finds its entry.
      st_->commits.push_back(st_->appended);
    }
    conn_->Send(R"({"type":"input_audio_buffer.commit"})");
    return {};
  }

  // Commits the rest and marks the end of the audio, even when that commit fails. It does not wait
  // for the texts; the caller goes on with Next until ErrEOF.
  Error Finish(const Context& ctx) override {
    Error e = Commit(ctx);
    {
      std::lock_guard lock(st_->mu);
      st_->finished = true;
    }
    st_->cv.notify_all();
    return e;
  }

  Result<RealtimeEvent> Next(const Context& ctx) override {
    // Registered before mu is taken, as the callback takes mu itself.
    CancelRegistration reg = Wake(ctx);
    std::unique_lock lock(st_->mu);
    for (;;) {
      // Events go first, so texts received before a failure or a close are still delivered. Then
      // come the failure, the regular end, the close and, last, cancellation.
      if (!st_->events.empty()) {
        RealtimeEvent ev = std::move(st_->events.front());
        st_->events.pop_front();
        if (st_->read_held && st_->events.size() < kMaxUnread) {
          st_->read_held = false;
          // Only posts to the I/O thread, so calling it with mu held cannot block on the
          // connection.
          conn_->Read();
        }
        return ev;
      }
      if (st_->failure) return st_->failure;
      if (st_->Drained()) return ErrEOF;
      if (st_->closed) return Error::Wrapping(fmt::format("{}: closed", ErrRealtime.message()), {ErrRealtime});
      if (Error e = ctx.Err()) return e;
      st_->cv.wait(lock);
    }
  }

  void Close() override {
    {
      std::lock_guard lock(st_->mu);
      st_->closed = true;
    }
    st_->cv.notify_all();
    // conn_ is null when the Client is destroyed without having been opened.
    if (conn_) conn_->Shut();
  }

 private:
  // Waits for room among the unsent messages and counts one in.
  Error Reserve(const Context& ctx, int64_t bytes) {
    CancelRegistration reg = Wake(ctx);
    std::unique_lock lock(st_->mu);
    for (;;) {
      if (st_->failure) return st_->failure;
      if (st_->closed) return Error::Wrapping(fmt::format("{}: closed", ErrRealtime.message()), {ErrRealtime});
      // Room is looked at before the context, so a cancelled caller still gets through when it
      // need not wait.
      if (st_->unsent < kMaxUnsent) break;
      if (Error e = ctx.Err()) return e;
      st_->cv.wait(lock);
    }
    ++st_->unsent;
    // Counted under the same lock as the check, before the audio is sent: this total is where
    // Commit and Handle place the end of a piece.
    st_->appended += bytes;
    return {};
  }

  CancelRegistration Wake(const Context& ctx) {
    // Weak, so a registration neither keeps the state alive nor reaches it after its end.
    std::weak_ptr<State> weak = st_;
    return ctx.OnCancel([weak](const Error&) {
      // Taking mu once before notifying closes a gap: a waiter holds it from its look at ctx.Err()
      // until it sleeps, so the wake-up cannot fall in between and be lost.
      if (auto st = weak.lock()) {
        { std::lock_guard lock(st->mu); }
        st->cv.notify_all();
      }
    });
  }

  // Declared first and so destroyed last: the work guard and the connection refer to it.
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::unique_ptr<ssl::context> tls_;
  std::shared_ptr<State> st_;
  std::shared_ptr<Conn> conn_;
  std::thread thread_;
};

}  // namespace

Result<std::string> RealtimeURL(std::string_view base_url) {
  auto t = ParseTarget(base_url);
  if (!t) return t.error();
  return std::string(t->tls ? "wss://" : "ws://") + t->host + ":" + t->port + t->path;
}

Result<std::unique_ptr<RealtimeTranscription>> RealtimeTranscription::Connect(const Context& ctx,
                                                                             const RealtimeOptions& o) {
  auto t = ParseTarget(o.BaseURL);
  if (!t) return t.error();
  auto c = std::make_unique<Client>();
  // On an error the Client is destroyed on return, which shuts the connection and joins its
  // thread.
  if (Error e = c->Open(ctx, *t, o)) return e;
  return std::unique_ptr<RealtimeTranscription>(std::move(c));
}

}  // namespace daze::realtime
