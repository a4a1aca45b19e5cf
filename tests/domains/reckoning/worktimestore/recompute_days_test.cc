// Recomputes after changed days against full recomputes: a mix of writes
// (the current month, past days before and inside a settled month, weeks
// across month borders, a day after the current month, several employees,
// deleted days and absences) leaves exactly the statement rows a full
// recompute leaves, and recomputes only the months the days reach.
#include <gtest/gtest.h>

#include <map>

#include "store_fixture.h"

namespace daze::worktimestore {
namespace {

using namespace std::chrono;

// Stages months of clocked days for two employees, changes some of them, and compares what
// RecomputeDays leaves with what a full recompute leaves. Weekdays fills in the facts, Full brings
// the statements up to date, and Stored and ComputedNow read back the rows and the months just
// written. The clock now_ ties these together: a month counts as recomputed when its computation
// time equals the clock, so the clock must move before a change, and ComputedNow must be read
// before Full runs again. Two further tests count the rows written for one changed day and the
// calls for region and country.
class RecomputeDaysTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal assertion in the base SetUp returns from that method alone, so without this check
    // the insert below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    other_ = NewEmployee("Huber", "Max");
  }

  // Working days from `from` through `to`, two clocked blocks each (495
  // minutes).
  void Weekdays(const std::string& employee, const std::string& from, const std::string& to) {
    // isodow numbers Monday 1 to Sunday 7, so below 6 keeps Monday to Friday. Public holidays are
    // not left out: one that falls on a weekday gets a clocked day too.
    Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) SELECT "
         "gen_random_uuid(), '" + employee + "', d, 'arbeitszeit', 'approved', now(), now() FROM generate_series('" +
         from + "'::date, '" + to + "', '1 day') AS d WHERE extract(isodow FROM d) < 6");
    // Joined with the two VALUES rows, a day gets 07:30 to 12:00 (270) and 12:30 to 16:15 (225).
    // NOT EXISTS passes over days that already have entries, so their minutes are not doubled.
    Exec("INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) SELECT "
         "gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('07:30'::time, '12:00'::time, 0, "
         "270), ('12:30'::time, '16:15'::time, 1, 225)) AS t(s, e, o, m) WHERE d.employee_id = '" + employee +
         "' AND d.day BETWEEN '" + from + "' AND '" + to + "' AND NOT EXISTS (SELECT 1 FROM time_entry x WHERE "
         "x.time_day_id = d.id)");
  }

  // Every statement of both employees with its child rows, one line each,
  // without ids and computation times, sorted.
  std::string Stored() {
    // Ids and computation times differ between runs even when the figures agree, so they are taken
    // out; the digest stays in and has to match too. Ordering by the line itself makes the text
    // independent of the order the rows were written in.
    std::string sql = "SELECT coalesce(string_agg(line, E'\\n' ORDER BY line), '') FROM ("
                      "SELECT (to_jsonb(s) - 'id' - 'computed_at')::text AS line FROM worktime_statement s";
    for (const char* child : {"worktime_statement_day", "worktime_statement_day_span", "worktime_statement_absence",
                              "worktime_statement_contract", "worktime_statement_agreement"}) {
      // Without the statement's id a child row no longer says where it belongs, so employee, month
      // and table name go in front. UNION ALL keeps equal lines, so a child row written twice
      // shows up as a difference.
      sql += std::string(" UNION ALL SELECT s.employee_id || ' ' || s.month || ' ") + child +
             " ' || (to_jsonb(c) - 'id' - 'worktime_statement_id')::text FROM worktime_statement s JOIN " + child +
             " c ON c.worktime_statement_id = s.id";
    }
    return Scalar(sql + ") t");
  }

  // "YYYY-MM" of the employee's months computed at the clock's time.
  std::string ComputedNow(const std::string& employee) {
    // A month whose row still holds the time of an earlier run stays out of the list. With no
    // match at all, coalesce gives an empty string instead of null.
    return Scalar("SELECT coalesce(string_agg(to_char(month, 'YYYY-MM'), ',' ORDER BY month), '') FROM "
                  "worktime_statement WHERE employee_id = '" + employee + "' AND computed_at = '" +
                  FormatRFC3339Nano(now_) + "'");
  }

  Error Full() {
    for (const std::string& e : {emp_, other_}) {
      // An Error tests true when it holds a failure, so the first failing employee ends the run,
      // and callers assert false for success.
      if (Error err = svc_.RecomputeEmployee(ctx_, e)) return err;
    }
    return {};
  }

  std::string other_;
};

TEST_F(RecomputeDaysTest, LeavesTheStatementsOfAFullRecomputeAndOnlyRecomputesWhatTheDaysReach) {
  // emp_: flextime in reckoning periods of three months, January 2025
  // settled. other_: from the middle of November, a long week in April.
  Period("'2024-10-01'", "NULL");
  Period("'2024-11-15'", "NULL", other_);
  Agreement("'2024-10-01'", "NULL", 3);
  Weekdays(emp_, "2024-10-01", "2025-06-13");
  Weekdays(other_, "2024-11-15", "2025-06-13");
  // The afternoon now runs from 12:30 to 19:15, which is 405 minutes: 270 + 405 = 675 a day and
  // 3375 for the five days.
  Exec("UPDATE time_entry e SET end_time = '19:15', minutes = 405 FROM time_day d WHERE d.id = e.time_day_id AND "
       "d.employee_id = '" + other_ + "' AND d.day BETWEEN '2025-04-07' AND '2025-04-11' AND e.sort_order = 1");
  auto draft = NewDraft(D(2025, 1, 1), D(2025, 1, 31));
  ASSERT_TRUE(draft.ok()) << draft.error().message();
  // The settlement has to be closed before the first full recompute, so that January is stored
  // from it. The check of overtime_source below confirms this, as the cases rely on where the
  // carry stops.
  ASSERT_TRUE(Close(draft->ID).ok());
  ASSERT_FALSE(Full());
  ASSERT_EQ(Column("overtime_source", "2025-01-01"), "settlement");

  struct change {
    std::string what;
    std::vector<std::string> sql;
    std::map<std::string, std::vector<Date>> days;  // by employee
    // An employee missing here is expected to have no month computed at all.
    std::map<std::string, std::string> recomputed;  // the months computed now, by employee
  };
  const std::string a = "'" + emp_ + "'", b = "'" + other_ + "'";
  // The cases build on one another: a change stays in the database for those after it. Where days
  // are replaced across the month border, the old days keep their entries and are marked deleted,
  // so the new entries are attached by filtering on deleted_at. Where a day is removed outright,
  // its entries go first, because they are found through the day's row.
  const std::vector<change> changes = {
      {"a new day in the current month",
       {"INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES "
        "(gen_random_uuid(), " + a + ", '2025-06-16', 'arbeitszeit', 'approved', now(), now())",
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) SELECT "
        "gen_random_uuid(), id, '08:00', '13:00', 0, 300 FROM time_day WHERE employee_id = " + a +
            " AND day = '2025-06-16'"},
       {{emp_, {D(2025, 6, 16)}}},
       {{emp_, "2025-06"}}},
      {"a longer day before the settled month: its month, the months whose look-back reads it; the settlement "
       "stops the carry",
       {"UPDATE time_entry e SET end_time = '18:15', minutes = 345 FROM time_day d WHERE d.id = e.time_day_id AND "
        "d.employee_id = " + a + " AND d.day = '2024-12-03' AND e.sort_order = 1"},
       {{emp_, {D(2024, 12, 3)}}},
       {{emp_, "2024-12,2025-01,2025-02,2025-03"}}},
      {"a longer day without a settlement: the carry reaches past the look-back",
       {"UPDATE time_entry e SET end_time = '18:15', minutes = 345 FROM time_day d WHERE d.id = e.time_day_id AND "
        "d.employee_id = " + b + " AND d.day = '2024-11-20' AND e.sort_order = 1"},
       {{other_, {D(2024, 11, 20)}}},
       {{other_, "2024-11,2024-12,2025-01,2025-02,2025-03,2025-04,2025-05,2025-06"}}},
      {"a shorter day after the settled month: the carry changes every later month",
       {"UPDATE time_entry e SET end_time = '14:15', minutes = 105 FROM time_day d WHERE d.id = e.time_day_id AND "
        "d.employee_id = " + a + " AND d.day = '2025-02-18' AND e.sort_order = 1"},
       {{emp_, {D(2025, 2, 18)}}},
       {{emp_, "2025-02,2025-03,2025-04,2025-05,2025-06"}}},
      {"a day inside the settled month",
       {"UPDATE time_entry e SET start_time = '06:30', minutes = 330 FROM time_day d WHERE d.id = e.time_day_id AND "
        "d.employee_id = " + a + " AND d.day = '2025-01-15' AND e.sort_order = 0"},
       {{emp_, {D(2025, 1, 15)}}},
       {{emp_, "2025-01,2025-02,2025-03,2025-04,2025-05"}}},
      {"a week across a month border replaced by longer days",
       {"UPDATE time_day SET deleted_at = now() WHERE employee_id = " + b +
            " AND day BETWEEN '2025-03-31' AND '2025-04-04' AND deleted_at IS NULL",
        "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) SELECT "
        "gen_random_uuid(), " + b + ", d, 'arbeitszeit', 'approved', now(), now() FROM "
        "generate_series('2025-03-31'::date, '2025-04-04', '1 day') AS d",
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) SELECT "
        "gen_random_uuid(), d.id, t.s, t.e, t.o, t.m FROM time_day d, (VALUES ('06:00'::time, '12:00'::time, 0, "
        "360), ('12:30'::time, '17:30'::time, 1, 300)) AS t(s, e, o, m) WHERE d.employee_id = " + b +
            " AND d.deleted_at IS NULL AND d.day BETWEEN '2025-03-31' AND '2025-04-04'"},
       {{other_, {D(2025, 3, 31), D(2025, 4, 1), D(2025, 4, 2), D(2025, 4, 3), D(2025, 4, 4)}}},
       {{other_, "2025-03,2025-04,2025-05,2025-06"}}},
      {"two employees: a day deleted, a day turned into time off in lieu",
       {"DELETE FROM time_entry WHERE time_day_id IN (SELECT id FROM time_day WHERE employee_id = " + a +
            " AND day = '2025-05-14')",
        "DELETE FROM time_day WHERE employee_id = " + a + " AND day = '2025-05-14'",
        "DELETE FROM time_entry WHERE time_day_id IN (SELECT id FROM time_day WHERE employee_id = " + b +
            " AND day = '2025-05-05')",
        "UPDATE time_day SET kind = 'zeitausgleich' WHERE employee_id = " + b + " AND day = '2025-05-05'"},
       {{emp_, {D(2025, 5, 14)}}, {other_, {D(2025, 5, 5)}}},
       {{emp_, "2025-05,2025-06"}, {other_, "2025-05,2025-06"}}},
      {"a day after the current month, in the week June ends in",
       {"INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES "
        "(gen_random_uuid(), " + a + ", '2025-07-01', 'arbeitszeit', 'approved', now(), now())",
        "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) SELECT "
        "gen_random_uuid(), id, '07:00', '19:00', 0, 720 FROM time_day WHERE employee_id = " + a +
            " AND day = '2025-07-01'"},
       {{emp_, {D(2025, 7, 1)}}},
       {{emp_, "2025-06"}}},
      {"a day far after the current month", {}, {{emp_, {D(2025, 9, 2)}}}, {}},
  };

  // The staged months carry this time from the first full recompute. The clock therefore starts
  // one minute later; with an offset of zero at i = 0, untouched months would look freshly
  // computed.
  const SysTime start = now_;
  for (size_t i = 0; i < changes.size(); i++) {
    const change& c = changes[i];
    SCOPED_TRACE(c.what);
    now_ = start + minutes(i + 1);
    for (const std::string& sql : c.sql) Exec(sql);
    ASSERT_FALSE(InTx([&](const dbx::Handle& q) {
      for (const auto& [employee, days] : c.days) {
        std::vector<SysTime> at;
        // RecomputeDays takes instants, not dates, so the days are converted before they are
        // handed over in one call per employee.
        for (Date d : days) at.push_back(instantOf(d));
        if (Error err = svc_.RecomputeDays(ctx_, q, employee, at)) return err;
      }
      return Error();
    }));
    for (const std::string& e : {emp_, other_}) {
      // Both employees are checked, also one the case leaves alone, so a recompute that spills
      // over to the other fails here. This has to come before Full, which stamps further months
      // with the same clock.
      auto it = c.recomputed.find(e);
      EXPECT_EQ(ComputedNow(e), it == c.recomputed.end() ? "" : it->second) << (e == emp_ ? "emp_" : "other_");
    }
    const std::string incremental = Stored();
    // The full recompute is the yardstick and also the starting state of the next case, so a
    // difference found in one case does not carry over into the following ones.
    ASSERT_FALSE(Full());
    EXPECT_EQ(incremental, Stored());
  }
  // Guards the staging: without a violation stored in April, the comparisons above would say
  // nothing about how long weeks are judged.
  EXPECT_NE(Column("azg_violation_days", "2025-04-01", other_), "0") << "the long week is judged";
}

TEST_F(RecomputeDaysTest, ChildRowsAreWrittenOnlyWhereTheyChanged) {
  Period("'2025-06-01'", "NULL");
  Weekdays(emp_, "2025-06-02", "2025-06-13");
  ASSERT_FALSE(Full());
  const std::string ids = "SELECT string_agg(c.id::text, ',' ORDER BY c.day) FROM worktime_statement_day c JOIN "
                          "worktime_statement s ON s.id = c.worktime_statement_id WHERE s.employee_id = '" + emp_ +
                          "' AND c.day <> '2025-06-10'";
  const std::string before = Scalar(ids);
  // The afternoon grows from 225 to 285 minutes, so 10 June goes from 495 to 555. No employee is
  // named, which is enough because other_ has no days in this test.
  Exec("UPDATE time_entry e SET end_time = '17:15', minutes = 285 FROM time_day d WHERE d.id = e.time_day_id AND "
       "d.day = '2025-06-10' AND e.sort_order = 1");
  // The rows the recompute writes: the connection's counts before and after
  // (they hold what it did before the transaction and has not reported yet).
  auto tx = Begin();
  ASSERT_TRUE(tx);
  // The query has to run on tx itself, since pg_stat_xact_user_tables shows the counts of the
  // session that asks. The pattern takes in the statement table and the child tables sharing its
  // prefix.
  auto written = [&] {
    dbx::Row n = tx->QueryRow(ctx_, "SELECT sum(n_tup_ins + n_tup_upd + n_tup_del) FROM pg_stat_xact_user_tables "
                                    "WHERE relname LIKE 'worktime_statement%'");
    EXPECT_FALSE(n.Err()) << n.Err().message();
    return n.Err() ? -1 : std::stoll(std::string(n.rows().Value(0)));
  };
  const int64_t rows_before = written();
  ASSERT_FALSE(svc_.RecomputeDays(ctx_, q_->WithTx(*tx), emp_, {instantOf(D(2025, 6, 10))}));
  // An update in place counts one, a delete followed by an insert two, so replacing the rows of
  // the whole month would give far more than three.
  EXPECT_EQ(written() - rows_before, 3) << "the statement, the day and its afternoon span";
  ASSERT_FALSE(tx->Commit(ctx_));
  EXPECT_EQ(Scalar(ids), before) << "the other days keep their rows";
  // Ten days were staged: nine at 495 make 4455, and 555 for the changed one brings the month to
  // 5010.
  EXPECT_EQ(Column("recorded_minutes", "2025-06-01"), std::to_string(9 * 495 + 555));
}

TEST_F(RecomputeDaysTest, ACopyForOneTransactionAsksForRegionAndCountryOnce) {
  Period("'2025-06-01'", "NULL");
  Period("'2025-06-01'", "NULL", other_);
  int regions = 0, countries = 0;
  // ask is a copy of the function made before the assignment takes effect; calling svc_.Region
  // from inside would call this counter again without end.
  svc_.Region = [&, ask = svc_.Region](const Context& ctx, const dbx::Handle& q) {
    ++regions;
    return ask(ctx, q);
  };
  svc_.Country = [&, ask = svc_.Country](const Context& ctx, const dbx::Handle& q) {
    ++countries;
    return ask(ctx, q);
  };
  // Has to be taken after the counters are installed, so that the copy calls them. Both employees
  // then go through this one object, which is what keeps the counts at one.
  const Service once = svc_.SettingsReadOnce();
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) {
    for (const std::string& e : {emp_, other_}) {
      if (Error err = once.RecomputeDays(ctx_, q, e, {instantOf(D(2025, 6, 3))})) return err;
    }
    return Error();
  }));
  EXPECT_EQ(regions, 1);
  EXPECT_EQ(countries, 1);
  // A boolean cast to text gives true, unlike the t of a plain select, so the two joined read
  // truetrue. Checked for the second employee, it shows that the answers were still at hand
  // without asking again.
  EXPECT_EQ(Column("holidays_known::text || azg_checked::text", "2025-06-01", other_), "truetrue");
  ASSERT_FALSE(InTx([&](const dbx::Handle& q) {
    return svc_.RecomputeDays(ctx_, q, emp_, {instantOf(D(2025, 6, 3))});
  }));
  EXPECT_EQ(regions, 2) << "the service itself asks on every recompute";
}

}  // namespace
}  // namespace daze::worktimestore
