// The connection's socket: name resolution and dialling under the deadline, the
// cancellation waker, reads and writes through poll, and TLS over an OpenSSL BIO.
#include "services/mail/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "services/mail/message.h"

namespace daze::mail {

namespace {

// Carries mail traffic over one non-blocking socket, plain or under TLS. Dial resolves the host,
// connects and hands over an Impl that owns the descriptor, the TLS objects and the receive
// buffer. Reads go through Fill, which appends to that buffer, and ReadLine and ReadExact take
// their bytes from its front. Reads, writes and the handshake try the operation first and call
// Wait only when it would block, so Wait is where the deadline and the cancellation eventfd take
// effect. SetDeadline belongs before the exchange, and StartTLS needs an empty buffer.
constexpr size_t kReadChunk = 16 * 1024;

// Strips every leading "[" and trailing "]", so "[::1]" gives "::1", the form that getaddrinfo and
// inet_pton accept.
std::string Unbracket(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

std::string SysError(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// The eventfd a cancellation writes to. Shared with the context's callback,
// which may still run while the connection goes away.
struct Waker {
  int fd = -1;
  // Non-blocking, so Wake cannot stall the thread that cancels. On failure fd stays negative,
  // which Dial checks before going on.
  Waker() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Waker() {
    if (fd >= 0) ::close(fd);
  }
  void Wake() const {
    if (fd < 0) return;
    // An eventfd takes writes of exactly eight bytes. Nothing here reads the counter back, so the
    // descriptor stays readable after the first wake.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
};

// Name resolution on a helper thread, so that a slow resolver cannot hold
// the caller past its deadline; the thread finishes on its own when the
// caller has stopped waiting.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  std::vector<sockaddr_storage> addrs;
  std::vector<socklen_t> lens;
};

Result<std::vector<std::pair<sockaddr_storage, socklen_t>>> Resolve(const Context& ctx, const std::string& host,
                                                                     int port, Clock::time_point until) {
  // Shared by the caller and the detached thread, so the state outlives whichever of them finishes
  // first.
  auto st = std::make_shared<Lookup>();
  std::thread([st, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    // Runs without the lock, since it may block for long; the mutex is taken only to publish the
    // result. The port goes in as the service, so the returned addresses already carry it.
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    std::lock_guard<std::mutex> lock(st->mu);
    st->rc = rc;
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      sockaddr_storage ss{};
      std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
      st->addrs.push_back(ss);
      st->lens.push_back(static_cast<socklen_t>(ai->ai_addrlen));
    }
    if (res != nullptr) ::freeaddrinfo(res);
    st->done = true;
    st->cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(st->mu);
  while (!st->done) {
    if (Error e = ctx.Err()) return e;
    // A cancellation does not signal this condition variable, so the wait is cut into steps of at
    // most 50 ms and ctx.Err() is asked again between them.
    const auto step = std::min(until, Clock::now() + std::chrono::milliseconds(50));
    st->cv.wait_until(lock, step);
    // Testing done first lets an answer that arrives right at the deadline still count.
    if (!st->done && Clock::now() >= until) return Errorf("lookup {}: i/o timeout", host);
  }
  if (st->rc != 0) return Errorf("lookup {}: {}", host, ::gai_strerror(st->rc));
  std::vector<std::pair<sockaddr_storage, socklen_t>> out;
  for (size_t i = 0; i < st->addrs.size(); i++) out.emplace_back(st->addrs[i], st->lens[i]);
  if (out.empty()) return Errorf("lookup {}: no address", host);
  return out;
}

// A socket BIO that writes with MSG_NOSIGNAL: a peer that went away must
// not end the process by SIGPIPE.
int BioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(static_cast<int>(BIO_get_fd(b, nullptr)), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  // The retry flag makes SSL_get_error answer WANT_WRITE rather than a system-call failure, and
  // that sends the caller into a wait instead of an error.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int BioRead(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::recv(static_cast<int>(BIO_get_fd(b, nullptr)), data, static_cast<size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

const BIO_METHOD* SocketMethod() {
  // Built once, on first use, and kept for the life of the process. Only read and write are
  // replaced; the stock socket BIO supplies the rest, including the ctrl function behind
  // BIO_set_fd and BIO_get_fd.
  static const BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "daze mail socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

std::string OpenSSLReason() {
  std::string out;
  // ERR_get_error removes what it returns, so this empties the thread's queue as it joins the
  // entries with "; ". A second call straight after gives an empty string.
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

bool IsIPLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

const Error ErrCertificateVerify = Error::New("tls: certificate verify failed");

const Error& TLSFailureKind(const Error& handshake) {
  return Is(handshake, ErrCertificateVerify) ? ErrCertificate : ErrTransient;
}

std::string JoinHostPort(std::string_view host, int port) {
  // Brackets come off first so that they are not doubled: "::1" and "[::1]" with port 25 both give
  // "[::1]:25".
  std::string h = Unbracket(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

struct Conn::Impl {
  Context ctx = Context::Background();
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  CancelRegistration reg;
  // While true, Wait and Write heed the context; DetachContext clears it.
  bool attached = true;
  int fd = -1;
  Clock::time_point deadline = Clock::time_point::max();
  // The limit from SetDeadline alone, without the context's deadline, kept so that DetachContext
  // can go back to it.
  Clock::time_point own_deadline = Clock::time_point::max();
  SSL_CTX* ssl_ctx = nullptr;
  SSL* ssl = nullptr;
  // Bytes received, and decrypted under TLS, but not yet consumed. They may run past the current
  // line.
  std::string buf;

  ~Impl() {
    reg.Reset();
    CloseSocket();
  }

  // The order matters: the TLS shutdown still writes through fd, so fd is closed last. Each handle
  // is reset once released, which makes a second call, such as the destructor's after Close, do
  // nothing.
  void CloseSocket() {
    if (ssl != nullptr) {
      ::SSL_shutdown(ssl);
      ::SSL_free(ssl);
      ssl = nullptr;
      ERR_clear_error();  // leave nothing on the thread's error queue
    }
    if (ssl_ctx != nullptr) {
      ::SSL_CTX_free(ssl_ctx);
      ssl_ctx = nullptr;
    }
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

  // Waits until the socket is ready for `events`, the deadline passes or the
  // context ends.
  Error Wait(short events, Clock::time_point until) {
    for (;;) {
      if (attached) {
        if (Error e = ctx.Err()) return e;
      }
      const auto now = Clock::now();
      if (now >= until) {
        // The context's own deadline may be the one that has just passed; asking again reports its
        // error in preference to a plain timeout.
        if (attached) {
          if (Error e = ctx.Err()) return e;
        }
        return Error::New("i/o timeout");
      }
      // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop spin
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      // The cap keeps the value within int even when the deadline is time_point::max; the loop
      // simply polls again after a minute.
      const int ms = static_cast<int>(std::min<int64_t>(left, 60'000));
      pollfd p[2] = {{fd, events, 0}, {waker->fd, POLLIN, 0}};
      // Once detached, the waker is left out of the set. It may be readable for good after a
      // cancellation and would end every poll at once.
      const int n = ::poll(p, attached ? 2 : 1, ms);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::New(SysError("poll", errno));
      }
      if (n == 0) continue;
      // Error and hang-up events count as ready too; the caller's next socket call then reports
      // the actual cause.
      if (p[0].revents != 0) return {};
      // Only the waker is left: the context ended.
    }
  }

  Error WaitFor(int ssl_err) {
    // The direction comes from OpenSSL, not from the calling method, since a TLS read may need to
    // write first and the other way round.
    return Wait(ssl_err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline);
  }

  // Some bytes into buf; ErrEOF at the end of the stream.
  Error Fill() {
    char chunk[kReadChunk];
    for (;;) {
      if (ssl != nullptr) {
        // SSL_get_error also looks at the thread's error queue, so an old entry could turn a mere
        // "try again" into a failure.
        ERR_clear_error();
        // Reading comes before any wait because OpenSSL may already hold decrypted bytes, which
        // poll on the socket would not show.
        const int n = ::SSL_read(ssl, chunk, sizeof chunk);
        if (n > 0) {
          buf.append(chunk, static_cast<size_t>(n));
          return {};
        }
        const int e = ::SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          DAZE_RETURN_IF_ERROR(WaitFor(e));
          continue;
        }
        // The peer's close notify is reported with the same ErrEOF as an end of stream on a plain
        // socket.
        if (e == SSL_ERROR_ZERO_RETURN) return Error::Wrapping("connection closed by peer", {ErrEOF});
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
          if (errno != 0 && n < 0) return Error::New(SysError("read", errno));
          return Error::Wrapping("connection closed by peer", {ErrEOF});
        }
        const std::string why = OpenSSLReason();
        return Error::New("tls read: " + (why.empty() ? std::string("failed") : why));
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        buf.append(chunk, static_cast<size_t>(n));
        return {};
      }
      if (n == 0) return Error::Wrapping("connection closed by peer", {ErrEOF});
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        DAZE_RETURN_IF_ERROR(Wait(POLLIN, deadline));
        continue;
      }
      return Error::New(SysError("read", errno));
    }
  }
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::~Conn() = default;

Result<std::unique_ptr<Conn>> Conn::Dial(const Context& ctx, const std::string& host_in, int port,
                                         Clock::duration connect_limit) {
  auto impl = std::make_unique<Impl>();
  impl->ctx = ctx;
  if (impl->waker->fd < 0) return Error::New(SysError("eventfd", errno));
  // The callback holds only a weak reference, so it does not keep the eventfd open, and a late
  // cancellation finds nothing to wake.
  std::weak_ptr<Waker> weak = impl->waker;
  impl->reg = ctx.OnCancel([weak](const Error&) {
    if (auto w = weak.lock()) w->Wake();
  });
  // One limit covers name resolution and all the addresses together. With 30 s allowed and 10 s
  // left on the context, the whole attempt gets 10 s.
  auto until = Clock::now() + connect_limit;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;

  const std::string host = Unbracket(host_in);
  auto addrs = Resolve(ctx, host, port, until);
  if (!addrs.ok()) return addrs.error();

  Error last;
  for (const auto& [addr, len] : *addrs) {
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = Error::New(SysError("socket", errno));
      continue;
    }
    // Handed to impl at once, so that CloseSocket or the destructor closes it on each way out.
    impl->fd = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      if (errno != EINPROGRESS) {
        last = Error::New(SysError("connect", errno));
        impl->CloseSocket();
        continue;
      }
      if (Error e = impl->Wait(POLLOUT, until)) {
        impl->CloseSocket();
        // A cancelled context or a spent limit ends the whole attempt.
        return e;
      }
      // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
      // succeeded. A refusal moves on to the next address.
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
      if (soerr != 0) {
        last = Error::New(SysError("connect", soerr));
        impl->CloseSocket();
        continue;
      }
    }
    // Turns off Nagle's delay, so short commands leave at once instead of waiting for earlier data
    // to be acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<Conn>(new Conn(std::move(impl)));
  }
  // When each address has failed, the caller sees the error of the last one.
  return last ? last : Error::New("connect: no address");
}

// Until this is called the deadline is time_point::max and only the context bounds the waits. With
// a limit of 60 s and 20 s left on the context, deadline is 20 s away and own_deadline 60 s;
// DetachContext then restores the 60 s.
void Conn::SetDeadline(Clock::duration limit) {
  impl_->own_deadline = Clock::now() + limit;
  impl_->deadline = impl_->own_deadline;
  if (auto d = impl_->ctx.Deadline(); d && *d < impl_->deadline) impl_->deadline = *d;
}

void Conn::DetachContext() {
  impl_->attached = false;
  impl_->reg.Reset();
  impl_->deadline = impl_->own_deadline;
}

Error Conn::StartTLS(const TLSSettings& tls) {
  Impl& c = *impl_;
  ERR_clear_error();
  c.ssl_ctx = ::SSL_CTX_new(TLS_client_method());
  if (c.ssl_ctx == nullptr) return Error::New("tls: " + OpenSSLReason());
  if (!tls.SkipVerify) {
    ::SSL_CTX_set_verify(c.ssl_ctx, SSL_VERIFY_PEER, nullptr);
    const int ok = tls.TrustFile.empty() ? ::SSL_CTX_set_default_verify_paths(c.ssl_ctx)
                                         : ::SSL_CTX_load_verify_locations(c.ssl_ctx, tls.TrustFile.c_str(), nullptr);
    if (ok != 1) return Error::New("tls: trust store: " + OpenSSLReason());
  } else {
    ::SSL_CTX_set_verify(c.ssl_ctx, SSL_VERIFY_NONE, nullptr);
  }
  ::SSL_CTX_set_mode(c.ssl_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // An SSL object takes its settings from the SSL_CTX when it is made, so the verify mode, trust
  // store and write modes have to be set before this.
  c.ssl = ::SSL_new(c.ssl_ctx);
  if (c.ssl == nullptr) return Error::New("tls: " + OpenSSLReason());
  BIO* bio = BIO_new(SocketMethod());
  if (bio == nullptr) return Error::New("tls: " + OpenSSLReason());
  // BIO_NOCLOSE leaves the descriptor to Impl. The SSL object takes over the BIO, used for both
  // directions, and frees it.
  BIO_set_fd(bio, c.fd, BIO_NOCLOSE);
  ::SSL_set_bio(c.ssl, bio, bio);

  const std::string name = Unbracket(tls.ServerName);
  // SNI carries host names only, so an IP literal is not sent there and is matched against the
  // certificate's IP addresses instead of its DNS names.
  const bool ip = IsIPLiteral(name);
  if (!ip && !name.empty()) ::SSL_set_tlsext_host_name(c.ssl, name.c_str());
  if (!tls.SkipVerify) {
    X509_VERIFY_PARAM* param = ::SSL_get0_param(c.ssl);
    const int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) : ::SSL_set1_host(c.ssl, name.c_str());
    if (ok != 1) return Error::New("tls: cannot check the server name " + name);
  }

  // Bytes already read past the STARTTLS answer would be plain text the
  // server was not entitled to send.
  if (!c.buf.empty()) return Error::New("tls: unexpected data before the handshake");
  for (;;) {
    ERR_clear_error();
    const int r = ::SSL_connect(c.ssl);
    if (r == 1) return {};
    const int e = ::SSL_get_error(c.ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      DAZE_RETURN_IF_ERROR(c.WaitFor(e));
      continue;
    }
    // Asked before the general error queue, so that a rejected certificate gets the wrapped error
    // by which TLSFailureKind tells it from a transient failure.
    const long verify = ::SSL_get_verify_result(c.ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return Error::Wrapping(std::string("tls: certificate verify failed: ") + X509_verify_cert_error_string(verify),
                             {ErrCertificateVerify});
    }
    std::string why = OpenSSLReason();
    if (why.empty()) why = (e == SSL_ERROR_SYSCALL && errno != 0) ? std::strerror(errno) : "connection closed";
    return Error::New("tls: " + why);
  }
}

bool Conn::IsTLS() const { return impl_->ssl != nullptr; }

Result<std::string> Conn::ReadLine(size_t limit) {
  Impl& c = *impl_;
  // Where the next search starts, so bytes already searched are not scanned again after each Fill.
  size_t scanned = 0;
  for (;;) {
    const size_t nl = c.buf.find('\n', scanned);
    if (nl != std::string::npos) {
      // The extra byte makes room for the CR: with a limit of 10, ten characters plus CR put the
      // LF at index 11, which still passes.
      if (nl > limit + 1) return Error::New("line too long");
      std::string line = c.buf.substr(0, nl);
      c.buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Stops a peer that never sends an LF from growing the buffer without end.
    if (c.buf.size() > limit + 1) return Error::New("line too long");
    scanned = c.buf.size();
    DAZE_RETURN_IF_ERROR(c.Fill());
  }
}

// Serves buffered bytes first and touches the socket only for the shortfall; n = 0 returns an
// empty string at once. If a read fails, what has arrived stays in buf.
Result<std::string> Conn::ReadExact(size_t n) {
  Impl& c = *impl_;
  while (c.buf.size() < n) DAZE_RETURN_IF_ERROR(c.Fill());
  std::string out = c.buf.substr(0, n);
  c.buf.erase(0, n);
  return out;
}

// Succeeds only when all of data has been handed over; after an error, a part of it may already
// have gone out.
Error Conn::Write(std::string_view data) {
  Impl& c = *impl_;
  if (c.fd < 0) return Error::New("write: connection closed");
  while (!data.empty()) {
    // Checked on each pass, because a socket that stays writable never reaches Wait, where a
    // cancellation would otherwise be noticed.
    if (c.attached) {
      if (Error e = c.ctx.Err()) return e;
    }
    if (c.ssl != nullptr) {
      ERR_clear_error();
      // The cap keeps the length within int. Partial writes are enabled, so n may be less than was
      // offered, and the loop goes on with the rest.
      const int n = ::SSL_write(c.ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int e = ::SSL_get_error(c.ssl, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // data is unchanged here, so the retry offers the same bytes again, as OpenSSL requires.
        DAZE_RETURN_IF_ERROR(c.WaitFor(e));
        continue;
      }
      const std::string why = OpenSSLReason();
      if (why.empty() && errno != 0) return Error::New(SysError("write", errno));
      return Error::New("tls write: " + (why.empty() ? std::string("failed") : why));
    }
    const ssize_t n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      DAZE_RETURN_IF_ERROR(c.Wait(POLLOUT, c.deadline));
      continue;
    }
    return Error::New(SysError("write", errno));
  }
  return {};
}

// Complete lines still in buf can be read after this, while Write reports a closed connection.
void Conn::Close() { impl_->CloseSocket(); }

}  // namespace daze::mail
