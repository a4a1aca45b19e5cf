// The network connection under the SMTP and IMAP clients: a TCP socket,
// plain or wrapped in TLS, whose every read and write waits with poll under
// one deadline and ends early when the caller's context is cancelled.
//
// Only conn.cc, smtp_client.cc and imap_client.cc see OpenSSL's SSL headers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::mail {

// How the peer's certificate is checked.
struct TLSSettings {
  std::string ServerName;       // the configured host: SNI and the name the certificate must carry
  bool SkipVerify = false;      // accept any certificate
  std::string TrustFile;        // PEM file of trusted roots; empty: the system's trust store
};

// What a failed TLS handshake wraps when the peer's certificate did not pass
// the check (untrusted, expired, for another name): "tls: certificate verify
// failed".
extern const Error ErrCertificateVerify;

// The class of a failed TLS handshake: the certificate error when the
// certificate did not pass, else the transient failure.
const Error& TLSFailureKind(const Error& handshake);

// "host:port", the host in square brackets when it holds a ":".
std::string JoinHostPort(std::string_view host, int port);

class Conn {
 public:
  // Opens a TCP connection to host:port (each resolved address in turn),
  // giving up after `connect_limit` or when the context ends. The context
  // stays attached: its cancellation interrupts every later wait.
  static Result<std::unique_ptr<Conn>> Dial(const Context& ctx, const std::string& host, int port,
                                            Clock::duration connect_limit);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The one deadline over the rest of the exchange: `limit` from now, or the
  // context's deadline when that is earlier.
  void SetDeadline(Clock::duration limit);
  // From now on the context no longer interrupts: only the connection's own
  // deadline (now plus the limit given to SetDeadline, as set then) bounds
  // the waits. Used once a server may already have taken a message, so that
  // its answer is still heard.
  void DetachContext();

  // TLS client handshake over the connection (implicit TLS or after
  // STARTTLS). Failure: "tls: <reason>".
  Error StartTLS(const TLSSettings& tls);
  bool IsTLS() const;

  // One line without its CR LF (a lone LF ends a line too). Fails with
  // "line too long" past `limit` bytes, with "connection closed by peer" at
  // the end of the stream.
  Result<std::string> ReadLine(size_t limit);
  // Exactly n bytes.
  Result<std::string> ReadExact(size_t n);
  Error Write(std::string_view data);

  // Closes the socket (after a TLS close notify). Idempotent.
  void Close();

  struct Impl;

 private:
  explicit Conn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace daze::mail
