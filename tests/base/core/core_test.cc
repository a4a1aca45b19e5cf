// Tests of errors, results, contexts with their cancellation and deadlines, the
// text helpers (quoting, durations, RFC 3339) and strict base64.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/base64.h"
#include "base/core/context.h"
#include "base/core/errors.h"
#include "base/core/text.h"

namespace daze {
namespace {

using namespace std::chrono_literals;

// Exercises the base helpers one group at a time, in process and without outside services. Errors
// are compared by identity through their wrappers, and results hand them on to the caller. The
// context tests use real threads and short timers, with long upper bounds so that a slow machine
// does not fail them. Text and base64 tests compare exact output and, where there is a parser,
// feed it back or give it input to refuse.
TEST(Error, WrapKeepsIdentityAndText) {
  Error sentinel = Error::New("blob: object not found");
  Error wrapped = Wrapf(Wrap(sentinel, "open x"), "load {}", 7);
  EXPECT_EQ(wrapped.message(), "load 7: open x: blob: object not found");
  EXPECT_TRUE(Is(wrapped, sentinel));
  EXPECT_FALSE(Is(wrapped, Error::New("blob: object not found")));  // same text, other identity
  // An empty error means success: it matches no sentinel but does match another empty error.
  EXPECT_FALSE(Is(Error(), sentinel));
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_EQ(Error().message(), "<nil>");
  // Wrapping success stays success, so a caller can wrap a result without testing it first.
  EXPECT_FALSE(Wrap(Error(), "x"));
}

// The search has to go through a single wrapper, then a join with two causes, then another wrapper
// to reach the payload.
TEST(Error, AsFindsPayloadInAnyCause) {
  Error pg = NewPgError(PgError{.sqlstate = "23505", .message = "duplicate key", .constraint = "c"});
  Error other = Error::New("other");
  Error joined = Error::Wrapping("two: things", {other, Wrap(pg, "insert")});
  Error holder;
  const PgError* p = As<PgError>(Wrap(joined, "op"), &holder);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->constraint, "c");
  // The holder receives the error that carries the payload, not the outermost wrapper.
  EXPECT_EQ(holder, pg);
  EXPECT_EQ(pg.message(), "ERROR: duplicate key (SQLSTATE 23505)");
  EXPECT_EQ(As<NetError>(joined), nullptr);
}

Result<int> Half(int v) {
  if (v % 2) return Errorf("odd: {}", v);
  return v / 2;
}

// 8 passes through 4 to 2. 6 becomes 3, which the second Half refuses, so the message names 3 and
// not 6.
Result<int> Quarter(int v) {
  DAZE_ASSIGN_OR_RETURN(int h, Half(v));
  return Half(h);
}

TEST(Result, PropagatesErrors) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "odd: 3");
}

TEST(Context, CancelPropagatesToChildrenAndCallbacks) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  Context valued = WithValue(child, std::string("actor"));
  std::atomic<int> calls{0};
  auto reg = valued.OnCancel([&](const Error& e) {
    EXPECT_TRUE(Is(e, ErrCanceled));
    ++calls;
  });
  // Adds 100 so that a callback still running after Reset would show in the count.
  auto dropped = valued.OnCancel([&](const Error&) { calls += 100; });
  dropped.Reset();
  EXPECT_FALSE(valued.Done());
  cancel();
  EXPECT_TRUE(Is(valued.Err(), ErrCanceled));
  // Read straight after cancel() without waiting, so the callback must have run before cancel()
  // returned.
  EXPECT_EQ(calls.load(), 1);
  ASSERT_NE(valued.Value<std::string>(), nullptr);
  EXPECT_EQ(*valued.Value<std::string>(), "actor");
  // Registering after the end runs at once.
  auto late = valued.OnCancel([&](const Error&) { ++calls; });
  EXPECT_EQ(calls.load(), 2);
  (void)cancel_child;
}

TEST(Context, DeadlineFiresCallbackAndWithoutCancelDetaches) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  // Detaching keeps the value 42 but drops the deadline, which the checks below confirm after ctx
  // has ended.
  Context detached = WithoutCancel(WithValue(ctx, 42));
  std::atomic<bool> fired{false};
  auto reg = ctx.OnCancel([&](const Error&) { fired = true; });
  // 60 s is only the upper bound; the wait ends when the 30 ms deadline passes.
  EXPECT_TRUE(ctx.WaitFor(60s));
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  // Callbacks run on the timer thread right after the context is marked done.
  for (int i = 0; i < 60000 && !fired.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(fired.load());
  EXPECT_FALSE(detached.Done());
  EXPECT_EQ(*detached.Value<int>(), 42);
  // A child's later deadline does not extend the parent's.
  auto [p2, c2] = WithTimeout(Context::Background(), 1s);
  auto [ch2, cc2] = WithTimeout(p2, 1h);
  EXPECT_LE(*ch2.Remaining(), 1s);
  (void)cancel, (void)c2, (void)cc2;
}

TEST(Context, CancelCauseAndSleep) {
  auto [ctx, cancel] = WithCancelCause(Context::Background());
  Error why = Error::New("shutting down");
  std::thread t([c = cancel, why] {
    std::this_thread::sleep_for(20ms);
    c(why);
  });
  Error e = SleepFor(ctx, 120s);  // ended by the cancellation long before
  // Joined before the checks, since destroying a joinable std::thread terminates the process.
  t.join();
  EXPECT_TRUE(Is(e, ErrCanceled));
  // Err reports the general ErrCanceled, while Cause keeps the error given to the cancel function.
  EXPECT_EQ(ctx.Cause(), why);
  EXPECT_FALSE(SleepFor(Context::Background(), 1ms));
}

TEST(Text, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n", R"("tab\tnl\n")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"Müller", "\"Müller\""},
      {"\xff", R"("\xff")"},
      {"\xc2\xa0", R"("\u00a0")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Each text is also parsed back to the same duration. From a minute up the smaller units are
// printed even when zero, and hours do not turn into days: 26h + 3s gives 26h0m3s.
TEST(Text, Duration) {
  using std::chrono::nanoseconds;
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},          {1s, "1s"},         {30s, "30s"},          {90s, "1m30s"},
      {1500ms, "1.5s"},     {5min, "5m0s"},     {1h, "1h0m0s"},        {250ms, "250ms"},
      {1500ns, "1.5\xC2\xB5s"}, {7ns, "7ns"},   {-2s, "-2s"},          {26h + 3s, "26h0m3s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
    auto back = ParseDuration(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.d) << c.want;
  }
  // A number needs a unit.
  EXPECT_FALSE(ParseDuration("10"));
  EXPECT_FALSE(ParseDuration("1x"));
  EXPECT_FALSE(ParseDuration(""));
}

// Unlike FormatDuration this stays in seconds at any size, so 1h gives 3600s and 250ms gives
// 0.25s.
TEST(Text, Seconds) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},      {1s, "1s"},       {60s, "60s"},     {90s, "90s"},     {1h, "3600s"},
      {1500ms, "1.5s"}, {250ms, "0.25s"}, {7ns, "0.000000007s"}, {-2s, "-2s"}, {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSeconds(c.d), c.want) << c.want;
}

TEST(Text, RFC3339) {
  using namespace std::chrono;
  SysTime t = sys_days(year(2024) / 2 / 29) + 13h + 4min + 5s + 120ns;
  EXPECT_EQ(FormatRFC3339(t), "2024-02-29T13:04:05Z");
  // 120 ns is .000000120 in nine digits; the trailing zero is dropped.
  EXPECT_EQ(FormatRFC3339Nano(t), "2024-02-29T13:04:05.00000012Z");
  EXPECT_EQ(FormatRFC3339Nano(sys_days(year(2024) / 1 / 1) + 0ns), "2024-01-01T00:00:00Z");
  EXPECT_EQ(*ParseRFC3339("2024-02-29T13:04:05.00000012Z"), t);
  // 15:04 at +02:00 is 13:04 UTC, the same instant as above.
  EXPECT_EQ(*ParseRFC3339("2024-02-29T15:04:05.00000012+02:00"), t);
  EXPECT_FALSE(ParseRFC3339("2023-02-29T00:00:00Z"));
  EXPECT_FALSE(ParseRFC3339("2024-02-29 13:04:05Z"));
  // Ten fractional digits are finer than a nanosecond and are refused, not rounded.
  EXPECT_FALSE(ParseRFC3339("2024-02-29T13:04:05.1234567891Z"));
  EXPECT_FALSE(ParseDate("2023-02-29"));
  EXPECT_EQ(FormatDate(*ParseDate("2024-03-01")), "2024-03-01");
}

// RFC 3339 reaches from year 0000 to 9999, an instant only from 1677 to 2262:
// what lies beyond is refused, never wrapped into another instant.
TEST(Text, RFC3339OutsideTheInstantRange) {
  // The limits are those of a signed 64-bit count of nanoseconds from 1970. Its maximum
  // 9223372036854775807 ends in .854775807, so the next nanosecond is refused; the lower limit is
  // tested the same way.
  struct Case {
    const char* in;
    const char* want;  // FormatRFC3339Nano of the result, "" for a refusal
  } cases[] = {
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"2262-04-11T23:47:16.854775808Z", ""},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
      {"1677-09-21T00:12:43.145224191Z", ""},
      {"2262-04-12T00:00:00+01:00", "2262-04-11T23:00:00Z"},  // the offset counts before the range
      {"9999-12-31T23:59:59Z", ""},
      {"0001-01-01T00:00:00Z", ""},
      {"0000-01-01T00:00:00Z", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    EXPECT_EQ(t ? FormatRFC3339Nano(*t) : "", c.want) << c.in;
  }
  // Calendar days have no such limit.
  EXPECT_EQ(FormatDate(Date(*ParseDate("9999-12-31"))), "9999-12-31");
  EXPECT_EQ(FormatDate(Date(*ParseDate("0001-01-01"))), "0001-01-01");
  // Year 0 lies before the server's calendar (no date of PostgreSQL).
  EXPECT_EQ(ParseDate("0000-12-31"), std::nullopt);
  EXPECT_EQ(std::chrono::year_month_day(*ParseDate("0001-01-01")), kFirstDate);
  EXPECT_EQ(std::chrono::year_month_day(*ParseDate("9999-12-31")), kLastDate);
  // The day itself is valid, but no instant can represent it, so the conversion yields nothing.
  EXPECT_EQ(InstantOf(Date(*ParseDate("9999-12-31")), {}), std::nullopt);
}

TEST(Base64, StrictRoundTrip) {
  // The lengths cover each remainder modulo 3, and with it two, one and no padding characters.
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\xfe\x00\x01"}) {
    EXPECT_EQ(*base64::DecodeStd(base64::EncodeStd(s)), s);
    EXPECT_EQ(*base64::DecodeRawURL(base64::EncodeRawURL(s)), s);
  }
  EXPECT_EQ(base64::EncodeStd("ab"), "YWI=");
  // The bits of fb ff split into 62, 63 and 60. The first two are the characters in which the URL
  // alphabet differs, - and _ in place of + and /.
  EXPECT_EQ(base64::EncodeRawURL("\xfb\xff"), "-_8");
  EXPECT_FALSE(base64::DecodeRawURL("YWI="));  // padding is not raw
  EXPECT_FALSE(base64::DecodeStd("YWI"));      // missing padding
  // Three characters carry 18 bits for two bytes. The last two must be zero, as in YWI, so that
  // each byte string has just one encoding.
  EXPECT_FALSE(base64::DecodeRawURL("YWJ"));   // non-zero trailing bits
  EXPECT_FALSE(base64::DecodeRawURL("Y+I"));   // wrong alphabet
}

}  // namespace
}  // namespace daze
