// The client against the offline holiday service: the request, the checks
// before it, decoding and expanding answers, failures of the service, and
// the service's own holiday rules.
#include <gtest/gtest.h>

#include "base/core/errors.h"
#include "helpers.h"
#include "services/holiday/holiday.h"

namespace daze::holiday {
namespace {

// Drives the client's List through the request it sends, the checks it makes before sending, and
// how answers and failures come back. The fixture starts an offline service and a client with its
// own cache for each test. The service answers by its own holiday rules unless Script sets the
// next status and body. Because List looks in the cache first, loops that repeat one region and
// range swap in a new cache each round. Hits and LastTarget then show what reached the service.
const Region kClientWien{"AT", "AT-WI"};

using ClientTest = ServiceTest;

TEST_F(ClientTest, AsksForTheRegionAndRangeAndListsEveryDay) {
  // Trailing slashes on the base are dropped before the path is added, so all three spellings lead
  // to the same target. They also share cache entries, so without the new cache in each round the
  // second and third would be answered from the first and LastTarget would prove nothing.
  for (std::string suffix : {"", "/", "//"}) {
    client = Client{.BaseURL = svc->URL() + suffix, .Cache = std::make_shared<Cache>()};
    auto got = List({"AT", "AT-NÖ"}, "2024-01-01", "2025-12-31");
    ASSERT_TRUE(got.ok()) << got.error().message();
    // The Ö of AT-NÖ travels as its two UTF-8 bytes, percent-encoded: C3 96 becomes %C3%96.
    EXPECT_EQ(svc->LastTarget(),
              "/PublicHolidays?countryIsoCode=AT&languageIsoCode=DE&subdivisionCode=AT-N%C3%96"
              "&validFrom=2024-01-01&validTo=2025-12-31")
        << suffix;
    EXPECT_EQ(svc->LastAccept(), "text/json");
    // Two whole years of 13 days each.
    ASSERT_EQ(got->size(), 26u);
    EXPECT_EQ(got->front(), (Holiday{"2024-01-01", "Neujahr", "AT", "AT-NÖ", "openholidays"}));
    EXPECT_EQ(got->back(), (Holiday{"2025-12-26", "Stefanitag", "AT", "AT-NÖ", "openholidays"}));
    // Strictly less, not less or equal: this checks the order and also that no date is listed
    // twice. Dates written as YYYY-MM-DD sort as text in calendar order.
    for (size_t i = 1; i < got->size(); ++i) EXPECT_LT((*got)[i - 1].Date, (*got)[i].Date);
  }
}

TEST_F(ClientTest, WrongRequestsAreRefusedBeforeAnythingIsSent) {
  // The longest range is from plus three calendar years, with that end included: 2024-01-01 may
  // run to 2027-01-01 but not to 2027-01-02. Instants are compared, not only dates: noon to noon
  // plus one second is refused although both ends fall on the permitted dates.
  const struct {
    Region region;
    const char* from;
    const char* to;
    std::string want;  // empty: allowed
  } cases[] = {
      {kClientWien, "2024-01-01", "2027-01-01", ""},
      {kClientWien, "2024-02-29", "2027-03-01", ""},  // 29 February plus three years is 1 March
      {kClientWien, "2025-05-05", "2025-05-05", ""},
      {kClientWien, "2024-01-01", "2027-01-02", "holiday configuration: holiday date range must not exceed three years"},
      {kClientWien, "2024-01-01T12:00:00Z", "2027-01-01T12:00:01Z",
       "holiday configuration: holiday date range must not exceed three years"},
      {kClientWien, "2025-01-02", "2025-01-01", "holiday configuration: to must be on or after from"},
      {{"", "AT-WI"}, "2025-01-01", "2025-01-31", "holiday configuration: countryCode and subdivisionCode are required"},
      {{"AT", ""}, "2025-01-01", "2025-01-31", "holiday configuration: countryCode and subdivisionCode are required"},
  };
  for (const auto& c : cases) {
    // The service and the cache are shared by all rows, so each row counts from its own start. The
    // allowed rows must differ in region or range; a repeated one would be answered from the cache
    // and miss the extra hit.
    int64_t before = svc->Hits();
    auto got = List(c.region, c.from, c.to);
    if (c.want.empty()) {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // good result.
      EXPECT_TRUE(got.ok()) << c.from << ".." << c.to << ": " << got.error().message();
      EXPECT_EQ(svc->Hits(), before + 1);
    } else {
      ASSERT_FALSE(got.ok()) << c.from << ".." << c.to;
      EXPECT_EQ(got.error().message(), c.want);
      EXPECT_TRUE(Is(got.error(), ErrConfiguration));
      // The two kinds of error exclude each other here, so a caller can tell a wrong request from
      // a failing service.
      EXPECT_FALSE(Is(got.error(), ErrProvider));
      EXPECT_EQ(svc->Hits(), before) << "nothing is sent";
    }
  }
}

// Builds one record of an answer. The dates are put in quotes, while names is pasted in as raw
// JSON, so a case can pass an array or a bare null: "null" gives "name":null. Nothing is escaped,
// so the arguments must already be valid inside JSON.
std::string Rec(const char* start, const char* end, const char* names) {
  return std::string(R"({"startDate":")") + start + R"(","endDate":")" + end + R"(","type":"Public","name":)" + names +
         "}";
}

TEST_F(ClientTest, AnswersBecomeOneHolidayPerDate) {
  const struct {
    const char* what;
    std::string body;
    // Compared as a sequence, so the rows fix the order of the list as well as its content.
    std::vector<std::pair<std::string, std::string>> want;  // date, name
  } cases[] = {
      {"a record over three days",
       "[" + Rec("2025-12-24", "2025-12-26", R"([{"language":"DE","text":"Weihnachten"}])") + "]",
       {{"2025-12-24", "Weihnachten"}, {"2025-12-25", "Weihnachten"}, {"2025-12-26", "Weihnachten"}}},
      {"two records on one date keep the later name, the list is sorted",
       "[" + Rec("2025-05-01", "2025-05-01", R"([{"language":"DE","text":"Erster"}])") + "," +
           Rec("2025-01-01", "2025-01-01", R"([{"language":"DE","text":"Neujahr"}])") + "," +
           Rec("2025-05-01", "2025-05-01", R"([{"language":"DE","text":"Zweiter"}])") + "]",
       {{"2025-01-01", "Neujahr"}, {"2025-05-01", "Zweiter"}}},
      {"the first non-blank German name, any case, trimmed",
       "[" + Rec("2025-01-06", "2025-01-06",
                 R"([{"language":"EN","text":"Epiphany"},{"language":"de","text":"  "},)"
                 R"({"language":"De","text":" Heilige Drei Könige "},{"language":"DE","text":"Dreikönig"}])") +
           "]",
       {{"2025-01-06", "Heilige Drei Könige"}}},
      {"only an English name",
       "[" + Rec("2025-01-06", "2025-01-06", R"([{"language":"FR","text":" "},{"language":"EN","text":"Epiphany"}])") +
           "]",
       {{"2025-01-06", "Epiphany"}}},
      {"members not read are ignored, whatever they hold",
       R"([{"id":"x","startDate":"2025-08-01","endDate":"2025-08-01","nationwide":true,"subdivisions":[{"code":"CH-ZH"}],)"
       R"("comment":{"deep":[[1,2],{"a":null}]},"name":[{"language":"DE","text":"Bundesfeier","extra":7}]}])",
       {{"2025-08-01", "Bundesfeier"}}},
      {"an empty answer", "[]", {}},
  };
  for (const auto& c : cases) {
    // Every row asks for the same region and range. With a shared cache the second row would get
    // the first row's answer and its own scripted body would not be read.
    client.Cache = std::make_shared<Cache>();
    svc->Script(200, c.body);
    auto got = List({"CH", "CH-ZH"}, "2025-01-01", "2025-12-31");
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    std::vector<std::pair<std::string, std::string>> dates;
    for (const Holiday& h : *got) {
      dates.emplace_back(h.Date, h.Name);
      // Country and subdivision are taken from the request: no record here states a country, yet
      // each holiday carries CH.
      EXPECT_EQ(h.CountryCode, "CH");
      EXPECT_EQ(h.SubdivisionCode, "CH-ZH");
      EXPECT_EQ(h.Provider, "openholidays");
    }
    EXPECT_EQ(dates, c.want) << c.what;
  }
}

TEST_F(ClientTest, BadAnswersFailAsTheProvider) {
  const std::string decode = "holiday provider: decode OpenHolidays response: ";
  // The rows go from text that is not JSON, through members of the wrong type, to records that
  // decode but make no sense. 2025-02-30 has the right form but is no day of the calendar, and a
  // missing startDate is reported as an empty one. The last row is a single small record that
  // would expand to some 73,000 days, which is why the limit counts days and not records.
  const struct {
    std::string body;
    std::string want;  // the whole text, or its start when it ends with ": "
  } cases[] = {
      {"[{", decode},
      {"", decode},
      {R"({"startDate":"2025-01-01"})", decode},
      {R"([{"startDate":20250101,"endDate":"2025-01-01","name":[]}])", decode},
      {R"([{"startDate":"2025-01-01","endDate":"2025-01-01","type":5,"name":[]}])", decode},
      {R"([{"startDate":"2025-01-01","endDate":"2025-01-01","name":{"DE":"Neujahr"}}])", decode},
      {R"([{"startDate":"2025-01-01","endDate":"2025-01-01","name":[{"language":"DE","text":1}]}])", decode},
      {R"([7])", decode},
      {"[" + Rec("2025-12-26", "2025-12-24", R"([{"language":"DE","text":"X"}])") + "]",
       R"(holiday provider: endDate "2025-12-24" before startDate "2025-12-26")"},
      {"[" + Rec("2025-01-01", "2025-01-01", R"([{"language":"DE","text":" "},{"language":"EN","text":""}])") + "]",
       R"(holiday provider: holiday "2025-01-01" has no localized name)"},
      {"[" + Rec("2025-01-01", "2025-01-01", "null") + "]",
       R"(holiday provider: holiday "2025-01-01" has no localized name)"},
      {"[" + Rec("2025-02-30", "2025-03-01", R"([{"language":"DE","text":"X"}])") + "]",
       R"(holiday provider: invalid startDate "2025-02-30")"},
      {"[" + Rec("2025-03-01", "01.03.2025", R"([{"language":"DE","text":"X"}])") + "]",
       R"(holiday provider: invalid endDate "01.03.2025")"},
      // The first bad record fails the answer, good ones before it included.
      {"[" + Rec("2025-01-01", "2025-01-01", R"([{"language":"DE","text":"X"}])") + R"(,{"endDate":"2025-01-02"}])",
       R"(holiday provider: invalid startDate "")"},
      {"[" + Rec("1900-01-01", "2100-12-31", R"([{"language":"DE","text":"X"}])") + "]",
       "holiday provider: OpenHolidays response holds more than 10000 holiday days"},
  };
  for (const auto& c : cases) {
    // Failures are cached too, so with a shared cache every later row would see the first row's
    // error.
    client.Cache = std::make_shared<Cache>();
    // The status is 200, so the body alone makes the answer fail.
    svc->Script(200, c.body);
    auto got = List(kClientWien, "2025-01-01", "2025-12-31");
    ASSERT_FALSE(got.ok()) << c.body;
    // For decode errors only the prefix is fixed, and the detail after it is left open. The other
    // texts name the offending value and are compared whole.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.body << " gave " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.body;
    }
    EXPECT_TRUE(Is(got.error(), ErrProvider)) << c.body;
    EXPECT_FALSE(Is(got.error(), ErrConfiguration)) << c.body;
  }
}

TEST_F(ClientTest, StatusAndTransportFailures) {
  // Padded with blanks to the size of the cap: read whole, still a valid answer.
  std::string full = "[" + Rec("2025-01-01", "2025-01-01", R"([{"language":"DE","text":"Neujahr"}])") + "]";
  // Blanks after the closing bracket are legal JSON, so size is the only thing that sets this body
  // apart from a short valid one.
  full.resize(kMaxAnswerBytes, ' ');

  // The service's body is trimmed before it goes into the error. The last row is one byte over the
  // cap of 4 * 1024 * 1024 = 4194304 and must fail even though the extra byte is only a blank.
  const struct {
    const char* what;
    int status;
    std::string body;
    std::string want;  // the whole text, or its start when it ends with ": "
  } cases[] = {
      {"a failing service", 503, "  upstream down \n", "holiday provider: OpenHolidays status 503: upstream down"},
      {"a redirect is not followed", 302, "", "holiday provider: OpenHolidays status 302: "},
      {"a body of the cap plus one byte", 200, full + " ",
       "holiday provider: decode OpenHolidays response: answer longer than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    client.Cache = std::make_shared<Cache>();
    svc->Script(c.status, c.body);
    auto got = List(kClientWien, "2025-01-01", "2025-12-31");
    ASSERT_FALSE(got.ok()) << c.what;
    // Each text is compared whole, the redirect's too: it ends in ": " because the body is empty.
    EXPECT_EQ(got.error().message(), c.want) << c.what;
    EXPECT_TRUE(Is(got.error(), ErrProvider)) << c.what;
  }

  // The same body without the extra byte is accepted, so the cap itself is still allowed. A new
  // cache is needed because the range was just asked in the loop.
  client.Cache = std::make_shared<Cache>();
  svc->Script(200, full);
  auto whole = List(kClientWien, "2025-01-01", "2025-12-31");
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->size(), 1u);

  // An error page is cut before it becomes part of the error.
  client.Cache = std::make_shared<Cache>();
  // 1 << 20 is 1048576 bytes, well below the cap on answers, so the cut checked here is a separate
  // and much smaller limit for error texts.
  svc->Script(500, std::string(1 << 20, 'x'));
  auto page = List(kClientWien, "2025-01-01", "2025-12-31");
  ASSERT_FALSE(page.ok());
  EXPECT_TRUE(page.error().message().starts_with("holiday provider: OpenHolidays status 500: xxx"));
  EXPECT_TRUE(page.error().message().ends_with("...(truncated)"));
  // Leaves room for the prefix and the truncation mark, but not for a body kept at any great
  // length.
  EXPECT_LT(page.error().message().size(), 600u);

  // The first base is well formed but is expected to have no listener, so the failure comes from
  // the connection. The second has a scheme the client does not send to, so it already fails while
  // the request is built.
  const struct {
    std::string base;
    std::string want;
  } transport[] = {
      {"http://127.0.0.1:1", "holiday provider: request OpenHolidays: "},
      {"ftp://127.0.0.1", "holiday provider: build request: "},
  };
  for (const auto& t : transport) {
    // Given its own cache because a client without one uses the shared default, where a kept
    // failure could reach other tests.
    Client c{.BaseURL = t.base, .Cache = std::make_shared<Cache>()};
    auto got = c.List(Context::Background(), kClientWien, At("2025-01-01"), At("2025-12-31"));
    ASSERT_FALSE(got.ok()) << t.base;
    EXPECT_TRUE(got.error().message().starts_with(t.want)) << got.error().message();
    EXPECT_TRUE(Is(got.error(), ErrProvider));
  }
}

TEST(ClientDefaults, TheBaseURLDefaultsToThePublicService) {
  // A request that cannot be sent names the address it would have gone to;
  // the cancelled context keeps it from going out at all.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // "/" must give the default as well, so slashes are dropped before the base is tested for being
  // empty.
  for (std::string base : {"", "/"}) {
    Client c{.BaseURL = base, .Cache = std::make_shared<Cache>()};
    auto got = c.List(ctx, kClientWien, At("2025-01-01"), At("2025-01-31"));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("GET https://openholidaysapi.org/PublicHolidays"), std::string::npos)
        << got.error().message();
    // The cancellation stays visible through the provider's wrapping.
    EXPECT_TRUE(Is(got.error(), ErrCanceled));
  }
}

// The offline service's rules, checked through the client.
TEST_F(ClientTest, TheOfflineServiceKnowsTheThreeCountries) {
  // Movable days follow from Easter, 2025-04-20: Karfreitag two days before, Ostermontag one day
  // after, Auffahrt 39 and Fronleichnam 60 days after. Buß- und Bettag is the Wednesday before 23
  // November, hence the 19th in 2025 and the 20th in 2024. Mecklenburg-Vorpommern goes from 10 to
  // 11 days when Frauentag is added in 2023. The 2018 row expects an empty list, not an error.
  const struct {
    Region region;
    int year;
    size_t count;
    std::vector<std::pair<std::string, std::string>> has;  // date, name
  } cases[] = {
      {kClientWien, 2025, 13, {{"2025-04-21", "Ostermontag"}, {"2025-06-19", "Fronleichnam"}, {"2025-12-08", "Mariä Empfängnis"}}},
      {{"DE", "DE-BY"}, 2025, 12, {{"2025-01-06", "Heilige Drei Könige"}, {"2025-04-18", "Karfreitag"}}},
      {{"DE", "DE-HB"}, 2025, 10, {{"2025-10-31", "Reformationstag"}}},
      {{"DE", "DE-SN"}, 2025, 11, {{"2025-11-19", "Buß- und Bettag"}}},
      {{"DE", "DE-SN"}, 2024, 11, {{"2024-11-20", "Buß- und Bettag"}}},
      {{"DE", "DE-SL"}, 2025, 12, {{"2025-08-15", "Mariä Himmelfahrt"}}},
      {{"DE", "DE-TH"}, 2025, 11, {{"2025-09-20", "Weltkindertag"}}},
      {{"DE", "DE-BE"}, 2025, 10, {{"2025-03-08", "Internationaler Frauentag"}}},
      {{"DE", "DE-MV"}, 2022, 10, {}},
      {{"DE", "DE-MV"}, 2023, 11, {{"2023-03-08", "Internationaler Frauentag"}}},
      {{"CH", "CH-GE"}, 2025, 9, {{"2025-09-11", "Genfer Bettag"}, {"2025-12-31", "Wiederherstellung der Republik"}}},
      {{"CH", "CH-ZH"}, 2025, 10, {{"2025-01-02", "Berchtoldstag"}, {"2025-12-26", "Stephanstag"}}},
      {{"CH", "CH-UR"}, 2025, 4, {{"2025-05-29", "Auffahrt"}, {"2025-08-01", "Bundesfeier"}}},
      {kClientWien, 2018, 0, {}},
  };
  for (const auto& c : cases) {
    std::string y = std::to_string(c.year);
    // Whole years, so that count covers every holiday of the region while has names only a few of
    // them.
    auto got = List(c.region, y + "-01-01", y + "-12-31");
    ASSERT_TRUE(got.ok()) << c.region.SubdivisionCode << ": " << got.error().message();
    EXPECT_EQ(got->size(), c.count) << c.region.SubdivisionCode << " " << y;
    for (const auto& [date, name] : c.has) {
      auto it = std::find_if(got->begin(), got->end(), [&](const Holiday& h) { return h.Date == date; });
      // Must stop the test here: the next line reads through the iterator, which is not allowed at
      // end().
      ASSERT_NE(it, got->end()) << c.region.SubdivisionCode << " " << date;
      EXPECT_EQ(it->Name, name);
    }
  }
  // A count of 10 could hide a wrong day in place of a right one, so the absence of Frauentag in
  // 2022 is checked by date. The table has already asserted that this same request succeeds.
  if (auto mv = List({"DE", "DE-MV"}, "2022-01-01", "2022-12-31"); mv.ok()) {
    for (const Holiday& h : *mv) EXPECT_NE(h.Date, "2022-03-08");
  }

  // Every state and canton is known to the service (umlauts travel encoded).
  for (const char* country : {"AT", "DE", "CH"}) {
    std::vector<std::string> subs = holidayfake::Subdivisions(country);
    // country is a char pointer, so it is made a string first; a plain == would compare addresses.
    EXPECT_EQ(subs.size(), std::string(country) == "AT" ? 9u : std::string(country) == "DE" ? 16u : 26u);
    for (const std::string& sub : subs) {
      // 1 January is a holiday in every one of them, so a one-day range is enough to show that the
      // code was recognised.
      auto got = List({country, sub}, "2025-01-01", "2025-01-01");
      ASSERT_TRUE(got.ok()) << sub << ": " << got.error().message();
      ASSERT_EQ(got->size(), 1u) << sub;
      EXPECT_EQ(got->front().Name, "Neujahr");
    }
  }
}

TEST(OfflineService, EasterSunday) {
  // 2285 and 2038 hold the earliest and the latest date Easter can fall on, 22 March and 25 April,
  // where a mistake in the calculation's corrections would show.
  const std::pair<int, const char*> table[] = {
      {2019, "2019-04-21"}, {2020, "2020-04-12"}, {2021, "2021-04-04"}, {2022, "2022-04-17"},
      {2023, "2023-04-09"}, {2024, "2024-03-31"}, {2025, "2025-04-20"}, {2026, "2026-04-05"},
      {2027, "2027-03-28"}, {2038, "2038-04-25"}, {2285, "2285-03-22"},
  };
  for (const auto& [year, want] : table) EXPECT_EQ(FormatDate(holidayfake::EasterSunday(year)), want) << year;
}

}  // namespace
}  // namespace daze::holiday
