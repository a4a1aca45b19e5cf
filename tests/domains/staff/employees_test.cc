// The staff directory over the whole API chain on a migrated database: the
// employee record with its periods, agreements, cycle weeks and recorded
// days, the private members and who sees them, the hourly-rate switch, and
// the paged list.
#include <fmt/format.h>

#include "../../frame/api.h"
#include "base/ids/ids.h"

namespace daze::frame::test {
namespace {

class EmployeesAPI : public APITest {
 protected:
  // A period of the employee; `ends` empty: open. Its id.
  std::string Period(const std::string& employee, const std::string& starts, const std::string& ends) {
    const std::string id = ids::New();
    Exec(fmt::format("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, "
                     "minutes_wed, minutes_thu, minutes_fri, created_at, updated_at) VALUES ('{}', '{}', {}, {}, 480, "
                     "480, 480, 480, 240, now(), now())",
                     id, employee, starts, ends.empty() ? "NULL" : ends));
    return id;
  }
};

std::string Member(const json::Value& v, std::string_view name) {
  return json::Encode(v.Get(name), {.order = json::Order::kSorted}).value_or("");
}

TEST_F(EmployeesAPI, RecordMapsPeriodsAgreementsAndPrivateMembers) {
  const std::string anna = NewEmployee("Auer"), bert = NewEmployee("Berg");
  Exec("UPDATE employee SET hourly_rate_cents = 5200, claims = '{projects:read,finance:read}' WHERE id = '" + anna + "'");
  Exec("UPDATE contact SET note = 'keys', first_name = 'Anna' WHERE id = (SELECT contact_id FROM employee WHERE id = '" +
       anna + "')");
  const std::string early = Period(anna, "'2023-01-01'", "'2023-06-30'");
  const std::string now = Period(anna, "'2023-07-01'", "current_date");
  Exec("UPDATE employment_period SET agreed_weeks_num = 2, agreed_weeks_den = 4, weekly_wage_cents = 90000 WHERE id = '" +
       now + "'");
  Exec("INSERT INTO employment_period_cycle_week (id, employment_period_id, sort_order, minutes_mon) VALUES ('" +
       ids::New() + "', '" + now + "', 2, 60), ('" + ids::New() + "', '" + now + "', 1, 30)");
  Exec("INSERT INTO employment_period_recorded_day (id, employment_period_id, day, minutes) VALUES ('" + ids::New() +
       "', '" + now + "', '2023-07-04', 300), ('" + ids::New() + "', '" + now + "', '2023-07-03', 200)");
  Exec("INSERT INTO flextime_agreement (id, employee_id, starts_on, ends_on, period_months, credit_cap_minutes, "
       "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu, "
       "fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, frame_starts_minutes, frame_ends_minutes, "
       "whole_day_consumption, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + anna + "', '2023-07-01', '2023-12-31', 6, 600, 300, 480, 0, 0, 0, 240, 0, 0, 360, 1200, true, now(), now())");
  // Bert starts tomorrow: not active yet.
  Period(bert, "current_date + 1", "");

  Answer a = Call("GET", "/v1/employees/" + anna);
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body.Get("isActive").as_bool(), true);  // a period ending today counts
  EXPECT_EQ(Member(a.body, "claims"), R"(["finance:read","projects:read"])");
  EXPECT_EQ(a.body.Get("hourlyRateCents").as_int64(), 5200);
  EXPECT_EQ(a.body.Get("note").string_or(""), "keys");
  EXPECT_TRUE(a.body.Get("deletedAt").is_null());
  EXPECT_TRUE(a.body.Get("address").is_null());
  EXPECT_TRUE(a.body.Get("photo").is_null());
  const json::Value& periods = a.body.Get("employmentPeriods");
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods.At(0).Get("id").string_or(""), early);
  EXPECT_EQ(periods.At(0).Get("endsOn").string_or(""), "2023-06-30");
  EXPECT_EQ(Member(periods.At(0), "additionalCycleWeeks"), "[]");
  EXPECT_EQ(Member(periods.At(0), "recordedDays"), "[]");
  EXPECT_TRUE(periods.At(0).Get("agreedWeeks").is_null());
  EXPECT_TRUE(periods.At(0).Get("supplement").is_null());
  EXPECT_EQ(Member(periods.At(0), "weekdayMinutes"), "[480,480,480,480,240,0,0]");
  EXPECT_EQ(Member(periods.At(1), "additionalCycleWeeks"), "[[30,0,0,0,0,0,0],[60,0,0,0,0,0,0]]");
  EXPECT_EQ(Member(periods.At(1), "recordedDays"),
            R"([{"minutes":200,"on":"2023-07-03"},{"minutes":300,"on":"2023-07-04"}])");
  EXPECT_EQ(Member(periods.At(1), "agreedWeeks"), R"({"den":4,"num":2})");
  EXPECT_EQ(periods.At(1).Get("weeklyWageCents").as_int64(), 90000);
  const json::Value& agreements = a.body.Get("flextimeAgreements");
  ASSERT_EQ(agreements.size(), 1u);
  EXPECT_EQ(agreements.At(0).Get("startsOn").string_or(""), "2023-07-01");
  EXPECT_EQ(agreements.At(0).Get("endsOn").string_or(""), "2023-12-31");
  EXPECT_EQ(Member(agreements.At(0), "fictitiousNormalMinutes"), "[480,0,0,0,240,0,0]");
  EXPECT_EQ(agreements.At(0).Get("debitCapMinutes").as_int64(), 300);
  EXPECT_EQ(agreements.At(0).Get("wholeDayConsumption").as_bool(), true);

  // Bert without people:read sees Anna without her private members; Anna
  // herself sees them.
  const std::initializer_list<std::pair<std::string, std::string>> plain = {{"X-Nuv-Claims-View", "projects:read"}};
  actor = bert;
  Answer other = Call("GET", "/v1/employees/" + anna, "", plain);
  ASSERT_EQ(other.status, 200) << other.detail();
  for (const char* m : {"address", "employmentPeriods", "flextimeAgreements", "hourlyRateCents", "note", "leaveProfile",
                        "vacationStatement"}) {
    EXPECT_TRUE(other.body.Get(m).is_null()) << m;
  }
  EXPECT_EQ(other.body.Get("firstName").string_or(""), "Anna");
  Answer self = Call("GET", "/v1/employees/" + bert, "", plain);
  EXPECT_EQ(self.body.Get("isActive").as_bool(), false);  // starts tomorrow
  EXPECT_EQ(self.body.Get("employmentPeriods").size(), 1u);
  actor = anna;
  EXPECT_EQ(Call("GET", "/v1/employees/" + anna, "", plain).body.Get("note").string_or(""), "keys");

  // The hourly rate only while its field is switched on, whoever asks.
  actor.reset();
  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"fields":{"employee.hourlyRate":false}})").status, 200);
  Answer off = Call("GET", "/v1/employees/" + anna);
  EXPECT_TRUE(off.body.Get("hourlyRateCents").is_null());
  EXPECT_EQ(off.body.Get("note").string_or(""), "keys");

  for (const std::string& id : {ids::New(), std::string("nobody")}) {
    EXPECT_EQ(Call("GET", "/v1/employees/" + id).brief(), "404 employee not found") << id;
  }
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + bert + "'");
  EXPECT_EQ(Call("GET", "/v1/employees/" + bert).brief(), "404 employee not found");
}

TEST_F(EmployeesAPI, ListPagesWithTotalsAndPerEmployeeDetails) {
  const std::string c = NewEmployee("Cermak"), a = NewEmployee("Adler"), b = NewEmployee("Brandt");
  Period(b, "'2022-01-01'", "");
  Exec("UPDATE employee SET hourly_rate_cents = 100 WHERE id = '" + b + "'");

  Answer all = Call("GET", "/v1/employees");
  ASSERT_EQ(all.status, 200) << all.detail();
  EXPECT_EQ(all.body.Get("limit").as_int64(), 50);
  EXPECT_EQ(all.body.Get("offset").as_int64(), 0);
  EXPECT_EQ(all.body.Get("total").as_int64(), 3);
  const json::Value& items = all.body.Get("items");
  ASSERT_EQ(items.size(), 3u);
  const std::string order[] = {a, b, c};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items.At(i).Get("id").string_or(""), order[i]) << i;
    EXPECT_TRUE(items.At(i).Get("leaveProfile").is_null()) << i;
    EXPECT_TRUE(items.At(i).Get("vacationStatement").is_null()) << i;
  }
  // Each item carries its own periods; one without any an empty list.
  EXPECT_EQ(Member(items.At(0), "employmentPeriods"), "[]");
  EXPECT_EQ(Member(items.At(0), "flextimeAgreements"), "[]");
  EXPECT_EQ(items.At(1).Get("employmentPeriods").size(), 1u);
  EXPECT_EQ(items.At(1).Get("hourlyRateCents").as_int64(), 100);
  EXPECT_EQ(items.At(1).Get("isActive").as_bool(), true);
  EXPECT_EQ(items.At(0).Get("isActive").as_bool(), false);

  Answer page = Call("GET", "/v1/employees?limit=1&offset=1");
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(page.body.Get("items").size(), 1u);
  EXPECT_EQ(page.body.Get("items").At(0).Get("id").string_or(""), b);
  EXPECT_EQ(page.body.Get("total").as_int64(), 3);
  Answer past = Call("GET", "/v1/employees?offset=10");
  EXPECT_EQ(Member(past.body, "items"), "[]");
  EXPECT_EQ(past.body.Get("total").as_int64(), 3);

  // Another employee's private members are null in the list; the own are not.
  actor = c;
  Answer seen = Call("GET", "/v1/employees", "", {{"X-Nuv-Claims-View", "projects:read"}});
  ASSERT_EQ(seen.status, 200) << seen.detail();
  EXPECT_TRUE(seen.body.Get("items").At(1).Get("employmentPeriods").is_null());
  EXPECT_TRUE(seen.body.Get("items").At(1).Get("hourlyRateCents").is_null());
  EXPECT_EQ(Member(seen.body.Get("items").At(2), "employmentPeriods"), "[]");
}

}  // namespace
}  // namespace daze::frame::test
