// The month-end step against a scripted server: which months are closed,
// a refusal, a carried excess, the change after the release and the
// vacation requests.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/seed/monthend.h"
#include "target.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using scriptserver::Reply;
using scriptserver::Request;

// Plays the month-end routes for the test below, and the employee id in the body picks the answer.
// "busy" is refused, "flex" reports 30 excess minutes until a close names a disposition, "done"
// reports the same excess already settled, and other ids get an empty object. Closing, reading
// days, putting a day and posting a request each have their branch, while unlisted routes get 404.
// Nothing is remembered between calls, so a repeated close is told apart by its body alone.
Reply MonthEndServer(const Request& r, bool with_day) {
  auto body = json::Parse(r.body);
  // A body that doesn't parse leaves emp empty, and the ok() test must come first because it
  // guards the dereference. A match on "flex" further down therefore also proves that body holds a
  // value.
  const std::string emp = body.ok() && (*body)["employeeId"].is_string() ? *(*body)["employeeId"].as_string() : "";
  if (r.method == "POST" && r.target == "/v1/month-end/close") {
    if (emp == "busy") return {.status = 409, .body = "blocked"};
    if (emp == "flex" && (*body)["excessDisposition"].is_null()) {
      return {.status = 200,
              .body = R"({"period":{"check":{"disposition":null,"observation":{"excessMinutes":30,"overDebitMinutes":0}}}})"};
    }
    // The excess is again 30, but the disposition is set, so a second close with a carry would be
    // wrong here.
    if (emp == "done") {
      return {.status = 200,
              .body = R"({"period":{"check":{"disposition":"payout","observation":{"excessMinutes":30}}}})"};
    }
    return {.status = 200, .body = "{}"};
  }
  if (r.target == "/v1/month-end/reopen") return {.status = 200, .body = "{}"};
  // The question mark keeps the listing apart from the POST to the bare path.
  if (r.method == "GET" && r.target.starts_with("/v1/time/days?")) {
    // A leave day without entries is the whole list, so the step finds nothing it could change and
    // has to fail.
    if (!with_day) return {.status = 200, .body = R"({"items":[{"id":"d0","kind":"urlaub","entries":[]}],"total":1})"};
    // d0 is a working day without entries and stands first, so taking the first item blindly would
    // change the wrong day. d1 carries the entry and the audit time that the PUT must bring back.
    return {.status = 200,
            .body = R"({"items":[{"id":"d0","kind":"arbeitszeit","entries":[]},)"
                    R"({"id":"d1","kind":"arbeitszeit","day":"2026-02-03","employeeId":"chg","note":null,)"
                    R"("entries":[{"minutes":60,"projectId":"p1","startTime":"07:00","endTime":"08:00"}],)"
                    R"("audit":{"updatedAt":"2026-02-04T10:00:00Z"}}],"total":2})"};
  }
  if (r.method == "PUT") return {.status = 200, .body = "{}"};
  if (r.method == "POST" && r.target == "/v1/time/days") return {.status = 201, .body = "{}"};
  return {.status = 404, .body = "{}"};
}

Employee Emp(const std::string& id, Date entry, std::optional<Date> left = std::nullopt) {
  Employee e;
  e.id = id;
  e.entered_on = entry;
  e.left_on = left;
  return e;
}

TEST(MonthEnd, ClosesPastMonthsThenChangesOneAndRequestsLeave) {
  // The pass without a day checks the error and skips the rest. Server, generator and progress
  // text are built anew in each pass, so no request or count leaks from one into the other.
  for (bool with_day : {true, false}) {
    scriptserver::Server srv([with_day](const Request& r) { return MonthEndServer(r, with_day); });
    ApiClient client(srv.URL());
    std::ostringstream progress;
    // Three months back from 18 March: December and January are closed,
    // February stays open.
    Generator g(client, 1, Ymd(2026, 3, 18), &progress, ScaleConfig{.time_months = 3});
    // Each id stands for one case over December and January: "late" enters after both, "left"
    // leaves on the first day of December, "new" enters in mid-January.
    g.state.employees = {Emp("busy", Ymd(2020, 1, 1)),          Emp("flex", Ymd(2020, 1, 1)),
                         Emp("done", Ymd(2020, 1, 1)),          Emp("late", Ymd(2026, 2, 5)),
                         Emp("left", Ymd(2020, 1, 1), Ymd(2025, 12, 1)), Emp("new", Ymd(2026, 1, 10))};
    g.state.dev_employee.id = "dev";
    // "chg" is not among the employees above, so the closes recorded for it come from the change
    // and not from the monthly round.
    g.state.month_end.changed = "chg";
    g.state.month_end.requested = {"2026-02-09", "2026-02-10"};
    Error err = SeedMonthEnd(g, Context::Background());
    if (!with_day) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), "no recorded day in 2026-02-01 to change after the release");
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    // Comparing the whole text also shows that a refusal is reported once and that the carries of
    // "flex" leave no line.
    EXPECT_EQ(progress.str(), "month-end: busy 2025-12-01 stays open: blocked\n");

    std::map<std::string, std::vector<std::string>> closes;  // employee -> months (with "+" for a carry)
    std::vector<Request> puts, requests;
    for (const Request& r : srv.Requests()) {
      if (r.method == "PUT") puts.push_back(r);
      if (r.method == "POST" && r.target == "/v1/time/days") requests.push_back(r);
      // Reopen calls are dropped here too, so the test makes no claim about them.
      if (r.target != "/v1/month-end/close") continue;
      auto b = json::Parse(r.body);
      ASSERT_TRUE(b.ok());
      std::string m = *(*b)["month"].as_string();
      // A close of 2026-01-01 with a carry is noted as "2026-01-01+carried_by_agreement", which
      // lets one list show both the months and the retries in order.
      if ((*b)["excessDisposition"].is_string()) m += "+" + *(*b)["excessDisposition"].as_string();
      closes[*(*b)["employeeId"].as_string()].push_back(m);
    }
    // January is missing because the refusal in December ends the round for this employee. The run
    // itself goes on, as the other lists show.
    EXPECT_EQ(closes["busy"], std::vector<std::string>({"2025-12-01"}));
    // Each month takes two calls: the first learns of the open excess, the second closes again
    // with the disposition.
    EXPECT_EQ(closes["flex"], std::vector<std::string>({"2025-12-01", "2025-12-01+carried_by_agreement", "2026-01-01",
                                                        "2026-01-01+carried_by_agreement"}));
    EXPECT_EQ(closes["done"], std::vector<std::string>({"2025-12-01", "2026-01-01"}));
    // count() is used because operator[] would insert an empty list for a missing employee.
    EXPECT_EQ(closes.count("late"), 0u);
    // One day of employment in December is enough for that month to be closed.
    EXPECT_EQ(closes["left"], std::vector<std::string>({"2025-12-01"}));
    EXPECT_EQ(closes["new"], std::vector<std::string>({"2026-01-01"}));
    EXPECT_EQ(closes["chg"], std::vector<std::string>({"2026-02-01"}));

    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/v1/time/days/d1");
    auto put = json::Parse(puts[0].body);
    ASSERT_TRUE(put.ok());
    // The value is the audit.updatedAt of d1, handed back unchanged.
    EXPECT_EQ((*put)["expectedUpdatedAt"], json::Value("2026-02-04T10:00:00Z"));
    // The PUT sends the full list: the recorded 60 minutes stay first and the late 45 minutes are
    // appended.
    ASSERT_EQ((*put)["entries"].as_array()->size(), 2u);
    EXPECT_EQ((*put)["entries"].At(0)["minutes"], json::Value(60));
    EXPECT_EQ((*put)["entries"].At(1)["minutes"], json::Value(45));
    EXPECT_EQ((*put)["entries"].At(1)["note"], json::Value("Nachgetragen nach der Freigabe"));

    ASSERT_EQ(requests.size(), 2u);
    for (const Request& r : requests) {
      EXPECT_EQ(r.Values("X-Nuv-Claims-View"), std::vector<std::string>({"projects:read"}));
      auto b = json::Parse(r.body);
      ASSERT_TRUE(b.ok());
      EXPECT_EQ((*b)["employeeId"], json::Value("dev"));
      EXPECT_EQ((*b)["kind"], json::Value("urlaub"));
    }
    // The two days are the two leave requests; changing d1 adds an entry but no day.
    EXPECT_EQ(g.state.counts.time_days, 2);
    EXPECT_EQ(g.state.counts.time_entries, 1);
    EXPECT_EQ(g.state.keys.time_days_by_emp_code, std::vector<std::string>({"dev|2026-02-09", "dev|2026-02-10"}));
  }
}

}  // namespace
}  // namespace daze::seed
