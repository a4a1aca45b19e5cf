// A month-end close whose daemon dies in the middle of it: the close waits
// inside its transaction, after its draft was written, for statement rows a
// test connection holds; the daemon is killed; once its database session has
// ended nothing of the close is left, and a new daemon closes the month.
#include <chrono>
#include <future>

#include "base/core/text.h"
#include "daemon.h"
#include "data/jobs/jobs.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze {
namespace {

class MonthEndDaemonTest : public DaemonTest {
 protected:
  // Polls the query until it answers `want`; false after a minute.
  bool Await(const std::string& sql, const std::string& want) {
    for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (Scalar(sql) == want) return true;
    }
    return false;
  }
  std::string Written(const std::string& employee) {
    return Scalar("SELECT (SELECT count(*) FROM time_settlement WHERE employee_id = '" + employee +
                  "') || ' ' || (SELECT count(*) FROM worktime_statement_release WHERE employee_id = '" + employee +
                  "') || ' ' || (SELECT count(*) FROM flextime_period_check WHERE employee_id = '" + employee + "')");
  }
};

TEST_F(MonthEndDaemonTest, AKilledCloseLeavesNothingBehind) {
  using namespace std::chrono;
  auto fake = holidayfake::Service::Start();
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  // The month before the current one, every weekday recorded.
  const year_month_day now{floor<days>(system_clock::now())};
  const year_month_day this_month{now.year(), now.month(), day{1}};
  const sys_days first{this_month - months{1}}, end{this_month};
  const std::string month = FormatDate(first);

  const std::string employee = ids::New();
  std::vector<std::string> setup = EmployeeRows(employee, "'" + month + "'");
  for (sys_days d = first; d < end; d += days{1}) {
    if (weekday(d).iso_encoding() > 5) continue;
    setup.push_back("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES ('" +
                    ids::New() + "', '" + employee + "', '" + FormatDate(d) + "', 'arbeitszeit', 'approved', now(), "
                    "now())");
  }
  for (const std::string& sql : setup) ASSERT_FALSE(pgtest::Exec(db_->Dsn(), sql)) << sql;

  std::vector<std::string> args = Config();
  args.insert(args.end(), {"-holiday-base-url", (*fake)->URL()});
  const std::string json = "Content-Type: application/json\r\n";
  const std::string body = R"({"employeeId":")" + employee + R"(","month":")" + month + R"("})";
  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  {
    Daemon d(args, Env());
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    std::string put = Send(port_, "PUT", "/v1/org/settings", json,
                           std::string(kViennaSettings));
    ASSERT_TRUE(put.starts_with("HTTP/1.1 200 ")) << put;
    put = Send(port_, "PUT", "/v1/org/config", json, R"({"capabilities":{"timeTracking":true,"worktime":true}})");
    ASSERT_TRUE(put.starts_with("HTTP/1.1 200 ")) << put;
    auto inserted =
        jobs::Inserter(pool->get()).Insert(Context::Background(), "worktime_accrual", "{}", {.unique = true});
    ASSERT_TRUE(inserted.ok()) << inserted.error().message();
    ASSERT_TRUE(d.WaitFor("msg=\"worktime statements recomputed\"")) << d.Log();
    std::string row = Get(port_, "/v1/month-end?month=" + month + "&employeeId=" + employee);
    ASSERT_NE(row.find(R"("blocker":null)"), std::string::npos) << row;

    // The test holds the employee's statement rows; the close writes its
    // draft and then waits for them.
    const Context ctx = Context::Background();
    auto tx = pool->get()->Begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    auto held = (*tx)->Query(ctx, "SELECT id FROM worktime_statement WHERE employee_id = '" + employee +
                                      "' FOR UPDATE");
    ASSERT_TRUE(held.ok()) << held.error().message();
    std::future<std::string> closing =
        std::async(std::launch::async, [&] { return Send(port_, "POST", "/v1/month-end/close", json, body); });
    const std::string waiter = pgtest::AwaitLockWaiter(db_->Dsn());
    EXPECT_FALSE(waiter.empty()) << d.Log();
    d.Signal(SIGKILL);
    EXPECT_EQ(d.Wait(), 128 + SIGKILL);
    EXPECT_EQ(closing.get(), "");
    ASSERT_FALSE((*tx)->Rollback(ctx));
    if (!waiter.empty()) {
      EXPECT_TRUE(Await("SELECT count(*) FROM pg_stat_activity WHERE pid = " + waiter, "0"));
    }
  }
  EXPECT_EQ(Written(employee), "0 0 0");

  Daemon d(args, Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  std::string closed = Send(port_, "POST", "/v1/month-end/close", json, body);
  EXPECT_TRUE(closed.starts_with("HTTP/1.1 200 ")) << closed;
  EXPECT_NE(closed.find(R"("status":"settled")"), std::string::npos) << closed;
  EXPECT_EQ(Written(employee), "1 1 0");
  pool->get()->Close();
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
