// Two servers assembled in one process, each over a database of its own:
// each serves its own data, and what one server's write sets off runs in
// that server's database (the leave statement an employee read recomputes
// when it is stale).
#include <memory>
#include <string>

#include "frame/api.h"

namespace daze::frame::test {
namespace {

// Server A is the fixture's; server B is built after it over a second
// migrated database, so whatever the last assembled server would leave
// behind in the process is B's.
class TwoServers : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    other_db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*other_db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    other_pool_ = std::move(*pool);
    other_ =
        assembly::NewWithOptions(*other_pool_, "off", blob::Store("blobs"), conf::Defaults<processconfig::Config>());
    other_chain_ = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                          auth::Principal{})(HandlerForServer(*other_));
  }
  void TearDown() override {
    other_chain_ = nullptr;
    other_.reset();
    other_pool_.reset();
    other_db_.reset();
    APITest::TearDown();
  }

  // The request on server B, checked against the contract as A's are.
  Answer CallOther(std::string method, std::string_view target, std::string body = "") {
    return CallThrough([this](http::Request& r) { return ServeThrough(other_chain_, r); }, std::move(method), target,
                       std::move(body));
  }

  std::unique_ptr<pgtest::Database> other_db_;
  std::unique_ptr<dbx::Pool> other_pool_;
  std::unique_ptr<assembly::Server> other_;
  http::Handler other_chain_;
};

// An employee under the Austrian leave law since 2024, with a leave
// statement computed at the save.
constexpr const char* kEmployee =
    R"({"lastName":"%s","employmentPeriods":[{"startsOn":"2024-01-01","weekdayMinutes":[480,480,480,480,480,0,0]}],)"
    R"("leaveProfile":{"country":"at"}})";

std::string EmployeeBody(const std::string& last) {
  std::string body = kEmployee;
  body.replace(body.find("%s"), 2, last);
  return body;
}

// A stored statement marked stale and dated long ago, as a time write in
// the server's own database leaves it.
std::string MarkStale(const std::string& employee) {
  return "UPDATE vacation_statement SET stale_since = now(), computed_at = '2001-02-03T04:05:06Z' "
         "WHERE employee_id = '" +
         employee + "'";
}

TEST_F(TwoServers, EachServesItsOwnEmployeesAndRecomputesTheirLeaveInItsOwnDatabase) {
  Answer a = Call("POST", "/v1/employees", EmployeeBody("Auer"));
  ASSERT_EQ(a.status, 201) << a.detail();
  const std::string anna(a.body.Get("id").string_or(""));
  Answer b = CallOther("POST", "/v1/employees", EmployeeBody("Berg"));
  ASSERT_EQ(b.status, 201) << b.detail();
  const std::string bert(b.body.Get("id").string_or(""));

  // Each server knows its own employee only.
  EXPECT_EQ(Call("GET", "/v1/employees/" + bert).status, 404);
  EXPECT_EQ(CallOther("GET", "/v1/employees/" + anna).status, 404);

  Exec(MarkStale(anna));
  ExecOn(*other_pool_, MarkStale(bert));
  struct Case {
    const char* server;
    std::string employee, last;
    std::function<Answer(const std::string&)> get;
    std::function<std::string(const std::string&)> scalar;
  } cases[] = {
      {"A", anna, "Auer", [this](const std::string& t) { return Call("GET", t); },
       [this](const std::string& sql) { return Scalar(sql); }},
      {"B", bert, "Berg", [this](const std::string& t) { return CallOther("GET", t); },
       [this](const std::string& sql) { return ScalarOf(*other_pool_, sql); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    Answer got = c.get("/v1/employees/" + c.employee);
    ASSERT_EQ(got.status, 200) << got.detail();
    EXPECT_EQ(got.body.Get("lastName").string_or(""), c.last);
    const json::Value& statement = got.body.Get("vacationStatement");
    ASSERT_FALSE(statement.is_null());
    // The read recomputed the stale statement in the server's own database.
    EXPECT_NE(statement.Get("computedAt").string_or(""), "2001-02-03T04:05:06Z");
    EXPECT_EQ(
        c.scalar("SELECT (stale_since IS NULL)::text FROM vacation_statement WHERE employee_id = '" + c.employee + "'"),
        "true");
  }
}

}  // namespace
}  // namespace daze::frame::test
