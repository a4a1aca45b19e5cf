// Keyed token-bucket rate limiter, and the guard that applies the API's five
// rules to requests under /v1/voice/ and /v1/number-ranges/ai/.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/http/http.h"

namespace daze::ratelimit {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Duration = std::chrono::nanoseconds;

class Limiter {
 public:
  // One token grows back per `interval`; a bucket holds at most `burst`.
  Limiter(Duration interval, int burst, Clock clock = nullptr);

  // Takes a token when one is there. Refused: the time until one is, at
  // least one second.
  std::pair<Duration, bool> Allow(const std::string& key);
  // Whether the key's bucket is empty, without taking or changing anything.
  std::pair<Duration, bool> Exhausted(const std::string& key);

  size_t size();

  static constexpr Duration kIdleTTL = std::chrono::minutes(30);
  static constexpr size_t kMaxKeys = 4096;

 private:
  struct Bucket {
    double tokens;
    std::chrono::system_clock::time_point seen;
  };
  double Refill(const Bucket& b, std::chrono::system_clock::time_point now) const;
  Duration RetryAfter(double tokens) const;
  void Reclaim(std::chrono::system_clock::time_point now);

  Duration interval_;
  int burst_;
  Clock now_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::chrono::system_clock::time_point last_sweep_{};
};

// The guard of the API chain. `key` gives the caller's key (may be empty or
// absent: every such caller shares "-").
http::Handler Guard(std::function<std::string(const http::Request&)> key, http::Handler next, Clock clock = nullptr);

}  // namespace daze::ratelimit
