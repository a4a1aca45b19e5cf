// Flextime reckoning periods over the whole API chain with minted tokens and
// the real statement store: the records and the fit rule, the period list,
// checks, decisions and their withdrawal (on transactions the test opens, as
// the month-end close runs them), the check reads and the guards of an
// employee save around a replacement of the agreements.
#include "domains/reckoning/flextime.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "assembly/assembly.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/worktime.h"
#include "domains/staff/errors.h"
#include "domains/staff/flextime_guard.h"
#include "worktime_api.h"

namespace daze::frame::test {
namespace {

using namespace reckoning;  // the closing routines under test

// Fixture that leaves each test with an office employee holding worktime:write, an employee
// without grants, and the clock on the morning of 1 July 2024. Checks and decisions call the
// service routines on a transaction opened here, while reads and withdrawals mostly go through
// HTTP with a caller's token. A test has to create the agreement itself before there are periods
// to check.
class FlextimeAPI : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    // A failed ASSERT inside the base SetUp returns from that function alone, so without this test
    // the rest would run on a half-built fixture. The same holds after EnableWorktime.
    if (HasFatalFailure()) return;
    EnableWorktime();
    if (HasFatalFailure()) return;
    // For quarters starting on 1 January this leaves two periods ended and a third on its first
    // day. Tests that need another day move the clock themselves.
    SetNow(At("2024-07-01T10:00:00Z"));
    office_ = Employee({"worktime:write"}, "2023-01-01");
    own_ = Employee({}, "2023-01-01");
  }

  // fn on a transaction of the test's own, committed when it gives a value.
  template <class T>
  problem::OrProblem<T> InTx(const std::function<problem::OrProblem<T>(const dbx::Handle&)>& fn) {
    const Context ctx = Context::Background();
    auto tx = pool_->Begin(ctx);
    // EXPECT and an explicit return are used because the ASSERT macros need a void function. The
    // problem returned lets the caller fail with a readable text.
    EXPECT_TRUE(tx.ok());
    if (!tx.ok()) return problem::Internal(tx.error());
    // fn must work through the handle it is given; statements sent over another connection would
    // escape the commit and the rollback below.
    problem::OrProblem<T> out = fn(server_->Q.WithTx(**tx));
    // A refusal takes the rollback branch, so whatever fn wrote before refusing is gone. The tests
    // count on this when they compare row counts or columns after a 409.
    if (out.ok()) {
      // A failed commit marks the test as failed, but the value is still returned to the caller as
      // ok.
      Error err = (*tx)->Commit(ctx);
      EXPECT_FALSE(err) << err.message();
    } else {
      (void)(*tx)->Rollback(ctx);
    }
    return out;
  }
  // A service's value, or its error as the API answers it.
  template <class T>
  static problem::OrProblem<T> Answered(Result<T> r) {
    // The tagged error becomes the status and detail that a client would see, so tests can compare
    // a direct service call with the same texts as an HTTP answer.
    if (!r.ok()) return problem::FromTagged(r.error());
    return std::move(*r);
  }
  // The day must be the first day of a period, not just a day within it. The office employee is
  // passed as the one who checks, whoever the period belongs to.
  problem::OrProblem<apigen::FlextimePeriodCheck> Check(const std::string& employee, const std::string& first_day) {
    return InTx<apigen::FlextimePeriodCheck>([&](const dbx::Handle& q) {
      return Answered(checkFlextimePeriod(server_->ReckoningStores(), Context::Background(), q, employee, first_day,
                                          office_.id));
    });
  }
  // Takes the id of a check, not of a period. On success the result is a new check that carries
  // the decision and supersedes the one named here, so later calls must go on with the returned
  // id.
  problem::OrProblem<apigen::FlextimePeriodCheck> Decide(const std::string& id, std::string_view disposition,
                                                         int64_t minutes,
                                                         std::optional<std::string> reason = std::nullopt) {
    return InTx<apigen::FlextimePeriodCheck>([&](const dbx::Handle& q) {
      return Answered(disposeFlextimeCheck(server_->ReckoningStores(), Context::Background(), q, id, office_.id,
                                           disposition, minutes, reason));
    });
  }
  template <class T>
  static std::string Brief(const problem::OrProblem<T>& r) {
    return r.ok() ? "ok" : fmt::format("{} {}", r.problem().status, r.problem().detail);
  }
  static std::string Brief(const problem::Refusal& r) { return r ? fmt::format("{} {}", r->status, r->detail) : "ok"; }

  // "first..last status due" of each listed period.
  static std::string Periods(const Answer& a) {
    // A space follows each period, so an empty page gives just the total: with offset 5 and three
    // periods the text is "total 3". Missing fields turn into empty text instead of failing here.
    std::string out;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& p : *items) {
        out += fmt::format("{}..{} {}{} ", p.Get("periodStartsOn").string_or(""), p.Get("periodEndsOn").string_or(""),
                           p.Get("checkStatus").string_or(""), p.Get("due").as_bool().value_or(false) ? " due" : "");
      }
    }
    return out + "total " + Text(a.body.Get("total"));
  }
  // A day of four hours recorded by the office; the statements from its
  // month on are computed.
  void Record(const std::string& employee, const std::string& day) {
    // The 240 minutes match the span from 08:00 to 12:00. A failed ASSERT here ends this helper
    // but not the calling test, which carries on with the failure recorded.
    Answer a = Send(office_, "POST", "/v1/time/days",
                    Body(employee, day, "arbeitszeit", R"([{"startTime":"08:00","endTime":"12:00","minutes":240}])"));
    ASSERT_EQ(a.status, 201) << Text(a.body);
  }

  Staff office_, own_;
};

// ---------------------------------------------------------------------------
// Records and the fit rule

TEST(FlextimeRecords, FitRuleAndMappings) {
  // This test has no fixture and starts no server, yet it expects FromTagged to give a 409, so the
  // table has to be registered before the first error is translated.
  ASSERT_FALSE(assembly::RegisterTables());  // the process's error table, as every server has it
  struct Case {
    int64_t excess, over_debit;
    const char* disposition;
    int64_t minutes;
    const char* want;
  };
  // The pairs sit on both sides of a limit: 120 minutes of excess admit a payout of 120 but not of
  // 121. An open disposition is not measured at all, so 500 minutes pass with nothing to dispose
  // of. When excess and time debt are both 60, a lapse of 61 is refused with the credit limit
  // named.
  const Case cases[] = {
      {0, 0, "open", 500, "ok"},
      {0, 0, "lapsed", 0, "ok"},
      {120, 0, "payout", 120, "ok"},
      {120, 0, "payout", 121, "409 a disposition of 121 minutes exceeds the credit above the agreed carry limit the "
                              "check reports, 120 minutes"},
      {0, 90, "carried_by_agreement", 90, "ok"},
      {0, 90, "lapsed", 91,
       "409 a disposition of 91 minutes exceeds the time debt below the agreed limit the check reports, 90 minutes"},
      {120, 0, "lapsed", 150, "409 a disposition of 150 minutes exceeds the credit above the agreed carry limit the "
                              "check reports, 120 minutes"},
      {60, 60, "lapsed", 61, "409 a disposition of 61 minutes exceeds the credit above the agreed carry limit the "
                             "check reports, 60 minutes"},
  };
  for (const Case& c : cases) {
    Error err = flextimeDispositionFits(c.excess, c.over_debit, {.Disposition = c.disposition, .Minutes = c.minutes});
    std::string got = "ok";
    if (err) {
      const problem::Problem p = problem::FromTagged(err);
      got = fmt::format("{} {}", p.status, p.detail);
    }
    EXPECT_EQ(got, c.want) << c.disposition << " " << c.minutes;
  }

  // The observation starts without findings. The record must then carry an empty list and not
  // leave the field out, so a reader can tell "none found" from "not given".
  flextimeperiod::Observation o;
  // An incomplete entry names either a month or a day. The empty text of the other field has to
  // become an absent value in the record, as the checks on Day show.
  o.Incomplete = {{.Month = "2024-02-01", .Reason = "month_unreleased"}, {.Day = "2024-02-05", .Reason = "no_record"}};
  apigen::FlextimePeriodObservation obs = flextimeObservationOf(o);
  ASSERT_TRUE(obs.Findings.has_value());
  EXPECT_TRUE(obs.Findings->empty());
  ASSERT_EQ(obs.Incomplete->size(), 2u);
  EXPECT_FALSE((*obs.Incomplete)[0].Day.has_value());
  EXPECT_EQ((*obs.Incomplete)[0].Month, "2024-02-01");
  EXPECT_EQ((*obs.Incomplete)[1].Day, "2024-02-05");
  o.Findings = {"gleitzeitwoche:3100:3000"};
  EXPECT_EQ(flextimeObservationOf(o).Findings->size(), 1u);

  // The first month has no release and must give no release id, while the second passes its "r"
  // on.
  const std::vector<worktimestore::MonthDigest> months{{.Month = At("2024-01-01T00:00:00Z"), .Digest = "a"},
                                                       {.Month = At("2024-02-01T00:00:00Z"), .Digest = "b",
                                                        .ReleaseID = "r"}};
  // Without a set of moved months nothing is marked. The mapping does not decide by itself from
  // the digests; the caller hands in which months moved.
  auto plain = flextimeMonthsOf(months);
  EXPECT_FALSE(plain[0].Moved || plain[1].Moved);
  EXPECT_FALSE(plain[0].ReleaseId.has_value());
  EXPECT_EQ(plain[1].ReleaseId, "r");
  // The set is keyed by the first day of the month as text, so the stored timestamp must be turned
  // into "2024-02-01" before the lookup can match.
  const std::set<std::string> moved{"2024-02-01"};
  auto marked = flextimeMonthsOf(months, &moved);
  EXPECT_FALSE(marked[0].Moved);
  EXPECT_TRUE(marked[1].Moved);
  EXPECT_EQ(marked[1].Month, "2024-02-01");
}

TEST(FlextimeRecords, WhoseReadsAreWhose) {
  // Builds a context with a principal directly, so the scope rule is tested without tokens or a
  // server. An empty employee id stands for a caller who is not an employee.
  auto caller = [](const std::string& employee, bool reads_all) {
    auth::Principal p;
    p.Subject = "someone";
    p.EmployeeID = employee;
    if (reads_all) p.Claims.Grant("worktime", "read");
    return auth::ContextWithPrincipal(Context::Background(), std::move(p));
  };
  // Renders a scope as employee and restriction, with "-" for an empty employee id, or as status
  // and detail when refused.
  auto scope = [](const problem::OrProblem<flextimeReadScope>& s) {
    return s.ok() ? fmt::format("{} {}", s->EmployeeID.empty() ? "-" : s->EmployeeID, s->Restricted)
                  : fmt::format("{} {}", s.problem().status, s.problem().detail);
  };
  const std::string own = ids::New(), other = ids::New();
  EXPECT_EQ(scope(flextimeScope(caller(own, false), std::nullopt)), own + " true");
  EXPECT_EQ(scope(flextimeScope(caller(own, false), own)), own + " true");
  // Without the read grant a caller gets their own id as the scope, whether they name it or not;
  // another id is refused. A caller with no employee id has nothing of their own to read and is
  // refused as well.
  EXPECT_EQ(scope(flextimeScope(caller(own, false), other)), "403 employees may only read their own flextime periods");
  EXPECT_EQ(scope(flextimeScope(caller("", false), std::nullopt)),
            "403 employees may only read their own flextime periods");
  // With the grant and no filter the scope is unrestricted. Naming an employee narrows it to that
  // one, even when the reader has an employee id of their own.
  EXPECT_EQ(scope(flextimeScope(caller("", true), std::nullopt)), "- false");
  EXPECT_EQ(scope(flextimeScope(caller(own, true), other)), other + " true");
  // The text has the right shape but February 2024 ends on the 29th, so the form check must also
  // reject days that do not exist. The leading blank in the next case is not trimmed away either.
  EXPECT_EQ(validateFlextimeRange(std::string("2024-02-30"), std::nullopt)->detail,
            "from must be a local date in YYYY-MM-DD form");
  EXPECT_EQ(validateFlextimeRange(std::nullopt, std::string(" 2024-02-01"))->detail,
            "to must be a local date in YYYY-MM-DD form");
  // A range whose end lies before its start is not refused; each bound is judged by itself.
  EXPECT_FALSE(validateFlextimeRange(std::string("2024-02-01"), std::string("2024-01-01")).has_value());
}

// ---------------------------------------------------------------------------
// Periods

TEST_F(FlextimeAPI, ThePeriodList) {
  Agreement(own_.id, "2024-01-01", 3);
  // A second employee with the same quarters, so a list that failed to filter by employee would
  // show too many periods and a wrong total.
  const Staff other = Employee({}, "2023-01-01");
  Agreement(other.id, "2024-01-01", 3);

  // On the last day of the second period it is not yet due.
  SetNow(At("2024-06-30T10:00:00Z"));
  // A period becomes due on the day after its last one. On 30 June the second quarter is still
  // running and the third has not begun, so two periods are listed, the newest first; a day later
  // there are three and two of them are due.
  EXPECT_EQ(Periods(Get(own_, "/v1/flextime/periods")),
            "2024-04-01..2024-06-30 none 2024-01-01..2024-03-31 none due total 2");
  SetNow(At("2024-07-01T10:00:00Z"));
  Answer own = Get(own_, "/v1/flextime/periods");
  EXPECT_EQ(Periods(own),
            "2024-07-01..2024-09-30 none 2024-04-01..2024-06-30 none due 2024-01-01..2024-03-31 none due total 3");
  // Naming oneself as the filter gives the same list as leaving the filter out.
  EXPECT_EQ(Periods(Get(own_, "/v1/flextime/periods?employeeId=" + own_.id)), Periods(own));
  EXPECT_EQ(Get(own_, "/v1/flextime/periods?employeeId=" + other.id).brief(),
            "403 employees may only read their own flextime periods");

  // The list runs from newest to oldest, so index 2 is the first quarter.
  const json::Value& q1 = own.body.Get("items").At(2);
  EXPECT_EQ(q1.Get("forfeitureRunning").as_bool(), false);
  // Until a check exists forfeiture is held back with this reason, and the check itself is null,
  // not an empty object.
  EXPECT_EQ(q1.Get("forfeitureSuspendedReason").string_or(""), "not_checked");
  EXPECT_EQ(Text(q1.Get("movedMonths")), "[]");
  EXPECT_TRUE(q1.Get("check").is_null());
  EXPECT_EQ(q1.Get("months").size(), 3u);
  EXPECT_EQ(q1.Get("months").At(0).Get("moved").as_bool(), false);
  // Seven values starting with Monday, so the two zeros are Saturday and Sunday.
  EXPECT_EQ(Text(q1.Get("terms").Get("fictitiousNormalMinutes")), "[480,480,480,480,480,0,0]");
  // 31 + 29 + 31 days, 2024 being a leap year.
  EXPECT_EQ(q1.Get("daysInPeriod").as_int64(), 91);

  // Filters, paging and the order of two employees' periods.
  EXPECT_EQ(Periods(Get(own_, "/v1/flextime/periods?from=2024-03-31&to=2024-04-01")),
            "2024-04-01..2024-06-30 none due 2024-01-01..2024-03-31 none due total 2");
  EXPECT_EQ(Periods(Get(own_, "/v1/flextime/periods?due=true")),
            "2024-04-01..2024-06-30 none due 2024-01-01..2024-03-31 none due total 2");
  // The total counts all matches and not the page, so an offset past the end still reports 3.
  EXPECT_EQ(Periods(Get(own_, "/v1/flextime/periods?offset=5")), "total 3");
  // Without an employee filter the office sees both employees, and the upper bound leaves the
  // first quarter of each. The limit of 50 is the default, as none was asked for.
  Answer all = Get(office_, "/v1/flextime/periods?to=2024-01-01");
  EXPECT_EQ(Text(all.body.Get("total")), "2");
  EXPECT_EQ(Text(all.body.Get("limit")), "50");
}

// ---------------------------------------------------------------------------
// Checks

TEST_F(FlextimeAPI, CheckingAPeriod) {
  Agreement(own_.id, "2024-01-01", 3);
  // One recorded day in a whole quarter leaves many weekdays without a record, which the checks on
  // incompleteness below rely on.
  Record(own_.id, "2024-01-08");
  // The clock stands on the first day of this period, so it exists but has not ended. The two
  // calls after it miss the first day by one and name an unknown employee, and each gets its own
  // answer.
  EXPECT_EQ(Brief(Check(own_.id, "2024-07-01")), "409 a flextime period cannot be checked before it has ended");
  EXPECT_EQ(Brief(Check(own_.id, "2024-01-02")), "404 no flextime period starts on that day");
  EXPECT_EQ(Brief(Check(ids::New(), "2024-01-01")), "404 employee not found");

  auto first = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(first.ok()) << Brief(first);
  EXPECT_EQ(first->CheckStatus, "checked");
  EXPECT_EQ(first->PeriodEndsOn, "2024-03-31");
  EXPECT_FALSE(first->Disposition.has_value());
  // 64 characters is the length of a SHA-256 digest in hexadecimal.
  EXPECT_EQ(first->Digest.size(), 64u);
  EXPECT_EQ(first->EmployeeName, "Huber");
  EXPECT_EQ(first->CheckedByName, "Huber");
  const std::string q1 = "id = '" + first->Id + "'";
  // The digest is kept in a column of its own and reads as empty from the payload, so code that
  // loads a check must take it from the column.
  EXPECT_EQ(Scalar("SELECT payload ->> 'digest' FROM flextime_period_check WHERE " + q1), "");
  EXPECT_EQ(Scalar("SELECT digest FROM flextime_period_check WHERE " + q1), first->Digest);
  // Nothing recorded: the records are incomplete, forfeiture does not run.
  EXPECT_FALSE(first->RecordsComplete);
  EXPECT_FALSE(first->ForfeitureRunning);
  // After a check the reason changes from "not_checked" to this one; checking alone does not start
  // forfeiture while records are missing.
  EXPECT_EQ(first->ForfeitureSuspendedReason, "records_incomplete");
  int64_t with_day = 0, without = 0;
  // An entry with a day counts as a missing day, one without as a month. The two stored counters
  // must add up to the same list.
  for (const auto& i : *first->Observation.Incomplete) (i.Day ? with_day : without) += 1;
  EXPECT_EQ(first->IncompleteDays, with_day);
  EXPECT_EQ(first->IncompleteMonths, without);
  EXPECT_GT(with_day, 0);
  ASSERT_EQ(first->Months->size(), 3u);

  // Again without a change: a successor with the same figures.
  auto second = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(second.ok()) << Brief(second);
  EXPECT_NE(second->Id, first->Id);
  // The digest differs although the closing balance is the same, so digests of two checks cannot
  // be compared to find out whether the figures changed.
  EXPECT_NE(second->Digest, first->Digest);
  EXPECT_EQ(second->SupersedesId, first->Id);
  EXPECT_EQ(second->Observation.ClosingBalanceMinutes, first->Observation.ClosingBalanceMinutes);
  // The link is kept in both directions: the successor names its predecessor, and the old row is
  // updated to point forward.
  EXPECT_EQ(Scalar("SELECT superseded_by_id FROM flextime_period_check WHERE " + q1), second->Id);

  // The period list carries the check; a changed day of February makes it
  // stale with that month moved.
  Answer listed = Get(own_, "/v1/flextime/periods?to=2024-01-01");
  EXPECT_EQ(Periods(listed), "2024-01-01..2024-03-31 checked total 1");
  EXPECT_EQ(listed.body.Get("items").At(0).Get("check").Get("id").string_or(""), second->Id);
  Record(own_.id, "2024-02-05");
  Answer stale = Get(own_, "/v1/flextime/periods?to=2024-01-01");
  const json::Value& period = stale.body.Get("items").At(0);
  EXPECT_EQ(period.Get("checkStatus").string_or(""), "stale");
  // February alone is reported, although recording the day also computes the statements of the
  // months after it.
  EXPECT_EQ(Text(period.Get("movedMonths")), R"(["2024-02-01"])");
  EXPECT_EQ(period.Get("months").At(1).Get("moved").as_bool(), true);
  EXPECT_EQ(period.Get("months").At(0).Get("moved").as_bool(), false);
  // The period's own observation is computed afresh, while the one inside the check stays as it
  // was taken. The four hours just recorded make the two differ.
  EXPECT_NE(period.Get("observation").Get("normalMinutes").as_int64(),
            period.Get("check").Get("observation").Get("normalMinutes").as_int64());
}

TEST_F(FlextimeAPI, AMonthReleasedAfterTheCheckHasNotMoved) {
  Agreement(own_.id, "2024-01-01", 3);
  // The recorded day makes the statements from January on exist. Without it the lookup below would
  // find no id to release.
  Record(own_.id, "2024-01-08");
  auto month = [&](std::string_view first) {
    return Scalar(fmt::format("SELECT id FROM worktime_statement WHERE employee_id = '{}' AND month = '{}'",
                              own_.id, first));
  };
  auto release = [&](const std::string& statement) {
    return InTx<apigen::WorktimeStatementRelease>([&](const dbx::Handle& q) {
      return Answered(releaseStatement(Context::Background(), q, statement));
    });
  };
  // January is released before the check so that the check stores its release id. February follows
  // afterwards, which would show up if a change of release state alone counted as movement.
  auto january = release(month("2024-01-01"));
  ASSERT_TRUE(january.ok()) << Brief(january);
  auto checked = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(checked.ok()) << Brief(checked);
  EXPECT_EQ(checked->Months->at(0).ReleaseId, january->Id);
  // Released only after the check: not moved.
  ASSERT_TRUE(release(month("2024-02-01")).ok());
  // The status is worked out when the check is read, so this read comes after the February
  // release.
  Answer a = Get(own_, "/v1/flextime/period-checks/" + checked->Id);
  EXPECT_EQ(a.body.Get("checkStatus").string_or(""), "checked") << Text(a.body);
}

TEST_F(FlextimeAPI, DecisionsAndTheirWithdrawal) {
  Agreement(own_.id, "2024-01-01", 3);
  Record(own_.id, "2024-01-08");
  auto checked = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(checked.ok()) << Brief(checked);
  const int64_t over_debit = checked->Observation.OverDebitMinutes;
  // The later decision of 120 minutes needs room, and the excess must be zero so that the refusals
  // below name the time debt. These two lines stop the test early if the figures ever shift.
  ASSERT_GT(over_debit, 200);
  ASSERT_EQ(checked->Observation.ExcessMinutes, 0);

  // The kind of decision and its reason are judged before the minutes. Ten minutes would also
  // exceed an excess of zero, yet the answer is a 400 and not the 409 of the fit rule.
  EXPECT_EQ(Brief(Decide(checked->Id, "payout", 10)), "400 an excess is paid out through payoutMinutes");
  // A reason of blanks counts as none.
  EXPECT_EQ(Brief(Decide(checked->Id, "lapsed", 10, std::string("   "))), "400 a lapsed disposition needs a reason");
  EXPECT_EQ(Brief(Decide(checked->Id, "carried_by_agreement", over_debit + 1)),
            fmt::format("409 a disposition of {} minutes exceeds the time debt below the agreed limit the check "
                        "reports, {} minutes",
                        over_debit + 1, over_debit));
  // A text that is not an id at all gets the same answer as an unknown one, not a database error.
  EXPECT_EQ(Brief(Decide("x", "lapsed", 10, std::string("r"))), "404 flextime period check not found");

  // Deciding "lapsed" recomputes through the current month inside the same
  // transaction: the month after the period moves too.
  const std::string april = "SELECT digest FROM worktime_statement WHERE employee_id = '" + own_.id +
                            "' AND month = '2024-04-01'";
  // Has to be read before the decision, as it is the value the later comparison needs.
  const std::string april_before = Scalar(april);
  auto decided = Decide(checked->Id, "lapsed", 120, std::string("  zu spät  "));
  ASSERT_TRUE(decided.ok()) << Brief(decided);
  EXPECT_EQ(decided->Disposition, "lapsed");
  // Blanks around the reason are trimmed before it is stored.
  EXPECT_EQ(decided->DispositionReason, "zu spät");
  EXPECT_EQ(decided->DispositionMinutes, 120);
  EXPECT_EQ(decided->DispositionById, office_.id);
  EXPECT_EQ(decided->DispositionByName, "Huber");
  EXPECT_EQ(decided->SupersedesId, checked->Id);
  EXPECT_NE(Scalar(april), april_before);
  // The check named here is the current one, so it is refused for being decided and not for being
  // superseded.
  EXPECT_EQ(Brief(Decide(decided->Id, "lapsed", 10, std::string("r"))),
            "409 the flextime period is already decided; withdraw that decision first");

  // Checking again carries the decision while it fits.
  auto again = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(again.ok()) << Brief(again);
  EXPECT_EQ(again->Disposition, "lapsed");
  EXPECT_EQ(again->DispositionReason, "zu spät");
  // The repeated check copies the time and the person of the original decision; it does not date
  // the decision anew.
  EXPECT_EQ(again->DispositionAt, decided->DispositionAt);
  EXPECT_EQ(again->DispositionById, office_.id);
  // Figures that no longer admit the decision refuse the re-check; nothing
  // is stored.
  const std::string fictitious = "UPDATE flextime_agreement SET fictitious_minutes_mon = {}, fictitious_minutes_tue = "
                                 "{}, fictitious_minutes_wed = {}, fictitious_minutes_thu = {}, "
                                 "fictitious_minutes_fri = {} WHERE employee_id = '" + own_.id + "'";
  // With hardly any agreed minutes left, the debt no longer reaches the 120 minutes already
  // decided.
  Exec(fmt::format(fmt::runtime(fictitious), 1, 0, 0, 0, 0));
  // Counted before the refused attempt. The same count afterwards shows that neither a new check
  // nor part of one survived the rollback.
  const std::string checks = Scalar("SELECT count(*) FROM flextime_period_check");
  // The first 44 characters end just before the name of the limit, so the test leaves open which
  // limit is reported.
  EXPECT_EQ(Brief(Check(own_.id, "2024-01-01")).substr(0, 44), "409 a disposition of 120 minutes exceeds the");
  EXPECT_EQ(Scalar("SELECT count(*) FROM flextime_period_check"), checks);
  Exec(fmt::format(fmt::runtime(fictitious), 480, 480, 480, 480, 480));

  // Withdrawing through the API.
  Answer withdrawn = Send(office_, "DELETE", "/v1/flextime/period-checks/" + again->Id + "/disposition");
  ASSERT_EQ(withdrawn.status, 201) << Text(withdrawn.body);
  EXPECT_TRUE(withdrawn.body.Get("disposition").is_null());
  EXPECT_EQ(withdrawn.body.Get("dispositionMinutes").as_int64(), 0);
  EXPECT_EQ(withdrawn.body.Get("supersedesId").string_or(""), again->Id);
  // The successor keeps the time of the check and its figures, because nothing was checked again.
  EXPECT_EQ(withdrawn.body.Get("checkedAt").string_or(""), again->CheckedAt);
  EXPECT_EQ(withdrawn.body.Get("observation").Get("overDebitMinutes").as_int64(), over_debit);
  // The superseded check still shows its decision and points to its successor, so the history
  // stays readable.
  Answer old = Get(office_, "/v1/flextime/period-checks/" + again->Id);
  EXPECT_EQ(old.body.Get("disposition").string_or(""), "lapsed");
  EXPECT_EQ(old.body.Get("supersededById").string_or(""), withdrawn.body.Get("id").string_or(""));
  // Being superseded is judged before being decided: this check still carries "lapsed" but cannot
  // be changed. The next call names the current check, which has no decision left to withdraw.
  EXPECT_EQ(Send(office_, "DELETE", "/v1/flextime/period-checks/" + again->Id + "/disposition").brief(),
            "409 a superseded flextime period check cannot be changed");
  EXPECT_EQ(Send(office_, "DELETE",
                 "/v1/flextime/period-checks/" + std::string(withdrawn.body.Get("id").string_or("")) + "/disposition")
                .brief(),
            "409 the flextime period is already undecided");
  // The caller lacks the write grant, and is refused with 403 although the check is superseded
  // too.
  EXPECT_EQ(Send(own_, "DELETE", "/v1/flextime/period-checks/" + again->Id + "/disposition").status, 403);
}

TEST_F(FlextimeAPI, CheckReads) {
  Agreement(own_.id, "2024-01-01", 3);
  auto q1 = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(q1.ok()) << Brief(q1);
  // Supersedes the check before it, so the first quarter has one current and one superseded check
  // and the second quarter one current.
  auto q1_again = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(q1_again.ok());
  auto q2 = Check(own_.id, "2024-04-01");
  ASSERT_TRUE(q2.ok()) << Brief(q2);
  auto ids_of = [](const Answer& a) {
    std::string out;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& c : *items) out += std::string(c.Get("id").string_or("")) + " ";
    }
    return out + Text(a.body.Get("total"));
  };
  EXPECT_EQ(ids_of(Get(own_, "/v1/flextime/period-checks")), q2->Id + " " + q1_again->Id + " 2");
  // Sorted by period with the newest first, and within a period with the latest check first. The
  // first quarter's current check therefore stands before the one it replaced.
  EXPECT_EQ(ids_of(Get(own_, "/v1/flextime/period-checks?includeSuperseded=true")),
            q2->Id + " " + q1_again->Id + " " + q1->Id + " 3");
  EXPECT_EQ(ids_of(Get(own_, "/v1/flextime/period-checks?from=2024-07-01")), "0");
  // Reading by id finds a superseded check even though the list leaves it out by default.
  Answer superseded = Get(own_, "/v1/flextime/period-checks/" + q1->Id);
  ASSERT_EQ(superseded.status, 200) << Text(superseded.body);
  EXPECT_EQ(superseded.body.Get("supersededById").string_or(""), q1_again->Id);
  const Staff other = Employee({}, "2023-01-01");
  // A colleague is refused with 403, which differs from the 404 for an id that does not exist.
  EXPECT_EQ(Get(other, "/v1/flextime/period-checks/" + q1->Id).brief(),
            "403 employees may only read their own flextime period checks");
  EXPECT_EQ(Get(other, "/v1/flextime/period-checks?employeeId=" + own_.id).status, 403);
  EXPECT_EQ(Get(office_, "/v1/flextime/period-checks/" + ids::New()).brief(), "404 flextime period check not found");

  // Cut differently: the first quarter's check is orphaned.
  Exec("UPDATE flextime_agreement SET period_months = 2 WHERE employee_id = '" + own_.id + "'");
  Answer orphaned = Get(own_, "/v1/flextime/period-checks?orphaned=true");
  EXPECT_EQ(ids_of(orphaned), q2->Id + " " + q1_again->Id + " 2");
  EXPECT_EQ(orphaned.body.Get("items").At(0).Get("checkStatus").string_or(""), "orphaned");
  // There is no period left to compare an orphaned check with, so no month can be called moved.
  EXPECT_EQ(Text(orphaned.body.Get("items").At(0).Get("movedMonths")), "[]");
  Exec("UPDATE flextime_agreement SET period_months = 3 WHERE employee_id = '" + own_.id + "'");
  // Putting the old length back clears the status at once: it is derived when read and not stored.
  EXPECT_EQ(ids_of(Get(own_, "/v1/flextime/period-checks?orphaned=true")), "0");
  EXPECT_EQ(Get(own_, "/v1/flextime/period-checks/" + q2->Id).body.Get("checkStatus").string_or(""), "checked");
}

TEST_F(FlextimeAPI, ChecksOfOneEmployeeFollowEachOther) {
  Agreement(own_.id, "2024-01-01", 3);
  const Context ctx = Context::Background();
  // Opened by hand because InTx commits before it returns, and here the transaction must stay open
  // while the second check starts.
  auto tx = pool_->Begin(ctx);
  ASSERT_TRUE(tx.ok());
  auto first = Answered(checkFlextimePeriod(server_->ReckoningStores(), ctx, server_->Q.WithTx(**tx), own_.id,
                                            "2024-01-01", office_.id));
  ASSERT_TRUE(first.ok()) << Brief(first);

  // Read by this thread while the other one still runs, hence atomic. The plain optional is read
  // only after the join.
  std::atomic<bool> done{false};
  std::optional<problem::OrProblem<apigen::FlextimePeriodCheck>> second;
  std::thread other([&] {
    second = Check(own_.id, "2024-01-01");
    done = true;
  });
  // The wait has to be seen before the commit; otherwise the two checks might never have
  // overlapped and the test would prove nothing. EXPECT is used up to the join, since leaving the
  // test with a joinable thread would end the process.
  EXPECT_TRUE(SomeoneWaitsForALock());
  EXPECT_FALSE(done.load());
  // The commit releases what the second check waits for. A false Error means success.
  EXPECT_FALSE((*tx)->Commit(ctx));
  other.join();
  ASSERT_TRUE(second && second->ok()) << (second ? Brief(*second) : "none");
  // The second check sees the committed first one and follows it. Had it not waited, both would
  // have been stored as current.
  EXPECT_EQ((*second)->SupersedesId, first->Id);
}

TEST_F(FlextimeAPI, TwoWithdrawalsOfOneDecision) {
  Agreement(own_.id, "2024-01-01", 3);
  auto checked = Check(own_.id, "2024-01-01");
  ASSERT_TRUE(checked.ok()) << Brief(checked);
  // With no hours recorded there is debt enough for 50 minutes. A carry by agreement needs no
  // reason, unlike a lapse.
  auto decided = Decide(checked->Id, "carried_by_agreement", 50);
  ASSERT_TRUE(decided.ok()) << Brief(decided);

  const Context ctx = Context::Background();
  auto tx = pool_->Begin(ctx);
  ASSERT_TRUE(tx.ok());
  // The first withdrawal stays uncommitted while the second arrives over HTTP on the server's own
  // transaction.
  ASSERT_TRUE(
      withdrawFlextimeDisposition(server_->ReckoningStores(), ctx, server_->Q.WithTx(**tx), decided->Id).ok());
  Answer second;
  std::thread other([&] {
    second = Send(office_, "DELETE", "/v1/flextime/period-checks/" + decided->Id + "/disposition");
  });
  EXPECT_TRUE(SomeoneWaitsForALock());
  EXPECT_FALSE((*tx)->Commit(ctx));
  other.join();
  // After the wait the second call judges the check as it now stands, superseded, so it is refused
  // and does not store another successor.
  EXPECT_EQ(second.brief(), "409 a superseded flextime period check cannot be changed");
  // One check is left at the end of the chain of checked, decided and withdrawn.
  EXPECT_EQ(Scalar("SELECT count(*) FROM flextime_period_check WHERE superseded_by_id IS NULL"), "1");
}

// ---------------------------------------------------------------------------
// Guards of an employee save

TEST_F(FlextimeAPI, AnEditMayNotReCutAnEndedUncheckedPeriod) {
  // Moved past the end of June so that the half-year and the first two quarters have ended and are
  // due.
  SetNow(At("2024-07-15T10:00:00Z"));
  const std::string half_years = Agreement(own_.id, "2024-01-01", 6);
  const Staff other = Employee({}, "2023-01-01");
  const std::string quarters = Agreement(other.id, "2024-01-01", 3);
  // The agreement replaced inside one transaction, between the two guards.
  auto edit = [&](const std::string& employee, const std::string& agreement, const std::string& change) {
    return InTx<bool>([&](const dbx::Handle& q) -> problem::OrProblem<bool> {
      const Context ctx = Context::Background();
      Result<std::vector<std::string>> due = staff::flextimeDueWindows(server_->Staff.Rules, ctx, q, employee);
      if (!due.ok()) return problem::Internal(due.error());
      std::vector<dbx::Param> none;
      auto n = q.db().Exec(ctx, "UPDATE flextime_agreement SET " + change + " WHERE id = '" + agreement + "'", none);
      if (!n.ok()) return problem::Internal(n.error());
      // An error here leads to a rollback in InTx, so the update just made does not outlive the
      // refusal.
      if (Error err = staff::flextimeWindowsKept(server_->Staff.Rules, ctx, q, employee, *due)) {
        EXPECT_TRUE(Is(err, staff::ErrFlextimePeriodRecut)) << err.message();
        return problem::FromTagged(err);
      }
      return true;
    });
  };
  // Ending the agreement on 31 May would turn 1 January to 30 June into a shorter period, so the
  // due window is no longer found unchanged.
  EXPECT_EQ(Brief(edit(own_.id, half_years, "ends_on = '2024-05-31'")),
            "409 the flextime period 2024-01-01..2024-06-30 has ended and was never checked, so an edit may not "
            "re-cut it");
  // PostgreSQL writes true as "t"; the agreement is still open-ended, so the refused update was
  // undone.
  EXPECT_EQ(Scalar("SELECT ends_on IS NULL FROM flextime_agreement WHERE id = '" + half_years + "'"), "t");
  // A new cap changes the terms but not the first and last day of the window, which is all the
  // guard compares.
  EXPECT_EQ(Brief(edit(own_.id, half_years, "credit_cap_minutes = 300")), "ok");
  // Two lost by one edit: the first is named.
  EXPECT_EQ(Brief(edit(other.id, quarters, "period_months = 2")),
            "409 the flextime period 2024-01-01..2024-03-31 has ended and was never checked, so an edit may not "
            "re-cut it");
  // A checked period may be re-cut.
  ASSERT_TRUE(Check(own_.id, "2024-01-01").ok());
  // The very edit refused above now passes, because a checked period is no longer due and the
  // first guard does not list it.
  EXPECT_EQ(Brief(edit(own_.id, half_years, "ends_on = '2024-05-31'")), "ok");
  // Without due periods nothing is refused.
  EXPECT_FALSE(staff::flextimeWindowsKept(server_->Staff.Rules, Context::Background(), server_->Q, own_.id, {}));
}

}  // namespace
}  // namespace daze::frame::test
