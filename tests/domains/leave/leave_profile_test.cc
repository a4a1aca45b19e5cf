// Leave profiles on a migrated database: inputs written by replaceLeaveProfile
// inside a transaction and read back by leaveProfileOf, the row mappers'
// rules for partly stored records, what a save without profile keeps, a
// failing record insert, and the check of evidence handles.
#include <chrono>

#include "../../frame/fixture.h"
#include "api/apigen/runtime.h"
#include "base/json/json.h"
#include "data/blob/blob.h"
#include "domains/leave/leave_profile.h"
#include "domains/staff/errors.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::frame::test {
namespace {

using namespace leave;  // the leave services under test

// The answer of a service's error through the error table; none for none.
problem::Refusal RefusalOf(const Error& err) {
  // The table lookup runs for a real error and not for an empty one, so a check that passes
  // becomes nullopt and can be told apart from a refusal.
  if (!err) return std::nullopt;
  return problem::FromTagged(err);
}

// Every member a profile without anything but its country is read back with.
constexpr std::string_view kBare = R"({"absences":[],"agreement":null,"asOf":null,"bornOn":null,
  "calendarSwitch":null,"carryovers":[],"country":"de","exit":null,"nightHeavyWork":[],"notices":[],"paidOut":[],
  "parentalReduction":null,"priorEmployerLeave":[],"priorService":[],"severelyDisabled":[],"verjaehrung":null})";

// Compact JSON with sorted members.
std::string Canonical(const json::Value& v) {
  // Sorting makes the comparison independent of the order in which members were written; list
  // elements keep their order, so a list read back in another order still fails a test. A failed
  // encoding turns into its message in angle brackets, which puts the reason into the printed
  // mismatch.
  auto text = json::Encode(v, {.order = json::Order::kSorted});
  return text.ok() ? *text : "<" + text.error().message() + ">";
}

// Malformed text is recorded as a non-fatal failure and answered with a null value, because the
// ASSERT macros of GoogleTest cannot be used in a function that returns something.
json::Value ParsedOrNull(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

// The bare profile under `country` with the top-level members of `members`
// replacing its own.
std::string Expected(std::string_view country, std::string_view members) {
  // Replacement works at the top level and does not merge nested objects. A case that names
  // "agreement" must therefore spell out the whole agreement, its nulls and false flags included,
  // while members it leaves out keep the values of kBare.
  json::Value out = ParsedOrNull(kBare);
  out.Set("country", json::Value(std::string(country)));
  const json::Value change = ParsedOrNull(members);
  // Members that fail to parse come back as a null value, not an object. The loop is then skipped
  // and the bare profile returned, with the failure already recorded by ParsedOrNull.
  if (const json::Object* o = change.as_object()) {
    for (const json::Member& m : *o) out.Set(m.key, m.value);
  }
  return Canonical(out);
}

const std::string kShaA = blob::Sha256Hex("evidence a");
const std::string kShaB = blob::Sha256Hex("evidence b");

// Tests go through Save and Read, so an expectation covers the way into the tables and back.
// ProfileID, Scalar and Children look at the tables directly, for what the record read back does
// not show: the id of the profile row, its time stamps, its editor and the number of child rows.
class LeaveProfiles : public HandlersTest {
 protected:
  // An employee written by the employee queries.
  std::string NewStaff() {
    const SysTime now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The person has to be written first, since the employee refers to it by ContactID. If a write
    // fails, value_or hands on an empty id and the failure is recorded here, so a test should be
    // read from its first reported failure.
    auto person = staffstore::UpsertStaffPerson(
        ctx_, *server().DB, {.ID = ids::New(), .LastName = "Huber", .CreatedAt = now, .UpdatedAt = now});
    EXPECT_TRUE(person.ok()) << person.error().message();
    auto employee = staffstore::UpsertEmployee(
        ctx_, *server().DB, {.ID = ids::New(), .ContactID = person.value_or(""), .CreatedAt = now, .UpdatedAt = now});
    EXPECT_TRUE(employee.ok()) << employee.error().message();
    return employee.value_or("");
  }

  // Strict decoding, for inputs meant to be well formed. The result holds a value even after a
  // failed decode, so callers may dereference it; the absent profile is written as std::nullopt by
  // the tests themselves. Inputs that the tables have to refuse are decoded directly in
  // AFailingRecordLeavesTheStoredProfile.
  static std::optional<apigen::LeaveProfileInput> Input(std::string_view text) {
    apigen::LeaveProfileInput in;
    Error err = apigen::Decode(apigen::types::LeaveProfileInput, text, &in, apigen::DecodeMode::kStrict);
    EXPECT_FALSE(err) << err.message() << "\n" << text;
    return in;
  }

  // replaceLeaveProfile in a transaction of its own, committed when it
  // succeeds.
  Error Save(const std::string& employee, const std::optional<apigen::LeaveProfileInput>& in,
             const Context& ctx = Context::Background()) {
    // The context serves both the transaction and the call inside it. With the default background
    // context nobody is acting, and the stored row gets no editor; a test that wants one passes a
    // context made by As. The error of the lambda is what tells withTx to roll back.
    return server().withTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) {
      // The queries must run on the handle of the transaction and not on the pool, or a failing
      // insert could not take the earlier ones back. The time is the fixed at_, which lets a test
      // compare the stored stamps with a literal.
      return replaceLeaveProfile(ctx, q.db(), employee, in, at_);
    });
  }

  // The record read back, without its id, canonical; "null" without one.
  std::string Read(const std::string& employee) {
    // Three outcomes share one string: a failure in angle brackets, "null" for an employee without
    // a profile, or the canonical record. Tests can thus compare any of them with a plain string
    // equality.
    auto p = leaveProfileOf(ctx_, pool(), employee);
    if (!p.ok()) return "<" + p.error().message() + ">";
    if (!*p) return "null";
    // The id is checked here for being present and then erased below, because a save that replaces
    // the profile gives it a new one. Without the erasure two reads of equal content would differ
    // after such a save.
    EXPECT_TRUE((*p)->Id && !(*p)->Id->empty());
    auto text = apigen::Encode(apigen::types::LeaveProfile, &**p);
    if (!text.ok()) return "<" + text.error().message() + ">";
    json::Value v = ParsedOrNull(*text);
    v.Erase("id");
    return Canonical(v);
  }

  std::string ProfileID(const std::string& employee) {
    // The outer SELECT with coalesce around the subquery yields one row even for an employee
    // without a profile, with '' as its value. A plain SELECT would give no row in that case, and
    // Scalar would report a failure.
    return Scalar("SELECT coalesce((SELECT id::text FROM leave_profile WHERE employee_id = " + Quoted(employee) +
                  "), '')");
  }
  std::string Scalar(const std::string& sql) {
    // Returns the first column of the first row as text. It reads through the pool, outside the
    // transaction of Save, and so shows what was committed. A failing query is recorded together
    // with its SQL and answered with an empty string.
    dbx::Row row = pool().QueryRow(Context::Background(), sql, {});
    EXPECT_FALSE(row.Err()) << row.Err().message() << "\n" << sql;
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }
  // Child rows of the employee's profile over all nine tables.
  int Children(const std::string& employee) {
    // Builds one sum of nine count subqueries, "(SELECT count(*) ...) + (SELECT count(*) ...) +
    // ...", so a single query answers. The join goes through the employee's present profile: rows
    // left behind under a replaced profile id would not be counted, which is why
    // SavesReplaceTheWholeProfile asks for those by the old id. Without a profile the sum is 0.
    std::string sum;
    for (std::string_view t : {"leave_absence", "leave_payout", "leave_carryover", "leave_notice",
                               "leave_prior_service", "leave_prior_employer_leave", "leave_severely_disabled",
                               "leave_hausgemeinschaft", "leave_night_heavy_work"}) {
      sum += std::string(sum.empty() ? "" : " + ") + "(SELECT count(*) FROM " + std::string(t) +
             " c JOIN leave_profile p ON p.id = c.leave_profile_id WHERE p.employee_id = " + Quoted(employee) + ")";
    }
    // std::stoi throws on the empty string that Scalar returns after a failed query, so a misspelt
    // table name ends the test instead of counting as zero.
    return std::stoi(Scalar("SELECT " + sum));
  }

  // 2025-03-14 09:00 UTC. SavesReplaceTheWholeProfile repeats this instant as an SQL literal, so
  // both have to be changed together.
  const SysTime at_ = std::chrono::sys_days(std::chrono::year{2025} / 3 / 14) + std::chrono::hours(9);
};

// A profile with every member given.
constexpr std::string_view kFull = R"({
  "country": "at", "bornOn": "1980-02-29", "asOf": "2024-12-31",
  "calendarSwitch": {"on": "2020-01-01", "basis": "kv", "twelfthsForNewcomers": true},
  "exit": {"on": "2025-03-31", "kind": "kuendigung-arbeitnehmer"},
  "parentalReduction": {"declaredOn": "2022-05-01"},
  "agreement": {"basis": "not-applicable", "baseDays": {"num": 50, "den": 2}, "rounding": "werktage-auf",
    "carryoverUntil": "2025-03-31", "carryoverWithoutReason": true, "incapacityCarryoverMonths": 15,
    "maxCarryoverWeeks": {"num": 3, "den": 1}, "zusatzurlaubDays": {"num": 6, "den": 4}, "graceMonths": 0,
    "atLeastEquivalentOverall": true},
  "verjaehrung": {"einredeWaived": true,
    "hausgemeinschaft": [{"startsOn": "2019-01-01", "endsOn": "2019-12-31"}, {"startsOn": "2021-01-01"}]},
  "absences": [
    {"startsOn": "2024-03-01", "endsOn": "2024-03-05", "reason": "illness", "evidence": "Befund",
     "evidenceFile": {"sha256": "SHA_A", "filename": "befund.pdf", "contentType": "application/pdf"},
     "continuedPay": true, "incapacityPercent": 50, "selfInflicted": true, "conflictingWorkCausal": true,
     "events": 2},
    {"startsOn": "2024-06-01", "reason": "accident"}],
  "paidOut": [{"paidOn": "2023-12-31", "weeks": {"num": 2, "den": 4}}],
  "carryovers": [
    {"leaveYearStartsOn": "2023-01-01", "reason": "not-applicable",
     "amount": {"weeks": {"num": 1, "den": 2}, "minutes": {"num": 90, "den": 1}}}],
  "notices": [
    {"leaveYearStartsOn": "2023-01-01", "notifiedOn": "2023-10-01", "balanceStatedWeeks": {"num": 5, "den": 1},
     "balanceStatedDays": {"num": 25, "den": 1}, "deliveryEvidence": "Einschreiben",
     "deliveryEvidenceFile": {"sha256": "SHA_B", "filename": "R\u00fcckschein.pdf", "contentType": "application/pdf"}},
    {"leaveYearStartsOn": "2024-01-01", "notifiedOn": "2024-10-01"}],
  "priorService": [
    {"kind": "schulzeit", "startsOn": "2000-09-01", "endsOn": "2004-06-30", "completed": true, "foreign": true,
     "months": 46, "interruptionMonths": 2, "endedBy": "sonstige-beendigung"}],
  "priorEmployerLeave": [{"leaveYearStartsOn": "2019-01-01", "days": {"num": 5, "den": 2}, "evidence": "Bestätigung"}],
  "severelyDisabled": [{"startsOn": "2021-01-01", "endsOn": "2021-12-31"}, {"startsOn": "2023-01-01"}],
  "nightHeavyWork": [{"leaveYearStartsOn": "2023-01-01", "nights": 40}, {"leaveYearStartsOn": "2024-01-01"}]
})";

// Puts the digests in place of the names SHA_A and SHA_B. Both names must occur in the text: find
// returns npos for a missing one, and replace then throws std::out_of_range.
std::string WithDigests(std::string text) {
  for (auto [name, sha] : {std::pair{"SHA_A", kShaA}, std::pair{"SHA_B", kShaB}}) {
    // Replaces the first occurrence alone, five characters by the 64 hex digits of the digest. A
    // text that used the same name twice would keep the second one unreplaced.
    text.replace(text.find(name), std::string_view(name).size(), sha);
  }
  return text;
}

// Shows what the round trip changes and what it keeps. Fractions come back as given and not
// reduced, 50/2 and 2/4 for instance. A graceMonths of 0 stays 0 while a missing one is null,
// whereas missing flags read as false and missing incapacityCarryoverMonths as 0. Lists keep the
// order of the input.
TEST_F(LeaveProfiles, InputsAreReadBackAsTheRecord) {
  struct Case {
    std::string name;
    // Given to the strict decoder, so it must fit the input type; members left out here show which
    // default the record is read back with.
    std::string input;
    std::string want;  // the members that differ from the bare profile
  } cases[] = {
      {"bare", R"({"country":"de"})", "{}"},
      {"every member", WithDigests(std::string(kFull)), WithDigests(R"({
        "country": "at", "bornOn": "1980-02-29", "asOf": "2024-12-31",
        "calendarSwitch": {"on": "2020-01-01", "basis": "kv", "twelfthsForNewcomers": true,
          "higherMeasureInMajorityYear": false},
        "exit": {"on": "2025-03-31", "kind": "kuendigung-arbeitnehmer"},
        "parentalReduction": {"declaredOn": "2022-05-01", "overGrantReduced": false},
        "agreement": {"basis": "not-applicable", "baseDays": {"num": 50, "den": 2}, "rounding": "werktage-auf",
          "carryoverUntil": "2025-03-31", "carryoverWithoutReason": true, "incapacityCarryoverMonths": 15,
          "maxCarryoverWeeks": {"num": 3, "den": 1}, "zusatzurlaubDays": {"num": 6, "den": 4}, "graceMonths": 0,
          "atLeastEquivalentOverall": true},
        "verjaehrung": {"einredeWaived": true,
          "hausgemeinschaft": [{"startsOn": "2019-01-01", "endsOn": "2019-12-31"},
                               {"startsOn": "2021-01-01", "endsOn": null}]},
        "absences": [
          {"startsOn": "2024-03-01", "endsOn": "2024-03-05", "reason": "illness", "evidence": "Befund",
           "evidenceFile": {"sha256": "SHA_A", "filename": "befund.pdf", "contentType": "application/pdf"},
           "continuedPay": true, "incapacityPercent": 50, "selfInflicted": true, "conflictingWorkCausal": true,
           "events": 2},
          {"startsOn": "2024-06-01", "endsOn": null, "reason": "accident", "evidence": null, "evidenceFile": null,
           "continuedPay": false, "incapacityPercent": 0, "selfInflicted": false, "conflictingWorkCausal": false,
           "events": 0}],
        "paidOut": [{"paidOn": "2023-12-31", "weeks": {"num": 2, "den": 4}}],
        "carryovers": [{"leaveYearStartsOn": "2023-01-01", "reason": "not-applicable",
          "amount": {"weeks": {"num": 1, "den": 2}, "days": null, "minutes": {"num": 90, "den": 1}}}],
        "notices": [
          {"leaveYearStartsOn": "2023-01-01", "notifiedOn": "2023-10-01", "balanceStatedWeeks": {"num": 5, "den": 1},
           "balanceStatedDays": {"num": 25, "den": 1}, "deliveryEvidence": "Einschreiben",
           "deliveryEvidenceFile": {"sha256": "SHA_B", "filename": "R\u00fcckschein.pdf",
             "contentType": "application/pdf"}},
          {"leaveYearStartsOn": "2024-01-01", "notifiedOn": "2024-10-01", "balanceStatedWeeks": null,
           "balanceStatedDays": null, "deliveryEvidence": null, "deliveryEvidenceFile": null}],
        "priorService": [{"kind": "schulzeit", "startsOn": "2000-09-01", "endsOn": "2004-06-30", "completed": true,
          "foreign": true, "months": 46, "interruptionMonths": 2, "endedBy": "sonstige-beendigung"}],
        "priorEmployerLeave": [{"leaveYearStartsOn": "2019-01-01", "days": {"num": 5, "den": 2},
          "evidence": "Bestätigung"}],
        "severelyDisabled": [{"startsOn": "2021-01-01", "endsOn": "2021-12-31"},
                             {"startsOn": "2023-01-01", "endsOn": null}],
        "nightHeavyWork": [{"leaveYearStartsOn": "2023-01-01", "nights": 40},
                           {"leaveYearStartsOn": "2024-01-01", "nights": 0}]})")},
      // The rounding that means none is read as null, as a missing one.
      {"rounding not applicable", R"({"country":"de","agreement":{"basis":"tarifvertrag","rounding":"not-applicable"}})",
       R"({"agreement":{"basis":"tarifvertrag","baseDays":null,"zusatzurlaubDays":null,"rounding":null,
           "carryoverUntil":null,"carryoverWithoutReason":false,"incapacityCarryoverMonths":0,
           "maxCarryoverWeeks":null,"graceMonths":null,"atLeastEquivalentOverall":false}})"},
      {"rounding missing", R"({"country":"de","agreement":{"basis":"tarifvertrag"}})",
       R"({"agreement":{"basis":"tarifvertrag","baseDays":null,"zusatzurlaubDays":null,"rounding":null,
           "carryoverUntil":null,"carryoverWithoutReason":false,"incapacityCarryoverMonths":0,
           "maxCarryoverWeeks":null,"graceMonths":null,"atLeastEquivalentOverall":false}})"},
      {"prior service defaults", R"({"country":"de","priorService":[{"kind":"not-applicable"}]})",
       R"({"priorService":[{"kind":"not-applicable","startsOn":null,"endsOn":null,"completed":false,"foreign":false,
           "months":0,"interruptionMonths":0,"endedBy":"not-applicable"}]})"},
      {"empty limitation record", R"({"country":"de","verjaehrung":{}})",
       R"({"verjaehrung":{"einredeWaived":false,"hausgemeinschaft":[]}})"},
      // Evidence in words left empty reads as null; a handle without a media
      // type (or with an empty one) has no such member.
      {"evidence", WithDigests(R"({"country":"de","absences":[
          {"startsOn":"2024-01-02","reason":"illness","evidence":"","evidenceFile":{"sha256":"SHA_A","filename":"a"}},
          {"startsOn":"2024-02-02","reason":"accident","evidenceFile":{"sha256":"SHA_B","filename":"b","contentType":""}}]})"),
       WithDigests(R"({"absences":[
          {"startsOn":"2024-01-02","endsOn":null,"reason":"illness","evidence":null,
           "evidenceFile":{"sha256":"SHA_A","filename":"a"},"continuedPay":false,"incapacityPercent":0,
           "selfInflicted":false,"conflictingWorkCausal":false,"events":0},
          {"startsOn":"2024-02-02","endsOn":null,"reason":"accident","evidence":null,
           "evidenceFile":{"sha256":"SHA_B","filename":"b"},"continuedPay":false,"incapacityPercent":0,
           "selfInflicted":false,"conflictingWorkCausal":false,"events":0}]})")},
      {"carryover without amount",
       R"({"country":"de","carryovers":[{"leaveYearStartsOn":"2024-01-01","reason":"dringende-betriebliche-gruende"}]})",
       R"({"carryovers":[{"leaveYearStartsOn":"2024-01-01","reason":"dringende-betriebliche-gruende",
           "amount":{"weeks":null,"days":null,"minutes":null}}]})"},
  };
  for (const Case& c : cases) {
    // A fresh employee per case keeps the profiles apart, so no case depends on what an earlier
    // one stored or on the order of the table.
    const std::string employee = NewStaff();
    std::optional<apigen::LeaveProfileInput> in = Input(c.input);
    // A refused save ends the whole test here, since the comparison below would have no record to
    // look at.
    ASSERT_FALSE(Save(employee, in)) << c.name;
    // The country comes from the decoded input, which spares most cases from repeating it in the
    // wanted members.
    EXPECT_EQ(Read(employee), Expected(in->Country, c.want)) << c.name;
  }
}

// Calls the mappers on structs filled by hand, without storing a row, because the combinations
// below have one half of a pair missing and Save would not produce them from a well-formed input.
TEST_F(LeaveProfiles, RowsStoredInPartsMapToNone) {
  vacationstore::sql::LeaveProfile p{.Country = "at", .AgreementRounding = "keine"};
  // A switch date without its basis, and in the next line an exit kind without its date. Either
  // half alone has to map to no object, not to one with an empty member.
  p.CalendarSwitchOn = std::chrono::sys_days(std::chrono::year{2024} / 1 / 1);
  p.ExitKind = "tod";
  EXPECT_FALSE(calendarSwitchToAPI(p));
  EXPECT_FALSE(leaveExitToAPI(p));
  EXPECT_FALSE(parentalReductionToAPI(p));
  // The row does carry a rounding, yet there is no agreement: its basis decides whether one
  // exists, as setting AgreementBasis further down shows.
  EXPECT_FALSE(leaveAgreementToAPI(p));
  // Household periods without the limitation record are not shown.
  const std::vector<vacationstore::sql::LeaveHausgemeinschaft> household{{.StartsOn = std::chrono::sys_days(std::chrono::year{2020} / 1 / 1)}};
  EXPECT_FALSE(leaveVerjaehrungToAPI(household, p));
  // The flag is set to false on purpose. That it has a value makes the limitation record exist;
  // whether it is true does not matter, and the same household period now appears.
  p.VerjaehrungEinredeWaived = false;
  auto v = leaveVerjaehrungToAPI(household, p);
  ASSERT_TRUE(v && v->Hausgemeinschaft);
  EXPECT_EQ(v->Hausgemeinschaft->size(), 1u);

  // A fraction needs both of its columns; the rounding is passed on.
  p.AgreementBasis = "individualvertrag";
  p.AgreementBaseDaysNum = 25;
  p.AgreementMaxCarryoverWeeksDen = 2;
  auto a = leaveAgreementToAPI(p);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->BaseDays);
  EXPECT_FALSE(a->MaxCarryoverWeeks);
  EXPECT_EQ(a->Rounding, "keine");

  // One row for two rules: the stated weeks lack their denominator and must vanish, while the
  // digest without a file name must still give a handle.
  const std::vector<vacationstore::sql::LeaveNotice> notices{{.BalanceStatedWeeksNum = 3, .DeliveryEvidenceSha256 = kShaA}};
  auto n = leaveNoticesToAPI(notices);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_FALSE(n[0].BalanceStatedWeeks);
  ASSERT_TRUE(n[0].DeliveryEvidenceFile);
  // The digest alone makes the handle exist. A missing file name becomes an empty string and does
  // not suppress the evidence.
  EXPECT_EQ(n[0].DeliveryEvidenceFile->Filename, "");
}

TEST_F(LeaveProfiles, SavesReplaceTheWholeProfile) {
  // The second employee has two parts: it is the editor recorded by the first save, and the
  // bystander whose own profile must still be missing at the end.
  const std::string employee = NewStaff(), editor = NewStaff();
  EXPECT_EQ(Read(employee), "null");
  // Without a profile nothing is written.
  ASSERT_FALSE(Save(employee, std::nullopt));
  // Read showing "null" would not be enough here; the empty id confirms that there is no row in
  // leave_profile either.
  EXPECT_EQ(ProfileID(employee), "");

  const std::optional<apigen::LeaveProfileInput> full = Input(WithDigests(std::string(kFull)));
  // Saved under a context that acts as the editor, so that updated_by_id has a known value to
  // compare below.
  ASSERT_FALSE(Save(employee, full, As({"people:write"}, editor)));
  const std::string first = ProfileID(employee);
  // The rows of kFull: 2 absences, 1 payout, 1 carryover, 2 notices, 1 prior service, 1 prior
  // employer leave, 2 periods of severe disability, 2 household periods and 2 night work years
  // make 14. An entry added to a list of kFull changes this number.
  EXPECT_EQ(Children(employee), 14);
  // The time check and the editor are joined into one string, so one query covers both. A null
  // updated_by_id would make the whole concatenation null and the comparison fail. The literal is
  // at_ in UTC.
  EXPECT_EQ(Scalar("SELECT (created_at = updated_at AND updated_at = '2025-03-14 09:00:00+00')::text || ' ' || "
                   "updated_by_id FROM leave_profile WHERE employee_id = " + Quoted(employee)),
            "true " + editor);
  const std::string record = Read(employee);

  // A save without a profile keeps the stored one, its id and its records.
  ASSERT_FALSE(Save(employee, std::nullopt));
  EXPECT_EQ(ProfileID(employee), first);
  EXPECT_EQ(Read(employee), record);

  // A save of the same profile stores it under a new id.
  ASSERT_FALSE(Save(employee, full));
  const std::string second = ProfileID(employee);
  // The new id shows that an unchanged profile is replaced too and not recognised as equal. Read
  // leaves the id out, which is why the record can still be compared with the first one.
  EXPECT_NE(second, first);
  EXPECT_EQ(Read(employee), record);
  // Asked by the old profile id, since Children follows the present profile and would miss rows
  // that stayed with the first.
  EXPECT_EQ(Scalar("SELECT count(*) FROM leave_absence WHERE leave_profile_id = " + Quoted(first)), "0");
  // This save ran under the background context. The editor of the earlier save must not be carried
  // over to the new row, so the column is null and coalesce turns it into 'none'.
  EXPECT_EQ(Scalar("SELECT coalesce(updated_by_id::text, 'none') FROM leave_profile WHERE employee_id = " +
                   Quoted(employee)),
            "none");

  // Empty lists remove every record; without a limitation record its
  // household periods go too.
  ASSERT_FALSE(Save(employee, Input(R"({"country":"at","absences":[],"paidOut":[],"carryovers":[],"notices":[],
      "priorService":[],"priorEmployerLeave":[],"severelyDisabled":[],"nightHeavyWork":[]})")));
  // Counted over the tables as well as read back: a row that the mappers hide, such as a household
  // period without its limitation record, would show in this count and not in Read.
  EXPECT_EQ(Children(employee), 0);
  EXPECT_EQ(Read(employee), Expected("at", "{}"));
  // Another employee's profile is not touched.
  EXPECT_EQ(Read(editor), "null");
}

TEST_F(LeaveProfiles, AFailingRecordLeavesTheStoredProfile) {
  const std::string employee = NewStaff();
  ASSERT_FALSE(Save(employee, Input(WithDigests(std::string(kFull)))));
  // Both are taken before the failing saves. The id tells whether the row was replaced, the record
  // whether its content changed.
  const std::string id = ProfileID(employee), record = Read(employee);

  // The table refuses what validation would have: the first failing insert
  // ends the call, and the transaction takes everything back.
  struct Case {
    // In the first case a good payout precedes the one with a zero denominator, so there is
    // something to undo when the second fails. The last one names 30 February 2024, a month of 29
    // days. The country is "de" throughout while the stored profile has "at", so a profile row
    // that survived would show too.
    std::string name;
    std::string input;
  } cases[] = {
      {"denominator", R"({"country":"de","paidOut":[{"paidOn":"2024-01-31","weeks":{"num":1,"den":1}},
                                                  {"paidOn":"2024-02-29","weeks":{"num":1,"den":0}}]})"},
      {"reversed period", R"({"country":"de","verjaehrung":{"hausgemeinschaft":[
                                {"startsOn":"2020-01-02","endsOn":"2020-01-01"}]}})"},
      {"not a date", R"({"country":"de","absences":[{"startsOn":"2024-02-30","reason":"illness"}]})"},
  };
  for (const Case& c : cases) {
    std::optional<apigen::LeaveProfileInput> in;
    in.emplace();
    // Decoded in the default mode and without Input. Decoding has to succeed, or the error
    // expected below would not come from the save.
    ASSERT_FALSE(apigen::Decode(apigen::types::LeaveProfileInput, c.input, &*in)) << c.name;
    EXPECT_TRUE(Save(employee, in)) << c.name;
    // A successful save gives a new id, so the old one proves that the replacement was not
    // committed. The cases run against the same employee, and each therefore also checks that the
    // one before left nothing behind.
    EXPECT_EQ(ProfileID(employee), id) << c.name;
    EXPECT_EQ(Read(employee), record) << c.name;
  }
}

TEST_F(LeaveProfiles, EvidenceHandlesMustNameStoredFiles) {
  // Inserts the blob row directly, without any content, as the check asks whether a digest is on
  // record. ON CONFLICT DO NOTHING lets the test run where that digest already has a row.
  HandlersTest::Exec("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES (" + Quoted(ids::New()) + ", " +
                     Quoted(kShaA) + ", 1, now()) ON CONFLICT DO NOTHING");
  const std::string unknown = blob::Sha256Hex("never uploaded");
  // The arguments are spliced into the JSON unescaped, so a name with a quote or a backslash would
  // break the text. An empty name is valid JSON and is used below for the missing file name.
  auto absence = [](const std::string& sha, const std::string& name) {
    return R"({"startsOn":"2024-01-02","reason":"illness","evidenceFile":{"sha256":")" + sha + R"(","filename":")" +
           name + R"("}})";
  };
  auto notice = [](const std::string& sha, const std::string& name) {
    return R"({"leaveYearStartsOn":"2024-01-01","notifiedOn":"2024-10-01","deliveryEvidenceFile":{"sha256":")" + sha +
           R"(","filename":")" + name + R"("}})";
  };
  struct Case {
    std::string name;
    // nullopt stands for a request without a profile, which differs from a profile without
    // handles; both have to pass.
    std::optional<std::string> input;
    // Either "pass" or the status, the code and the message, where the message names the member
    // with its zero-based index in its own list. In "no file name" the second absence lacks a name
    // and has an unknown digest, and the name is what gets reported. In "notice" the index 1
    // counts notices alone, not the absence before them.
    std::string want;
  } cases[] = {
      {"no profile", std::nullopt, "pass"},
      {"no handles", R"({"country":"de","absences":[{"startsOn":"2024-01-02","reason":"illness"}]})", "pass"},
      {"stored", R"({"country":"de","absences":[)" + absence(kShaA, "a.pdf") + "],\"notices\":[" +
                     notice(kShaA, "n.pdf") + "]}",
       "pass"},
      {"unknown digest", R"({"country":"de","absences":[)" + absence(unknown, "a.pdf") + "]}",
       "400 validation_failed leaveProfile.absences[0].evidenceFile.sha256 names no stored file"},
      {"no file name", R"({"country":"de","absences":[)" + absence(kShaA, "a.pdf") + "," + absence(unknown, "") + "]}",
       "400 validation_failed leaveProfile.absences[1].evidenceFile.filename is required"},
      // The absences are looked at before the notices.
      {"notice after absence", R"({"country":"de","absences":[)" + absence(unknown, "a.pdf") + "],\"notices\":[" +
                                   notice(unknown, "") + "]}",
       "400 validation_failed leaveProfile.absences[0].evidenceFile.sha256 names no stored file"},
      {"notice", R"({"country":"de","absences":[)" + absence(kShaA, "a.pdf") + "],\"notices\":[" +
                     notice(kShaA, "n.pdf") + "," + notice(unknown, "n.pdf") + "]}",
       "400 validation_failed leaveProfile.notices[1].deliveryEvidenceFile.sha256 names no stored file"},
  };
  for (const Case& c : cases) {
    std::optional<apigen::LeaveProfileInput> in;
    if (c.input) in = Input(*c.input);
    EXPECT_EQ(Verdict(RefusalOf(checkLeaveEvidenceBlobs(ctx_, server().Q, in))), c.want) << c.name;
  }
  // Without a profile no query is made: a closed connection is not asked.
  auto [cancelled, cancel] = WithCancel(Context::Background());
  // Cancelled before the calls below, so that a query made under this context fails and thereby
  // becomes visible.
  cancel();
  EXPECT_EQ(Verdict(RefusalOf(checkLeaveEvidenceBlobs(cancelled, server().Q, std::nullopt))), "pass");
  // The handle is complete and its digest is stored, so a 500 can come from the failed query alone
  // and not from the handle. It must not be mistaken for an unknown file, which would be a 400.
  // The rest of the text belongs to the underlying error and is not compared.
  EXPECT_EQ(Verdict(RefusalOf(checkLeaveEvidenceBlobs(
                cancelled, server().Q, Input(R"({"country":"de","absences":[)" + absence(kShaA, "a.pdf") + "]}"))))
                .substr(0, 3),
            "500");
}

}  // namespace
}  // namespace daze::frame::test
