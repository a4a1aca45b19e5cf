// The holiday list and the day targets over the whole API chain behind the
// bearer middleware, with minted access tokens, on a migrated database and
// the offline holiday service; the organisation's region and country as the
// statement store sees them.
#include "api/apigen/parts/worktime.h"
#include "assembly/assembly.h"
#include "config/orgsettings/region.h"
#include "domains/reckoning/reckoning.h"
#include "services/holiday/errors.h"
#include "worktime_api.h"

namespace daze::frame::test {
namespace {

TEST_F(WorktimeAPI, TheServerWiresOneStoreOverItsHolidayClient) {
  EXPECT_EQ(server_->Holidays.BaseURL, fake_->URL());
  ASSERT_NE(server_->Worktime, nullptr);
  EXPECT_EQ(server_->Worktime->Holidays.BaseURL, fake_->URL());
  EXPECT_EQ(server_->Worktime->DB, pool_.get());
  // Built without a test's cache: the process-wide cache and HTTP defaults.
  auto plain = assembly::NewWithOptions(*pool_, "off", blob::Store("blobs"), conf::Defaults<processconfig::Config>());
  EXPECT_EQ(plain->Holidays.Cache, nullptr);
  EXPECT_EQ(plain->Holidays.HTTP, nullptr);
  EXPECT_EQ(plain->Worktime->Holidays.Cache, nullptr);

  // The store's region and country come from the organisation's settings.
  Organisation("AT", "1010");
  const Context ctx = Context::Background();
  auto region = server_->Worktime->Region(ctx, server_->Q);
  ASSERT_TRUE(region.ok()) << region.error().message();
  EXPECT_EQ(*region, (holiday::Region{"AT", "AT-WI"}));
  EXPECT_EQ(server_->Worktime->Country(ctx, server_->Q), "AT");
}

TEST_F(WorktimeAPI, HolidaysOfTheOrganisationsRegion) {
  Organisation("AT", "1010");
  const Staff anyone = Employee({});  // no claim at all

  Answer day = Get(anyone, "/v1/holidays?from=2025-05-01&to=2025-05-01");
  ASSERT_EQ(day.status, 200) << Text(day.body);
  EXPECT_EQ(Text(day.body),
            R"({"countryCode":"AT","items":[{"countryCode":"AT","date":"2025-05-01","name":"Staatsfeiertag",)"
            R"("provider":"openholidays","subdivisionCode":"AT-WI"}],"provider":"openholidays","subdivisionCode":"AT-WI"})");
  EXPECT_EQ(Text(Get(anyone, "/v1/holidays?from=2025-05-02&to=2025-05-02").body),
            R"({"countryCode":"AT","items":[],"provider":"openholidays","subdivisionCode":"AT-WI"})");

  struct Case {
    std::string query, want;
  } cases[] = {
      {"from=2024-01-01&to=2027-01-01", "200"},
      {"from=2024-01-01&to=2027-01-02",
       "400 holiday configuration: holiday date range must not exceed three years"},
      {"from=2025-02-30&to=2025-03-01", "400 from must be a local date in YYYY-MM-DD form"},
      {"from=2025-01-01&to=2025-02-29", "400 to must be a local date in YYYY-MM-DD form"},
      {"from=2025-03-02&to=2025-03-01", "400 to must be on or after from"},
  };
  for (const Case& c : cases) {
    Answer a = Get(anyone, "/v1/holidays?" + c.query);
    EXPECT_EQ(a.brief(), c.want) << c.query;
    if (a.status == 400) {
      EXPECT_EQ(a.code(), "validation_failed") << c.query;
    }
  }
  // A whole three years of Vienna's holidays, in date order.
  Answer years = Get(anyone, "/v1/holidays?from=2024-01-01&to=2027-01-01");
  const json::Array* items = years.body.Get("items").as_array();
  ASSERT_NE(items, nullptr);
  EXPECT_GT(items->size(), 36u);
  EXPECT_EQ(items->front().Get("date").string_or(""), "2024-01-01");
  EXPECT_EQ(items->back().Get("date").string_or(""), "2027-01-01");
}

TEST_F(WorktimeAPI, TheRegionComesFromTheSettingsElseTheFirstCompany) {
  const Staff anyone = Employee({});
  const std::string target = "/v1/holidays?from=2025-01-01&to=2025-01-01";
  auto region = [&] {
    Answer a = Get(anyone, target);
    if (a.status != 200) return a.brief();
    return std::string(a.body.Get("countryCode").string_or("")) + " " +
           std::string(a.body.Get("subdivisionCode").string_or(""));
  };

  // Nothing to go by.
  EXPECT_EQ(region(),
            "400 holiday configuration\norg.country/org.postal_code or at least one company address is required to "
            "derive holiday region");
  // A company whose name sorts after the next one's.
  Company("Zimmerei Berger", "Schweiz", "8001");
  EXPECT_EQ(region(), "CH CH-ZH");
  Company("Alpenbau", "Deutschland", "80331");
  EXPECT_EQ(region(), "DE DE-BY");
  // The settings win once either is set; the companies are not consulted.
  Organisation("AT", std::nullopt);
  EXPECT_EQ(region(), "400 holiday configuration: org.postal_code is required to derive holiday subdivision");
  Organisation(std::nullopt, "6900");
  EXPECT_EQ(region(), "400 holiday configuration: org.country is required to derive holiday country");
  Organisation("Österreich", "6900");
  EXPECT_EQ(region(), "AT AT-VA");
}

TEST_F(WorktimeAPI, AFailingHolidayServiceIsRememberedForAMinute) {
  Organisation("AT", "1010");
  const Staff anyone = Employee({});
  fake_->Script(503, "down for maintenance");
  const std::string want = "503 holiday provider: OpenHolidays status 503: down for maintenance";
  Answer first = Get(anyone, "/v1/holidays?from=2025-06-01&to=2025-06-30");
  EXPECT_EQ(first.brief(), want);
  EXPECT_EQ(first.code(), "holiday_provider_unavailable");
  EXPECT_EQ(first.body.Get("title").string_or(""), "Holiday provider unavailable");
  const int64_t hits = fake_->Hits();
  Answer again = Get(anyone, "/v1/holidays?from=2025-06-01&to=2025-06-30");
  EXPECT_EQ(again.brief(), want);
  EXPECT_EQ(fake_->Hits(), hits);
}

TEST_F(WorktimeAPI, DayTargetsOfAnEmployee) {
  Organisation("AT", "1010");
  SetNow(At("2026-01-08T10:00:00Z"));
  const Staff own = Employee({}, "2026-01-05");

  Answer a = Get(own, "/v1/worktime/day-targets?employeeId=" + own.id + "&from=2026-01-03&to=2026-01-09");
  ASSERT_EQ(a.status, 200) << Text(a.body);
  const json::Array* items = a.body.Get("items").as_array();
  ASSERT_NE(items, nullptr);
  std::vector<std::string> got;
  for (const json::Value& item : *items) got.push_back(Text(item));
  auto row = [](std::string day, std::string contract, std::string target, std::string accrued) {
    return R"({"accruedTargetMinutes":)" + accrued + R"(,"contractMinutes":)" + contract + R"(,"day":")" + day +
           R"(","targetMinutes":)" + target + "}";
  };
  EXPECT_EQ(got, (std::vector<std::string>{
                     row("2026-01-03", "null", "null", "null"),  // before the employment
                     row("2026-01-04", "null", "null", "null"),
                     row("2026-01-05", "480", "480", "480"),
                     row("2026-01-06", "480", "null", "null"),  // Epiphany
                     row("2026-01-07", "480", "480", "480"),
                     row("2026-01-08", "480", "480", "null"),  // today in Vienna
                     row("2026-01-09", "480", "480", "null"),
                 }));

  // Late in the evening UTC it is already the next day in Vienna.
  SetNow(At("2026-01-08T23:30:00Z"));
  a = Get(own, "/v1/worktime/day-targets?employeeId=" + own.id + "&from=2026-01-08&to=2026-01-08");
  ASSERT_EQ(a.status, 200) << Text(a.body);
  EXPECT_EQ(Text(a.body), "{\"items\":[" + row("2026-01-08", "480", "480", "480") + "]}");
}

TEST_F(WorktimeAPI, DayTargetRefusals) {
  Organisation("AT", "1010");
  const Staff own = Employee({});
  const Staff colleague = Employee({"people:write"});
  const Staff reader = Employee({"worktime:read"});
  auto ask = [&](const Staff& who, const std::string& employee, const std::string& from, const std::string& to) {
    return Get(who, "/v1/worktime/day-targets?employeeId=" + employee + "&from=" + from + "&to=" + to);
  };
  struct Case {
    std::string what;
    const Staff* who;
    std::string employee, from, to, want;
  } cases[] = {
      // A name the natural keys do not know is refused before the operation.
      {"no such employee", &own, "abc", "2026-01-01", "2026-01-02", "400 employeeId must be a valid UUID"},
      {"a colleague's", &colleague, own.id, "2026-01-01", "2026-01-02",
       "403 employees may only read their own hours owed"},
      {"the right before the dates", &colleague, own.id, "2026-02-30", "2026-13-01",
       "403 employees may only read their own hours owed"},
      {"a reader", &reader, own.id, "2026-01-01", "2026-01-02", "200"},
      {"bad from", &own, own.id, "2026-02-30", "2026-03-01", "400 from must be a local date in YYYY-MM-DD form"},
      {"bad to", &own, own.id, "2026-03-01", "2026-04-31", "400 to must be a local date in YYYY-MM-DD form"},
      {"to before from", &own, own.id, "2026-03-02", "2026-03-01", "400 to must be on or after from"},
      {"500 days", &own, own.id, "2026-01-01", "2027-05-15", "200"},
      {"501 days", &own, own.id, "2026-01-01", "2027-05-16", "400 from..to spans 501 days, at most 500 are accepted"},
  };
  for (const Case& c : cases) {
    Answer a = ask(*c.who, c.employee, c.from, c.to);
    EXPECT_EQ(a.brief(), c.want) << c.what;
    if (a.status == 400 || a.status == 403) {
      EXPECT_EQ(a.code(), a.status == 403 ? "forbidden" : "validation_failed") << c.what;
    }
  }
  Answer full = ask(own, own.id, "2026-01-01", "2027-05-15");
  const json::Array* items = full.body.Get("items").as_array();
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->size(), 500u);
  EXPECT_EQ(items->back().Get("day").string_or(""), "2027-05-15");
  Answer one = ask(own, own.id, "2026-03-03", "2026-03-03");
  items = one.body.Get("items").as_array();
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->size(), 1u);

  // Without holidays there is no figure at all.
  fake_->Script(503, "down");
  Answer down = ask(own, own.id, "2030-01-01", "2030-01-02");
  EXPECT_EQ(down.brief(), "503 holiday provider: OpenHolidays status 503: down");
  EXPECT_EQ(down.code(), "holiday_provider_unavailable");
  Organisation(std::nullopt, std::nullopt);
  Answer unset = ask(own, own.id, "2026-01-01", "2026-01-02");
  EXPECT_EQ(unset.brief(),
            "400 holiday configuration\norg.country/org.postal_code or at least one company address is required to "
            "derive holiday region");
  EXPECT_EQ(unset.code(), "validation_failed");

  // The operation itself refuses an id that is no UUID (the chain's natural
  // keys hand it only ids), before the right is looked at.
  apigen::ListWorktimeDayTargetsRequestObject request;
  request.Params = {.EmployeeId = "abc", .From = "x", .To = "y"};
  auth::Principal stranger;
  stranger.EmployeeID = ids::New();
  const Context as_stranger = auth::ContextWithPrincipal(Context::Background(), stranger);
  apigen::Reply r = server_->Operations.Worktime->ListWorktimeDayTargets(as_stranger, request);
  auto* refused = dynamic_cast<apigen::ProblemResponse*>(r.response());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(std::to_string(refused->problem.status) + " " + refused->problem.detail, "400 employeeId must be a UUID");
}

TEST_F(WorktimeAPI, TheOrganisationsCountry) {
  const Context ctx = Context::Background();
  auto country = [&] { return orgsettings::OrgCountryCode(ctx, server_->Q).value_or("none"); };
  EXPECT_EQ(country(), "none");  // nothing stored, no company
  Organisation(" österreich ", "1010");
  EXPECT_EQ(country(), "AT");
  Organisation("Atlantis", "1010");
  EXPECT_EQ(country(), "none");
  // A blank setting: the first company's, whatever the postal code says.
  Organisation("  ", "1010");
  EXPECT_EQ(country(), "none");
  Company("Bau Keller", "Schweiz", "8001");
  EXPECT_EQ(country(), "CH");
  Company("Almhof", "Narnia", "1");
  EXPECT_EQ(country(), "none");
}

TEST(HolidayProblem, ByTheErrorItWraps) {
  ASSERT_FALSE(assembly::RegisterTables());  // the process's error table, as every server has it
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {Wrap(holiday::ConfigError("org.country {} is unknown", "\"XX\""), "region"),
       "400 validation_failed region: holiday configuration: org.country \"XX\" is unknown"},
      {holiday::ProviderError(Error::New("connection refused"), "request OpenHolidays"),
       "503 holiday_provider_unavailable holiday provider: request OpenHolidays: connection refused"},
  };
  for (const Case& c : cases) {
    problem::Problem p = problem::FromTagged(c.err);
    EXPECT_EQ(std::to_string(p.status) + " " + p.code + " " + p.detail, c.want);
  }
  problem::Problem other = problem::FromTagged(Error::New("database gone"));
  EXPECT_EQ(other.status, 500);
  EXPECT_EQ(other.code, "internal_error");
}

}  // namespace
}  // namespace daze::frame::test
