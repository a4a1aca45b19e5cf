// Time settlements over the whole API chain with minted tokens and the
// offline holiday service: the facts of a period, drafts and corrections,
// who reads what, and the close (on a transaction the test opens, as the
// month-end close runs it) with its refusals.
#include <functional>

#include "domains/reckoning/settlement.h"
#include "worktime_api.h"

namespace daze::frame::test {
namespace {

using namespace reckoning;  // the settlement routines under test

// Drafts are created, agreed and read over HTTP, mostly as office_, while Close calls the
// settlement routine directly in a transaction. Both paths reduce their result to a short string
// of status and detail, so one table of expected refusals can serve API answers and the routine
// alike. Rows are then checked with plain SQL, so a refusal that had written something would show.
class SettlementsAPI : public TimeAPI {
 protected:
  // A fatal assertion leaves just the function it stands in, so a failure in the base SetUp would
  // otherwise run on into Employee without a working server.
  void SetUp() override {
    TimeAPI::SetUp();
    if (HasFatalFailure()) return;
    office_ = Employee({"worktime:write"}, "2020-01-01");
  }

  // A refused create has no id and gives an empty string here, which is why most tests assert
  // status 201 before they use the id.
  static std::string Id(const Answer& a) { return std::string(a.body.Get("id").string_or("")); }
  // A missing or non-integer field reads as -1. No expectation in these tests uses -1 as a figure,
  // so it cannot be mistaken for a match.
  static int64_t Minutes(const Answer& a, std::string_view key) { return a.body.Get(key).as_int64().value_or(-1); }

  Answer Create(const std::string& employee, const std::string& start, const std::string& end,
                const std::string& supersedes = "") {
    // The body is joined without escaping, so the arguments must be plain ids and dates. The final
    // brace is added in the Send call, after the optional key.
    std::string body = R"({"employeeId":")" + employee + R"(","periodStart":")" + start + R"(","periodEnd":")" + end +
                       "\"";
    // The key is left out, not sent as an empty string, when nothing is superseded; an ordinary
    // settlement and a correction differ by this key alone.
    if (!supersedes.empty()) body += R"(,"supersedesId":")" + supersedes + "\"";
    return Send(office_, "POST", "/v1/time/settlements", body + "}");
  }
  // The agreed figures of a draft.
  Answer Agree(const std::string& id, int64_t opening, int64_t earned, int64_t payout, int64_t lieu,
               const std::string& lines = "[]", const std::string& note = "null") {
    // lines and note are put into the body as raw JSON. A text note must therefore bring its own
    // quotes, as in R"("Q1")", while the default null clears it. The doubled braces are literal
    // braces to fmt.
    return Send(office_, "PUT", "/v1/time/settlements/" + id,
                fmt::format(R"({{"openingBalanceMinutes":{},"earnedMinutes":{},"payoutMinutes":{},"lieuMinutes":{},)"
                            R"("lines":{},"note":{}}})",
                            opening, earned, payout, lieu, lines, note));
  }
  // A day recorded by the office.
  void Record(const std::string& employee, const std::string& day, const std::string& kind,
              const std::string& entries = "[]", const std::string& extra = "") {
    // entries is a raw JSON array, and extra is appended behind the kind, so it must begin with a
    // comma, as the absence times in FactsOfAPeriod do.
    Answer a = Send(office_, "POST", "/v1/time/days",
                    R"({"day":")" + day + R"(","employeeId":")" + employee + R"(","entries":)" + entries +
                        R"(,"kind":")" + kind + "\"" + extra + "}");
    // In a helper this assertion ends the helper and not the test. The day and the answer are
    // printed so that the failing call can be told from its neighbours.
    ASSERT_EQ(a.status, 201) << day << " " << Text(a.body);
  }

  // closeSettlement on a transaction of the test's own, committed when it
  // closes; its error as the API answers it.
  problem::OrProblem<worktimestore::sql::TimeSettlement> Close(const std::string& id) {
    const Context ctx = Context::Background();
    auto tx = pool_->Begin(ctx);
    EXPECT_TRUE(tx.ok());
    // EXPECT_TRUE does not stop the function, so this return keeps a failed Begin from being
    // dereferenced below.
    if (!tx.ok()) return problem::Internal(tx.error());
    // The commit is handed over as a callback that runs just for a row. On a refusal the
    // transaction goes out of scope uncommitted, and the tests then check that the stored state
    // has not moved.
    return Answered(closeSettlement(server_->ReckoningStores(), ctx, server_->Q.WithTx(**tx), id), [&] {
      // A failed commit fails the test but the row is still returned, so a caller may go on to
      // report follow-up failures as well.
      Error err = (*tx)->Commit(ctx);
      EXPECT_FALSE(err) << err.message();
    });
  }
  // A routine's row, or its error as the API answers it; `done` runs for a
  // row.
  static problem::OrProblem<worktimestore::sql::TimeSettlement> Answered(Result<worktimestore::sql::TimeSettlement> r,
                                                                         const std::function<void()>& done = nullptr) {
    // The routine reports a tagged error; turning it into a problem here gives the same status and
    // detail that a client would see.
    if (!r.ok()) return problem::FromTagged(r.error());
    // The callback runs before the row is moved out, so a commit has been tried by the time the
    // caller sees the result.
    if (done) done();
    return std::move(*r);
  }
  // Has the form "409 some detail", like brief() of an answer. The problem code is not part of it,
  // so a test that cares about the code reads problem().code itself.
  static std::string Brief(const problem::OrProblem<worktimestore::sql::TimeSettlement>& r) {
    return r.ok() ? "ok" : std::to_string(r.problem().status) + " " + r.problem().detail;
  }
  // Asks the table and not the API, so it shows what was stored after a refused close.
  std::string Status(const std::string& id) {
    return Scalar("SELECT status FROM time_settlement WHERE id = '" + id + "'");
  }
  // std::stoi throws on text that does not start with a number, so the query must yield one
  // numeric value, such as count(*).
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }

  // "day kind target absence recorded" per day, null as "-".
  static std::string Days(const json::Value& facts) {
    std::string out;
    // Null and 0 mean different things in the facts: a day without a target prints "-", and a day
    // with nothing recorded prints 0. Writing both as 0 would hide a mix-up.
    auto opt = [](const json::Value& v) { return v.is_null() ? std::string("-") : Text(v); };
    // Facts without a list of days give an empty string, which then fails the comparison with the
    // expected table.
    if (const json::Array* days = facts.Get("days").as_array()) {
      for (const json::Value& d : *days) {
        out += fmt::format("{} {} {} {} {}\n", d.Get("day").string_or(""), d.Get("kind").string_or(""),
                           opt(d.Get("targetMinutes")), opt(d.Get("absenceMinutes")), Text(d.Get("recordedMinutes")));
      }
    }
    return out;
  }

  // A current flextime payout decision that names the settlement.
  void Payout(const std::string& employee, const std::string& settlement) {
    // The row is inserted directly, without running a period check. Its figures fit together: a
    // closing balance of 100 against a credit cap of 60 carries 60 and leaves an excess of 40, and
    // the disposition pays out those 40 minutes. What the tests rely on is the disposition
    // 'payout' with the settlement's id in disposition_settlement_id.
    Exec("INSERT INTO flextime_period_check (id, employee_id, agreement_starts_on, period_starts_on, "
         "period_ends_on, period_months, period_index, days_in_period, is_short_period, credit_cap_minutes, "
         "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
         "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
         "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, checked_by_id, checked_at, "
         "records_complete, incomplete_days, incomplete_months, forfeiture_running, normal_minutes, "
         "fictitious_minutes_sum, excluded_minutes, absence_minutes_credited, opening_balance_minutes, "
         "closing_balance_minutes, carried_minutes, excess_minutes, over_debit_minutes, average_week_minutes, "
         "average_allowed_minutes, average_breach, disposition, disposition_minutes, disposition_by_id, "
         "disposition_at, disposition_settlement_id, digest, payload, created_at) VALUES ('" +
         ids::New() + "', '" + employee + "', '2026-01-01', '2026-01-01', '2026-03-31', 3, 0, 90, false, 60, 60, "
         "480, 480, 480, 480, 480, 0, 0, 360, 1200, false, '" + employee + "', now(), true, 0, 0, true, 0, 0, 0, 0, "
         "0, 100, 60, 40, 0, 0, 0, false, 'payout', 40, '" + employee + "', now(), '" + settlement +
         "', 'd', '{}', now())");
  }

  // Set in SetUp and used as the caller by Create, Agree and Record, so those helpers act with
  // worktime:write.
  Staff office_;
};

// 300 minutes in one block.
const std::string kMorning = R"([{"startTime":"08:00","endTime":"13:00","minutes":300}])";

// Covers each kind of day in one period: leave on a holiday, lieu time with and without clock
// times, work on a working day, work on a holiday, weekends, and days with no record at all.
TEST_F(SettlementsAPI, FactsOfAPeriod) {
  const Staff own = Employee({}, "2026-01-01");
  // May 1 and May 14 are public holidays in Vienna.
  Record(own.id, "2026-05-01", "urlaub");
  Record(own.id, "2026-05-04", "zeitausgleich");
  // 06:00 to 17:00 is 11 hours, so this day counts 660 minutes of absence, where the lieu day
  // before it, without times, counts the contract's 480.
  Record(own.id, "2026-05-05", "zeitausgleich", "[]", R"(,"absenceStartTime":"06:00","absenceEndTime":"17:00")");
  Record(own.id, "2026-05-06", "arbeitszeit", kMorning);
  Record(own.id, "2026-05-14", "arbeitszeit", R"([{"startTime":"08:00","endTime":"09:00","minutes":60}])");

  // Both ends belong to the period: May 1 to May 14 gives 14 days in the facts.
  Answer a = Create(own.id, "2026-05-01", "2026-05-14");
  ASSERT_EQ(a.status, 201) << Text(a.body);
  const json::Value& facts = a.body.Get("proposal");
  // Days without a record are listed as arbeitszeit with 0 recorded. Leave and lieu days carry no
  // target, and neither do weekends or holidays; the 60 minutes worked on May 14 still count as
  // recorded.
  EXPECT_EQ(Days(facts),
            "2026-05-01 urlaub - - 0\n"
            "2026-05-02 arbeitszeit - - 0\n"
            "2026-05-03 arbeitszeit - - 0\n"
            "2026-05-04 zeitausgleich - 480 0\n"
            "2026-05-05 zeitausgleich - 660 0\n"  // the clock span, more than the contract
            "2026-05-06 arbeitszeit 480 - 300\n"
            "2026-05-07 arbeitszeit 480 - 0\n"
            "2026-05-08 arbeitszeit 480 - 0\n"
            "2026-05-09 arbeitszeit - - 0\n"
            "2026-05-10 arbeitszeit - - 0\n"
            "2026-05-11 arbeitszeit 480 - 0\n"
            "2026-05-12 arbeitszeit 480 - 0\n"
            "2026-05-13 arbeitszeit 480 - 0\n"
            "2026-05-14 arbeitszeit - - 60\n");
  EXPECT_EQ(facts.Get("holidaysKnown").as_bool(), true);
  // Six days carry a target (May 6, 7, 8, 11, 12 and 13), and 6 x 480 = 2880. Recorded are 300 +
  // 60 = 360, so the difference is 360 - 2880 = -2520.
  EXPECT_EQ(Text(facts.Get("targetMinutes")), "2880");
  EXPECT_EQ(Text(facts.Get("recordedMinutes")), "360");
  EXPECT_EQ(Text(facts.Get("differenceMinutes")), "-2520");
  // The draft proposes the difference as earned and the lieu days as time off.
  EXPECT_EQ(Minutes(a, "earnedMinutes"), -2520);
  // 480 + 660 from the two lieu days. They have no target, so they do not also lower the
  // difference; the time is taken off once, as lieu.
  EXPECT_EQ(Minutes(a, "lieuMinutes"), 1140);
  EXPECT_EQ(Minutes(a, "openingBalanceMinutes"), 0);
  EXPECT_EQ(Minutes(a, "payoutMinutes"), 0);
  EXPECT_EQ(a.body.Get("status").string_or(""), "draft");
  EXPECT_EQ(Text(a.body.Get("lines")), "[]");
  EXPECT_TRUE(a.body.Get("settled").is_null());
  EXPECT_TRUE(a.body.Get("closedAt").is_null());
  // The stored proposal is the one answered, keys in their fixed order.
  EXPECT_EQ(Scalar("SELECT proposed_json -> 'days' -> 5 FROM time_settlement WHERE id = '" + Id(a) + "'"),
            R"({"day": "2026-05-06", "kind": "arbeitszeit", "targetMinutes": 480, "absenceMinutes": null, )"
            R"("recordedMinutes": 300})");
  // The answer to the create and a later read must be identical text, so nothing in the answer may
  // be computed differently between the two.
  EXPECT_EQ(Text(Get(office_, "/v1/time/settlements/" + Id(a)).body), Text(a.body));
}

TEST_F(SettlementsAPI, FactsFollowEmploymentAndAgreements) {
  // Employment begins on a Wednesday, two days after the agreement and the period, so the first
  // two days show which of the starts decides.
  const Staff own = Employee({}, "2026-06-03");
  // 400 minutes from Monday to Friday differ on purpose from the contract's 480 seen elsewhere, so
  // a target of 400 can come from the agreement alone.
  Exec("INSERT INTO flextime_agreement (id, employee_id, starts_on, period_months, credit_cap_minutes, "
       "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
       "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
       "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + own.id + "', '2026-06-01', 3, 600, 600, 400, 400, 400, 400, 400, 0, 0, 360, 1200, "
       "false, now(), now())");
  // Has no agreement, so the contract's 480 minutes a day apply.
  const Staff idle = Employee({}, "2026-01-01");
  // Before the employment no target, even under the agreement; June 4 is a
  // public holiday.
  Answer a = Create(own.id, "2026-06-01", "2026-06-05");
  ASSERT_EQ(a.status, 201) << Text(a.body);
  EXPECT_EQ(Days(a.body.Get("proposal")),
            "2026-06-01 arbeitszeit - - 0\n"
            "2026-06-02 arbeitszeit - - 0\n"
            "2026-06-03 arbeitszeit 400 - 0\n"
            "2026-06-04 arbeitszeit - - 0\n"
            "2026-06-05 arbeitszeit 400 - 0\n");
  // Nothing recorded: minus the contract's target.
  Answer b = Create(idle.id, "2026-06-01", "2026-06-03");
  ASSERT_EQ(b.status, 201) << Text(b.body);
  // June 1 to 3 are Monday to Wednesday: 0 - 3 x 480 = -1440.
  EXPECT_EQ(Text(b.body.Get("proposal").Get("differenceMinutes")), "-1440");
  EXPECT_EQ(Minutes(b, "earnedMinutes"), -1440);
  // One day.
  Answer c = Create(idle.id, "2026-06-08", "2026-06-08");
  ASSERT_EQ(c.status, 201) << Text(c.body);
  EXPECT_EQ(Days(c.body.Get("proposal")), "2026-06-08 arbeitszeit 480 - 0\n");
}

TEST_F(SettlementsAPI, HolidaysUnknown) {
  const Staff own = Employee({}, "2026-01-01");
  // Two ways to lack the holidays, with different answers at the close: a missing region is a 400
  // about the configuration, a failing service a 503. A draft is created in both.
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string start, end;
    std::string refusal;  // of the close
  } cases[] = {
      {"no region", [&] { Organisation(std::nullopt, std::nullopt); }, "2026-05-01", "2026-05-01",
       "400 validation_failed holiday configuration"},
      {"service down",
       [&] {
         Organisation("AT", "1010");
         // The service's failures are queued before the draft is created, and both the create and
         // the close that follow are expected to go without holidays.
         for (int i = 0; i < 5; i++) fake_->Script(503, "down");
       },
       "2030-05-01", "2030-05-01", "503 holiday_provider_unavailable holiday provider"},
  };
  for (const Case& c : cases) {
    // Runs before the create because the facts are computed there. The settings of one case last
    // into the next, so each case sets its own organisation.
    c.arrange();
    Answer a = Create(own.id, c.start, c.end);
    ASSERT_EQ(a.status, 201) << c.what << " " << Text(a.body);
    // May 1 is owed like a working day.
    EXPECT_EQ(a.body.Get("proposal").Get("holidaysKnown").as_bool(), false) << c.what;
    // Both dates are weekdays, so without the holiday the full 480 minutes are owed. A 0 here
    // would mean that the holiday had been known after all.
    EXPECT_EQ(Text(a.body.Get("proposal").Get("targetMinutes")), "480") << c.what;
    // Such facts are not frozen: the close is refused and writes nothing.
    problem::OrProblem<worktimestore::sql::TimeSettlement> closed = Close(Id(a));
    ASSERT_FALSE(closed.ok()) << c.what;
    const problem::Problem& p = closed.problem();
    // The refusal reads "status code start-of-detail". Three digits and two spaces make the 5, so
    // taking off 5 and the code's length leaves the length of the detail part: for
    // validation_failed 43 - 5 - 17 = 21, the length of "holiday configuration". The rest of the
    // detail is not compared.
    EXPECT_EQ(std::to_string(p.status) + " " + p.code + " " + p.detail.substr(0, c.refusal.size() - 5 - p.code.size()),
              c.refusal)
        << p.detail;
    EXPECT_EQ(Status(Id(a)), "draft") << c.what;
  }
}

TEST_F(SettlementsAPI, CreateRefusals) {
  const Staff own = Employee({}, "2026-01-01");
  const std::string nobody = ids::New();
  // This draft for January is what the overlap cases run into, and what the correction of a draft
  // names.
  Answer first = Create(own.id, "2026-01-01", "2026-01-31");
  ASSERT_EQ(first.status, 201) << Text(first.body);
  // The requests are sent while the array is built, from top to bottom, and not in the loop below.
  // A new case thus sees whatever the cases above it have stored.
  struct Case {
    std::string what;
    Answer got;
    std::string want;
  } cases[] = {
      {"end before start, unknown employee", Create(nobody, "2026-03-02", "2026-03-01"),
       "400 periodEnd must be on or after periodStart"},
      {"unknown employee", Create(nobody, "2026-03-01", "2026-03-31"), "400 employeeId reference does not exist"},
      {"overlap", Create(own.id, "2026-01-31", "2026-02-28"),
       "409 another settlement of this employee already covers part of this period"},
      // The same start overlaps too, and the overlap rule is checked first.
      {"same start", Create(own.id, "2026-01-01", "2026-01-15"),
       "409 another settlement of this employee already covers part of this period"},
      {"correction of a draft", Create(own.id, "2026-01-01", "2026-01-31", Id(first)),
       "409 only a closed settlement can be corrected"},
      {"unknown corrected", Create(own.id, "2026-05-01", "2026-05-31", ids::New()),
       "404 superseded settlement not found"},
      {"without worktime:write", Send(own, "POST", "/v1/time/settlements",
                                      R"({"employeeId":")" + own.id +
                                          R"(","periodStart":"2026-04-01","periodEnd":"2026-04-30"})"),
       "403"},
  };
  // Compares just the start of the answer, so "403" is enough where the wording does not matter.
  for (const Case& c : cases) EXPECT_EQ(c.got.brief().substr(0, c.want.size()), c.want) << c.what;
  // The first draft is still the one row, so none of the refused requests stored anything.
  EXPECT_EQ(Count("SELECT count(*) FROM time_settlement"), 1);
}

TEST_F(SettlementsAPI, DraftsCloseAndCarry) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff other = Employee({}, "2026-01-01");
  // The whole life of one settlement: draft, agreed figures, a close refused for two reasons in
  // turn, the close itself, and what is locked afterwards. The steps build on each other and
  // cannot be reordered.
  Answer jan = Create(own.id, "2026-01-01", "2026-01-31");
  ASSERT_EQ(jan.status, 201) << Text(jan.body);
  // A draft's closing balance is 0, so the next one opens at 0 as well.
  Answer feb = Create(own.id, "2026-02-01", "2026-02-28");
  EXPECT_EQ(Minutes(feb, "openingBalanceMinutes"), 0);
  // Closing waits for the later draft.
  EXPECT_EQ(Brief(Close(Id(jan))),
            "409 a later settlement already exists for this employee; correct the later periods too, in order, so the "
            "carried balances stay consistent");
  // February must go before January can close, as a draft too counts as a later settlement.
  ASSERT_EQ(Send(office_, "DELETE", "/v1/time/settlements/" + Id(feb)).status, 204);

  // These figures give 120 + 300 - 60 - 240 = 120 at the close. The Bonus line of 15 minutes does
  // not enter; with it the balance would be 135.
  Answer agreed = Agree(Id(jan), 120, 300, 60, 240, R"([{"label":"Bonus","minutes":15}])", R"("Jänner")");
  ASSERT_EQ(agreed.status, 200) << Text(agreed.body);
  EXPECT_EQ(Text(agreed.body.Get("lines")), R"([{"label":"Bonus","minutes":15}])");
  // The agreed figures alone do not set the balance. It stays 0 in the draft and is written by the
  // close.
  EXPECT_EQ(Minutes(agreed, "closingBalanceMinutes"), 0);
  // Updating recomputed the statements from January on.
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + own.id + "'"), 6);

  // A requested leave day inside the period holds the close; one outside does not.
  Answer leave = Send(own, "POST", "/v1/time/days",
                      R"({"day":"2026-01-20","employeeId":")" + own.id + R"(","entries":[],"kind":"urlaub"})");
  // The employee has no worktime:write, so the day waits for a decision, unlike those that the
  // office records.
  ASSERT_EQ(leave.body.Get("approval").string_or(""), "requested");
  ASSERT_EQ(Send(own, "POST", "/v1/time/days",
                 R"({"day":"2026-02-02","employeeId":")" + own.id + R"(","entries":[],"kind":"urlaub"})")
                .status,
            201);
  // Recorded by the office and so not among the requests: the refusal below counts 1 day, which is
  // January 20 alone.
  Record(own.id, "2026-01-05", "arbeitszeit", kMorning);
  problem::OrProblem<worktimestore::sql::TimeSettlement> pending = Close(Id(jan));
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.problem().code, "requests_pending");
  EXPECT_EQ(pending.problem().detail,
            "this period holds 1 requested days awaiting a decision; approve or decline them before closing");
  // Asserted before use because params is optional; the count and the period are given as data
  // besides the text of the detail.
  ASSERT_TRUE(pending.problem().params);
  EXPECT_EQ(pending.problem().params->count, 1);
  EXPECT_EQ(pending.problem().params->period_start, "2026-01-01");
  EXPECT_EQ(pending.problem().params->period_end, "2026-01-31");
  // Approves both leave days, the one in February included, so that nothing holds the close any
  // longer.
  Exec("UPDATE time_day SET approval = 'approved' WHERE employee_id = '" + own.id + "'");

  // Facts refreshed before the close are replaced by those of the close.
  Exec("UPDATE time_settlement SET proposed_json = '{\"days\":[]}' WHERE id = '" + Id(jan) + "'");
  Exec("DELETE FROM worktime_statement");
  problem::OrProblem<worktimestore::sql::TimeSettlement> closed = Close(Id(jan));
  ASSERT_TRUE(closed.ok()) << Brief(closed);
  EXPECT_EQ(closed->ClosingBalanceMinutes, 120);
  Answer read = Get(own, "/v1/time/settlements/" + Id(jan));
  ASSERT_EQ(read.status, 200) << Text(read.body);
  const json::Value& settled = read.body.Get("settled");
  EXPECT_EQ(Text(settled.Get("closingBalanceMinutes")), "120");
  EXPECT_EQ(Text(settled.Get("lines")), R"([{"label":"Bonus","minutes":15}])");
  EXPECT_EQ(settled.Get("note").string_or(""), "Jänner");
  // The frozen statement and the proposal must hold the same facts, which shows that the close
  // replaced the planted ones in both places.
  EXPECT_EQ(Text(settled.Get("facts")), Text(read.body.Get("proposal")));
  // The work of January 5; the leave day on January 20 adds no recorded minutes.
  EXPECT_EQ(Text(settled.Get("facts").Get("recordedMinutes")), "300");
  EXPECT_FALSE(read.body.Get("closedAt").is_null());
  // January 5 and January 20 now carry the settlement's id. February 2 lies outside the period and
  // is not counted.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day WHERE employee_id = '" + own.id + "' AND settled_in_id = '" +
                  Id(jan) + "'"),
            2);
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + own.id +
                  "' AND month >= '2026-01-01'"),
            6);
  // The closed period is frozen.
  Answer frozen = Send(own, "POST", "/v1/time/days",
                       R"({"day":"2026-01-07","employeeId":")" + own.id + R"(","entries":[],"kind":"arbeitszeit"})");
  // January 7 had no record before, so it is the closed period that refuses the day and not a mark
  // on an existing row.
  EXPECT_EQ(frozen.code(), "day_closed");

  // The next draft opens at the stored closing balance.
  Answer mar = Create(own.id, "2026-03-01", "2026-03-31");
  EXPECT_EQ(Minutes(mar, "openingBalanceMinutes"), 120);

  // As in CreateRefusals, the requests run while the array is built, here after January has closed
  // and the March draft exists.
  struct Case {
    std::string what;
    Answer got;
    std::string want;
  } cases[] = {
      {"update closed", Agree(Id(jan), 0, 0, 0, 0), "409 this settlement is closed; reopen the month instead"},
      {"delete closed", Send(office_, "DELETE", "/v1/time/settlements/" + Id(jan)),
       "409 this settlement is closed; reopen the month instead"},
      {"refresh closed", Send(office_, "POST", "/v1/time/settlements/" + Id(jan) + "/refresh-proposal"),
       "409 this settlement is closed; reopen the month instead"},
      {"unknown", Get(own, "/v1/time/settlements/" + ids::New()), "404 time settlement not found"},
      {"another's", Get(other, "/v1/time/settlements/" + Id(jan)),
       "403 a settlement is visible only to its employee and administrators"},
      {"correction for another employee", Create(other.id, "2026-01-01", "2026-01-31", Id(jan)),
       "400 supersedesId belongs to a different employee"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got.brief(), c.want) << c.what;
  // The March draft would also hold a close, so this answer shows that the settlement's own status
  // is checked before the search for later ones.
  EXPECT_EQ(Brief(Close(Id(jan))), "409 this settlement is closed; reopen the month instead");
  // An id that is no UUID names nothing (the contract refuses it on the
  // path before the operation runs).
  for (const std::string& id : {std::string("x"), std::string(), " " + Id(jan), Id(jan) + " ", ids::New()}) {
    // A space before or after a stored id is not trimmed away. The routine is called directly
    // here, without going through the API.
    EXPECT_EQ(Brief(Answered(timeSettlementOf(Context::Background(), server_->Q, id))), "404 time settlement not found")
        << "[" << id << "]";
  }
  // The counterpart to the loop: the same id without the spaces is found, so the refusals above
  // came from its form.
  EXPECT_EQ(Brief(Answered(timeSettlementOf(Context::Background(), server_->Q, Id(jan)))), "ok");
}

TEST_F(SettlementsAPI, RefreshAndDelete) {
  const Staff own = Employee({}, "2026-01-01");
  Answer draft = Create(own.id, "2026-04-01", "2026-04-30");
  ASSERT_EQ(draft.status, 201) << Text(draft.body);
  // Figures and a note that differ from anything the proposal would give, so that a refresh which
  // overwrote them would be noticed.
  ASSERT_EQ(Agree(Id(draft), 10, 20, 0, 0, "[]", R"("kept")").status, 200);
  Exec("DELETE FROM worktime_statement");
  Record(own.id, "2026-04-01", "arbeitszeit", kMorning);
  // Emptied again after Record, so that the count of 0 further down speaks of the refresh alone.
  Exec("DELETE FROM worktime_statement");
  Answer refreshed = Send(office_, "POST", "/v1/time/settlements/" + Id(draft) + "/refresh-proposal");
  ASSERT_EQ(refreshed.status, 200) << Text(refreshed.body);
  EXPECT_EQ(Text(refreshed.body.Get("proposal").Get("recordedMinutes")), "300");
  // The agreed figures stay; nothing is recomputed.
  EXPECT_EQ(Minutes(refreshed, "earnedMinutes"), 20);
  EXPECT_EQ(refreshed.body.Get("note").string_or(""), "kept");
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement"), 0);

  // A payout decision that names the draft keeps it.
  Payout(own.id, Id(draft));
  EXPECT_EQ(Send(office_, "DELETE", "/v1/time/settlements/" + Id(draft)).brief(),
            "409 a flextime payout names this settlement");
  EXPECT_EQ(Status(Id(draft)), "draft");
  // Removes the decision directly, after which the same delete succeeds.
  Exec("DELETE FROM flextime_period_check");
  ASSERT_EQ(Send(office_, "DELETE", "/v1/time/settlements/" + Id(draft)).status, 204);
  // Deleting recomputed from April on.
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + own.id + "'"), 3);
  EXPECT_EQ(Get(office_, "/v1/time/settlements/" + Id(draft)).brief(), "404 time settlement not found");
}

TEST_F(SettlementsAPI, Corrections) {
  const Staff own = Employee({}, "2026-01-01");
  // A closed neighbour before the first quarter, needed later on when a correction reaches back
  // into December.
  Answer december = Create(own.id, "2025-12-01", "2025-12-31");
  ASSERT_TRUE(Close(Id(december)).ok());
  Answer q1 = Create(own.id, "2026-01-01", "2026-03-31");
  // The closing balance would be 30 + 40 - 10 - 5 = 55. The figures all differ, so a mix-up while
  // copying them into the correction would show.
  ASSERT_EQ(Agree(Id(q1), 30, 40, 10, 5, R"([{"label":"Fahrt","minutes":-20}])", R"("Q1")").status, 200);
  Record(own.id, "2026-01-05", "arbeitszeit", kMorning);
  Record(own.id, "2026-03-30", "arbeitszeit", kMorning);
  ASSERT_TRUE(Close(Id(q1)).ok());
  // A closed settlement after the quarter, which must hold the correction until it is out of the
  // way.
  Answer april = Create(own.id, "2026-04-01", "2026-04-30");
  ASSERT_EQ(april.status, 201);
  ASSERT_TRUE(Close(Id(april)).ok());

  // The correction draft covers the days it corrects and copies the
  // statement's figures, lines and note.
  Answer fix = Create(own.id, "2026-01-01", "2026-03-31", Id(q1));
  ASSERT_EQ(fix.status, 201) << Text(fix.body);
  EXPECT_EQ(Minutes(fix, "openingBalanceMinutes"), 30);
  EXPECT_EQ(Minutes(fix, "earnedMinutes"), 40);
  EXPECT_EQ(Minutes(fix, "payoutMinutes"), 10);
  EXPECT_EQ(Minutes(fix, "lieuMinutes"), 5);
  EXPECT_EQ(Text(fix.body.Get("lines")), R"([{"label":"Fahrt","minutes":-20}])");
  EXPECT_EQ(fix.body.Get("note").string_or(""), "Q1");
  EXPECT_EQ(fix.body.Get("supersedesId").string_or(""), Id(q1));
  // 300 minutes each on January 5 and March 30. Both were recorded after the quarter's draft had
  // been created, so its first facts did not contain them.
  EXPECT_EQ(Text(fix.body.Get("proposal").Get("recordedMinutes")), "600");  // computed afresh
  // Closed in order only: April is later.
  EXPECT_EQ(Brief(Close(Id(fix))).substr(0, 33), "409 a later settlement already ex");
  // Sets the status by SQL as a shortcut past a real correction of April. A superseded settlement
  // no longer counts as a later one, so the next close gets as far as the payout rule.
  Exec("UPDATE time_settlement SET status = 'superseded' WHERE id = '" + Id(april) + "'");

  // A current payout of the replaced settlement holds the correction.
  Payout(own.id, Id(q1));
  EXPECT_EQ(Brief(Close(Id(fix))), "409 an averaging period is paid out by this settlement; withdraw that decision first");
  EXPECT_EQ(Status(Id(q1)), "closed");
  Exec("DELETE FROM flextime_period_check");

  // A correction that reaches into a neighbour's days fails; nothing moves.
  Answer wide = Create(own.id, "2025-12-15", "2026-03-31", Id(q1));
  ASSERT_EQ(wide.status, 201) << Text(wide.body);
  EXPECT_EQ(Brief(Close(Id(wide))), "409 another settlement of this employee already covers part of this period");
  EXPECT_EQ(Status(Id(q1)), "closed");
  // Both days still belong to the quarter, so the failed close left neither a new status nor freed
  // days behind.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day WHERE settled_in_id = '" + Id(q1) + "'"), 2);

  // A narrower correction frees the outer days and recomputes from its own
  // first month.
  Answer narrow = Create(own.id, "2026-02-01", "2026-03-31", Id(q1));
  ASSERT_EQ(narrow.status, 201) << Text(narrow.body);
  // Emptied so that the earliest month found afterwards is where the close began to recompute.
  Exec("DELETE FROM worktime_statement");
  problem::OrProblem<worktimestore::sql::TimeSettlement> closed = Close(Id(narrow));
  ASSERT_TRUE(closed.ok()) << Brief(closed);
  EXPECT_EQ(Status(Id(q1)), "superseded");
  // January 5 is outside the narrower period and loses its settlement; March 30 passes from the
  // quarter to the correction.
  EXPECT_EQ(Scalar("SELECT string_agg(day::text || ':' || coalesce(settled_in_id::text, '-'), ',' ORDER BY day) "
                   "FROM time_day WHERE employee_id = '" + own.id + "'"),
            "2026-01-05:-,2026-03-30:" + Id(narrow));
  EXPECT_EQ(Scalar("SELECT min(month)::text FROM worktime_statement WHERE employee_id = '" + own.id + "'"),
            "2026-02-01");
  // January is covered by no closed settlement any more, so a day there can be recorded again.
  // Record itself asserts the 201.
  Record(own.id, "2026-01-06", "arbeitszeit", kMorning);

  // Superseded: frozen for good; a second correction of it is refused.
  struct Case {
    std::string what;
    Answer got;
    std::string want;
  } cases[] = {
      {"update superseded", Agree(Id(q1), 0, 0, 0, 0),
       "409 this settlement has been superseded by a correction and cannot be changed"},
      {"delete superseded", Send(office_, "DELETE", "/v1/time/settlements/" + Id(q1)),
       "409 this settlement has been superseded by a correction and cannot be changed"},
      {"correct superseded", Create(own.id, "2026-01-01", "2026-03-31", Id(q1)),
       "409 only a closed settlement can be corrected"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got.brief(), c.want) << c.what;
  EXPECT_EQ(Brief(Close(Id(q1))), "409 this settlement has been superseded by a correction and cannot be changed");
}

TEST_F(SettlementsAPI, ACorrectionOfAReplacedSettlement) {
  const Staff own = Employee({}, "2026-01-01");
  Answer jan = Create(own.id, "2026-01-01", "2026-01-31");
  ASSERT_TRUE(Close(Id(jan)).ok());
  Answer first = Create(own.id, "2026-01-01", "2026-01-31", Id(jan));
  // Two open corrections of the same settlement may exist side by side; which of them counts is
  // decided by the first close.
  Answer second = Create(own.id, "2026-01-01", "2026-01-31", Id(jan));
  ASSERT_EQ(first.status, 201);
  ASSERT_EQ(second.status, 201);
  // The first correction supersedes January; the second no longer replaces
  // the closed one.
  ASSERT_TRUE(Close(Id(first)).ok());
  EXPECT_EQ(Brief(Close(Id(second))),
            "409 the settlement this correction replaces is no longer the closed one; reload and start the correction "
            "again");
  // The refused second close must not have replaced the first correction.
  EXPECT_EQ(Status(Id(first)), "closed");
}

TEST_F(SettlementsAPI, Lists) {
  const Staff own = Employee({}, "2025-01-01");
  const Staff other = Employee({}, "2025-01-01");
  const Staff reader = Employee({"worktime:read"}, "2025-01-01");
  // Runs from December into January, so it must be found under either year.
  Answer winter = Create(own.id, "2025-12-01", "2026-01-31");
  ASSERT_EQ(winter.status, 201) << Text(winter.body);
  ASSERT_EQ(Create(own.id, "2026-02-01", "2026-02-28").status, 201);
  ASSERT_EQ(Create(other.id, "2026-02-01", "2026-02-28").status, 201);

  // Flattens a page into one string: status, total, limit, then each start date marked "o" for the
  // first employee and "x" for anyone else. The order of the items is thereby checked as well.
  auto page = [&](const Staff& who, const std::string& query) {
    Answer a = Get(who, "/v1/time/settlements" + query);
    std::string starts;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& item : *items) {
        starts += std::string(item.Get("periodStart").string_or("")) +
                  (item.Get("employeeId").string_or("") == own.id ? "o " : "x ");
      }
    }
    return a.brief() + " total=" + Text(a.body.Get("total")) + " limit=" + Text(a.body.Get("limit")) + " " + starts;
  };
  // Later starts come first, and equal starts follow the employee id. Ids are new in each run, so
  // the expected order of the two February rows is worked out from them. The total counts all
  // matches, 3, even when the limit of 2 cuts the page. Filtering by another employee without the
  // right to read gives an empty page and not a 403.
  struct Case {
    std::string what;
    const Staff* who;
    std::string query, want;
  } cases[] = {
      {"own only", &own, "", "200 total=2 limit=50 2026-02-01o 2025-12-01o "},
      {"another's filtered", &other, "?employeeId=" + own.id, "200 total=0 limit=50 "},
      {"reader sees all", &reader, "?limit=2",
       std::string("200 total=3 limit=2 ") + (own.id < other.id ? "2026-02-01o 2026-02-01x " : "2026-02-01x 2026-02-01o ")},
      {"straddling 2025", &reader, "?year=2025", "200 total=1 limit=50 2025-12-01o "},
      {"straddling 2026", &reader, "?year=2026&employeeId=" + own.id, "200 total=2 limit=50 2026-02-01o 2025-12-01o "},
  };
  for (const Case& c : cases) EXPECT_EQ(page(*c.who, c.query).substr(0, c.want.size()), c.want) << c.what;
}

// Needs no fixture: the encoding and decoding are exercised on values in memory.
TEST(SettlementDocuments, ReadBack) {
  apigen::TimeSettlementFacts facts{.DifferenceMinutes = -30,
                                    .GeneratedAt = "2026-06-15T10:00:00Z",
                                    .HolidaysKnown = true,
                                    .RecordedMinutes = 450,
                                    .TargetMinutes = 480};
  // Days is optional, so the list must be created before anything can be added to it.
  facts.Days.emplace();
  facts.Days->push_back({.AbsenceMinutes = std::nullopt, .Day = "2026-06-15", .Kind = "arbeitszeit",
                         .RecordedMinutes = 450, .TargetMinutes = 480});
  // Chosen for the round trip and not for its arithmetic: a negative line, an absent note and an
  // absent absence value must come out as themselves or as null.
  apigen::TimeSettlementStatement st{.ClosingBalanceMinutes = 5, .EarnedMinutes = -30, .Facts = facts,
                                     .LieuMinutes = 0, .Lines = std::vector<apigen::TimeSettlementLine>{{"a", -5}},
                                     .Note = std::nullopt, .OpeningBalanceMinutes = 30, .PayoutMinutes = 0};
  auto text = encodeJSON(st);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"closingBalanceMinutes":5,"earnedMinutes":-30,"facts":{"days":[{"absenceMinutes":null,)"
            R"("day":"2026-06-15","kind":"arbeitszeit","recordedMinutes":450,"targetMinutes":480}],)"
            R"("differenceMinutes":-30,"generatedAt":"2026-06-15T10:00:00Z","holidaysKnown":true,)"
            R"("recordedMinutes":450,"targetMinutes":480},"lieuMinutes":0,"lines":[{"label":"a","minutes":-5}],)"
            R"("note":null,"openingBalanceMinutes":30,"payoutMinutes":0})");
  auto back = decodeStatement(*text);
  // Two checks, since a read can succeed and still hold no document.
  ASSERT_TRUE(back.ok() && *back);
  // Encoding the decoded value again must give the same text, which shows that no field is lost or
  // changed on the way.
  auto again = encodeJSON(**back);
  EXPECT_EQ(again.value_or(""), *text);
  // A bare list of lines is wrapped in an object under "lines", the form that decodeAgreed reads;
  // an empty list is written out, not left away.
  EXPECT_EQ(encodeJSON(std::vector<apigen::TimeSettlementLine>{}).value_or(""), R"({"lines":[]})");

  struct Case {
    std::string what;
    // An absent document and an empty text are separate inputs; for the lines both read as an
    // empty list.
    std::optional<std::string> text;
    std::string want;  // the error's message (its start for a parse error), or the lines / facts as read
  } agreed[] = {
      {"null", std::nullopt, "0"},
      {"empty", "", "0"},
      {"lines null", R"({"lines":null})", "0"},
      {"unknown key", R"({"lines":[{"label":"x","minutes":3,"extra":1}],"more":true})", "1"},
      {"wrong type", R"({"lines":[{"label":"x","minutes":"3"}]})",
       "settlement document: field minutes is string, want an integer"},
      {"label no text", R"({"lines":[{"label":4}]})", "settlement document: field label is number, want a string"},
      {"line no object", R"({"lines":[{"label":"x"},7]})",
       "settlement document: field lines[] is number, want an object"},
      {"lines no list", R"({"lines":"x"})", "settlement document: field lines is string, want an array"},
      {"no object", "[]", "settlement document is array, want an object"},
      {"broken", "{", "settlement document: "},
  };
  for (const Case& c : agreed) {
    auto lines = decodeAgreed(c.text);
    // Either the number of lines or the error's message, so one column of expected texts covers
    // both outcomes. Only its start is compared, because for broken JSON the parser's own words
    // follow.
    const std::string got = lines.ok() ? std::to_string(lines->size()) : lines.error().message();
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.what;
  }
  // A successful read is written as the difference and the number of days, so "7 1" is a
  // difference of 7 with one day. Unknown keys are ignored at each level, and null leaves a field
  // at its empty value, while a wrong type is an error that names the field.
  Case proposals[] = {
      {"null", std::nullopt, "none"},
      {"unknown key", R"({"differenceMinutes":7,"days":[{"day":"2026-01-01","x":[]}],"y":{}})", "7 1"},
      {"nulls keep their empty value", R"({"differenceMinutes":null,"days":[{"absenceMinutes":null,"day":null}]})",
       "0 1"},
      {"fraction", R"({"differenceMinutes":7.5})",
       "settlement document: field differenceMinutes is number, want an integer"},
      {"days no list", R"({"days":{}})", "settlement document: field days is object, want an array"},
      {"day no object", R"({"days":[null]})", "settlement document: field days[] is null, want an object"},
      {"optional minutes", R"({"days":[{"targetMinutes":true}]})",
       "settlement document: field targetMinutes is boolean, want an integer"},
      {"flag no bool", R"({"holidaysKnown":"true"})",
       "settlement document: field holidaysKnown is string, want a boolean"},
      {"first failure kept", R"({"days":[{"day":1}],"holidaysKnown":"true"})",
       "settlement document: field day is number, want a string"},
  };
  for (const Case& c : proposals) {
    auto f = decodeFacts(c.text);
    // Days is dereferenced here, so a new case that is meant to read should carry a days list, as
    // the present ones do. An absent document is told apart first, as "none".
    std::string got = !f.ok() ? f.error().message() : !*f ? "none" : std::to_string((*f)->DifferenceMinutes) + " " +
                                                                  std::to_string((*f)->Days->size());
    EXPECT_EQ(got, c.want) << c.what;
  }
  // The facts inside a statement go through the same type checks, and their failure fails the
  // whole statement.
  auto facts_no_object = decodeStatement(R"({"facts":[]})");
  ASSERT_FALSE(facts_no_object.ok());
  EXPECT_EQ(facts_no_object.error().message(), "settlement document: field facts is array, want an object");

  // A row: lines of a null document are empty; a document that does not
  // read fails the mapping.
  worktimestore::sql::TimeSettlement row{.ID = ids::New(), .EmployeeID = ids::New(), .Status = "draft"};
  auto mapped = mapTimeSettlement(row);
  ASSERT_TRUE(mapped.ok());
  // The lines come back as an empty list, whereas the proposal and the statement stay absent.
  EXPECT_TRUE(mapped->Lines && mapped->Lines->empty());
  EXPECT_FALSE(mapped->Proposal);
  EXPECT_FALSE(mapped->Settled);
  // One unreadable document is enough to make the mapping return an error in place of a settlement
  // with that part missing.
  row.SettledJson = R"({"facts":[]})";
  EXPECT_FALSE(mapTimeSettlement(row).ok());
}

}  // namespace
}  // namespace daze::frame::test
