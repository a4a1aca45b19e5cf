// Token buckets refilled by elapsed time, idle and surplus keys reclaimed, the
// retry delay of a refusal, and the guard's rules per path.
#include "net/ratelimit/ratelimit.h"

#include <algorithm>
#include <cmath>

#include "base/core/text.h"
#include "net/problem/problem.h"

namespace daze::ratelimit {

using SysClock = std::chrono::system_clock;

// Rate limiting by caller key with token buckets. Guard picks the first rule that fits a request
// and asks that rule's Limiter for a token: Allow refills the key's bucket from the time passed
// since it was last seen, then takes a token or works out the wait. Time is added up only when a
// key is looked at, so no timer runs. Buckets live in one map under one mutex, and Reclaim bounds
// it before a new key goes in.
Limiter::Limiter(Duration interval, int burst, Clock clock)
    : interval_(interval), burst_(burst), now_(clock ? std::move(clock) : Clock([] { return SysClock::now(); })) {}

double Limiter::Refill(const Bucket& b, SysClock::time_point now) const {
  double tokens = b.tokens;
  auto elapsed = now - b.seen;
  // A clock that stood still or stepped back adds nothing and takes nothing away.
  if (elapsed > Duration::zero()) {
    // Fractions count: with an interval of 10 s, 0.4 tokens and 3 s elapsed give 0.7.
    tokens += std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(interval_);
    tokens = std::min(tokens, static_cast<double>(burst_));
  }
  return tokens;
}

Duration Limiter::RetryAfter(double tokens) const {
  // The time until the missing fraction has grown back: 0.7 tokens at 10 s per token leave 0.3, so
  // 3 s.
  auto d = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(
      static_cast<double>(interval_.count()) * (1 - tokens)));
  return std::max<Duration>(d, std::chrono::seconds(1));
}

void Limiter::Reclaim(SysClock::time_point now) {
  // Below the key cap a sweep runs at most once per kIdleTTL; at the cap each new key brings one.
  if (buckets_.size() < kMaxKeys && now - last_sweep_ < kIdleTTL) return;
  last_sweep_ = now;
  std::erase_if(buckets_, [&](const auto& kv) { return now - kv.second.seen >= kIdleTTL; });
  // Ends below the cap, so the insertion that follows in Allow brings the map to kMaxKeys at most.
  while (buckets_.size() >= kMaxKeys) {
    auto oldest = std::min_element(buckets_.begin(), buckets_.end(),
                                   [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
    buckets_.erase(oldest);
  }
}

std::pair<Duration, bool> Limiter::Allow(const std::string& key) {
  auto now = now_();
  std::lock_guard lock(mu_);
  auto it = buckets_.find(key);
  if (it != buckets_.end()) {
    // The refill is stored even when the call is refused; with seen moved on, the fraction gained
    // would otherwise be lost.
    it->second.tokens = Refill(it->second, now);
    it->second.seen = now;
  } else {
    Reclaim(now);
    it = buckets_.emplace(key, Bucket{static_cast<double>(burst_), now}).first;
  }
  Bucket& b = it->second;
  if (b.tokens < 1) return {RetryAfter(b.tokens), false};
  b.tokens -= 1;
  return {Duration::zero(), true};
}

std::pair<Duration, bool> Limiter::Exhausted(const std::string& key) {
  auto now = now_();
  std::lock_guard lock(mu_);
  auto it = buckets_.find(key);
  // An unknown key would start with a full bucket, so it is not exhausted, and no bucket is made
  // for it.
  if (it == buckets_.end()) return {Duration::zero(), false};
  double tokens = Refill(it->second, now);
  if (tokens < 1) return {RetryAfter(tokens), true};
  return {Duration::zero(), false};
}

size_t Limiter::size() {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

namespace {

// A rule with a path matches method and path exactly; one without matches the prefix under any
// method.
struct Rule {
  std::string method;
  std::string path;
  std::string prefix;
  std::shared_ptr<Limiter> limiter;
  std::string_view code;
  std::string detail;
};

}  // namespace

http::Handler Guard(std::function<std::string(const http::Request&)> key, http::Handler next, Clock clock) {
  using std::chrono::seconds;
  auto a = std::make_shared<Limiter>(seconds(60), 10, clock);
  auto b = std::make_shared<Limiter>(seconds(10), 10, clock);
  auto c = std::make_shared<Limiter>(seconds(10), 10, clock);
  // Shared by both prefix rules, so a caller's voice and assistant requests draw on the same 150
  // tokens.
  auto d = std::make_shared<Limiter>(std::chrono::milliseconds(500), 150, clock);
  const std::string slow_down = "too many requests; slow down and retry";
  auto rules = std::make_shared<const std::vector<Rule>>(std::vector<Rule>{
      {"POST", "/v1/voice/sessions", "", a, problem::kVoiceRateLimited.code,
       "too many voice sittings were started; wait before starting another"},
      {"POST", "/v1/number-ranges/ai/clarify", "", b, problem::kAIRateLimited.code,
       "too many assistant requests; wait before asking again"},
      {"POST", "/v1/number-ranges/ai/jobs", "", c, problem::kAIRateLimited.code,
       "too many assistant jobs; wait before starting another"},
      {"", "", "/v1/voice/", d, problem::kRateLimited.code, slow_down},
      {"", "", "/v1/number-ranges/ai/", d, problem::kRateLimited.code, slow_down},
  });
  return [rules, key = std::move(key), next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    const std::string path = req.Path();
    const Rule* rule = nullptr;
    // Order matters: the exact rules come first, so starting a voice session spends a token of its
    // own limiter and none of the shared one.
    for (const Rule& r : *rules) {
      if (!r.path.empty() ? (req.method == r.method && path == r.path) : path.starts_with(r.prefix)) {
        rule = &r;
        break;
      }
    }
    if (!rule) return next(w, req);
    std::string k = key ? std::string(TrimSpace(key(req))) : std::string();
    if (k.empty()) k = "-";
    auto [retry, ok] = rule->limiter->Allow(k);
    if (ok) return next(w, req);
    // Rounded up to whole seconds, since a caller returning after 2 s of a 2.1 s wait would be
    // refused again.
    const auto secs = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::chrono::duration<double>(retry).count())));
    w.header().Set("Retry-After", std::to_string(secs));
    (void)problem::WriteProblem(w, problem::Make(429, std::string(rule->code), "Too many requests", rule->detail));
  };
}

}  // namespace daze::ratelimit
