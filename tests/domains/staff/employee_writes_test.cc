// Employee writes over the whole API chain on a migrated database, with the
// search index and the offline holiday service: create and update through
// the one save (claims, the hourly-rate switch, the derived leave profile,
// employment periods and flextime agreements with the checks of what was
// stored), the self-update rules, the merge patch under its version, the
// soft delete, the last-administrator rules and writes that race.
#include <fmt/format.h>

#include <thread>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/staff/employee.h"
#include "domains/staff/errors.h"
#include "frame/helpers.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::frame::test {
namespace {

using namespace staff;  // the employees' services under test

// A bare JSON member without braces or commas, so each body that splices it in supplies its own
// separators. Five days of 480 minutes make a week of 2400, the figure the agreement checks below
// are measured against.
constexpr std::string_view kWeek = R"("weekdayMinutes":[480,480,480,480,480,0,0])";
// At namespace scope the list's backing array lives as long as the program, so handing it to Put
// by value, which copies only the handle, leaves nothing dangling.
const std::initializer_list<std::pair<std::string, std::string>> kPlain = {{"X-Nuv-Claims-View", "projects:read"}};

// Versions are compared as instants through this, so the order does not depend on how the
// timestamp text is written.
SysTime TimeAt(std::string_view rfc3339) { return instantToTime(rfc3339).value(); }

// Encodes one member in sorted order, so that a test can compare it with a literal text. A failed
// encode becomes the empty string, which matches none of the expected texts.
std::string WriteMember(const json::Value& v, std::string_view name) {
  return json::Encode(v.Get(name), {.order = json::Order::kSorted}).value_or("");
}

// A flextime agreement from `starts` (open end) with the week's fictitious
// minutes and a frame of 06:00 to 20:00.
std::string Agreement(const std::string& starts, const std::string& week, const std::string& frame = "360,1200") {
  // The frame is passed as "start,end" in minutes of the day: "0,480" gives a start of 0 and an
  // end of 480. The comma is required; without it find returns npos, both substr calls yield the
  // whole text and start and end become the same number.
  const size_t comma = frame.find(',');
  // The arguments are spliced in as they are, so `week` must already be a comma-separated list of
  // seven numbers. Caps, period length and wholeDayConsumption are fixed, which leaves the start,
  // the week and the frame as the things a case can vary.
  return R"({"startsOn":")" + starts + R"(","periodMonths":6,"creditCapMinutes":600,"debitCapMinutes":300,)" +
         R"("fictitiousNormalMinutes":[)" + week + R"(],"frameStartsMinutes":)" + frame.substr(0, comma) +
         R"(,"frameEndsMinutes":)" + frame.substr(comma + 1) + R"(,"wholeDayConsumption":false})";
}

// Fixture for the employee tests. Requests go through Call as whomever `actor` names, while Exec,
// Scalar and Count work on the database directly, to arrange states the API would refuse and to
// check what was really stored.
class EmployeeWrites : public APITest {
 protected:
  // The order matters: the fake service has to run before Build, because its URL goes into the
  // config that Build receives, and the caches are replaced on the server that exists after Build.
  void SetUp() override {
    APITest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the lines below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    auto fake = holidayfake::Service::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.services.holiday_base_url = fake_->URL();
    Build(std::move(cfg));
    // Answers of the offline service stay with this test.
    auto cache = std::make_shared<holiday::Cache>();
    // The server and its worktime service each reach the holiday client by a path of their own.
    // Both get the same cache object, so they share their answers and neither keeps the cache it
    // had.
    server_->Holidays.Cache = cache;
    server_->Worktime->Holidays.Cache = cache;
    Organisation("AT");
  }

  // Writes the settings through the store instead of the API, so the current `actor` plays no
  // part. No country is stored when nullopt is passed. The assertion inside ends this helper only;
  // the calling test continues.
  void Organisation(std::optional<std::string> country) {
    auto stored = orgsettings::ReplaceOrganizationSettings(Context::Background(), server_->Q,
                                                           {.OrgPostalCode = "1010", .OrgCountry = std::move(country)});
    ASSERT_TRUE(stored.ok()) << stored.error().message();
  }

  // Creates through the API; the answer.
  Answer Create(const std::string& body) { return Call("POST", "/v1/employees", body); }
  // The id of a created employee.
  std::string Created(const std::string& body) {
    // EXPECT is used because gtest's fatal assertions need a function returning void. A refused
    // create is reported here and the caller then gets whatever id the body holds, or the empty
    // string.
    Answer a = Create(body);
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }
  Answer Put(const std::string& id, const std::string& body,
             std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    // The whole update: what a body leaves out matters as much as what it holds. An omitted rate
    // is cleared, while omitted claims, periods and agreements stay as stored.
    return Call("PUT", "/v1/employees/" + id, body, headers);
  }
  // An employee holding the claims; active today unless `active` is false.
  std::string Staff(const std::string& last, const std::string& claims, bool active = true) {
    // Claims and period are written by SQL after the employee exists, which bypasses the rules on
    // granting claims and on the last administrator. Tests depend on that to set up callers and
    // administrators freely.
    const std::string id = NewEmployee(last);
    // `claims` must be comma-separated without quotes, since it is placed inside a PostgreSQL
    // array literal: "people:write,projects:read" becomes '{people:write,projects:read}'.
    Exec("UPDATE employee SET claims = '{" + claims + "}' WHERE id = '" + id + "'");
    // An active employee gets a period from 2020-01-01 without end; an inactive one gets a period
    // that ended on 2020-12-31, so the row exists but does not cover today.
    Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, created_at, updated_at) "
         "VALUES ('" +
         ids::New() + "', '" + id + "', '2020-01-01', " + (active ? "NULL" : "'2020-12-31'") + ", 480, now(), now())");
    return id;
  }
  // Counting as an administrator takes all six write claims. The demotion in
  // TheOfficeKeepsAnAdministrator drops just worktime:write and is refused as the loss of the last
  // one.
  static std::string Admin() {
    return "backup:write,finance:write,people:write,projects:write,settings:write,worktime:write";
  }
  // std::stoi throws on text that does not start with a number, so the query has to return a count
  // and not an empty result.
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }
  // Everything one save writes for the employee, as one text.
  std::string Snapshot(const std::string& id) {
    // Ids and timestamps are part of the text, so rows that were deleted and written again with
    // equal content still change it. The lists are ordered by id to keep the text stable between
    // two calls. concat_ws skips null parts, so an employee without a statement or agreement still
    // yields a text. The subqueries without string_agg must find at most one row, or PostgreSQL
    // raises an error.
    return Scalar(
        "SELECT concat_ws('|', "
        "(SELECT concat_ws(',', c.first_name, c.last_name, c.note, c.address_id, c.updated_at) FROM contact c "
        "  JOIN employee e ON e.contact_id = c.id WHERE e.id = '" + id + "'), "
        "(SELECT concat_ws(',', claims, hourly_rate_cents, updated_at) FROM employee WHERE id = '" + id + "'), "
        "(SELECT string_agg(id::text || reduction, ',' ORDER BY id) FROM employment_period WHERE employee_id = '" + id + "'), "
        "(SELECT string_agg(id::text, ',' ORDER BY id) FROM flextime_agreement WHERE employee_id = '" + id + "'), "
        "(SELECT id::text || country FROM leave_profile WHERE employee_id = '" + id + "'), "
        "(SELECT id::text || computed_at::text FROM vacation_statement WHERE employee_id = '" + id + "'), "
        "(SELECT string_agg(id::text || computed_at::text, ',' ORDER BY id) FROM worktime_statement WHERE employee_id = '" + id +
        "'), "
        "(SELECT text FROM search_document WHERE entity_type = 'employee' AND entity_id = '" + id + "'))");
  }

  // Owned by the fixture so that the service keeps answering for the whole test, as the server
  // built in SetUp holds its URL.
  std::unique_ptr<holidayfake::Service> fake_;
};

TEST_F(EmployeeWrites, CreateStoresPresetClaimsDerivedProfileAndSearchEntry) {
  // The periods are listed newest first on purpose. The derived profile must start at the earliest
  // start date, 2023-01-01, although that period comes second in the body.
  Answer a = Create(R"({"firstName":"Eva","lastName":"Egger","note":"keys",)"
                    R"("address":{"street":"Ring 1","city":"Wien"},"contactDetails":{"email":"eva@example.at"},)"
                    R"("employmentPeriods":[{"startsOn":"2024-03-01",)" +
                    std::string(kWeek) + R"(},{"startsOn":"2023-01-01","endsOn":"2023-12-31",)" + std::string(kWeek) +
                    "}]}");
  ASSERT_EQ(a.status, 201) << a.detail();
  const std::string id(a.body.Get("id").string_or(""));
  // The body names no claims, so the answer shows the preset that a new employee receives.
  EXPECT_EQ(WriteMember(a.body, "claims"), R"(["projects:read"])");
  // The period from 2024-03-01 has no end and therefore covers today; the one that ended in 2023
  // would not be enough.
  EXPECT_EQ(a.body.Get("isActive").as_bool(), true);
  EXPECT_EQ(a.body.Get("note").string_or(""), "keys");
  EXPECT_EQ(a.body.Get("address").Get("city").string_or(""), "Wien");
  EXPECT_EQ(a.body.Get("contactDetails").Get("email").string_or(""), "eva@example.at");
  EXPECT_EQ(a.body.Get("leaveProfile").Get("asOf").string_or(""), "2023-01-01");
  EXPECT_EQ(a.body.Get("leaveProfile").Get("country").string_or(""), "at");
  EXPECT_FALSE(a.body.Get("vacationStatement").is_null());
  EXPECT_NE(Scalar("SELECT text FROM search_document WHERE entity_type = 'employee' AND entity_id = '" + id + "'")
                .find("Egger"),
            std::string::npos);
  // The statements are computed within the create itself; nothing else in this test would produce
  // them.
  EXPECT_GT(Count("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + id + "'"), 0);

  // The derived country follows the organisation; "at" when it names none
  // of the three.
  for (const auto& [org, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"Deutschland", "de"}, {"CH", "ch"}, {"Frankreich", "at"}, {std::nullopt, "at"}}) {
    // Has to come before the create, because the country is derived while the employee is saved.
    // "Deutschland" shows that a country name is understood and "CH" that a code is, while
    // "Frankreich" falls back to "at".
    Organisation(org);
    Answer b = Create(R"({"lastName":"L","employmentPeriods":[{"startsOn":"2025-02-01",)" + std::string(kWeek) + "}]}");
    ASSERT_EQ(b.status, 201) << b.detail();
    EXPECT_EQ(b.body.Get("leaveProfile").Get("country").string_or(""), want) << org.value_or("none");
  }
  // Without periods no profile is derived.
  Answer bare = Create(R"({"lastName":"Bare"})");
  ASSERT_EQ(bare.status, 201) << bare.detail();
  EXPECT_TRUE(bare.body.Get("leaveProfile").is_null());
  // A missing list is answered as an empty array and a missing profile as null; clients can rely
  // on the difference.
  EXPECT_EQ(WriteMember(bare.body, "employmentPeriods"), "[]");
  EXPECT_EQ(bare.body.Get("lastName").string_or("?"), "Bare");
}

TEST_F(EmployeeWrites, HourlyRateFollowsItsFieldSwitch) {
  Answer on = Create(R"({"lastName":"Rate","hourlyRateCents":4200})");
  ASSERT_EQ(on.status, 201) << on.detail();
  EXPECT_EQ(on.body.Get("hourlyRateCents").as_int64(), 4200);
  const std::string id(on.body.Get("id").string_or(""));

  // The switch belongs to the organisation's config, so it affects the employee created above as
  // well, whose rate of 4200 stays stored.
  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"fields":{"employee.hourlyRate":false}})").status, 200);
  const int before = Count("SELECT count(*) FROM employee");
  // The refusal depends on the member being present, whatever its value. The row count taken
  // before shows that no employee was left behind.
  EXPECT_EQ(Create(R"({"lastName":"Off","hourlyRateCents":1})").brief(), "400 field employee.hourlyRate is disabled");
  EXPECT_EQ(Count("SELECT count(*) FROM employee"), before);
  // Even resending the stored 4200 is refused, so a client has to drop the member once the field
  // is off.
  EXPECT_EQ(Put(id, R"({"lastName":"Rate","hourlyRateCents":4200})").brief(),
            "400 field employee.hourlyRate is disabled");
  EXPECT_EQ(Scalar("SELECT hourly_rate_cents FROM employee WHERE id = '" + id + "'"), "4200");
  // An update without it stores none.
  ASSERT_EQ(Put(id, R"({"lastName":"Rate"})").status, 200);
  // coalesce turns a null rate into the text 'null', which tells a cleared rate apart from a query
  // that found no row.
  EXPECT_EQ(Scalar("SELECT coalesce(hourly_rate_cents::text, 'null') FROM employee WHERE id = '" + id + "'"), "null");
}

TEST_F(EmployeeWrites, ClaimsAreParsedAndOnlyHeldClaimsChangeHands) {
  // Write includes read for the same area, so people:read is folded into people:write and a single
  // claim is stored.
  Answer both = Create(R"({"lastName":"Both","claims":["people:read","people:write"]})");
  ASSERT_EQ(both.status, 201) << both.detail();
  EXPECT_EQ(WriteMember(both.body, "claims"), R"(["people:write"])");

  // A caller without finance may create colleagues with the preset but not
  // grant finance:read, nor change the people claims of a finance holder.
  const std::string office = Staff("Office", "people:write,projects:read");
  // The treasurer holds finance:read, which the office employee lacks. That one claim decides the
  // refusals below.
  const std::string treasurer = Staff("Treasurer", "finance:read,projects:read");
  // From here on requests come from the office employee. The rows for both people had to be set up
  // first, by SQL, because this caller could not grant finance:read.
  actor = office;
  const std::initializer_list<std::pair<std::string, std::string>> view = {
      {"X-Nuv-Claims-View", "people:write,projects:read"}};
  // The preset projects:read is among the claims this caller holds, so creating a colleague
  // without naming claims passes the same rule.
  EXPECT_EQ(Call("POST", "/v1/employees", R"({"lastName":"Preset"})", view).status, 201);
  EXPECT_EQ(Call("POST", "/v1/employees", R"({"lastName":"Fin","claims":["finance:read"]})", view).brief(),
            "403 you may only grant and withdraw claims you hold yourself");
  // Only people:read would be added, which the caller's people:write covers, and finance:read
  // stays as it is. The 403 shows that a change is judged by the whole set the person holds and
  // not by the difference alone.
  EXPECT_EQ(Put(treasurer, R"({"lastName":"Treasurer","claims":["finance:read","people:read","projects:read"]})", view)
                .brief(),
            "403 you may only grant and withdraw claims you hold yourself");
  // Withdrawing all needs every claim held.
  EXPECT_EQ(Put(treasurer, R"({"lastName":"Treasurer","claims":[]})", view).brief(),
            "403 you may only grant and withdraw claims you hold yourself");
  // With no claims member nothing is granted or withdrawn, so the update passes and the stored
  // claims, read back below, are untouched.
  EXPECT_EQ(Put(treasurer, R"({"lastName":"Treasurer"})", view).status, 200);
  EXPECT_EQ(Scalar("SELECT claims::text FROM employee WHERE id = '" + treasurer + "'"), "{finance:read,projects:read}");

  // Strict parsing of what is requested.
  const Context admin = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  // Calls the claims function directly as an administrator, so that a refusal must come from
  // parsing "x:y" and not from the rule on held claims.
  Result<std::vector<std::string>> bad = desiredEmployeeClaims(admin, std::vector<std::string>{"x:y"}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(problem::FromTagged(bad.error()).status, 400);
  EXPECT_EQ(problem::FromTagged(bad.error()).detail, "unknown claim");
}

TEST_F(EmployeeWrites, SelfUpdateChangesOnlyTheContactProfile) {
  // The same two periods are written twice, here newest first and below oldest first. Creating
  // accepts either order, but a self-update is compared with the stored order, so this text serves
  // as the input and later as a refused case.
  const std::string body_periods = R"([{"startsOn":"2024-01-01",)" + std::string(kWeek) +
                                   R"(,"agreedWeeks":{"num":1,"den":2}},{"startsOn":"2023-01-01","endsOn":"2023-12-31",)" +
                                   std::string(kWeek) + "}]";
  const std::string stored_order = R"([{"startsOn":"2023-01-01","endsOn":"2023-12-31",)" + std::string(kWeek) +
                                   R"(},{"startsOn":"2024-01-01",)" + std::string(kWeek) +
                                   R"(,"agreedWeeks":{"num":1,"den":2}}])";
  const std::string agreements = "[" + Agreement("2024-01-01", "480,480,480,480,480,0,0") + "]";
  // Created while `actor` is still unset, because the employee could not set a rate, periods or
  // agreements on their own record.
  const std::string me = Created(R"({"lastName":"Self","note":"n","hourlyRateCents":100,"employmentPeriods":)" +
                                 body_periods + R"(,"flextimeAgreements":)" + agreements + "}");
  const std::string other = Staff("Other", "projects:read");
  actor = me;

  // Names, address and contact details; claims, periods and agreements
  // resent as stored (in stored order); note and rate as stored.
  const std::string same = R"("note":"n","hourlyRateCents":100,"claims":["projects:read"],"employmentPeriods":)" +
                           stored_order + R"(,"flextimeAgreements":)" + agreements;
  // Resending unchanged employment data is allowed, so a client may send back the whole record it
  // loaded and alter just the name and address.
  Answer ok = Put(me, R"({"firstName":"Sam","lastName":"Self","address":{"city":"Graz"},)" + same + "}", kPlain);
  ASSERT_EQ(ok.status, 200) << ok.detail();
  EXPECT_EQ(ok.body.Get("firstName").string_or(""), "Sam");
  EXPECT_EQ(ok.body.Get("address").Get("city").string_or(""), "Graz");
  // Claims and lists may be left out, since absence keeps them. Note and rate have to be repeated,
  // as leaving them out would count as clearing them.
  EXPECT_EQ(Put(me, R"({"lastName":"Self","note":"n","hourlyRateCents":100})", kPlain).status, 200);

  const std::string employment = "403 Only an administrator may change employment details.";
  // Each case differs from the accepted body above in one respect. The comparison is literal: a
  // list in another order is a change, and so is 2/4 where 1/2 is stored, although the fractions
  // are equal. A leave profile is refused even when it names the country already in force.
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"changed note", R"({"lastName":"Self","note":"x","hourlyRateCents":100})", employment},
      {"omitted note", R"({"lastName":"Self","hourlyRateCents":100})", employment},
      {"changed rate", R"({"lastName":"Self","note":"n","hourlyRateCents":101})", employment},
      {"leave profile", R"({"lastName":"Self","note":"n","hourlyRateCents":100,"leaveProfile":{"country":"at"}})",
       employment},
      {"periods in another order", R"({"lastName":"Self","note":"n","hourlyRateCents":100,"employmentPeriods":)" +
                                       body_periods + "}",
       employment},
      {"agreed weeks 2/4 for 1/2",
       R"({"lastName":"Self","note":"n","hourlyRateCents":100,"employmentPeriods":[{"startsOn":"2023-01-01","endsOn":"2023-12-31",)" +
           std::string(kWeek) + R"(},{"startsOn":"2024-01-01",)" + std::string(kWeek) +
           R"(,"agreedWeeks":{"num":2,"den":4}}]})",
       employment},
      {"agreements cleared", R"({"lastName":"Self","note":"n","hourlyRateCents":100,"flextimeAgreements":[]})",
       employment},
      {"own claims", R"({"lastName":"Self","note":"n","hourlyRateCents":100,"claims":[]})",
       "403 Changing what a person may do needs people:write."},
  };
  // Every case is refused, so the stored record stays the same and the cases do not depend on
  // their order.
  for (const Case& c : cases) EXPECT_EQ(Put(me, c.body, kPlain).brief(), c.want) << c.name;
  EXPECT_EQ(Put(other, R"({"lastName":"Other"})", kPlain).brief(), "403 employees may only update their own profile");

  // With the rate's field off the rate is not compared (and not sent).
  actor.reset();
  // The config change is sent with `actor` unset, because the employee holds projects:read alone;
  // afterwards the test returns to acting as that employee.
  ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"fields":{"employee.hourlyRate":false}})").status, 200);
  actor = me;
  EXPECT_EQ(Put(me, R"({"lastName":"Self","note":"n"})", kPlain).status, 200);
}

TEST_F(EmployeeWrites, AbsentListsKeepAndEmptyListsClear) {
  // The agreement starts in 2099, which the period from 2024-01-01 covers because it has no end.
  const std::string id = Created(R"({"lastName":"Lists","employmentPeriods":[{"startsOn":"2024-01-01",)" +
                                 std::string(kWeek) + R"(}],"flextimeAgreements":[)" +
                                 Agreement("2099-01-01", "480,480,480,480,480,0,0") + "]}");
  // The row's id is kept and not merely its content, so that deriving the profile afresh on the
  // next update would be noticed.
  const std::string profile = Scalar("SELECT id FROM leave_profile WHERE employee_id = '" + id + "'");
  // Both lists are absent from this body and must survive. An implementation that read absence as
  // an empty list would fail here.
  Answer kept = Put(id, R"({"lastName":"Lists"})");
  ASSERT_EQ(kept.status, 200) << kept.detail();
  EXPECT_EQ(kept.body.Get("employmentPeriods").size(), 1u);
  EXPECT_EQ(kept.body.Get("flextimeAgreements").size(), 1u);
  EXPECT_EQ(Scalar("SELECT id FROM leave_profile WHERE employee_id = '" + id + "'"), profile);
  // Both lists are cleared in one request. That way no agreement is left on days without an
  // employment period, a state the checks refuse.
  Answer cleared = Put(id, R"({"lastName":"Lists","flextimeAgreements":[],"employmentPeriods":[]})");
  ASSERT_EQ(cleared.status, 200) << cleared.detail();
  EXPECT_EQ(WriteMember(cleared.body, "employmentPeriods"), "[]");
  EXPECT_EQ(WriteMember(cleared.body, "flextimeAgreements"), "[]");
  // Being active follows from a period that covers today, so an employee without periods is
  // inactive.
  EXPECT_EQ(cleared.body.Get("isActive").as_bool(), false);
  EXPECT_EQ(Put(ids::New(), R"({"lastName":"Nobody"})").brief(), "404 employee not found");
}

TEST_F(EmployeeWrites, PeriodsAndAgreementsAreCheckedBeforeAndAfterWriting) {
  const std::string week = "480,480,480,480,480,0,0";
  // Opens the JSON object and leaves it open: `list` has to bring its own closing brace, which
  // lets a case append a leave profile or agreements after the periods.
  auto periods = [](const std::string& list) { return R"({"lastName":"P","employmentPeriods":)" + list; };
  const std::string p2024 = R"({"startsOn":"2024-01-01",)" + std::string(kWeek) + "}";
  // The numbers behind some cases: end dates are inclusive, so 2024-06-30 as an end and as the
  // next start overlap by a day. In the narrow frame 451 + 30 = 481 exceeds 480. That week also
  // adds up to 2000 instead of 2400, so its message shows that the frame is checked before the
  // weekly total. In the rhythm, 2400 + 1600 = 4000 over two weeks averages 2000, against the
  // agreement's 2400.
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"touching periods",
       periods(R"([{"startsOn":"2024-01-01","endsOn":"2024-06-30",)" + std::string(kWeek) +
               R"(},{"startsOn":"2024-06-30",)" + std::string(kWeek) + "}]}"),
       "400 employmentPeriods[0] and employmentPeriods[1] overlap; a person is under one contract at a time"},
      {"reduction unknown to de",
       periods(R"([{"startsOn":"2024-01-01","reduction":"herabsetzung-avrag",)" + std::string(kWeek) +
               R"(}],"leaveProfile":{"country":"de"}})"),
       R"(400 employmentPeriods[0].reduction: "herabsetzung-avrag" is not one of the values de knows)"},
      {"repeated recorded day",
       periods(R"([{"startsOn":"2024-01-01","weekdayMinutes":[0,0,0,0,0,0,0],"recordedDays":[)"
               R"({"on":"2024-01-02","minutes":60},{"on":"2024-01-03","minutes":60},{"on":"2024-01-02","minutes":30}]}]})"),
       "400 employmentPeriods[0].recordedDays[2] repeats the day 2024-01-02"},
      {"frame too narrow",
       periods("[" + p2024 + R"(],"flextimeAgreements":[)" + Agreement("2024-01-01", "451,451,451,451,196,0,0", "0,480") +
               "]}"),
       "400 flextimeAgreements[0].fictitiousNormalMinutes schedules 451 minutes plus a Ruhepause of 30 on a day the "
       "Gleitzeitrahmen is only 480 minutes wide"},
      {"agreements under ch",
       periods("[" + p2024 + R"(],"leaveProfile":{"country":"ch"},"flextimeAgreements":[)" +
               Agreement("2024-01-01", week) + "]}"),
       "400 flextimeAgreements needs leaveProfile.country at; a flextime agreement is § 4b AZG and does not apply "
       "under ch"},
      {"agreement before the first period",
       periods("[" + p2024 + R"(],"flextimeAgreements":[)" + Agreement("2023-12-01", week) + "]}"),
       "400 flextimeAgreements[0] covers 2023-12-01, a day with no employment period"},
      {"one-day gap",
       periods(R"([{"startsOn":"2024-01-01","endsOn":"2024-01-31",)" + std::string(kWeek) +
               R"(},{"startsOn":"2024-02-02",)" + std::string(kWeek) + R"(}],"flextimeAgreements":[)" +
               Agreement("2024-01-01", week) + "]}"),
       "400 flextimeAgreements[0] covers 2024-02-01, a day with no employment period"},
      {"rhythm against another week",
       periods(R"([{"startsOn":"2024-01-01",)" + std::string(kWeek) +
               R"(,"additionalCycleWeeks":[[320,320,320,320,320,0,0]]}],"flextimeAgreements":[)" +
               Agreement("2024-01-01", week) + "]}"),
       "400 flextimeAgreements[0].fictitiousNormalMinutes schedules 2400 minutes a week; the employment period from "
       "2024-01-01 owes 4000 over 2 week(s)"},
  };
  const int before = Count("SELECT count(*) FROM employee");
  // The full message is compared, index and date included, since it tells the client which entry
  // to correct.
  for (const Case& c : cases) EXPECT_EQ(Create(c.body).brief(), c.want) << c.name;
  // An unchanged count shows that none of the refused creates left an employee, whichever check
  // stopped it.
  EXPECT_EQ(Count("SELECT count(*) FROM employee"), before);

  // What passes: a seamless pair of periods under one agreement, a frame
  // that holds 450 minutes and the rest break, a two-week rhythm that
  // averages the agreement's week.
  const std::string seamless = Created(
      periods(R"([{"startsOn":"2024-01-01","endsOn":"2024-01-31",)" + std::string(kWeek) +
              R"(},{"startsOn":"2024-02-01",)" + std::string(kWeek) + R"(}],"flextimeAgreements":[)" +
              Agreement("2024-01-01", "450,450,450,450,600,0,0", "0,660") + "]}"));
  EXPECT_FALSE(seamless.empty());
  // The cycle is 2400 + 1600 = 4000 minutes over two weeks, an average of 2000, which is what 5 ×
  // 400 in the agreement gives.
  EXPECT_FALSE(Created(periods(R"([{"startsOn":"2024-01-01","weekdayMinutes":[480,480,480,480,480,0,0],)"
                               R"("additionalCycleWeeks":[[320,320,320,320,320,0,0]]}],"flextimeAgreements":[)" +
                               Agreement("2024-01-01", "400,400,400,400,400,0,0") + "]}"))
                   .empty());
  // The upper edge of the frame rule: 450 + 30 is exactly 480, so a day may fill its frame
  // completely. One minute more is the refused case above.
  EXPECT_FALSE(Created(periods(R"([{"startsOn":"2024-01-01","weekdayMinutes":[450,450,450,450,450,0,0]}],)"
                               R"("flextimeAgreements":[)" +
                               Agreement("2024-01-01", "450,450,450,450,450,0,0", "0,480") + "]}"))
                   .empty());

  // A stored "ch" profile refuses agreements only after writing them; the
  // save rolls back whole.
  const std::string swiss = Created(periods("[" + p2024 + R"(],"leaveProfile":{"country":"ch"}})"));
  const std::string before_swiss = Snapshot(swiss);
  // The body also changes the last name, so a contact row that was written and not rolled back
  // would show up in the snapshot.
  EXPECT_EQ(Put(swiss, R"({"lastName":"Q","flextimeAgreements":[)" + Agreement("2024-01-01", week) + "]}").brief(),
            "400 flextimeAgreements needs leaveProfile.country at; a flextime agreement is § 4b AZG and does not "
            "apply under ch");
  EXPECT_EQ(Snapshot(swiss), before_swiss);
}

TEST_F(EmployeeWrites, LateRefusalRollsBackEverySaveWrite) {
  // The profile names "de" explicitly; derived from this fixture's organisation it would be "at",
  // and the reduction sent later would not meet the country this test needs.
  const std::string id = Created(R"({"firstName":"Doris","lastName":"Deutsch","employmentPeriods":[)"
                                 R"({"startsOn":"2024-01-01",)" +
                                 std::string(kWeek) + R"(}],"leaveProfile":{"country":"de","asOf":"2024-01-01"}})");
  const std::string before = Snapshot(id);
  // Makes sure the snapshot really holds the employee. Two empty texts would be equal too and
  // would prove nothing.
  ASSERT_NE(before.find("Deutsch"), std::string::npos);
  // The request carries no profile, so the reduction meets the stored "de"
  // only after the rows were written.
  Answer late = Put(id, R"({"firstName":"Dora","lastName":"Neu","note":"x","employmentPeriods":[)"
                        R"({"startsOn":"2023-01-01","reduction":"herabsetzung-avrag",)" +
                            std::string(kWeek) + "}]}");
  EXPECT_EQ(late.brief(),
            R"(400 employmentPeriods[0].reduction: "herabsetzung-avrag" is not one of the values de knows)");
  // The refused request changed names, note and periods at once, so equality here covers the
  // contact, the periods, the statements and the search entry together.
  EXPECT_EQ(Snapshot(id), before);

  // A save that passes commits the recomputed statements with it.
  const std::string computed = Scalar("SELECT computed_at FROM vacation_statement WHERE employee_id = '" + id + "'");
  // The same change of name and start date without the reduction, so the outcome differs for that
  // reason alone.
  Answer ok = Put(id, R"({"firstName":"Dora","lastName":"Neu","employmentPeriods":[{"startsOn":"2023-01-01",)" +
                          std::string(kWeek) + "}]}");
  ASSERT_EQ(ok.status, 200) << ok.detail();
  EXPECT_NE(Scalar("SELECT computed_at FROM vacation_statement WHERE employee_id = '" + id + "'"), computed);
  // The monthly statements now reach back to the month of the new start, 2023-01, where the
  // earlier period began in 2024.
  EXPECT_EQ(Scalar("SELECT min(month)::text FROM worktime_statement WHERE employee_id = '" + id + "'"), "2023-01-01");
  EXPECT_NE(Scalar("SELECT text FROM search_document WHERE entity_type = 'employee' AND entity_id = '" + id + "'")
                .find("Neu"),
            std::string::npos);
}

TEST_F(EmployeeWrites, PatchChangesTheProfileUnderItsVersion) {
  const std::string id = Created(R"({"firstName":"Pia","lastName":"Patch","note":"kept","hourlyRateCents":7})");
  // The version is the employee's audit.updatedAt as the API returns it, passed back unchanged.
  const std::string version(Call("GET", "/v1/employees/" + id).body.Get("audit").Get("updatedAt").string_or(""));
  // Builds the request by hand because a merge patch needs its own content type and the expected
  // version in a header. `plain` adds the claims view of an ordinary employee.
  auto patch = [&](const std::string& body, const std::string& expected, bool plain = false) {
    auto r = http::Request::Make("PATCH", "/v1/employees/" + id);
    r->headers.Set("Content-Type", "application/merge-patch+json");
    r->headers.Set("X-Nuv-Expected-Updated-At", expected);
    if (plain) r->headers.Set("X-Nuv-Claims-View", "projects:read");
    r->body = http::Body(std::string(body));
    return Parsed(Serve(*r));
  };
  // Merge patch rules: null removes the first name, while the members left out keep their values,
  // as the checks on last name, note and rate confirm.
  Answer ok = patch(R"({"firstName":null,"address":{"city":"Linz"}})", version);
  ASSERT_EQ(ok.status, 200) << ok.detail();
  EXPECT_TRUE(ok.body.Get("firstName").is_null());
  EXPECT_EQ(ok.body.Get("lastName").string_or(""), "Patch");
  EXPECT_EQ(ok.body.Get("address").Get("city").string_or(""), "Linz");
  EXPECT_EQ(ok.body.Get("note").string_or(""), "kept");
  EXPECT_EQ(ok.body.Get("hourlyRateCents").as_int64(), 7);
  // The time must move strictly forward; with an equal timestamp the old version would still match
  // and a stale patch would be accepted.
  EXPECT_GT(TimeAt(ok.body.Get("audit").Get("updatedAt").string_or("")), TimeAt(version));

  // Uses the version from before the successful patch, as a second client would that loaded the
  // record earlier.
  EXPECT_EQ(patch(R"({"lastName":"Again"})", version).brief(),
            "409 employee changed since it was loaded; reload and retry");
  const std::string next(ok.body.Get("audit").Get("updatedAt").string_or(""));
  // Only the seven profile members: the note stays with the whole update.
  Answer unknown = patch(R"({"note":"x"})", next);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.detail().find("note"), std::string::npos) << unknown.detail();
  // A version that is no timestamp is a malformed request and gets 400, distinct from the 409 for
  // a valid but outdated one.
  EXPECT_EQ(patch(R"({"lastName":"X"})", "yesterday").status, 400);
  // The refused patches so far all tried to change the record or its name; the stored last name
  // proves that none of them got through.
  EXPECT_EQ(Scalar("SELECT last_name FROM contact c JOIN employee e ON e.contact_id = c.id WHERE e.id = '" + id + "'"),
            "Patch");
  actor = Staff("Stranger", "projects:read");
  // Sent with the current version, so the 403 comes from the ownership rule and not from a
  // conflict.
  EXPECT_EQ(patch(R"({"lastName":"X"})", next, true).brief(), "403 employees may only update their own profile");
  actor = id;
  // Uses `next` once more. That it still matches shows that the refused patches did not advance
  // the version.
  Answer own = patch(R"({"lastName":"Own"})", next, true);
  ASSERT_EQ(own.status, 200) << own.detail();
  EXPECT_EQ(own.body.Get("audit").Get("updatedById").string_or(""), id);
}

TEST_F(EmployeeWrites, DeleteRefusesReferencedEmployeesAndRemovesTheSearchEntry) {
  const std::string signed_in = Created(R"({"lastName":"Signed"})");
  // A sign-in identity is enough of a reference to block the delete. It is inserted by SQL, as no
  // login happens in this test.
  Exec("INSERT INTO auth_identity (id, employee_id, issuer, subject, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + signed_in + "', 'https://idp.example', 'sub-1', now(), now())");
  EXPECT_EQ(Call("DELETE", "/v1/employees/" + signed_in).brief(),
            "409 employee is referenced by time days or other records");

  const std::string gone = Created(R"({"lastName":"Gone"})");
  // Checked beforehand, so that the zero after the delete means the entry was removed and not that
  // it was missing all along.
  ASSERT_EQ(Count("SELECT count(*) FROM search_document WHERE entity_id = '" + gone + "'"), 1);
  EXPECT_EQ(Call("DELETE", "/v1/employees/" + gone).status, 204);
  EXPECT_EQ(Call("GET", "/v1/employees/" + gone).brief(), "404 employee not found");
  EXPECT_EQ(Count("SELECT count(*) FROM search_document WHERE entity_id = '" + gone + "'"), 0);
  // The delete is soft: the employee and contact rows remain, joined as before, and the contact
  // carries deleted_at. The search entry, by contrast, is really gone.
  EXPECT_EQ(Count("SELECT count(*) FROM contact c JOIN employee e ON e.contact_id = c.id WHERE e.id = '" + gone +
                  "' AND c.deleted_at IS NOT NULL"),
            1);
  // Although the row is still in the table, a repeated delete and an update must both treat the
  // employee as unknown. PUT needs a body to get as far as the lookup, DELETE sends none.
  for (const char* method : {"DELETE", "PUT"}) {
    EXPECT_EQ(Call(method, "/v1/employees/" + gone, method[0] == 'P' ? R"({"lastName":"X"})" : "").brief(),
              "404 employee not found")
        << method;
  }
}

TEST_F(EmployeeWrites, TheOfficeKeepsAnAdministrator) {
  const std::string only = Staff("Only", Admin());
  const std::string dormant = Staff("Dormant", Admin(), false);
  const std::string conflict = "409 The office must keep at least one administrator.";
  // Keeps five of the six write claims and leaves out worktime:write, the smallest step that ends
  // being an administrator.
  const std::string demote = R"({"lastName":"Only","claims":["backup:write","finance:write","people:write",)"
                             R"("projects:write","settings:write"]})";
  // The only active administrator keeps a write claim and a period covering
  // today, even with an inactive administrator about.
  EXPECT_EQ(Put(only, demote).brief(), conflict);
  // Here the claims stay and the employment ends in the past. Losing the active period counts as
  // losing the administrator, just as losing a claim does.
  EXPECT_EQ(Put(only, R"({"lastName":"Only","employmentPeriods":[{"startsOn":"2020-01-01","endsOn":"2021-01-01",)" +
                          std::string(kWeek) + "}]}")
                .brief(),
            conflict);
  // The same replacement of periods with an open end passes, so it is the end date that causes the
  // refusal above and not the editing of periods.
  EXPECT_EQ(Put(only, R"({"lastName":"Only","employmentPeriods":[{"startsOn":"2020-01-01",)" + std::string(kWeek) +
                          "}]}")
                .status,
            200);
  // The inactive one may go while another exists.
  EXPECT_EQ(Put(dormant, R"({"lastName":"Dormant","claims":["projects:read"]})").status, 200);
  // ... but an inactive only administrator may not.
  const std::string lone = Staff("Lone", Admin(), false);
  // Done by SQL because the API would refuse this demotion. With the dormant one already demoted,
  // Lone is now the sole administrator, though inactive.
  Exec("UPDATE employee SET claims = '{projects:read}' WHERE id = '" + only + "'");
  EXPECT_EQ(Put(lone, R"({"lastName":"Lone","claims":[]})").brief(), conflict);
  EXPECT_EQ(Call("DELETE", "/v1/employees/" + lone).brief(), conflict);
  // Deleting an administrator passes while another, even inactive, remains.
  const std::string spare = Staff("Spare", Admin(), false);
  // Spare is enough to let Lone go although neither is active. Afterwards Spare is the last one,
  // and the same request is refused for that employee.
  EXPECT_EQ(Call("DELETE", "/v1/employees/" + lone).status, 204);
  EXPECT_EQ(Call("DELETE", "/v1/employees/" + spare).brief(), conflict);
}

TEST_F(EmployeeWrites, ConcurrentDemotionsAndDeletesLeaveOneAdministrator) {
  const std::string demote = R"({"lastName":"A","claims":["projects:read"]})";
  for (const bool with_delete : {false, true}) {
    // Clears the claims of everyone, including whoever remained administrator in the previous
    // round, so that exactly the two created next count.
    Exec("UPDATE employee SET claims = '{}'");
    const std::string a = Staff("A", Admin()), b = Staff("B", Admin());
    int first = 0, second = 0;
    // Each thread writes a result of its own, and both are read after the joins, so the test
    // itself needs no lock. If the two checks were not serialised, each request could still see
    // the other administrator and both would pass, leaving none.
    std::thread t1([&] { first = Put(a, demote).status; });
    std::thread t2([&] { second = with_delete ? Call("DELETE", "/v1/employees/" + b).status : Put(b, demote).status; });
    t1.join();
    t2.join();
    // Whichever comes second finds no other administrator.
    const int done = with_delete ? 204 : 200;
    // Exactly one request may win, in either order. Success is 200 for a demotion and 204 for the
    // delete.
    EXPECT_TRUE((first == 200 && second == 409) || (first == 409 && second == done)) << first << " " << second;
    // Deleted rows stay in the table and must be left out of the count. The @> operator requires
    // all six claims to be present.
    EXPECT_EQ(Count("SELECT count(*) FROM employee WHERE deleted_at IS NULL AND claims @> '{" + Admin() + "}'"), 1)
        << with_delete;
  }
}

TEST_F(EmployeeWrites, ConcurrentUpdatesStoreOneBodysLists) {
  const std::string id = Created(R"({"lastName":"Race"})");
  // Each period runs from its start to the 20th of the same month: the first eight characters of
  // "2024-01-10" are "2024-01-", which gives the end 2024-01-20. Starts must therefore lie on or
  // before the 20th.
  auto body = [](const std::vector<std::string>& starts) {
    std::string list;
    for (size_t i = 0; i < starts.size(); ++i) {
      list += std::string(i ? "," : "") + R"({"startsOn":")" + starts[i] + R"(","endsOn":")" +
              starts[i].substr(0, 8) + R"(20",)" + std::string(kWeek) + "}";
    }
    return R"({"lastName":"Race","employmentPeriods":[)" + list + "]}";
  };
  // The lists differ in length and share no start date, so rows left over from one body among
  // those of the other are visible in the stored starts.
  const std::vector<std::string> one = {"2024-01-01", "2024-02-01", "2024-03-01"}, two = {"2024-01-10", "2024-04-01"};
  for (int round = 0; round < 3; ++round) {
    int s1 = 0, s2 = 0;
    std::thread t1([&] { s1 = Put(id, body(one)).status; });
    std::thread t2([&] { s2 = Put(id, body(two)).status; });
    t1.join();
    t2.join();
    // Neither request carries an expected version, so both must succeed; the later one replaces
    // the list of the earlier.
    EXPECT_EQ(s1, 200);
    EXPECT_EQ(s2, 200);
    const std::string stored = Scalar("SELECT string_agg(starts_on::text, ',' ORDER BY starts_on) FROM "
                                      "employment_period WHERE employee_id = '" + id + "'");
    // Either complete list is right. A union or a partial replacement, such as 2024-01-01 followed
    // by 2024-01-10, matches neither.
    EXPECT_TRUE(stored == "2024-01-01,2024-02-01,2024-03-01" || stored == "2024-01-10,2024-04-01") << stored;
  }
}

// A reader while an employee is saved again and again sees each answer
// wholly one saved version: the employee's note, its employment periods and
// their cycle weeks, each read by a statement of its own.
TEST_F(EmployeeWrites, AReaderDuringSavesSeesOneVersionWhole) {
  // Version v has the note "v<v>" and v+1 periods from October 2026 on, a
  // month each but the last, of 100 * v minutes a weekday and v further
  // cycle weeks of as many.
  auto version = [](int v) {
    // Version 0 is one open period of zero minutes without cycle weeks. Version 2 is October,
    // November and an open December, each with 200 minutes a weekday and two cycle weeks. Note,
    // number of periods, minutes and number of cycles all follow from v, so any mixture
    // contradicts itself.
    const std::string m = std::to_string(100 * v);
    const std::string week = "[" + m + "," + m + "," + m + "," + m + "," + m + ",0,0]";
    std::string periods;
    for (int i = 0; i <= v; i++) {
      std::string cycles;
      for (int c = 0; c < v; c++) cycles += (c ? "," : "") + week;
      // Months start at 10, so v may be 2 at most; a third step would produce month 13.
      const std::string month = std::to_string(10 + i);
      // Every period but the last is closed on its month's last day: 31 for October and 30 for
      // November, which is i == 1. The last one has no end.
      periods += std::string(i ? "," : "") + R"({"startsOn":"2026-)" + month + R"(-01",)" +
                 (i < v ? R"("endsOn":"2026-)" + month + R"(-)" + (i == 1 ? "30" : "31") + R"(",)" : "") +
                 R"("weekdayMinutes":)" + week + R"(,"additionalCycleWeeks":[)" + cycles + "]}";
    }
    return R"({"lastName":"Reader","note":"v)" + std::to_string(v) + R"(","employmentPeriods":[)" + periods + "]}";
  };
  const std::string id = Created(version(0));
  ASSERT_FALSE(id.empty());
  // The writer alternates between versions 1 and 2, so successive saves always change the note,
  // the periods and the cycle weeks. The check returns an empty text for a consistent answer and a
  // description otherwise.
  const std::string mixed = MixedReads(
      "/v1/employees/" + id, 150, [&](int i) { return Put(id, version(1 + i % 2)); },
      [](const json::Value& b) -> std::string {
        const std::string note(b.Get("note").string_or(""));
        // The digit after "v" is the version the answer claims to be, and everything else in it is
        // measured against that number.
        const int v = note.size() == 2 ? note[1] - '0' : -1;
        const json::Value& periods = b.Get("employmentPeriods");
        // The count is compared first, and the loops stop at the first mismatch, so `same` cannot
        // turn true again.
        bool same = periods.size() == static_cast<size_t>(v + 1);
        for (size_t i = 0; same && i < periods.size(); i++) {
          const json::Value& p = periods.At(i);
          const json::Value& cycles = p.Get("additionalCycleWeeks");
          // Looking at the first weekday is enough, because a version gives all five weekdays the
          // same minutes.
          same = p.Get("weekdayMinutes").At(0).as_int64() == 100 * v && cycles.size() == static_cast<size_t>(v);
          for (size_t c = 0; same && c < cycles.size(); c++) same = cycles.At(c).At(0).as_int64() == 100 * v;
        }
        return same ? "" : "note " + note + " with periods " + WriteMember(b, "employmentPeriods");
      });
  EXPECT_EQ(mixed, "");
}

}  // namespace
}  // namespace daze::frame::test
