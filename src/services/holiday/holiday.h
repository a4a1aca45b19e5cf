// Public holidays: the organisation's holiday region from its country and
// postal code, the client of the holiday service (OpenHolidays, or any
// service of the same interface) and the cache in front of it.
//
//   auto region = holiday::RegionFromSettings(settings);   // {"AT", "AT-NÖ"}
//   holiday::Client c{.BaseURL = cfg.services.holiday_base_url};
//   auto days = c.List(ctx, *region, from, to);            // one Holiday per date
//
// Every error of this package wraps ErrConfiguration (the region or the
// request is wrong) or ErrProvider (the service failed or answered badly).
// Nothing is logged here.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::httpclient {
class Client;
}

namespace daze::holiday {

extern const Error ErrConfiguration;  // "holiday configuration"
extern const Error ErrProvider;       // "holiday provider"

// The service's address when no base URL is configured.
inline constexpr std::string_view kDefaultBaseURL = "https://openholidaysapi.org";
// Bytes of an answer that are read; a longer answer fails to decode.
inline constexpr size_t kMaxAnswerBytes = 4 << 20;
// Time limit of one exchange with the service.
inline constexpr std::chrono::seconds kRequestTimeout{10};
// Calls to the service running at once in the process; one more fails at
// once with a provider error that wraps ErrBusy (and is not cached).
inline constexpr int kCallsAtOnce = 4;
// Entries at which the cache is swept.
inline constexpr size_t kCacheSweepAt = 1024;

struct Region {
  std::string CountryCode;      // "AT", "DE" or "CH"
  std::string SubdivisionCode;  // the service's code of the state or canton: "AT-WI", "DE-BY", "CH-ZH"

  friend bool operator==(const Region&, const Region&) = default;
};

// One holiday day.
struct Holiday {
  std::string Date;  // "YYYY-MM-DD"
  std::string Name;  // German where the service has it
  std::string CountryCode;
  std::string SubdivisionCode;
  std::string Provider;  // "openholidays"

  friend bool operator==(const Holiday&, const Holiday&) = default;
};

// The region from the settings "org.country" and "org.postal_code" (a
// missing key counts as empty).
Result<Region> RegionFromSettings(const std::map<std::string, std::string>& settings);

// "AT", "DE" or "CH" for the ways people write the three countries
// ("Österreich", "aut", " Deutschland ", "Suisse", ...).
Result<std::string> NormalizeCountry(std::string_view text);

// The state or canton of a postal code ("A-6900" gives "AT-VA").
Result<std::string> SubdivisionFromPostalCode(std::string_view country_code, std::string_view postal_code);

// Answers of the service, successful and failed, by base URL, region and
// range. Set the fields before the first use; one cache serves any number
// of threads.
class Cache {
 public:
  // How long a successful answer is kept (0 or less: 24 hours); ranges that
  // end before the current year are kept for good.
  std::chrono::nanoseconds TTL{0};
  // How long a failure is kept (0 or less: 60 seconds).
  std::chrono::nanoseconds FailureTTL{0};
  // The clock (empty: daze::Now).
  std::function<SysTime()> Now;

 private:
  friend struct Client;

  struct cacheKey {
    std::string baseURL, country, subdivision, from, to;
    friend auto operator<=>(const cacheKey&, const cacheKey&) = default;
  };
  struct cacheEntry {
    std::vector<Holiday> holidays;
    Error err;
    std::optional<SysTime> expires;  // none: never expires
    Result<std::vector<Holiday>> result() const;
  };

  std::optional<cacheEntry> get(const cacheKey& key);
  void put(const cacheKey& key, cacheEntry entry);
  void sweepLocked(SysTime now);
  std::optional<SysTime> successExpiry(SysTime to);
  SysTime failureExpiry();
  SysTime now() const;

  std::mutex mu;
  std::map<cacheKey, cacheEntry> entries;
};

// A client of the holiday service. Copies share the HTTP client and the
// cache they were given.
struct Client {
  // The service's base URL; empty: kDefaultBaseURL.
  std::string BaseURL;
  // Empty: a new client per request with the 10-second limit. Its time limit
  // and certificate checks apply; the answer is always read up to
  // kMaxAnswerBytes.
  std::shared_ptr<const httpclient::Client> HTTP;
  // Empty: the process-wide cache.
  std::shared_ptr<holiday::Cache> Cache;

  // Every holiday day of the region from `from` to `to` (both included, as
  // calendar days in UTC), sorted by date, one entry per date. The range may
  // span three calendar years at most.
  Result<std::vector<Holiday>> List(const Context& ctx, const Region& region, SysTime from, SysTime to) const;

 private:
  std::string baseURL() const;
  holiday::Cache& cache() const;
  Result<std::vector<Holiday>> fetch(const Context& ctx, const std::string& base, const Region& region,
                                     const std::string& from, const std::string& to) const;
};

}  // namespace daze::holiday
