// The statement store's test fixture: a fresh database with one employee,
// the offline holiday service, an Austrian organisation and a settable clock.
#pragma once

#include <chrono>
#include <thread>

#include "../../recording/recordstore/time_fixture.h"
#include "data/dbx/tx.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::worktimestore {

inline SysTime T(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }
inline Date D(int y, unsigned m, unsigned d) {
  return Date(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}
inline SysTime M(int y, unsigned m) { return instantOf(D(y, m, 1)); }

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
    svc_.Country = [](const Context&, const dbx::Handle&) -> std::optional<std::string> { return "AT"; };
    svc_.Now = [this] { return now_; };
  }

  // An employment period of `employee` (emp_ when empty), 8 hours Monday to
  // Friday; dates as SQL ("'2025-01-01'", "NULL").
  void Period(const std::string& starts, const std::string& ends, std::string employee = "") {
    Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed, "
         "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + (employee.empty() ? emp_ : employee) + "', " + starts + ", " + ends +
         ", 480, 480, 480, 480, 480, 2400, 100, now(), now())");
  }

  // A flextime agreement of `employee` (emp_ when empty): 480 fictitious
  // minutes Monday to Friday, frame 06:00 to 20:00, both caps 600 minutes;
  // dates as SQL. Its id.
  std::string Agreement(const std::string& starts, const std::string& ends, int months, std::string employee = "") {
    std::string id = ids::New();
    Exec("INSERT INTO flextime_agreement (id, employee_id, starts_on, ends_on, period_months, credit_cap_minutes, "
         "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
         "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
         "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, created_at, updated_at) VALUES ('" +
         id + "', '" + (employee.empty() ? emp_ : employee) + "', " + starts + ", " + ends + ", " +
         std::to_string(months) + ", 600, 600, 480, 480, 480, 480, 480, 0, 0, 360, 1200, false, now(), now())");
    return id;
  }

  // A day of `minutes` in one entry without clock times. The day's id.
  std::string Minutes(Date day, int64_t minutes, std::string employee = "") {
    std::string id = ids::New();
    Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES ('" + id +
         "', '" + (employee.empty() ? emp_ : employee) + "', '" + FormatDate(day) +
         "', 'arbeitszeit', 'approved', now(), now())");
    Exec("INSERT INTO time_entry (id, time_day_id, sort_order, minutes) VALUES ('" + ids::New() + "', '" + id +
         "', 0, " + std::to_string(minutes) + ")");
    return id;
  }

  // A day of work with one clocked entry per pair of times, on `on` (the
  // pool when null).
  void Work(Date day, std::vector<std::pair<std::string, std::string>> spans, dbx::DBTX* on = nullptr,
            std::string employee = "") {
    dbx::DBTX& db = on ? *on : static_cast<dbx::DBTX&>(*pool_);
    std::string id = ids::New();
    auto n = db.Exec(ctx_, "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) "
                           "VALUES ('" + id + "', '" + (employee.empty() ? emp_ : employee) + "', '" +
                               FormatDate(day) + "', 'arbeitszeit', 'approved', now(), now())");
    ASSERT_TRUE(n.ok()) << n.error().message();
    int order = 0;
    for (const auto& [from, to] : spans) {
      auto e = db.Exec(ctx_, "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
                             "VALUES ('" + ids::New() + "', '" + id + "', '" + from + "', '" + to + "', " +
                                 std::to_string(order++) + ", extract(epoch FROM ('" + to + "'::time - '" + from +
                                 "'::time)) / 60)");
      ASSERT_TRUE(e.ok()) << e.error().message();
    }
  }

  // "YYYY-MM" of every stored month of the employee, joined by ",".
  std::string Months(std::string employee = "") {
    return Scalar("SELECT coalesce(string_agg(to_char(month, 'YYYY-MM'), ',' ORDER BY month), '') "
                  "FROM worktime_statement WHERE employee_id = '" + (employee.empty() ? emp_ : employee) + "'");
  }
  std::string Column(const std::string& column, const std::string& month, std::string employee = "") {
    return Scalar("SELECT " + column + " FROM worktime_statement WHERE employee_id = '" +
                  (employee.empty() ? emp_ : employee) + "' AND month = '" + month + "'");
  }

  // Runs fn in a transaction and commits.
  Error InTx(const std::function<Error(const dbx::Handle&)>& fn) {
    return dbx::InTx(ctx_, *svc_.DB, {.name = "test"}, fn);
  }

  // Sessions of this database waiting for a lock they have not been granted.
  bool AwaitLockWait() { return !pgtest::AwaitLockWaiter(db_->Dsn()).empty(); }

  std::unique_ptr<holidayfake::Service> fake_;
  Service svc_;
  SysTime now_ = T("2025-06-15T10:00:00Z");
};

}  // namespace daze::worktimestore
