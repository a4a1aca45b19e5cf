// The month-end close over the whole API chain with minted tokens, the real
// statement store and PostgreSQL: the rows of a month, closing, reopening
// and adjusting an employee's month with the settlements, releases and
// flextime checks they write, refusals that leave nothing behind, and
// actions of one employee that wait for each other.
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>

#include "domains/reckoning/flextime.h"
#include "domains/reckoning/monthend_api.h"
#include "worktime_api.h"

namespace daze::frame::test {
namespace {

using namespace reckoning;  // the closing routines under test

using namespace std::chrono_literals;

// The public holidays of January 2025 in Vienna, which owe no record.
const std::vector<std::string> kJanuaryHolidays = {"2025-01-01", "2025-01-06"};

// Fixture that drives the month-end routes over HTTP and checks the result twice: in the answered
// row and in the tables. The clock stands on 10 April 2025, so March has ended and April is
// running; the tests pick their months around that. Work fills a month, Close, Reopen and Adjust
// act on it, and Row, Status and Written read back what came of it.
class MonthEndAPI : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so each step has to ask
    // for it before building on a half-made environment.
    if (HasFatalFailure()) return;
    EnableWorktime();
    if (HasFatalFailure()) return;
    SetNow(At("2025-04-10T10:00:00Z"));
    // Employed since 2024, but never given a recorded day. The tests rely on that: office_ appears
    // in no listing and has no statement to act on.
    office_ = Employee({"worktime:write"}, "2024-01-01");
  }

  // Every weekday of the month (from its first day, "YYYY-MM-01") recorded
  // with one block of `minutes` from 07:00, except the days in `skip`.
  void Work(const Staff& who, const std::string& first, int minutes, const std::vector<std::string>& skip = {}) {
    // Must be the first of a month: adding a month to a 31st could name a day that does not exist.
    // The range is half open, so the end is the first day of the next month.
    const auto ymd = ParseDate(first).value();
    const Date start{ymd};
    const Date end = Date(ymd + std::chrono::months{1});
    // Blocks start at 07:00 without a break: 480 minutes end at 15:00, 490 at 15:10, 540 at 16:00.
    // The block has to end before midnight, so minutes must stay below 1020.
    const std::string until = fmt::format("{:02}:{:02}", 7 + minutes / 60, minutes % 60);
    std::string days;
    for (Date d = start; d < end; d += std::chrono::days{1}) {
      // ISO numbering runs from 1 for Monday to 7 for Sunday, so anything above 5 is the weekend.
      // Public holidays are not left out here; the caller passes them in skip.
      const unsigned wd = std::chrono::weekday(d).iso_encoding();
      const std::string day = FormatDate(d);
      if (wd > 5 || std::find(skip.begin(), skip.end(), day) != skip.end()) continue;
      days += (days.empty() ? "" : ",") +
              Body(who.id, day, "arbeitszeit",
                   fmt::format(R"([{{"startTime":"07:00","endTime":"{}","minutes":{}}}])", until, minutes));
    }
    // One request carries the whole month. Mode "replace" lets a second call overwrite days
    // already recorded, but a skipped day is simply not sent and keeps the record it had. Some
    // tests use this to leave one day at its old length.
    Answer a = Send(office_, "POST", "/v1/time/days/bulk", R"({"days":[)" + days + R"(],"mode":"replace"})");
    ASSERT_EQ(a.status, 201) << Text(a.body);
  }

  static std::string Ref(const std::string& employee, const std::string& month) {
    return R"({"employeeId":")" + employee + R"(","month":")" + month + R"("})";
  }
  // The extra text is pasted in before the closing brace, so it has to begin with a comma, as in
  // ,"payoutMinutes":30.
  Answer Close(const Staff& who, const std::string& employee, const std::string& month, const std::string& extra = "") {
    return Send(who, "POST", "/v1/month-end/close",
                R"({"employeeId":")" + employee + R"(","month":")" + month + "\"" + extra + "}");
  }
  Answer Reopen(const std::string& employee, const std::string& month) {
    return Send(office_, "POST", "/v1/month-end/reopen", Ref(employee, month));
  }
  Answer Adjust(const std::string& employee, const std::string& month) {
    return Send(office_, "POST", "/v1/month-end/adjust", Ref(employee, month));
  }
  // The listed row of the employee's month.
  json::Value Row(const std::string& employee, const std::string& month) {
    // Read as office_, which may see every employee. The checks are EXPECT because a fatal
    // assertion cannot be used in a function that returns a value; a wrong row count is reported
    // and the caller goes on.
    Answer a = Get(office_, "/v1/month-end?month=" + month + "&employeeId=" + employee);
    EXPECT_EQ(a.status, 200) << Text(a.body);
    EXPECT_EQ(a.body.Get("rows").size(), 1u) << Text(a.body);
    return a.body.Get("rows").At(0);
  }
  // Folds the fields that tell a month's state into one line, so a single comparison shows them
  // all when it fails. Text prints a JSON null as the word null.
  static std::string Status(const json::Value& row) {
    return fmt::format("{} blocker={} done={} reopenable={} release={}",
                       row.Get("balance").Get("status").string_or(""), Text(row.Get("blocker")),
                       Text(row.Get("done")), Text(row.Get("reopenable")), row.Get("releaseStatus").string_or(""));
  }
  // "<closed settlements> <releases> <checks>" of the employee.
  std::string Written(const std::string& employee) {
    // Only settlements are filtered by status. Releases and checks are counted with their
    // superseded rows, so after a close and a reopen "1 1 0" becomes "0 1 0": the settlement drops
    // out and the release stays.
    return Scalar("SELECT (SELECT count(*) FROM time_settlement WHERE status = 'closed' AND employee_id = '" +
                  employee + "') || ' ' || (SELECT count(*) FROM worktime_statement_release WHERE employee_id = '" +
                  employee + "') || ' ' || (SELECT count(*) FROM flextime_period_check WHERE employee_id = '" +
                  employee + "')");
  }
  // A principal without an employee that may write work time.
  Staff Service() {
    // The principal's id is the service prefix plus a name, not the id of an employee row, and the
    // returned Staff has an empty id. It is good for sending requests, not for recording days.
    auth::Principal p;
    p.EmployeeID = std::string(auth::kServicePrefix) + "closer";
    p.Claims.Grant("worktime", "write");
    auto minted = signer_->Mint(p);
    EXPECT_TRUE(minted.ok()) << minted.error().message();
    return {"", minted.ok() ? minted->Token : ""};
  }

  Staff office_;
};

TEST_F(MonthEndAPI, TheRowsOfAMonth) {
  // The first text is a real date on the wrong day. The third has the right form but names no
  // existing day, and gets the same answer as a malformed one. The last shows that the end of the
  // month is worked out, here 28 February.
  for (const auto& [text, want] : {std::pair{"2025-02-15", "400 month must be the first day of a month"},
                                   std::pair{"2025-2-1", "400 month must be a local date in YYYY-MM-DD form"},
                                   std::pair{"2025-02-30", "400 month must be a local date in YYYY-MM-DD form"},
                                   std::pair{"2025-02-01", "ok 2025-02-28"}}) {
    problem::OrProblem<monthend::Month> m = monthEndMonth(text);
    EXPECT_EQ(m.ok() ? "ok " + m->Last : fmt::format("{} {}", m.problem().status, m.problem().detail), want) << text;
  }
  // This text has the form of a date, so it reaches the check called directly above; the next one
  // is stopped earlier and answers with the general validation code.
  EXPECT_EQ(Get(office_, "/v1/month-end?month=2025-02-15").brief(), "400 month must be the first day of a month");
  EXPECT_EQ(Get(office_, "/v1/month-end?month=2025-2-1").code(), "validation_failed");  // the contract's form

  // office_ is already employed in January, yet the list is empty: employment alone does not put
  // anyone in a month.
  Answer empty = Get(office_, "/v1/month-end?month=2025-01-01");
  EXPECT_EQ(fmt::format("{} {} {}", empty.body.Get("month").string_or(""), Text(empty.body.Get("ended")),
                        Text(empty.body.Get("rows"))),
            "2025-01-01 true []");

  const Staff own = Employee({}, "2025-03-01"), colleague = Employee({}, "2025-03-01");
  Work(own, "2025-03-01", 480);
  Work(colleague, "2025-03-01", 480, {"2025-03-12"});
  // Work also records the April days after the 10th. The row of the running month must leave them
  // out, which the sums below show.
  Work(own, "2025-04-01", 480, {"2025-04-09"});

  // An employee without worktime:read sees only their own row.
  Answer mine = Get(own, "/v1/month-end?month=2025-03-01");
  ASSERT_EQ(mine.status, 200) << Text(mine.body);
  ASSERT_EQ(mine.body.Get("rows").size(), 1u) << Text(mine.body);
  const json::Value& row = mine.body.Get("rows").At(0);
  EXPECT_EQ(row.Get("employeeId").string_or(""), own.id);
  EXPECT_EQ(Status(row), "proposal blocker=null done=false reopenable=false release=unreleased");
  // March 2025 starts on a Saturday and has 21 weekdays, and 21 times 480 is 10080.
  EXPECT_EQ(Text(row.Get("targetMinutes")), "10080");  // 21 weekdays
  EXPECT_EQ(Text(row.Get("recordedMinutes")), "10080");
  EXPECT_EQ(Text(row.Get("missingDays")), "[]");
  EXPECT_EQ(Text(row.Get("requestedDays")), "[]");
  EXPECT_EQ(Text(row.Get("blockingSettlementId")), "null");
  EXPECT_EQ(Text(row.Get("period")), "null");
  EXPECT_EQ(Text(row.Get("vacation")), "null");
  EXPECT_EQ(Text(row.Get("error")), "null");
  EXPECT_EQ(Text(row.Get("balance").Get("settlementId")), "null");
  // Asking for someone else's row is refused outright instead of being answered with an empty
  // list.
  EXPECT_EQ(Get(own, "/v1/month-end?month=2025-03-01&employeeId=" + colleague.id).brief(),
            "403 employees may only read their own flextime periods");
  EXPECT_EQ(Get(office_, "/v1/month-end?month=2025-03-01").body.Get("rows").size(), 2u);
  EXPECT_EQ(Text(Row(colleague.id, "2025-03-01").Get("missingDays")), R"(["2025-03-12"])");
  EXPECT_EQ(Row(colleague.id, "2025-03-01").Get("blocker").string_or(""), "missing_days");

  // The running month: today does not count, only days before it are missing.
  const json::Value april = Row(own.id, "2025-04-01");
  // The 9th has no record either, so this also pins the order of the blockers: a running month is
  // reported as running before its missing days are.
  EXPECT_EQ(april.Get("blocker").string_or(""), "running");
  // 1 to 9 April holds seven weekdays, 7 times 480 is 3360. Six of them are recorded, which gives
  // 2880.
  EXPECT_EQ(Text(april.Get("targetMinutes")), "3360");
  EXPECT_EQ(Text(april.Get("recordedMinutes")), "2880");
  EXPECT_EQ(Text(april.Get("missingDays")), R"(["2025-04-09"])");
  EXPECT_EQ(Close(office_, own.id, "2025-04-01").brief(), "409 the month has not ended yet");

  // The month is running on its last day in Vienna and has ended after
  // midnight there.
  SetNow(At("2025-04-30T21:30:00Z"));
  // Vienna is two hours ahead of UTC in April: 21:30 UTC is 23:30 on the 30th, and 22:30 UTC is
  // 00:30 on 1 May.
  EXPECT_EQ(Text(Get(office_, "/v1/month-end?month=2025-04-01").body.Get("ended")), "false");
  SetNow(At("2025-04-30T22:30:00Z"));
  EXPECT_EQ(Text(Get(office_, "/v1/month-end?month=2025-04-01").body.Get("ended")), "true");
  // Back to the fixture's day, so that April is a running month again for the steps below.
  SetNow(At("2025-04-10T10:00:00Z"));

  // A settled month names no blocking settlement although a later one exists.
  ASSERT_EQ(Close(office_, own.id, "2025-03-01").status, 200);
  // A draft can be opened for a month that is still running, although closing it was refused
  // above. This April draft is the later settlement.
  ASSERT_EQ(Adjust(own.id, "2025-04-01").status, 200);
  const json::Value settled = Row(own.id, "2025-03-01");
  // The later draft is enough to make March not reopenable; without one, a freshly closed month
  // answers reopenable=true.
  EXPECT_EQ(Status(settled), "settled blocker=null done=true reopenable=false release=released");
  EXPECT_EQ(Text(settled.Get("blockingSettlementId")), "null");

  // Actions on an unknown employee or a month without a statement.
  EXPECT_EQ(Close(office_, ids::New(), "2025-03-01").brief(), "404 employee not found");
  // The employment starts on 1 March, so February has no statement. office_ in the next line is
  // employed but has no records in March.
  EXPECT_EQ(Close(office_, own.id, "2025-02-01").brief(), "404 no Monatsnachweis for this employee and month");
  EXPECT_EQ(Reopen(office_.id, "2025-03-01").brief(), "404 no Monatsnachweis for this employee and month");
  // The body is valid and names the caller's own month, so the missing worktime:write is what
  // refuses it.
  EXPECT_EQ(Send(own, "POST", "/v1/month-end/close", Ref(own.id, "2025-03-01")).status, 403);
}

TEST_F(MonthEndAPI, TheLeaveColumn) {
  // One employee for each case of the column: a computed leave statement, a statement that ended
  // in an error, and no statement at all.
  const Staff own = Employee({}, "2025-03-01"), failed = Employee({}, "2025-03-01"), none = Employee({}, "2025-03-01");
  for (const Staff* s : {&own, &failed, &none}) Work(*s, "2025-03-01", 480);
  const std::string statement = ids::New();
  Exec("INSERT INTO vacation_statement (id, employee_id, country, computed_at, as_of) VALUES ('" + statement + "', '" +
       own.id + "', 'at', now(), '2025-04-01')");
  // The leave year shown runs from 1 March 2025 to 28 February 2026. Its end decides which
  // requested days count below.
  Exec("INSERT INTO vacation_statement_year (id, vacation_statement_id, sort_order, starts_on, ends_on, kind, basis, "
       "full_months, served, kuerzung_twelfths, entitled_days_num, entitled_days_den, vested, expiry_notice_index, "
       "two_consecutive_weeks_taken) VALUES ('" + ids::New() + "', '" + statement +
       "', 0, '2025-03-01', '2026-02-28', 'arbeitsjahr', 'voller-jahresanspruch', 0, 0, 0, 25, 1, false, -1, false)");
  Exec("INSERT INTO vacation_statement (id, employee_id, country, computed_at, as_of, error) VALUES ('" + ids::New() +
       "', '" + failed.id + "', 'at', now(), '2025-04-01', 'no leave profile')");
  // Requested days: a quota day inside the year shown counts; one after
  // it, a sick day and a decided one do not.
  for (const auto& [day, kind, approval] : {std::tuple{"2025-05-05", "urlaub", "requested"},
                                            std::tuple{"2026-03-02", "urlaub", "requested"},
                                            std::tuple{"2025-05-06", "krank", "requested"},
                                            std::tuple{"2025-05-07", "urlaub", "approved"}}) {
    // Written straight to the table so that each row has exactly the kind and approval given. 2
    // March 2026 lies two days past the end of the leave year.
    Exec(fmt::format("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES "
                     "('{}', '{}', '{}', '{}', '{}', now(), now())",
                     ids::New(), own.id, day, kind, approval));
  }
  const json::Value row = Row(own.id, "2025-03-01");
  // Only 5 May 2025 passes all the conditions. It lies outside March, so the count covers the
  // leave year and not the listed month.
  EXPECT_EQ(Text(row.Get("vacation").Get("requestedDays")), "1");
  EXPECT_EQ(row.Get("vacation").Get("startsOn").string_or(""), "2025-03-01");
  // A failed statement and a missing one both leave the column null; the row itself is still
  // listed.
  EXPECT_EQ(Text(Row(failed.id, "2025-03-01").Get("vacation")), "null");
  EXPECT_EQ(Text(Row(none.id, "2025-03-01").Get("vacation")), "null");
}

TEST_F(MonthEndAPI, CloseAgainAndReopen) {
  const Staff own = Employee({}, "2025-03-01");
  Work(own, "2025-03-01", 480);
  // No averaging agreement exists for this employee, so there is no excess a payout could draw on.
  // The refusal comes without a settlement or release being left behind.
  EXPECT_EQ(Close(office_, own.id, "2025-03-01", R"(,"payoutMinutes":30)").brief(),
            "400 a payout needs an excess of the averaging period ending in the month");
  EXPECT_EQ(Written(own.id), "0 0 0");

  Answer first = Close(office_, own.id, "2025-03-01");
  ASSERT_EQ(first.status, 200) << Text(first.body);
  EXPECT_EQ(Status(first.body), "settled blocker=null done=true reopenable=true release=released");
  // One settlement and one release. The check count stays zero because no averaging period ends in
  // this month.
  EXPECT_EQ(Written(own.id), "1 1 0");
  // Closing ties each of the 21 recorded weekdays to the settlement; reopening has to clear that
  // link again.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_day WHERE settled_in_id IS NOT NULL AND employee_id = '" + own.id + "'"),
            "21");
  // Closing a closed month again writes nothing new.
  Answer again = Close(office_, own.id, "2025-03-01");
  EXPECT_EQ(Text(again.body), Text(first.body));
  EXPECT_EQ(Written(own.id), "1 1 0");

  Answer reopened = Reopen(own.id, "2025-03-01");
  ASSERT_EQ(reopened.status, 200) << Text(reopened.body);
  EXPECT_EQ(reopened.body.Get("balance").Get("status").string_or(""), "proposal");
  EXPECT_EQ(Text(reopened.body.Get("blocker")), "null");
  // Reopening keeps the settlement as superseded instead of deleting it. The query expects a
  // single row, so it has to run before the second close adds another.
  EXPECT_EQ(Scalar("SELECT status FROM time_settlement WHERE employee_id = '" + own.id + "'"), "superseded");
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_day WHERE settled_in_id IS NOT NULL AND employee_id = '" + own.id + "'"),
            "0");
  // Reopening an open month answers its row and changes nothing.
  EXPECT_EQ(Text(Reopen(own.id, "2025-03-01").body), Text(reopened.body));
  // The days are free again: a change is taken and the next close settles it.
  Work(own, "2025-03-01", 490, {"2025-03-04"});
  Answer closed = Close(office_, own.id, "2025-03-01");
  ASSERT_EQ(closed.status, 200) << Text(closed.body);
  // 20 days of 490 minutes give 10 each, 200 in all. The skipped 4 March keeps its 480 from the
  // first call and adds nothing; were it gone, the close would be refused for a missing day.
  EXPECT_EQ(Text(closed.body.Get("balance").Get("earnedMinutes")), "200");
  // The superseded settlement is not counted, so there is again one closed settlement, but each
  // close has added a release.
  EXPECT_EQ(Written(own.id), "1 2 0");

  // A blocked month is refused and nothing is written.
  const Staff gap = Employee({}, "2025-03-01");
  Work(gap, "2025-03-01", 480, {"2025-03-12"});
  EXPECT_EQ(Close(office_, gap.id, "2025-03-01").brief(), "409 working days in this month have no record");
  EXPECT_EQ(Written(gap.id), "0 0 0");
  // Counted without a status, unlike in Written, so a leftover draft would show up here.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_settlement WHERE employee_id = '" + gap.id + "'"), "0");
}

TEST_F(MonthEndAPI, ReopeningAcrossMonths) {
  const Staff own = Employee({}, "2025-02-01"), quarter = Employee({}, "2025-02-01");
  for (const Staff* s : {&own, &quarter}) {
    Work(*s, "2025-02-01", 480);
    Work(*s, "2025-03-01", 480);
  }
  ASSERT_EQ(Close(office_, own.id, "2025-02-01").status, 200);
  ASSERT_EQ(Close(office_, own.id, "2025-03-01").status, 200);
  // Months are reopened from the latest backwards: February is refused while March is settled and
  // goes through once March is open.
  EXPECT_EQ(Reopen(own.id, "2025-02-01").brief(), "409 a later month is already settled");
  EXPECT_EQ(Row(own.id, "2025-02-01").Get("reopenable").as_bool(), false);
  ASSERT_EQ(Reopen(own.id, "2025-03-01").status, 200);
  ASSERT_EQ(Reopen(own.id, "2025-02-01").status, 200);
  // Both settlements are superseded, while the releases of the two closes remain.
  EXPECT_EQ(Written(own.id), "0 2 0");

  // One settlement over both months: reopening either opens both.
  Settle(quarter.id, Date(std::chrono::year(2025) / 2 / 1), Date(std::chrono::year(2025) / 3 / 31));
  EXPECT_EQ(Row(quarter.id, "2025-02-01").Get("balance").Get("status").string_or(""), "settled");
  // Only March is named, but the settlement behind it also covers February, so both rows have to
  // fall back to a proposal.
  ASSERT_EQ(Reopen(quarter.id, "2025-03-01").status, 200);
  EXPECT_EQ(Row(quarter.id, "2025-02-01").Get("balance").Get("status").string_or(""), "proposal");
  EXPECT_EQ(Row(quarter.id, "2025-03-01").Get("balance").Get("status").string_or(""), "proposal");
}

TEST_F(MonthEndAPI, AdjustingTheDraft) {
  const Staff own = Employee({}, "2025-03-01"), spanned = Employee({}, "2025-03-01");
  Work(own, "2025-03-01", 480);
  Work(spanned, "2025-03-01", 480);
  Answer adjusted = Adjust(own.id, "2025-03-01");
  ASSERT_EQ(adjusted.status, 200) << Text(adjusted.body);
  EXPECT_EQ(adjusted.body.Get("status").string_or(""), "draft");
  EXPECT_EQ(adjusted.body.Get("periodEnd").string_or(""), "2025-03-31");
  const std::string id(adjusted.body.Get("id").string_or(""));
  // Adjusting again returns the existing draft and does not open a second one, so the id can be
  // used for the edit below.
  EXPECT_EQ(Adjust(own.id, "2025-03-01").body.Get("id").string_or(""), id);

  // Edited by hand (+60 earned), then a Saturday recorded (+120): the
  // listing shows both, and the close stores them.
  Answer edited = Send(office_, "PUT", "/v1/time/settlements/" + id,
                       R"({"openingBalanceMinutes":0,"earnedMinutes":60,"payoutMinutes":0,"lieuMinutes":0,"lines":[]})");
  ASSERT_EQ(edited.status, 200) << Text(edited.body);
  // 8 March is a Saturday without target time, so all 120 minutes count as earned.
  ASSERT_EQ(Send(office_, "POST", "/v1/time/days",
                 Body(own.id, "2025-03-08", "arbeitszeit", R"([{"startTime":"08:00","endTime":"10:00","minutes":120}])"))
                .status,
            201);
  const json::Value listed = Row(own.id, "2025-03-01");
  EXPECT_EQ(listed.Get("balance").Get("status").string_or(""), "draft");
  EXPECT_EQ(listed.Get("balance").Get("settlementId").string_or(""), id);
  // The 60 set by hand are kept and the 120 recorded later are added, giving 180. With an opening
  // balance, payout and lieu time of 0, the closing balance is 180 as well.
  EXPECT_EQ(Text(listed.Get("balance").Get("earnedMinutes")), "180");
  EXPECT_EQ(Text(listed.Get("balance").Get("closingMinutes")), "180");
  EXPECT_EQ(Scalar("SELECT earned_minutes FROM time_settlement WHERE id = '" + id + "'"), "60");  // only listed
  ASSERT_EQ(Close(office_, own.id, "2025-03-01").status, 200);
  // The close turns the same draft into the closed settlement, and only now are the 180 minutes
  // stored.
  EXPECT_EQ(Scalar("SELECT status || ' ' || earned_minutes FROM time_settlement WHERE id = '" + id + "'"),
            "closed 180");
  EXPECT_EQ(Adjust(own.id, "2025-03-01").brief(), "409 the month is closed; reopen it first");

  // A draft over two months blocks both and is named.
  Answer two = Send(office_, "POST", "/v1/time/settlements",
                    R"({"employeeId":")" + spanned.id + R"(","periodStart":"2025-03-01","periodEnd":"2025-04-30"})");
  // This draft is created through the settlements route, because the month-end actions work on one
  // month at a time.
  ASSERT_EQ(two.status, 201) << Text(two.body);
  const json::Value blocked = Row(spanned.id, "2025-03-01");
  EXPECT_EQ(blocked.Get("blocker").string_or(""), "other_draft");
  EXPECT_EQ(blocked.Get("blockingSettlementId").string_or(""), two.body.Get("id").string_or("-"));
  // Adjust and Close refuse with the same words; neither takes over or splits the wider draft.
  EXPECT_EQ(Adjust(spanned.id, "2025-03-01").brief(), "409 a settlement draft spans this and other months");
  EXPECT_EQ(Close(office_, spanned.id, "2025-03-01").brief(), "409 a settlement draft spans this and other months");
}

// An averaging period January to March whose March is recorded with 30
// minutes over each day: 630 minutes against a cap of 600 (one employee
// even, one with 60 minutes over each day).
TEST_F(MonthEndAPI, TheAveragingPeriod) {
  const Staff own = Employee({}, "2025-01-01"), even = Employee({}, "2025-01-01"), paid = Employee({}, "2025-01-01");
  for (const Staff* s : {&own, &even, &paid}) {
    // The agreement starts on 1 January and spans three months, so the period ends with March and
    // closing March is what writes its check.
    Agreement(s->id, "2025-01-01", 3);
    Work(*s, "2025-01-01", 480, kJanuaryHolidays);
    Work(*s, "2025-02-01", 480);
    // Over 21 weekdays, 510 minutes give 630 over target, 540 give 1260 and 480 give none. Against
    // the cap of 600 that leaves an excess of 30, 660 and 0.
    Work(*s, "2025-03-01", s == &even ? 480 : s == &paid ? 540 : 510);
  }
  const json::Value listed = Row(own.id, "2025-03-01");
  EXPECT_EQ(listed.Get("period").Get("periodStartsOn").string_or(""), "2025-01-01");
  EXPECT_EQ(listed.Get("period").Get("checkStatus").string_or(""), "none");
  // Fatal, because the refusals below are built around exactly 30 minutes: a payout of 45 is too
  // large, and one of 15 would fit.
  ASSERT_EQ(Text(listed.Get("period").Get("observation").Get("excessMinutes")), "30");

  EXPECT_EQ(Close(office_, own.id, "2025-03-01", R"(,"payoutMinutes":45)").brief(),
            "400 the payout is larger than the excess");
  // The 15 minutes alone would be within the excess; the refusal is for naming a payout and a
  // disposition together.
  EXPECT_EQ(Close(office_, own.id, "2025-03-01", R"(,"payoutMinutes":15,"excessDisposition":"lapsed")").brief(),
            "400 an excess is either paid out or decided");
  EXPECT_EQ(Close(office_, own.id, "2025-03-01", R"(,"excessDisposition":"payout")").brief(),
            "400 an excess is paid out through payoutMinutes");
  EXPECT_EQ(Close(office_, own.id, "2025-03-01", R"(,"excessDisposition":"forgiven")").code(),
            "validation_failed");  // the contract's enumeration
  // The disposition is a valid one, so it is the length of the reason that is refused.
  EXPECT_EQ(Close(office_, own.id, "2025-03-01",
                  R"(,"excessDisposition":"lapsed","excessReason":")" + std::string(4001, 'x') + "\"")
                .code(),
            "validation_failed");
  // The service principal holds worktime:write and passes the permission check. It fails because
  // this close also writes a period check, which needs an employee behind it.
  EXPECT_EQ(Close(Service(), own.id, "2025-03-01").brief(),
            "403 the averaging period needs a principal with a linked employee");
  // Six refusals came before this, and none of them left a settlement, release or check.
  EXPECT_EQ(Written(own.id), "0 0 0");

  // Decided at the close: the new check carries the decision.
  Answer decided = Close(office_, own.id, "2025-03-01", R"(,"excessDisposition":"lapsed","excessReason":"vereinbart")");
  ASSERT_EQ(decided.status, 200) << Text(decided.body);
  EXPECT_EQ(Status(decided.body), "settled blocker=null done=true reopenable=true release=released");
  EXPECT_EQ(decided.body.Get("period").Get("check").Get("disposition").string_or(""), "lapsed");
  // The request named no minutes; the decision takes the whole excess of 30.
  EXPECT_EQ(Text(decided.body.Get("period").Get("check").Get("dispositionMinutes")), "30");
  EXPECT_EQ(Written(own.id), "1 1 2");  // the check and its decided successor

  // Nothing to decide: the whole close is rolled back.
  EXPECT_EQ(Close(office_, even.id, "2025-03-01", R"(,"excessDisposition":"lapsed","excessReason":"x")").brief(),
            "409 the averaging period has nothing left to decide");
  EXPECT_EQ(Written(even.id), "0 0 0");
  EXPECT_EQ(Row(even.id, "2025-03-01").Get("balance").Get("status").string_or(""), "proposal");

  // After a reopen the records change below the decision: the new check
  // cannot carry it, and its refusal undoes the settle and the release.
  ASSERT_EQ(Reopen(own.id, "2025-03-01").status, 200);
  // The month is rewritten to 480 a day except 3 March, which keeps its 510. The credit falls from
  // 630 to 30, far below the cap, so the excess is now 0 while the earlier decision still stands
  // at 30.
  Work(own, "2025-03-01", 480, {"2025-03-03"});
  // The request carries no disposition; the 30 minutes come from the decision made at the first
  // close, which the reopen left in place.
  EXPECT_EQ(Close(office_, own.id, "2025-03-01").brief(),
            "409 a disposition of 30 minutes exceeds the credit above the agreed carry limit the check reports, "
            "0 minutes");
  // The counts are those left by the reopen: the first settlement superseded, its release and the
  // two checks. The refused close added nothing.
  EXPECT_EQ(Written(own.id), "0 1 2");
  EXPECT_EQ(Row(own.id, "2025-03-01").Get("balance").Get("status").string_or(""), "proposal");

  // A payout travels in the settlement; a payout decision naming it keeps
  // it from being reopened.
  Answer paid_out = Close(office_, paid.id, "2025-03-01", R"(,"payoutMinutes":30)");
  ASSERT_EQ(paid_out.status, 200) << Text(paid_out.body);
  const std::string settlement(paid_out.body.Get("balance").Get("settlementId").string_or(""));
  EXPECT_EQ(Scalar("SELECT payout_minutes FROM time_settlement WHERE id = '" + settlement + "'"), "30");
  // Sets the payout decision directly in the table. The condition on superseded_by_id limits it to
  // the current check, and the settlement id is the link that the reopen looks for.
  Exec("UPDATE flextime_period_check SET disposition = 'payout', disposition_minutes = 30, disposition_at = now(), "
       "disposition_by_id = '" + office_.id + "', disposition_settlement_id = '" + settlement +
       "' WHERE employee_id = '" + paid.id + "' AND superseded_by_id IS NULL");
  EXPECT_EQ(Reopen(paid.id, "2025-03-01").brief(),
            "409 an averaging period is paid out by this settlement; withdraw that decision first");
  EXPECT_EQ(Scalar("SELECT status FROM time_settlement WHERE id = '" + settlement + "'"), "closed");
}

TEST_F(MonthEndAPI, ActionsOfOneEmployeeWaitForEachOther) {
  const Staff own = Employee({}, "2025-01-01"), other = Employee({}, "2025-03-01");
  Agreement(own.id, "2025-01-01", 3);
  Work(own, "2025-01-01", 480, kJanuaryHolidays);
  Work(own, "2025-02-01", 480);
  Work(own, "2025-03-01", 480);
  Work(other, "2025-03-01", 480);

  // Two closes at once: one settlement, one release, one check; both answer
  // the same row.
  std::vector<std::future<Answer>> closes;
  for (int i = 0; i < 2; ++i) {
    // The async policy gives each request its own thread. With the default policy they could be
    // deferred until get() and run one after the other, and nothing would be tested. The captured
    // locals outlive the threads because both results are fetched below.
    closes.push_back(std::async(std::launch::async, [&] { return Close(office_, own.id, "2025-03-01"); }));
  }
  Answer a = closes[0].get(), b = closes[1].get();
  ASSERT_EQ(a.status, 200) << Text(a.body);
  ASSERT_EQ(b.status, 200) << Text(b.body);
  EXPECT_EQ(Text(a.body), Text(b.body));
  // The close that comes second finds the month settled and answers its row without writing. One
  // check is there because March ends the averaging period.
  EXPECT_EQ(Written(own.id), "1 1 1");

  // A reopen waits for a flextime check holding the employee, then acts on
  // what it left.
  const Context ctx = Context::Background();
  auto tx = pool_->Begin(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  // Runs inside the open transaction, so the employee stays held and the new check stays invisible
  // to others until the commit below.
  Result<apigen::FlextimePeriodCheck> held =
      checkFlextimePeriod(server_->ReckoningStores(), ctx, server_->Q.WithTx(**tx), own.id, "2025-01-01", office_.id);
  ASSERT_TRUE(held.ok()) << held.error().message();
  std::future<Answer> reopen = std::async(std::launch::async, [&] { return Reopen(own.id, "2025-03-01"); });

  // Meanwhile another employee's close goes through.
  std::future<Answer> beside = std::async(std::launch::async, [&] { return Close(office_, other.id, "2025-03-01"); });
  // The wait is bounded, so a close that was wrongly held up ends in a failed check and not in a
  // hanging test. The outcome is only kept here and judged after the commit.
  const bool beside_done = beside.wait_for(60s) == std::future_status::ready;
  // Must not be a fatal assertion: returning here would destroy the reopen future, whose
  // destructor waits for its thread, while that thread waits for the transaction still open in
  // this function. The other close is done by now, so the waiter is the reopen.
  EXPECT_TRUE(SomeoneWaitsForALock());
  ASSERT_FALSE((*tx)->Commit(ctx));
  EXPECT_TRUE(beside_done);
  EXPECT_EQ(beside.get().status, 200);
  Answer reopened = reopen.get();
  ASSERT_EQ(reopened.status, 200) << Text(reopened.body);
  // The row names the check written in the held transaction, which shows that the reopen read its
  // data after the commit and not before it waited.
  EXPECT_EQ(reopened.body.Get("period").Get("check").Get("id").string_or(""), held->Id);
  // The settlement is superseded and its release stays. The two checks are the one from the close
  // and the one from the held transaction.
  EXPECT_EQ(Written(own.id), "0 1 2");
}

}  // namespace
}  // namespace daze::frame::test
