// Reading one request: method, target and header fields checked, the body kept in
// memory or spooled to an unlinked file with disk room reserved, trailers checked and dropped.
#include "net/httpserver/request_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <boost/beast/http/error.hpp>

#include "base/logging/logging.h"

namespace daze::httpserver {

namespace {

constexpr size_t kMaxMethod = 32;
// Room promised ahead at a time to a spooled body of unknown length.
constexpr uint64_t kSpaceRecheck = uint64_t{64} << 20;


bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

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

RequestParser::~RequestParser() {
  SettleRest();
  if (fd_ >= 0) ::close(fd_);
}

bool RequestParser::StartBody(BodyLimit limit) {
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

http::Body RequestParser::TakeBody() {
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

void RequestParser::Fail(beast::error_code& ec, int status) {
  refusal = status;
  ec = bhttp::error::bad_value;
}

bool RequestParser::Reserve(uint64_t total) {
  if (total <= res_.bytes) return true;
  if (!lim_.budget->Take(total - res_.bytes)) return false;
  res_.bytes = total;
  return true;
}

bool RequestParser::SpaceFor(uint64_t n) {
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

void RequestParser::Wrote(uint64_t n) {
  const uint64_t promised = claimed_ > got_ ? std::min(n, claimed_ - got_) : 0;
  if (promised) lim_.reserve->Settle(promised);
}

void RequestParser::SettleRest() {
  if (claimed_ > got_) lim_.reserve->Settle(claimed_ - got_);
  claimed_ = got_;
}

bool RequestParser::Spill() {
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

size_t RequestParser::Append(beast::string_view piece, beast::error_code& ec) {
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

void RequestParser::on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v,
                                    beast::error_code& ec) {
  if (m.size() > kMaxMethod) return Fail(ec, 400);
  method.assign(m.data(), m.size());
  target.assign(t.data(), t.size());
  version = v;
}

void RequestParser::on_response_impl(int, beast::string_view, int, beast::error_code& ec) {
  ec = bhttp::error::bad_version;
}

void RequestParser::on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                                  beast::error_code& ec) {
  if (!in_trailer_) {
    if (headers.size() >= lim_.max_fields) return Fail(ec, 431);
    headers.Add(std::string_view(name.data(), name.size()), std::string(value.data(), value.size()));
    return;
  }
  // Trailer fields are checked and dropped.
  if (++trailer_fields_ > lim_.max_fields) return Fail(ec, 400);
}

}  // namespace daze::httpserver
