// Percent-escaping of paths and queries, header and query maps, bodies in memory
// or read from a file within a limit, request targets, content sniffing, the recorder and status texts.
#include "net/http/http.h"

#include "base/core/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace daze::http {

const Error ErrBadTarget = Error::New("http: malformed request target");
const Error ErrNotSupported = Error::New("feature not supported");
const Error ErrClientClosed = Error::New("http: client closed the connection");
const Error ErrClientStalled = Error::New("http: client stopped reading the answer");
const Error ErrAnswerRefused = Error::New("http: the answer was refused: too many long answers at once");

// A context that ended for another reason, such as a deadline, gives false: being done is not
// enough, the cause has to match too.
bool ClientClosed(const Context& ctx) { return ctx.Done() && Is(ctx.Cause(), ErrClientClosed); }

void PeerInput::Mark(uint8_t bit) const {
  // fetch_or returns the state before this call, so one atomic step both sets the bit and tells
  // who came second. Ended then Arm: the first sees 0 and makes 1, the second sees 1 and makes 3,
  // so the second calls end_. A repeated Arm sees its bit already set and does nothing. That way
  // end_ runs at most once, even when both sides race.
  const uint8_t was = state_.fetch_or(bit, std::memory_order_acq_rel);
  if ((was & bit) == 0 && (was | bit) == (kEnded | kArmed)) end_(ErrClientClosed);
}

void EndWhenPeerLeaves(const Context& ctx) {
  if (const PeerInput* input = ctx.Value<PeerInput>()) input->Arm();
}

// Copies through a buffer of at most 64 KiB, so memory use does not grow with the file. pread
// takes the offset as an argument and leaves the descriptor's own position alone. With length 0
// nothing is written and the call succeeds.
Error ResponseWriter::SendFile(int fd, uint64_t offset, uint64_t length) {
  std::string buf(std::min<uint64_t>(length, 64 * 1024), '\0');
  while (length > 0) {
    const ssize_t n = ::pread(fd, buf.data(), std::min<uint64_t>(length, buf.size()), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("http: read the answer's file: {}", std::strerror(errno));
    // length is still above 0 here, so the file is shorter than promised. Returning an error also
    // keeps the loop from spinning on reads of 0 bytes.
    if (n == 0) return Error::New("http: the answer's file ended early");
    if (Error err = Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return err;
    // Advance by what was read, not by what was asked: pread may return less, and the next round
    // picks up from there.
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return {};
}
const Error ErrNotWebSocket = Error::New("http: not a WebSocket upgrade request");
const Error ErrBodyTooLarge = Error::New("http: request body too large");

namespace {

// Changes ASCII letters only and ignores the locale, so bytes of UTF-8 text pass through
// untouched.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass and gives nullopt at the first malformed escape, never a partial result. A
// decoded byte is not looked at again, so "%2541" becomes "%41" and not "A".
std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both hex digits must lie inside s before they are read. For "%4" the size is 2 and i + 2
      // is 2, so it is refused; "%41" has size 3 and yields 4 * 16 + 1 = 65, which is "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Unreserved characters (RFC 3986) pass unescaped; a path segment also keeps
// the sub-delimiters and ":" and "@".
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works on bytes, so a UTF-8 character becomes several escapes: the bytes C3 A9 give "%C3%A9". "a
// b" becomes "a%20b" in a path and "a+b" in a query. A literal "+" is kept in a path but becomes
// "%2B" in a query, where it would otherwise decode to a blank. "/" is escaped in both modes, so
// an escaped segment stays one segment.
std::string Escape(std::string_view s, bool path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // unsigned char matters: with a signed char, bytes from 0x80 up would be negative and c >> 4
  // would index outside kHex.
  for (unsigned char c : s) {
    bool keep = Unreserved(c);
    if (path && !keep) keep = std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (!path && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) { return daze::EqualFoldASCII(a, b); }

void Headers::Set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  // The new value takes the place of the first match, so the field keeps its position as well as
  // its spelling.
  it->second = std::move(value);
  // Drop any further values of the same name.
  auto next = std::next(it);
  fields_.erase(std::remove_if(next, fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string value) { fields_.emplace_back(std::string(name), std::move(value)); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

// The pointer leads into fields_, so a later Add, Set, Del or clear may leave it dangling. The
// views from Get and Values carry the same condition.
const std::string* Headers::Find(std::string_view name) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.first, name)) return &f.second;
  }
  return nullptr;
}

std::string_view Headers::Get(std::string_view name) const {
  const std::string* v = Find(name);
  return v ? std::string_view(*v) : std::string_view();
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Field& f : fields_) {
    if (EqualFold(f.first, name)) out.emplace_back(f.second);
  }
  return out;
}

Result<size_t> StringStream::Read(char* buf, size_t n) {
  // pos_ never passes data_.size(), so the subtraction cannot wrap. At the end it gives 0, which
  // is how the stream reports its end.
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

// Owns the descriptor. Copies of a Body and the streams opened from it share one File, and the
// last of them to go closes it.
struct Body::File {
  int fd = -1;
  uint64_t size = 0;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Reads a body file from its start with pread, so any number of streams may
// read one file at once.
class FileStream : public ByteStream {
 public:
  // keep holds the File that owns fd, so the descriptor stays open even when the stream outlives
  // the Body it came from.
  explicit FileStream(std::shared_ptr<const void> keep, int fd, uint64_t size)
      : keep_(std::move(keep)), fd_(fd), size_(size) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= size_) return size_t{0};
    // Clamps to the recorded size, so bytes lying in the file beyond the body are never handed
    // out.
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - pos_));
    while (true) {
      ssize_t k = ::pread(fd_, buf, n, static_cast<off_t>(pos_));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return Errorf("http: read body: {}", std::strerror(errno));
      if (k == 0) return Error::New("http: read body: file shorter than the body");
      pos_ += static_cast<uint64_t>(k);
      return static_cast<size_t>(k);
    }
  }

 private:
  std::shared_ptr<const void> keep_;
  int fd_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

}  // namespace

Body Body::FromFile(int fd, uint64_t size) {
  Body b;
  b.file_ = std::make_shared<File>();
  b.file_->fd = fd;
  b.file_->size = size;
  return b;
}

uint64_t Body::size() const { return file_ ? file_->size : data_.size(); }

namespace {

// A stream that fails with ErrBodyTooLarge once more than `left` bytes
// were asked of it.
class LimitedStream : public ByteStream {
 public:
  LimitedStream(std::unique_ptr<ByteStream> s, uint64_t left) : s_(std::move(s)), left_(left) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Answered before the probe below, which would take a byte from the stream although none was
    // asked for.
    if (n == 0) return size_t{0};
    if (left_ == 0) {
      // Over the limit only when the stream has more to give.
      char probe;
      DAZE_ASSIGN_OR_RETURN(size_t k, s_->Read(&probe, 1));
      if (k == 0) return size_t{0};
      return ErrBodyTooLarge;
    }
    // Asks for no more than the allowance. With a limit of 10 and a body of 12 bytes, reads hand
    // out 10 bytes in all, and the next one probes, finds another byte and fails.
    DAZE_ASSIGN_OR_RETURN(size_t k, s_->Read(buf, static_cast<size_t>(std::min<uint64_t>(n, left_))));
    left_ -= k;
    return k;
  }

 private:
  std::unique_ptr<ByteStream> s_;
  uint64_t left_;
};

}  // namespace

// The stream does not depend on the Body's lifetime: a body in memory is copied into it, a body in
// a file is shared with it.
std::unique_ptr<ByteStream> Body::Open() const {
  std::unique_ptr<ByteStream> s;
  if (file_) {
    s = std::make_unique<FileStream>(file_, file_->fd, file_->size);
  } else {
    s = std::make_unique<StringStream>(data_);
  }
  // A body within the limit gets the plain stream. A longer one still yields its first read_limit_
  // bytes before the error, whereas ReadAll refuses it at once.
  if (size() > read_limit_) return std::make_unique<LimitedStream>(std::move(s), read_limit_);
  return s;
}

Result<std::string> Body::ReadAll(uint64_t limit) const {
  // Checked before the buffer is allocated, so a body over the limit costs no memory. A body of
  // exactly limit bytes is accepted.
  if (size() > limit || size() > read_limit_) return ErrBodyTooLarge;
  if (!file_) return data_;
  std::string out(static_cast<size_t>(file_->size), '\0');
  FileStream s(file_, file_->fd, file_->size);
  size_t off = 0;
  // A read may return fewer bytes than asked, hence the loop. It cannot stall, because FileStream
  // reports a read of 0 bytes before the body's end as an error.
  while (off < out.size()) {
    DAZE_ASSIGN_OR_RETURN(size_t n, s.Read(out.data() + off, out.size() - off));
    off += n;
  }
  return out;
}

std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }
std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }
std::string PathEscape(std::string_view s) { return Escape(s, true); }
std::string QueryEscape(std::string_view s) { return Escape(s, false); }

Query Query::Parse(std::string_view raw, bool drop_malformed) {
  Query q;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Skips the gaps in "a=1&&b=2" and a trailing "&", which would otherwise add parameters with
    // empty names.
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // Only the first "=" splits, so "a=b=c" is the key "a" with the value "b=c". Without "=", as
    // in "a", the whole piece is the key and the value is empty.
    std::string_view k = piece.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    auto dk = QueryUnescape(k);
    auto dv = QueryUnescape(v);
    if (drop_malformed && (!dk || !dv)) continue;
    // Key and value fall back to their raw text separately: "a+b=%zz" is stored as the key "a b"
    // and the value "%zz".
    q.params_.emplace_back(dk ? std::move(*dk) : std::string(k), dv ? std::move(*dv) : std::string(v));
  }
  return q;
}

const std::string* Query::Find(std::string_view key) const {
  for (const Param& p : params_) {
    if (p.first == key) return &p.second;
  }
  return nullptr;
}

// Gives "" both for "a=" and for a missing "a"; use Find or Has where the difference counts.
std::string_view Query::Get(std::string_view key) const {
  const std::string* v = Find(key);
  return v ? std::string_view(*v) : std::string_view();
}

std::vector<std::string_view> Query::Values(std::string_view key) const {
  std::vector<std::string_view> out;
  for (const Param& p : params_) {
    if (p.first == key) out.emplace_back(p.second);
  }
  return out;
}

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_params) {
    if (k == name) return v;
  }
  return {};
}

// An empty last segment brings back the trailing slash: {"v1", "x", ""} gives "/v1/x/". With no
// segments at all the result is "".
std::string Request::Path() const {
  std::string path;
  for (const auto& s : segments) {
    path.push_back('/');
    path += s;
  }
  return path;
}

std::string_view SniffContentType(std::string_view body) {
  // Only the first 512 bytes count, so a control byte further on does not change the answer.
  std::string_view head = body.substr(0, 512);
  size_t i = head.find_first_not_of(" \t\r\n");
  if (i != std::string_view::npos) {
    std::string lower;
    // 14 is the length of the longer of the two prefixes compared below, so nothing beyond it
    // needs lowering.
    for (char c : head.substr(i, 14)) lower.push_back(Lower(c));
    if (lower.starts_with("<!doctype html") || lower.starts_with("<html")) return "text/html; charset=utf-8";
  }
  for (unsigned char c : head) {
    // Control bytes other than tab, newline, carriage return, form feed and escape mark the body
    // as binary. Bytes from 0x80 up pass, so UTF-8 counts as text, and so does an empty body.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

Result<Request> Request::Make(std::string method, std::string_view target) {
  Request r;
  r.method = std::move(method);
  r.target = std::string(target);
  // Absolute form: the path and query follow the authority ("/" when none
  // does); the authority is the request's host.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !EqualFold(target.substr(0, scheme.size()), scheme)) continue;
    std::string_view rest = target.substr(scheme.size());
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // An authority with "@" carries user information and is refused, so it never ends up in host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return ErrBadTarget;
    r.host = std::string(authority);
    target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    break;
  }
  // Declared out here because target becomes a view of it and is read until the end of the
  // function.
  std::string absolute_path;
  if (!r.host.empty() && (target.empty() || target.front() == '?')) {
    absolute_path = "/" + std::string(target);
    target = absolute_path;
  }
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) r.raw_query = std::string(target.substr(q + 1));
  // A fragment never reaches a server; refuse it along with other forms.
  if (path.empty() || path[0] != '/' || path.find('#') != std::string_view::npos) return ErrBadTarget;
  r.raw_path = std::string(path);
  std::string_view rest = path.substr(1);
  while (true) {
    // Cutting at "/" before decoding keeps an escaped slash inside its segment. The loop adds a
    // segment before it tests for the end, so "/" gives one empty segment and segments is never
    // empty.
    size_t slash = rest.find('/');
    auto seg = PathUnescape(rest.substr(0, slash));
    if (!seg) return Wrapf(ErrBadTarget, "bad escape in path {}", std::string(path));
    r.segments.push_back(std::move(*seg));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  r.query = Query::Parse(r.raw_query);
  return r;
}

void Recorder::WriteHeader(int status) {
  // Later calls change nothing, so the first status stands.
  if (wrote_header_) return;
  wrote_header_ = true;
  response_.status = status;
  // From here on header() hands out this copy, so later changes by the handler miss the recorded
  // answer.
  sent_headers_ = response_.headers;
}

Error Recorder::Write(std::string_view data) {
  // Tested before the implicit 200, so a write after Abort neither sets a status nor adds to the
  // body.
  if (aborted_) return Error::New("http: answer abandoned");
  if (!wrote_header_) WriteHeader(200);
  response_.body.append(data);
  return {};
}

bool ETagMatches(std::string_view header, std::string_view etag) {
  auto strip = [](std::string_view t) {
    t = TrimSpace(t);
    if (t.starts_with("W/")) t.remove_prefix(2);
    return t;
  };
  while (!header.empty()) {
    const size_t comma = header.find(',');
    const std::string_view t = TrimSpace(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // Example: the list W/"a", "b" matches the tag "a", since its first entry equals it once the
    // prefix is gone. An empty etag matches no listed tag, but "*" matches even then.
    if (t == "*" || (!etag.empty() && strip(t) == strip(etag))) return true;
  }
  return false;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // kStatusClientClosed (499) has no case above, so it ends up here with an empty text.
    default: return "";
  }
}

}  // namespace daze::http
