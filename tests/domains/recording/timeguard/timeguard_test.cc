// The write guards: overlapping blocks, over-correction, and settled days on
// a real database.
#include <gtest/gtest.h>

#include "../recordstore/time_fixture.h"
#include "domains/recording/timeguard/timeguard.h"

namespace daze::timeguard {
namespace {

using Pair = std::optional<std::pair<size_t, size_t>>;

// Sets the two clock times only. The minutes and the correction stay at their defaults, as Clash
// is tested on times alone.
Block B(const char* start, const char* end) { return Block{start, end}; }

// The result is the index pair of two overlapping blocks, smaller index first, or nothing. A block
// ending at 12:00 does not clash with one starting then. A block whose end is not after its start
// runs past midnight and also covers the early hours of its own day: 22:00-02:00 clashes with
// 00:30-01:30.
TEST(Guards, Clash) {
  struct Case {
    const char* what;
    // Order matters, since the wanted pair holds positions in this list. In "the first pair in
    // order" both 1 and 2 and 0 and 3 overlap; 0 and 3 is reported because its first index is
    // smaller.
    std::vector<Block> blocks;
    Pair want;
  } cases[] = {
      {"touching blocks", {B("08:00", "12:00"), B("12:00", "13:00")}, {}},
      {"one minute of overlap", {B("08:00", "12:00"), B("11:59", "13:00")}, Pair{{0, 1}}},
      {"the same pair in the other order", {B("11:59", "13:00"), B("08:00", "12:00")}, Pair{{0, 1}}},
      {"a night block against an early block",
       {B("00:30", "01:30"), B("08:00", "12:00"), B("22:00", "02:00")}, Pair{{0, 2}}},
      {"a night block against a late block", {B("22:00", "02:00"), B("23:00", "23:30")}, Pair{{0, 1}}},
      {"a night block touching an early one", {B("22:00", "02:00"), B("02:00", "06:00")}, {}},
      {"equal times are a whole day", {B("13:00", "14:00"), B("08:00", "08:00")}, Pair{{0, 1}}},
      {"three overlapping blocks", {B("08:00", "12:00"), B("09:00", "13:00"), B("10:00", "11:00")}, Pair{{0, 1}}},
      {"the first pair in order", {B("06:00", "07:00"), B("09:00", "13:00"), B("12:00", "14:00"),
                                   B("06:30", "06:45")}, Pair{{0, 3}}},
      {"unplaced blocks never clash", {B("", ""), B("08:00", "12:00"), B("09:00", "x"), B("", "10:00")}, {}},
      {"no blocks", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Clash(c.blocks), c.want) << c.what;
}

// The limit is the span between the clock times, not the recorded minutes: 08:00 to 08:00 with 0
// recorded minutes spans 1440, so a correction to 1440 is still allowed. A correction equal to the
// span passes, and one minute more is over.
TEST(Guards, OverCorrected) {
  struct Case {
    // Start, end, recorded minutes, corrected minutes.
    Block block;
    // Expected to be 0 when there is no correction or no clock time; such a block is not over,
    // even at 600 minutes.
    int64_t span;
    bool over;
  } cases[] = {
      {{"08:00", "10:00", 120, 120}, 120, false},
      {{"08:00", "10:00", 120, 121}, 120, true},
      {{"08:00", "10:00", 120, 30}, 120, false},
      {{"22:00", "06:00", 480, 500}, 480, true},
      {{"08:00", "08:00", 0, 1440}, 1440, false},
      {{"08:00", "10:00", 120, std::nullopt}, 0, false},  // no correction
      {{"", "", 120, 600}, 0, false},                     // not clocked
  };
  for (const auto& c : cases) {
    Correction got = OverCorrected(c.block);
    EXPECT_EQ(got.SpanMinutes, c.span) << c.block.Start << "-" << c.block.End;
    EXPECT_EQ(got.Over, c.over) << c.block.Start << "-" << c.block.End;
  }
}

class SettledTest : public querytest::TimeTest {
 protected:
  // A settlement of emp_ in the given state.
  std::string Settlement(Date from, Date to, const std::string& status) {
    // Every settlement starts as a draft and is then moved on to the wanted state.
    auto draft = NewDraft(from, to);
    // EXPECT instead of ASSERT, because ASSERT can only return from a void function. The next line
    // leaves by hand before the draft is read.
    EXPECT_TRUE(draft.ok()) << draft.error().message();
    if (!draft.ok()) return "";
    if (status == "closed") {
      EXPECT_TRUE(Close(draft->ID).ok());
    }
    // Set directly in the table, so only the status changes and the period was never closed.
    if (status == "superseded") Exec("UPDATE time_settlement SET status = 'superseded' WHERE id = '" + draft->ID + "'");
    return draft->ID;
  }
};

Date D(int y, unsigned m, unsigned d) { return querytest::Day(y, m, d); }

TEST_F(SettledTest, ClosedPeriodsOnly) {
  std::string closed = Settlement(D(2024, 1, 1), D(2024, 3, 31), "closed");
  Settlement(D(2024, 4, 1), D(2024, 4, 30), "draft");
  Settlement(D(2024, 5, 1), D(2024, 5, 31), "superseded");
  // Has no settlement, so the same 15 February that is settled for emp_ must stay open here.
  std::string other = NewEmployee("Huber", "Max");

  // A day given as an instant within it counts by its UTC date.
  SysTime noon = D(2024, 3, 31) + std::chrono::hours(12);
  // Both ends of the closed period, the day before it, a day in the draft and one in the
  // superseded period, and 15 February twice.
  std::vector<timeguard::Day> days = {
      {emp_, D(2024, 2, 15)}, {emp_, D(2023, 12, 31)}, {emp_, D(2024, 1, 1)}, {emp_, noon},
      {emp_, D(2024, 4, 1)},  {emp_, D(2024, 5, 10)},  {other, D(2024, 2, 15)}, {emp_, D(2024, 2, 15)},
  };
  auto got = Settled(ctx_, q().db(), days);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // One result per day asked for, in the same order and with repeats kept. The loop below indexes
  // by position and needs the sizes to match.
  ASSERT_EQ(got->size(), days.size());
  // An empty id means that no closed period covers the day. Noon on 31 March, at index 3, still
  // belongs to the quarter.
  std::vector<std::string> want_ids = {closed, "", closed, closed, "", "", "", closed};
  for (size_t i = 0; i < days.size(); i++) EXPECT_EQ((*got)[i].ID, want_ids[i]) << i;
  EXPECT_TRUE((*got)[0].Closed());
  EXPECT_FALSE((*got)[1].Closed());
  EXPECT_EQ((*got)[0].Start, D(2024, 1, 1));
  EXPECT_EQ((*got)[0].End, D(2024, 3, 31));
  EXPECT_EQ((*got)[0].String(), "2024-01-01 to 2024-03-31");

  auto one = SettledIn(ctx_, q().db(), emp_, D(2024, 3, 1));
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->ID, closed);
  // A day in no closed period is not an error: the call succeeds with a result that is not closed.
  auto none = SettledIn(ctx_, q().db(), emp_, D(2024, 4, 1));
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->Closed());
}

TEST_F(SettledTest, LaterStartWins) {
  // The schema keeps closed periods apart; rows from before that rule may
  // still overlap.
  Exec("ALTER TABLE time_settlement DROP CONSTRAINT time_settlement_no_overlap_ck");
  std::string quarter = Settlement(D(2024, 1, 1), D(2024, 3, 31), "closed");
  std::string march = Settlement(D(2024, 3, 1), D(2024, 3, 31), "closed");
  // 15 March lies in both periods and goes to the one starting on 1 March. 15 February lies only
  // in the quarter.
  auto got = Settled(ctx_, q().db(), {{emp_, D(2024, 3, 15)}, {emp_, D(2024, 2, 15)}});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ((*got)[0].ID, march);
  EXPECT_EQ((*got)[0].String(), "2024-03-01 to 2024-03-31");
  EXPECT_EQ((*got)[1].ID, quarter);
}

TEST_F(SettledTest, NoDaysNoQueryAndFailures) {
  // A cancelled context fails every query: an empty list must not reach one.
  Context cancelled = Context::Background();
  auto [ctx, cancel] = WithCancel(cancelled);
  cancel();
  auto empty = Settled(ctx, q().db(), {});
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  // The counterpart to the empty list: the same context with a single day does fail, so the
  // success above means that no query was run.
  auto failed = Settled(ctx, q().db(), {{emp_, D(2024, 1, 1)}});
  EXPECT_FALSE(failed.ok());
  // Uses the live context, so the error comes from the database itself. 22P02 is PostgreSQL's code
  // for text that is not valid for the type, here a uuid.
  auto bad_id = SettledIn(ctx_, q().db(), "not-a-uuid", D(2024, 1, 1));
  ASSERT_FALSE(bad_id.ok());
  EXPECT_EQ(querytest::SqlState(bad_id.error()), "22P02");
}

}  // namespace
}  // namespace daze::timeguard
