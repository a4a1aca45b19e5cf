// The server's own HTTP types, independent of the transport that carries
// them: request, header map, response writer, a recorded response and the
// status texts. Handlers, middlewares and response writers see only these.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::http {

// Header fields in arrival (or setting) order. Names compare without regard
// to ASCII letter case; Set keeps the spelling a name was first given, Add
// appends the field as given (in constant time: a request may carry many).
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces every value of `name`.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when there is none.
  std::string_view Get(std::string_view name) const;
  const std::string* Find(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

bool EqualFold(std::string_view a, std::string_view b);

// Query parameters in order, decoded as a form (plus is a blank).
class Query {
 public:
  using Param = std::pair<std::string, std::string>;
  Query() = default;
  // Parses "a=1&b=x%20y"; a piece with a malformed escape is kept undecoded,
  // or left out with `drop_malformed`.
  static Query Parse(std::string_view raw, bool drop_malformed = false);

  // The first value, or "" when absent.
  std::string_view Get(std::string_view key) const;
  const std::string* Find(std::string_view key) const;
  std::vector<std::string_view> Values(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  void Add(std::string key, std::string value) { params_.emplace_back(std::move(key), std::move(value)); }
  const std::vector<Param>& params() const { return params_; }
  bool empty() const { return params_.empty(); }

 private:
  std::vector<Param> params_;
};

// A readable body. Read returns 0 at the end of the stream. Close is called
// once by the writer that owns the stream; the default does nothing.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual void Close() {}
  // The file whose bytes, from its current offset on, are the stream's, so
  // that a writer may send them from the file itself; -1 when there is none.
  virtual int Descriptor() const { return -1; }
};

// A stream over bytes held in memory.
class StringStream : public ByteStream {
 public:
  explicit StringStream(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

extern const Error ErrBodyTooLarge;  // "http: request body too large"

// How much of a request body the transport reads and where it keeps it,
// decided from the method and target before any body byte is read.
struct BodyLimit {
  uint64_t max = 64 << 10;
  // Read at most `max` bytes and hand the handler what came (the connection
  // closes after the answer), instead of refusing a longer body with 413.
  bool cut = false;
  // Kept in a temporary file from its first byte, never in memory.
  bool spool = false;
  // With `spool`: the free space the file's file system keeps; a body that
  // would leave less is refused with 413.
  uint64_t keep_free = 0;
};

// The body of a request. Small bodies are held in memory; the transport
// keeps large uploads, and every body its limit spools, in an unlinked
// temporary file owned by the body (gone with the request), so a handler
// reads a body through Open or ReadAll unless it only takes small ones
// (memory).
class Body {
 public:
  Body() = default;
  Body(std::string data) : data_(std::move(data)) {}  // NOLINT: a body held in memory
  Body(const char* data) : data_(data) {}             // NOLINT
  // A body of `size` bytes in the file `fd`, which the body owns (closed
  // with the last copy).
  static Body FromFile(int fd, uint64_t size);

  uint64_t size() const;
  bool empty() const { return size() == 0; }
  bool in_file() const { return file_ != nullptr; }
  // The bytes of a body held in memory; "" for a body in a file.
  const std::string& memory() const { return data_; }
  // A stream over the whole body from its start (each call starts anew).
  std::unique_ptr<ByteStream> Open() const;
  // The whole body; ErrBodyTooLarge when it is longer than `limit` bytes.
  Result<std::string> ReadAll(uint64_t limit) const;
  // Keeps `hold` alive as long as the body (the transport's accounting of
  // buffered bytes).
  void Hold(std::shared_ptr<void> hold) { hold_ = std::move(hold); }
  // Reads past `n` bytes fail with ErrBodyTooLarge, through Open's streams
  // and ReadAll alike; the lowest limit set holds.
  void LimitReads(uint64_t n) { read_limit_ = n < read_limit_ ? n : read_limit_; }
  uint64_t read_limit() const { return read_limit_; }

  friend bool operator==(const Body& b, std::string_view s) { return !b.in_file() && b.data_ == s; }

 private:
  struct File;
  std::string data_;
  std::shared_ptr<File> file_;
  std::shared_ptr<void> hold_;
  uint64_t read_limit_ = UINT64_MAX;
};

// Percent-decoding of one path segment ("a%2Fb" is "a/b"); nullopt for a
// malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);
// Form decoding of a query piece: as PathUnescape, and "+" is a blank.
std::optional<std::string> QueryUnescape(std::string_view s);
// Percent-encoding of a path segment and of a query piece.
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

struct Request {
  std::string method;     // "GET", "POST", ...
  std::string target;     // as received: "/v1/a%2Fb?x=1" (or "http://host/v1/...")
  std::string raw_path;   // encoded path: "/v1/a%2Fb"
  std::string raw_query;  // without "?": "x=1"
  // The decoded segments of raw_path, split at every "/" before decoding:
  // "/" is {""}, "/v1/a%2Fb" is {"v1", "a/b"}, "/v1/x/" is {"v1", "x", ""}.
  std::vector<std::string> segments;
  Query query;
  Headers headers;
  Body body;
  Context ctx = Context::Background();
  std::string remote_addr;  // "ip:port" of the peer
  std::string host;         // the Host header (the target's host for an absolute target)
  // For an answer the transport gives itself (a refusal), when the request
  // began to arrive, so that its line and its metrics count the time the
  // transport spent on it (a body that stalled, say); unset for a request a
  // handler serves, whose time counts from the first wrapper it enters.
  std::chrono::steady_clock::time_point started{};
  // The instant a wrapper entered at `entered` counts the request's time
  // from: `started` when set, else `entered`.
  std::chrono::steady_clock::time_point CountedFrom(std::chrono::steady_clock::time_point entered) const {
    return started != std::chrono::steady_clock::time_point{} && started < entered ? started : entered;
  }

  // Set by the router: the matched pattern ("GET /v1/projects/{id}") and the
  // values of its wildcards.
  std::string pattern;
  std::vector<std::pair<std::string, std::string>> path_params;
  // The route label of the metrics: the path part of the last pattern that
  // matched ("/v1/projects/{id}"), empty when none did.
  std::string route;
  std::string_view PathValue(std::string_view name) const;
  // The decoded path: the segments joined with "/" ("/v1/a/b" for
  // "/v1/a%2Fb" too).
  std::string Path() const;

  // A request for `target`: "/path?query", or the absolute form
  // "http://host/path?query" (path and query taken from it, `host` set).
  // Fails with ErrBadTarget for any other form or a malformed escape.
  static Result<Request> Make(std::string method, std::string_view target);
};

extern const Error ErrBadTarget;  // "http: malformed request target"
// The cause of a request's cancellation when its client went away (a reset
// connection or a failed write): such a request is logged and counted with
// kStatusClientClosed, never as a failure of the server.
extern const Error ErrClientClosed;  // "http: client closed the connection"
inline constexpr int kStatusClientClosed = 499;
bool ClientClosed(const Context& ctx);

// For work whose answer only its client can take and that has no effect
// outside itself (a print): from this call on, the end of the client's
// input ends the request `ctx` belongs to as a reset does (cause
// ErrClientClosed), at once when its input has ended already. Without it
// the end of a client's input only ends reading: a client that half-closes
// after its request (as health checkers do) still gets its answer, and the
// transport cannot tell a half-close from an orderly close. Does nothing
// for a context of no request the transport watches.
void EndWhenPeerLeaves(const Context& ctx);

// What the context of a request being served holds of its client's input:
// the transport says when the input ended, a handler whether that ends the
// request (EndWhenPeerLeaves); whichever comes second ends it.
class PeerInput {
 public:
  explicit PeerInput(std::function<void(Error)> end) : end_(std::move(end)) {}
  // The transport: the client's input ended.
  void Ended() const { Mark(kEnded); }
  // The handler: the end of the input ends the request.
  void Arm() const { Mark(kArmed); }

 private:
  static constexpr uint8_t kEnded = 1, kArmed = 2;
  void Mark(uint8_t bit) const;
  mutable std::atomic<uint8_t> state_{0};
  const std::function<void(Error)> end_;
};
// The cause a request's context ends with when its client took no byte of
// the answer within the transport's I/O timeout and the connection was cut.
// It is not ErrClientClosed (the client did not leave), so the request is
// logged and counted with the status that went out; the error the handler's
// write returns wraps both. The transport logs the cut once ("client
// stopped reading"), so whoever meets this error logs nothing more of it.
extern const Error ErrClientStalled;  // "http: client stopped reading the answer"
// What a write returns once the transport answered in place of the handler
// (RefusedWith): the refusal is sent and logged as the request's status, so
// whoever meets this error logs nothing more of it.
extern const Error ErrAnswerRefused;  // "http: the answer was refused: too many long answers at once"
// A response writer that cannot hand over its connection.
extern const Error ErrNotSupported;  // "feature not supported"

// A connection taken over from the HTTP server (WebSocket upgrades). The
// calls block; one reader and one writer may use it at the same time. The
// server's shutdown does not wait for it; it must be closed (or destroyed)
// before the server is.
class RawConn {
 public:
  virtual ~RawConn() = default;
  // Up to n bytes; 0 at the end of the stream. Bytes the server had already
  // read past the request come first. A cancelled context ends the call.
  virtual Result<size_t> Read(const Context& ctx, char* buf, size_t n) = 0;
  virtual Error Write(const Context& ctx, std::string_view data) = 0;
  virtual void Close() = 0;
};

// A WebSocket connection of an upgraded request. Messages are delivered to
// a callback on the transport's I/O thread, one at a time in arrival order;
// sends are queued and never block. A message longer than the connection's
// limit ends it with 1009; a peer whose unsent messages pass the queue limit
// is closed; an idle peer is pinged. The handle must be released before the
// server that made it is destroyed.
class WebSocket {
 public:
  // What a message carries: bytes or UTF-8 text.
  enum class Kind { kBinary, kText };
  struct Handlers {
    // Each message's payload. Must not block.
    std::function<void(std::string message)> on_message;
    // Once, when the connection has ended for any reason.
    std::function<void()> on_close;
    // Each message with its kind; when set, called in place of on_message.
    // Must not block.
    std::function<void(std::string message, Kind kind)> on_frame;
    // The reader waits after each delivered message until Resume is called,
    // so a slow consumer holds the peer back instead of queueing.
    bool paced = false;
  };
  virtual ~WebSocket() = default;
  // Starts reading; called once.
  virtual void Start(Handlers handlers) = 0;
  // Queues one message; false when the connection is closing or closed.
  virtual bool Send(std::string message, Kind kind = Kind::kBinary) = 0;
  // Sends the close frame after the queued messages, then ends.
  virtual void Close(uint16_t code, std::string reason) = 0;
  // Reads the next message of a paced connection; any thread.
  virtual void Resume() {}
};

struct WebSocketOptions {
  uint64_t max_message = 2 << 20;
  // Unsent bytes beyond the largest unsent message: one message of any
  // size can always go out (a whole document to a peer that enters); a
  // peer whose backlog passes this besides is dropped.
  uint64_t max_queued = 8 << 20;
  // Unsent messages a peer may have; past it the peer is closed. 0: no
  // count, only max_queued.
  size_t max_queued_messages = 0;
  // Silence after which the peer is pinged; twice it ends the connection.
  std::chrono::milliseconds ping_after{std::chrono::seconds(30)};
  // Bytes read from the socket at a time, and the frame buffer of writes.
  size_t read_buffer = 16384;
  size_t write_buffer = 4096;
};

// A request that asks for no WebSocket (or an unsupported version of it).
extern const Error ErrNotWebSocket;  // "http: not a WebSocket upgrade request"

// Where a handler writes its answer. Headers are set before the status, the
// status before the body; the first WriteHeader counts, and the first Write
// without one gives status 200.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  virtual void WriteHeader(int status) = 0;
  virtual Error Write(std::string_view data) = 0;
  // Pushes what was written so far to the peer (event streams).
  virtual Error Flush() { return {}; }
  // Writes `length` bytes of the file `fd` from `offset` on, as Write would
  // (the caller keeps the descriptor). A transport may keep its own copy of
  // the descriptor and send from it as the client takes the bytes; the
  // default reads the file and writes it.
  virtual Error SendFile(int fd, uint64_t offset, uint64_t length);
  // The status the transport answered in place of the handler's answer
  // (too many long answers at once), 0 when it sent the handler's.
  virtual int RefusedWith() const { return 0; }
  // Gives up an answer whose status line may be out already: nothing more
  // is written and the connection ends without the body's proper end, so
  // the client sees a cut answer as one (a chunked body gets no last chunk).
  virtual void Abort() {}
  // Hands the connection over to the caller; nothing more is written through
  // this writer afterwards. ErrNotSupported where the transport cannot.
  virtual Result<std::unique_ptr<RawConn>> Hijack() { return ErrNotSupported; }
  // Answers the request's WebSocket handshake and hands over the
  // connection; only before anything was written. ErrNotWebSocket (nothing
  // written) for a request that is no handshake; after any other error the
  // connection is gone too.
  virtual Result<std::shared_ptr<WebSocket>> Upgrade(const Request&, const WebSocketOptions&) {
    return ErrNotSupported;
  }
};

// A complete answer.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

// A ResponseWriter that keeps the answer in memory (tests, and answers
// built before they are sent).
class Recorder : public ResponseWriter {
 public:
  Headers& header() override { return wrote_header_ ? sent_headers_ : response_.headers; }
  void WriteHeader(int status) override;
  Error Write(std::string_view data) override;
  Error Flush() override { return {}; }

  // The answer: headers as they were when the status was given.
  const Response& response() const { return response_; }
  Response& response() { return response_; }
  bool wrote_header() const { return wrote_header_; }
  void Abort() override { aborted_ = true; }
  bool aborted() const { return aborted_; }

 private:
  Response response_;
  Headers sent_headers_;  // changes after the status are not part of the answer
  bool wrote_header_ = false;
  bool aborted_ = false;
};

// The media type of a body whose handler named none: HTML, plain text, or
// "application/octet-stream" for binary data.
std::string_view SniffContentType(std::string_view body);

// "Not Found" for 404; "" for a code without a text.
std::string_view StatusText(int status);

// Whether an If-None-Match value (a comma-separated list) names the entity
// tag: an entry "*", or an entry equal to it with any "W/" prefix set aside
// on either side (the weak comparison of RFC 9110).
bool ETagMatches(std::string_view if_none_match, std::string_view etag);

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace daze::http
