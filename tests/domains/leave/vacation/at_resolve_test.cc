// Austrian leave: consumption, lapse, conversion and exit settlement, mostly
// as tables of worked examples.
#include <gtest/gtest.h>

#include "at_support.h"

namespace daze::vacation {
namespace {

// ---- consumption, lapse, conversion, settlement ----

TEST(ATResolve, ChargesWorkdaysOldestYearFirst) {
  Employment e = MakeEmployment("2023-01-01", "2024-06-30");
  // Monday to Friday of the following week, ten workdays. All of it comes out of 2023, leaving 3
  // of 5 weeks there and 3 + 5 = 8 in total, although the leave was taken in 2024.
  Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-15")});
  ASSERT_EQ(st.Years.size(), 2u);
  EXPECT_EQ(st.Years[0].Taken.Weeks.String(), "2");
  EXPECT_EQ(st.Years[0].Taken.Days.String(), "10");
  EXPECT_EQ(st.Years[0].Taken.Minutes.String(), "4800");
  EXPECT_EQ(st.Years[0].Balance.Weeks.String(), "3");
  EXPECT_EQ(st.Years[0].Materialised.Days.String(), "15");
  EXPECT_EQ(st.Years[1].Taken.Weeks.String(), "0");
  EXPECT_EQ(st.Balance.Weeks.String(), "8");
  EXPECT_EQ(st.Years[0].Basis, "not-applicable");
  EXPECT_EQ(st.Years[0].ExpiryBasis, "verjaehrung");
  // Two years after the end of the leave year 2023. No notice was given, hence the index -1.
  EXPECT_EQ(st.Years[0].ExpiresOn, "2025-12-31");
  EXPECT_EQ(st.Years[0].ExpiryNoticeIndex, -1);
  EXPECT_FALSE(st.Years[0].Unrounded.Stated());
  EXPECT_FALSE(st.Settlement);
  EXPECT_EQ(st.AsOf, "2024-06-30");

  // 2022 has 2 weeks left, 2023 all 5: 3 weeks in 2024 take 2 and 1.
  Employment o = MakeEmployment("2022-01-01", "2024-12-31");
  Statement os = Resolve(o, {MakeTaken("2022-08-01", "2022-08-19"), MakeTaken("2024-03-04", "2024-03-22")});
  ASSERT_EQ(os.Years.size(), 3u);
  EXPECT_EQ(os.Years[0].Taken.Weeks.String(), "5");
  EXPECT_EQ(os.Years[1].Taken.Weeks.String(), "1");
  EXPECT_EQ(os.Years[1].Balance.Weeks.String(), "4");
  EXPECT_EQ(os.Years[2].Taken.Weeks.String(), "0");

  // Leave beyond all capacity lands on the latest year begun.
  Employment x = MakeEmployment("2024-01-01", "2024-12-31");
  Statement xs = Resolve(x, {MakeTaken("2024-03-04", "2024-04-12")});
  EXPECT_EQ(xs.Years[0].Taken.Weeks.String(), "6");
  // Six weeks are charged against five. The excess stays visible in Taken, while the balance stops
  // at 0 and does not turn negative.
  EXPECT_EQ(xs.Years[0].Balance.Weeks.String(), "0");
}

TEST(ATResolve, TakenLeaveChecks) {
  Employment e = MakeEmployment("2024-01-01", "2024-12-31");
  // A Wednesday, so the week around it costs four days instead of five.
  e.Holidays = {"2024-05-01"};
  Employment two = e;
  // The contracts leave out Sunday 10 March. Leave across that day is refused even though nobody
  // works on it, because a day without a contract lies inside the period.
  two.Contracts = {MakeContract("2024-01-01", "2024-03-09"), MakeContract("2024-03-11", "")};
  Employment hours = e;
  // Copied from e before this flag is set, so the same minutes are refused for one and accepted
  // for the other.
  hours.Contracts[0].HoursDeductionAgreed = true;
  struct Case {
    const char* what;
    // A reference, so the employments above must outlive the table. The period in "longer than 366
    // days" has 367, since 2024 is a leap year and both ends count.
    const Employment& e;
    std::vector<Taken> taken;
    Error want;
  } cases[] = {
      {"Saturday alone", e, {MakeTaken("2024-03-09", "2024-03-09")}, ErrATTaken},
      {"holiday alone", e, {MakeTaken("2024-05-01", "2024-05-01")}, ErrATTaken},
      {"week with a holiday", e, {MakeTaken("2024-04-29", "2024-05-05")}, Error()},
      {"open", e, {MakeTaken("2024-03-04", "")}, ErrATTaken},
      {"longer than 366 days", e, {MakeTaken("2024-01-01", "2025-01-01")}, ErrATTaken},
      {"before the employment", e, {MakeTaken("2023-12-29", "2024-01-02")}, ErrATTaken},
      {"Sunday between contracts", two, {MakeTaken("2024-03-07", "2024-03-12")}, ErrATTaken},
      {"negative minutes", hours, {MakeTaken("2024-03-04", "2024-03-04", -1)}, ErrATTakenMinutes},
      {"minutes without agreement", e, {MakeTaken("2024-03-04", "2024-03-04", 240)}, ErrATPartialDay},
      {"minutes with agreement", hours, {MakeTaken("2024-03-04", "2024-03-04", 240)}, Error()},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveErr(c.e, c.taken), c.want) << c.what;
  EXPECT_EQ(ErrATPartialDay.message(),
            "vacation: at partial-day consumption needs the wertneutrale umrechnung agreement");

  // 240 of the 2400 minutes of a week are 1/10; the deduction follows the minutes and not the day.
  Statement hs = Resolve(hours, {MakeTaken("2024-03-04", "2024-03-04", 240)});
  EXPECT_EQ(hs.Years[0].Taken.Weeks.String(), "1/10");
  EXPECT_EQ(hs.Years[0].Taken.Minutes.String(), "240");
  Statement ws = Resolve(e, {MakeTaken("2024-04-29", "2024-05-05")});
  EXPECT_EQ(ws.Years[0].Taken.Days.String(), "4");
}

TEST(ATResolve, IllnessDuringLeave) {
  // Both periods start on the first day of a two-week leave. Illness over five days gives its week
  // back, so one week counts as taken; illness over three days gives nothing back and both weeks
  // count.
  for (auto [end, want] : {std::pair{"2024-03-08", "1"}, std::pair{"2024-03-06", "2"}}) {
    Employment e = MakeEmployment("2023-01-01", "2024-12-31");
    e.Absences = {MakeAbsence("2024-03-04", end, "illness")};
    Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-15")});
    EXPECT_EQ(st.Years[0].Taken.Weeks.String(), want) << end;
  }
}

TEST(ATResolve, Lapse) {
  // Five weeks of 2021 with a notice for that year. The callers vary the day of the notice, the
  // day of the statement and the waiver, since the lapse depends on the three together.
  auto run = [](const char* noticeOn, const char* asOf, bool waived, std::vector<Taken> taken = {}) {
    Employment e = MakeEmployment("2021-01-01", asOf);
    Notice n;
    n.LeaveYearStartsOn = "2021-01-01";
    n.On = noticeOn;
    n.DeliveryEvidenceAttached = true;
    e.Notices = {n};
    if (waived) e.Verjaehrung = Verjaehrung{true};
    return Resolve(e, taken);
  };
  // 2021 lapses on 2023-12-31.
  Statement six = run("2023-06-30", "2024-03-01", false);
  EXPECT_EQ(six.Years[0].ExpiresOn, "2023-12-31");
  EXPECT_EQ(six.Years[0].ExpiryNoticeIndex, 0);
  EXPECT_EQ(six.Years[0].Expired.Weeks.String(), "5");
  EXPECT_EQ(six.Years[0].Balance.Weeks.String(), "0");
  // With the notice a month later, five months are left and nothing lapses; the balance stays at
  // 5.
  Statement five = run("2023-07-31", "2024-03-01", false);
  EXPECT_EQ(five.Years[0].Expired.Weeks.String(), "0");
  EXPECT_EQ(five.Years[0].Balance.Weeks.String(), "5");
  // The early notice again, but the waiver keeps the leave alive past the lapse day.
  Statement waived = run("2023-06-30", "2024-03-01", true);
  EXPECT_EQ(waived.Years[0].Expired.Weeks.String(), "0");
  EXPECT_EQ(waived.Years[0].Balance.Weeks.String(), "5");
  // Seen from 1 October 2023 the lapse is still ahead. The weeks are announced as Expirable but
  // remain in the balance, so a reader must not subtract them twice.
  Statement pending = run("2023-06-30", "2023-10-01", false);
  EXPECT_EQ(pending.Years[0].Expirable.Weeks.String(), "5");
  EXPECT_EQ(pending.Years[0].Expired.Weeks.String(), "0");
  EXPECT_EQ(pending.Years[0].Balance.Weeks.String(), "5");

  // Leave after the lapse skips the lapsed year; leave on the lapse day
  // still goes to it.
  Statement after = run("2023-06-30", "2024-03-01", false, {MakeTaken("2024-01-02", "2024-01-02")});
  // One day is 1/5 of a week. It goes to 2022, the oldest year still open in January 2024.
  EXPECT_EQ(after.Years[0].Taken.Weeks.String(), "0");
  EXPECT_EQ(after.Years[1].Taken.Weeks.String(), "1/5");
  // Friday 29 December 2023 is the last workday before the lapse on Sunday the 31st, and 2021
  // still pays for it.
  Statement on = run("2023-06-30", "2024-03-01", false, {MakeTaken("2023-12-29", "2023-12-29")});
  EXPECT_EQ(on.Years[0].Taken.Weeks.String(), "1/5");

  // Notice checks.
  Employment e = MakeEmployment("2021-01-01", "2024-03-01");
  Notice n;
  // One day off the start of a leave year, which is refused: a notice has to name the first day of
  // one.
  n.LeaveYearStartsOn = "2021-01-02";
  n.On = "2023-01-01";
  n.DeliveryEvidence = "signed receipt";
  e.Notices = {n};
  EXPECT_EQ(ResolveErr(e, {}), ErrATNotice);
  e.Notices[0].LeaveYearStartsOn = "2022-01-01";
  EXPECT_FALSE(ResolveErr(e, {}));
  // The notice now refers to 2022 but was given the day before that year began, which is too
  // early.
  e.Notices[0].On = "2021-12-31";
  EXPECT_EQ(ResolveErr(e, {}), ErrATNotice);
  e.Notices[0].On = "2023-01-01";
  // Evidence in words sufficed until here, and run above gets by with the attached file. With
  // neither of the two the notice is refused.
  e.Notices[0].DeliveryEvidence.clear();
  EXPECT_EQ(ResolveErr(e, {}), ErrATNotice);
}

TEST(ATResolve, KarenzLift) {
  // 5 weeks taken before a Karenz that would cut the year to 4 weeks.
  Employment e = MakeEmployment("2021-01-01", "2022-06-01");
  // 20 October to 31 December are 73 days, a fifth of the year, which alone would cut 5 weeks to
  // 4.
  e.Absences = {MakeAbsence("2021-10-20", "2021-12-31", "parental-leave", false)};
  Statement st = Resolve(e, {MakeTaken("2021-08-02", "2021-09-03")});
  // The five weeks were taken before the absence began, so the entitlement is lifted back to them.
  // No week is charged to 2022 and the balance is exactly 0.
  EXPECT_EQ(st.Years[0].Entitled.Weeks.String(), "5");
  EXPECT_EQ(st.Years[0].Accrued.Weeks.String(), "5");
  EXPECT_EQ(st.Years[0].Balance.Weeks.String(), "0");
  EXPECT_EQ(st.Years[1].Taken.Weeks.String(), "0");

  // With an exit in that year the lift is capped at the share served.
  Employment x = e;
  x.Contracts[0].EndsOn = "2021-12-31";
  // The exit falls on the last day of the year, so the share served is the whole year and the cap
  // still allows 5 weeks, even with the longer absence.
  x.Exit = Exit{"2021-12-31", "kuendigung-arbeitnehmer"};
  x.AsOf = "2021-12-31";
  x.Absences[0].StartsOn = "2021-10-02";
  Statement xs = Resolve(x, {MakeTaken("2021-08-02", "2021-09-03")});
  EXPECT_EQ(xs.Years[0].Entitled.Weeks.String(), "5");
  Employment y = x;
  // Contract end, exit and statement day move together to one day earlier. 364 of 365 days are
  // served, which caps the lift just below 5 weeks.
  y.Contracts[0].EndsOn = y.Exit->On = y.AsOf = "2021-12-30";
  Statement ys = Resolve(y, {MakeTaken("2021-08-02", "2021-09-03")});
  EXPECT_EQ(ys.Years[0].Entitled.Weeks.String(), Q(5 * 364, 365));
}

TEST(ATResolve, Conversion) {
  Employment e = MakeEmployment("2023-01-01", "2024-06-30");
  // The second contract follows without a gap and drops the Friday, which changes the rhythm and
  // calls for a conversion on its first day.
  e.Contracts = {MakeContract("2023-01-01", "2024-02-29"), MakeContract("2024-03-01", "", kMonThu)};
  Statement st = Resolve(e, {MakeTaken("2024-01-08", "2024-01-12")});
  ASSERT_EQ(st.Conversions.size(), 1u);
  const Conversion& c = st.Conversions[0];
  EXPECT_EQ(c.On, "2024-03-01");
  EXPECT_EQ(c.Basis, "wochenerhalt");
  // 5 weeks of 2023 + 2024 so far, less the week taken.
  mpq_class open = newRat(5) + newRat(5) - newRat(1);
  EXPECT_EQ(c.Before.Weeks.String(), ratString(open));
  EXPECT_EQ(c.Before.Days.String(), ratString(mpq_class(open * 5)));
  EXPECT_EQ(c.After.Days.String(), ratString(mpq_class(open * 4)));
  EXPECT_EQ(c.After.Minutes.String(), ratString(mpq_class(open * 1920)));
  // The statement speaks in the current contract's days.
  EXPECT_EQ(st.Years[0].Balance.Days.String(), "16");

  // One declared period over both pieces: no conversion.
  Employment same = e;
  // With the same declared period on both contracts, the change of pattern counts as part of one
  // rhythm.
  same.Contracts[0].Declared = same.Contracts[1].Declared = {"2023-01-01", ""};
  EXPECT_TRUE(Resolve(same).Conversions.empty());
  // A gap between the contracts: no conversion.
  Employment gap = e;
  // 1 March is now without a contract.
  gap.Contracts[1].StartsOn = "2024-03-02";
  EXPECT_TRUE(Resolve(gap).Conversions.empty());
}

TEST(ATResolve, ExitSettlement) {
  // Half of a 6-week year (2024 has 366 days, 183 served).
  auto run = [](const char* kind, const char* takenEnd, std::optional<int64_t> wage) {
    Employment e = MakeEmployment("2024-01-01", "2024-07-01");
    e.Contracts[0].EndsOn = "2024-07-01";
    e.Contracts[0].AgreedWeeks = Weeks(newRat(6));
    e.Contracts[0].WeeklyWageCents = wage;
    e.Exit = Exit{"2024-07-01", kind};
    std::vector<Taken> taken;
    // A null end means that no leave was taken. The two ends used make either none or four full
    // weeks.
    if (takenEnd) taken.push_back(MakeTaken("2024-03-04", takenEnd));
    return Resolve(e, taken);
  };
  Statement st = run("unberechtigter-vorzeitiger-austritt", nullptr, 100000);
  ASSERT_TRUE(st.Settlement);
  const Settlement& s = *st.Settlement;
  EXPECT_EQ(s.On, "2024-07-01");
  // Half of the 6 agreed weeks is 3. This kind of exit excludes 1 of them, so 2 are paid: 10 days,
  // or 2 x 100000 cents.
  EXPECT_EQ(s.CurrentYearAliquot.Weeks.String(), "3");
  EXPECT_EQ(s.Excluded.Weeks.String(), "1");
  EXPECT_EQ(s.PayableCurrent.Weeks.String(), "2");
  EXPECT_EQ(s.PayableCurrent.Days.String(), "10");
  EXPECT_EQ(s.Total.Weeks.String(), "2");
  EXPECT_EQ(s.Clawback.Weeks.String(), "0");
  ASSERT_TRUE(s.Cents);
  EXPECT_EQ(s.Cents->String(), "200000");
  // Nothing was taken too much, so there is no clawback amount at all, not an amount of 0.
  EXPECT_FALSE(s.ClawbackCents);
  EXPECT_EQ(st.Years[0].ExitAliquot.Weeks.String(), "2");

  Statement over = run("unberechtigter-vorzeitiger-austritt", "2024-03-29", 100000);
  EXPECT_EQ(over.Settlement->TakenCurrent.Weeks.String(), "4");
  // Four weeks taken against the full share of 3 give a clawback of 1. The excluded week does not
  // enter here, or it would be 2.
  EXPECT_EQ(over.Settlement->Clawback.Weeks.String(), "1");
  EXPECT_EQ(over.Settlement->PayableCurrent.Weeks.String(), "0");
  ASSERT_TRUE(over.Settlement->ClawbackCents);
  EXPECT_EQ(over.Settlement->ClawbackCents->String(), "100000");

  // The same four weeks, but for a notice by the employer nothing is claimed back. Without a wage
  // the amounts in cents stay unset while the weeks are still settled.
  Statement employer = run("kuendigung-arbeitgeber", "2024-03-29", std::nullopt);
  EXPECT_EQ(employer.Settlement->Excluded.Weeks.String(), "0");
  EXPECT_EQ(employer.Settlement->Clawback.Weeks.String(), "0");
  EXPECT_FALSE(employer.Settlement->Cents);
  EXPECT_FALSE(employer.Settlement->ClawbackCents);

  // Shows that exclusion and clawback are decided separately: this kind has no excluded week, yet
  // the excess week is claimed back.
  Statement dismissal = run("verschuldete-entlassung", "2024-03-29", 50000);
  EXPECT_EQ(dismissal.Settlement->Excluded.Weeks.String(), "0");
  EXPECT_EQ(dismissal.Settlement->Clawback.Weeks.String(), "1");
  EXPECT_EQ(dismissal.Settlement->ClawbackCents->String(), "50000");
}

TEST(ATResolve, ClawbackAtTheWageOfTheLatestLeave) {
  Employment e = MakeEmployment("2024-01-01", "2024-07-01");
  e.Contracts = {MakeContract("2024-01-01", "2024-03-31"), MakeContract("2024-04-01", "2024-07-01")};
  e.Contracts[0].WeeklyWageCents = 100000;
  e.Contracts[1].WeeklyWageCents = 60000;
  // Six agreed weeks on both contracts and the same rhythm, so the wage is what distinguishes them
  // and no conversion arises.
  for (auto& c : e.Contracts) c.AgreedWeeks = Weeks(newRat(6));
  e.Exit = Exit{"2024-07-01", "unberechtigter-vorzeitiger-austritt"};
  Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-29"), MakeTaken("2024-04-08", "2024-04-12")});
  ASSERT_TRUE(st.Settlement);
  // Four weeks in March and one in April, against a share of 3 weeks, leave 2 to claim back.
  EXPECT_EQ(st.Settlement->TakenCurrent.Weeks.String(), "5");
  EXPECT_EQ(st.Settlement->Clawback.Weeks.String(), "2");
  // One week under the second contract, then one under the first.
  ASSERT_TRUE(st.Settlement->ClawbackCents);
  // The latest leave is given back first: 60000 for the April week, then 100000 for one from
  // March.
  EXPECT_EQ(st.Settlement->ClawbackCents->String(), "160000");
  // With a wage known and nothing payable the amount is stated as 0 and not left unset.
  EXPECT_EQ(st.Settlement->Cents->String(), "0");
  EXPECT_TRUE(st.Conversions.empty());
}

TEST(ATResolve, SettlementWagePerYear) {
  // Parental part-time at the end: each year's open leave at the wage that
  // prevailed over most of it.
  auto run = [](const char* kind) {
    Employment e = MakeEmployment("2022-01-01", "2023-12-31");
    e.Contracts = {MakeContract("2022-01-01", "2023-10-31"), MakeContract("2023-11-01", "2023-12-31")};
    e.Contracts[0].WeeklyWageCents = 100000;
    e.Contracts[1].WeeklyWageCents = 50000;
    // The lower wage applies to the last two months of 2023 alone, so the higher one prevails in
    // both years.
    e.Contracts[1].Reduction = "elternteilzeit";
    e.Exit = Exit{"2023-12-31", kind};
    return Resolve(e);
  };
  Statement st = run("kuendigung-arbeitgeber");
  ASSERT_TRUE(st.Settlement);
  EXPECT_EQ(st.Settlement->PayablePrior.Weeks.String(), "5");
  EXPECT_EQ(st.Settlement->PayableCurrent.Weeks.String(), "5");
  // Ten open weeks at 100000 cents after notice by the employer.
  EXPECT_EQ(st.Settlement->Cents->String(), "1000000");
  Statement own = run("kuendigung-arbeitnehmer");
  // After the employee's own notice the same ten weeks are paid at the final wage of 50000.
  EXPECT_EQ(own.Settlement->Cents->String(), "500000");
}

TEST(ATResolve, RecordedOnlyStatesWeeks) {
  Employment e = MakeEmployment("2024-01-01", "2024-12-31");
  e.Contracts[0].Pattern.Cycle.clear();
  // Three recorded days in one week, which leave covers completely and which therefore cost 1/3
  // each, one week in total.
  e.Contracts[0].Pattern.Recorded = {{"2024-03-04", 480}, {"2024-03-05", 480}, {"2024-03-07", 240}};
  Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-10")});
  ASSERT_EQ(st.Years.size(), 1u);
  EXPECT_EQ(st.Years[0].Taken.Weeks.String(), "1");
  // Without a cycle there is no regular week to convert into, so days and minutes are left
  // unstated while weeks are exact.
  EXPECT_FALSE(st.Years[0].Taken.Days.Stated());
  EXPECT_EQ(st.Years[0].Balance.Weeks.String(), "4");
  EXPECT_FALSE(st.Balance.Minutes.Stated());
  // A day without recorded work cannot be taken alone.
  EXPECT_EQ(ResolveErr(e, {MakeTaken("2024-03-06", "2024-03-06")}), ErrATTaken);
}

TEST(ATResolve, ConsumeTwiceAndUnchangedInputs) {
  Employment e = MakeEmployment("2023-01-01", "2024-06-30");
  auto ent = EntitlementAT(e);
  ASSERT_TRUE(ent.ok());
  // The same entitlement is resolved twice, first with leave and then without.
  auto a = ResolveAT(*ent, {MakeTaken("2024-03-04", "2024-03-08")}, e);
  auto b = ResolveAT(*ent, {}, e);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->Balance.Weeks.String(), "9");
  // Ten weeks again: the week consumed by the first call must not have been written into the
  // shared entitlement, whose accrued weeks are checked below as well.
  EXPECT_EQ(b->Balance.Weeks.String(), "10");
  EXPECT_EQ(ent->Years[0].Accrued.Weeks.String(), "5");
}

}  // namespace
}  // namespace daze::vacation
