// The seeder's target: a real daze in development mode on a fresh
// database, with public holidays from the fake holiday service.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../daemon/daemon.h"
#include "seed/seed.h"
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
    args.insert(args.end(), {"-holiday-base-url", holidays_->URL()});
    daemon_ = std::make_unique<Daemon>(args, Env());
    ASSERT_TRUE(daemon_->WaitFor("msg=listening")) << daemon_->Log();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    if (daemon_) {
      daemon_->Signal(SIGTERM);
      EXPECT_EQ(daemon_->Wait(), 0) << daemon_->Log();
    }
    DaemonTest::TearDown();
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
