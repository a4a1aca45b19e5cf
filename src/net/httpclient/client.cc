// One easy handle per request, driven by its own multi handle so that the
// wait for the network can be woken at once when the Context ends. A
// connection pool is a curl share object holding the connection cache, so
// that the connection of one request serves the next, whichever handle and
// thread make it; it also keeps the handle pairs of finished requests for the
// next ones, which saves setting up a multi handle per request.
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "net/http/http.h"
#include "net/httpclient/httpclient.h"

namespace daze::httpclient {

const Error ErrBadRequest = Error::New("httpclient: bad request");

namespace {

// Response headers beyond this many bytes end the exchange.
constexpr size_t kMaxHeaderBytes = 64 << 10;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Every socket libcurl opens for a connection, opened close-on-exec: no
// program this process starts inherits one.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Shared with the cancellation callback, which may still run on another
// thread after its registration is gone.
struct Wakeup {
  std::mutex mu;
  CURLM* multi = nullptr;
  bool canceled = false;
};

struct Transfer {
  CURL* easy = nullptr;
  const std::function<bool(int, std::string_view)>* on_body = nullptr;
  size_t max_body = 0;
  Response res;
  size_t header_bytes = 0;
  bool headers_too_large = false;
  const std::function<Result<size_t>(char*, size_t)>* reader = nullptr;
  Error reader_err;
};

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  Result<size_t> got = (*t->reader)(buf, size * n);
  if (!got) {
    t->reader_err = got.error();
    return CURL_READFUNC_ABORT;
  }
  return std::min(*got, size * n);
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->on_body) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!(*t->on_body)(static_cast<int>(status), std::string_view(data, len))) {
      t->res.truncated = true;
      return 0;  // ends the transfer; the receiver has what it wants
    }
    return len;
  }
  size_t room = t->max_body - std::min(t->max_body, t->res.body.size());
  if (len > room) {
    t->res.body.append(data, room);
    t->res.truncated = true;
    return 0;  // ends the transfer; the cut body is the answer
  }
  t->res.body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->header_bytes += len;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_too_large = true;
    return 0;
  }
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->res.headers.clear();  // a new response (after 100 Continue)
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->res.headers.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                std::string(TrimSpace(line.substr(colon + 1))));
  }
  return len;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct ConnectionPool::Share {
  CURLSH* sh = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // Handle pairs of finished requests, reset, for the next ones.
  std::mutex idle_mu;
  std::vector<std::pair<CURL*, CURLM*>> idle;
  static constexpr size_t kMaxIdleHandles = 64;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }
};

ConnectionPool::ConnectionPool(int max_idle) : max_idle_(max_idle < 1 ? 1 : max_idle), share_(new Share) {
  GlobalInit();
  share_->sh = curl_share_init();
  if (!share_->sh) return;  // requests then go without reuse
  curl_share_setopt(share_->sh, CURLSHOPT_LOCKFUNC, &Share::Lock);
  curl_share_setopt(share_->sh, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
  curl_share_setopt(share_->sh, CURLSHOPT_USERDATA, share_.get());
  curl_share_setopt(share_->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

ConnectionPool::~ConnectionPool() {
  // The handles first: a share still in use by one cannot be cleaned up.
  for (auto [easy, multi] : share_->idle) {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
  if (share_->sh) curl_share_cleanup(share_->sh);
}

namespace {

// The easy and multi handle of one request: taken from the pool's idle ones
// when it has any, and given back to it (reset) afterwards; without a pool,
// made for the request and cleaned up after it.
class Handles {
 public:
  Handles(ConnectionPool::Share* keep, long max_connects) : keep_(keep) {
    if (keep_) {
      std::lock_guard<std::mutex> l(keep_->idle_mu);
      if (!keep_->idle.empty()) {
        std::tie(easy_, multi_) = keep_->idle.back();
        keep_->idle.pop_back();
        return;
      }
    }
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (multi_ && keep_) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_connects);
  }
  ~Handles() {
    if (keep_ && easy_ && multi_) {
      curl_easy_reset(easy_);
      std::lock_guard<std::mutex> l(keep_->idle_mu);
      if (keep_->idle.size() < ConnectionPool::Share::kMaxIdleHandles) {
        keep_->idle.emplace_back(easy_, multi_);
        return;
      }
    }
    if (multi_) curl_multi_cleanup(multi_);
    if (easy_) curl_easy_cleanup(easy_);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

 private:
  ConnectionPool::Share* keep_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};

}  // namespace

std::string EncodeForm(Pairs fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += http::QueryEscape(k);
    out += '=';
    out += http::QueryEscape(v);
  }
  return out;
}

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return {};
}

Result<Response> Client::Get(const Context& ctx, std::string url, Pairs headers) const {
  return Do(ctx, Request{.method = "GET", .url = std::move(url), .headers = std::move(headers)});
}

Result<Response> Client::PostForm(const Context& ctx, std::string url, Pairs form, Pairs headers) const {
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return Do(ctx, Request{.method = "POST", .url = std::move(url), .headers = std::move(headers),
                         .body = EncodeForm(std::move(form))});
}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  auto u = ParseURL(req.url);
  if (!u) return u.error();
  std::string scheme = ToLowerASCII(u->scheme);
  if (scheme != "http" && scheme != "https") return Error::Wrapping(
      fmt::format("{}: unsupported URL scheme {}", ErrBadRequest.message(), Quote(u->scheme)), {ErrBadRequest});
  if (u->host.empty()) return Error::Wrapping(ErrBadRequest.message() + ": URL without host", {ErrBadRequest});
  if (req.method.empty() || req.method.find_first_of(" \r\n\t") != std::string::npos) {
    return Error::Wrapping(ErrBadRequest.message() + ": invalid method", {ErrBadRequest});
  }
  for (const auto& [k, v] : req.headers) {
    if (k.empty() || (k + v).find_first_of("\r\n") != std::string::npos || k.find(':') != std::string::npos) {
      return Error::Wrapping(ErrBadRequest.message() + ": invalid header " + Quote(k), {ErrBadRequest});
    }
  }
  // Messages name the request without its query, which may carry secrets.
  std::string what = fmt::format("httpclient: {} {}{}", req.method, u->Origin(), u->path);
  if (Error e = ctx.Err()) return Wrap(e, what);

  GlobalInit();
  // Holds the pool for the whole exchange, even when the client goes first.
  std::shared_ptr<ConnectionPool> pool = opts_.pool;
  if (pool && !pool->share_->sh) pool = nullptr;
  Handles handles(pool ? pool->share_.get() : nullptr, pool ? pool->max_idle() : 0);
  if (!handles.easy()) return Error::New(what + ": curl_easy_init failed");
  if (!handles.multi()) return Error::New(what + ": curl_multi_init failed");
  CURL* c = handles.easy();
  Transfer t;
  t.easy = c;
  if (req.on_body) t.on_body = &req.on_body;
  if (req.body_reader) t.reader = &req.body_reader;
  t.max_body = opts_.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> hdrs;
  auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(hdrs.get(), line.c_str());
    if (!head) return false;
    (void)hdrs.release();  // the same list, one entry longer
    hdrs.reset(head);
    return true;
  };
  for (const auto& [k, v] : req.headers) {
    if (!add_header(k + ": " + v)) return Error::New(what + ": out of memory");
  }
  if (req.body_reader && !add_header("Transfer-Encoding: chunked")) return Error::New(what + ": out of memory");
  // "Expect: 100-continue" only adds a round trip.
  if (!add_header("Expect:")) return Error::New(what + ": out of memory");

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(opts_.connect_timeout, opts_.timeout).count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts_.trust_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opts_.trust_file.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, opts_.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (pool) {
    curl_easy_setopt(c, CURLOPT_SHARE, pool->share_->sh);
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, static_cast<long>(pool->max_idle()));
  }
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body_reader) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
  } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }

  CURLM* multi = handles.multi();
  curl_multi_add_handle(multi, c);
  auto wake = std::make_shared<Wakeup>();
  wake->multi = multi;
  CancelRegistration reg = ctx.OnCancel([wake](const Error&) {
    std::lock_guard<std::mutex> lock(wake->mu);
    wake->canceled = true;
    if (wake->multi) curl_multi_wakeup(wake->multi);
  });

  CURLcode code = CURLE_OK;
  bool done = false, canceled = false;
  CURLMcode mc = CURLM_OK;
  while (!done) {
    {
      std::lock_guard<std::mutex> lock(wake->mu);
      canceled = wake->canceled;
    }
    if (canceled) break;
    int running = 0;
    mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        code = m->data.result;
        done = true;
      }
    }
    if (done) break;
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) break;
  }
  reg.Reset();
  {
    std::lock_guard<std::mutex> lock(wake->mu);
    wake->multi = nullptr;
  }
  curl_multi_remove_handle(multi, c);
  if (pool) {
    long opened = 0;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0) pool->opened_ += opened;
  }

  if (canceled) return Wrap(ctx.Err() ? ctx.Err() : ErrCanceled, what);
  if (t.reader_err) return Wrap(t.reader_err, what);
  if (mc != CURLM_OK) return NewNetError(what + ": " + curl_multi_strerror(mc), false);
  if (t.headers_too_large) return NewNetError(what + ": response headers too large", false);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.res.truncated)) {
    std::string detail = errbuf[0] ? std::string(TrimSpace(errbuf)) : curl_easy_strerror(code);
    return NewNetError(what + ": " + detail, code == CURLE_OPERATION_TIMEDOUT);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.res.status = static_cast<int>(status);
  return std::move(t.res);
}

}  // namespace daze::httpclient
