// HTTP Basic authentication of devices against their stored credentials.
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/core/base64.h"
#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/logging/logging.h"
#include "data/dbx/dbx.h"
#include "directory/carddav/carddav.h"
#include "directory/carddav/sql/queries.h"
#include "net/ratelimit/ratelimit.h"

namespace daze::carddav {

namespace {

constexpr std::string_view kFallbackRealm = "nuv contacts";
constexpr size_t kMaxPendingTouches = 1024;
constexpr auto kTouchLimit = std::chrono::seconds(2);

// Records the uses of credentials one after another on a thread of its own,
// each within kTouchLimit; a failure is dropped. Uses beyond
// kMaxPendingTouches waiting are dropped too.
class toucher {
 public:
  explicit toucher(dbx::Pool& pool) : q_(sql::New(pool)), thread_([this] { run(); }) {}
  // Setting the flag under the mutex keeps the worker from missing it between its check and its
  // sleep. The join then waits for a write already in progress, while uses still queued are
  // discarded.
  ~toucher() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  // Callers wait only for the mutex, never for the database, because run() releases the lock
  // around its write.
  void Push(std::string id, SysTime at) {
    {
      std::lock_guard lock(mu_);
      if (pending_.size() >= kMaxPendingTouches) return;
      pending_.emplace_back(std::move(id), at);
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      // The entry is moved into locals before the pop destroys the queued one, so it stays usable
      // after the lock is released.
      auto [id, at] = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      auto [ctx, cancel] = WithTimeout(Context::Background(), kTouchLimit);
      (void)q_.TouchDAVCredential(ctx, {.LastUsedAt = at, .ID = id});
      cancel();
      lock.lock();
    }
  }

  sql::Queries q_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, SysTime>> pending_;
  bool stop_ = false;
  std::thread thread_;  // last: starts when everything else is ready
};

struct basicCredentials {
  std::string User;
  std::string Password;
};

// Splits at the first colon, so a password may itself contain colons: decoded "dav-a:x:y" gives
// user "dav-a" and password "x:y". An empty user name is refused, an empty password is passed on.
std::optional<basicCredentials> parseBasic(std::string_view header) {
  header = TrimSpace(header);
  const size_t blank = header.find(' ');
  if (blank == std::string_view::npos || !EqualFoldASCII(header.substr(0, blank), "Basic")) return std::nullopt;
  auto decoded = base64::DecodeStd(TrimSpace(header.substr(blank + 1)));
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  return basicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// Builds an HTTP quoted-string: A "B" becomes "A \"B\"". CR and LF are dropped because they would
// end the header line.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c != '\r' && c != '\n') out += c;
  }
  return out + "\"";
}

class basicAuthenticator : public Authenticator, public std::enable_shared_from_this<basicAuthenticator> {
 public:
  basicAuthenticator(dbx::Pool& pool, bool allow_ownerless, NameFunc realm, Clock clock)
      : q_(sql::New(pool)),
        allowOwnerless_(allow_ownerless),
        realm_(std::move(realm)),
        clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::time_point(Now()); })),
        perName_(std::chrono::seconds(30), 10, clock_),
        unknown_(std::chrono::seconds(1), 200, clock_),
        placeholder_(HashPassword("placeholder").value_or("")),
        touches_(pool) {}

  http::Handler Middleware(http::Handler next) override {
    // The handler holds a shared pointer to the authenticator, so the limiters and the touch
    // thread live as long as any route uses them. This requires the object to be owned by a
    // shared_ptr already.
    return [self = shared_from_this(), next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
      self->serve(w, req, next);
    };
  }

 private:
  void serve(http::ResponseWriter& w, http::Request& req, const http::Handler& next) {
    const std::optional<basicCredentials> creds = parseBasic(req.headers.Get("Authorization"));
    if (!creds) return challenge(w, req);
    // Checked before the lookup, so an exhausted name costs neither a query nor a hash. Even the
    // right password gets 429 until the limiter refills.
    if (auto [retry, empty] = perName_.Exhausted(creds->User); empty) return tooMany(w, retry);

    auto row = q_.GetDAVCredentialForAuth(req.ctx, creds->User);
    // Only a missing row counts as an unknown name. Other database errors answer 500 and use up no
    // attempts.
    if (!row.ok() && !Is(row.error(), ErrNoRows)) {
      logging::Error("carddav: credential lookup failed", {logging::Err(row.error())});
      return writeText(w, 500, "internal error");
    }
    if (!row.ok()) {
      // An unknown name costs the same hash as a known one.
      if (auto [retry, empty] = unknown_.Exhausted("unknown"); empty) return tooMany(w, retry);
      (void)VerifyPassword(creds->Password, placeholder_);
      // All unknown names share this one key, so trying many different names drains a single
      // budget.
      if (auto [retry, ok] = unknown_.Allow("unknown"); !ok) return tooMany(w, retry);
      return challenge(w, req);
    }
    bool ok = VerifyPassword(creds->Password, row->SecretHash);
    // An existing owner must be in good standing; a missing one is accepted only with
    // allowOwnerless_. Either refusal is counted and answered exactly like a wrong password.
    if (ok && row->EmployeePresent == 1 && row->EmployeeOk != 1) ok = false;
    if (ok && row->EmployeePresent != 1 && !allowOwnerless_) ok = false;
    if (!ok) {
      if (auto [retry, allowed] = perName_.Allow(creds->User); !allowed) return tooMany(w, retry);
      return challenge(w, req);
    }
    touches_.Push(row->ID, SysTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               clock_().time_since_epoch())));
    // The actor must be in the context before next runs, since the handlers behind it read the
    // request's context.
    req.ctx = dbx::WithActor(req.ctx, row->EmployeeID);
    next(w, req);
  }

  void challenge(http::ResponseWriter& w, const http::Request& req) {
    std::string realm = realm_ ? std::string(TrimSpace(realm_(req.ctx))) : std::string();
    if (realm.empty()) realm = kFallbackRealm;
    w.header().Set("WWW-Authenticate", "Basic realm=" + quoted(realm));
    writeText(w, 401, "authentication required");
  }

  static void tooMany(http::ResponseWriter& w, ratelimit::Duration retry) {
    // Rounds up to whole seconds and never below one: 2.1 s gives 3, and 0 s gives 1, so a client
    // is not told to retry at once.
    const auto secs = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::chrono::duration<double>(retry).count())));
    w.header().Set("Retry-After", std::to_string(secs));
    writeText(w, 429, "too many failed attempts");
  }

  sql::Queries q_;
  bool allowOwnerless_;
  NameFunc realm_;
  // Declared before both limiters, which are built from it; members are initialised in declaration
  // order.
  Clock clock_;
  ratelimit::Limiter perName_;
  ratelimit::Limiter unknown_;
  std::string placeholder_;
  toucher touches_;
};

}  // namespace

std::shared_ptr<Authenticator> newAuthenticatorWithClock(dbx::Pool& pool, bool allow_ownerless, NameFunc realm,
                                                         Clock clock) {
  return std::make_shared<basicAuthenticator>(pool, allow_ownerless, std::move(realm), std::move(clock));
}

}  // namespace daze::carddav
