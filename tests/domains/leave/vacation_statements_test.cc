// GET /v1/vacation/statements over the whole API chain: who sees which
// statements, the whole statement of a named employee, the stored figures as
// written and stale statements recomputed before the read.
#include "../reckoning/worktime_api.h"
#include "domains/leave/leave.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::frame::test {
namespace {

// The fixture drives the statements endpoint as staff with different permissions and compares the
// JSON answers. Two tests read figures that Statement writes straight into the tables, so exact
// values can be expected; the last lets the vacation service compute them. SetUp must finish
// first: it fixes the service's clock, gives it the server's holiday cache and switches the needed
// capabilities on. Items and Employees then reduce an answer to something short enough to compare.
class VacationStatementsAPI : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // lines below would go on using a server_ that may not be set up.
    if (HasFatalFailure()) return;
    server_->Vacation->Holidays.Cache = server_->Holidays.Cache;
    // The fixed clock keeps "today" at 2026-06-15, so nothing in these tests depends on the day
    // they run.
    server_->Vacation->Now = [] { return At("2026-06-15T10:00:00Z"); };
    auto row = orgsettings::UpsertMap(
        Context::Background(), server_->Q,
        {{"org.config", R"({"capabilities":{"timeTracking":true,"employees":true,"worktime":true}})"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
    // The settings were written straight to the database, so the server is told to drop the
    // configuration it holds. This has to follow the upsert, or the old settings could be loaded
    // again.
    server_->InvalidateOrgConfig();
  }

  // A stored statement with one leave year and an exit settlement; the
  // balance in days 10/4 as stored, its weeks numerator without denominator.
  void Statement(const std::string& employee) {
    // Kept in a variable because the year and the settlement below both refer to the header by
    // this id; the header is therefore inserted first.
    const std::string id = ids::New();
    Exec("INSERT INTO vacation_statement (id, employee_id, country, computed_at, as_of, balance_days_num, "
         "balance_days_den, balance_weeks_num) VALUES ('" + id + "', '" + employee +
         "', 'at', '2026-06-01T08:00:00Z', '2026-06-01', 10, 4, 3)");
    // The year starts on 2026-07-01, after the header's as-of day 2026-06-01, so no stored year
    // contains that day.
    Exec("INSERT INTO vacation_statement_year (id, vacation_statement_id, sort_order, starts_on, ends_on, kind, basis, "
         "full_months, served, kuerzung_twelfths, entitled_days_num, entitled_days_den, vested, expiry_notice_index, "
         "two_consecutive_weeks_taken) VALUES ('" + ids::New() + "', '" + id +
         "', 0, '2026-07-01', '2027-06-30', 'arbeitsjahr', 'voller-jahresanspruch', 0, 0, 0, 25, 1, false, -1, "
         "false)");
    Exec("INSERT INTO vacation_statement_settlement (id, vacation_statement_id, settled_on, cents_num, cents_den) "
         "VALUES ('" + ids::New() + "', '" + id + "', '2026-12-31', 12345, 2)");
  }

  // Returns a reference into the answer, so the answer must outlive it. A missing or non-array
  // "items" gives the shared empty array instead, which lets the loops and size checks run without
  // a null test.
  static const json::Array& Items(const Answer& a) {
    static const json::Array none;
    const json::Array* items = a.body.Get("items").as_array();
    return items ? *items : none;
  }
  // Each id is followed by a comma, so two items give "a,b," and no items give an empty string.
  static std::string Employees(const Answer& a) {
    std::string out;
    for (const auto& item : Items(a)) out += std::string(item.Get("employeeId").string_or("")) + ",";
    return out;
  }
};

// Without a permission an employee sees their own statement only, and naming a colleague gives 200
// with an empty list, not a refusal. With worktime:read both stored statements are in reach.
TEST_F(VacationStatementsAPI, WhoSeesWhichStatements) {
  const Staff own = Employee({});
  const Staff colleague = Employee({});
  const Staff office = Employee({"worktime:read"});
  Statement(own.id);
  Statement(colleague.id);

  struct Case {
    const char* what;
    const Staff* who;
    std::string query;
    std::string want;  // employee ids, each followed by ","
    int64_t total;
  } cases[] = {
      {"own, nobody named", &own, "", own.id + ",", 1},
      {"own, naming themselves", &own, "?employeeId=" + own.id, own.id + ",", 1},
      {"own, naming a colleague", &own, "?employeeId=" + colleague.id, "", 0},
      {"office, naming a colleague", &office, "?employeeId=" + colleague.id, colleague.id + ",", 1},
      {"office, a page of one", &office, "?limit=1&offset=1", "", 2},
      {"office, naming one without a statement", &office, "?employeeId=" + office.id, "", 0},
  };
  for (const Case& c : cases) {
    Answer a = Get(*c.who, "/v1/vacation/statements" + c.query);
    ASSERT_EQ(a.status, 200) << c.what << " " << Text(a.body);
    // The ids are generated, so the case does not say which of the two statements comes second.
    // Only the page size is checked here: offset 1 of 2 leaves one item, and the empty want is not
    // used.
    if (std::string(c.what) == "office, a page of one") {
      EXPECT_EQ(Items(a).size(), 1u);
    } else {
      EXPECT_EQ(Employees(a), c.want) << c.what;
    }
    // The total counts the matches before paging: the page of one still reports 2.
    EXPECT_EQ(a.body.Get("total").as_int64(), c.total) << c.what;
  }

  // A value the chain could not resolve to an id, as the operation sees it.
  apigen::ListVacationStatementsRequestObject request;
  // The operation is called directly here, past the HTTP chain, so that the unresolved value
  // reaches it.
  request.Params.EmployeeId = "x";
  apigen::Reply r =
      leave::API(*server_, {.Vacation = server_->Vacation.get()}).ListVacationStatements(Context::Background(), request);
  // The cast gives null for any other response type, and the assertion stops the test before the
  // pointer is used.
  auto* refused = dynamic_cast<apigen::ProblemResponse*>(r.response());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(std::to_string(refused->problem.status) + " " + refused->problem.detail,
            "400 employeeId must be a valid UUID");
}

// The caller holds worktime:read, so the same person can list everyone, read their own statement
// and read a colleague's.
TEST_F(VacationStatementsAPI, ANamedEmployeeComesWithTheStatementAndRequestedDays) {
  const Staff own = Employee({"worktime:read"});
  const Staff colleague = Employee({});
  Statement(own.id);
  Statement(colleague.id);
  Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + own.id + "', '2026-08-03', 'urlaub', 'requested', now(), now())");

  // Nobody named: no statement and no requested days.
  Answer all = Get(own, "/v1/vacation/statements");
  ASSERT_EQ(all.status, 200) << Text(all.body);
  ASSERT_EQ(Items(all).size(), 2u);
  for (const auto& item : Items(all)) {
    EXPECT_TRUE(item.Get("statement").is_null());
    // The key has to be missing altogether; a count of 0 would wrongly read as "nothing
    // requested".
    EXPECT_FALSE(item.Contains("requestedDays"));
  }

  Answer self = Get(own, "/v1/vacation/statements?employeeId=" + own.id);
  ASSERT_EQ(Items(self).size(), 1u) << Text(self.body);
  const json::Value& mine = Items(self)[0];
  // One day, 2026-08-03, was inserted with approval 'requested' for this employee.
  EXPECT_EQ(mine.Get("requestedDays").as_int64(), 1);
  // Stored fractions as stored; a numerator without its denominator is null.
  EXPECT_EQ(Text(mine.Get("remaining")), R"({"days":{"den":4,"num":10},"minutes":null,"weeks":null})");
  // The one year starts after the as-of day and is still the chosen one.
  EXPECT_EQ(std::string(mine.Get("startsOn").string_or("")), "2026-07-01");
  EXPECT_EQ(Text(mine.Get("entitled").Get("days")), R"({"den":1,"num":25})");
  EXPECT_EQ(Text(mine.Get("statement").Get("settlement").Get("cents")), R"({"den":2,"num":12345})");
  EXPECT_EQ(mine.Get("statement").Get("years").as_array()->size(), 1u);

  // A colleague's settlement only with people:read.
  Answer other = Get(own, "/v1/vacation/statements?employeeId=" + colleague.id);
  ASSERT_EQ(Items(other).size(), 1u) << Text(other.body);
  EXPECT_TRUE(Items(other)[0].Get("statement").Get("settlement").is_null());
  EXPECT_FALSE(Items(other)[0].Get("statement").Get("years").is_null());
  // The requested day belongs to the caller, so the colleague's count is 0. The key is present all
  // the same, because an employee was named.
  EXPECT_EQ(Items(other)[0].Get("requestedDays").as_int64(), 0);
  const Staff hr = Employee({"worktime:read", "people:read"});
  Answer shown = Get(hr, "/v1/vacation/statements?employeeId=" + colleague.id);
  ASSERT_EQ(Items(shown).size(), 1u) << Text(shown.body);
  EXPECT_FALSE(Items(shown)[0].Get("statement").Get("settlement").is_null());
}

TEST_F(VacationStatementsAPI, AStaleStatementIsRecomputedBeforeItIsRead) {
  const Staff own = Employee({}, "2024-01-01");
  Exec("INSERT INTO leave_profile (id, employee_id, country, as_of, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + own.id + "', 'at', '2026-06-15', now(), now())");
  // An Error is true when something failed, so ASSERT_FALSE demands success.
  ASSERT_FALSE(server_->Vacation->RecomputeEmployee(Context::Background(), own.id));
  Answer before = Get(own, "/v1/vacation/statements");
  ASSERT_EQ(Items(before).size(), 1u) << Text(before.body);
  const std::string remaining = Text(Items(before)[0].Get("remaining"));

  Answer booked = Send(own, "POST", "/v1/time/days",
                       R"({"day":"2026-06-01","employeeId":")" + own.id + R"(","entries":[],"kind":"urlaub"})");
  ASSERT_EQ(booked.status, 201) << Text(booked.body);
  // Only the approval is changed by SQL, past the API. No WHERE is needed, as the test has booked
  // a single day.
  Exec("UPDATE time_day SET approval = 'approved'");
  Answer after = Get(own, "/v1/vacation/statements");
  ASSERT_EQ(Items(after).size(), 1u) << Text(after.body);
  // The approved day, 2026-06-01, lies before the as-of day 2026-06-15, so the balance has to
  // differ from the one read before the booking.
  EXPECT_NE(Text(Items(after)[0].Get("remaining")), remaining);
  // The read stored the recomputed statement and cleared its mark; "t" is how PostgreSQL writes
  // true as text.
  EXPECT_EQ(Scalar("SELECT stale_since IS NULL FROM vacation_statement"), "t");
}

}  // namespace
}  // namespace daze::frame::test
