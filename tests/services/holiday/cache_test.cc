// The cache in front of the holiday service, on a clock the tests set.
#include <gtest/gtest.h>

#include <thread>

#include "base/core/errors.h"
#include "helpers.h"
#include "net/httpclient/httpclient.h"

namespace daze::holiday {
namespace {

using namespace std::chrono_literals;

const Region kWien{"AT", "AT-WI"};

using CacheTest = ServiceTest;

TEST_F(CacheTest, AnswersAreKeptForADayAndPastYearsForGood) {
  auto first = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(svc->Hits(), 1);

  // Callers get copies.
  auto changed = *first;
  changed.clear();
  clock.now += 24h - 1s;
  auto again = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(svc->Hits(), 1);

  clock.now += 1s;
  ASSERT_TRUE(List(kWien, "2026-01-01", "2026-12-31").ok());
  EXPECT_EQ(svc->Hits(), 2);

  // A range that ends before 1 January of the clock's year does not change
  // any more; one that reaches into it does. Asked: at first, a day later,
  // ten years later.
  const struct {
    const char* clock;
    const char* from;
    const char* to;
    int asked;
  } cases[] = {
      {"2026-03-01T10:00:00Z", "2024-01-01", "2025-12-31", 1},
      {"2026-01-01T00:00:00Z", "2025-06-01", "2025-12-31T23:59:59Z", 1},
      {"2026-01-01T00:00:00Z", "2025-06-01", "2026-01-01", 3},
      // Asked again in the next year, and then kept for good.
      {"2025-12-31T23:59:59Z", "2025-01-01", "2025-12-31", 2},
  };
  for (const auto& c : cases) {
    cache = std::make_shared<Cache>();
    cache->Now = clock.Fn();
    client.Cache = cache;
    clock.now = At(c.clock);
    int64_t before = svc->Hits();
    ASSERT_TRUE(List(kWien, c.from, c.to).ok());
    clock.now += 24h;
    ASSERT_TRUE(List(kWien, c.from, c.to).ok());
    clock.now += 24h * 365 * 10;
    ASSERT_TRUE(List(kWien, c.from, c.to).ok());
    EXPECT_EQ(svc->Hits() - before, c.asked) << c.clock << " " << c.to;
  }
}

TEST_F(CacheTest, OwnLifetimes) {
  cache->TTL = 1h;
  cache->FailureTTL = 5s;
  ASSERT_TRUE(List(kWien, "2026-01-01", "2026-01-31").ok());
  svc->Script(503, "down");
  ASSERT_FALSE(List(kWien, "2026-02-01", "2026-02-28").ok());
  clock.now += 5s;
  ASSERT_TRUE(List(kWien, "2026-01-01", "2026-01-31").ok());
  ASSERT_TRUE(List(kWien, "2026-02-01", "2026-02-28").ok());
  EXPECT_EQ(svc->Hits(), 3);
  clock.now += 1h - 5s;
  ASSERT_TRUE(List(kWien, "2026-01-01", "2026-01-31").ok());
  EXPECT_EQ(svc->Hits(), 4);
}

TEST_F(CacheTest, AFailureIsKeptForAMinute) {
  svc->Script(503, " upstream down ");
  auto first = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "holiday provider: OpenHolidays status 503: upstream down");

  clock.now += 59s;
  auto cached = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_FALSE(cached.ok());
  EXPECT_EQ(cached.error(), first.error());
  EXPECT_TRUE(Is(cached.error(), ErrProvider));
  EXPECT_EQ(svc->Hits(), 1);
  // Another key is asked.
  ASSERT_TRUE(List({"AT", "AT-TI"}, "2026-01-01", "2026-12-31").ok());
  EXPECT_EQ(svc->Hits(), 2);

  clock.now += 1s;
  auto later = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_TRUE(later.ok()) << later.error().message();
  EXPECT_EQ(later->size(), 13u);
  EXPECT_EQ(svc->Hits(), 3);
}

TEST_F(CacheTest, ACallItsCallerCancelsIsNotKept) {
  svc->Hold();
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<std::vector<Holiday>> got = Error::New("not run");
  std::thread t([&, ctx = ctx] { got = client.List(ctx, kWien, At("2026-01-01"), At("2026-12-31")); });
  ASSERT_TRUE(svc->WaitHeld(1));
  cancel();
  t.join();
  svc->Release();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrCanceled)) << got.error().message();
  EXPECT_TRUE(Is(got.error(), ErrProvider));

  auto again = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(svc->Hits(), 2);
}

// Only a few calls to the service run at once; one more is refused at once
// as the provider's failure (503 at the API) and not kept, so the next ask
// goes to the service.
TEST_F(CacheTest, CallsBeyondTheCapAreRefusedAndNotKept) {
  svc->Hold();
  std::vector<std::thread> held;
  std::vector<Result<std::vector<Holiday>>> got(kCallsAtOnce, Error::New("not run"));
  for (int i = 0; i < kCallsAtOnce; ++i) {
    // Distinct years: distinct cache entries, each a call of its own.
    const std::string year = std::to_string(2030 + i);
    held.emplace_back([&, i, year] { got[i] = List(kWien, year + "-01-01", year + "-12-31"); });
  }
  ASSERT_TRUE(svc->WaitHeld(kCallsAtOnce));
  auto refused = List(kWien, "2026-01-01", "2026-12-31");
  svc->Release();
  for (auto& t : held) t.join();
  for (const auto& g : got) EXPECT_TRUE(g.ok()) << g.error().message();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrProvider)) << refused.error().message();
  EXPECT_TRUE(Is(refused.error(), ErrBusy)) << refused.error().message();
  EXPECT_EQ(refused.error().message(),
            "holiday provider: not asked now: holiday provider calls: too many calls in progress (at most 4 at once); "
            "try again shortly");

  const int hits = svc->Hits();
  auto again = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(svc->Hits(), hits + 1);
}

TEST_F(CacheTest, ARequestPastItsTimeLimitFailsAndIsKept) {
  client.HTTP = std::make_shared<httpclient::Client>(httpclient::Options{.timeout = 200ms});
  svc->Hold();
  auto got = List(kWien, "2026-01-01", "2026-12-31");
  svc->Release();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("holiday provider: request OpenHolidays: ")) << got.error().message();
  EXPECT_TRUE(Is(got.error(), ErrProvider));
  const NetError* net = As<NetError>(got.error());
  ASSERT_NE(net, nullptr);
  EXPECT_TRUE(net->timeout);

  auto cached = List(kWien, "2026-01-01", "2026-12-31");
  ASSERT_FALSE(cached.ok());
  EXPECT_EQ(cached.error(), got.error());
  EXPECT_EQ(svc->Hits(), 1);

  clock.now += 60s;
  EXPECT_TRUE(List(kWien, "2026-01-01", "2026-12-31").ok());
  EXPECT_EQ(svc->Hits(), 2);
}

// One single-day range per day from 2019-01-01: past years, kept for good.
std::string PastDay(int i) {
  return FormatDate(std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year(2019) / 1 / 1) +
                                                std::chrono::days(i)));
}

TEST_F(CacheTest, TheSweepDropsExpiredEntriesThenEverything) {
  // 1023 entries kept for good and one of this year.
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(List(kWien, PastDay(i), PastDay(i)).ok()) << i;
  ASSERT_TRUE(List(kWien, "2026-01-01", "2026-01-31").ok());
  ASSERT_EQ(svc->Hits(), 1024);

  // The next entry finds 1024: the expired one goes, the rest stays.
  clock.now += 25h;
  ASSERT_TRUE(List(kWien, PastDay(1023), PastDay(1023)).ok());
  ASSERT_TRUE(List(kWien, PastDay(0), PastDay(0)).ok());
  EXPECT_EQ(svc->Hits(), 1025);

  // 1024 entries that never expire: the next one empties the table.
  ASSERT_TRUE(List(kWien, PastDay(1024), PastDay(1024)).ok());
  EXPECT_EQ(svc->Hits(), 1026);
  ASSERT_TRUE(List(kWien, PastDay(1024), PastDay(1024)).ok());
  ASSERT_TRUE(List(kWien, PastDay(0), PastDay(0)).ok());
  EXPECT_EQ(svc->Hits(), 1027);
}

TEST_F(CacheTest, ClientsWithoutACacheShareTheDefaultOne) {
  Client a{.BaseURL = svc->URL()};
  Client b{.BaseURL = svc->URL() + "/"};
  ASSERT_TRUE(a.List(Context::Background(), kWien, At("2025-01-01"), At("2025-12-31")).ok());
  ASSERT_TRUE(b.List(Context::Background(), kWien, At("2025-01-01"), At("2025-12-31")).ok());
  EXPECT_EQ(svc->Hits(), 1);

  // Copies of a client share its cache.
  Client copy = client;
  ASSERT_TRUE(client.List(Context::Background(), kWien, At("2025-01-01"), At("2025-12-31")).ok());
  ASSERT_TRUE(copy.List(Context::Background(), kWien, At("2025-01-01"), At("2025-12-31")).ok());
  EXPECT_EQ(svc->Hits(), 2);
}

}  // namespace
}  // namespace daze::holiday
