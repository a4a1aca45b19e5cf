// Tests of the rate limits on a fake clock: refill and retry-after, idle buckets dropped
// and the oldest evicted, and the guard's rules by route.
#include <gtest/gtest.h>

#include "net/ratelimit/ratelimit.h"

namespace daze::ratelimit {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::system_clock::time_point t = std::chrono::system_clock::time_point(1000000s);
  Clock fn() {
    return [this] { return t; };
  }
};

TEST(Limiter, RefillRetryAfterAndExhausted) {
  FakeClock clk;
  Limiter l(60s, 10, clk.fn());
  EXPECT_FALSE(l.Exhausted("a").second);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(l.Allow("a").second) << i;
  auto [retry, ok] = l.Allow("a");
  EXPECT_FALSE(ok);
  EXPECT_EQ(retry, 60s);
  EXPECT_TRUE(l.Exhausted("a").second);
  clk.t += 30s;
  EXPECT_EQ(l.Exhausted("a").first, 30s);
  EXPECT_EQ(l.Exhausted("a").first, 30s);  // does not change the bucket
  EXPECT_EQ(l.Allow("a").first, 30s);
  clk.t += 30s;
  EXPECT_TRUE(l.Allow("a").second);
  EXPECT_FALSE(l.Allow("a").second);
  EXPECT_TRUE(l.Allow("b").second);  // separate bucket

  Limiter fast(500ms, 1, clk.fn());
  EXPECT_TRUE(fast.Allow("k").second);
  clk.t += 400ms;
  EXPECT_EQ(fast.Allow("k").first, 1s);  // 0.1 s left, announced as at least 1 s
}

TEST(Limiter, IdleBucketsDroppedAndOldestEvicted) {
  FakeClock clk;
  Limiter l(1s, 1, clk.fn());
  EXPECT_TRUE(l.Allow("old").second);
  clk.t += 31min;
  EXPECT_TRUE(l.Allow("new").second);  // sweeps "old"
  EXPECT_EQ(l.size(), 1u);
  for (size_t i = 1; i < Limiter::kMaxKeys; ++i) {
    clk.t += 1ms;
    l.Allow("k" + std::to_string(i));
  }
  EXPECT_EQ(l.size(), Limiter::kMaxKeys);
  clk.t += 1ms;
  l.Allow("another");
  EXPECT_EQ(l.size(), Limiter::kMaxKeys);
  // "new" was used longest ago and is gone: it gets a full bucket again.
  EXPECT_TRUE(l.Allow("new").second);
}

TEST(Guard, FiveRules) {
  FakeClock clk;
  std::string caller = "alice";
  int passed = 0;
  http::Handler g = Guard([&](const http::Request&) { return caller; },
                          [&](http::ResponseWriter& w, http::Request&) {
                            ++passed;
                            w.WriteHeader(204);
                          },
                          clk.fn());
  auto call = [&](const char* method, const char* target) {
    auto req = http::Request::Make(method, target);
    http::Recorder rec;
    g(rec, *req);
    return rec.response();
  };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(call("POST", "/v1/voice/sessions").status, 204);
  auto refused = call("POST", "/v1/voice/sessions");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers.Get("Retry-After"), "60");
  EXPECT_EQ(refused.headers.Get("Content-Type"), "application/problem+json");
  EXPECT_EQ(refused.body,
            R"({"code":"voice_rate_limited","detail":"too many voice sittings were started; wait before starting )"
            R"(another","status":429,"title":"Too many requests","type":"about:blank"})"
            "\n");
  clk.t += 30s;
  EXPECT_EQ(call("POST", "/v1/voice/sessions").headers.Get("Retry-After"), "30");
  caller = "bob";
  EXPECT_EQ(call("POST", "/v1/voice/sessions").status, 204);

  // Per-route assistant limiters are separate from each other.
  for (int i = 0; i < 10; ++i) call("POST", "/v1/number-ranges/ai/clarify");
  auto ai = call("POST", "/v1/number-ranges/ai/clarify");
  EXPECT_EQ(ai.status, 429);
  EXPECT_NE(ai.body.find("\"ai_rate_limited\""), std::string::npos);
  EXPECT_NE(ai.body.find("too many assistant requests; wait before asking again"), std::string::npos);
  EXPECT_EQ(call("POST", "/v1/number-ranges/ai/jobs").status, 204);

  // GET sessions and a trailing slash fall to the shared prefix limiter,
  // which both prefixes drain together.
  caller = "";
  for (int i = 0; i < 75; ++i) EXPECT_EQ(call("GET", "/v1/voice/sessions").status, 204);
  for (int i = 0; i < 74; ++i) EXPECT_EQ(call("GET", "/v1/number-ranges/ai/x").status, 204);
  EXPECT_EQ(call("POST", "/v1/voice/sessions/").status, 204);
  auto shared = call("GET", "/v1/number-ranges/ai/x");
  EXPECT_EQ(shared.status, 429);
  EXPECT_NE(shared.body.find(R"("code":"rate_limited","detail":"too many requests; slow down and retry")"),
            std::string::npos);
  EXPECT_EQ(shared.headers.Get("Retry-After"), "1");

  int before = passed;
  for (int i = 0; i < 500; ++i) call("GET", "/v1/projects");
  EXPECT_EQ(passed, before + 500);
}

}  // namespace
}  // namespace daze::ratelimit
