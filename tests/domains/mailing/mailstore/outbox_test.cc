// The outbox rules without a database: derived dispatch states, retryable
// states, the retry waits, the purpose and recipients by the type's kind and
// the dispatch job's arguments and options.
#include <gtest/gtest.h>

#include "domains/mailing/mailstore/outbox.h"
#include "testlib/kinds.h"

namespace daze::mailstore {
namespace {

// Pins the outbox rules as tables of input and expected result, with no database behind them.
// Delivery states fold into one dispatch state, that state decides whether a retry is allowed, and
// the attempt number gives the wait. The job's arguments are written as JSON and must read back
// the same.
TEST(Outbox, DispatchStateFromDeliveries) {
  struct Case {
    std::vector<std::string> states;
    std::string want;
  };
  // Open deliveries decide first: sending gives sending, queued or retrying gives queued. Among
  // finished ones, all accepted is sent and some accepted is partial; with none accepted, one
  // blocked outweighs failed. No deliveries count as failed.
  const Case cases[] = {
      {{}, "failed"},
      {{"accepted", "sending"}, "sending"},
      {{"accepted", "retrying"}, "queued"},
      {{"queued", "failed"}, "queued"},
      {{"accepted", "accepted"}, "sent"},
      {{"accepted", "failed"}, "partial"},
      {{"accepted", "blocked"}, "partial"},
      {{"blocked", "failed"}, "blocked"},
      {{"failed"}, "failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeriveDispatchState(c.states), c.want) << testing::PrintToString(c.states);
  }
}

TEST(Outbox, RetryableStatesAndWaits) {
  for (std::string_view s : {"partial", "failed", "blocked"}) EXPECT_TRUE(Retryable(s)) << s;
  for (std::string_view s : {"queued", "sending", "sent", ""}) EXPECT_FALSE(Retryable(s)) << s;

  // Pairs of attempt and seconds. Attempts below 1 wait like the first, and those beyond 5 stay at
  // 21600.
  const std::pair<int64_t, int64_t> waits[] = {{-3, 60}, {0, 60},    {1, 60},     {2, 300},
                                               {3, 900}, {4, 3600}, {5, 21600}, {99, 21600}};
  for (auto [attempt, seconds] : waits) EXPECT_EQ(Backoff(attempt).count(), seconds) << attempt;
}

TEST(Outbox, PurposeAndJob) {
  // Must come first, since the lookups below go by the registered kinds.
  testkinds::Register();
  EXPECT_EQ(PurposeForDocType("protocol"), "protokoll");
  EXPECT_EQ(PurposeForDocType("invoice"), "rechnung");
  EXPECT_EQ(PurposeForDocType("offer"), "rechnung");
  EXPECT_TRUE(MailsToAudiences("protocol"));
  EXPECT_FALSE(MailsToAudiences("invoice"));
  EXPECT_FALSE(MailsToAudiences("offer"));

  EXPECT_EQ(MailDispatchArgs{.DispatchID = "0190-a"}.JSON(), R"({"dispatch_id":"0190-a"})");
  const jobs::InsertOpts opts = MailDispatchArgs::InsertOptions();
  EXPECT_TRUE(opts.unique);
  EXPECT_TRUE(opts.unique_by_args);
  EXPECT_EQ(opts.max_attempts, 6);
  EXPECT_EQ(opts.queue, "default");
  EXPECT_FALSE(opts.scheduled_at);
}

TEST(Outbox, JobArgumentsReadBack) {
  auto args = MailDispatchArgs::Parse(MailDispatchArgs{.DispatchID = "0190-a"}.JSON());
  ASSERT_TRUE(args.ok()) << args.error().message();
  EXPECT_EQ(args->DispatchID, "0190-a");
  // An empty or non-text id is refused just like broken JSON, so a parsed job names a dispatch.
  for (const char* bad : {"", "[]", "{}", R"({"dispatch_id":""})", R"({"dispatch_id":7})", "{\"dispatch_id\""}) {
    EXPECT_FALSE(MailDispatchArgs::Parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace daze::mailstore
