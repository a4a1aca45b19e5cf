// The seeder's target: a real daze in development mode on a fresh
// database, with public holidays from the fake holiday service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../cmd/daze/daemon.h"
#include "cmd/seed/seed.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::seed {

inline Date Ymd(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d));
}

class SeedTarget : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    auto fake = holidayfake::Service::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    holidays_ = std::move(*fake);
    std::vector<std::string> args = Config();
    args.insert(args.end(), {"-holiday-base-url", FirstHolidayURL()});
    daemon_ = std::make_unique<Daemon>(args, Env());
    ASSERT_TRUE(daemon_->WaitFor("msg=listening")) << daemon_->Log();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  // The holiday service the first server asks: the fake one.
  virtual std::string FirstHolidayURL() { return holidays_->URL(); }
  void TearDown() override {
    for (auto* d : {&daemon_, &second_}) {
      if (*d) {
        (*d)->Signal(SIGTERM);
        EXPECT_EQ((*d)->Wait(), 0) << (*d)->Log();
      }
    }
    DaemonTest::TearDown();
  }
  // Stops the server and starts it again on the same database and port,
  // asking the holiday service at `holiday_url` (a new process: nothing of
  // the first one's holiday cache is left).
  void Restart(const std::string& holiday_url) {
    daemon_->Signal(SIGTERM);
    ASSERT_EQ(daemon_->Wait(), 0) << daemon_->Log();
    std::vector<std::string> args = Config();
    args.insert(args.end(), {"-holiday-base-url", holiday_url});
    daemon_ = std::make_unique<Daemon>(args, Env());
    ASSERT_TRUE(daemon_->WaitFor("msg=listening")) << daemon_->Log();
  }
  // A second server on a database of its own; its base URL.
  std::string StartSecond() {
    auto db = dbtest::Migrated();
    EXPECT_TRUE(db.ok()) << db.error().message();
    if (!db.ok()) return "";
    second_db_ = std::move(*db);
    const int port = port_, metrics = metrics_port_;
    port_ = FreePort();
    metrics_port_ = FreePort();
    std::vector<std::string> args = Config();
    args.insert(args.end(), {"-holiday-base-url", holidays_->URL()});
    second_ = std::make_unique<Daemon>(args, Env(second_db_->Dsn()));
    EXPECT_TRUE(second_->WaitFor("msg=listening")) << second_->Log();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_);
    port_ = port;
    metrics_port_ = metrics;
    return url;
  }
  void AddCompany() {
    ApiClient c(url_);
    ASSERT_FALSE(c.Post(Context::Background(), "/v1/companies", json::Object{{"addressee", json::Object{{"name", "Hofer Bau"}}}}, 201));
  }
  // The modules a seeded target has switched on.
  void EnableModules() {
    ApiClient c(url_);
    json::Object caps;
    for (const char* m : {"projects", "documents", "invoicing", "timeTracking", "participants", "protocol",
                          "contractors", "worktime"}) {
      caps.emplace_back(m, true);
    }
    ASSERT_FALSE(c.Put(Context::Background(), "/v1/org/config", json::Object{{"capabilities", caps}}, 200));
  }

  std::unique_ptr<holidayfake::Service> holidays_;
  std::unique_ptr<Daemon> daemon_;
  std::string url_;
  std::unique_ptr<pgtest::Database> second_db_;
  std::unique_ptr<Daemon> second_;
};

// Runs the named steps of the run's table, in the table's order.
inline Error RunNamedSteps(Generator& g, std::initializer_list<std::string_view> names) {
  std::vector<Generator::Step> steps;
  for (const Generator::Step& s : Generator::Steps()) {
    for (std::string_view n : names) {
      if (s.name == n) steps.push_back(s);
    }
  }
  return g.RunSteps(Context::Background(), steps);
}

}  // namespace daze::seed
