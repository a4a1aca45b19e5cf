// The monthly computation: the statement's range, per-day figures, the
// absence ledger, the overtime account and the limits switch.
#include <gtest/gtest.h>

#include "domains/reckoning/worktimelaw/targets.h"
#include "domains/reckoning/worktimestatement/compute.h"
#include "fixtures.h"

namespace daze::worktimestatement {
namespace {

using testing::Absent;
using testing::MakeAgreement;
using testing::MakeContract;
using testing::Worked;
using testing::WorkedMinutes;

// A failed Compute is recorded as a test failure and replaced by an empty Statement. The function
// returns a value, so it can't use ASSERT, and the calling test goes on.
Statement mustCompute(const Input& in) {
  auto st = Compute(in);
  EXPECT_TRUE(st.ok()) << st.error().message();
  return st.ok() ? *st : Statement{};
}

// The reference points into st.Days, so st must outlive it and must not be reassigned while it is
// in use.
const Day& dayOf(const Statement& st, std::string_view date) {
  for (const Day& d : st.Days) {
    if (d.Day == date) return d;
  }
  ADD_FAILURE() << "no day " << date;
  // Static because a reference to it leaves the function; a local would be gone by then.
  static const Day none;
  return none;
}

// Null means that the statement has no total for the kind. Some tests expect exactly that, so no
// failure is recorded here. The pointer is good only while st is unchanged.
const AbsenceTotal* totalOf(const Statement& st, std::string_view kind) {
  for (const AbsenceTotal& a : st.Absences) {
    if (a.Kind == kind) return &a;
  }
  return nullptr;
}

// A day in the month is enough to get its first and last date. An unreadable one fails with a
// prefix naming the input, and the cause stays recognisable through Is.
TEST(Compute, MonthSpan) {
  auto span = MonthSpan("2024-02-15");
  ASSERT_TRUE(span.ok());
  EXPECT_EQ(span->first, "2024-02-01");
  EXPECT_EQ(span->second, "2024-02-29");

  auto bad = MonthSpan("2025-13-01");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("parse month \"2025-13-01\": ")) << bad.error().message();
  EXPECT_TRUE(Is(bad.error(), worktimelaw::ErrNotADate));

  Input in;
  in.Month = "2025-13-01";
  // Compute hands on the same error for a bad month instead of returning a partial statement.
  auto st = Compute(in);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().message().starts_with("parse month \"2025-13-01\": "));
}

// The range is the month cut to its contracts, then widened by days recorded inside the month. A
// contract from the 10th and a day recorded on the 5th give 5 to 31 March. Without a contract in
// the month the range is the whole month.
TEST(Compute, RangeAndGaps) {
  struct Case {
    const char* name;
    std::vector<Contract> contracts;
    std::vector<std::string> recorded;
    const char* starts;
    const char* ends;
    // True when some day of the resulting range has no contract. In the case with two contracts, 6
    // to 19 March are uncovered; days outside the range don't count.
    bool gap;
  } cases[] = {
      {"nothing at all", {}, {}, "2025-03-01", "2025-03-31", true},
      {"contract from the 10th", {MakeContract("2025-03-10")}, {}, "2025-03-10", "2025-03-31", false},
      {"a day recorded before it", {MakeContract("2025-03-10")}, {"2025-03-05"}, "2025-03-05", "2025-03-31", true},
      {"next month's day never widens", {MakeContract("2025-03-10", "2025-03-20")}, {"2025-04-02", "2025-02-27"},
       "2025-03-10", "2025-03-20", false},
      {"two contracts with a gap", {MakeContract("2025-03-20", "2025-03-25"), MakeContract("2025-02-01", "2025-03-05")},
       {}, "2025-03-01", "2025-03-25", true},
      {"ended before the month", {MakeContract("2025-01-01", "2025-02-28")}, {}, "2025-03-01", "2025-03-31", true},
  };
  for (const auto& c : cases) {
    Input in;
    in.Month = "2025-03-01";
    in.Contracts = c.contracts;
    for (const std::string& d : c.recorded) in.Recorded[d] = WorkedMinutes(60);
    Statement st = mustCompute(in);
    EXPECT_EQ(st.StartsOn, c.starts) << c.name;
    EXPECT_EQ(st.EndsOn, c.ends) << c.name;
    EXPECT_EQ(st.HasGap, c.gap) << c.name;
    // Month stays the first of the calendar month even when the statement starts later.
    EXPECT_EQ(st.Month, "2025-03-01") << c.name;
    ASSERT_FALSE(st.Days.empty()) << c.name;
    EXPECT_EQ(st.Days.front().Day, c.starts) << c.name;
    EXPECT_EQ(st.Days.back().Day, c.ends) << c.name;
    // The statement's contract segments are clipped to its range, so an open contract comes back
    // with a real end date. Comparing the strings works because ISO dates sort in calendar order.
    for (const Contract& seg : st.Contracts) {
      EXPECT_GE(seg.StartsOn, st.StartsOn) << c.name;
      EXPECT_LE(seg.EndsOn, st.EndsOn) << c.name;
      EXPECT_FALSE(seg.EndsOn.empty()) << c.name;
    }
  }
}

TEST(Compute, NothingRecorded) {
  Input in;
  in.Month = "2025-03-01";
  Statement st = mustCompute(in);
  EXPECT_EQ(st.Days.size(), 31u);
  // Without a contract the target is absent rather than 0, though the day itself is still listed.
  for (const Day& d : st.Days) EXPECT_FALSE(d.TargetMinutes.has_value()) << d.Day;
  // With no contract, record, carry or settlement there is no overtime account to report.
  EXPECT_EQ(st.Overtime.Source, "none");
  EXPECT_EQ(st.Overtime.ClosingMinutes, 0);

  // A known carry makes a proposal: closing = carry + forfeitures of the month.
  in.Carry = 500;
  // Forfeitures are entered as negative minutes and reported as a positive figure. February's
  // -1000 lies outside the month and must not count: 500 - 120 = 380.
  in.Forfeitures = {{"2025-03-31", -120}, {"2025-02-28", -1000}};
  st = mustCompute(in);
  EXPECT_EQ(st.Overtime.Source, "proposal");
  EXPECT_EQ(st.Overtime.OpeningMinutes, 500);
  EXPECT_EQ(st.Overtime.ForfeitedMinutes, 120);
  EXPECT_EQ(st.Overtime.ClosingMinutes, 380);
  EXPECT_EQ(st.Overtime.EarnedMinutes, 0);
}

// For each kind the ledger keeps minutes and an exact fraction of days. The two can differ: time
// on a day without target minutes adds to the first and not to the second.
TEST(Compute, AbsenceLedger) {
  // 2025-03-03 is a Monday.
  Contract hours = MakeContract("2025-01-01");
  // With this flag a partial absence is measured against the minutes of its day, so 240 of 480 is
  // half a day. Without it the same four hours count as one day, as the last part of the test
  // shows.
  hours.HoursDeductionAgreed = true;
  // From Tuesday 11 March the agreement's 360 minutes replace the contract's 480 as the measure of
  // a day. The 0 months mean that there is no reckoning period.
  Agreement fictitious = MakeAgreement("2025-03-11", "", 0, 0, 0, {360, 360, 360, 360, 360, 0, 0});
  Input in;
  in.Month = "2025-03-01";
  in.Contracts = {hours};
  in.Agreements = {fictitious};
  // The flag decides whether the date counts as a holiday. 6 March is listed with false and
  // behaves like a normal working day.
  in.Holidays = {{"2025-03-05", true}, {"2025-03-06", false}};
  in.Recorded["2025-03-04"] = Absent("urlaub", "08:00", "12:00");   // 240 of 480: 1/2 day
  in.Recorded["2025-03-11"] = Absent("urlaub", "08:00", "12:00");   // 240 of 360 fictitious: 2/3 day
  in.Recorded["2025-03-12"] = Absent("urlaub", "12:00", "10:00");   // unreadable span: no minutes, no days
  in.Recorded["2025-03-05"] = Absent("krank");                      // a holiday books nothing
  in.Recorded["2025-03-06"] = Absent("krank");                      // the whole day: 480 of 480
  in.Recorded["2025-03-08"] = Absent("zeitausgleich", "08:00", "10:00");  // Saturday: minutes, no days
  Statement st = mustCompute(in);

  const AbsenceTotal* urlaub = totalOf(st, "urlaub");
  ASSERT_NE(urlaub, nullptr);
  EXPECT_EQ(urlaub->Treatment, "quota");
  EXPECT_EQ(urlaub->Minutes, 480);
  // 1/2 + 2/3 = 7/6. The sum is kept as a fraction, so thirds are not lost to rounding.
  EXPECT_EQ(urlaub->Days.String(), "7/6");
  const AbsenceTotal* krank = totalOf(st, "krank");
  ASSERT_NE(krank, nullptr);
  // Comes from 6 March alone, since the sick day on the holiday adds nothing.
  EXPECT_EQ(krank->Minutes, 480);
  EXPECT_EQ(krank->Days.String(), "1");
  const AbsenceTotal* lieu = totalOf(st, "zeitausgleich");
  ASSERT_NE(lieu, nullptr);
  EXPECT_EQ(lieu->Minutes, 120);
  // Saturday has no target to divide by, so its 120 minutes make 0 days.
  EXPECT_EQ(lieu->Days.String(), "0");
  // Table order, not alphabetical.
  ASSERT_EQ(st.Absences.size(), 3u);
  EXPECT_EQ(st.Absences[0].Kind, "urlaub");
  EXPECT_EQ(st.Absences[1].Kind, "zeitausgleich");
  EXPECT_EQ(st.Absences[2].Kind, "krank");
  // The figures outside the ledger follow from it: leave taken is the urlaub total, and the
  // overtime account's lieu minutes are the zeitausgleich total.
  EXPECT_EQ(st.VacationTakenMinutes, 480);
  EXPECT_EQ(st.Overtime.LieuMinutes, 120);
  EXPECT_TRUE(dayOf(st, "2025-03-05").IsHoliday);
  EXPECT_FALSE(dayOf(st, "2025-03-06").IsHoliday);

  // Leave without absence minutes: taken is absent, not 0; a holiday alone
  // books nothing at all.
  in.Recorded.clear();
  in.Recorded["2025-03-12"] = Absent("urlaub", "12:00", "10:00");
  in.Recorded["2025-03-05"] = Absent("krank");
  // Replaces the statement the earlier pointers point into; they must not be used from here on, so
  // the totals are looked up again.
  st = mustCompute(in);
  EXPECT_FALSE(st.VacationTakenMinutes.has_value());
  EXPECT_EQ(totalOf(st, "krank"), nullptr);
  // The leave with the unreadable span keeps its line in the ledger with 0 days, unlike the
  // holiday's sick day, which has no line.
  ASSERT_NE(totalOf(st, "urlaub"), nullptr);
  EXPECT_EQ(totalOf(st, "urlaub")->Days.String(), "0");

  // Without hours deduction a day is a day; without a contract only minutes.
  in.Contracts = {MakeContract("2025-03-10")};
  in.Agreements.clear();
  in.Recorded.clear();
  // 4 March lies before the contract, so it adds its 240 minutes but no day. 11 March adds 240
  // minutes and one whole day, which gives 1 day and 480 minutes.
  in.Recorded["2025-03-04"] = Absent("pflege", "08:00", "12:00");
  in.Recorded["2025-03-11"] = Absent("pflege", "08:00", "12:00");
  st = mustCompute(in);
  ASSERT_NE(totalOf(st, "pflege"), nullptr);
  EXPECT_EQ(totalOf(st, "pflege")->Days.String(), "1");
  EXPECT_EQ(totalOf(st, "pflege")->Minutes, 480);
}

TEST(Compute, DayFigures) {
  Input in;
  in.Month = "2025-03-01";
  in.Contracts = {MakeContract("2025-01-01")};
  // The entries touch at 12:00, and the statement shows them as one span from 08:00 to 16:00.
  in.Recorded["2025-03-03"] = Worked({{"08:00", "12:00"}, {"12:00", "16:00"}});
  in.Recorded["2025-03-03"].Note = "Baustelle";
  // Ends on the next day. Its 480 minutes count, but the statement shows no span for it.
  in.Recorded["2025-03-04"] = Worked({{"22:00", "06:00"}});
  Statement st = mustCompute(in);
  const Day& monday = dayOf(st, "2025-03-03");
  ASSERT_EQ(monday.Spans.size(), 1u);
  EXPECT_EQ(monday.Spans[0].StartTime, "08:00");
  EXPECT_EQ(monday.Spans[0].EndTime, "16:00");
  EXPECT_EQ(monday.RecordedMinutes, 480);
  EXPECT_EQ(monday.TargetMinutes, 480);
  EXPECT_EQ(monday.Note, "Baustelle");
  // A recorded day without a kind is reported as "arbeitszeit".
  EXPECT_EQ(monday.Kind, "arbeitszeit");
  EXPECT_TRUE(dayOf(st, "2025-03-04").Spans.empty());
  EXPECT_EQ(dayOf(st, "2025-03-04").RecordedMinutes, 480);
  // 21 working days of 480; 960 recorded.
  EXPECT_EQ(st.TargetMinutes, 21 * 480);
  EXPECT_EQ(st.RecordedMinutes, 960);
  // 960 - 10080 = -9120; the whole month's target counts, including days without a record.
  EXPECT_EQ(st.DifferenceMinutes, 960 - 21 * 480);
}

// Builds a settlement whose closing is 100 + 900 - 300 - 120 = 580. The correction of 45 is kept
// apart and is not part of that sum. The flag makes it a closed settlement or an open draft.
Settlement settlement(const char* starts, const char* ends, bool closed) {
  Settlement s;
  s.StartsOn = starts;
  s.EndsOn = ends;
  s.ID = "s-1";
  s.Closed = closed;
  s.OpeningMinutes = 100;
  s.EarnedMinutes = 900;
  s.PayoutMinutes = 300;
  s.LieuMinutes = 120;
  s.CorrectionMinutes = 45;
  s.Note = "Abrechnung";
  return s;
}

// One input is changed step by step, so the order of the blocks matters. It goes from a closed
// settlement to a draft, then to the plain month, and last to a carry recorded on a day.
TEST(Compute, Overtime) {
  Input in;
  in.Contracts = {MakeContract("2025-01-01")};
  in.Recorded["2025-03-03"] = WorkedMinutes(600);
  in.Recorded["2025-04-01"] = WorkedMinutes(600);
  // Spans two months, so that March lies inside it and April is the month it ends in.
  in.Settlement = settlement("2025-03-01", "2025-04-30", true);
  // Has no effect while the settlement applies: April opens with the settlement's 100, not with
  // 77.
  in.Carry = 77;

  // Inside a settled span that ends later: all zero.
  in.Month = "2025-03-01";
  // The 600 minutes recorded in March must not show up as earned here; the settlement reports its
  // figures once, in its last month.
  Statement st = mustCompute(in);
  EXPECT_EQ(st.Overtime.Source, "settlement");
  EXPECT_EQ(st.Overtime.SettlementID, "s-1");
  EXPECT_EQ(st.Overtime.OpeningMinutes, 0);
  EXPECT_EQ(st.Overtime.EarnedMinutes, 0);
  EXPECT_EQ(st.Overtime.ClosingMinutes, 0);

  // The month it ends in: its figures; the correction is not added again.
  in.Month = "2025-04-01";
  st = mustCompute(in);
  EXPECT_EQ(st.Overtime.Source, "settlement");
  EXPECT_EQ(st.Overtime.OpeningMinutes, 100);
  EXPECT_EQ(st.Overtime.EarnedMinutes, 900);
  EXPECT_EQ(st.Overtime.CorrectionMinutes, 45);
  EXPECT_EQ(st.Overtime.CorrectionNote, "Abrechnung");
  // Gives 580; adding the correction of 45 would give 625.
  EXPECT_EQ(st.Overtime.ClosingMinutes, 100 + 900 - 300 - 120);

  // A draft spanning exactly the month.
  in.Settlement.reset();
  Settlement draft = settlement("2025-04-01", "2025-04-30", false);
  // For a draft the correction is added to what was earned, unlike for the closed settlement
  // above.
  draft.CorrectionMinutes = 30;
  draft.PayoutMinutes = 120;
  in.Draft = draft;
  in.Forfeitures = {{"2025-04-15", -50}};
  st = mustCompute(in);
  // Taken from the statement itself, because earned minutes of a proposal come from the month's
  // difference and not from the draft's 900. The opening likewise comes from the carry of 77, not
  // from the draft's 100.
  const int64_t difference = st.DifferenceMinutes;
  EXPECT_EQ(st.Overtime.Source, "proposal");
  EXPECT_EQ(st.Overtime.OpeningMinutes, 77);
  EXPECT_EQ(st.Overtime.EarnedMinutes, difference + 30);
  EXPECT_EQ(st.Overtime.CorrectionMinutes, 30);
  EXPECT_EQ(st.Overtime.PayoutMinutes, 120);
  EXPECT_EQ(st.Overtime.ForfeitedMinutes, 50);
  EXPECT_EQ(st.Overtime.ClosingMinutes, 77 + difference + 30 - 120 - 50);

  // A draft that does not cover the statement is not used; a closed one is
  // not a draft.
  in.Draft->StartsOn = "2025-04-02";
  // Without the draft its correction of 30 disappears and the plain difference remains.
  EXPECT_EQ(mustCompute(in).Overtime.EarnedMinutes, difference);
  in.Draft = settlement("2025-04-01", "2025-04-30", true);
  // The closed settlement would bring a payout of 300 if it were accepted as a draft.
  EXPECT_EQ(mustCompute(in).Overtime.PayoutMinutes, 0);

  // The first day with a carry opens the month.
  in.Draft.reset();
  in.Forfeitures.clear();
  // A record of 0 minutes leaves the difference unchanged and serves to hold the carry.
  in.Recorded["2025-04-16"] = WorkedMinutes(0);
  in.Recorded["2025-04-16"].OvertimeCarryMinutes = 500;
  in.Recorded["2025-04-20"] = WorkedMinutes(0);
  in.Recorded["2025-04-20"].OvertimeCarryMinutes = 900;
  st = mustCompute(in);
  // The 500 of the 16th win over the 900 of the 20th and also over the input's carry of 77, which
  // is still set.
  EXPECT_EQ(st.Overtime.OpeningMinutes, 500);
  // The difference still covers the whole month, including the days before the 16th on which the
  // carry is recorded.
  EXPECT_EQ(st.Overtime.ClosingMinutes, 500 + st.DifferenceMinutes);
}

TEST(Compute, LimitsSwitch) {
  Input in;
  in.Month = "2025-03-01";
  in.Contracts = {MakeContract("2025-01-01")};
  Agreement a = MakeAgreement("2025-01-01", "", 3);
  // Minutes since midnight: the frame runs from 360 to 1140, that is 06:00 to 19:00.
  a.FrameStartsMinutes = 6 * 60;
  a.FrameEndsMinutes = 19 * 60;
  in.Agreements = {a};
  // 420 + 150 = 570 minutes. With four days of 780 the week comes to 3690.
  in.Recorded["2025-03-03"] = Worked({{"05:00", "12:00"}, {"12:30", "15:00"}});  // an hour before the frame
  in.Recorded["2025-03-04"] = Worked({{"06:00", "19:00"}});                      // 780 without a break
  in.Recorded["2025-03-05"] = Worked({{"06:00", "19:00"}});
  in.Recorded["2025-03-06"] = Worked({{"06:00", "19:00"}});
  in.Recorded["2025-03-07"] = Worked({{"06:00", "19:00"}});

  in.Limits = true;
  Statement on = mustCompute(in);
  EXPECT_TRUE(on.AzgChecked);
  const Day& monday = dayOf(on, "2025-03-03");
  // The hour from 05:00 to 06:00 is outside the frame. The 420 in the first finding below is the
  // stretch from 05:00 to 12:00 without a break.
  EXPECT_EQ(monday.ExcludedMinutes, 60);
  // Daily findings, then the week, then the flextime day findings.
  EXPECT_EQ(monday.Violations, (std::vector<std::string>{"ruhepausenlage:420:360", "gleitzeitrahmen:60:0"}));
  const Day& friday = dayOf(on, "2025-03-07");
  // Must stop the test here, since size() - 2 would wrap around for a shorter list.
  ASSERT_GE(friday.Violations.size(), 2u);
  // The week's finding sits on the day that crosses the limit: 570 + 3 x 780 = 2910 up to
  // Thursday, and Friday brings 3690.
  EXPECT_EQ(friday.Violations[friday.Violations.size() - 2], "wochenhoechstarbeitszeit:3690:3600");
  // Compares the 26 letters of the finding's name and leaves the figures behind it open.
  EXPECT_EQ(friday.Violations.back().substr(0, 26), "gleitzeitnormalarbeitszeit");
  EXPECT_EQ(on.AzgViolationDays, 5);
  ASSERT_TRUE(on.Flextime.has_value());
  // The week counts 3690 less 60 outside the frame and 4 x 180 beyond the
  // normal day: 2910, no week finding.
  EXPECT_EQ(on.Flextime->MonthExcludedMinutes, 780);
  EXPECT_TRUE(on.Flextime->MonthFindings.empty());

  // The same input without the checks. The flextime record must still be there, with its findings
  // and excluded minutes empty.
  in.Limits = false;
  Statement off = mustCompute(in);
  EXPECT_FALSE(off.AzgChecked);
  EXPECT_EQ(off.AzgViolationDays, 0);
  for (const Day& d : off.Days) {
    EXPECT_TRUE(d.Violations.empty()) << d.Day;
    EXPECT_EQ(d.ExcludedMinutes, 0) << d.Day;
  }
  ASSERT_TRUE(off.Flextime.has_value());
  EXPECT_TRUE(off.Flextime->MonthFindings.empty());
  EXPECT_EQ(off.Flextime->MonthExcludedMinutes, 0);
}

}  // namespace
}  // namespace daze::worktimestatement
