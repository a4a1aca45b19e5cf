// Readiness against a database that does not answer: the checks share one
// deadline and the answer is "db unreachable", whichever check was waiting.
#include <gtest/gtest.h>

#include <optional>

#include "net/router/root.h"

namespace daze::router {
namespace {

// A database check that waits until its context ends, noting the time it
// was given.
std::function<Error(const Context&)> Hangs(std::optional<Clock::duration>* left) {
  return [left](const Context& ctx) {
    *left = ctx.Remaining();
    ctx.Wait();
    return ctx.Err();
  };
}

TEST(Readiness, ADatabaseThatDoesNotAnswerIsUnreachableAfterTheDeadline) {
  struct Case {
    const char* what;
    bool ping_hangs;
  } cases[] = {{"ping", true}, {"schema check", false}};
  for (const Case& c : cases) {
    std::optional<Clock::duration> left;
    Readiness checks{
        .ping_db = c.ping_hangs ? Hangs(&left) : [](const Context&) { return Error(); },
        .render_probe = [] { return std::optional<Error>(Error()); },
        .verify_schema = c.ping_hangs ? nullptr : Hangs(&left),
    };
    auto req = http::Request::Make("GET", "/readyz");
    ASSERT_TRUE(req.ok());
    http::Recorder rec;
    ReadinessHandler(std::move(checks))(rec, *req);
    EXPECT_EQ(rec.response().status, 503) << c.what;
    EXPECT_EQ(rec.response().body, "db unreachable\n") << c.what;
    ASSERT_TRUE(left) << c.what;
    EXPECT_LE(*left, kReadinessTimeout) << c.what;
  }
}

}  // namespace
}  // namespace daze::router
