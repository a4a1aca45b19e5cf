// The rules the employment, leave, time and work-time tables enforce
// themselves, tested against a migrated database.
#include <gtest/gtest.h>

#include "schema_a_support.h"

namespace daze::schematest {
namespace {

// PostgreSQL SQLSTATE codes for integrity violations. Expect compares them as text, so a row
// refused by the wrong kind of rule fails the test even though it was refused.
constexpr const char* kCheck = "23514";
constexpr const char* kExclusion = "23P01";
constexpr const char* kUnique = "23505";
constexpr const char* kForeignKey = "23503";

// Googletest builds a new fixture object for each TEST_F, so SetUp runs again each time and
// neither rows nor id numbers carry over from one test to the next. The row builders return a
// valid row with a fresh id. A test changes only the columns it wants to probe, so a refusal can
// be traced to that change.
class SchemaRules : public ::testing::Test {
 protected:
  // A fatal assertion here, or in a Must called from here, makes googletest skip the test body, so
  // no test runs without a database, a connection and both employees.
  void SetUp() override {
    auto db = Migrated();
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    conn_ = std::make_unique<Conn>(db_->Dsn());
    ASSERT_TRUE(conn_->connected());
    // Uses up ids 1 to 4: contact 1 and employee 2 for alice_, contact 3 and employee 4 for bob_.
    // The first row a test builds therefore gets id 5.
    alice_ = NewEmployee();
    bob_ = NewEmployee();
  }

  // A fixed UUID per number, readable in failure output.
  static std::string Id(int n) {
    // The text is 38 characters long, 36 for the UUID and two quotes, so it fits with room for the
    // terminator. Id(7) ends in 000000000007. The quotes are part of the result, which makes it an
    // SQL literal that can be joined into a statement as it is.
    char buf[64];
    std::snprintf(buf, sizeof buf, "'00000000-0000-7000-8000-%012d'", n);
    return buf;
  }

  // Returns the employee's id as a quoted literal. The contact row is inserted first so that the
  // employee row can name it.
  std::string NewEmployee() {
    // The two declarators are evaluated from left to right, so the contact takes the lower number
    // and the employee the next one.
    std::string contact = Id(next_++), employee = Id(next_++);
    Must("INSERT INTO contact (id, last_name, created_at, updated_at) VALUES (" + contact + ", 'Muster', now(), now())");
    Must("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES (" + employee + ", " + contact +
         ", now(), now())");
    return employee;
  }

  // For steps a test depends on but does not examine. A fatal assertion leaves only the function
  // it stands in, so after a failed Must the test is marked as failed but its body runs on, and
  // later messages may be consequences of the first.
  void Must(const std::string& sql) {
    Outcome o = conn_->Run(sql);
    ASSERT_TRUE(o.ok) << sql << "\n-> " << o.state << " " << o.constraint << ": " << o.message;
  }

  // Expects the statement to fail with this SQLSTATE and, when given, this
  // constraint name; an empty state expects success.
  void Expect(const std::string& sql, const std::string& state, const std::string& constraint = "") {
    Outcome o = conn_->Run(sql);
    if (state.empty()) {
      EXPECT_TRUE(o.ok) << sql << "\n-> " << o.state << " " << o.constraint << ": " << o.message;
      return;
    }
    // The assertions are non-fatal, so one run reports a wrong state and a wrong constraint
    // together, and the cases that follow still run.
    EXPECT_FALSE(o.ok) << sql << "\n-> accepted, want " << state << " " << constraint;
    EXPECT_EQ(o.state, state) << sql << "\n-> " << o.message;
    // Without a name only the kind of violation is compared. Callers use this where a row breaks
    // several rules at once or where the name of the rule is not pinned by the test.
    if (!constraint.empty()) {
      EXPECT_EQ(o.constraint, constraint) << sql << "\n-> " << o.message;
    }
  }

  // Reads the first column of the first row as text. A result without rows or columns gives an
  // empty string, which equals neither "0" nor "t", so a comparison with those values fails when
  // no row came back.
  std::string Scalar(const std::string& sql) {
    Rows r = conn_->Query(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }

  // The dates are SQL text and not plain strings: a caller passes '2026-01-01' with its quotes, or
  // the word NULL for an open end. Only Monday's minutes are set here, and tests that need another
  // weekday add it through With.
  Row Period(const std::string& employee, const std::string& starts, const std::string& ends) {
    return Row{"employment_period",
               {{"id", Id(next_++)},
                {"employee_id", employee},
                {"starts_on", starts},
                {"ends_on", ends},
                {"minutes_mon", "480"},
                {"created_at", "now()"},
                {"updated_at", "now()"}}};
  }

  // The frame 420..1140 is 720 minutes long, so the 480 minutes of a weekday fit with room to
  // spare and the row is accepted unless a test changes it. The cap and frame figures are the same
  // as those in Check.
  Row Agreement(const std::string& employee, const std::string& starts, const std::string& ends) {
    Row r{"flextime_agreement",
          {{"id", Id(next_++)},
           {"employee_id", employee},
           {"starts_on", starts},
           {"ends_on", ends},
           {"period_months", "12"},
           {"credit_cap_minutes", "600"},
           {"debit_cap_minutes", "300"},
           {"frame_starts_minutes", "420"},
           {"frame_ends_minutes", "1140"},
           {"whole_day_consumption", "false"},
           {"created_at", "now()"},
           {"updated_at", "now()"}}};
    for (const char* d : {"mon", "tue", "wed", "thu", "fri"}) r.values[std::string("fictitious_minutes_") + d] = "480";
    for (const char* d : {"sat", "sun"}) r.values[std::string("fictitious_minutes_") + d] = "0";
    return r;
  }

  // Month is a quoted date literal and is used for both the month column and starts_on. The
  // database works out the last day: '2026-01-01' plus one month minus one day gives 2026-01-31,
  // so month lengths need no handling here.
  Row Statement(const std::string& employee, const std::string& month) {
    Row r{"worktime_statement",
          {{"id", Id(next_++)},
           {"employee_id", employee},
           {"month", month},
           {"computed_at", "now()"},
           {"digest", "'d'"},
           {"starts_on", month},
           {"ends_on", "(" + month + "::date + interval '1 month' - interval '1 day')::date"},
           {"overtime_source", "'none'"},
           {"holidays_known", "true"},
           {"has_gap", "false"}}};
    // The minute totals start at zero, which keeps them consistent with each other and with the
    // overtime source 'none'.
    for (const char* c : {"target_minutes", "recorded_minutes", "difference_minutes", "overtime_opening_minutes",
                          "overtime_earned_minutes", "overtime_payout_minutes", "overtime_lieu_minutes",
                          "overtime_closing_minutes"}) {
      r.values[c] = "0";
    }
    return r;
  }

  // A complete, open check of one calendar year with caps 600 / 300.
  Row Check(const std::string& employee, int year = 2025) {
    // The year moves the agreement start and both period dates together. Tests that insert several
    // checks for one employee pass different years, because a second current check of the same
    // period is refused.
    const std::string y = std::to_string(year);
    // The starting values agree with each other: complete records go with zero incomplete days and
    // months and with a running forfeiture, and a zero balance goes with zero carried, excess and
    // over-debit minutes. Changing one of them alone is what triggers a rule in the tests below.
    Row r{"flextime_period_check",
          {{"id", Id(next_++)},
           {"employee_id", employee},
           {"agreement_starts_on", "'" + y + "-01-01'"},
           {"period_starts_on", "'" + y + "-01-01'"},
           {"period_ends_on", "'" + y + "-12-31'"},
           {"period_months", "12"},
           {"period_index", "0"},
           {"days_in_period", "365"},
           {"is_short_period", "false"},
           {"credit_cap_minutes", "600"},
           {"debit_cap_minutes", "300"},
           {"frame_starts_minutes", "420"},
           {"frame_ends_minutes", "1140"},
           {"whole_day_consumption", "false"},
           {"checked_by_id", employee},
           {"checked_at", "now()"},
           {"records_complete", "true"},
           {"incomplete_days", "0"},
           {"incomplete_months", "0"},
           {"forfeiture_running", "true"},
           {"normal_minutes", "0"},
           {"fictitious_minutes_sum", "0"},
           {"excluded_minutes", "0"},
           {"absence_minutes_credited", "0"},
           {"opening_balance_minutes", "0"},
           {"closing_balance_minutes", "0"},
           {"carried_minutes", "0"},
           {"excess_minutes", "0"},
           {"over_debit_minutes", "0"},
           {"average_week_minutes", "0"},
           {"average_allowed_minutes", "0"},
           {"average_breach", "false"},
           {"digest", "'d'"},
           {"payload", "'{}'"},
           {"created_at", "now()"}}};
    for (const char* d : {"mon", "tue", "wed", "thu", "fri"}) r.values[std::string("fictitious_minutes_") + d] = "480";
    for (const char* d : {"sat", "sun"}) r.values[std::string("fictitious_minutes_") + d] = "0";
    return r;
  }

  // Status is passed with its SQL quotes, like the dates. The tests below show 'draft', 'closed'
  // and 'superseded' being accepted and 'open' being refused.
  Row Settlement(const std::string& employee, const std::string& start, const std::string& end,
                 const std::string& status) {
    return Row{"time_settlement",
               {{"id", Id(next_++)},
                {"employee_id", employee},
                {"period_start", start},
                {"period_end", end},
                {"status", status},
                {"opening_balance_minutes", "0"},
                {"created_at", "now()"},
                {"updated_at", "now()"}}};
  }

  // Leaves out kind, approval and the absence times, so a plain day takes what the table supplies
  // for them. Tests on those columns add them with With.
  Row Day(const std::string& employee, const std::string& day) {
    return Row{"time_day",
               {{"id", Id(next_++)},
                {"employee_id", employee},
                {"day", day},
                {"created_at", "now()"},
                {"updated_at", "now()"}}};
  }

  // Members are destroyed in reverse order of declaration, so the connection object goes before
  // the database object it was opened on. Keep db_ above conn_.
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<Conn> conn_;
  // Both hold quoted id literals, ready to be joined into SQL. bob_ serves as the employee whose
  // rows must not be affected by alice_'s, or as a clean slate where alice_ already has a row.
  std::string alice_, bob_;
  // One counter serves the ids of every table. A builder advances it even when its row is refused
  // or never inserted, so numbers may be skipped but are not handed out twice within a test.
  int next_ = 1;
};

// Both tables follow the same rule, so one list of cases runs against each. The end date counts as
// part of the range and NULL means no end, so two rows that share a single day already overlap.
TEST_F(SchemaRules, EmploymentPeriodsAndAgreementsOfOneEmployeeNeverOverlap) {
  struct Case {
    const char* name;
    const char* starts;
    const char* ends;
    bool accepted;
  };
  // Against existing rows 2026-01-01..2026-03-31 and 2026-04-01..open.
  const Case cases[] = {
      {"before the first", "'2025-06-01'", "'2025-12-31'", true},
      {"ends on the first's start", "'2025-06-01'", "'2026-01-01'", false},
      {"starts on the first's end", "'2026-03-31'", "'2026-03-31'", false},
      {"second open end", "'2027-01-01'", "NULL", false},
      {"open end before the others", "'2025-01-01'", "NULL", false},
  };
  for (bool agreements : {false, true}) {
    // Hides the choice of table from the cases. It builds a new row with a new id on each call, so
    // a refusal cannot come from a repeated primary key.
    auto make = [&](const std::string& e, const std::string& s, const std::string& t) {
      return agreements ? Agreement(e, s, t) : Period(e, s, t);
    };
    const char* constraint = agreements ? "flextime_agreement_no_overlap_ck" : "employment_period_no_overlap_ck";
    // The two base rows meet without a gap: one ends on 2026-03-31 and the next starts on
    // 2026-04-01. That both are accepted shows that adjacent ranges do not count as overlapping.
    Must(make(alice_, "'2026-01-01'", "'2026-03-31'").Insert());
    Must(make(alice_, "'2026-04-01'", "NULL").Insert());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(constraint) + ": " + c.name);
      // For example, 2025-06-01..2026-01-01 shares only the day 2026-01-01 with the first base row
      // and is still refused. An accepted case passes empty strings, which Expect reads as
      // success.
      Expect(make(alice_, c.starts, c.ends).Insert(), c.accepted ? "" : kExclusion, c.accepted ? "" : constraint);
      // Another employee's rows never conflict.
      Expect(make(bob_, c.starts, c.ends).Insert(), "");
      // Removes the row an accepted case added and keeps the base rows, whose starts 2026-01-01
      // and 2026-04-01 sit on the bounds and not beyond them. The row built here only supplies the
      // table name, so its empty dates never reach the database.
      Must("DELETE FROM " + make(alice_, "", "").table + " WHERE starts_on < '2026-01-01' OR starts_on > '2026-04-01'");
      // bob_ has no base rows, so everything of his goes. Otherwise his row 2025-06-01..2025-12-31
      // from the first case would collide with 2025-06-01..2026-01-01 in the second, and the
      // insert expected to succeed would fail.
      Must("DELETE FROM " + make(bob_, "", "").table + " WHERE employee_id = " + bob_);
    }
    // An end before the start is refused by the column check.
    Expect(make(alice_, "'2028-02-01'", "'2028-01-31'").Insert(), kCheck);
  }
}

// A day has 24 * 60 = 1440 minutes. Three tables hold minutes per day, and each is probed on both
// sides of the limit: 1440 is accepted and 1441 refused.
TEST_F(SchemaRules, NoDayHoldsMoreThan1440Minutes) {
  Row p = Period(alice_, "'2026-01-01'", "NULL");
  Must(p.Insert());
  // The id is kept because the week and day rows below hang on this period. It already carries its
  // quotes.
  const std::string period = p.values["id"];
  Expect(Period(bob_, "'2026-01-01'", "NULL").With({{"minutes_sun", "1441"}}).Insert(), kCheck,
         "employment_period_minutes_max_ck");
  // The lower bound is tested by state alone, since no constraint name is pinned for it.
  Expect(Period(bob_, "'2026-01-01'", "NULL").With({{"minutes_wed", "-1"}}).Insert(), kCheck);
  // bob_ has no stored period up to here, because the refused inserts left nothing behind. This
  // open-ended row would block any further period for him from 2026 on.
  Expect(Period(bob_, "'2026-01-01'", "NULL").With({{"minutes_sun", "1440"}}).Insert(), "");

  // A base row that is not inserted as it stands. With returns a changed copy, so the values tried
  // in one line do not leak into the next.
  Row week{"employment_period_cycle_week", {{"id", Id(next_++)}, {"employment_period_id", period}, {"sort_order", "1"}}};
  Expect(week.With({{"minutes_mon", "1441"}}).Insert(), kCheck, "employment_period_cycle_week_minutes_max_ck");
  Expect(week.With({{"sort_order", "0"}}).Insert(), kCheck);
  // Reuses the id of the two attempts before it. That works because a refused insert stores
  // nothing.
  Expect(week.With({{"minutes_mon", "1440"}}).Insert(), "");
  // Only the id is new, while period and sort order 1 repeat the accepted row. The refusal must
  // therefore come from the named unique rule and not from the primary key.
  Expect(week.With({{"id", Id(next_++)}}).Insert(), kUnique, "employment_period_cycle_week_uq");

  Row day{"employment_period_recorded_day",
          {{"id", Id(next_++)}, {"employment_period_id", period}, {"day", "'2026-02-01'"}}};
  Expect(day.With({{"minutes", "1441"}}).Insert(), kCheck, "employment_period_recorded_day_minutes_max_ck");
  Expect(day.With({{"minutes", "1440"}}).Insert(), "");
  // 60 minutes is within the limit, so the repeated date within the same period is the only thing
  // wrong with this row.
  Expect(day.With({{"id", Id(next_++)}, {"minutes", "60"}}).Insert(), kUnique, "employment_period_recorded_day_uq");

  // Deleting the employee removes periods, weeks, days and agreements.
  Must(Agreement(alice_, "'2026-01-01'", "NULL").Insert());
  Must("DELETE FROM employee WHERE id = " + alice_);
  // Counts cannot be negative, so a sum of zero means each of them is zero. The first two filter
  // by alice_ because bob_'s period is still there; the weeks and days need no filter because only
  // her period had any.
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM employment_period WHERE employee_id = " + alice_ +
                   ") + (SELECT count(*) FROM flextime_agreement WHERE employee_id = " + alice_ +
                   ") + (SELECT count(*) FROM employment_period_cycle_week)"
                   " + (SELECT count(*) FROM employment_period_recorded_day)"),
            "0");
}

// Each pair of columns goes through four inserts: the first column alone, the second alone, both,
// and neither. The first two must be refused by the pair's own constraint and the last two
// accepted.
TEST_F(SchemaRules, PairedColumnsAreBothNullOrBothSet) {
  Row profile{"leave_profile",
              {{"id", Id(next_++)}, {"employee_id", alice_}, {"country", "'at'"}, {"created_at", "now()"},
               {"updated_at", "now()"}}};
  // alice_'s profile is the parent of the absence, carryover and notice rows below. The pairs on
  // the profile itself use bob_, since an employee can have only one profile.
  Must(profile.Insert());
  const std::string pid = profile.values["id"];
  Row statement = Statement(alice_, "'2026-01-01'");
  Must(statement.Insert());

  // The base is a row that is valid with both columns left out, a and b are the column names with
  // a value for each, and constraint is the name expected when just one of them is set.
  struct Pair {
    Row base;
    std::string a, a_value, b, b_value, constraint;
  };
  // The pairing is about being set, not about the value: the supplement pair with true and false
  // is accepted, so false counts as set. The child rows lack an id and a sort order here because
  // row fills them in for each insert.
  const std::vector<Pair> pairs = {
      {Period(bob_, "'2026-01-01'", "NULL"), "agreed_weeks_num", "5", "agreed_weeks_den", "1",
       "employment_period_agreed_weeks_ck"},
      {Period(bob_, "'2026-01-01'", "NULL"), "supplement_stated_in_contract", "true",
       "supplement_stated_on_every_payslip", "false", "employment_period_supplement_ck"},
      {profile.With({{"employee_id", bob_}}), "calendar_switch_on", "'2026-01-01'", "calendar_switch_basis", "'kv'",
       "leave_profile_calendar_switch_ck"},
      {profile.With({{"employee_id", bob_}}), "exit_on", "'2026-06-30'", "exit_kind", "'tod'",
       "leave_profile_exit_ck"},
      {profile.With({{"employee_id", bob_}}), "agreement_base_days_num", "25", "agreement_base_days_den", "1",
       "leave_profile_agreement_base_days_ck"},
      {profile.With({{"employee_id", bob_}}), "agreement_zusatzurlaub_days_num", "5",
       "agreement_zusatzurlaub_days_den", "2", "leave_profile_agreement_zusatzurlaub_ck"},
      {profile.With({{"employee_id", bob_}}), "agreement_max_carryover_weeks_num", "1",
       "agreement_max_carryover_weeks_den", "2", "leave_profile_agreement_max_carryover_ck"},
      {Row{"leave_absence", {{"leave_profile_id", pid}, {"starts_on", "'2026-02-01'"}, {"reason", "'illness'"}}},
       "evidence_sha256", "'ab'", "evidence_filename", "'a.pdf'", "leave_absence_evidence_file_ck"},
      {Row{"leave_carryover", {{"leave_profile_id", pid}, {"leave_year_starts_on", "'2026-01-01'"},
                               {"reason", "'not-applicable'"}}},
       "weeks_num", "1", "weeks_den", "2", "leave_carryover_weeks_ck"},
      {Row{"leave_carryover", {{"leave_profile_id", pid}, {"leave_year_starts_on", "'2026-01-01'"},
                               {"reason", "'not-applicable'"}}},
       "days_num", "1", "days_den", "2", "leave_carryover_days_ck"},
      {Row{"leave_carryover", {{"leave_profile_id", pid}, {"leave_year_starts_on", "'2026-01-01'"},
                               {"reason", "'not-applicable'"}}},
       "minutes_num", "1", "minutes_den", "2", "leave_carryover_minutes_ck"},
      {Row{"leave_notice", {{"leave_profile_id", pid}, {"leave_year_starts_on", "'2026-01-01'"},
                            {"notified_on", "'2026-02-01'"}}},
       "balance_stated_weeks_num", "1", "balance_stated_weeks_den", "2", "leave_notice_weeks_ck"},
      {Row{"leave_notice", {{"leave_profile_id", pid}, {"leave_year_starts_on", "'2026-01-01'"},
                            {"notified_on", "'2026-02-01'"}}},
       "balance_stated_days_num", "1", "balance_stated_days_den", "2", "leave_notice_days_ck"},
      {Row{"leave_notice", {{"leave_profile_id", pid}, {"leave_year_starts_on", "'2026-01-01'"},
                            {"notified_on", "'2026-02-01'"}}},
       "delivery_evidence_sha256", "'ab'", "delivery_evidence_filename", "'a.pdf'",
       "leave_notice_delivery_evidence_file_ck"},
      {Row{"worktime_statement_contract",
           {{"worktime_statement_id", statement.values["id"]}, {"starts_on", "'2026-01-01'"},
            {"ends_on", "'2026-01-31'"}, {"minutes_mon", "0"}, {"minutes_tue", "0"}, {"minutes_wed", "0"},
            {"minutes_thu", "0"}, {"minutes_fri", "0"}, {"minutes_sat", "0"}, {"minutes_sun", "0"},
            {"reference_minutes_per_week", "0"}, {"workload_percent", "100"}, {"hours_deduction_agreed", "false"},
            {"reduction", "'not-applicable'"}}},
       "supplement_stated_in_contract", "true", "supplement_stated_on_every_payslip", "true",
       "worktime_statement_contract_supplement_ck"},
  };
  // Runs on across all pairs, so the sort orders and years derived from it never repeat within
  // this test.
  int order = 0;
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.constraint);
    // Completes a base row for one insert. It works on the copy that With returns, so p.base stays
    // the same for all four attempts.
    auto row = [&](std::map<std::string, std::string> v) {
      Row r = p.base.With(v);
      r.values["id"] = Id(next_++);
      // The child tables of a profile take a sort order, and leave_profile itself does not get one
      // although its name has the same prefix.
      if (r.table.starts_with("leave_") && r.table != "leave_profile") r.values["sort_order"] = std::to_string(order++);
      if (r.table == "worktime_statement_contract") r.values["sort_order"] = std::to_string(order++);
      // The base period starts in 2026 and has no end, so two of them for bob_ would overlap. Each
      // attempt is moved to a single day in a year of its own instead: the first pair uses 1
      // January of 2030 to 2033 and the second that of 2034 to 2037.
      if (r.table == "employment_period") r.values["starts_on"] = "'" + std::to_string(2030 + order++) + "-01-01'";
      // Must follow the line above, because it copies the start date set there.
      if (r.table == "employment_period") r.values["ends_on"] = r.values["starts_on"];
      return r;
    };
    Expect(row({{p.a, p.a_value}}).Insert(), kCheck, p.constraint);
    Expect(row({{p.b, p.b_value}}).Insert(), kCheck, p.constraint);
    // This row is stored and stays, unlike the two refused ones before it. That is why the profile
    // case has to clear up before its next insert.
    Expect(row({{p.a, p.a_value}, {p.b, p.b_value}}).Insert(), "");
    // Without this delete the next insert would break the rule of one profile per employee and
    // hide the result of the pairing check.
    if (p.base.table == "leave_profile") Must("DELETE FROM leave_profile WHERE employee_id = " + bob_);
    Expect(row({}).Insert(), "");
    if (p.base.table == "leave_profile") Must("DELETE FROM leave_profile WHERE employee_id = " + bob_);
  }
  // Denominators are positive where they are set.
  Expect(Period(bob_, "'2040-01-01'", "'2040-01-01'").With({{"agreed_weeks_num", "1"}, {"agreed_weeks_den", "0"}})
             .Insert(),
         kCheck);
  // One profile per employee; deleting it removes its records.
  Expect(profile.With({{"id", Id(next_++)}}).Insert(), kUnique, "leave_profile_employee_id_uq");
  // The loop has left 14 rows under this profile: two for the one absence pair, six for the three
  // carryover pairs and six for the three notice pairs. The sum below can be zero only if the
  // delete reaches all three tables.
  Must("DELETE FROM leave_profile WHERE id = " + pid);
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM leave_absence) + (SELECT count(*) FROM leave_carryover) + "
                   "(SELECT count(*) FROM leave_notice)"),
            "0");
}

// Three tables repeat the same frame and fictitious-day rules under their own constraint names.
// The 11 variants run against each of them, 33 inserts in all.
TEST_F(SchemaRules, FlextimeFrameAndFictitiousDays) {
  Must(Period(alice_, "'2026-01-01'", "NULL").Insert());
  Row statement = Statement(alice_, "'2026-01-01'");
  Must(statement.Insert());
  // Besides a suffix or an empty string, failing can be "-", which means that the row must break a
  // check but the name of the check is not compared.
  struct Variant {
    const char* name;
    std::map<std::string, std::string> values;
    std::string failing;  // suffix of the constraint; empty: accepted
  };
  // A day above 360 minutes needs 30 minutes more in the frame. In 420..1140, 720 minutes long,
  // 690 + 30 = 720 fits and 691 + 30 = 721 does not. 361 + 30 = 391 fails in a frame of 390 and
  // passes in one of 391, while 360 fits a frame of 360. The variants with these shorter frames
  // set the other weekdays to zero, since the usual 480 would not fit.
  const Variant variants[] = {
      // A frame of no length cannot hold a fictitious day either, so the
      // frame rule is never the only one that fails.
      {"frame 480..480", {{"frame_starts_minutes", "480"}, {"frame_ends_minutes", "480"}}, "-"},
      {"frame ends before it starts", {{"frame_starts_minutes", "600"}, {"frame_ends_minutes", "500"}}, "-"},
      {"all-zero week",
       {{"fictitious_minutes_mon", "0"}, {"fictitious_minutes_tue", "0"}, {"fictitious_minutes_wed", "0"},
        {"fictitious_minutes_thu", "0"}, {"fictitious_minutes_fri", "0"}},
       "fictitious_week_ck"},
      {"690 plus break fills 420..1140", {{"fictitious_minutes_sat", "690"}}, ""},
      {"691 plus break exceeds 420..1140", {{"fictitious_minutes_sat", "691"}}, "fictitious_fits_frame_ck"},
      {"360 needs no break", {{"frame_starts_minutes", "0"}, {"frame_ends_minutes", "360"},
                              {"fictitious_minutes_mon", "360"}, {"fictitious_minutes_tue", "0"},
                              {"fictitious_minutes_wed", "0"}, {"fictitious_minutes_thu", "0"},
                              {"fictitious_minutes_fri", "0"}}, ""},
      {"361 needs its break", {{"frame_starts_minutes", "0"}, {"frame_ends_minutes", "390"},
                               {"fictitious_minutes_mon", "361"}, {"fictitious_minutes_tue", "0"},
                               {"fictitious_minutes_wed", "0"}, {"fictitious_minutes_thu", "0"},
                               {"fictitious_minutes_fri", "0"}}, "fictitious_fits_frame_ck"},
      {"361 with its break fits", {{"frame_starts_minutes", "0"}, {"frame_ends_minutes", "391"},
                                   {"fictitious_minutes_mon", "361"}, {"fictitious_minutes_tue", "0"},
                                   {"fictitious_minutes_wed", "0"}, {"fictitious_minutes_thu", "0"},
                                   {"fictitious_minutes_fri", "0"}}, ""},
      {"frame end 1440", {{"frame_ends_minutes", "1440"}}, "-"},
      {"period of 61 months", {{"period_months", "61"}}, "-"},
      {"credit cap above 360000", {{"credit_cap_minutes", "360001"}}, "-"},
  };
  // Counts across all three tables and is not reset, so the years and sort orders made from it
  // differ for every insert.
  int n = 0;
  for (const char* table : {"flextime_agreement", "worktime_statement_agreement", "flextime_period_check"}) {
    for (const auto& v : variants) {
      SCOPED_TRACE(std::string(table) + ": " + v.name);
      Row base;
      if (std::string(table) == "flextime_agreement") {
        // Each agreement gets a calendar year of its own from 2030 on. The accepted ones stay in
        // the table, and a shared year would fail the overlap rule instead of the rule under test.
        base = Agreement(alice_, "'" + std::to_string(2030 + n) + "-01-01'", "'" + std::to_string(2030 + n) + "-12-31'");
      } else if (std::string(table) == "flextime_period_check") {
        // Here too the separate year matters, because a second current check of the same period
        // would be refused as a duplicate.
        base = Check(alice_, 2030 + n);
      } else {
        // The statement's copy has the figures of an agreement but belongs to a statement. An
        // Agreement row is therefore renamed, loses the employee and the two timestamps, and gains
        // the statement's id and a sort order.
        base = Agreement(alice_, "'2026-01-01'", "'2026-01-31'");
        base.table = table;
        for (const char* c : {"employee_id", "created_at", "updated_at"}) base.values.erase(c);
        base.values["worktime_statement_id"] = statement.values["id"];
        base.values["sort_order"] = std::to_string(n);
      }
      ++n;
      if (v.failing.empty()) {
        Expect(base.With(v.values).Insert(), "");
      } else if (v.failing == "-") {
        // Only the state is checked here. The frame 480..480, for example, breaks the frame rule
        // and also cannot hold the 480-minute days, so more than one constraint could be reported.
        Expect(base.With(v.values).Insert(), kCheck);
      } else {
        // The three tables name their constraints alike, so "fictitious_week_ck" becomes
        // "flextime_agreement_fictitious_week_ck" for the first one.
        Expect(base.With(v.values).Insert(), kCheck, std::string(table) + "_" + v.failing);
      }
    }
  }
}

// With caps of 600 credit and 300 debit, the carried balance is the closing balance limited to
// -300..600. What lies above is the excess and what lies below is the over-debit: 750 gives 600,
// 150 and 0, and -420 gives -300, 0 and 120.
TEST_F(SchemaRules, StatementFlextimeClosingIsClampedToTheCaps) {
  Must(Period(alice_, "'2026-01-01'", "NULL").Insert());
  // The columns that describe a period as a whole. A statement may carry none of them, or all of
  // them without closing figures; the first two cases accept both.
  const std::map<std::string, std::string> period = {
      {"flextime_period_starts_on", "'2026-01-01'"}, {"flextime_period_ends_on", "'2026-12-31'"},
      {"flextime_period_months", "12"}, {"flextime_credit_cap_minutes", "600"},
      {"flextime_debit_cap_minutes", "300"}};
  // Builds the closing figures as one group, because they are valid only together and only with a
  // settling day inside the period.
  auto closing = [](const char* on, const char* balance, const char* carried, const char* excess,
                    const char* over) {
    return std::map<std::string, std::string>{{"flextime_settled_on", on},
                                              {"flextime_closing_balance_minutes", balance},
                                              {"flextime_carried_minutes", carried},
                                              {"flextime_excess_minutes", excess},
                                              {"flextime_over_debit_minutes", over}};
  };
  struct Case {
    const char* name;
    bool with_period;
    std::map<std::string, std::string> values;
    bool accepted;
  };
  // The refused cases each disturb one link of the rule: a figure that does not follow from the
  // clamp, a settling day outside the period, figures without a settling day or without a period,
  // and a period that lacks a cap or ends before it starts.
  const std::vector<Case> cases = {
      {"no period at all", false, {}, true},
      {"period without figures", true, {}, true},
      {"credit above the cap", true, closing("'2026-12-31'", "750", "600", "150", "0"), true},
      {"debit beyond the cap", true, closing("'2026-12-31'", "-420", "-300", "0", "120"), true},
      {"within the caps", true, closing("'2026-12-31'", "-100", "-100", "0", "0"), true},
      {"carried not clamped", true, closing("'2026-12-31'", "750", "750", "0", "0"), false},
      {"excess missing", true, closing("'2026-12-31'", "750", "600", "0", "0"), false},
      {"over-debit wrong", true, closing("'2026-12-31'", "-420", "-300", "0", "119"), false},
      {"settled outside the period", true, closing("'2027-01-01'", "0", "0", "0", "0"), false},
      {"settled without a period", false, closing("'2026-12-31'", "0", "0", "0", "0"), false},
      {"figures without a settling day", true, {{"flextime_closing_balance_minutes", "10"},
                                                {"flextime_carried_minutes", "10"}}, false},
      {"excluded minutes without a period", false, {{"flextime_month_excluded_minutes", "5"}}, false},
      {"findings without a period", false, {{"flextime_month_findings", "'daily:700:600'"}}, false},
      {"period without caps", true, {{"flextime_debit_cap_minutes", ""}}, false},
      {"period ends before it starts", true, {{"flextime_period_ends_on", "'2025-12-31'"}}, false},
  };
  int month = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char m[32];
    // Gives each statement a month of its own. The counter 1 gives 2026-02-01, 12 gives 2027-01-01
    // because 12 / 12 adds a year and 12 % 12 + 1 is 1, and 15, the last one, gives 2027-04-01.
    std::snprintf(m, sizeof m, "'%04d-%02d-01'", 2026 + month / 12, month % 12 + 1);
    ++month;
    Row r = Statement(alice_, m);
    // The period goes in first so that the case's values can override it, as the case with the
    // period end 2025-12-31 does.
    if (c.with_period) r = r.With(period);
    Expect(r.With(c.values).Insert(), c.accepted ? "" : kCheck, c.accepted ? "" : "worktime_statement_flextime_ck");
  }
  // The same clamp on the period checks.
  Must(Settlement(alice_, "'2025-01-01'", "'2025-12-31'", "'closed'").Insert());
  // Check starts these columns at zero, so a row names only what differs. The last one is refused
  // because carrying -300 out of -420 leaves 120 over-debit minutes, and that column is still
  // zero.
  const std::vector<std::pair<std::map<std::string, std::string>, bool>> checks = {
      {{{"closing_balance_minutes", "750"}, {"carried_minutes", "600"}, {"excess_minutes", "150"}}, true},
      {{{"closing_balance_minutes", "-420"}, {"carried_minutes", "-300"}, {"over_debit_minutes", "120"}}, true},
      {{{"closing_balance_minutes", "750"}, {"carried_minutes", "750"}}, false},
      {{{"closing_balance_minutes", "-420"}, {"carried_minutes", "-300"}}, false},
  };
  int year = 2030;
  // A new year per row keeps the accepted checks from colliding with each other as current checks
  // of one period.
  for (const auto& [values, accepted] : checks) {
    Expect(Check(alice_, year++).With(values).Insert(),
           accepted ? "" : kCheck, accepted ? "" : "flextime_period_check_balance_ck");
  }
}

// A disposition records what was decided about the excess or the over-debit of a check. The rules
// tie together its amount, its decider and time, the settlement of a payout and the reason for a
// lapse.
TEST_F(SchemaRules, PeriodCheckDispositionAndRecords) {
  Row settlement = Settlement(alice_, "'2025-01-01'", "'2025-12-31'", "'closed'");
  Must(settlement.Insert());
  // The settlement that the payout cases name. The accepted payouts remain stored, and the
  // deletion attempted at the end of the test relies on that.
  const std::string sid = settlement.values["id"];
  // Excess 150, over-debit 0.
  const std::map<std::string, std::string> excess = {
      {"closing_balance_minutes", "750"}, {"carried_minutes", "600"}, {"excess_minutes", "150"}};
  // Over-debit 120, excess 0.
  const std::map<std::string, std::string> debt = {
      {"closing_balance_minutes", "-420"}, {"carried_minutes", "-300"}, {"over_debit_minutes", "120"}};
  // Sets the four columns that make a decision complete. The settlement or reason that some
  // dispositions also need is left to the case, so that cases can omit it.
  auto decided = [&](const char* disposition, const char* minutes) {
    return std::map<std::string, std::string>{{"disposition", disposition},
                                              {"disposition_minutes", minutes},
                                              {"disposition_by_id", alice_},
                                              {"disposition_at", "now()"}};
  };
  // The maps in values are applied from left to right, and a later one overrides an earlier one.
  // The case without a time depends on this: it blanks disposition_at after decided has set it.
  struct Case {
    const char* name;
    std::vector<std::map<std::string, std::string>> values;
    const char* constraint;  // "" accepted
  };
  // A payout is measured against the excess alone: 1 and 150 pass for an excess of 150, 0 and 151
  // fail, and 100 fails for a debt although its over-debit is 120. A lapse of the debt may reach
  // 120 but not 121, and needs a reason that is more than blanks.
  const std::vector<Case> cases = {
      {"open", {excess}, ""},
      {"open with minutes", {excess, {{"disposition_minutes", "1"}}}, "flextime_period_check_disposition_ck"},
      {"open with a decider", {excess, {{"disposition_by_id", alice_}}}, "flextime_period_check_disposition_ck"},
      {"payout of the whole excess", {excess, decided("'payout'", "150"), {{"disposition_settlement_id", sid}}}, ""},
      {"payout of one minute", {excess, decided("'payout'", "1"), {{"disposition_settlement_id", sid}}}, ""},
      {"payout above the excess", {excess, decided("'payout'", "151"), {{"disposition_settlement_id", sid}}},
       "flextime_period_check_disposed_amount_ck"},
      {"payout of zero", {excess, decided("'payout'", "0"), {{"disposition_settlement_id", sid}}},
       "flextime_period_check_disposed_amount_ck"},
      {"payout without settlement", {excess, decided("'payout'", "100")}, "flextime_period_check_payout_ck"},
      {"payout of a debt", {debt, decided("'payout'", "100"), {{"disposition_settlement_id", sid}}},
       "flextime_period_check_disposed_amount_ck"},
      {"decision without a time", {excess, decided("'lapsed'", "100"), {{"disposition_at", ""}},
                                   {{"disposition_reason", "'agreed'"}}},
       "flextime_period_check_disposition_ck"},
      {"lapsed debt", {debt, decided("'lapsed'", "120"), {{"disposition_reason", "'agreed'"}}}, ""},
      {"lapsed above the debt", {debt, decided("'lapsed'", "121"), {{"disposition_reason", "'agreed'"}}},
       "flextime_period_check_disposed_amount_ck"},
      {"lapsed with a settlement",
       {debt, decided("'lapsed'", "120"), {{"disposition_reason", "'agreed'"}, {"disposition_settlement_id", sid}}},
       "flextime_period_check_payout_ck"},
      {"lapsed with blank reason", {debt, decided("'lapsed'", "120"), {{"disposition_reason", "'   '"}}},
       "flextime_period_check_lapsed_ck"},
      {"lapsed without reason", {debt, decided("'lapsed'", "120")}, "flextime_period_check_lapsed_ck"},
      {"carried by agreement", {excess, decided("'carried_by_agreement'", "150")}, ""},
      {"short without reason", {{{"is_short_period", "true"}}}, "flextime_period_check_short_ck"},
      {"short with reason", {{{"is_short_period", "true"}, {"short_reason", "'agreement_ended'"}}}, ""},
      {"reason without short", {{{"short_reason", "'employment_ended'"}}}, "flextime_period_check_short_ck"},
      {"complete with an incomplete day", {{{"incomplete_days", "1"}}}, "flextime_period_check_records_ck"},
      {"incomplete, forfeiture suspended",
       {{{"incomplete_months", "1"}, {"records_complete", "false"}, {"forfeiture_running", "false"},
         {"forfeiture_suspended_reason", "'records_incomplete'"}}},
       ""},
      {"incomplete but forfeiture running",
       {{{"incomplete_months", "1"}, {"records_complete", "false"}}}, "flextime_period_check_forfeiture_ck"},
      {"running with a suspension reason", {{{"forfeiture_suspended_reason", "'records_incomplete'"}}},
       "flextime_period_check_forfeiture_ck"},
      {"payload array", {{{"payload", "'[]'"}}}, "-"},
  };
  // Each case has its own period, so the accepted checks that stay in the table do not block later
  // ones.
  int year = 2030;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Row r = Check(alice_, year++);
    for (const auto& v : c.values) r = r.With(v);
    // Turned into a std::string so that the comparison with "-" is by content and not by pointer.
    std::string constraint = c.constraint;
    // An empty entry expects success, "-" expects a check violation under any name, and anything
    // else must match the constraint exactly.
    Expect(r.Insert(), constraint.empty() ? "" : kCheck, constraint == "-" ? "" : constraint);
  }
  // A settlement that a payout refers to cannot be deleted.
  Expect("DELETE FROM time_settlement WHERE id = " + sid, kForeignKey);
}

// Only one check per period may be current, meaning without superseded_by_id. The old check must
// therefore be marked before its successor is inserted, and the mark then names a row that does
// not exist yet. This works because the foreign key is checked at commit.
TEST_F(SchemaRules, SupersededByIsCheckedAtCommit) {
  Row first = Check(alice_);
  Must(first.Insert());
  // Covers the same employee and year as the first check. Naming the check it supersedes is not
  // enough to get it in; the old row itself must carry the mark.
  Row second = Check(alice_).With({{"supersedes_id", first.values["id"]}});
  // A second current check of the same period is refused.
  Expect(second.Insert(), kUnique, "flextime_period_check_period_uq");
  // Superseding marks the old check before the new one exists.
  Must("BEGIN; UPDATE flextime_period_check SET superseded_by_id = " + second.values["id"] +
       " WHERE id = " + first.values["id"] + "; " + second.Insert() + "; COMMIT");
  // Of the two stored checks only the second is current now, as the first one points to it.
  EXPECT_EQ(Scalar("SELECT count(*) FROM flextime_period_check WHERE superseded_by_id IS NULL"), "1");
  // A mark naming a check that never arrives fails at commit, not before.
  Must("BEGIN");
  // The test's counter stays far below 9999, so no check has this id. The statement itself must
  // still succeed, which is why an empty state is passed.
  Expect("UPDATE flextime_period_check SET superseded_by_id = " + Id(9999) + " WHERE id = " + second.values["id"], "");
  Expect("COMMIT", kForeignKey);
  // The failed commit has undone the update, so the check is current again and the connection can
  // go on being used.
  EXPECT_EQ(Scalar("SELECT superseded_by_id IS NULL FROM flextime_period_check WHERE id = " + second.values["id"]),
            "t");
  // Month rows go with the check; a deleted release only clears their link.
  Row release{"worktime_statement_release",
              {{"id", Id(next_++)}, {"employee_id", alice_}, {"month", "'2025-01-01'"}, {"digest", "'d'"},
               {"payload", "'{}'"}, {"released_at", "now()"}}};
  Must(release.Insert());
  // The accepted release has an object as payload, and an array in its place is refused.
  Expect(release.With({{"id", Id(next_++)}, {"payload", "'[]'"}}).Insert(), kCheck);
  Row month{"flextime_period_check_month",
            {{"id", Id(next_++)}, {"flextime_period_check_id", second.values["id"]}, {"month", "'2025-01-01'"},
             {"worktime_statement_release_id", release.values["id"]}, {"digest", "'d'"}, {"created_at", "now()"}}};
  Must(month.Insert());
  // The month column takes only the first day of a month, so the 15th is refused. The check and
  // the release it names both exist and are not the cause.
  Expect(month.With({{"id", Id(next_++)}, {"month", "'2025-02-15'"}}).Insert(), kCheck);
  Must("DELETE FROM worktime_statement_release WHERE id = " + release.values["id"]);
  // The row itself has to survive for this to read "t"; had it been deleted, Scalar would return
  // an empty string.
  EXPECT_EQ(Scalar("SELECT worktime_statement_release_id IS NULL FROM flextime_period_check_month"), "t");
  // Removes both checks in one statement, although each points to the other.
  Must("DELETE FROM flextime_period_check");
  EXPECT_EQ(Scalar("SELECT count(*) FROM flextime_period_check_month"), "0");
}

TEST_F(SchemaRules, ClosedSettlementFreezesItsDays) {
  // Days recorded before the settlement closes.
  Row inside = Day(alice_, "'2026-01-10'");
  Row outside = Day(alice_, "'2026-02-10'");
  Must(inside.Insert());
  Must(outside.Insert());
  // Closing does not object to the day 2026-01-10 that already lies in the period. The freeze acts
  // on later writes to time_day.
  Row closed = Settlement(alice_, "'2026-01-01'", "'2026-01-31'", "'closed'");
  Must(closed.Insert());
  // The message names the refused day first and then the bounds of the settlement. It is compared
  // word for word, so a change to the wording in the database has to be made here too.
  const std::string want = "day 2026-01-15 is settled in the settlement for 2026-01-01 to 2026-01-31";

  // Uses Run instead of Expect because the message text is compared as well as state and
  // constraint.
  Outcome o = conn_->Run(Day(alice_, "'2026-01-15'").Insert());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.state, kCheck);
  EXPECT_EQ(o.constraint, "time_day_settled_ck");
  EXPECT_EQ(o.message, want);
  // Both ends of the period are frozen; the days around it and other
  // employees are not.
  Expect(Day(alice_, "'2026-01-01'").Insert(), kCheck, "time_day_settled_ck");
  Expect(Day(alice_, "'2026-01-31'").Insert(), kCheck, "time_day_settled_ck");
  Expect(Day(alice_, "'2025-12-31'").Insert(), "");
  Expect(Day(alice_, "'2026-02-01'").Insert(), "");
  Expect(Day(bob_, "'2026-01-15'").Insert(), "");

  // Moving a day into the period, or to the employee of the period, fires.
  o = conn_->Run("UPDATE time_day SET day = '2026-01-15' WHERE id = " + outside.values["id"]);
  // The day moved here is the one from 2026-02-10. The date in the message is the new one,
  // 2026-01-15, and not the one the row had before.
  EXPECT_EQ(o.constraint, "time_day_settled_ck");
  EXPECT_EQ(o.message, want);
  // bob_ has a single day, 2026-01-15, which was fine for him. Handing it to alice_ puts it inside
  // her closed period.
  Expect("UPDATE time_day SET employee_id = " + alice_ + " WHERE employee_id = " + bob_, kCheck,
         "time_day_settled_ck");
  // Naming the column fires even when the value stays the same.
  Expect("UPDATE time_day SET day = day WHERE id = " + inside.values["id"], kCheck, "time_day_settled_ck");
  // The same holds for the employee column, so an update that writes back unchanged values to
  // either of these columns is refused for a frozen day. Code that updates a settled day has to
  // leave both out of its SET list.
  Expect("UPDATE time_day SET employee_id = employee_id WHERE id = " + inside.values["id"], kCheck,
         "time_day_settled_ck");
  // Moving a day out of the period is not the trigger's business.
  Expect("UPDATE time_day SET day = '2026-02-20' WHERE id = " + outside.values["id"], "");
  // Stamping, approving, noting and deleting days of the period do not fire.
  Expect("UPDATE time_day SET settled_in_id = " + closed.values["id"] + " WHERE id = " + inside.values["id"], "");
  // None of these columns decides which employee or date the row belongs to, so the update passes
  // although the day is frozen.
  Expect("UPDATE time_day SET approval = 'requested', note = 'x', updated_at = now() WHERE id = " +
             inside.values["id"],
         "");
  // Deleting means setting deleted_at here; the row stays in the table.
  Expect("UPDATE time_day SET settled_in_id = NULL, deleted_at = now() WHERE id = " + inside.values["id"], "");

  // A draft or superseded settlement does not freeze anything.
  Must("UPDATE time_settlement SET status = 'superseded' WHERE id = " + closed.values["id"]);
  // The same date was refused above while the settlement was closed. The other attempts to put a
  // day of alice_ on it failed, so no duplicate stands in the way either.
  Expect(Day(alice_, "'2026-01-15'").Insert(), "");
  Row draft = Settlement(alice_, "'2026-03-01'", "'2026-03-31'", "'draft'");
  Must(draft.Insert());
  Expect(Day(alice_, "'2026-03-15'").Insert(), "");
}

// Both ends of a settlement count as part of it. Closed settlements take part in the rule, and so
// do drafts that correct nothing; superseded ones do not.
TEST_F(SchemaRules, LiveSettlementsOfOneEmployeeNeverOverlap) {
  Row closed = Settlement(alice_, "'2026-01-01'", "'2026-01-31'", "'closed'");
  Must(closed.Insert());
  // Shares just the day 2026-01-31 with the closed settlement, which is enough to be refused.
  Expect(Settlement(alice_, "'2026-01-31'", "'2026-02-28'", "'closed'").Insert(), kExclusion,
         "time_settlement_no_overlap_ck");
  // A draft without supersedes_id is held to the rule as well, here because of the shared day
  // 2026-01-01.
  Expect(Settlement(alice_, "'2025-12-01'", "'2026-01-01'", "'draft'").Insert(), kExclusion,
         "time_settlement_no_overlap_ck");
  // Starts on the day after the closed one ends, so there is no shared day.
  Expect(Settlement(alice_, "'2026-02-01'", "'2026-02-28'", "'draft'").Insert(), "");
  Expect(Settlement(bob_, "'2026-01-01'", "'2026-01-31'", "'closed'").Insert(), "");
  Expect(Settlement(alice_, "'2026-04-02'", "'2026-04-01'", "'draft'").Insert(), kCheck);
  // May is free for this employee, so the refusal is due to the status.
  Expect(Settlement(alice_, "'2026-05-01'", "'2026-05-31'", "'open'").Insert(), kCheck);
  // A correcting draft may cover the period of the closed settlement.
  Row correction = Settlement(alice_, "'2026-01-01'", "'2026-01-31'", "'draft'")
                       .With({{"supersedes_id", closed.values["id"]}});
  // Covers exactly the days of the closed settlement and is still accepted, because it is a draft
  // that names the settlement it corrects.
  Expect(correction.Insert(), "");
  // It takes part once it is closed, so the corrected one must step aside.
  Expect("UPDATE time_settlement SET status = 'closed' WHERE id = " + correction.values["id"], kExclusion,
         "time_settlement_no_overlap_ck");
  // The order is fixed: the old settlement leaves the rule first, and only then can the correction
  // be closed. The refused update above shows what happens the other way round.
  Must("UPDATE time_settlement SET status = 'superseded' WHERE id = " + closed.values["id"]);
  Expect("UPDATE time_settlement SET status = 'closed' WHERE id = " + correction.values["id"], "");
}

TEST_F(SchemaRules, DaysAndEntries) {
  Row day = Day(alice_, "'2026-01-10'");
  Must(day.Insert());
  // One live day per employee and date; deleted ones may sit beside it.
  Expect(Day(alice_, "'2026-01-10'").Insert(), kUnique, "time_day_employee_day_uq");
  // The same date again, but marked as deleted, so the uniqueness of live days does not apply to
  // it.
  Expect(Day(alice_, "'2026-01-10'").With({{"deleted_at", "now()"}}).Insert(), "");
  Expect(Day(alice_, "'2026-01-11'").With({{"kind", "'ferien'"}}).Insert(), kCheck);
  Expect(Day(alice_, "'2026-01-11'").With({{"approval", "'maybe'"}}).Insert(), kCheck);
  // Part-day absences.
  Expect(Day(alice_, "'2026-01-12'").With({{"kind", "'krank'"}, {"absence_start_time", "'10:00'"}}).Insert(), kCheck,
         "time_day_absence_span_ck");
  // A span needs a start before its end, and equal times are refused as empty.
  Expect(Day(alice_, "'2026-01-12'")
             .With({{"kind", "'krank'"}, {"absence_start_time", "'10:00'"}, {"absence_end_time", "'10:00'"}})
             .Insert(),
         kCheck, "time_day_absence_span_order_ck");
  // Both times are present and in order, but the day has no absence kind, so it may not carry
  // them. The next insert adds 'krank' and passes.
  Expect(Day(alice_, "'2026-01-12'")
             .With({{"absence_start_time", "'10:00'"}, {"absence_end_time", "'12:00'"}})
             .Insert(),
         kCheck, "time_day_absence_times_ck");
  Expect(Day(alice_, "'2026-01-12'")
             .With({{"kind", "'krank'"}, {"absence_start_time", "'10:00'"}, {"absence_end_time", "'12:00'"}})
             .Insert(),
         "");

  // The group may already be present in the migrated database, in which case the insert does
  // nothing.
  Must("INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activity') ON CONFLICT DO NOTHING");
  Must("INSERT INTO lookup_value (id, group_code, name) VALUES ('activity:montage', 'activity', 'Montage')");
  Row project{"project",
              {{"id", Id(next_++)}, {"number", "'P-1'"}, {"name", "'Haus'"}, {"created_at", "now()"},
               {"updated_at", "now()"}}};
  Must(project.Insert());
  // Kept out of the table until the variants have been tried. On its own it has minutes but no
  // project, activity or times, and that is enough for it to be accepted later.
  Row entry{"time_entry",
            {{"id", Id(next_++)}, {"time_day_id", day.values["id"]}, {"sort_order", "0"}, {"minutes", "60"}}};
  // Project and activity are allowed only together. This line sets the project alone and the next
  // one the activity alone.
  Expect(entry.With({{"project_id", project.values["id"]}}).Insert(), kCheck, "time_entry_project_activity_ck");
  Expect(entry.With({{"activity_id", "'activity:montage'"}}).Insert(), kCheck, "time_entry_project_activity_ck");
  Row sub{"sub_project",
          {{"id", Id(next_++)}, {"project_id", project.values["id"]}, {"sub_no", "1"}, {"created_at", "now()"},
           {"updated_at", "now()"}}};
  Must(sub.Insert());
  // A sub-project needs its project on the same entry, even though the sub-project row already
  // names that project.
  Expect(entry.With({{"sub_project_id", sub.values["id"]}}).Insert(), kCheck, "time_entry_sub_project_ck");
  // Equal start and end times are refused. An end earlier than the start is allowed, as the entry
  // from 22:00 to 02:00 below shows, so a span may run past midnight.
  Expect(entry.With({{"start_time", "'08:00'"}, {"end_time", "'08:00'"}}).Insert(), kCheck, "time_entry_span_ck");
  Expect(entry.With({{"minutes", "-1"}}).Insert(), kCheck);
  // Takes a new id so that the base entry can still be inserted with its own below. It is also the
  // row that keeps the activity in use for the deletion that follows.
  Expect(entry.With({{"id", Id(next_++)}, {"start_time", "'22:00'"}, {"end_time", "'02:00'"},
                     {"project_id", project.values["id"]}, {"sub_project_id", sub.values["id"]},
                     {"activity_id", "'activity:montage'"}})
             .Insert(),
         "");
  // A booked activity cannot be removed from its list.
  Expect("DELETE FROM lookup_value WHERE id = 'activity:montage'", kForeignKey);
  Expect(entry.Insert(), "");
  Must("DELETE FROM time_day WHERE id = " + day.values["id"]);
  // Both stored entries belonged to the deleted day, so the whole table must be empty. This is a
  // real delete, unlike setting deleted_at.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_entry"), "0");

  // Notes and statements belong to the first day of a month.
  Row note{"worktime_note",
           {{"id", Id(next_++)}, {"employee_id", alice_}, {"note", "'x'"}, {"created_at", "now()"},
            {"updated_at", "now()"}}};
  Expect(note.With({{"month", "'2026-01-15'"}}).Insert(), kCheck);
  Expect(note.With({{"month", "'2026-01-01'"}}).Insert(), "");
  // The id is new, so the repeated employee and month are what is refused.
  Expect(note.With({{"id", Id(next_++)}, {"month", "'2026-01-01'"}}).Insert(), kUnique,
         "worktime_note_employee_month_uq");
  // The 15th is not the first day of a month, so the row is refused although its dates are derived
  // in the same way as in an accepted one.
  Expect(Statement(alice_, "'2026-01-15'").Insert(), kCheck);
  Row statement = Statement(alice_, "'2026-01-01'");
  Must(statement.Insert());
  Row sday{"worktime_statement_day",
           {{"id", Id(next_++)}, {"worktime_statement_id", statement.values["id"]}, {"day", "'2026-01-05'"},
            {"kind", "'arbeitszeit'"}, {"recorded_minutes", "60"}, {"is_holiday", "false"}}};
  // Excluded minutes are part of the recorded ones: with 60 recorded, 61 is refused and 60
  // accepted.
  Expect(sday.With({{"excluded_minutes", "61"}}).Insert(), kCheck);
  Expect(sday.With({{"excluded_minutes", "60"}}).Insert(), "");
}

// A statement stores its own copy of the contract and agreement figures next to a link to each
// source. Deleting a source clears the link and keeps the copy, while deleting the statement
// removes the copies.
TEST_F(SchemaRules, StatementCopiesOutliveTheirSources) {
  Row period = Period(alice_, "'2026-01-01'", "NULL");
  Row agreement = Agreement(alice_, "'2026-01-01'", "NULL");
  Row settlement = Settlement(alice_, "'2026-01-01'", "'2026-01-31'", "'closed'");
  Must(period.Insert());
  Must(agreement.Insert());
  Must(settlement.Insert());
  Row statement = Statement(alice_, "'2026-01-01'")
                      .With({{"overtime_source", "'settlement'"}, {"settlement_id", settlement.values["id"]}});
  Must(statement.Insert());
  Row contract{"worktime_statement_contract",
               {{"id", Id(next_++)}, {"worktime_statement_id", statement.values["id"]}, {"sort_order", "0"},
                {"employment_period_id", period.values["id"]}, {"starts_on", "'2026-01-01'"},
                {"ends_on", "'2026-01-31'"}, {"reference_minutes_per_week", "2400"}, {"workload_percent", "100"},
                {"hours_deduction_agreed", "false"}, {"reduction", "'not-applicable'"}}};
  // Unlike Period, which sets Monday alone, the copy is given a value for all seven weekdays.
  for (const char* d : {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}) {
    contract.values[std::string("minutes_") + d] = "0";
  }
  // The copy holds neither the 1440 bound nor the pairing of agreed weeks.
  Must(contract.With({{"minutes_mon", "2000"}, {"agreed_weeks_num", "5"}}).Insert());
  // The same reshaping as in the frame test, this time with a link to the agreement it was taken
  // from, since that link is what the test watches.
  Row copy = Agreement(alice_, "'2026-01-01'", "'2026-01-31'");
  copy.table = "worktime_statement_agreement";
  for (const char* c : {"employee_id", "created_at", "updated_at"}) copy.values.erase(c);
  copy.values["worktime_statement_id"] = statement.values["id"];
  copy.values["sort_order"] = "0";
  copy.values["flextime_agreement_id"] = agreement.values["id"];
  Must(copy.Insert());

  // No filter is needed, as this test has created only one row in each of the three tables.
  Must("DELETE FROM employment_period");
  Must("DELETE FROM flextime_agreement");
  Must("DELETE FROM time_settlement");
  // Each of these reads "t" only if the row is still there and its link is null. A row that had
  // gone with its source would give an empty string.
  EXPECT_EQ(Scalar("SELECT employment_period_id IS NULL FROM worktime_statement_contract"), "t");
  EXPECT_EQ(Scalar("SELECT flextime_agreement_id IS NULL FROM worktime_statement_agreement"), "t");
  EXPECT_EQ(Scalar("SELECT settlement_id IS NULL FROM worktime_statement"), "t");
  // Deleting the statement removes its child rows.
  Must("DELETE FROM worktime_statement");
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM worktime_statement_contract) + "
                   "(SELECT count(*) FROM worktime_statement_agreement)"),
            "0");
}

}  // namespace
}  // namespace daze::schematest
