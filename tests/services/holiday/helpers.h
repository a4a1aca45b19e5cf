// Shared by the holiday tests: instants from text and a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/text.h"
#include "services/holiday/holiday.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::holiday {

// Midnight UTC of "YYYY-MM-DD", or the instant of an RFC 3339 text.
inline SysTime At(std::string_view s) {
  if (s.size() == 10) return SysTime(std::chrono::sys_days(ParseDate(s).value()));
  return ParseRFC3339(s).value();
}

struct TestClock {
  SysTime now;
  std::function<SysTime()> Fn() {
    return [this] { return now; };
  }
};

// An offline service, and a client with its own cache on the test's clock.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = holidayfake::Service::Start();
    ASSERT_TRUE(s.ok()) << s.error().message();
    svc = std::move(*s);
    clock.now = At("2026-03-01T10:00:00Z");
    cache = std::make_shared<Cache>();
    cache->Now = clock.Fn();
    client = Client{.BaseURL = svc->URL(), .Cache = cache};
  }

  Result<std::vector<Holiday>> List(const Region& r, std::string_view from, std::string_view to) {
    return client.List(Context::Background(), r, At(from), At(to));
  }

  std::unique_ptr<holidayfake::Service> svc;
  TestClock clock;
  std::shared_ptr<Cache> cache;
  Client client;
};

}  // namespace daze::holiday
