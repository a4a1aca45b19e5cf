// Programs against a real throwaway copy of daze, started once for the whole
// binary on a fresh database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/ids/ids.h"
#include "domains/imports/importrun/copydaemon.h"
#include "domains/imports/importrun/importrun.h"

namespace daze::importrun {
namespace {

// Sends one import program to a running daemon with a migrated database and checks both what the
// program read back and which calls were recorded. CopyDaemonTest starts the daemon before the
// first test of the suite and fails each test if it is not there.
class CopyTest : public importtest::CopyDaemonTest {};

TEST_F(CopyTest, AProgramWritesRecordsAndReadsThemBack) {
  // A freshly made id belongs to no record, so reading it must answer 404. It is spliced in by
  // closing and reopening the raw string.
  const std::string missing = ids::New();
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
  EXPECT_EQ(res.log, (std::vector<std::string>{"Kern Bau Huber Eva true true", "true 404 true object"}));
  // Two posts and three gets, the failed one included; the assertion also keeps the indexing below
  // in bounds.
  ASSERT_EQ(res.calls.size(), 5u);
  EXPECT_EQ(res.calls[0], (Call{"POST", "/v1/companies", 201}));
  EXPECT_EQ(res.calls[1].status, 201);
  EXPECT_EQ(res.calls[2].status, 200);
  EXPECT_EQ(res.calls[3].status, 200);
  EXPECT_EQ(res.calls[4], (Call{"GET", "/v1/companies/" + missing, 404}));
}

}  // namespace
}  // namespace daze::importrun
