// Programs against a real throwaway copy of daze, started once for the whole
// binary on a fresh database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "daemon/daemon.h"
#include "ids/ids.h"
#include "importrun/importrun.h"

namespace daze::importrun {
namespace {

// The suite shares one database, one config file and one daemon through static members, so records
// written by one test remain visible to the next.
class CopyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db).release();
    port_ = FreePort();
    // A fresh id in the file name keeps test runs at the same time from overwriting each other's
    // config.
    config_ = new std::string((fs::temp_directory_path() / ("daze-importrun-" + ids::New() + ".ini")).string());
    std::ofstream f(*config_);
    f << "[server]\nlisten = 127.0.0.1:" << port_ << "\nmetrics_listen = 127.0.0.1:" << FreePort()
      << "\ncopy = true\n";
    // Closing flushes the text to disk; the daemon started next would otherwise find an incomplete
    // file.
    f.close();
    daemon_ = new Daemon({"-config", *config_}, {{"NUV_DB", db_->Dsn()}});
    ASSERT_TRUE(daemon_->WaitFor("msg=listening")) << daemon_->Log();
  }
  static void TearDownTestSuite() {
    // The daemon goes first because it uses the database; the pointer checks and resets also cover
    // a setup that stopped halfway.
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
  // A failed database step returns from the suite setup and leaves daemon_ null, so each test
  // stops here before it can use it.
  void SetUp() override { ASSERT_NE(daemon_, nullptr); }

  static std::string Base() { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Plain pointers let TearDownTestSuite fix the order of destruction instead of leaving it to
  // static destructors at exit.
  static inline pgtest::Database* db_ = nullptr;
  static inline Daemon* daemon_ = nullptr;
  static inline std::string* config_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(CopyTest, AProgramWritesRecordsAndReadsThemBack) {
  // A new id that no company has, so the lookup in the program must answer 404.
  const std::string missing = ids::New();
  // The raw string is cut twice to splice in the missing id. The failing get throws inside the
  // script, and the catch lets the program finish normally.
  auto [res, err] = importrun::Run(Context::Background(), Input{.script = R"(
    const company = api.post("/v1/companies", {addressee: {name: "Kern Bau"}});
    const contact = api.post("/v1/contacts", {companyId: company.id, lastName: "Huber", firstName: "Eva"});
    const c = api.get("/v1/companies/" + company.id);
    const p = api.get("/v1/contacts/" + contact.id);
    log(c.addressee.name, p.lastName, p.firstName, c.id === company.id, p.id === contact.id);
    try { api.get("/v1/companies/)" + missing + R"("); } catch (e) {
      log(e.message === "GET /v1/companies/)" + missing + R"( answered 404: " + e.detail, e.status,
          e.detail.length > 0, typeof e.body);
    }
  )",
                                                      .base_url = Base(),
                                                      .token = "copy-token"});
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(res.failed) << res.failed->Text() << "\n" << daemon_->Log();
  // Each log call yields one line with its arguments joined by spaces; the second line holds the
  // message comparison, the status, the detail check and the type of body.
  EXPECT_EQ(res.log, (std::vector<std::string>{"Kern Bau Huber Eva true true", "true 404 true object"}));
  // Two posts and three gets, in the order made; the call that answered 404 is recorded too.
  ASSERT_EQ(res.calls.size(), 5u);
  EXPECT_EQ(res.calls[0], (Call{"POST", "/v1/companies", 201}));
  EXPECT_EQ(res.calls[1].status, 201);
  EXPECT_EQ(res.calls[2].status, 200);
  EXPECT_EQ(res.calls[3].status, 200);
  EXPECT_EQ(res.calls[4], (Call{"GET", "/v1/companies/" + missing, 404}));
}

}  // namespace
}  // namespace daze::importrun
