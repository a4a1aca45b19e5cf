// The cache of holiday answers. Its mutex guards only the table; the clock
// is read before it is taken.
#include "services/holiday/holiday.h"

namespace daze::holiday {

namespace {

constexpr std::chrono::nanoseconds kDefaultTTL = std::chrono::hours(24);
constexpr std::chrono::nanoseconds kDefaultFailureTTL = std::chrono::seconds(60);

bool expired(const std::optional<SysTime>& expires, SysTime now) { return expires && now >= *expires; }

}  // namespace

Result<std::vector<Holiday>> Cache::cacheEntry::result() const {
  if (err) return err;
  return holidays;
}

SysTime Cache::now() const { return Now ? Now() : daze::Now(); }

std::optional<Cache::cacheEntry> Cache::get(const cacheKey& key) {
  SysTime t = now();
  std::lock_guard<std::mutex> lock(mu);
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  if (expired(it->second.expires, t)) {
    entries.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void Cache::put(const cacheKey& key, cacheEntry entry) {
  SysTime t = now();
  std::lock_guard<std::mutex> lock(mu);
  if (entries.size() >= kCacheSweepAt) sweepLocked(t);
  entries.insert_or_assign(key, std::move(entry));
}

void Cache::sweepLocked(SysTime now) {
  std::erase_if(entries, [&](const auto& kv) { return expired(kv.second.expires, now); });
  // What is left never expires: start afresh rather than grow without end.
  if (entries.size() >= kCacheSweepAt) entries.clear();
}

std::optional<SysTime> Cache::successExpiry(SysTime to) {
  SysTime t = now();
  auto year = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)).year();
  SysTime jan1 = std::chrono::sys_days(year / std::chrono::January / 1);
  // Holidays of past years do not change.
  if (to < jan1) return std::nullopt;
  return t + (TTL > std::chrono::nanoseconds::zero() ? TTL : kDefaultTTL);
}

SysTime Cache::failureExpiry() {
  return now() + (FailureTTL > std::chrono::nanoseconds::zero() ? FailureTTL : kDefaultFailureTTL);
}

}  // namespace daze::holiday
