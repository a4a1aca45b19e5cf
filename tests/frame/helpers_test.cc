// The shared routines of the operations: time forms, the acting employee,
// audit blocks, address rows and their API shapes, the merge-patch state.
#include <chrono>

#include "api/apigen/parts/companies.h"
#include "api/apigen/parts/contacts.h"
#include "api/apigen/parts/employees.h"
#include "base/json/json.h"
#include "fixture.h"
#include "frame/helpers.h"
#include "logs.h"

namespace daze::frame::test {
namespace {

using namespace std::chrono_literals;

// Pins down the exact results of the routines the operations share: time and date text, search
// patterns, download names, the acting employee and merge patches. The cases are tables of input
// and expected output, with this helper turning timestamps into time points and Json turning API
// values into text, so that whole objects compare as strings. Nearly everything here is free of
// state. The exception is the clock, which one test replaces and must put back.
SysTime At(std::string_view rfc3339) {
  std::optional<SysTime> t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(SysTime{});
}

// When encoding fails the error message is returned in place of the JSON, so the comparison fails
// and shows the reason.
template <class T>
std::string Json(const apigen::TypeOps& type, const T& v) {
  Result<std::string> s = apigen::Encode(type, &v);
  return s.ok() ? *s : s.error().message();
}

TEST(TimeForms, InstantsDatesAndTokens) {
  struct Case {
    // Both outputs are in UTC and drop the fraction of a second. 00:30 on 2 May at +02:00 is 22:30
    // on 1 May, so the date moves back a day. Half a second before 1970 must round down to
    // 23:59:59; cutting toward zero would give midnight of the next day.
    std::string in, instant, date;
  } cases[] = {
      {"2024-05-01T08:00:00.9Z", "2024-05-01T08:00:00Z", "2024-05-01"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z", "2024-05-01"},
      {"2024-05-02T00:30:00+02:00", "2024-05-01T22:30:00Z", "2024-05-01"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z", "1969-12-31"},
  };
  for (const Case& c : cases) {
    Result<SysTime> t = instantToTime(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    // Parsing keeps the fraction; only the text forms below lose it.
    EXPECT_EQ(*t, At(c.in)) << c.in;
    EXPECT_EQ(instantFrom(*t), c.instant) << c.in;
    EXPECT_EQ(localDateFrom(*t), c.date) << c.in;
  }
  // In turn: a date without a time, a day that does not exist, an empty string, and a space in
  // place of the "T".
  for (std::string_view bad : {"2024-05-01", "2024-02-30T08:00:00Z", "", "2024-05-01 08:00:00Z"}) {
    Result<SysTime> t = instantToTime(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_TRUE(t.error().message().starts_with("parse instant: ")) << t.error().message();
    // The parser's own error stays attached as the single cause under the "parse instant: "
    // prefix.
    EXPECT_EQ(t.error().causes().size(), 1u) << t.error().message();
  }

  EXPECT_EQ(*localDateToTime("2024-05-01"), At("2024-05-01T00:00:00Z"));
  // The form is strict: two-digit months and days, no surrounding space, no time part, and the day
  // must exist. The four readers below have to agree on what they reject.
  for (std::string_view bad : {"2024-5-1", "2024-02-30", " 2024-05-01", "2024-05-01T00:00:00Z"}) {
    Result<SysTime> t = localDateToTime(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_TRUE(t.error().message().starts_with("parse local date: ")) << t.error().message();
    EXPECT_FALSE(localDay(bad).ok()) << bad;
    auto null = nullLocalDate(std::string(bad), "day");
    ASSERT_FALSE(null.ok()) << bad;
    // The message names the field passed as second argument, here "day", so a caller can tell
    // which input was wrong.
    EXPECT_EQ(null.error().message(), "validation failed: day must be a local date in YYYY-MM-DD form");
    EXPECT_FALSE(worktimeDay(bad, "day").ok()) << bad;
  }
  EXPECT_EQ(*nullLocalDate("2024-05-01", "day"), Date(std::chrono::year(2024) / 5 / 1));
  // An absent value is no failure: the result is ok and holds an empty optional, which is what the
  // second dereference tests.
  EXPECT_FALSE(*nullLocalDate(std::nullopt, "day"));
  // Days are day counts: the whole calendar reads, the instants do not
  // limit it; the work-time engine's days do.
  for (std::string_view day : {"0001-01-01", "1677-09-20", "2262-04-12", "9999-12-31"}) {
    ASSERT_TRUE(localDay(day).ok()) << day;
    EXPECT_EQ(FormatDate(*localDay(day)), day);
    problem::OrProblem<SysTime> t = worktimeDay(day, "day");
    ASSERT_FALSE(t.ok()) << day;
    // The bounds match the first and last midnights that a signed 64-bit count of nanoseconds from
    // 1970 can hold. The count begins during 1677-09-21, after that day's midnight, so 1677-09-22
    // is the first day accepted.
    EXPECT_EQ(t.problem().detail, "day must be a day from 1677-09-22 to 2262-04-11");
  }
  // Both bounds are themselves valid days and must come back unchanged.
  for (std::string_view day : {"1677-09-22", "2262-04-11"}) {
    problem::OrProblem<SysTime> t = worktimeDay(day, "day");
    ASSERT_TRUE(t.ok()) << day;
    EXPECT_EQ(localDateFrom(t.value()), day);
  }

  // The version token keeps the stored microseconds; other audits show seconds.
  const SysTime created = At("2024-04-30T07:00:00.5Z");
  const std::string updater = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
  // The first row has microseconds and an updater, the second neither. For a whole second both
  // forms print the same text, without a row of zeros, and a missing updater is written as null.
  struct Audit {
    SysTime updated;
    std::optional<std::string> by;
    std::string plain, versioned;
  } audits[] = {
      {At("2024-05-01T08:00:00.123456Z"), updater,
       R"({"createdAt":"2024-04-30T07:00:00Z","updatedAt":"2024-05-01T08:00:00Z","updatedById":")" + updater + "\"}",
       R"({"createdAt":"2024-04-30T07:00:00Z","updatedAt":"2024-05-01T08:00:00.123456Z","updatedById":")" + updater +
           "\"}"},
      {At("2024-05-01T08:00:00Z"), std::nullopt,
       R"({"createdAt":"2024-04-30T07:00:00Z","updatedAt":"2024-05-01T08:00:00Z","updatedById":null})",
       R"({"createdAt":"2024-04-30T07:00:00Z","updatedAt":"2024-05-01T08:00:00Z","updatedById":null})"},
  };
  for (const Audit& a : audits) {
    EXPECT_EQ(Json(apigen::types::Audit, auditOf(created, a.updated, a.by)), a.plain);
    EXPECT_EQ(Json(apigen::types::Audit, versionedAudit(created, a.updated, a.by)), a.versioned);
  }
}

TEST(TimeForms, ClockIsReplaceable) {
  // The fixed clock makes the text of Now exact.
  SetClock([] { return SysTime(std::chrono::seconds(1714550400)); });
  EXPECT_EQ(instantFrom(Now()), "2024-05-01T08:00:00Z");
  // Passing null brings back the real clock. Left out, later tests in this program would go on
  // reading the fixed time.
  SetClock(nullptr);
  EXPECT_GT(Now(), SysTime(std::chrono::seconds(1714550400)));
}

// Blank text gives no pattern at all instead of "%%", which would match every non-null value.
// Whitespace is trimmed only at the ends, and the "%" and "_" a user types are passed on as they
// are.
TEST(Filters, LikeParam) {
  struct Case {
    std::optional<std::string> in, want;
  } cases[] = {
      {" Bau ", "%Bau%"}, {"\tBau und Dach\n", "%Bau und Dach%"}, {"50%_", "%50%_%"},
      {"   ", std::nullopt}, {"", std::nullopt},                    {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(likeParam(c.in), c.want) << c.in.value_or("(absent)");
}

// Each name appears twice: in a quoted ASCII form for simple clients, and percent-encoded as UTF-8
// in the extended form.
TEST(Downloads, DispositionCarriesTheNameAndItsASCIIForm) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"RE_2025_17_Rechnung.pdf",
       "inline; filename=\"RE_2025_17_Rechnung.pdf\"; filename*=UTF-8''RE_2025_17_Rechnung.pdf"},
      // Transliterated in the plain form, the bytes themselves in the extended one.
      {"Björn Weiß.pdf",
       "inline; filename=\"Bjoern Weiss.pdf\"; filename*=UTF-8''Bj%C3%B6rn%20Wei%C3%9F.pdf"},
      {"Prüfbericht ÄRGER Łódź.pdf",
       "inline; filename=\"Pruefbericht AERGER Lodz.pdf\"; "
       "filename*=UTF-8''Pr%C3%BCfbericht%20%C3%84RGER%20%C5%81%C3%B3d%C5%BA.pdf"},
      {"\u2603.pdf", "inline; filename=\"_.pdf\"; filename*=UTF-8''%E2%98%83.pdf"},
      // Nothing that could end the value or the header line.
      {"a\"b\\c\r\nSet-Cookie: x=1;.pdf",
       "inline; filename=\"a_b_c__Set-Cookie: x=1;.pdf\"; "
       "filename*=UTF-8''a%22b%5Cc%0D%0ASet-Cookie%3A%20x%3D1%3B.pdf"},
      {"ä\"\n", "inline; filename=\"ae__\"; filename*=UTF-8''%C3%A4%22%0A"},
      {"50%'*.pdf", "inline; filename=\"50%'*.pdf\"; filename*=UTF-8''50%25%27%2A.pdf"},
      {"", "inline; filename=\"\"; filename*=UTF-8''"},
  };
  // One character may differ in length between the forms: the snowman becomes a single "_" in the
  // plain name but the three bytes %E2%98%83 in the extended one. The apostrophe is encoded there
  // as %27, because in that syntax it separates the character set and language from the value.
  for (const Case& c : cases) EXPECT_EQ(inlineDisposition(c.name), c.want) << c.name;
  EXPECT_EQ(attachmentDisposition("Befund Mai.pdf"),
            "attachment; filename=\"Befund Mai.pdf\"; filename*=UTF-8''Befund%20Mai.pdf");
}

TEST(Downloads, FileNameOfKeepsLettersOfEveryScript) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"2026-03_Björn Weiß_Monatsnachweis", "2026-03_Björn_Weiß_Monatsnachweis"},
      {"RE 2025/17_Rechnung", "RE_2025_17_Rechnung"},
      {"Baubesprechung Nr. 1_Protokoll", "Baubesprechung_Nr__1_Protokoll"},
      {"Mu\u0308ller Иван", "Mu\u0308ller_Иван"},  // a mark stays with its letter
      {"//\u0308 a \u2603", "a"},                // a mark after a dropped character goes too
      {"a\xff" "b", "a_b"},
      {"///", ""},
  };
  // Each dropped character inside the name leaves its own "_", so the dot and space of "Nr. 1"
  // give two. At the ends nothing is left: "//", the stray mark and the snowman around "a" all
  // disappear. A name of dropped characters only ends up empty. An invalid byte counts as one
  // dropped character.
  for (const Case& c : cases) EXPECT_EQ(fileNameOf(c.text), c.want) << c.text;
}

TEST(ActingEmployee, AbsentForAdministratorServiceAndNoPrincipal) {
  const std::string employee = ids::New();
  // A service has a subject but no employee id, so nothing can be written to an employee column
  // for it.
  auth::Principal service;
  service.Subject = "svc:importer";
  auth::Principal spaced;
  // The leading space makes this no valid UUID, though it looks like one in a message.
  spaced.EmployeeID = " " + employee;
  struct Case {
    std::string name;
    Context ctx;
    std::string id;
    std::optional<std::string> column;
  } cases[] = {
      {"employee", As({}, employee), employee, employee},
      {"no principal", Context::Background(), "", std::nullopt},
      {"synthetic administrator", auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal()),
       "", std::nullopt},
      {"service", auth::ContextWithPrincipal(Context::Background(), service), "", std::nullopt},
      {"not a UUID", auth::ContextWithPrincipal(Context::Background(), spaced), spaced.EmployeeID, std::nullopt},
  };
  for (const Case& c : cases) {
    // The two functions differ on malformed ids: this one returns the text as it stands, the next
    // gives no value, so that a column of UUIDs is not handed something it would reject.
    EXPECT_EQ(currentEmployeeID(c.ctx), c.id) << c.name;
    EXPECT_EQ(nullCurrentEmployee(c.ctx), c.column) << c.name;
  }
}

// The patch is laid over the present state, and the result is the full new state: members the
// patch leaves out keep their value, null clears one, and nested objects are merged member by
// member.
TEST(MergePatchState, AppliesThePatchToTheWritableState) {
  using Members = std::map<std::string, std::string, std::less<>>;
  // The present state. Members not set here, such as the note, show up as null in the expected
  // JSON.
  const apigen::ContactPatch contact{
      .Address = apigen::Address{.City = "Graz", .Country = "AT", .Street = "Hauptplatz 1"},
      .CompanyId = "0190a6c4-1b2c-7d3e-8f40-123456789abc",
      .ContactDetails = apigen::ContactDetailsInput{.Email = "a@b.at"},
      .LastName = "Huber",
      .Title = "Ing."};
  // Only these names may be patched at the top level. "id" and "audit" are not among them, so they
  // are refused even next to a valid member such as "title".
  const std::initializer_list<std::string_view> contactWritable = {"companyId", "gender",   "pronouns",       "title", "firstName",
                                "lastName",  "address", "contactDetails", "note"};
  // One text covers all values of the wrong type; the refusal does not say which member it was.
  const std::string kNotFit = "the JSON merge patch does not fit the writable fields";
  struct Case {
    std::string name;
    // No patch and an empty one are separate cases that end in the same refusal. The first reaches
    // the function as a null pointer, the second as an empty map.
    std::optional<Members> patch;
    std::string want;  // the new state, or the refusal's detail
  } cases[] = {
      {"no captured patch", std::nullopt, "a non-empty JSON merge patch object is required"},
      {"empty object", Members{}, "a non-empty JSON merge patch object is required"},
      {"id", Members{{"id", "\"x\""}, {"title", "null"}}, "id is unknown, immutable, or read-only"},
      {"audit", Members{{"audit", "{}"}}, "audit is unknown, immutable, or read-only"},
      {"title cleared", Members{{"title", "null"}},
       R"({"address":{"city":"Graz","country":"AT","line1":null,"line2":null,"postalCode":null,"street":"Hauptplatz 1"},)"
       R"("companyId":"0190a6c4-1b2c-7d3e-8f40-123456789abc","contactDetails":{"email":"a@b.at","fax":null,)"
       R"("mobile":null,"phone":null,"web":null},"firstName":null,"gender":null,"lastName":"Huber","note":null,)"
       R"("pronouns":null,"title":null})"},
      {"one address member", Members{{"address", R"({"city":"Wien"})"}, {"firstName", "\"Eva\""}},
       R"({"address":{"city":"Wien","country":"AT","line1":null,"line2":null,"postalCode":null,"street":"Hauptplatz 1"},)"
       R"("companyId":"0190a6c4-1b2c-7d3e-8f40-123456789abc","contactDetails":{"email":"a@b.at","fax":null,)"
       R"("mobile":null,"phone":null,"web":null},"firstName":"Eva","gender":null,"lastName":"Huber","note":null,)"
       R"("pronouns":null,"title":"Ing."})"},
      {"misspelt nested member", Members{{"contactDetails", R"({"emial":"x@y.at"})"}},
       "emial is unknown, immutable, or read-only"},
      {"number for text", Members{{"title", "7"}}, kNotFit},
      {"object for text", Members{{"note", R"({"a":1})"}}, kNotFit},
  };
  for (const Case& c : cases) {
    // Collects what is logged during this case. A patch that does not fit is the caller's mistake
    // and is answered with 400, so nothing may reach the log, in good cases either.
    LoggedLines log;
    problem::OrProblem<apigen::ContactPatch> got =
        mergePatchState(contact, c.patch ? &*c.patch : nullptr, contactWritable);
    if (!got.ok()) {
      EXPECT_EQ(got.problem().status, 400) << c.name;
      EXPECT_EQ(got.problem().code, "validation_failed") << c.name;
      EXPECT_EQ(got.problem().detail, c.want) << c.name;
    } else {
      // The whole state is compared. In the address case the city turns to "Wien" while country
      // and street keep their values.
      EXPECT_EQ(Json(apigen::types::ContactPatch, got.value()), c.want) << c.name;
    }
    EXPECT_TRUE(log.lines.empty()) << c.name;
  }

  // A company patch of the city alone keeps the rest of the addressee.
  const apigen::CompanyPatch company{
      .Addressee = apigen::Addressee{.Address = apigen::Address{.City = "Graz", .PostalCode = "8010"},
                                     .LegalName = "Bau GmbH",
                                     .Name = "Bau"},
      .Profession = "Dachdecker"};
  // Two levels deep: only the city is named, inside the address inside the addressee.
  const Members city{{"addressee", R"({"address":{"city":"Wien"}})"}};
  problem::OrProblem<apigen::CompanyPatch> got =
      mergePatchState(company, &city, {"addressee", "contactDetails", "tradeId", "profession", "contactNote"});
  ASSERT_TRUE(got.ok()) << got.problem().detail;
  // The expected value is the old state with one change, so a postal code, legal name or
  // profession lost on the way would show up in the comparison.
  apigen::CompanyPatch want = company;
  want.Addressee->Address->City = "Wien";
  EXPECT_EQ(Json(apigen::types::CompanyPatch, got.value()), Json(apigen::types::CompanyPatch, want));

  // An employee patch clearing one name keeps the others.
  const apigen::EmployeePatch employee{.FirstName = "Anna", .LastName = "Berger", .MiddleName = "Maria"};
  // The null is JSON text inside the map, not a missing entry; leaving the key out would keep the
  // name.
  const Members clear{{"middleName", "null"}};
  problem::OrProblem<apigen::EmployeePatch> emp =
      mergePatchState(employee, &clear, {"firstName", "lastName", "middleName", "address"});
  ASSERT_TRUE(emp.ok()) << emp.problem().detail;
  apigen::EmployeePatch wantEmployee = employee;
  // A cleared member must equal one that was never set, while first and last name stay.
  wantEmployee.MiddleName.reset();
  EXPECT_EQ(Json(apigen::types::EmployeePatch, emp.value()), Json(apigen::types::EmployeePatch, wantEmployee));
}

}  // namespace
}  // namespace daze::frame::test
