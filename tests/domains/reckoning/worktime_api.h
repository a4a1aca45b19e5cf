// The API chain behind the bearer middleware for the work-time operations:
// a migrated database, the offline holiday service as the server's holiday
// base URL (with a cache of the test's own), time tracking switched on,
// employees with their access tokens, the organisation's country and
// companies, and the clocks of the server and its statement store.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/reckoning/worktimestore/sql/queries.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::frame::test {

inline SysTime At(std::string_view rfc3339) { return instantToTime(rfc3339).value(); }

// The server's clock while a test runs.
inline SysTime serverNow;
inline SysTime ServerClock() { return serverNow; }

class WorktimeAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    auto fake = holidayfake::Service::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.services.holiday_base_url = fake_->URL();
    const std::string secret(32, 'w');
    auto signer = auth::NewAccessSigner(secret, {});
    auto verifier = auth::NewAccessVerifier(secret);
    ASSERT_TRUE(signer.ok() && verifier.ok());
    // The tests move the process clock across days and months while keeping
    // their tokens: those are minted and checked on the wall clock.
    auto wall = [] { return std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now()); };
    signer->SetClock(wall);
    verifier->SetClock(wall);
    signer_ = std::make_unique<auth::AccessSigner>(*signer);
    chain_ = nullptr;
    server_ = assembly::NewWithOptions(*pool_, "broker", blob::Store("blobs"), std::move(cfg));
    chain_ = auth::BearerMiddleware(std::make_shared<const auth::AccessVerifier>(*verifier),
                                    std::make_shared<const auth::AccessResolver>(*pool_))(HandlerForServer(*server_));
    // Answers of the offline service stay with this test: another test's
    // service may later listen on the same port.
    auto cache = std::make_shared<holiday::Cache>();
    server_->Holidays.Cache = cache;
    server_->Worktime->Holidays.Cache = cache;
    auto row = orgsettings::UpsertMap(Context::Background(), server_->Q,
                                      {{"org.config", R"({"capabilities":{"timeTracking":true}})"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
  }
  void TearDown() override { SetClock(nullptr); }

  // The process clock at the instant; the work-time store reads it too.
  void SetNow(SysTime t) {
    serverNow = t;
    SetClock(ServerClock);
  }

  // An employee holding the claims, employed from `starts` (a date, open
  // end) for 480 minutes Monday to Friday, and an access token of theirs.
  struct Staff {
    std::string id, token;
  };
  Staff Employee(std::vector<std::string> claims, const std::string& starts = "2020-01-01") {
    const Context ctx = Context::Background();
    const SysTime now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto person = staffstore::UpsertStaffPerson(
        ctx, *server_->DB, {.ID = ids::New(), .LastName = "Huber", .CreatedAt = now, .UpdatedAt = now});
    EXPECT_TRUE(person.ok()) << person.error().message();
    auth::Principal p;
    p.Claims = auth::ParseStoredClaims(claims);  // a session carries what the account holds
    auto employee = staffstore::UpsertEmployee(ctx, *server_->DB,
                                               {.ID = ids::New(),
                                                .ContactID = person.value_or(""),
                                                .Claims = std::move(claims),
                                                .CreatedAt = now,
                                                .UpdatedAt = now});
    EXPECT_TRUE(employee.ok()) << employee.error().message();
    const std::string id = employee.value_or("");
    Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed, "
         "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + id + "', '" + starts + "', NULL, 480, 480, 480, 480, 480, 2400, 100, now(), now())");
    p.EmployeeID = id;
    auto minted = signer_->Mint(p);
    EXPECT_TRUE(minted.ok());
    return {id, minted.ok() ? minted->Token : ""};
  }

  // Whether a session on this test's database comes to wait for a lock
  // within 60 seconds.
  bool SomeoneWaitsForALock() { return !pgtest::AwaitLockWaiter(db_->Dsn()).empty(); }

  Answer Get(const Staff& who, const std::string& target) { return Send(who, "GET", target); }
  Answer Send(const Staff& who, std::string method, const std::string& target, std::string body = "") {
    return Call(std::move(method), target, std::move(body), {{"Authorization", "Bearer " + who.token}});
  }

  // The organisation's country and postal code (none: cleared).
  void Organisation(std::optional<std::string> country, std::optional<std::string> postal_code) {
    auto stored = orgsettings::ReplaceOrganizationSettings(
        Context::Background(), server_->Q, {.OrgPostalCode = std::move(postal_code), .OrgCountry = std::move(country)});
    ASSERT_TRUE(stored.ok()) << stored.error().message();
  }

  // A company whose addressee has the name and an address in the country.
  void Company(const std::string& name, const std::string& country, const std::string& postal_code) {
    const std::string address = ids::New(), addressee = ids::New();
    Exec("INSERT INTO address (id, postal_code, country, created_at, updated_at) VALUES ('" + address + "', '" +
         postal_code + "', '" + country + "', now(), now())");
    Exec("INSERT INTO addressee (id, name, address_id, created_at, updated_at) VALUES ('" + addressee + "', '" +
         name + "', '" + address + "', now(), now())");
    Exec("INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES ('" + ids::New() + "', '" +
         addressee + "', now(), now())");
  }

  std::unique_ptr<holidayfake::Service> fake_;
  std::unique_ptr<auth::AccessSigner> signer_;
};

// Recorded time: an organisation in Vienna, both clocks in June 2026.
class TimeAPI : public WorktimeAPI {
 protected:
  void SetUp() override {
    WorktimeAPI::SetUp();
    if (HasFatalFailure()) return;
    Organisation("AT", "1010");
    SetNow(At("2026-06-15T10:00:00Z"));
  }

  // A day input of the employee; `entries` a JSON list, `extra` further
  // members (",\"note\":\"x\"").
  static std::string Body(const std::string& employee, const std::string& day, const std::string& kind = "arbeitszeit",
                          const std::string& entries = "[]", const std::string& extra = "") {
    return R"({"day":")" + day + R"(","employeeId":")" + employee + R"(","entries":)" + entries + R"(,"kind":")" +
           kind + "\"" + extra + "}";
  }
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }

  // A project "P-7" "Dachstuhl" and an activity to book on it: their ids.
  std::pair<std::string, std::string> BookableProject() {
    const std::string project = ids::New(), activity = "activity:" + ids::New();
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
         "', 'P-7', 'Dachstuhl', now(), now())");
    Exec("INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activities') ON CONFLICT DO NOTHING");
    Exec("INSERT INTO lookup_value (id, group_code, name) VALUES ('" + activity + "', 'activity', 'Zimmern')");
    return {project, activity};
  }

  // Time tracking and the work-time reports (flextime, month-end) switched on.
  void EnableWorktime() {
    auto row = orgsettings::UpsertMap(Context::Background(), server_->Q,
                                      {{"org.config", R"({"capabilities":{"timeTracking":true,"worktime":true}})"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
    server_->InvalidateOrgConfig();
  }

  // A flextime agreement from `starts` (open end) of periods of `months`:
  // 480 fictitious minutes Monday to Friday, both caps 600.
  std::string Agreement(const std::string& employee, const std::string& starts, int months) {
    const std::string id = ids::New();
    Exec("INSERT INTO flextime_agreement (id, employee_id, starts_on, period_months, credit_cap_minutes, "
         "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
         "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
         "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, created_at, updated_at) VALUES ('" +
         id + "', '" + employee + "', '" + starts + "', " + std::to_string(months) +
         ", 600, 600, 480, 480, 480, 480, 480, 0, 0, 360, 1200, false, now(), now())");
    return id;
  }

  // A closed settlement of the employee over the period.
  void Settle(const std::string& employee, Date from, Date to) {
    const Context ctx = Context::Background();
    const SysTime at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto draft = worktimestore::sql::Queries(server_->Q.db())
                     .CreateTimeSettlement(ctx, {.ID = ids::New(),
                                                 .EmployeeID = employee,
                                                 .PeriodStart = from,
                                                 .PeriodEnd = to,
                                                 .Status = "draft",
                                                 .OpeningBalanceMinutes = 0,
                                                 .EarnedMinutes = 0,
                                                 .PayoutMinutes = 0,
                                                 .LieuMinutes = 0,
                                                 .ClosingBalanceMinutes = 0,
                                                 .CreatedAt = at,
                                                 .UpdatedAt = at});
    ASSERT_TRUE(draft.ok()) << draft.error().message();
    auto closed = worktimestore::sql::Queries(server_->Q.db())
                      .CloseTimeSettlement(ctx, {.ID = draft->ID,
                                                 .ProposedJson = R"({"days":[]})",
                                                 .SettledJson = R"({"facts":{"differenceMinutes":0}})",
                                                 .ClosingBalanceMinutes = 0,
                                                 .ClosedAt = at,
                                                 .ClosedByID = employee});
    ASSERT_TRUE(closed.ok()) << closed.error().message();
  }

  // A current leave statement of the employee.
  void LeaveStatement(const std::string& employee) {
    Exec("INSERT INTO vacation_statement (id, employee_id, country, computed_at, as_of) VALUES ('" + ids::New() +
         "', '" + employee + "', 'at', now(), current_date)");
  }
  bool Stale(const std::string& employee) {
    return Scalar("SELECT stale_since IS NOT NULL FROM vacation_statement WHERE employee_id = '" + employee + "'") ==
           "t";
  }
};

}  // namespace daze::frame::test
