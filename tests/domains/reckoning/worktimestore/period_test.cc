// The read side of the store: reckoning windows with their due flags, the
// observation of a window from the stored facts, month digests, check
// statuses and day targets.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace daze::worktimestore {
namespace {

using namespace std::chrono;
namespace fp = flextimeperiod;
namespace ws = worktimestatement;

// Adds direct writes of checks and releases to the store fixture, so that a test can set up the
// state after a check or a release without running the steps that lead there. The reads get their
// day from today_, a Sunday, which the tests shift by whole days.
class PeriodTest : public StoreTest {
 protected:
  // A current, open check of the window; superseded (by itself) when told.
  void Checked(const std::string& employee, Date first, Date last, bool superseded = false) {
    // The braces zero the fields not set below. Callers vary the employee, the two dates and the
    // superseded flag; the other figures stay the same for a one-month and a three-month window.
    worktimestore::sql::InsertFlextimePeriodCheckParams p{};
    p.ID = ids::New();
    p.EmployeeID = employee;
    p.AgreementStartsOn = first;
    p.PeriodStartsOn = first;
    p.PeriodEndsOn = last;
    p.PeriodMonths = 1;
    p.DaysInPeriod = 30;
    p.CreditCapMinutes = p.DebitCapMinutes = 600;
    p.FictitiousMinutesMon = 480;
    p.FrameStartsMinutes = 360;
    p.FrameEndsMinutes = 1200;
    p.CheckedByID = employee;
    p.CheckedAt = querytest::At(0);
    p.RecordsComplete = true;
    p.ForfeitureRunning = true;
    p.Disposition = "open";
    p.Digest = "d";
    p.Payload = "{}";
    p.CreatedAt = querytest::At(0);
    auto row = timeQ().InsertFlextimePeriodCheck(ctx_, p);
    // A failed ASSERT leaves this helper, not the test that called it, which would go on without
    // the check.
    ASSERT_TRUE(row.ok()) << row.error().message();
    // Pointing the row at itself sets superseded_by_id without a second check having to exist.
    if (superseded) Exec("UPDATE flextime_period_check SET superseded_by_id = id WHERE id = '" + p.ID + "'");
  }

  // The time goes into the SQL as it is, so that now() works as an expression; a fixed time has to
  // bring its own quotes. The release is written for emp_, with a digest that is not computed from
  // the month's days.
  void Release(SysTime month, std::string at = "now()") {
    Exec("INSERT INTO worktime_statement_release (id, employee_id, month, digest, payload, released_at) VALUES ('" +
         ids::New() + "', '" + emp_ + "', '" + isoOf(month) + "', 'd', '{}', " + at + ")");
  }

  SysTime today_ = T("2025-06-15T00:00:00Z");
};

// "name start..end" of each window, with " due" when it is due.
std::vector<std::string> listed(const std::vector<PeriodWindow>& windows) {
  std::vector<std::string> out;
  for (const PeriodWindow& w : windows) {
    out.push_back(w.EmployeeName + " " + fp::WindowSpan(w.Window) + (w.Due ? " due" : ""));
  }
  return out;
}

// Like listed, but for plain windows: it appends the reason to a window that was cut short, so one
// comparison covers dates, order and reason.
std::vector<std::string> spans(const std::vector<fp::Window>& windows) {
  std::vector<std::string> out;
  for (const fp::Window& w : windows) out.push_back(fp::WindowSpan(w) + (w.IsShort ? " " + w.ShortReason : ""));
  return out;
}

TEST_F(PeriodTest, WindowsWithTheirDueFlags) {
  // The dates are SQL literals, which is why they carry inner quotes and an open end is written as
  // NULL.
  Period("'2025-01-01'", "NULL");
  Agreement("'2025-01-01'", "NULL", 3);
  std::string other = NewEmployee("Aigner", "Paul");
  Period("'2024-01-01'", "NULL", other);
  Agreement("'2025-05-16'", "NULL", 1, other);
  Period("'2024-01-01'", "NULL", NewEmployee("Zach", "Ida"));  // no agreement: not listed

  auto all = svc_.ListWindows(ctx_, q(), std::nullopt, today_);
  ASSERT_TRUE(all.ok()) << all.error().message();
  // Today is 15 June. The quarter that ended on 31 March is due, the one running to 30 June is
  // not. Paul's month ends today and so is not over yet. Windows that have not begun are left out,
  // and Aigner comes before Berger although he was added later.
  EXPECT_EQ(listed(*all), (std::vector<std::string>{"Paul Aigner 2025-05-16..2025-06-15",
                                                    "Eva Berger 2025-01-01..2025-03-31 due",
                                                    "Eva Berger 2025-04-01..2025-06-30"}));
  EXPECT_EQ((*all)[0].EmployeeID, other);

  // A window ending today is due tomorrow, a superseded check does not count.
  Checked(other, D(2025, 5, 16), D(2025, 6, 15), true);
  auto tomorrow = svc_.ListWindows(ctx_, q(), other, today_ + days(1));
  ASSERT_TRUE(tomorrow.ok()) << tomorrow.error().message();
  // One day later Paul's window is over and the next has begun, so both are listed. The first is
  // due in spite of its check, because that check is superseded.
  EXPECT_EQ(listed(*tomorrow), (std::vector<std::string>{"Paul Aigner 2025-05-16..2025-06-15 due",
                                                         "Paul Aigner 2025-06-16..2025-07-15"}));

  auto due = svc_.DuePeriods(ctx_, q(), today_);
  ASSERT_TRUE(due.ok()) << due.error().message();
  // DuePeriods looks at all employees but keeps only the due windows. Seen from today_ again,
  // Paul's window is still running.
  EXPECT_EQ(listed(*due), std::vector<std::string>{"Eva Berger 2025-01-01..2025-03-31 due"});

  // A current check: never due again.
  Checked(emp_, D(2025, 1, 1), D(2025, 3, 31));
  // On 25 June Eva's first quarter has its check and her second still runs, so she drops out.
  // Paul's window has been over for ten days and has no current check.
  due = svc_.DuePeriods(ctx_, q(), today_ + days(10));
  ASSERT_TRUE(due.ok()) << due.error().message();
  EXPECT_EQ(listed(*due), std::vector<std::string>{"Paul Aigner 2025-05-16..2025-06-15 due"});
}

TEST_F(PeriodTest, WindowsFollowTheAgreementsAndTheEmployment) {
  Period("'2025-01-01'", "NULL");
  std::string agreement = Agreement("'2025-01-01'", "NULL", 3);
  auto windows = svc_.PeriodWindows(ctx_, q(), emp_, today_);
  ASSERT_TRUE(windows.ok()) << windows.error().message();
  EXPECT_EQ(spans(*windows), (std::vector<std::string>{"2025-01-01..2025-03-31", "2025-04-01..2025-06-30"}));
  auto keys = svc_.LiveWindowKeys(ctx_, q(), {emp_}, today_);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  // A key joins employee, first day and last day. A window whose end changes therefore gets
  // another key, and the old one is no longer in the set.
  EXPECT_EQ(*keys, (std::set<std::string>{emp_ + "|2025-01-01|2025-03-31", emp_ + "|2025-04-01|2025-06-30"}));

  // Shortened, the agreement loses its second window.
  Exec("UPDATE flextime_agreement SET ends_on = '2025-03-31' WHERE id = '" + agreement + "'");
  keys = svc_.LiveWindowKeys(ctx_, q(), {emp_}, today_);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_EQ(*keys, std::set<std::string>{emp_ + "|2025-01-01|2025-03-31"});

  // The employment's end cuts the window; a second, open period keeps it open.
  Exec("UPDATE employment_period SET ends_on = '2025-02-10' WHERE employee_id = '" + emp_ + "'");
  windows = svc_.PeriodWindows(ctx_, q(), emp_, today_);
  ASSERT_TRUE(windows.ok()) << windows.error().message();
  // The agreement would run to 31 March, but the employment ends on 10 February, so the window
  // stops there and says why.
  EXPECT_EQ(spans(*windows), std::vector<std::string>{"2025-01-01..2025-02-10 employment_ended"});
  Period("'2025-03-01'", "NULL");
  windows = svc_.PeriodWindows(ctx_, q(), emp_, today_);
  ASSERT_TRUE(windows.ok()) << windows.error().message();
  // The gap from 11 to 28 February neither splits nor shortens the window. As the employment is
  // open again at its end, it keeps its full length and carries no reason.
  EXPECT_EQ(spans(*windows), std::vector<std::string>{"2025-01-01..2025-03-31"});
}

TEST_F(PeriodTest, ObservePeriodFromTheStoredFacts) {
  Period("'2024-12-01'", "NULL");
  Agreement("'2025-01-01'", "NULL", 3);
  // December passes 100 minutes on.
  ws::Statement dec;
  dec.StartsOn = "2024-12-01", dec.EndsOn = "2024-12-31", dec.Month = "2024-12-01";
  // The closing balance is set by hand, not computed from days, so the 100 minutes that January
  // must open with are known beforehand.
  dec.Overtime.Source = "proposal", dec.Overtime.ClosingMinutes = 100;
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return writeStatement(ctx_, q, emp_, M(2024, 12), dec, "", true, "", now_); }));
  Work(D(2025, 1, 2), {{"08:00", "12:00"}, {"12:30", "17:30"}});
  // The recompute has to follow Work, as the observation reads the stored results. It is asked for
  // January, yet all three months have a digest below.
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {M(2025, 1)}); }));

  auto windows = svc_.PeriodWindows(ctx_, q(), emp_, today_);
  ASSERT_TRUE(windows.ok()) << windows.error().message();
  const fp::Window q1 = windows->at(0);
  auto p = svc_.ObservePeriod(ctx_, q(), emp_, q1, today_);
  ASSERT_TRUE(p.ok()) << p.error().message();
  const fp::Observation& o = p->Observation;
  EXPECT_EQ(p->EmployeeID, emp_);
  EXPECT_EQ(p->Window, q1);
  // 64 weekdays, two of them holidays (1 and 6 January), one worked with 540 minutes.
  EXPECT_EQ(o.OpeningBalanceMinutes, 100);
  // 100 carried over plus 540 worked less 62 target days of 480 (29760) gives -29120. The two
  // holidays don't count as target days here.
  EXPECT_EQ(o.ClosingBalanceMinutes, 100 + 540 - 62 * 480);
  EXPECT_EQ(o.AbsenceMinutesCredited, 2 * 480);
  // The holidays are credited with 960 minutes, so 540 + 960 = 1500. The next sum, in contrast,
  // runs over all 64 weekdays, holidays included: 30720.
  EXPECT_EQ(o.NormalMinutes, 540 + 2 * 480);
  EXPECT_EQ(o.FictitiousMinutesSum, 64 * 480);
  // 64 weekdays less two holidays and one worked day leave 61 days without a record; the other
  // three entries are the unreleased months. Days come before months, so the first entry is 3
  // January and the last is March.
  ASSERT_EQ(o.Incomplete.size(), 61u + 3u);
  EXPECT_EQ(o.Incomplete.front(), (fp::Incomplete{"2025-01-03", "", "no_record"}));
  EXPECT_EQ(o.Incomplete.back(), (fp::Incomplete{"", "2025-03-01", "month_unreleased"}));
  ASSERT_EQ(p->Months.size(), 3u);
  for (const MonthDigest& m : p->Months) {
    EXPECT_EQ(m.Digest.size(), 32u) << isoOf(m.Month);
    EXPECT_EQ(m.ReleaseID, "") << isoOf(m.Month);
  }
  EXPECT_EQ(p->Months[1].Month, M(2025, 2));

  // A released month is no longer missing; the digests come as MonthDigests gives them.
  Release(M(2025, 2));
  p = svc_.ObservePeriod(ctx_, q(), emp_, q1, today_);
  ASSERT_TRUE(p.ok()) << p.error().message();
  // One entry fewer: the 61 days still lack a record, and only January and March are unreleased.
  // That the stored release has a digest unlike the computed one doesn't matter for this list.
  EXPECT_EQ(p->Observation.Incomplete.size(), 61u + 2u);
  EXPECT_NE(p->Months[1].ReleaseID, "");
  auto months = svc_.MonthDigests(ctx_, q(), emp_, M(2025, 1), instantOf(D(2025, 3, 31)));
  ASSERT_TRUE(months.ok()) << months.error().message();
  EXPECT_EQ(*months, p->Months);

  // A time-day edit and its recompute move February's digest only.
  Work(D(2025, 2, 3), {{"08:00", "12:00"}});
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {M(2025, 2)}); }));
  auto after = svc_.MonthDigests(ctx_, q(), emp_, M(2025, 1), instantOf(D(2025, 3, 31)));
  ASSERT_TRUE(after.ok()) << after.error().message();
  ASSERT_EQ(after->size(), 3u);
  EXPECT_EQ((*after)[0], (*months)[0]);
  EXPECT_NE((*after)[1].Digest, (*months)[1].Digest);
  EXPECT_EQ((*after)[2], (*months)[2]);
  EXPECT_EQ(Service::CheckStatus(*months, *after, false),
            (std::pair<std::string, std::vector<std::string>>{"stale", {"2025-02-01"}}));

  // Only the window's days count: a digest over part of January differs.
  auto part = svc_.MonthDigests(ctx_, q(), emp_, instantOf(D(2025, 1, 2)), instantOf(D(2025, 1, 31)));
  ASSERT_TRUE(part.ok()) << part.error().message();
  // The range leaves out 1 January but still touches one month, so there is one entry, with a
  // digest over 2 to 31 January.
  ASSERT_EQ(part->size(), 1u);
  EXPECT_NE((*part)[0].Digest, (*months)[0].Digest);
  // A month without stored days has an empty digest.
  auto none = svc_.MonthDigests(ctx_, q(), emp_, M(2023, 1), instantOf(D(2023, 1, 31)));
  ASSERT_TRUE(none.ok()) << none.error().message();
  // The month is still listed, with its digest and release empty, so a caller gets an entry for it
  // and not a gap.
  EXPECT_EQ(*none, std::vector<MonthDigest>{{.Month = M(2023, 1)}});
}

TEST(CheckStatus, StoredMonthsAgainstCurrentOnes) {
  const SysTime jan = M(2025, 1), feb = M(2025, 2);
  // January was unreleased at the time of the check and February rested on release r1; the cases
  // change one or both of them.
  std::vector<MonthDigest> stored = {{jan, "a", ""}, {feb, "b", "r1"}};
  using Status = std::pair<std::string, std::vector<std::string>>;
  struct Case {
    const char* what;
    std::vector<MonthDigest> current;
    bool orphaned;
    Status want;
  } cases[] = {
      {"all equal", {{jan, "a", ""}, {feb, "b", "r1"}}, false, {"checked", {}}},
      {"orphaned wins", {{jan, "x", ""}}, true, {"orphaned", {}}},
      {"released only after the check", {{jan, "a", "r2"}, {feb, "b", "r1"}}, false, {"checked", {}}},
      {"another release, same digest", {{jan, "a", ""}, {feb, "b", "r3"}}, false, {"checked", {}}},
      {"the release the check rested on gone", {{jan, "a", ""}, {feb, "b", ""}}, false, {"stale", {"2025-02-01"}}},
      {"a month missing", {{feb, "b", "r1"}}, false, {"stale", {"2025-01-01"}}},
      {"digests moved", {{jan, "x", ""}, {feb, "y", "r1"}}, false, {"stale", {"2025-01-01", "2025-02-01"}}},
  };
  // A stored month is stale when it is missing now, when its digest differs, or when it had a
  // release and has none any more. A release that is new or replaced changes nothing while the
  // digest is equal. Orphaned is decided first and names no months, even where a digest has moved.
  for (const auto& c : cases) EXPECT_EQ(Service::CheckStatus(stored, c.current, c.orphaned), c.want) << c.what;
}

TEST(UnreleasedMonths, EndedMonthsInsideTheWindow) {
  fp::Window w;
  // The month list is wider than the window on purpose: it runs from March to July, with only May
  // released.
  w.StartsOn = "2025-04-01", w.EndsOn = "2025-06-30";
  std::vector<MonthDigest> months = {{M(2025, 3), "", ""}, {M(2025, 4), "", ""}, {M(2025, 5), "", "r"},
                                     {M(2025, 6), "", ""}, {M(2025, 7), "", ""}};
  const SysTime today = T("2025-06-15T00:00:00Z");
  // A month is reported when it has no release, is over by today and ends no later than the
  // window. May is released, June still runs and July ends after the window. March is reported
  // although it lies before the start, so the list passed in decides where the months begin.
  EXPECT_EQ(unreleasedMonths(months, today, w), (std::vector<std::string>{"2025-03-01", "2025-04-01"}));
  // Once June has ended it is missing too; a window ending inside a month leaves it out.
  EXPECT_EQ(unreleasedMonths(months, T("2025-07-01T00:00:00Z"), w),
            (std::vector<std::string>{"2025-03-01", "2025-04-01", "2025-06-01"}));
  // June ends on the 30th, one day after the window, so it drops out although it is over and
  // unreleased.
  w.EndsOn = "2025-06-29";
  EXPECT_EQ(unreleasedMonths(months, T("2025-07-01T00:00:00Z"), w),
            (std::vector<std::string>{"2025-03-01", "2025-04-01"}));
}

TEST_F(PeriodTest, DayTargets) {
  Period("'2025-01-01'", "NULL");
  // Both ends belong to the range: 13 to 19 June gives seven days.
  auto targets = svc_.DayTargets(ctx_, q(), emp_, T("2025-06-13T00:00:00Z"), T("2025-06-19T00:00:00Z"));
  ASSERT_TRUE(targets.ok()) << targets.error().message();
  using O = std::optional<int64_t>;
  // The first number follows the weekday and stays 480 on the holiday. The second is empty on days
  // with nothing to work, the third also on days after today. Empty is not the same as zero, so
  // the comparison tells the two apart.
  std::vector<DayTarget> want = {
      {"2025-06-13", 480, 480, 480},        // Friday before today
      {"2025-06-14", 0, O(), O()},          // Saturday
      {"2025-06-15", 0, O(), O()},          // today
      {"2025-06-16", 480, 480, O()},        // after today: nothing accrued
      {"2025-06-17", 480, 480, O()},
      {"2025-06-18", 480, 480, O()},
      {"2025-06-19", 480, O(), O()},        // Corpus Christi
  };
  EXPECT_EQ(*targets, want);

  // Today is the business day of the clock: 23:30 UTC is the next day in Vienna.
  now_ = T("2025-06-13T23:30:00Z");
  // Vienna is two hours ahead of UTC in June, so the clock stands at 01:30 on 14 June. The 13th is
  // then a past day and its target has accrued; by the UTC date it would still be today.
  targets = svc_.DayTargets(ctx_, q(), emp_, T("2025-06-13T00:00:00Z"), T("2025-06-13T00:00:00Z"));
  ASSERT_TRUE(targets.ok()) << targets.error().message();
  EXPECT_EQ(targets->at(0).AccruedTargetMinutes, O(480));

  // A failing holiday lookup is an error here.
  svc_.Holidays.Cache = std::make_shared<holiday::Cache>();
  // The new cache above is needed for this: holidays already looked up could be answered from the
  // old one, and the scripted 503 would not be reached.
  fake_->Script(503, "down");
  targets = svc_.DayTargets(ctx_, q(), emp_, T("2025-06-13T00:00:00Z"), T("2025-06-19T00:00:00Z"));
  ASSERT_FALSE(targets.ok());
  EXPECT_TRUE(Is(targets.error(), holiday::ErrProvider)) << targets.error().message();
  // A copy, so that the replaced Region does not change the fixture's own service. The unusable
  // country must give a configuration error, which callers can tell from a provider that is down.
  Service no_region = svc_;
  no_region.Region = [](const Context&, const dbx::Handle&) {
    return holiday::RegionFromSettings({{"org.country", "XX"}});
  };
  targets = no_region.DayTargets(ctx_, q(), emp_, T("2025-06-13T00:00:00Z"), T("2025-06-19T00:00:00Z"));
  ASSERT_FALSE(targets.ok());
  EXPECT_TRUE(Is(targets.error(), holiday::ErrConfiguration)) << targets.error().message();
}

}  // namespace
}  // namespace daze::worktimestore
