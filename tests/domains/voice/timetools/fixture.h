// One employee on a fresh database with projects, activities, employment
// periods, days and blocks staged through SQL, a statement service whose
// country the test sets, a settable clock, and the work-week tool set of a
// session of that employee.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../../login/fixture.h"
#include "domains/voice/timetools/timetools.h"

namespace daze::timetools {

// The arguments go year, month, day; nothing here checks that they form a real calendar day.
inline Date D(int y, unsigned m, unsigned d) {
  return Date(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

// Folds a result into one string a test can compare: a success drops the value, and the error
// message is read just when there is an error.
template <class T>
std::string Outcome(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}

// A value that cannot be encoded yields a marker that is not JSON, so a comparison fails with
// readable text.
inline std::string JSON(const json::Value& v) { return json::Encode(v).value_or("<unencodable>"); }

class WeekTest : public querytest::QueriesTest {
 protected:
  void SetUp() override {
    // A fatal assertion in the base SetUp ends that function but not this one, hence the check
    // that follows before the pool and the database are used.
    QueriesTest::SetUp();
    if (HasFatalFailure()) return;
    emp_ = NewEmployee("Berger", "Eva");
    // Parent rows for the lookup_value rows that Project and Activity insert; the conflict clause
    // leaves groups that already exist as they are.
    Exec("INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activities'), ('project_status', 'Status') "
         "ON CONFLICT DO NOTHING");
    svc_.DB = pool_.get();
    // Reads country_ through this at each call, so a test may change it, even to nullopt, after
    // the tools are built.
    svc_.Country = [this](const Context&, const dbx::Handle&) -> std::optional<std::string> { return country_; };
  }

  // A tool set of emp_'s session anchored on `week_start`.
  std::unique_ptr<ToolSet> Tools(const std::string& week_start = "", bool with_service = true,
                                 const std::string& language = "") {
    // The tools borrow svc_, and the clock lambda reads now_ through this, so a tool set must not
    // outlive the fixture. Moving now_ takes effect on a tool set already made.
    Options opts{.Worktime = with_service ? &svc_ : nullptr, .Language = language, .Now = [this] { return now_; }};
    return std::make_unique<ToolSet>(*pool_, opts,
                                     voiceagent::SessionRef{.ID = "session", .Scope = "time", .WeekStart = week_start,
                                                            .ActorID = emp_},
                                     emp_);
  }

  // A project (open unless told otherwise); its id.
  std::string Project(const std::string& number, const std::string& name, bool open = true) {
    std::string id = ids::New();
    // Spliced into the INSERT as bare SQL: NULL for an open project, otherwise the quoted id of a
    // status row with is_open false, which further closed projects share.
    std::string status = "NULL";
    if (!open) {
      Exec("INSERT INTO lookup_value (id, group_code, code, name, is_open) VALUES ('status:closed', "
           "'project_status', 'closed', 'Abgeschlossen', false) ON CONFLICT DO NOTHING");
      status = "'status:closed'";
    }
    Exec("INSERT INTO project (id, number, name, status_id, created_at, updated_at) VALUES ('" + id + "', '" + number +
         "', '" + name + "', " + status + ", now(), now())");
    return id;
  }
  std::string SubProject(const std::string& project, int no, const std::string& name) {
    std::string id = ids::New();
    Exec("INSERT INTO sub_project (id, project_id, sub_no, name, created_at, updated_at) VALUES ('" + id + "', '" +
         project + "', " + std::to_string(no) + ", '" + name + "', now(), now())");
    return id;
  }
  // An activity "activity:<code>"; its id.
  std::string Activity(const std::string& code, const std::string& name, int sort) {
    const std::string id = "activity:" + code;
    Exec("INSERT INTO lookup_value (id, group_code, code, name, sort_order) VALUES ('" + id + "', 'activity', '" +
         code + "', '" + name + "', " + std::to_string(sort) + ")");
    return id;
  }
  // A day of emp_; its id.
  std::string Day(Date day, const std::string& kind = "arbeitszeit") {
    // Stored as approved whatever the kind, so a staged urlaub day differs from one made by
    // set_day_kind, which starts as requested.
    std::string id = ids::New();
    Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES ('" + id + "', '" +
         emp_ + "', '" + FormatDate(day) + "', '" + kind + "', 'approved', now(), now())");
    return id;
  }
  struct BlockFacts {
    std::string start = "NULL", end = "NULL";  // SQL: "'07:30'"
    // Written as given and not worked out from the span, so the caller keeps the two in step:
    // 07:30 to 12:00 goes with 270.
    int64_t minutes = 60;
    std::optional<std::string> project, activity, note;
    int sort = 0;
  };
  std::string Block(const std::string& day, const BlockFacts& f) {
    // Quotes a text value, or yields NULL when it is absent; start and end bypass it because they
    // already hold SQL.
    auto lit = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("NULL"); };
    std::string id = ids::New();
    Exec("INSERT INTO time_entry (id, time_day_id, project_id, activity_id, start_time, end_time, sort_order, "
         "minutes, note) VALUES ('" +
         id + "', '" + day + "', " + lit(f.project) + ", " + lit(f.activity) + ", " + f.start + ", " + f.end + ", " +
         std::to_string(f.sort) + ", " + std::to_string(f.minutes) + ", " + lit(f.note) + ")");
    return id;
  }
  // An employment period from `starts` (SQL date) with minutes Monday to
  // Sunday.
  void Period(const std::string& starts, const std::string& ends, const std::array<int, 7>& m) {
    std::string minutes;
    // Each value brings its leading comma, so the list attaches directly to ends: "NULL, 480, 480,
    // ...". The 2400 reference minutes and 100 percent below stay fixed whatever m adds up to.
    for (int v : m) minutes += ", " + std::to_string(v);
    Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed, "
         "minutes_thu, minutes_fri, minutes_sat, minutes_sun, reference_minutes_per_week, workload_percent, "
         "created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + emp_ + "', " + starts + ", " + ends + minutes + ", 2400, 100, now(), now())");
  }

  std::string emp_;
  worktimestore::Service svc_;
  std::optional<std::string> country_ = "AT";
  // Wednesday 2024-05-15 in Vienna.
  SysTime now_ = ParseRFC3339("2024-05-15T10:00:00Z").value();
};

}  // namespace daze::timetools
