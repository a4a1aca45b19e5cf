// A real throwaway copy of daze on a fresh database, started once for a
// whole test binary; import programs run against it.
//
//   class MyTest : public importtest::CopyDaemonTest {};
//   TEST_F(MyTest, X) { ... importrun::Input{.base_url = Base(), .token = "copy-token"} ... }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../../cmd/daze/daemon.h"
#include "base/ids/ids.h"

namespace daze::importtest {

class CopyDaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db).release();
    port_ = FreePort();
    config_ = new std::string((fs::temp_directory_path() / ("daze-copy-" + ids::New() + ".ini")).string());
    std::ofstream f(*config_);
    f << "[server]\nlisten = 127.0.0.1:" << port_ << "\nmetrics_listen = 127.0.0.1:" << FreePort()
      << "\ncopy = true\n";
    f.close();
    daemon_ = new Daemon({"-config", *config_}, {{"NUV_DB", db_->Dsn()}});
    ASSERT_TRUE(daemon_->WaitFor("msg=listening")) << daemon_->Log();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
    if (config_) {
      std::error_code ec;
      fs::remove(*config_, ec);
      delete config_;
      config_ = nullptr;
    }
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(daemon_, nullptr); }

  // The copy's root URL, ending in a slash.
  static std::string Base() { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  static inline pgtest::Database* db_ = nullptr;
  static inline Daemon* daemon_ = nullptr;
  static inline std::string* config_ = nullptr;
  static inline int port_ = 0;
};

}  // namespace daze::importtest
