// Hostile input through the running daemon: calendar dates far from today
// are stored as sent or refused naming the field, never stored as another
// day; text with a NUL character or bytes that are not UTF-8 is refused
// with 400 wherever it is sent.
#include "base/json/json.h"
#include "daemon.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze {
namespace {

const std::string kJSON = "Content-Type: application/json\r\n";

// The status line's code.
std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// The body after the header section.
std::string BodyOf(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

class InputDaemonTest : public DaemonTest {
 protected:
  // A daemon in development mode with projects, contractors and time
  // recording on, the holiday service answered by the offline fake; an
  // employee and a project stored.
  void Start() {
    auto fake = holidayfake::Service::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    std::vector<std::string> args = Config();
    args.insert(args.end(), {"-holiday-base-url", fake_->URL()});
    daemon_ = std::make_unique<Daemon>(args, Env());
    ASSERT_TRUE(daemon_->WaitFor("msg=listening")) << daemon_->Log();
    std::string put = Send(port_, "PUT", "/v1/org/settings", kJSON, std::string(kViennaSettings));
    ASSERT_TRUE(put.starts_with("HTTP/1.1 200 ")) << put << daemon_->Log();
    put = Send(port_, "PUT", "/v1/org/config", kJSON,
               R"({"capabilities":{"projects":true,"contractors":true,"timeTracking":true,"worktime":true}})");
    ASSERT_TRUE(put.starts_with("HTTP/1.1 200 ")) << put << daemon_->Log();
    for (const std::string& sql : EmployeeRows(employee, "'2020-01-01'")) {
      ASSERT_FALSE(pgtest::Exec(db_->Dsn(), sql)) << sql;
    }
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" +
                                              project + "', 'P-1', 'Dach', now(), now())"));
  }
  std::string Post(const std::string& path, const std::string& body) { return Send(port_, "POST", path, kJSON, body); }

  const std::string employee = ids::New(), project = ids::New();
  std::unique_ptr<holidayfake::Service> fake_;
  std::unique_ptr<Daemon> daemon_;
};

// Every day a calendar input names reaches its column as that day: the work
// time engine counts in nanosecond instants, so recorded time outside them
// is refused naming the field; other dates are stored as sent.
TEST_F(InputDaemonTest, DatesFarFromTodayAreStoredAsSentOrRefused) {
  Start();
  if (HasFatalFailure()) return;
  const std::string outside = " must be a day from 1677-09-22 to 2262-04-11";

  for (const std::string day : {"0001-01-01", "1677-09-20", "2262-04-12", "9999-12-31"}) {
    SCOPED_TRACE(day);
    const std::string input = R"({"day":")" + day + R"(","employeeId":")" + employee + R"(","entries":[]})";
    std::string a = Post("/v1/time/days", input);
    EXPECT_EQ(Status(a), "HTTP/1.1 400 Bad Request") << a;
    EXPECT_NE(BodyOf(a).find("\"day" + outside + "\""), std::string::npos) << a;
    a = Post("/v1/time/days/bulk", R"({"days":[)" + input + "]}");
    EXPECT_EQ(Status(a), "HTTP/1.1 400 Bad Request") << a;
    EXPECT_NE(BodyOf(a).find("\"days[0]: day" + outside + "\""), std::string::npos) << a;

    a = Post("/v1/contractors", R"({"projectId":")" + project + R"(","name":"Elektro )" + day +
                                    R"(","contractDate":")" + day + "\"}");
    EXPECT_EQ(Status(a), "HTTP/1.1 201 Created") << a;
    EXPECT_NE(BodyOf(a).find(R"("contractDate":")" + day + "\""), std::string::npos) << a;
    EXPECT_EQ(Scalar("SELECT to_char(contract_date, 'YYYY-MM-DD') FROM contractor WHERE name = 'Elektro " + day + "'"),
              day);

    a = Post("/v1/time/settlements", R"({"employeeId":")" + employee + R"(","periodStart":")" + day +
                                         R"(","periodEnd":")" + day + "\"}");
    EXPECT_EQ(Status(a), "HTTP/1.1 400 Bad Request") << a;
    EXPECT_NE(BodyOf(a).find("\"periodStart" + outside + "\""), std::string::npos) << a;
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_settlement"), "0");
  // Nothing recorded, so nothing collides with anything.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_day WHERE employee_id = '" + employee + "'"), "0");
  // The last day of the instants is recorded as itself.
  std::string a = Post("/v1/time/days", R"({"day":"2262-04-11","employeeId":")" + employee + R"(","entries":[]})");
  EXPECT_EQ(Status(a), "HTTP/1.1 201 Created") << a;
  EXPECT_EQ(Scalar("SELECT to_char(day, 'YYYY-MM-DD') FROM time_day WHERE employee_id = '" + employee + "'"),
            "2262-04-11");
  EXPECT_EQ(daemon_->Log().find("status=500"), std::string::npos) << daemon_->Log();
}

// A NUL character is no text the database holds: in a JSON body, a query
// parameter or a path value it answers 400 on every route, before any
// operation reads it.
TEST_F(InputDaemonTest, TextWithNULIsRefusedEverywhere) {
  Start();
  if (HasFatalFailure()) return;
  const std::string nul = "\\u0000";
  struct Case {
    std::string method, path, body;
  };
  const std::vector<Case> cases = {
      {"POST", "/v1/projects", R"({"name":"Dach)" + nul + R"("})"},
      {"PATCH", "/v1/projects/" + project, R"({"name":"a)" + nul + R"("})"},
      {"POST", "/v1/companies", R"({"addressee":{"name":"Bau)" + nul + R"("}})"},
      {"POST", "/v1/contractors", R"({"projectId":")" + project + R"(","name":"E)" + nul + R"("})"},
      {"POST", "/v1/contractors", R"({"projectId":")" + project + R"(","name":"E","notes":")" + nul + R"("})"},
      {"POST", "/v1/time/days",
       R"({"day":"2026-03-02","employeeId":")" + employee + R"(","entries":[],"note":"x)" + nul + R"("})"},
      {"PUT", "/v1/org/settings", R"({"orgName":")" + nul + R"("})"},
      {"POST", "/v1/projects", R"({"na)" + nul + R"(me":"Dach"})"},
      {"GET", "/v1/projects?q=a%00b", ""},
      {"GET", "/v1/contacts?q=%00", ""},
      {"GET", "/v1/companies?q=x%00", ""},
      {"GET", "/v1/time/days?employeeId=%00", ""},
      {"GET", "/v1/projects/P%00-1", ""},
      {"GET", "/v1/companies/%00", ""},
      {"GET", "/v1/employees/%00", ""},
      {"DELETE", "/v1/contractors/%00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    std::string a = Send(port_, c.method, c.path, c.body.empty() ? "" : kJSON, c.body);
    EXPECT_EQ(Status(a), "HTTP/1.1 400 Bad Request") << a;
    EXPECT_NE(BodyOf(a).find("text cannot hold a NUL character"), std::string::npos) << a;
  }
  // An escaped backslash before "u0000" is text without NUL.
  std::string a = Post("/v1/projects", R"({"name":"C:\\u0000"})");
  EXPECT_EQ(Status(a), "HTTP/1.1 201 Created") << a;
  EXPECT_EQ(Scalar("SELECT count(*) FROM project"), "2");
  EXPECT_EQ(daemon_->Log().find("status=500"), std::string::npos) << daemon_->Log();
}

// Text from outside is UTF-8 or refused: a Latin-1 name in a JSON body, an
// escape of half a surrogate pair, bytes that are not UTF-8 in a query
// parameter or a path value answer 400 naming where, and nothing is stored
// with replacement characters in place of what was sent.
TEST_F(InputDaemonTest, TextThatIsNotUTF8IsRefusedEverywhere) {
  Start();
  if (HasFatalFailure()) return;
  struct Case {
    std::string method, path, body, detail;
  };
  const std::vector<Case> cases = {
      {"POST", "/v1/companies", "{\"addressee\":{\"name\":\"B\xE4" "ckerei Huber\"}}",
       "request body: text must be valid UTF-8 (the byte at offset 23 is not)"},
      {"POST", "/v1/companies", "{\"addressee\":{\"name\":\"Bau \xC3\"}}",
       "request body: text must be valid UTF-8 (the byte at offset 26 is not)"},
      {"POST", "/v1/projects", R"({"name":"Dach \ud83c"})",
       "request body: text must be valid UTF-8 (the escape at offset 14 is half a surrogate pair)"},
      {"POST", "/v1/projects", R"({"name":"Dach \udfe0\ud83c"})",
       "request body: text must be valid UTF-8 (the escape at offset 14 is half a surrogate pair)"},
      {"PATCH", "/v1/projects/" + project, "{\"name\":\"M\xFC" "ller\"}",
       "request body: text must be valid UTF-8 (the byte at offset 10 is not)"},
      {"GET", "/v1/companies?q=B%E4cker", "", "query parameter \"q\": text must be valid UTF-8"},
      {"GET", "/v1/projects?q%FF=x", "", "query parameter \"q\\xff\": text must be valid UTF-8"},
      {"GET", "/v1/companies/B%E4cker", "", "path: text must be valid UTF-8"},
      {"DELETE", "/v1/contractors/%C3", "", "path: text must be valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    std::string a = Send(port_, c.method, c.path, c.body.empty() ? "" : kJSON, c.body);
    EXPECT_EQ(Status(a), "HTTP/1.1 400 Bad Request") << a;
    auto problem = json::Parse(BodyOf(a));
    ASSERT_TRUE(problem.ok()) << a;
    EXPECT_EQ(problem->Get("code").string_or(""), "validation_failed");
    EXPECT_EQ(problem->Get("detail").string_or(""), c.detail);
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM company"), "0");
  EXPECT_EQ(Scalar("SELECT name FROM project WHERE id = '" + project + "'"), "Dach");

  // UTF-8, escaped or not and with a pair of surrogate escapes, is stored as sent.
  std::string a = Post("/v1/companies", R"({"addressee":{"name":"B\u00e4ckerei Gr\u00fc\u00dfe \ud83c\udfe0"}})");
  EXPECT_EQ(Status(a), "HTTP/1.1 201 Created") << a;
  a = Send(port_, "GET", "/v1/companies?q=B%C3%A4ckerei", "", "");
  EXPECT_EQ(Status(a), "HTTP/1.1 200 OK") << a;
  EXPECT_EQ(Scalar("SELECT name FROM addressee WHERE name LIKE 'B_ckerei%'"), "B\xC3\xA4" "ckerei Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8F\xA0");
  EXPECT_EQ(daemon_->Log().find("status=500"), std::string::npos) << daemon_->Log();
}

}  // namespace
}  // namespace daze
