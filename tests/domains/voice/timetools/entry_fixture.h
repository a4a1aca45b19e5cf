// The writing tools' fixture: emp_ with a project, its sub-project, an
// activity and an employment period, a statement service on the test clock,
// and readers of the stored days, blocks and statements.
#pragma once

#include "fixture.h"

namespace daze::timetools {

class EntryTest : public WeekTest {
 protected:
  void SetUp() override {
    WeekTest::SetUp();
    if (HasFatalFailure()) return;
    svc_.Now = [this] { return now_; };
    Period("'2024-01-01'", "NULL", {480, 480, 480, 480, 480, 0, 0});
    project_ = Project("P-1", "Schule");
    other_project_ = Project("P-2", "Halle");
    sub_ = SubProject(project_, 1, "Turnsaal");
    other_sub_ = SubProject(other_project_, 1, "Lager");
    activity_ = Activity("m", "Montage", 0);
  }

  Result<voiceagent::ToolResult> Call(ToolSet& tools, const std::string& name, const std::string& args) {
    return tools.Execute(ctx_, {.Name = name, .Args = args});
  }
  Result<voiceagent::ToolResult> Call(const std::string& name, const std::string& args) {
    return Call(*Tools(), name, args);
  }

  // "kind approval start-end" of emp_'s undeleted day, or "none".
  std::string DayState(Date day) {
    return Scalar("SELECT coalesce((SELECT kind || ' ' || approval || ' ' || coalesce(to_char(absence_start_time, "
                  "'HH24:MI'), '-') || '-' || coalesce(to_char(absence_end_time, 'HH24:MI'), '-') FROM time_day "
                  "WHERE employee_id = '" +
                  emp_ + "' AND day = '" + FormatDate(day) + "' AND deleted_at IS NULL), 'none')");
  }
  // "start-end minutes project activity note sort" of a block, "none" when
  // it is gone; ids of the fixture print as names.
  std::string EntryState(const std::string& id) {
    return Scalar("SELECT coalesce((SELECT coalesce(to_char(start_time, 'HH24:MI'), '-') || '-' || "
                  "coalesce(to_char(end_time, 'HH24:MI'), '-') || ' ' || minutes || ' ' || CASE project_id::text "
                  "WHEN '" +
                  project_ + "' THEN 'P1' WHEN '" + other_project_ +
                  "' THEN 'P2' ELSE coalesce(project_id::text, '-') END || ' ' || coalesce(activity_id, '-') || ' ' "
                  "|| coalesce(note, '-') || ' #' || sort_order FROM time_entry WHERE id = '" +
                  id + "'), 'none')");
  }
  std::string Count(const std::string& sql) { return Scalar("SELECT count(*) FROM " + sql); }
  // The months with a work-time statement, "2024-03,2024-04".
  std::string StatementMonths() {
    return Scalar("SELECT coalesce(string_agg(to_char(month, 'YYYY-MM'), ',' ORDER BY month), '') FROM "
                  "worktime_statement WHERE employee_id = '" +
                  emp_ + "'");
  }
  // A stored leave statement, not stale.
  void LeaveStatement() {
    Exec("INSERT INTO vacation_statement (id, employee_id, country, computed_at, as_of) VALUES ('" + ids::New() +
         "', '" + emp_ + "', 'at', now(), '2024-05-01')");
  }
  bool LeaveStale() {
    return Scalar("SELECT stale_since IS NOT NULL FROM vacation_statement WHERE employee_id = '" + emp_ + "'") == "t";
  }
  void LeaveProfile(const std::string& country) {
    Exec("INSERT INTO leave_profile (id, employee_id, country, created_at, updated_at) VALUES ('" + ids::New() +
         "', '" + emp_ + "', '" + country + "', now(), now())");
  }
  // A closed settlement of emp_ over the two SQL dates.
  void Settle(const std::string& from, const std::string& to) {
    Exec("INSERT INTO time_settlement (id, employee_id, period_start, period_end, status, opening_balance_minutes, "
         "created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + emp_ + "', '" + from + "', '" + to + "', 'closed', 0, now(), now())");
  }
  std::string Colleague() { return NewEmployee("Maier", "Max"); }

  std::string project_, other_project_, sub_, other_sub_, activity_;
};

}  // namespace daze::timetools
