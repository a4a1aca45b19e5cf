// The daily limits and the flextime checks, as tables of worked days.
#include <gtest/gtest.h>

#include "base/clocktime/clocktime.h"
#include "domains/reckoning/worktimelaw/rules.h"

namespace daze::worktimelaw {
namespace {

using Texts = std::vector<std::string>;

// A clocked block whose minutes are its clocked length.
Span B(const char* start, const char* end) { return NewSpan(start, end, *clocktime::Span(start, end)); }
// Minutes recorded without clock times.
Span U(int64_t minutes) { return NewSpan("", "", minutes); }

// Times become minutes since midnight, and an end before the start falls on the next day: 06:00
// after 22:00 is 360 + 1440 = 1800. Equal times mean zero length, not a full day. If either time
// is missing or unreadable, the span is unplaced with both positions zero, but its minutes are
// kept.
TEST(Rules, NewSpan) {
  struct Case {
    const char* start;
    const char* end;
    int64_t minutes;
    Span want;
  } cases[] = {
      {"22:00", "06:00", 480, {1320, 1800, true, 480}},
      {"08:00", "17:00", 540, {480, 1020, true, 540}},
      {"08:00", "08:00", 0, {480, 480, true, 0}},
      {"", "17:00", 120, {0, 0, false, 120}},
      {"08:00", "25:00", 60, {0, 0, false, 60}},
  };
  for (const auto& c : cases) {
    Span s = NewSpan(c.start, c.end, c.minutes);
    EXPECT_EQ(s.Start, c.want.Start) << c.start << "-" << c.end;
    EXPECT_EQ(s.End, c.want.End) << c.start << "-" << c.end;
    EXPECT_EQ(s.Placed, c.want.Placed) << c.start << "-" << c.end;
    EXPECT_EQ(s.Minutes, c.want.Minutes) << c.start << "-" << c.end;
  }
}

// Blocks are chained into shifts, and only a gap of at least 660 minutes starts a new one. Work
// from 14:00 to 23:00 and again from 06:00 to 14:00 leaves 420 minutes of rest, so both days form
// one shift of 540 + 480 = 1020 minutes.
TEST(Rules, CheckLimits) {
  struct Case {
    const char* what;
    // The previous day serves only to judge today: with no work today there are no findings,
    // whatever came before. Its unplaced and zero-length blocks are ignored.
    std::vector<Span> today, previous;
    // Compared as a whole list, so the order of the findings counts too. A break of the wrong
    // total gives "ruhepause"; "ruhepausenlage" appears in rows where the break is long enough but
    // one run of work exceeds 360 minutes.
    Texts want;
  } cases[] = {
      {"nine hours without a break", {B("08:00", "17:00")}, {}, {"ruhepause:0:30"}},
      {"one break of 30", {B("08:00", "12:00"), B("12:30", "17:00")}, {}, {}},
      {"an interruption under 10 minutes is work", {B("08:00", "12:00"), B("12:05", "17:00")}, {}, {"ruhepause:0:30"}},
      {"break long enough, run too long", {B("07:00", "14:00"), B("14:30", "16:00")}, {}, {"ruhepausenlage:420:360"}},
      {"two breaks of 15", {B("08:00", "10:00"), B("10:15", "12:00"), B("12:15", "15:00")}, {}, {}},
      {"two breaks of 10 only", {B("08:00", "10:00"), B("10:10", "12:00"), B("12:10", "15:00")}, {},
       {"ruhepause:10:30"}},
      {"three breaks of 10",
       {B("08:00", "10:00"), B("10:10", "12:00"), B("12:10", "14:00"), B("14:10", "16:00")}, {}, {}},
      {"360 minutes need no break", {B("08:00", "14:00")}, {}, {}},
      {"361 minutes do", {B("08:00", "14:01")}, {}, {"ruhepause:0:30"}},
      {"780 minutes within 24 hours", {B("06:00", "12:00"), B("12:30", "18:30"), B("19:00", "20:00")}, {},
       {"hoechstarbeitszeit:780:720"}},
      {"720 minutes exactly", {B("06:00", "12:00"), B("12:30", "18:30")}, {}, {}},
      {"previous day chained into the shift", {B("06:00", "14:00")}, {B("14:00", "23:00")},
       {"hoechstarbeitszeit:1020:720", "ruhepausenlage:540:360", "ruhezeit:420:660"}},
      {"a rest of 660 ends the previous shift", {B("06:00", "12:00")}, {B("10:00", "19:00")}, {}},
      {"previous night block overlapping the day's first", {B("01:00", "05:00")}, {B("22:00", "02:00")},
       {"ruhepause:0:30"}},
      {"rest counted from the previous day's last work", {B("06:00", "10:00")},
       {B("08:00", "12:00"), B("20:00", "22:00")}, {"ruhezeit:480:660"}},
      {"only unplaced minutes", {U(800)}, {}, {"hoechstarbeitszeit:800:720"}},
      {"unplaced minutes join the single shift", {B("08:00", "13:00"), U(100)}, {}, {"ruhepause:0:30"}},
      {"with two shifts unplaced minutes count for the maximum only",
       {B("00:00", "05:00"), B("17:00", "23:00"), U(400)}, {}, {"hoechstarbeitszeit:760:720"}},
      {"zero-length and unplaced previous blocks take no part", {B("06:00", "10:00")},
       {B("20:00", "20:00"), U(600)}, {}},
      {"nothing recorded", {}, {B("08:00", "17:00")}, {}},
  };
  // Unplaced minutes join a single shift in full: 300 + 100 passes 360 and calls for a break. With
  // two shifts they count towards the maximum only, on top of the longer one: 360 + 400 = 760.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindingStrings(CheckLimits(c.today, c.previous)), c.want);
  }
}

TEST(Rules, Breaks) {
  // The gap of 5 minutes is too short to be a break, which leaves the 30. The next lines show that
  // the order of blocks does not matter and that overlaps and unplaced minutes add no break.
  EXPECT_EQ(BreakTotalMinutes({B("08:00", "12:00"), B("12:05", "13:00"), B("13:30", "17:00")}), 30);
  EXPECT_EQ(BreakTotalMinutes({B("13:30", "17:00"), B("08:00", "12:00")}), 90);
  EXPECT_EQ(BreakTotalMinutes({B("08:00", "12:00"), B("11:00", "13:00")}), 0);
  EXPECT_EQ(BreakTotalMinutes({B("08:00", "17:00"), U(60)}), 0);
  // The limit itself is still free: a break is due from minute 361.
  EXPECT_EQ(StatutoryBreakMinutes(360), 0);
  EXPECT_EQ(StatutoryBreakMinutes(361), 30);
}

TEST(Rules, FlextimeDay) {
  const Frame six_to_seven{360, 1140, false};
  // An end of 23:59 is treated as midnight. Work from 20:00 to 01:00 therefore has 60 minutes
  // outside the frame, not 61.
  const Frame to_midnight{420, 1439, false};
  struct Case {
    const char* what;
    Frame frame;
    int64_t recorded;
    std::vector<Span> spans;
    int64_t excluded;
    Texts want;
  } cases[] = {
      {"an hour before the frame", six_to_seven, 600, {B("05:00", "15:00")}, 60, {"gleitzeitrahmen:60:0"}},
      {"past midnight before the frame start", to_midnight, 300, {B("20:00", "01:00")}, 60,
       {"gleitzeitrahmen:60:0"}},
      {"open minutes and over the normal day", six_to_seven, 700, {B("07:00", "17:50")}, 100,
       {"gleitzeitrahmenoffen:50:0", "gleitzeitnormalarbeitszeit:700:600"}},
      {"whole-day consumption allows 720", {360, 1140, true}, 700, {B("07:00", "17:50")}, 0,
       {"gleitzeitrahmenoffen:50:0"}},
      {"overlapping blocks count once", six_to_seven, 240, {B("04:00", "06:00"), B("05:00", "07:00")}, 120,
       {"gleitzeitrahmen:120:0"}},
      {"outside minutes capped at the recorded", six_to_seven, 30, {B("04:00", "05:00")}, 30,
       {"gleitzeitrahmen:30:0"}},
      {"nothing recorded", six_to_seven, 0, {B("01:00", "05:00")}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Recorded minutes beyond the clocked ones are reported as open: 700 - 650 = 50. Minutes above
    // the normal day are excluded, 700 - 600 = 100, unless whole-day consumption raises that day
    // to 720. Time outside the frame is merged across overlapping blocks and capped at the
    // recorded minutes.
    FlextimeDay day = CheckFlextimeDay(c.frame, c.recorded, c.spans);
    EXPECT_EQ(day.ExcludedMinutes, c.excluded);
    EXPECT_EQ(FindingStrings(day.Findings), c.want);
  }
  EXPECT_EQ(six_to_seven.NormalDailyMinutes(), 600);
  EXPECT_EQ((Frame{360, 1140, true}).NormalDailyMinutes(), 720);

  // Each week is judged alone, without averaging: 3001 is reported although its neighbours are
  // lower, while exactly 3000 passes. No weeks give no findings.
  EXPECT_EQ(FindingStrings(CheckFlextimeWeeks({})), Texts{});
  EXPECT_EQ(FindingStrings(CheckFlextimeWeeks({3000})), Texts{});
  EXPECT_EQ(FindingStrings(CheckFlextimeWeeks({2900, 3001, 2000})), Texts{"gleitzeitwoche:3001:3000"});
}

}  // namespace
}  // namespace daze::worktimelaw
