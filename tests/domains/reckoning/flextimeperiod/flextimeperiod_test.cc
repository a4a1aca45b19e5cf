// Reckoning windows and their observation.
#include <gtest/gtest.h>

#include <limits>

#include "../worktimestatement/fixtures.h"
#include "domains/reckoning/flextimeperiod/flextimeperiod.h"

namespace daze::flextimeperiod {
namespace {

namespace ws = worktimestatement;
using ws::testing::Absent;
using ws::testing::MakeAgreement;
using ws::testing::MakeContract;
using ws::testing::WorkedMinutes;

// Used where a test wants balances made of recorded minutes alone, with no daily target to
// subtract.
constexpr worktimelaw::WeekdayMinutes kNone = {0, 0, 0, 0, 0, 0, 0};
// Eight hours from Monday to Friday, index 0 being Monday.
constexpr worktimelaw::WeekdayMinutes kWeekdays = {480, 480, 480, 480, 480, 0, 0};

// "start..end" of each window, with " reason" when it is short.
std::vector<std::string> spans(const std::vector<Window>& windows) {
  // A window of full length gives just its span, so an expected text without a reason also asserts
  // that the window is not short.
  std::vector<std::string> out;
  for (const Window& w : windows) out.push_back(WindowSpan(w) + (w.IsShort ? " " + w.ShortReason : ""));
  return out;
}

TEST(Windows, AgreementsCutIntoWindows) {
  // Starts on the 31st fall on the last day of shorter months: 31 January, 29 February, 31 March.
  // They are counted from the agreement's first day, for stepping on from 29 February would lose
  // the 31st.
  ws::Agreement monthly = MakeAgreement("2024-01-31", "", 1);
  ws::Agreement quarter = MakeAgreement("2024-01-01", "2024-05-15", 3);
  // Three agreements that must give no windows and no failure: a first day that does not exist, a
  // period of zero months, and a number of months so large that adding it would leave the
  // calendar.
  ws::Agreement broken = MakeAgreement("2024-02-30", "", 1);
  ws::Agreement none = MakeAgreement("2024-01-01", "", 0);
  ws::Agreement endless = MakeAgreement("2024-01-01", "", std::numeric_limits<int64_t>::max());
  // An empty employment end means none is known. The day of interest bounds the list, but the
  // window holding it is given whole: 1 April still yields the window up to 15 May, 31 March does
  // not. Of two ends the earlier one cuts the window and gives the reason, so 10 May wins over 15
  // May. Agreements passed in the wrong order come back sorted by their first day.
  struct Case {
    const char* what;
    std::vector<ws::Agreement> agreements;
    const char* employment_ends;
    const char* interest;
    std::vector<std::string> want;
  } cases[] = {
      {"monthly from the 31st", {monthly}, "", "2024-04-29",
       {"2024-01-31..2024-02-28", "2024-02-29..2024-03-30", "2024-03-31..2024-04-29"}},
      {"the agreement ends", {quarter}, "", "2030-01-01",
       {"2024-01-01..2024-03-31", "2024-04-01..2024-05-15 agreement_ended"}},
      {"the employment ends first", {quarter}, "2024-05-10", "2030-01-01",
       {"2024-01-01..2024-03-31", "2024-04-01..2024-05-10 employment_ended"}},
      {"the employment ends before the agreement", {quarter}, "2023-12-31", "2030-01-01", {}},
      {"the window holding the last day of interest", {quarter}, "", "2024-04-01",
       {"2024-01-01..2024-03-31", "2024-04-01..2024-05-15 agreement_ended"}},
      {"the day before it", {quarter}, "", "2024-03-31", {"2024-01-01..2024-03-31"}},
      {"no date, no period, a period past the calendar", {broken, none, endless}, "", "2030-01-01", {}},
      {"agreements by their first day", {MakeAgreement("2024-07-01", "", 6), MakeAgreement("2024-01-01", "2024-06-30", 6)},
       "", "2024-07-01", {"2024-01-01..2024-06-30", "2024-07-01..2024-12-31"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(Windows(c.agreements, c.employment_ends, c.interest)), c.want) << c.what;
  }

  // The two caps differ on purpose, so swapping credit and debit on the way into a window would
  // show.
  ws::Agreement a = MakeAgreement("2024-01-01", "2024-05-15", 3, 600, 300, kWeekdays);
  a.FlextimeAgreementID = "fa-1";
  a.FrameStartsMinutes = 360, a.FrameEndsMinutes = 1200, a.WholeDayConsumption = true;
  std::vector<Window> w = Windows({a}, "", "2030-01-01");
  // Asserted before the elements are read, as indexing past the end would be undefined.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].Index, 1);
  // The agreed length stays at 3 although this window is cut short; the days below give its real
  // extent, 30 in April and 15 in May.
  EXPECT_EQ(w[1].Months, 3);
  EXPECT_EQ(w[0].DaysInPeriod, 91);
  EXPECT_EQ(w[1].DaysInPeriod, 45);
  EXPECT_EQ(w[1].AgreementStartsOn, "2024-01-01");
  EXPECT_EQ(w[1].FlextimeAgreementID, "fa-1");
  EXPECT_EQ(w[1].CreditCapMinutes, 600);
  EXPECT_EQ(w[1].DebitCapMinutes, 300);
  EXPECT_EQ(w[1].FictitiousMinutes, kWeekdays);
  EXPECT_EQ(w[1].FrameStartsMinutes, 360);
  EXPECT_EQ(w[1].FrameEndsMinutes, 1200);
  EXPECT_TRUE(w[1].WholeDayConsumption);

  // At most 4096 windows per agreement.
  w = Windows({MakeAgreement("1700-01-01", "", 1)}, "", "9999-12-31");
  ASSERT_EQ(w.size(), 4096u);
  EXPECT_EQ(w.back().Index, 4095);
  EXPECT_EQ(WindowSpan(w.back()), "2041-04-01..2041-04-30");
}

TEST(Windows, LookupsForTheChecks) {
  std::vector<Window> w = Windows({MakeAgreement("2024-01-01", "", 3)}, "", "2024-12-31");
  auto [found, ok] = WindowStarting(w, "2024-04-01");
  EXPECT_TRUE(ok);
  EXPECT_EQ(WindowSpan(found), "2024-04-01..2024-06-30");
  // The day must be a window's first; one day later finds nothing, although the window contains
  // it. The window returned with false is a default one, so callers have to look at the flag.
  auto [missing, none] = WindowStarting(w, "2024-04-02");
  EXPECT_FALSE(none);
  EXPECT_EQ(missing, Window{});

  // These are the well-known SHA-256 results for "abc" and for empty input, in lower-case
  // hexadecimal. They pin the algorithm and the notation.
  EXPECT_EQ(Digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // A payout is measured against the excess alone, so with 90 minutes of debt and no excess even
  // one minute is too much. A carry by agreement is measured against the debt. A lapse looks at
  // the excess first, as 50 and 50 show. Open decisions and zero minutes have no limit, and so no
  // name for it.
  struct Case {
    int64_t excess, over_debit;
    const char* disposition;
    int64_t minutes;
    bool fits;
    int64_t limit;
    std::string_view name;
  } cases[] = {
      {90, 0, "payout", 100, false, 90, kCreditLimitName},
      {90, 0, "payout", 90, true, 90, kCreditLimitName},
      {0, 90, "carried_by_agreement", 91, false, 90, kDebtLimitName},
      {0, 90, "carried_by_agreement", 90, true, 90, kDebtLimitName},
      {0, 90, "payout", 1, false, 0, kCreditLimitName},
      {50, 50, "lapsed", 51, false, 50, kCreditLimitName},
      {0, 0, "open", 1000, true, 0, ""},
      {0, 0, "payout", 0, true, 0, ""},
  };
  for (const auto& c : cases) {
    Fit f = DispositionFits(c.excess, c.over_debit, c.disposition, c.minutes);
    EXPECT_EQ(f.Fits, c.fits) << c.disposition << " " << c.minutes;
    // The limit is reported when the decision fits as well, as the row with 90 of 90 shows.
    EXPECT_EQ(f.LimitMinutes, c.limit) << c.disposition << " " << c.minutes;
    EXPECT_EQ(f.LimitName, c.name) << c.disposition << " " << c.minutes;
  }
}

// Observe with nothing but the window and the days.
Result<Observation> observeDays(const Window& w, const std::vector<ws::Contract>& contracts,
                                const std::vector<ws::Agreement>& agreements,
                                const std::map<std::string, ws::Recorded>& recorded,
                                const std::map<std::string, bool>& holidays = {}, int64_t opening = 0,
                                const std::vector<std::string>& unreleased = {}) {
  // The empty walk start makes the opening balance apply at the window's first day. Settlements
  // and forfeitures are left out.
  return Observe(w, contracts, agreements, recorded, holidays, {}, {}, "", opening, unreleased);
}

TEST(Observe, BalancesFromTheWalkStartThroughTheWindow) {
  // No targets: a day's balance is its recorded minutes.
  std::vector<ws::Contract> contracts = {MakeContract("2024-01-01", "", kNone)};
  // Starts in the middle of a month, so that a walk from the first of the month has days to cross
  // before the window opens.
  std::vector<ws::Agreement> agreements = {MakeAgreement("2024-03-15", "", 1, 600, 600, kNone)};
  std::vector<Window> w = Windows(agreements, "", "2024-04-15");
  ASSERT_EQ(spans(w), (std::vector<std::string>{"2024-03-15..2024-04-14", "2024-04-15..2024-05-14"}));

  std::map<std::string, ws::Recorded> recorded = {
      {"2024-03-04", WorkedMinutes(60)},   // before the window
      {"2024-03-18", WorkedMinutes(200)},  // in it
      {"2024-03-20", WorkedMinutes(50)},   // with a stated balance
      {"2024-03-25", WorkedMinutes(70)},   // a closed settlement ends here
      {"2024-04-14", WorkedMinutes(30)},   // the window's last day
  };
  // A stated balance replaces the running one before the day's own minutes are added: whatever
  // stood there on 20 March becomes 1000, and then 50 is added.
  recorded["2024-03-20"].OvertimeCarryMinutes = 1000;
  ws::Settlement closed;
  closed.StartsOn = "2024-03-01", closed.EndsOn = "2024-03-25", closed.Closed = true;
  // The settlement closes at 10 + 20 - 5 - 5 = 20. The correction of 999 is there to show that it
  // does not enter this sum.
  closed.OpeningMinutes = 10, closed.EarnedMinutes = 20, closed.PayoutMinutes = 5, closed.LieuMinutes = 5;
  closed.CorrectionMinutes = 999;
  ws::Settlement draft = closed;
  // A settlement that is not closed must be ignored. Its 5000 minutes and its end on the window's
  // last day would be plain to see in the closing balance.
  draft.Closed = false, draft.EndsOn = "2024-04-14", draft.OpeningMinutes = 5000;
  // One forfeiture falls before the window and one on its last day, because a forfeiture takes
  // effect after its day.
  std::vector<ws::Forfeiture> forfeitures = {{"2024-03-08", -30}, {"2024-04-14", -40}};

  // The walk starts on 1 March with 100. The 60 of 4 March and the -30 of 8 March give 130 when
  // the window opens. On 25 March the settlement sets the balance to 20, and 14 April adds 30,
  // which makes 50.
  auto first = Observe(w[0], contracts, agreements, recorded, {}, {draft, closed}, forfeitures, "2024-03-01", 100, {});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->OpeningBalanceMinutes, 100 + 60 - 30) << "days 1 to 14 and their forfeiture";
  EXPECT_EQ(first->ClosingBalanceMinutes, 20 + 30) << "the settlement's closing, not its day; the last day's "
                                                      "forfeiture is left for the next window";
  // Normal time counts the recorded minutes of all days in the window, including the day whose
  // balance the settlement replaced.
  EXPECT_EQ(first->NormalMinutes, 200 + 50 + 70 + 30);

  // The next window walks April from the balance at the end of March.
  auto second = Observe(w[1], contracts, agreements, recorded, {}, {closed}, forfeitures, "2024-04-01", 20, {});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->OpeningBalanceMinutes, 20 + 30 - 40);
  EXPECT_EQ(second->ClosingBalanceMinutes, 10);

  // Without a walk start, or with one after the window's start, the walk
  // begins at the window.
  for (const char* walk : {"", "2024-03-20"}) {
    auto o = Observe(w[0], contracts, agreements, recorded, {}, {}, forfeitures, walk, 100, {});
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->OpeningBalanceMinutes, 100) << walk;
    EXPECT_EQ(o->ClosingBalanceMinutes, 1000 + 50 + 70 + 30) << walk;
  }
}

TEST(Observe, CapsAndCarry) {
  std::vector<ws::Contract> contracts = {MakeContract("2024-01-01", "", kNone)};
  std::vector<ws::Agreement> agreements = {MakeAgreement("2024-01-01", "", 1, 600, 600, kNone)};
  // Calling at(0) throws if no window came back, where plain indexing would be undefined.
  Window w = Windows(agreements, "", "2024-01-01").at(0);
  // The carried minutes are the closing balance held between -600 and 600, and what lies beyond
  // goes to excess or over-debit. The closing balance equals carried plus excess minus over-debit:
  // -900 is -600 + 0 - 300. Exactly 600 leaves no excess.
  struct Case {
    int64_t closing, carried, excess, over_debit;
  } cases[] = {
      {-900, -600, 0, 300}, {1000, 600, 400, 0}, {600, 600, 0, 0}, {-600, -600, 0, 0}, {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // With no records and no targets the opening balance passes through unchanged, so it sets the
    // closing balance directly.
    auto o = observeDays(w, contracts, agreements, {}, {}, c.closing);
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->ClosingBalanceMinutes, c.closing);
    EXPECT_EQ(o->CarriedMinutes, c.carried) << c.closing;
    EXPECT_EQ(o->ExcessMinutes, c.excess) << c.closing;
    EXPECT_EQ(o->OverDebitMinutes, c.over_debit) << c.closing;
  }
}

TEST(Observe, WeekAndAverageFindings) {
  // January 2024: 23 weekdays of 480 fictitious minutes, credit cap 600.
  std::vector<ws::Contract> contracts = {MakeContract("2023-01-01", "", kWeekdays)};
  std::vector<ws::Agreement> agreements = {MakeAgreement("2024-01-01", "", 1, 600, 600, kWeekdays)};
  // The average limit for this window is 23 times 480 plus the credit cap of 600, which is 11640
  // minutes.
  Window w = Windows(agreements, "", "2024-01-01").at(0);
  std::map<std::string, ws::Recorded> base;
  for (int d = 1; d <= 31; d++) {
    std::string day = fmt::format("2024-01-{:02d}", d);
    // Monday has index 0, so this keeps Monday to Friday and leaves the weekends without a record.
    if (worktimelaw::WeekdayIndex(day) < 5) base[day] = WorkedMinutes(480);
  }
  // Two days of 300 extra minutes bring the total from 11040 to 11640, right at the limit. They
  // lie in different weeks of 2700 minutes each, well below 3000.
  base["2024-01-09"] = WorkedMinutes(780);
  base["2024-01-16"] = WorkedMinutes(780);

  // The cases changing 22, 29 and 30 January move time between weeks and leave the month's total
  // alone: 600 more on the 22nd against 480 and 120 less. In the last case the week sums 480 + 480
  // + 601 + 1440 = 3001, so it takes in 1 February, while the average counts January alone: 11640
  // - 480 + 601 = 11761.
  struct Case {
    const char* what;
    std::map<std::string, int64_t> changed;  // day -> recorded minutes
    std::vector<std::string> findings;
  } cases[] = {
      {"normal time at the limit", {}, {}},
      {"one minute over the average", {{"2024-01-03", 481}}, {"gleitzeitdurchschnitt:11641:11640"}},
      {"a week of 3000", {{"2024-01-22", 1080}, {"2024-01-29", 0}, {"2024-01-30", 360}}, {}},
      {"a week of 3001", {{"2024-01-22", 1081}, {"2024-01-29", 0}, {"2024-01-30", 359}}, {"gleitzeitwoche:3001:3000"}},
      {"a week of 3001 across the window's end", {{"2024-01-31", 601}, {"2024-02-01", 1440}},
       {"gleitzeitwoche:3001:3000", "gleitzeitdurchschnitt:11761:11640"}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one case's changes do not reach the next.
    auto recorded = base;
    for (const auto& [day, minutes] : c.changed) recorded[day] = WorkedMinutes(minutes);
    auto o = observeDays(w, contracts, agreements, recorded);
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->Findings, c.findings) << c.what;
    EXPECT_EQ(o->FictitiousMinutesSum, 23 * 480) << c.what;
    EXPECT_EQ(o->AverageAllowedMinutes, 11640 * 7 / 31) << c.what;
    EXPECT_EQ(o->AverageWeekMinutes, o->NormalMinutes * 7 / 31) << c.what;
    // The breach is decided on the totals, not on the weekly averages. These are cut to whole
    // minutes, and 11641 * 7 / 31 gives 2628 just as 11640 does, so comparing them would miss one
    // minute too many.
    EXPECT_EQ(o->AverageBreach, o->NormalMinutes > 11640) << c.what;
  }
}

TEST(Observe, CreditedTimeAndFictitiousMinutesOfADay) {
  // One Wednesday, 480 fictitious minutes.
  const std::string day = "2024-05-08";
  // The agreement ends on its first day, so the window has a single day and the sums below are
  // that day's own values.
  std::vector<ws::Agreement> agreements = {MakeAgreement(day, day, 1, 600, 600, kWeekdays)};
  Window w = Windows(agreements, "", day).at(0);
  ASSERT_EQ(w.DaysInPeriod, 1);
  std::vector<ws::Contract> covered = {MakeContract("2024-01-01", "", kWeekdays)};
  // Starts after the day in question, which puts the day outside the employment.
  std::vector<ws::Contract> later = {MakeContract("2024-06-01", "", kWeekdays)};
  // Normal time is recorded work plus credited absence. Sick leave credits the full 480; time off
  // in lieu credits nothing but leaves the fictitious minutes standing. Unpaid leave lowers these
  // instead: two hours leave 480 - 120 = 360, and a full day leaves 0 even on a holiday. A kind
  // that is not known is credited like sick leave.
  struct Case {
    const char* what;
    std::optional<ws::Recorded> record;
    bool holiday;
    const std::vector<ws::Contract>* contracts;
    int64_t credited, fictitious, normal;
  } cases[] = {
      {"work", WorkedMinutes(300), false, &covered, 0, 480, 300},
      {"a holiday without record", std::nullopt, true, &covered, 480, 480, 480},
      {"a holiday outside the employment", std::nullopt, true, &later, 0, 0, 0},
      {"sick leave", Absent("krank"), false, &covered, 480, 480, 480},
      {"time off in lieu", Absent("zeitausgleich"), false, &covered, 0, 480, 0},
      {"two hours of unpaid leave", Absent("unbezahlt", "08:00", "10:00"), false, &covered, 0, 360, 0},
      {"unpaid leave on a holiday", Absent("unbezahlt"), true, &covered, 0, 0, 0},
      {"an unknown kind", Absent("gibtsnicht"), false, &covered, 480, 480, 480},
  };
  for (const auto& c : cases) {
    std::map<std::string, ws::Recorded> recorded;
    // Without a record the day stays out of the map altogether, which differs from a record of
    // zero minutes.
    if (c.record) recorded[day] = *c.record;
    std::map<std::string, bool> holidays;
    if (c.holiday) holidays[day] = true;
    auto o = observeDays(w, *c.contracts, agreements, recorded, holidays);
    ASSERT_TRUE(o.ok()) << c.what << ": " << o.error().message();
    EXPECT_EQ(o->AbsenceMinutesCredited, c.credited) << c.what;
    EXPECT_EQ(o->FictitiousMinutesSum, c.fictitious) << c.what;
    EXPECT_EQ(o->NormalMinutes, c.normal) << c.what;
  }
}

TEST(Observe, IncompleteRecordsAndMonths) {
  // Wednesday 2024-05-01 (a holiday) to Sunday 2024-05-05.
  std::vector<ws::Contract> contracts = {MakeContract("2024-01-01", "", kWeekdays)};
  std::vector<ws::Agreement> agreements = {MakeAgreement("2024-05-01", "2024-05-05", 1, 600, 600, kWeekdays)};
  Window w = Windows(agreements, "", "2024-05-01").at(0);
  // The holiday and the sick day need no further record, and the weekend has no minutes agreed, so
  // Friday 3 May is the one gap.
  std::map<std::string, ws::Recorded> recorded = {{"2024-05-02", Absent("krank")}};
  // The months are passed in the wrong order and one lies before the window. The list must still
  // hold both, sorted, after the missing days.
  auto o = observeDays(w, contracts, agreements, recorded, {{"2024-05-01", true}}, 0, {"2024-05-01", "2024-04-01"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  std::vector<Incomplete> want = {
      {"2024-05-03", "", "no_record"}, {"", "2024-04-01", "month_unreleased"}, {"", "2024-05-01", "month_unreleased"}};
  EXPECT_EQ(o->Incomplete, want);
  EXPECT_FALSE(o->RecordsComplete);
  EXPECT_EQ(o->AbsenceMinutesCredited, 480 + 480) << "the holiday and the sick day";
  EXPECT_EQ(o->Months, std::vector<std::string>{"2024-05-01"});
  // The observation keeps enough of the window to give it back unchanged.
  EXPECT_EQ(o->window(), w);

  recorded["2024-05-03"] = WorkedMinutes(480);
  // Friday is now recorded and no unreleased months are passed. Both are needed, as either kind of
  // entry makes the records incomplete.
  o = observeDays(w, contracts, agreements, recorded, {{"2024-05-01", true}});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_TRUE(o->RecordsComplete);
  EXPECT_TRUE(o->Incomplete.empty());

  // Months of a window across a year's end.
  Window across = w;
  // The days are set by hand because the window does not come from Windows: 1 in November, 31 in
  // December, 31 in January and 1 in February.
  across.StartsOn = "2024-11-30", across.EndsOn = "2025-02-01", across.DaysInPeriod = 64;
  o = observeDays(across, contracts, agreements, {});
  ASSERT_TRUE(o.ok()) << o.error().message();
  // A month touched by a single day counts, and the step from December must move on to the next
  // year.
  EXPECT_EQ(o->Months, (std::vector<std::string>{"2024-11-01", "2024-12-01", "2025-01-01", "2025-02-01"}));
}

TEST(Observe, Failures) {
  Window empty;
  // The end lies one day before the start and the number of days is left at its default, so the
  // error comes up before any day is walked.
  empty.StartsOn = "2024-05-10", empty.EndsOn = "2024-05-09";
  auto o = observeDays(empty, {}, {}, {});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().message(), "window 2024-05-10..2024-05-09 has no days");

  Window bad = empty;
  // One day is claimed so that the window gets past the refusal above and the month 13 is what
  // fails.
  bad.StartsOn = "2024-13-01", bad.DaysInPeriod = 1;
  o = observeDays(bad, {}, {}, {});
  ASSERT_FALSE(o.ok());
  // Looks for a part of the message, since the rest of its wording is not fixed here.
  EXPECT_NE(o.error().message().find("parse period start"), std::string::npos) << o.error().message();
}

}  // namespace
}  // namespace daze::flextimeperiod
