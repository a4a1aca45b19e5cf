// The statement store on a real database: facts, rows, recomputes, the
// sweep and the locks between concurrent recomputes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/logging/logging.h"
#include "config/orgsettings/orgsettings.h"
#include "data/jobs/jobs.h"
#include "domains/reckoning/worktimestore/sql/queries.h"
#include "store_fixture.h"
#include "testlib/logcapture.h"

namespace daze::worktimestore {
namespace {

using namespace std::chrono;
namespace ws = worktimestatement;

// Runs the statement store against a real database: staged facts go in, a recompute or sweep runs,
// and the stored rows are read back as text. A recompute goes month by month from the earliest one
// asked for up to the clock's current month, handing the closing balance on as the next opening.
// Other tests call writeStatement and loadFacts directly to check how rows and facts are mapped.
// The last ones cover the sweep, the job that runs it, and the locks that make concurrent
// recomputes wait for one another.
TEST_F(StoreTest, RecomputeRunsFromTheEarliestMonthThroughTheCurrentOne) {
  Period("'2025-01-01'", "NULL");
  Work(D(2025, 3, 3), {{"08:00", "12:00"}, {"12:30", "16:30"}});
  // Any instant inside March stands for the whole month. Employment began in January, but the
  // months before the earliest one passed in are not computed.
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {T("2025-03-20T10:00:00Z")}); }));
  EXPECT_EQ(Months(), "2025-03,2025-04,2025-05,2025-06");
  EXPECT_EQ(Column("recorded_minutes", "2025-03-01"), "480");
  EXPECT_EQ(Column("holidays_known", "2025-03-01"), "t");
  // Compared inside SQL, so the result does not depend on how the database prints a timestamp. A
  // plain boolean column comes back as t or f.
  EXPECT_EQ(Column("computed_at = '2025-06-15T10:00:00Z'", "2025-06-01"), "t");
  EXPECT_EQ(Column("error", "2025-03-01"), "<null>");
  // Easter Monday 2025-04-21 is a holiday: April's target is 21 working days.
  EXPECT_EQ(Column("target_minutes", "2025-04-01"), std::to_string(21 * 480));
  // A day row is stored for the whole calendar month, not just for the one day worked.
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement_day d JOIN worktime_statement s ON s.id = "
                   "d.worktime_statement_id WHERE s.month = '2025-03-01'"),
            "31");

  // Nothing to do: no statement at all, shown on an aborted transaction.
  auto tx = Begin();
  ASSERT_TRUE(tx);
  // The division by zero aborts the transaction, and PostgreSQL then refuses further statements on
  // it. A call that still succeeds has therefore sent none.
  EXPECT_FALSE(tx->Exec(ctx_, "SELECT 1/0").ok());
  dbx::Handle q = q_->WithTx(*tx);
  EXPECT_FALSE(svc_.Recompute(ctx_, q, emp_, {}));
  // Both instants lie after the clock's month, June 2025, so no month is left to compute.
  EXPECT_FALSE(svc_.Recompute(ctx_, q, emp_, {T("2025-07-01T10:00:00Z"), T("2026-01-01T00:00:00Z")}));
  // The span ends before it starts and counts as empty, not as an error.
  EXPECT_FALSE(svc_.RecomputeSpan(ctx_, q, emp_, T("2025-05-01T10:00:00Z"), T("2025-04-01T10:00:00Z")));
  // The counter-check: June is due, so a statement is sent and fails. Without it, the successes
  // above could also come from a transaction that still works.
  EXPECT_TRUE(svc_.Recompute(ctx_, q, emp_, {T("2025-06-01T10:00:00Z")})) << "the aborted transaction is reached";
}

TEST_F(StoreTest, RecomputeAllDropsUncoveredMonthsAndReadsTheCarryAsTheTransactionSeesIt) {
  // January and April stored; January with a carry that would reach April.
  ws::Statement jan;
  jan.StartsOn = "2025-01-01", jan.EndsOn = "2025-01-31", jan.Month = "2025-01-01";
  jan.Overtime.Source = "settlement", jan.Overtime.ClosingMinutes = 100;
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) {
    // The arguments after the statement are the error text, whether holidays are known, the note
    // and the computation time. A statement without error text holds figures; std::nullopt with a
    // text, as for April, stores an error statement.
    if (Error err = writeStatement(ctx_, q, emp_, M(2025, 1), jan, "", true, "", now_)) return err;
    return writeStatement(ctx_, q, emp_, M(2025, 4), std::nullopt, "old", true, "", now_);
  }));
  ASSERT_EQ(Months(), "2025-01,2025-04");
  Work(D(2025, 4, 7), {{"08:00", "10:00"}});
  // No employment is staged, so the one recorded day decides which months are covered. January has
  // to be gone before April's opening is read; otherwise its 100 minutes would show up in the
  // opening checked below.
  ASSERT_FALSE(svc_.RecomputeEmployee(ctx_, emp_));
  EXPECT_EQ(Months(), "2025-04") << "a recorded day ends the coverage in April";
  EXPECT_EQ(Column("overtime_opening_minutes", "2025-04-01"), "0");
  EXPECT_EQ(Column("recorded_minutes", "2025-04-01"), "120");
  // The recompute succeeded, so the error text "old" stored for April has been cleared.
  EXPECT_EQ(Column("error", "2025-04-01"), "<null>");
}

TEST_F(StoreTest, CoverageAndCarryThroughTheMonths) {
  // Employment January and February, nothing in March, a day in April.
  Period("'2025-01-01'", "'2025-02-28'");
  Work(D(2025, 4, 7), {{"08:00", "10:00"}});
  ASSERT_FALSE(svc_.RecomputeEmployee(ctx_, emp_));
  // March has neither employment nor a record, so no statement is stored for it; May and June are
  // left out for the same reason.
  EXPECT_EQ(Months(), "2025-01,2025-02,2025-04");
  // March stored by an earlier state of the facts is deleted again.
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) {
    return writeStatement(ctx_, q, emp_, M(2025, 3), std::nullopt, "stale", true, "", now_);
  }));
  // Starting in February makes the run pass over March, where the stale row is removed, and go on
  // to April.
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {M(2025, 2)}); }));
  EXPECT_EQ(Months(), "2025-01,2025-02,2025-04");
  // Compared with February's stored value and not with a fixed number, so the check holds whatever
  // balance January and February add up to.
  EXPECT_EQ(Column("overtime_opening_minutes", "2025-04-01"), Column("overtime_closing_minutes", "2025-02-01"))
      << "the deleted month passes the carry on";

  // An open employment runs through the current month, a future record not beyond it.
  std::string other = NewEmployee("Gruber", "Lena");
  Period("'2025-04-10'", "NULL", other);
  // The record lies in September, beyond the clock's June, and must not stretch the range.
  Work(D(2025, 9, 1), {{"08:00", "09:00"}}, nullptr, other);
  ASSERT_FALSE(svc_.RecomputeEmployee(ctx_, other));
  EXPECT_EQ(Months(other), "2025-04,2025-05,2025-06");
}

TEST_F(StoreTest, TheOpeningCarryOfAGapIsReadFromTheStoredMonthBefore) {
  Period("'2025-03-01'", "NULL");
  struct Case {
    const char* what;
    std::optional<std::string> source;  // none: an error statement
    const char* opening;
  } cases[] = {
      {"a computed month passes its closing balance on", "proposal", "100"},
      {"source none passes nothing on", "none", "0"},
      {"an error statement passes nothing on", std::nullopt, "0"},
  };
  // The cases reuse one March row: writeStatement overwrites what the case before left there, and
  // April is then computed anew from it.
  for (const auto& c : cases) {
    ASSERT_FALSE(InTx([&](const dbx::Handle& q) {
      if (!c.source) return writeStatement(ctx_, q, emp_, M(2025, 3), std::nullopt, "failed", true, "", now_);
      ws::Statement st;
      st.StartsOn = "2025-03-01", st.EndsOn = "2025-03-31", st.Month = "2025-03-01";
      // The closing balance is 100 for both sources, so a difference in April's opening can come
      // from the source alone.
      st.Overtime.Source = *c.source, st.Overtime.ClosingMinutes = 100;
      return writeStatement(ctx_, q, emp_, M(2025, 3), st, "", true, "", now_);
    }));
    // The run starts in April, so March is not recomputed and its balance can only come from the
    // stored row.
    ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {M(2025, 4)}); }));
    EXPECT_EQ(Column("overtime_opening_minutes", "2025-04-01"), c.opening) << c.what;
    EXPECT_EQ(Column("overtime_closing_minutes", "2025-03-01"), c.source ? "100" : "0") << "March is left alone";
  }
}

TEST_F(StoreTest, StatementRows) {
  ws::Statement st;
  st.StartsOn = "2025-03-03", st.EndsOn = "2025-03-31", st.Month = "2025-03-01";
  st.TargetMinutes = 100, st.RecordedMinutes = 90, st.DifferenceMinutes = -10;
  st.Overtime.Source = "proposal", st.Overtime.ClosingMinutes = -10;
  ws::Day day;
  day.Day = "2025-03-03", day.Kind = "arbeitszeit", day.TargetMinutes = 480, day.RecordedMinutes = 90;
  // The last span crosses midnight, so its end is earlier than its start. It has to be stored as
  // it stands, in list order and not sorted by time.
  day.Spans = {{"07:00", "08:00"}, {"09:00", "09:10"}, {"22:00", "02:00"}};
  day.Violations = {"daily_max:30:600", "break:15:30"};
  st.Days = {day};
  ws::Contract c;
  // The empty period id has to become NULL. EndsOn is left unset, and the stored contract is
  // expected to end with the statement, on 2025-03-31.
  c.StartsOn = "2025-03-03", c.EmploymentPeriodID = "", c.Reduction = "not-applicable";
  st.Contracts = {c};
  // Days beyond 64 bits; weeks and minutes fit.
  st.VacationBalance.Weeks = vacation::Weeks(vacation::newRat(3, 2));
  // 2^70 / 3 is already in lowest terms and its numerator does not fit a 64-bit column, so
  // numerator and denominator are both expected to be NULL while weeks and minutes are still
  // stored.
  mpq_class huge(mpz_class(1) << 70, mpz_class(3));
  st.VacationBalance.Days = vacation::Days(huge);
  st.VacationBalance.Minutes = vacation::Minutes(vacation::newRat(600));

  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return writeStatement(ctx_, q, emp_, M(2025, 3), st, "", true, "n", now_); }));
  std::string id = Column("id::text", "2025-03-01");
  // Kept so that the later writes can show whether this day's row was updated or replaced.
  std::string day_id = Scalar("SELECT id::text FROM worktime_statement_day WHERE worktime_statement_id = '" + id + "'");
  EXPECT_EQ(Scalar("SELECT string_agg(sort_order || ' ' || start_time || '-' || end_time, ',' ORDER BY sort_order) "
                   "FROM worktime_statement_day_span WHERE worktime_statement_id = '" + id + "'"),
            "0 07:00:00-08:00:00,1 09:00:00-09:10:00,2 22:00:00-02:00:00");
  EXPECT_EQ(Scalar("SELECT azg_violations FROM worktime_statement_day WHERE id = '" + day_id + "'"),
            "daily_max:30:600,break:15:30");
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement_absence WHERE worktime_statement_id = '" + id + "'"), "0");
  EXPECT_EQ(Scalar("SELECT employment_period_id IS NULL AND ends_on = '2025-03-31' FROM worktime_statement_contract "
                   "WHERE worktime_statement_id = '" + id + "'"),
            "t");
  // concat_ws leaves out NULL arguments, so a missing value would just shift the text; the days
  // are therefore tested with IS NULL. Weeks of 3/2 read "3 2" and whole minutes "600 1".
  EXPECT_EQ(Column("concat_ws(' ', vacation_balance_weeks_num, vacation_balance_weeks_den, "
                   "vacation_balance_days_num IS NULL, vacation_balance_days_den IS NULL, "
                   "vacation_balance_minutes_num, vacation_balance_minutes_den)",
                   "2025-03-01"),
            "3 2 t t 600 1");
  // Without flextime the period and cap are NULL, but the closing balance is 0 and the findings an
  // empty string. Code reading these columns has to tell the two apart.
  EXPECT_EQ(Column("concat_ws(' ', starts_on, flextime_period_starts_on IS NULL, flextime_credit_cap_minutes IS NULL, "
                   "flextime_closing_balance_minutes, flextime_month_findings = '')",
                   "2025-03-01"),
            "2025-03-03 t t 0 t");
  // Taken before the next write, which changes just the note from "n" to "m".
  std::string digest = Column("digest", "2025-03-01");

  // Written again: the same id, the unchanged day keeps its row; a changed
  // note moves the digest.
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return writeStatement(ctx_, q, emp_, M(2025, 3), st, "", true, "m", now_); }));
  EXPECT_EQ(Column("id::text", "2025-03-01"), id);
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement_day WHERE id = '" + day_id + "'"), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement_day WHERE worktime_statement_id = '" + id + "'"), "1");
  // The figures are the same in both writes, so the note alone has to move the digest.
  EXPECT_NE(Column("digest", "2025-03-01"), digest);

  // A changed day is changed in place, a day no longer there goes, a new
  // one comes, and so do spans.
  ws::Day next = day;
  // next is a copy of day, which still has 90 recorded minutes; the 95 set below goes into the
  // copy held by st.Days. That is why the two rows differ in the check.
  next.Day = "2025-03-04", next.Spans = {{"10:00", "11:00"}};
  // Removing the last span leaves two for 3 March, so the row with sort order 2 has to disappear
  // from the database.
  st.Days[0].RecordedMinutes = 95, st.Days[0].Spans.pop_back();
  st.Days.push_back(next);
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return writeStatement(ctx_, q, emp_, M(2025, 3), st, "", true, "m", now_); }));
  // Joined with ||, a boolean reads true or false. true for 3 March means the row kept its id
  // although its minutes changed; false marks the newly inserted day.
  EXPECT_EQ(Scalar("SELECT string_agg(day || ' ' || recorded_minutes || ' ' || (id = '" + day_id +
                   "'), ',' ORDER BY day) FROM worktime_statement_day WHERE worktime_statement_id = '" + id + "'"),
            "2025-03-03 95 true,2025-03-04 90 false");
  EXPECT_EQ(Scalar("SELECT string_agg(day || ' ' || sort_order || ' ' || start_time, ',' ORDER BY day, sort_order) "
                   "FROM worktime_statement_day_span WHERE worktime_statement_id = '" + id + "'"),
            "2025-03-03 0 07:00:00,2025-03-03 1 09:00:00,2025-03-04 0 10:00:00");
  st.Days.erase(st.Days.begin());
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return writeStatement(ctx_, q, emp_, M(2025, 3), st, "", true, "m", now_); }));
  EXPECT_EQ(Scalar("SELECT string_agg(day::text, ',') FROM worktime_statement_day WHERE worktime_statement_id = '" +
                   id + "'"),
            "2025-03-04");
  // The spans of the removed day have to go with it, or they would be left without a day row.
  EXPECT_EQ(Scalar("SELECT string_agg(day || ' ' || sort_order, ',') FROM worktime_statement_day_span WHERE "
                   "worktime_statement_id = '" + id + "'"),
            "2025-03-04 0");

  // An error statement: no figures, no children; its digest follows error, note and flag.
  std::set<std::string> digests;
  // Each tuple differs from the one before in a single input: the error, then the note, then the
  // flag. Four different digests show that all three go in. The first tuple is written out so that
  // the braces after it have a type to convert to.
  for (auto [error, note, known] : {std::tuple{"e1", "", true}, {"e2", "", true}, {"e2", "x", true}, {"e2", "x", false}}) {
    ASSERT_FALSE(InTx([&](const dbx::Handle& q) {
      return writeStatement(ctx_, q, emp_, M(2025, 3), std::nullopt, error, known, note, now_);
    }));
    digests.insert(Column("digest", "2025-03-01"));
  }
  EXPECT_EQ(digests.size(), 4u);
  EXPECT_EQ(Column("id::text", "2025-03-01"), id);
  // The figures written earlier are gone, and the range is the full month again, from 1 March and
  // not from the 3rd as before. The source is none, which passes no balance on to the next month.
  EXPECT_EQ(Column("concat_ws(' ', error, target_minutes, recorded_minutes, overtime_closing_minutes, overtime_source, "
                   "settlement_id IS NULL, vacation_balance_weeks_num IS NULL, starts_on, ends_on, holidays_known)",
                   "2025-03-01"),
            "e2 0 0 0 none t t 2025-03-01 2025-03-31 f");
  // Days and contracts are added up into one number, so zero means that both tables are empty for
  // this statement.
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM worktime_statement_day WHERE worktime_statement_id = '" + id +
                   "') + (SELECT count(*) FROM worktime_statement_contract WHERE worktime_statement_id = '" + id + "')"),
            "0");
}

TEST_F(StoreTest, FactsFromTheDatabase) {
  Period("'2024-06-01'", "NULL");
  Work(D(2025, 1, 8), {{"08:00", "09:00"}});
  // The entry has no clock times and a correction from 50 to 40 minutes; sort order 5 puts it
  // behind the clocked one.
  Exec("INSERT INTO time_entry (id, time_day_id, sort_order, minutes, corrected_minutes) SELECT '" + ids::New() +
       "', id, 5, 50, 40 FROM time_day WHERE employee_id = '" + emp_ + "' AND day = '2025-01-08'");
  // A closed settlement and an open one superseding it: only the closed one counts.
  auto closed = NewDraft(D(2025, 1, 1), D(2025, 1, 31));
  ASSERT_TRUE(closed.ok()) << closed.error().message();
  ASSERT_TRUE(Close(closed->ID).ok());
  // The third argument names the settlement this draft replaces. As long as the draft is open, the
  // closed one stays in force.
  auto reopened = NewDraft(D(2025, 1, 1), D(2025, 1, 31), closed->ID);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message();
  auto draft = NewDraft(D(2025, 2, 1), D(2025, 2, 28));
  ASSERT_TRUE(draft.ok());
  Exec("INSERT INTO worktime_note (id, employee_id, month, note, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + emp_ + "', '2025-01-01', 'checked', now(), now())");

  auto facts = svc_.loadFacts(ctx_, q(), emp_, D(2025, 1, 1), D(2025, 2, 28));
  ASSERT_TRUE(facts.ok()) << facts.error().message();
  // Three settlements lie in the range, and two are expected: the closed one for January and the
  // draft for February.
  ASSERT_EQ(facts->settlements.size(), 2u);
  EXPECT_EQ(facts->settlements[0].ID, closed->ID);
  EXPECT_TRUE(facts->settlements[0].Closed);
  EXPECT_EQ(facts->settlements[1].ID, draft->ID);
  ASSERT_EQ(facts->contracts.size(), 1u);
  // An employment without an end comes back as an empty string.
  EXPECT_EQ(facts->contracts[0].EndsOn, "");
  const auto& rec = facts->recorded.at("2025-01-08");
  // 60 minutes from 08:00 to 09:00 plus the corrected 40; with the uncorrected 50 it would be 110.
  EXPECT_EQ(rec.Minutes, 100);
  ASSERT_EQ(rec.Entries.size(), 2u);
  EXPECT_EQ(rec.Entries[0].StartTime, "08:00:00");
  // A missing start time becomes an empty string, while a stored one reads with seconds, as
  // 08:00:00.
  EXPECT_EQ(rec.Entries[1].StartTime, "");
  EXPECT_EQ(rec.Entries[1].Minutes, 40);
  EXPECT_EQ(facts->notes.at("2025-01-01"), "checked");
  // loadFacts leaves these two unset here, so code working on the facts has to fill them in or
  // cope without them.
  EXPECT_TRUE(facts->balanceAsOf.empty());
  EXPECT_FALSE(facts->holidays);
}

TEST_F(StoreTest, HolidaysAndLimits) {
  Period("'2025-01-01'", "NULL");
  // No region: recomputes go on with holidays unknown; the list says why.
  Service no_region = svc_;
  // Set on a copy, so that svc_ keeps its region for the steps below.
  no_region.Region = nullptr;
  auto list = no_region.holidayList(ctx_, q(), D(2025, 1, 1), D(2025, 1, 31));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "no holiday region is configured");
  // The same missing region that makes holidayList fail does not fail the recompute; the month is
  // stored and flagged instead.
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return no_region.Recompute(ctx_, q, emp_, {M(2025, 6)}); }));
  EXPECT_EQ(Column("holidays_known", "2025-06-01"), "f");

  // A failing service: the same, without an error.
  fake_->Script(503, "down");
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {M(2025, 6)}); }));
  EXPECT_EQ(Column("holidays_known", "2025-06-01"), "f");

  // Warmed once, a recompute asks the service nothing more.
  svc_.Holidays.Cache = std::make_shared<holiday::Cache>();
  // Starts from the new, empty cache, so this call has to fetch. The hits are read after it and
  // must not move during the recompute, which runs from May into June.
  svc_.WarmHolidays(ctx_, D(2025, 5, 1), D(2025, 6, 30));
  int64_t hits = fake_->Hits();
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {M(2025, 5)}); }));
  EXPECT_EQ(fake_->Hits(), hits);
  EXPECT_EQ(Column("holidays_known", "2025-06-01"), "t");

  // Two windows for a range across the turn of an odd year.
  int64_t before = fake_->Hits();
  // Counted as a difference, because the earlier steps have already produced hits.
  auto days = svc_.holidayList(ctx_, q(), D(2023, 12, 31), D(2024, 1, 2));
  ASSERT_TRUE(days.ok()) << days.error().message();
  EXPECT_EQ(fake_->Hits() - before, 2);
  EXPECT_NE(fake_->LastTarget().find("validFrom=2024-01-01&validTo=2024-12-31"), std::string::npos)
      << fake_->LastTarget();
  // 25 December lies outside the three days asked for, so the list holds more than the requested
  // range. Callers must not take an entry as proof that the day is inside it.
  EXPECT_TRUE(days->contains("2023-12-25") && days->contains("2024-01-01"));

  struct Case {
    CountryFunc country;
    bool want;
  } cases[] = {
      {[](const Context&, const dbx::Handle&) -> std::optional<std::string> { return "AT"; }, true},
      {[](const Context&, const dbx::Handle&) -> std::optional<std::string> { return "DE"; }, false},
      {[](const Context&, const dbx::Handle&) -> std::optional<std::string> { return "CH"; }, false},
      {[](const Context&, const dbx::Handle&) -> std::optional<std::string> { return std::nullopt; }, false},
      {nullptr, false},
  };
  // Just AT switches the limits on. A missing function and an empty answer both count as no, so an
  // unknown country leaves the limits out and raises no error.
  for (const auto& c : cases) {
    Service s = svc_;
    s.Country = c.country;
    EXPECT_EQ(s.limitsApply(ctx_, q()), c.want);
  }
}

using testlib::LogCapture;

TEST_F(StoreTest, SweepRecomputesMissingCurrentAndPreviousMonths) {
  Period("'2025-01-01'", "NULL");
  std::string past = NewEmployee("Moser", "Karl");
  Period("'2024-01-01'", "'2024-08-31'", past);
  // Stores March to June, which leaves January and February as gaps for the sweep to find.
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) { return svc_.Recompute(ctx_, q, emp_, {M(2025, 3)}); }));

  auto n = svc_.SweepOnce(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().message();
  // March and April are stored and neither current nor previous, so they do not count: 2 + 2 + 8 =
  // 12.
  EXPECT_EQ(*n, 2 + 2 + 8) << "January, February, then May and June; the past employee's eight months";
  EXPECT_EQ(Months(), "2025-01,2025-02,2025-03,2025-04,2025-05,2025-06");
  EXPECT_EQ(Months(past), "2024-01,2024-02,2024-03,2024-04,2024-05,2024-06,2024-07,2024-08");
  EXPECT_EQ(Scalar("SELECT worktime_sweep_ran_at = '2025-06-15T10:00:00Z' FROM setting WHERE id = 1"), "t");

  // A day later: current and previous month; nothing of the past employee.
  now_ += hours(24);
  n = svc_.SweepOnce(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().message();
  // The other rows carry the exact time of the last sweep, and that does not yet make them stale;
  // a row has to be older.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Column("computed_at = '2025-06-15T10:00:00Z'", "2024-08-01", past), "t");

  // Everything computed before that sweep is stale now, also a deleted
  // employee's statements.
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + past + "'");
  // The clock now reads 17 June and the last sweep ran on the 16th. Rows from the 15th are older
  // than that, so they are due: 4 + 2 + 8 = 14.
  now_ += hours(24);
  n = svc_.SweepOnce(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 4 + 2 + 8) << "January to April stale, May and June due, the past employee's months stale";
  EXPECT_EQ(Column("computed_at = '2025-06-17T10:00:00Z'", "2024-07-01", past), "t");
}

TEST_F(StoreTest, SweepTakesAtMost500StaleStatementsAndSkipsAFailingEmployee) {
  // 600 stale statements of three employees without facts.
  std::vector<std::string> emps = {ids::New(), ids::New(), ids::New()};
  std::sort(emps.begin(), emps.end());
  for (auto& e : emps) {
    std::string id = NewEmployee("Stale");
    // One row per month from January 2000 to August 2016 is 16 * 12 + 8 = 200, so three employees
    // give the 600 checked below, more than one sweep takes.
    Exec("INSERT INTO worktime_statement (id, employee_id, month, computed_at, digest, starts_on, ends_on, "
         "target_minutes, recorded_minutes, difference_minutes, overtime_opening_minutes, overtime_earned_minutes, "
         "overtime_payout_minutes, overtime_lieu_minutes, overtime_forfeited_minutes, overtime_closing_minutes, "
         "overtime_source, holidays_known, has_gap, flextime_closing_balance_minutes, flextime_carried_minutes, "
         "flextime_excess_minutes, flextime_over_debit_minutes, flextime_month_excluded_minutes, "
         "flextime_month_findings, azg_violation_days, azg_checked, overtime_correction_minutes) "
         "SELECT gen_random_uuid(), '" + id + "', m, '2001-01-01', '', m, m, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'none', "
         "false, false, 0, 0, 0, 0, 0, '', 0, false, 0 FROM generate_series('2000-01-01'::date, "
         "'2016-08-01', '1 month') AS m");
    e = id;
  }
  ASSERT_EQ(Scalar("SELECT count(*) FROM worktime_statement"), "600");
  // Staleness is measured against the last run. With that set to 2020, rows computed in 2001 are
  // older and therefore due.
  ASSERT_FALSE(orgsettings::StampSweep(ctx_, q().db(), orgsettings::Sweep::Worktime, T("2020-01-01T00:00:00Z")));
  // And a covered employee whose statements cannot be written.
  Period("'2025-06-01'", "NULL");
  // PostgreSQL checks existing rows when a constraint is added, so this has to come before emp_
  // has a statement. From then on, writing one for emp_ fails in the database.
  Exec("ALTER TABLE worktime_statement ADD CONSTRAINT refuse_one CHECK (employee_id <> '" + emp_ + "')");

  LogCapture log;
  auto n = svc_.SweepOnce(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().message();
  // The failing employee adds nothing to the count, so the 500 are stale statements alone, and 100
  // of them wait for a later sweep.
  EXPECT_EQ(*n, 500);
  std::string text = log.Text();
  EXPECT_NE(text.find("msg=\"worktime sweep skipped employee\""), std::string::npos) << text;
  EXPECT_NE(text.find("employee_id=" + emp_), std::string::npos) << text;
  // The constraint's name shows that the database's own error reaches the log.
  EXPECT_NE(text.find("refuse_one"), std::string::npos) << text;
  // The run is stamped even though one employee was skipped.
  EXPECT_EQ(Scalar("SELECT worktime_sweep_ran_at = '2025-06-15T10:00:00Z' FROM setting WHERE id = 1"), "t");
}

TEST_F(StoreTest, ASweepWhoseContextEndsStopsWithItsError) {
  Period("'2025-05-01'", "NULL");
  std::string other = NewEmployee("Wagner", "Ida");
  Period("'2025-05-01'", "NULL", other);
  auto [ctx, cancel] = WithCancel(ctx_);
  int regions = 0;
  // The first recompute ends the job's time.
  svc_.Region = [&, cancel = cancel](const Context&, const dbx::Handle&) -> Result<holiday::Region> {
    regions++;
    // The context ends in the middle of the first recompute, yet a valid region is returned, so
    // the failure comes from the context and not from the lookup.
    cancel();
    return holiday::Region{"AT", "AT-WI"};
  };
  LogCapture log;
  auto n = svc_.SweepOnce(ctx);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(Is(n.error(), ErrCanceled)) << n.error().message();
  EXPECT_EQ(regions, 1) << "no further employee is tried";
  // A cancelled context is no fault of the employee, so it must end the sweep and not be logged as
  // a skip.
  EXPECT_EQ(log.Text().find("worktime sweep skipped employee"), std::string::npos) << log.Text();
  // No run time is written, so the broken-off sweep does not pass for a finished one.
  EXPECT_EQ(Scalar("SELECT count(*) FROM setting WHERE worktime_sweep_ran_at IS NOT NULL"), "0");
  // Nothing is stored for either employee, including the one whose recompute had begun.
  EXPECT_EQ(Months() + "|" + Months(other), "|");
}

TEST_F(StoreTest, AccrualJobOnTheJobRuntime) {
  auto svc = std::make_shared<Service>(svc_);
  // Nothing due: no INFO line, the run time is written.
  {
    // Limited to this block, so that the lines of the idle run do not end up in the capture used
    // for the runtime below.
    LogCapture log;
    AccrualWorker worker(svc);
    EXPECT_EQ(worker.Kind(), "worktime_accrual");
    ASSERT_FALSE(worker.Work(ctx_, jobs::Job{}));
    EXPECT_EQ(log.Text().find("worktime statements recomputed"), std::string::npos);
    EXPECT_EQ(Scalar("SELECT worktime_sweep_ran_at IS NOT NULL FROM setting WHERE id = 1"), "t");
  }
  Period("'2025-05-01'", "NULL");

  // A second insert while one is open adds nothing.
  jobs::Inserter ins(pool_.get());
  // The runtime has not been opened yet, so the first job is still waiting when the second insert
  // comes.
  auto first = ins.Insert(ctx_, "worktime_accrual", "{}", AccrualArgs::InsertOpts());
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = ins.Insert(ctx_, "worktime_accrual", "{}", AccrualArgs::InsertOpts());
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_FALSE(first->skipped);
  EXPECT_TRUE(second->skipped);

  LogCapture log;
  jobs::Options o;
  o.poll_interval = milliseconds(50);
  auto rt = jobs::Runtime::Open(ctx_, db_->Dsn(), o);
  ASSERT_TRUE(rt.ok()) << rt.error().message();
  (*rt)->AddWorker(std::make_shared<AccrualWorker>(svc));
  ASSERT_FALSE((*rt)->Start(ctx_));
  bool done = false;
  // 6000 rounds of 10 ms allow about a minute. The loop waits for the rows and the log line, as
  // the rows can be visible before the line is written.
  for (int i = 0; i < 6000 && !done; i++) {
    done = Months() == "2025-05,2025-06" && log.Text().find("worktime statements recomputed") != std::string::npos;
    if (!done) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(done) << Months() << "\n" << log.Text();
  // May and June are the two months the employment covers up to the clock's date.
  EXPECT_NE(log.Text().find("count=2"), std::string::npos) << log.Text();
  auto [stop_ctx, cancel] = WithTimeout(ctx_, seconds(60));
  // Stopped before svc and the log capture go out of scope, while the worker may still use them.
  EXPECT_FALSE((*rt)->Stop(stop_ctx));
  cancel();
  EXPECT_EQ(svc->PeriodicJob().kind, "worktime_accrual");
  EXPECT_FALSE(svc->PeriodicJob().run_on_start);
  EXPECT_EQ(svc->PeriodicJob().interval, hours(24));
}

// Two recomputes of the employee: the second waits for the first's commit
// and then sees both transactions' days.
void TwoRecomputes(StoreTest* t, Service& svc, const Context& ctx, const std::string& emp,
                   const std::function<std::unique_ptr<dbx::Tx>()>& begin,
                   const std::function<void(Date, dbx::DBTX*)>& work, const std::function<bool()>& await_wait) {
  // The callables stand in for fixture methods, which are protected and out of reach for a free
  // function. tx1 stays open after its recompute and so keeps holding the locks the second one
  // needs.
  auto tx1 = begin();
  ASSERT_TRUE(tx1);
  work(D(2025, 6, 2), tx1.get());
  dbx::Handle q1 = dbx::Handle(*tx1);
  ASSERT_FALSE(svc.Recompute(ctx, q1, emp, {M(2025, 6)}));

  // Runs on its own thread, because it blocks until tx1 commits; on this thread the commit would
  // never be reached. Problems come back as an Error, since a fatal assertion cannot return one
  // from the lambda.
  auto second = std::async(std::launch::async, [&] {
    auto tx2 = begin();
    if (!tx2) return Error::New("no transaction");
    work(D(2025, 6, 3), tx2.get());
    dbx::Handle q2 = dbx::Handle(*tx2);
    if (Error err = svc.Recompute(ctx, q2, emp, {M(2025, 6)})) return err;
    return tx2->Commit(ctx);
  });
  // Has to be seen before the commit, or the two might simply have run one after the other without
  // meeting.
  EXPECT_TRUE(await_wait()) << "the second recompute waits for a lock";
  ASSERT_FALSE(tx1->Commit(ctx));
  EXPECT_FALSE(second.get());
  (void)t;
}

TEST_F(StoreTest, ConcurrentRecomputesRunOneAfterTheOther) {
  Period("'2025-01-01'", "NULL");
  auto begin = [&] { return Begin(); };
  auto work = [&](Date d, dbx::DBTX* on) { Work(d, {{"08:00", "10:00"}}, on); };
  // With statements stored the row locks order them.
  ASSERT_FALSE(svc_.RecomputeEmployee(ctx_, emp_));
  TwoRecomputes(this, svc_, ctx_, emp_, begin, work, [&] { return AwaitLockWait(); });
  // Two days of 120 minutes. The second recompute read the first one's day after its commit,
  // otherwise 120 would be left.
  EXPECT_EQ(Column("recorded_minutes", "2025-06-01"), "240");

  // Without any statement the employee lock does.
  std::string other = NewEmployee("Huber", "Anna");
  // No recompute has run for this employee yet, so there are no statement rows that could be
  // locked.
  Period("'2025-06-01'", "NULL", other);
  auto work_other = [&](Date d, dbx::DBTX* on) { Work(d, {{"08:00", "11:00"}}, on, other); };
  TwoRecomputes(this, svc_, ctx_, other, begin, work_other, [&] { return AwaitLockWait(); });
  EXPECT_EQ(Column("recorded_minutes", "2025-06-01", other), "360");

  // An open release's share lock holds a recompute back.
  auto release = Begin();
  ASSERT_TRUE(release);
  // Holds the June row in an open transaction. The recompute of the same employee then has to
  // wait, and succeeds once the transaction is committed.
  auto held = worktimestore::sql::Queries(*release).LockWorktimeStatementRow(ctx_, Column("id::text", "2025-06-01"));
  ASSERT_TRUE(held.ok()) << held.error().message();
  auto waiting = std::async(std::launch::async, [&] { return svc_.RecomputeEmployee(ctx_, emp_); });
  EXPECT_TRUE(AwaitLockWait());
  ASSERT_FALSE(release->Commit(ctx_));
  EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace daze::worktimestore
