// Staging helpers for the flextime, leave and work-time statement tests.
#pragma once

#include <string_view>

#include "../../login/fixture.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/null.h"
#include "domains/leave/vacationstore/sql/queries.h"
#include "domains/reckoning/monthend/sql/queries.h"
#include "domains/reckoning/worktimestore/sql/queries.h"
#include "domains/recording/recordstore/sql/queries.h"

namespace daze::querytest {

// Stages rows for the statement tests, through typed query classes or as plain SQL. Check and
// Month build parameters a test can adjust before writing them, and UpsertMonth writes a month and
// hands back its id. NewTimeDay and NewProject return the ids NewEntry takes, so the day, and the
// project if one is booked, must exist first. Failures in D and UpsertMonth are recorded without
// ending the test.
class StatementsTest : public QueriesTest {
 protected:
  // These accessors build a new Queries object on each call from what q() gives at that moment, so
  // nothing is kept between calls.
  monthend::sql::Queries monthendQ() { return monthend::sql::Queries(q().db()); }
  worktimestore::sql::Queries timeQ() { return worktimestore::sql::Queries(q().db()); }
  recordstore::sql::Queries recordingQ() { return recordstore::sql::Queries(q().db()); }
  worktimestore::sql::Queries storeQ() { return worktimestore::sql::Queries(q().db()); }
  vacationstore::sql::Queries vacationQ() { return vacationstore::sql::Queries(q().db()); }

  // A "YYYY-MM-DD" day.
  static Date D(std::string_view day) {
    auto d = dbx::NullDate(std::string(day));
    // A fatal assertion cannot be used in a function that returns a value, so a malformed day is
    // recorded as a failure and the default Date goes on.
    EXPECT_TRUE(d.has_value()) << day;
    return d.value_or(Date{});
  }

  // An open, complete check of one window whose carried, excess and
  // over-debit minutes follow from the closing balance and the caps.
  static worktimestore::sql::InsertFlextimePeriodCheckParams Check(const std::string& employee, std::string_view first,
                                                                 std::string_view last, int64_t closing = 0,
                                                                 int64_t credit_cap = 600, int64_t debit_cap = 600) {
    worktimestore::sql::InsertFlextimePeriodCheckParams p{};
    p.ID = ids::New();
    p.EmployeeID = employee;
    p.AgreementStartsOn = D(first);
    p.PeriodStartsOn = D(first);
    p.PeriodEndsOn = D(last);
    // Months and days are fixed and do not follow from first and last; a test that needs them to
    // agree with its window has to set them itself.
    p.PeriodMonths = 3;
    p.DaysInPeriod = 90;
    p.CreditCapMinutes = credit_cap;
    p.DebitCapMinutes = debit_cap;
    // Saturday and Sunday keep the zero that p{} gave them.
    p.FictitiousMinutesMon = p.FictitiousMinutesTue = p.FictitiousMinutesWed = p.FictitiousMinutesThu =
        p.FictitiousMinutesFri = 480;
    p.FrameStartsMinutes = 360;
    p.FrameEndsMinutes = 1200;
    p.CheckedByID = employee;
    p.CheckedAt = At(0);
    p.RecordsComplete = true;
    p.ForfeitureRunning = true;
    p.ClosingBalanceMinutes = closing;
    // Limits the closing balance to the range from -debit_cap to credit_cap; what lies outside
    // goes into the next two fields. With caps of 600, a closing of 700 gives carried 600, excess
    // 100, over-debit 0, and a closing of -650 gives -600, 0 and 50. Carried plus excess minus
    // over-debit gives the closing balance again.
    p.CarriedMinutes = std::max(-debit_cap, std::min(closing, credit_cap));
    p.ExcessMinutes = std::max<int64_t>(0, closing - credit_cap);
    // The type is spelled out because the literal 0 is an int and std::max cannot deduce one type
    // from an int and an int64_t.
    p.OverDebitMinutes = std::max<int64_t>(0, -closing - debit_cap);
    p.Disposition = "open";
    p.Digest = "d";
    p.Payload = "{}";
    p.CreatedAt = At(0);
    return p;
  }

  // A computed month without figures.
  static worktimestore::sql::UpsertWorktimeStatementParams Month(const std::string& employee, std::string_view month,
                                                 std::string digest = "digest", SysTime computed = At(0)) {
    worktimestore::sql::UpsertWorktimeStatementParams p{};
    p.ID = ids::New();
    p.EmployeeID = employee;
    p.Month = D(month);
    p.ComputedAt = computed;
    p.Digest = std::move(digest);
    // Both ends are the day passed in, so the range covers one day; a test that reads the range
    // has to set EndsOn.
    p.StartsOn = D(month);
    p.EndsOn = D(month);
    p.OvertimeSource = "proposal";
    return p;
  }

  std::string UpsertMonth(const worktimestore::sql::UpsertWorktimeStatementParams& p) {
    // The id comes from the query's result and not from p.ID, so callers use what the database
    // reports for the row.
    auto id = storeQ().UpsertWorktimeStatement(ctx_, p);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : "";
  }

  // A live time day; returns its id. `kind` and `approval` are SQL literals' contents.
  std::string NewTimeDay(const std::string& employee, std::string_view day, std::string_view kind = "arbeitszeit",
                         std::string_view approval = "approved") {
    // The values are pasted between single quotes, so a quote inside one of them would break the
    // statement.
    std::string id = ids::New();
    Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES ('" + id +
         "', '" + employee + "', '" + std::string(day) + "', '" + std::string(kind) + "', '" +
         std::string(approval) + "', now(), now())");
    return id;
  }

  // A project; returns its id.
  std::string NewProject(std::string_view number, std::string_view name) {
    std::string id = ids::New();
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + id + "', '" +
         std::string(number) + "', '" + std::string(name) + "', now(), now())");
    return id;
  }

  // An entry of a day; an empty `project` books no project. The optional
  // columns are SQL values ("NULL", "30", "'08:00'").
  void NewEntry(const std::string& day, const std::string& project, int64_t minutes,
                std::string_view corrected = "NULL", std::string_view overtime = "NULL",
                std::string_view sub_project = "NULL", int sort = 0, std::string_view start = "NULL") {
    // Project and activity go together: without a project both columns are NULL.
    std::string p = project.empty() ? "NULL" : "'" + project + "'";
    std::string activity = project.empty() ? "NULL" : "'trade:000'";
    // The optional arguments are pasted as they are, so a time must bring its own quotes. sort
    // defaults to 0; several entries of a day need different values if their order matters.
    Exec("INSERT INTO time_entry (id, time_day_id, project_id, sub_project_id, activity_id, start_time, sort_order, "
         "minutes, corrected_minutes, overtime_minutes) VALUES ('" +
         ids::New() + "', '" + day + "', " + p + ", " + std::string(sub_project) + ", " + activity + ", " +
         std::string(start) + ", " + std::to_string(sort) + ", " + std::to_string(minutes) + ", " +
         std::string(corrected) + ", " + std::string(overtime) + ")");
  }
};

}  // namespace daze::querytest
