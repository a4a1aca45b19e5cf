// The leave statement store's test fixture: a fresh database with one
// employee, the offline holiday service, a Viennese organisation and a
// clock set by the test.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "../../recording/recordstore/time_fixture.h"
#include "base/logging/logging.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::vacationstore {

inline SysTime T(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

class StoreTest : public querytest::TimeTest {
 protected:
  void SetUp() override {
    TimeTest::SetUp();
    if (HasFatalFailure()) return;
    auto fake = holidayfake::Service::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    svc_.DB = pool_.get();
    svc_.Holidays = holiday::Client{.BaseURL = fake_->URL(), .Cache = std::make_shared<holiday::Cache>()};
    svc_.Region = [](const Context&, const dbx::Handle&) {
      return holiday::RegionFromSettings({{"org.country", "AT"}, {"org.postal_code", "1010"}});
    };
    svc_.Now = [this] { return now_; };
    svc_.Logger = [this](logging::Level level, std::string_view msg, logging::Attrs attrs) {
      std::lock_guard lock(logMu_);
      log_ += level == logging::Level::kWarn ? "WARN " : "INFO ";
      log_ += msg;
      for (const auto& a : attrs) {
        if (a.key == "employee_id") log_ += " employee_id=" + std::string(a.value.text());
        if (a.key == "count") log_ += " count=" + std::to_string(a.value.int_value());
      }
      log_ += "\n";
    };
  }

  // A leave profile of `employee` (emp_ when empty); as_of as SQL.
  void Profile(const std::string& country, const std::string& as_of, std::string employee = "",
               const std::string& extra_cols = "", const std::string& extra_vals = "") {
    Exec("INSERT INTO leave_profile (id, employee_id, country, as_of, created_at, updated_at" + extra_cols +
         ") VALUES ('" + ids::New() + "', '" + (employee.empty() ? emp_ : employee) + "', '" + country + "', " +
         as_of + ", now(), now()" + extra_vals + ")");
  }

  // An employment period of 8 hours Monday to Friday; dates as SQL. Its id.
  std::string Period(const std::string& starts, const std::string& ends, std::string employee = "") {
    std::string id = ids::New();
    Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed, "
         "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
         id + "', '" + (employee.empty() ? emp_ : employee) + "', " + starts + ", " + ends +
         ", 480, 480, 480, 480, 480, 2400, 100, now(), now())");
    return id;
  }

  // An Austrian employee with one open period from 2024-01-01.
  std::string Austrian(const std::string& as_of = "'2025-06-15'", std::string employee = "") {
    if (employee.empty()) employee = emp_;
    Profile("at", as_of, employee);
    Period("'2024-01-01'", "NULL", employee);
    return employee;
  }

  // An approved leave day; times as SQL ("NULL" for a whole day).
  void Leave(const std::string& day, const std::string& from = "NULL", const std::string& to = "NULL",
             std::string employee = "") {
    Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, absence_start_time, absence_end_time, "
         "created_at, updated_at) VALUES ('" + ids::New() + "', '" + (employee.empty() ? emp_ : employee) + "', '" +
         day + "', 'urlaub', 'approved', " + from + ", " + to + ", now(), now())");
  }

  // A column of the employee's statement row ("<null>", "none" without a row).
  std::string Column(const std::string& column, std::string employee = "") {
    std::string where = "employee_id = '" + (employee.empty() ? emp_ : employee) + "'";
    if (Scalar("SELECT count(*) FROM vacation_statement WHERE " + where) == "0") return "none";
    return Scalar("SELECT " + column + " FROM vacation_statement WHERE " + where);
  }
  // Child rows of the employee's statement: years, segments, conversions, settlements.
  std::string Children(std::string employee = "") {
    std::string s = "(SELECT id FROM vacation_statement WHERE employee_id = '" +
                    (employee.empty() ? emp_ : employee) + "')";
    return Scalar("SELECT (SELECT count(*) FROM vacation_statement_year WHERE vacation_statement_id = " + s +
                  ") || '/' || (SELECT count(*) FROM vacation_statement_segment g JOIN vacation_statement_year y ON "
                  "y.id = g.vacation_statement_year_id WHERE y.vacation_statement_id = " + s +
                  ") || '/' || (SELECT count(*) FROM vacation_statement_conversion WHERE vacation_statement_id = " +
                  s + ") || '/' || (SELECT count(*) FROM vacation_statement_settlement WHERE vacation_statement_id = " +
                  s + ")");
  }

  Error Recompute(std::string employee = "") { return svc_.RecomputeEmployee(ctx_, employee.empty() ? emp_ : employee); }

  std::string Log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  std::unique_ptr<holidayfake::Service> fake_;
  Service svc_;
  SysTime now_ = T("2025-06-15T10:00:00Z");
  std::mutex logMu_;
  std::string log_;
};

}  // namespace daze::vacationstore
