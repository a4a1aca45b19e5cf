// The month-end model as tables of rows, the actions against steps that
// record what they are asked to do, and the loading of a month from the
// database (what each employee's facts hold, and a fixed number of queries).
#include "domains/reckoning/monthend/monthend.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../worktimestore/statements.h"

namespace daze::monthend {
namespace {

// ---------------------------------------------------------------------------
// Model

Settlement Closed(std::string id, std::string from, std::string to, Figures f = {}) {
  // The figures may be left out, so a table row that is only about dates and status stays short.
  // EndsOn is the last day covered, not the day after it: March ends on 2025-03-31.
  return {.ID = std::move(id), .StartsOn = std::move(from), .EndsOn = std::move(to), .Closed = true, .Figures = f};
}
// An open settlement is what the model calls a draft. Closed is not named here, so it keeps its
// default, and the "draft" results below depend on that default being false.
Settlement Open(std::string id, std::string from, std::string to, Figures f = {}) {
  return {.ID = std::move(id), .StartsOn = std::move(from), .EndsOn = std::move(to), .Figures = f};
}

// March 2025 judged on 10 April: three working days, all recorded.
Facts March(std::vector<Settlement> settlements = {}) {
  // The base the model and action tests start from, changed field by field where a case needs it.
  // It has no blocker of its own: the month has ended, no error or request is set, and each day
  // has a record. A blocker seen in a test therefore comes from what that test added.
  Facts f;
  f.StatementID = "st";
  f.EmployeeID = "emp";
  f.ReleaseStatus = "unreleased";
  // Dereferencing without a check is fine only because the literal is a valid first of a month.
  // MonthOf returns an error value for anything else, as the Months test shows.
  f.Month = *MonthOf("2025-03-01");
  f.Today = "2025-04-10";
  // The targets add up to 3 x 480 = 1440 and the recorded minutes to 500 + 0 + 480 = 980. The
  // middle day has no recorded time but a full absence of 480, which is what later appears as
  // lieu. Changing a number here moves the totals and the accrued figures expected further down.
  f.Days = {{.Date = "2025-03-03", .Kind = "arbeitszeit", .Recorded = 500, .Target = 480, .HasRecord = true},
            {.Date = "2025-03-04", .Kind = "zeitausgleich", .Target = 480, .Absence = 480, .HasRecord = true},
            {.Date = "2025-03-05", .Kind = "arbeitszeit", .Recorded = 480, .Target = 480, .HasRecord = true}};
  f.Settlements = std::move(settlements);
  return f;
}

// The valid rows cover a short and a leap February and the step back over a new year. The failing
// rows keep two errors apart: a real date that is not the first (2025-02-15), and text that is no
// date, either because the day does not exist (2025-02-30) or because the zero padding is missing
// (2025-2-1).
TEST(MonthEndModel, Months) {
  struct Case {
    const char* first;
    const char* want;
  } cases[] = {
      {"2025-02-01", "2025-02-01..2025-02-28 previous 2025-01-01..2025-01-31"},
      {"2024-02-01", "2024-02-01..2024-02-29 previous 2024-01-01..2024-01-31"},
      {"2025-03-01", "2025-03-01..2025-03-31 previous 2025-02-01..2025-02-28"},
      {"2025-01-01", "2025-01-01..2025-01-31 previous 2024-12-01..2024-12-31"},
      {"2025-02-15", "month 2025-02-15 does not start on the first"},
      {"2025-02-30", "month \"2025-02-30\" is not a date in YYYY-MM-DD form"},
      {"2025-2-1", "month \"2025-2-1\" is not a date in YYYY-MM-DD form"},
  };
  for (const Case& c : cases) {
    auto m = MonthOf(c.first);
    // Success and failure are folded into one string, so a single column of the table can hold
    // either the two ranges or the error text.
    const std::string got =
        m.ok() ? fmt::format("{}..{} previous {}..{}", m->First, m->Last, m->Previous().First, m->Previous().Last)
               : m.error().message();
    EXPECT_EQ(got, c.want) << c.first;
  }
  const Month feb = *MonthOf("2025-02-01");
  // The last day belongs to the month, and the month has not ended while that day is still today.
  // Ended turns true on the day after, which is the border the "running" blocker depends on.
  EXPECT_TRUE(feb.Contains("2025-02-28"));
  EXPECT_FALSE(feb.Contains("2025-03-01"));
  EXPECT_FALSE(feb.Ended("2025-02-28"));
  EXPECT_TRUE(feb.Ended("2025-03-01"));
}

TEST(MonthEndModel, TheGoverningSettlementAndTheBlockers) {
  // The closing of 999 does not follow from the other figures (10 + 20 - 5 - 1 = 24). This test
  // compares status and ids, so the figures have no say in the outcome.
  const Figures q{.Opening = 10, .Earned = 20, .Payout = 5, .Lieu = 1, .Closing = 999};
  struct Case {
    const char* what;
    std::vector<Settlement> settlements;
    // A closed settlement governs when it covers the whole month, even as part of a quarter, but a
    // draft governs only when its dates are exactly the month's. A draft that overlaps in any
    // other way is "other_draft". Among later ones a closed settlement outranks a draft, so May is
    // named although the April draft comes first.
    std::string want;  // status, governing id, blocker, blocking id
  } cases[] = {
      {"nothing", {}, "proposal - - -"},
      {"a closed quarter covers it", {Closed("q1", "2025-01-01", "2025-03-31", q)}, "settled q1 - -"},
      {"its own draft wins over the quarter",
       {Closed("q1", "2025-01-01", "2025-03-31", q), Open("d", "2025-03-01", "2025-03-31")},
       "draft d - -"},
      {"a draft over two months", {Open("two", "2025-03-01", "2025-04-30")}, "proposal - other_draft two"},
      {"a draft over the two months before", {Open("two", "2025-02-01", "2025-03-31")}, "proposal - other_draft two"},
      {"a later closed one after a later draft",
       {Open("apr", "2025-04-01", "2025-04-30"), Closed("may", "2025-05-01", "2025-05-31")},
       "proposal - later_settled may"},
      {"only later drafts", {Open("apr", "2025-04-01", "2025-04-30"), Open("may", "2025-05-01", "2025-05-31")},
       "proposal - later_draft apr"},
      {"a closed month before ending on the month's eve", {Closed("feb", "2025-02-01", "2025-02-28")},
       "proposal - - -"},
      {"a closed settlement of only part of the month",
       {Closed("half", "2025-03-01", "2025-03-15")},
       "proposal - - -"},
  };
  for (const Case& c : cases) {
    Facts f = March(c.settlements);
    // For a proposal there is no governing settlement and s comes back with an empty ID. The dash
    // stands in for empty fields so that the joined text keeps four visible columns.
    auto [status, s] = f.Current();
    const std::string blocker = f.Blocker(), blocking = f.Blocking();
    EXPECT_EQ(fmt::format("{} {} {} {}", status, s.ID.empty() ? "-" : s.ID, blocker.empty() ? "-" : blocker,
                          blocking.empty() ? "-" : blocking),
              c.want)
        << c.what;
  }

  // The same draft spans both months: April sees it too.
  Facts april = March({Open("two", "2025-03-01", "2025-04-30")});
  // Only the month and today change. Today has to move past the end of April, or "running" would
  // hide the blocker under test.
  april.Month = *MonthOf("2025-04-01");
  april.Today = "2025-05-10";
  EXPECT_EQ(april.Blocker(), "other_draft");
  EXPECT_EQ(april.Blocking(), "two");

  // The blockers in their order: each case clears the one before.
  Facts f = March({Open("later", "2025-04-01", "2025-04-30")});
  // Without employment in the month before, an open January would not count and "previous_open"
  // could never show up in the sequence.
  f.PreviousEmployed = true;
  // Inserted at the front to keep the list in order of start date, January before April. The index
  // 0 used further down refers to this entry.
  f.Settlements.insert(f.Settlements.begin(), Open("jan", "2025-01-01", "2025-01-31"));
  // From here to the change of Today the remaining causes are set all at once. Each later step
  // removes one of them, so the next blocker appears only if it really ranks behind the one
  // removed.
  f.Failed = true;
  f.Requested = {"2025-03-06"};
  f.Days[2].HasRecord = false;
  // The last day of the month still counts as running, which hides all the other causes.
  f.Today = "2025-03-31";
  std::vector<std::string> order;
  order.push_back(f.Blocker());
  f.Today = "2025-04-01";
  order.push_back(f.Blocker());
  f.Failed = false;
  order.push_back(f.Blocker());
  f.Requested.clear();
  order.push_back(f.Blocker());
  f.Days[2].Holiday = true;  // a holiday owes no record
  order.push_back(f.Blocker());
  // Replacing the open January with a February closed up to the eve of March clears
  // "previous_open". The spanning draft is added in the same step, and it outranks the April draft
  // that is already in the list.
  f.Settlements[0] = Closed("feb", "2025-02-01", "2025-02-28");
  f.Settlements.push_back(Open("spans", "2025-03-20", "2025-04-05"));
  order.push_back(f.Blocker());
  // The spanning draft was added last, so the first pop removes it and uncovers the April draft.
  // The second pop removes that one and leaves no blocker. The empty last entry is why the
  // expected text ends in a space.
  f.Settlements.pop_back();
  order.push_back(f.Blocker());
  f.Settlements.pop_back();
  order.push_back(f.Blocker());
  EXPECT_EQ(fmt::format("{}", fmt::join(order, " ")),
            "running error requests missing_days previous_open other_draft later_draft ");

  // A settled month whose statement fails shows only the error.
  Facts failed = March({Closed("mar", "2025-03-01", "2025-03-31"), Open("apr", "2025-04-01", "2025-04-30")});
  // With the error set the blocker is "error" even for a settled month. Once it is cleared,
  // neither the open request nor the April draft blocks, because a settled month has nothing left
  // to close.
  failed.Failed = true;
  failed.Requested = {"2025-03-06"};
  EXPECT_EQ(failed.Blocker(), "error");
  failed.Failed = false;
  EXPECT_EQ(failed.Blocker(), "");
  EXPECT_EQ(failed.Blocking(), "apr");  // named although nothing blocks

  EXPECT_EQ(Reason("missing_days"), "working days in this month have no record");
  // An unknown code gives an empty text rather than an error, so a caller can't tell it from "no
  // reason" by the result alone.
  EXPECT_EQ(Reason("nothing"), "");
}

// The month before counts as open only if the employee was employed then and some earlier
// settlement exists. After that, the one with the latest end decides: it must be closed and reach
// the eve, 2025-02-28. In the last row the older open January is therefore ignored, because the
// closed quarter ends later.
TEST(MonthEndModel, ThePreviousMonth) {
  struct Case {
    const char* what;
    bool employed;
    std::vector<Settlement> settlements;
    bool want;
  } cases[] = {
      {"no settlement before", true, {}, false},
      {"not employed the month before", false, {Open("jan", "2025-01-01", "2025-01-31")}, false},
      {"the last one open", true, {Closed("jan", "2025-01-01", "2025-01-31"), Open("feb", "2025-02-01", "2025-02-28")},
       true},
      {"closed up to the eve", true, {Closed("feb", "2025-02-01", "2025-02-28")}, false},
      {"closed short of the eve", true, {Closed("feb", "2025-02-01", "2025-02-27")}, true},
      {"the latest end decides", true,
       {Closed("q4", "2024-10-01", "2025-02-28"), Open("jan", "2025-01-01", "2025-01-31")}, false},
  };
  for (const Case& c : cases) {
    Facts f = March(c.settlements);
    // March() leaves this flag alone, so it is set for each row; the second row shows that an open
    // January alone is not enough.
    f.PreviousEmployed = c.employed;
    EXPECT_EQ(f.previousOpen(), c.want) << c.what;
  }
}

TEST(MonthEndModel, CountedDaysAndBalances) {
  Facts f = March();
  // The closing is deliberately 30 above 100 + 500 - 0 - 0 = 600. That surplus makes visible, in
  // the running month below, that it is carried over and not dropped.
  f.Account = {.Opening = 100, .Earned = 500, .Payout = 0, .Lieu = 0, .Closing = 630};
  // Ended: every day counts and the statement's figures stand.
  EXPECT_EQ(f.Totals(), (std::pair<int64_t, int64_t>{1440, 980}));
  // Earned is recorded minus target, 980 - 1440 = -460, and lieu is the 480 minutes of absence on
  // the "zeitausgleich" day. The pair from Totals is the other way round: target first, then
  // recorded.
  EXPECT_EQ(f.accrued(), (std::pair<int64_t, int64_t>{-460, 480}));
  Balance b = f.Balance();
  EXPECT_EQ(b.Status, "proposal");
  EXPECT_EQ(b.SettlementID, "");
  // The balance is a set of figures with a status and an id added. The cast compares just the
  // figures, which for an ended month are the statement's own and not the accrued ones.
  EXPECT_EQ(static_cast<const Figures&>(b), f.Account);

  // On the month's last day it still runs: today is not counted, and the
  // proposal takes the accrued figures, keeping what the closing holds
  // beyond the statement's own balance.
  f.Days = {{.Date = "2025-03-30", .Kind = "arbeitszeit", .Recorded = 680, .Target = 480, .HasRecord = true},
            {.Date = "2025-03-31", .Kind = "arbeitszeit", .Recorded = 0, .Target = 480}};
  // Only 30 March counts now: target 480 and recorded 680, so 200 earned. The closing is 100 + 200
  // = 300 plus the surplus of 30, which gives 330. The unfinished day would otherwise pull the
  // balance down by its full target of 480.
  f.Today = "2025-03-31";
  EXPECT_EQ(f.Blocker(), "running");
  EXPECT_TRUE(f.Missing().empty());
  EXPECT_EQ(f.Totals(), (std::pair<int64_t, int64_t>{480, 680}));
  b = f.Balance();
  EXPECT_EQ(b.Earned, 200);
  EXPECT_EQ(b.Lieu, 0);
  EXPECT_EQ(b.Closing, 330);
  // One day later the 31st is in the past and still has no record, so it turns from "not counted
  // yet" into missing.
  f.Today = "2025-04-01";
  EXPECT_EQ(f.Missing(), std::vector<std::string>{"2025-03-31"});

  // A draft's stored closing is never used; a closed settlement's is.
  const Figures stored{.Opening = 100, .Earned = 60, .Payout = 30, .Lieu = 10, .Closing = 7};
  // The draft's closing is worked out again as 100 + 60 - 30 - 10 = 120. The closed settlement
  // returns its stored 7, wrong sum or not, because a closed figure is final until it is reopened.
  b = March({Open("d", "2025-03-01", "2025-03-31", stored)}).Balance();
  EXPECT_EQ(fmt::format("{} {} {} {}", b.Status, b.SettlementID, b.Earned, b.Closing), "draft d 60 120");
  b = March({Closed("c", "2025-03-01", "2025-03-31", stored)}).Balance();
  EXPECT_EQ(fmt::format("{} {} {} {}", b.Status, b.SettlementID, b.Earned, b.Closing), "settled c 60 7");
}

TEST(MonthEndModel, DoneReopenablePlanAndDrafts) {
  // Checked, not stale and without excess, so a settled month has nothing more to do for it. A
  // month still to be settled gets a check all the same, since settling comes with a new one.
  const Period checked{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true};
  struct Case {
    const char* what;
    std::vector<Settlement> settlements;
    const char* release;
    std::optional<Period> period;
    // Done needs three things together: settled, released, and a period that is checked, current
    // and without an undecided excess. Two rows are not done although their plan is empty: after a
    // "changed" release and with an undecided excess of 30. An empty plan must not be read as
    // done.
    std::string want;  // done reopenable plan(settle draft check)
  } cases[] = {
      {"a proposal", {}, "unreleased", std::nullopt, "false false settle - -"},
      {"its own draft", {Open("d", "2025-03-01", "2025-03-31")}, "unreleased", checked, "false false settle d check"},
      {"settled and released", {Closed("c", "2025-03-01", "2025-03-31")}, "released", std::nullopt,
       "true true - - -"},
      {"settled, statement changed since", {Closed("c", "2025-03-01", "2025-03-31")}, "changed", std::nullopt,
       "false true - - -"},
      {"settled, check stale", {Closed("c", "2025-03-01", "2025-03-31")}, "released",
       Period{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true, .Stale = true}, "false true - - check"},
      {"settled, never checked", {Closed("c", "2025-03-01", "2025-03-31")}, "released",
       Period{.StartsOn = "2025-01-01"}, "false true - - check"},
      {"settled, checked with an undecided excess", {Closed("c", "2025-03-01", "2025-03-31")}, "released",
       Period{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true, .Excess = 30}, "false true - - -"},
      {"settled, decided", {Closed("c", "2025-03-01", "2025-03-31")}, "released",
       Period{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true, .Decided = true, .Excess = 30},
       "true true - - -"},
      {"a later draft stops a reopen",
       {Closed("c", "2025-03-01", "2025-03-31"), Open("apr", "2025-04-01", "2025-04-30")}, "released", checked,
       "true false - - -"},
  };
  for (const Case& c : cases) {
    Facts f = March(c.settlements);
    f.ReleaseStatus = c.release;
    // The flag and the status text are separate fields, so the test has to keep them in agreement
    // itself.
    f.Released = f.ReleaseStatus == "released";
    f.Period = c.period;
    const Plan p = f.Plan();
    EXPECT_EQ(fmt::format("{} {} {} {} {}", f.Done(), f.Reopenable(), p.Settle ? "settle" : "-",
                          p.Draft.empty() ? "-" : p.Draft, p.Check ? "check" : "-"),
              c.want)
        << c.what;
  }

  DraftState st{.ID = "d",
                .Current = {.Opening = 100, .Earned = 660, .Payout = 20, .Lieu = 30},
                .Prefilled = {.Earned = 600, .Lieu = 30},
                .Fresh = {.Earned = 700, .Lieu = 45},
                .HasFacts = true};
  // Changes made by hand are kept on top of the fresh records: earned is 700 + (660 - 600) = 760,
  // and lieu is 45 + (30 - 30) = 45. Opening and payout stay as in the draft. The closing follows
  // as 100 + 760 - 20 - 45 = 795.
  Figures fig = st.Figures(std::nullopt);
  EXPECT_EQ(fmt::format("{} {} {} {} {}", fig.Opening, fig.Earned, fig.Payout, fig.Lieu, fig.Closing),
            "100 760 20 45 795");
  // A given payout replaces the stored 20; nullopt above leaves it in place.
  EXPECT_EQ(st.Figures(50).Payout, 50);
  // Without facts there is no prefilled value to compare with, so no change by hand can be told
  // apart and the fresh figures are taken as they are.
  st.HasFacts = false;
  fig = st.Figures(std::nullopt);
  EXPECT_EQ(fmt::format("{} {}", fig.Earned, fig.Lieu), "700 45");

  // A listing shows the draft as a close would store it now.
  Facts f = March({Open("d", "2025-03-01", "2025-03-31", st.Current), Open("x", "2025-04-01", "2025-04-30")});
  st.HasFacts = true;
  // Only the settlement with the matching id is rewritten; the April draft keeps its zeros. The
  // balance reads the same settlement, so it shows 795 as well.
  f.Refresh("d", st);
  EXPECT_EQ(f.Settlements[0].Figures.Earned, 760);
  EXPECT_EQ(f.Settlements[0].Figures.Closing, 795);
  EXPECT_EQ(f.Settlements[1].Figures.Earned, 0);
  EXPECT_EQ(f.Balance().Closing, 795);
}

TEST(MonthEndModel, RefusalsAreErrorValues) {
  const Error wrapped = Wrap(Conflict("a later month is already settled"), "month-end");
  // As looks through the wrapping, so a caller can add context and the kind of refusal survives.
  // The detail stays free of the "month-end" prefix. An ordinary error gives a null pointer, hence
  // the check before use.
  const Refusal* r = As<Refusal>(wrapped);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r, (Refusal{.Conflict = true, .Detail = "a later month is already settled"}));
  EXPECT_EQ(r->Error(), "a later month is already settled");
  EXPECT_EQ(Forbidden("x").message(), "x");
  EXPECT_FALSE(As<Refusal>(Invalid("y"))->Conflict);
  EXPECT_EQ(As<Refusal>(Error::New("plain")), nullptr);
}

// ---------------------------------------------------------------------------
// Actions

// Steps that write nothing: every call is noted, and the answers are set by
// the test.
class Recorder : public Steps {
 public:
  // A call is listed even when it is the one that fails, so the list shows how far an action got.
  std::vector<std::string> calls;
  // Returned for whatever id is asked for. The id that was requested can be seen in the calls, not
  // in the answer.
  DraftState draft;
  // The type is written with its namespace because the method Check below hides the plain name
  // inside this class.
  monthend::Check check{.ID = "new-check"};
  // Compared with the start of the noted text, so "Settle" matches "Settle created". An empty
  // value means that no step fails.
  std::string fail;  // the step that fails
  Error failure = Error::New("step failed");

  std::string Calls() const { return fmt::format("{}", fmt::join(calls, "; ")); }

  Result<monthend::Check> Check(const Context&, const Facts&) override {
    if (Error err = note("Check")) return err;
    return check;
  }
  Result<std::string> CreateDraft(const Context&, const Facts&, const Figures& f) override {
    // The four figures appear as opening/earned/payout/lieu. The closing is not noted, so these
    // tests say nothing about what is passed for it.
    if (Error err = note(fmt::format("CreateDraft {}/{}/{}/{}", f.Opening, f.Earned, f.Payout, f.Lieu))) return err;
    return std::string("created");
  }
  Error Dispose(const Context&, const monthend::Check& c, std::string_view disposition, int64_t minutes,
                const std::optional<std::string>& reason) override {
    return note(fmt::format("Dispose {} {} {} {}", c.ID, disposition, minutes, reason.value_or("-")));
  }
  Result<DraftState> Draft(const Context&, const std::string& id) override {
    if (Error err = note("Draft " + id)) return err;
    return draft;
  }
  Error Release(const Context&, const std::string& id) override { return note("Release " + id); }
  Error Settle(const Context&, const std::string& id) override { return note("Settle " + id); }
  Error Supersede(const Context&, const std::string& id) override { return note("Supersede " + id); }
  Error UpdateDraft(const Context&, const std::string& id, const Figures& f) override {
    return note(fmt::format("UpdateDraft {} {}/{}/{}/{}", id, f.Opening, f.Earned, f.Payout, f.Lieu));
  }

 private:
  Error note(std::string call) {
    // Decided before the text is moved into the list, because afterwards the string can no longer
    // be relied on.
    const bool failing = !fail.empty() && call.starts_with(fail);
    calls.push_back(std::move(call));
    return failing ? failure : Error();
  }
};

// "ok", or the refusal as "<kind> <detail>", or the error's text.
std::string Outcome(const Error& err) {
  if (!err) return "ok";
  // Forbidden is looked at before Conflict, and a refusal with neither flag counts as 400. Other
  // errors give their bare text without a number, so the tables can tell the two apart.
  if (const Refusal* r = As<Refusal>(err)) {
    return fmt::format("{} {}", r->Forbidden ? 403 : r->Conflict ? 409 : 400, r->Detail);
  }
  return err.message();
}

TEST(MonthEndActions, CloseRefusesBeforeAnyStep) {
  // The excess of 90 is the upper limit for a payout: 120 is refused here, while 60 goes through
  // in the next test.
  const Period excess90{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true, .Excess = 90};
  const Period nothing{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true};
  const std::vector<Settlement> settled{Closed("mar", "2025-03-01", "2025-03-31")};
  struct Case {
    const char* what;
    std::vector<Settlement> settlements;
    std::optional<Period> period;
    int64_t payout;
    const char* disposition;
    // Whether the caller has a linked employee. It matters as soon as a check or a decision is
    // due, and is refused up front so that a month is not settled and released first and then
    // stuck at the period.
    bool linked;
    std::string today, want;
  } cases[] = {
      {"a running month", {}, std::nullopt, 0, "", true, "2025-03-31", "409 the month has not ended yet"},
      {"a negative payout", {}, excess90, -1, "", true, "", "400 payoutMinutes must not be negative"},
      {"a payout above the excess", {}, excess90, 120, "", true, "", "400 the payout is larger than the excess"},
      {"a payout without excess", {}, nothing, 60, "", true, "",
       "400 a payout needs an excess of the averaging period ending in the month"},
      {"a payout without period", {}, std::nullopt, 60, "", true, "",
       "400 a payout needs an excess of the averaging period ending in the month"},
      {"a payout on a settled month", settled, excess90, 60, "", true, "",
       "409 the month is closed; reopen it to pay out"},
      {"a payout and a decision", {}, excess90, 60, "lapsed", true, "", "400 an excess is either paid out or decided"},
      {"the payout decision", {}, excess90, 0, "payout", true, "", "400 an excess is paid out through payoutMinutes"},
      {"an unknown decision", {}, excess90, 0, "forgiven", true, "", "400 unknown disposition \"forgiven\""},
      {"a decision without period", {}, std::nullopt, 0, "lapsed", true, "",
       "409 the averaging period has nothing left to decide"},
      {"a decision on a settled, checked period without excess", settled, nothing, 0, "carried_by_agreement", true,
       "", "409 the averaging period has nothing left to decide"},
      {"a check without a linked employee", {}, nothing, 0, "", false, "",
       "403 the averaging period needs a principal with a linked employee"},
      {"a decision without a linked employee", settled, excess90, 0, "lapsed", false, "",
       "403 the averaging period needs a principal with a linked employee"},
  };
  for (const Case& c : cases) {
    Facts f = March(c.settlements);
    f.Period = c.period;
    // An empty column keeps 10 April from March(), when the month has ended.
    if (!c.today.empty()) f.Today = c.today;
    Recorder steps;
    EXPECT_EQ(Outcome(Close(Context::Background(), c.payout, c.disposition, "why", c.linked, steps, f)), c.want)
        << c.what;
    // This is the real point of the table: a refusal known from the facts must leave nothing half
    // done.
    EXPECT_EQ(steps.Calls(), "") << c.what;
  }
}

TEST(MonthEndActions, CloseRunsItsStepsInOrder) {
  const Period excess90{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true, .Excess = 90};
  struct Case {
    const char* what;
    std::vector<Settlement> settlements;
    std::optional<Period> period;
    int64_t payout;
    const char* disposition;
    bool linked;
    // What the Check step answers. A decision in the same close is judged by this new result and
    // not by the loaded period: with 90 loaded and 75 found, Dispose gets 75. If the new check has
    // nothing undecided, the 409 comes after settling and releasing, and those steps stand.
    monthend::Check checked;
    std::string want;
  } cases[] = {
      {"no period: a new draft from the statement", {}, std::nullopt, 0, "", false, {},
       "ok: CreateDraft 0/0/0/0; Settle created; Release st"},
      {"its own draft unchanged", {Open("d", "2025-03-01", "2025-03-31", {.Earned = 600})}, std::nullopt, 0, "", true,
       {}, "ok: Draft d; Settle d; Release st"},
      {"a payout travels in the new draft", {}, excess90, 60, "", true, {.ID = "k", .Excess = 90},
       "ok: CreateDraft 0/0/60/0; Settle created; Release st; Check"},
      {"a settled month only releases", {Closed("c", "2025-03-01", "2025-03-31")}, excess90, 0, "", false, {},
       "ok: Release st"},
      {"a settled month with a stale check", {Closed("c", "2025-03-01", "2025-03-31")},
       Period{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true, .Stale = true}, 0, "", true,
       {.ID = "k", .OverDebit = 40}, "ok: Release st; Check"},
      {"a decision on the new check", {}, excess90, 0, "lapsed", true, {.ID = "k", .Excess = 75},
       "ok: CreateDraft 0/0/0/0; Settle created; Release st; Check; Dispose k lapsed 75 why"},
      {"a decision on a settled month's current check", {Closed("c", "2025-03-01", "2025-03-31")},
       Period{.StartsOn = "2025-01-01", .CheckID = "cur", .Checked = true, .OverDebit = 20}, 0, "carried_by_agreement",
       true, {}, "ok: Release st; Dispose cur carried_by_agreement 20 why"},
      {"the new check finds nothing to decide", {}, excess90, 0, "lapsed", true, {.ID = "k"},
       "409 the averaging period has nothing left to decide: CreateDraft 0/0/0/0; Settle created; Release st; "
       "Check"},
      {"the new check is decided already", {}, excess90, 0, "lapsed", true, {.ID = "k", .Decided = true, .Excess = 90},
       "409 the averaging period has nothing left to decide: CreateDraft 0/0/0/0; Settle created; Release st; "
       "Check"},
  };
  for (const Case& c : cases) {
    Facts f = March(c.settlements);
    f.Period = c.period;
    Recorder steps;
    steps.check = c.checked;
    // Current, prefilled and fresh are equal, so the draft is settled without an UpdateDraft. In
    // the rows without a draft the zeros come from the empty Account, since an ended month takes
    // the statement's figures and not the accrued -460 and 480.
    steps.draft = {.ID = "d", .Current = {.Earned = 600}, .Prefilled = {.Earned = 600}, .Fresh = {.Earned = 600},
                   .HasFacts = true};
    const Error err = Close(Context::Background(), c.payout, c.disposition, "why", c.linked, steps, f);
    EXPECT_EQ(Outcome(err) + ": " + steps.Calls(), c.want) << c.what;
  }
}

TEST(MonthEndActions, TheDraftAClosesSettles) {
  Facts f = March({Open("d", "2025-03-01", "2025-03-31", {.Opening = 5, .Earned = 700})});
  f.Period = Period{.StartsOn = "2025-01-01", .CheckID = "c", .Checked = true, .Excess = 90};
  Recorder steps;
  // Edited by hand from 600 to 700; the records now give 650.
  steps.draft = {.ID = "d", .Current = {.Opening = 5, .Earned = 700}, .Prefilled = {.Earned = 600},
                 .Fresh = {.Earned = 650}, .HasFacts = true};
  // The change by hand is 700 - 600 = 100 and is added to the fresh 650, so 750 is written before
  // settling. The update has to come first, or the month would be closed with the outdated 700.
  EXPECT_EQ(Outcome(Close(Context::Background(), 0, "", std::nullopt, true, steps, f)), "ok");
  EXPECT_EQ(steps.Calls(), "Draft d; UpdateDraft d 5/750/0/0; Settle d; Release st; Check");

  // A payout alone changes the draft too; the same payout again does not.
  steps = Recorder();
  steps.draft = {.ID = "d", .Current = {.Earned = 600}, .Prefilled = {.Earned = 600}, .Fresh = {.Earned = 600},
                 .HasFacts = true};
  // Called directly to see the draft step without the rest of a close. The noted figures come from
  // the Draft step's answer: the facts still hold 5 and 700, but 0 and 600 are written.
  auto id = draftFor(Context::Background(), "d", 45, steps, f);
  EXPECT_EQ(*id, "d");
  EXPECT_EQ(steps.Calls(), "Draft d; UpdateDraft d 0/600/45/0");
  steps.calls.clear();
  // With the payout already stored the figures no longer differ, so the draft is read but not
  // written again.
  steps.draft.Current.Payout = 45;
  EXPECT_EQ(*draftFor(Context::Background(), "d", 45, steps, f), "d");
  EXPECT_EQ(*draftFor(Context::Background(), "d", 0, steps, f), "d");  // no payout keeps the stored one
  EXPECT_EQ(steps.Calls(), "Draft d; Draft d");

  // A failing step ends the action with its error, unchanged.
  steps = Recorder();
  // The failure strikes after the draft was created, so the list must end at "Settle created" with
  // no Release. A month that was not settled must not be released.
  steps.fail = "Settle";
  const Error err = Close(Context::Background(), 0, "", std::nullopt, true, steps, March());
  EXPECT_EQ(err, steps.failure);
  EXPECT_EQ(steps.Calls(), "CreateDraft 0/0/0/0; Settle created");
}

TEST(MonthEndActions, ReopenAndAdjust) {
  struct Case {
    const char* what;
    std::vector<Settlement> settlements;
    // Both columns hold the outcome, a colon and the steps taken. Reopening an unsettled month
    // succeeds without a step, and adjusting returns the existing draft or creates one. For the
    // running month the new draft has the accrued figures, -460 earned and 480 lieu. A closed
    // quarter is superseded as a whole, not just its March.
    std::string today, reopen, adjust;
  } cases[] = {
      {"not settled", {}, "", "ok: ", "created: CreateDraft 0/0/0/0"},
      {"a running month may be adjusted", {}, "2025-03-20", "ok: ", "created: CreateDraft 0/-460/0/480"},
      {"its own draft", {Open("d", "2025-03-01", "2025-03-31")}, "", "ok: ", "d: "},
      {"settled", {Closed("c", "2025-03-01", "2025-03-31")}, "", "ok: Supersede c",
       "409 the month is closed; reopen it first: "},
      {"settled with the quarter", {Closed("q", "2025-01-01", "2025-03-31")}, "", "ok: Supersede q",
       "409 the month is closed; reopen it first: "},
      {"a later month settled", {Closed("c", "2025-03-01", "2025-03-31"), Closed("a", "2025-04-01", "2025-04-30")}, "",
       "409 a later month is already settled: ", "409 the month is closed; reopen it first: "},
      {"a later draft", {Closed("c", "2025-03-01", "2025-03-31"), Open("a", "2025-04-01", "2025-04-30")}, "",
       "409 a later month has a settlement draft: ", "409 the month is closed; reopen it first: "},
      {"a draft spanning two months", {Open("two", "2025-03-01", "2025-04-30")}, "", "ok: ",
       "409 a settlement draft spans this and other months: "},
      {"a proposal before a later draft", {Open("a", "2025-04-01", "2025-04-30")}, "", "ok: ",
       "409 a later month has a settlement draft: "},
  };
  for (const Case& c : cases) {
    Facts f = March(c.settlements);
    if (!c.today.empty()) f.Today = c.today;
    Recorder steps;
    const std::string reopened = Outcome(Reopen(Context::Background(), steps, f));
    EXPECT_EQ(reopened + ": " + steps.Calls(), c.reopen) << c.what;
    // The recorder is shared by both actions, so it is emptied to keep the steps of Reopen out of
    // the Adjust column. Nothing was written, so Adjust still sees the month as settled.
    steps.calls.clear();
    auto id = Adjust(Context::Background(), steps, f);
    EXPECT_EQ((id.ok() ? *id : Outcome(id.error())) + ": " + steps.Calls(), c.adjust) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Loading

class MonthEndLoad : public querytest::StatementsTest {
 protected:
  // A statement of the month with the figures and an error; its id.
  std::string Statement(const std::string& employee, std::string_view month, std::optional<std::string> error = {}) {
    worktimestore::sql::UpsertWorktimeStatementParams p = Month(employee, month);
    p.Error = std::move(error);
    p.OvertimeOpeningMinutes = 100;
    p.OvertimeEarnedMinutes = 20;
    p.OvertimeCorrectionMinutes = 7;
    // 127 is 100 + 20 + 7: the correction is part of the closing but not of the earned minutes.
    // The loading test relies on it being reported separately.
    p.OvertimeClosingMinutes = 127;
    p.FlextimePeriodStartsOn = D("2025-01-01");
    p.FlextimePeriodEndsOn = D("2025-03-31");
    p.FlextimePeriodMonths = 3;
    p.FlextimeCreditCapMinutes = 600;
    p.FlextimeDebitCapMinutes = 300;
    return UpsertMonth(p);
  }
  void StatementDay(const std::string& statement, std::string_view day, std::string_view kind, int64_t target) {
    // The rows go in as a JSON array, here with one element. The doubled braces are format's way
    // of writing a single one.
    Error err = storeQ().InsertWorktimeStatementDays(
        ctx_, fmt::format(R"([{{"id":"{}","worktime_statement_id":"{}","day":"{}","kind":"{}","target_minutes":{},)"
                          R"("recorded_minutes":300,"break_minutes":0,"is_holiday":false,"excluded_minutes":0,)"
                          R"("azg_violations":""}}])",
                          ids::New(), statement, day, kind, target));
    // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on
    // and may report further failures.
    ASSERT_FALSE(err) << err.message();
  }
  void Settlement(const std::string& employee, std::string_view from, std::string_view to, std::string_view status) {
    // Opening 1 and earned 2 are fixed, and the 2 is checked again after loading.
    Exec(fmt::format("INSERT INTO time_settlement (id, employee_id, period_start, period_end, status, "
                     "opening_balance_minutes, earned_minutes, created_at, updated_at) VALUES ('{}', '{}', '{}', "
                     "'{}', '{}', 1, 2, now(), now())",
                     ids::New(), employee, from, to, status));
  }
  Result<std::vector<Facts>> Load(const std::optional<std::string>& employee, dbx::DBTX* on = nullptr) {
    // Today is passed in as a fixed moment, nine hours into 10 March 2025, so the results don't
    // depend on the day the tests run.
    return monthend::Load(ctx_, on ? dbx::Handle(*on) : q(), *MonthOf("2025-03-01"), employee,
                          SysTime(D("2025-03-10")) + std::chrono::hours(9));
  }
};

TEST_F(MonthEndLoad, WhatEachEmployeeGets) {
  // Before any statement exists the load succeeds with an empty list; no data is not an error.
  auto none = Load(std::nullopt);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  const std::string anna = NewEmployee("Huber", "Anna"), bert = NewEmployee("Adler", "Bert");
  const std::string only_days = NewEmployee("Zeller");
  // An empty error text is stored on purpose, to show that it counts the same as no error. The
  // February statement below is what makes Anna employed in the month before; Bert has none.
  const std::string a = Statement(anna, "2025-03-01", "");
  Statement(anna, "2025-02-01");
  const std::string b = Statement(bert, "2025-03-01", "no holidays");
  // Inserted with the 4th before the 3rd, so the expected order by date can't come from the order
  // of insertion.
  StatementDay(a, "2025-03-04", "arbeitszeit", 480);
  StatementDay(a, "2025-03-03", "zeitausgleich", 0);
  StatementDay(b, "2025-03-03", "arbeitszeit", 480);
  NewTimeDay(anna, "2025-03-03");
  // Of the four requests and approvals around here only this one may show up: the others are
  // approved, deleted or in April.
  NewTimeDay(anna, "2025-03-05", "urlaub", "requested");
  NewTimeDay(anna, "2025-03-06", "urlaub", "approved");
  const std::string gone = NewTimeDay(anna, "2025-03-07", "urlaub", "requested");
  Exec("UPDATE time_day SET deleted_at = now() WHERE id = '" + gone + "'");
  NewTimeDay(anna, "2025-04-01", "urlaub", "requested");  // next month
  NewTimeDay(only_days, "2025-03-05", "urlaub", "requested");
  Settlement(anna, "2024-01-01", "2024-12-31", "closed");
  // A superseded settlement must not be loaded, or it could still seem to cover January and
  // February. The closed one from 2024 and the later April draft are both needed for judging the
  // neighbouring months.
  Settlement(anna, "2025-01-01", "2025-02-28", "superseded");
  Settlement(anna, "2025-04-01", "2025-04-30", "draft");
  Settlement(only_days, "2025-03-01", "2025-03-31", "draft");

  auto all = Load(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().message();
  // An ASSERT, because the lines below index both entries. The third employee has a request and a
  // draft in March, but without a statement nothing is returned for her.
  ASSERT_EQ(all->size(), 2u);  // no statement, no row
  const Facts& first = (*all)[0];
  EXPECT_EQ(first.EmployeeName, "Bert Adler");  // ordered by last name
  EXPECT_TRUE(first.Failed);
  EXPECT_EQ(first.Error, "no holidays");
  EXPECT_FALSE(first.PreviousEmployed);
  const Facts& f = (*all)[1];
  EXPECT_EQ(f.StatementID, a);
  EXPECT_FALSE(f.Failed);  // an empty error is none
  EXPECT_EQ(f.ReleaseStatus, "unreleased");
  EXPECT_FALSE(f.Released);
  EXPECT_EQ(f.Correction, 7);
  EXPECT_EQ(f.CreditCap, 600);
  EXPECT_EQ(f.DebitCap, 300);
  EXPECT_EQ(f.Account, (Figures{.Opening = 100, .Earned = 20, .Closing = 127}));
  EXPECT_EQ(f.Today, "2025-03-10");
  EXPECT_EQ(f.Month.Last, "2025-03-31");
  // The days come from the statement and not from the time records, so the records on the 5th and
  // 6th add no entries. A time record only decides whether HasRecord is set.
  ASSERT_EQ(f.Days.size(), 2u);
  EXPECT_EQ(fmt::format("{} {} {} {}", f.Days[0].Date, f.Days[0].Kind, f.Days[0].Target, f.Days[0].HasRecord),
            "2025-03-03 zeitausgleich 0 true");
  EXPECT_EQ(fmt::format("{} {}", f.Days[1].Date, f.Days[1].HasRecord), "2025-03-04 false");
  EXPECT_EQ(f.Requested, std::vector<std::string>{"2025-03-05"});
  ASSERT_EQ(f.Settlements.size(), 2u);
  EXPECT_EQ(fmt::format("{}..{} {} {}", f.Settlements[0].StartsOn, f.Settlements[0].EndsOn, f.Settlements[0].Closed,
                        f.Settlements[0].Figures.Earned),
            "2024-01-01..2024-12-31 true 2");
  EXPECT_EQ(fmt::format("{} {}", f.Settlements[1].StartsOn, f.Settlements[1].Closed), "2025-04-01 false");
  EXPECT_TRUE(f.PreviousEmployed);
  EXPECT_FALSE(f.Period.has_value());

  auto one = Load(anna);
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE((*one)[0].PreviousEmployed);
  EXPECT_EQ((*one)[0].Settlements.size(), 2u);

  // Built by hand to get past the check in MonthOf. Load has to report the malformed date itself
  // instead of returning an empty list.
  auto bad = monthend::Load(ctx_, q(), monthend::Month{.First = "2025-3-1"}, std::nullopt, SysTime{});
  EXPECT_FALSE(bad.ok());
}

TEST_F(MonthEndLoad, FiveQueriesWhateverTheNumberOfEmployees) {
  for (int n : {1, 4}) {
    // Counts what is already stored, so the second round tops up from one employee to four and
    // does not add four more.
    while (std::stoi(Scalar("SELECT count(*) FROM worktime_statement WHERE month = '2025-03-01'")) < n) {
      const std::string e = NewEmployee("Huber");
      const std::string st = Statement(e, "2025-03-01");
      StatementDay(st, "2025-03-03", "arbeitszeit", 480);
      Statement(e, "2025-02-01");
      Settlement(e, "2025-01-01", "2025-01-31", "closed");
      NewTimeDay(e, "2025-03-05", "urlaub", "requested");
    }
    // Created after the rows are in place and anew in each round, so the count covers the load
    // alone.
    dbtest::Counting counting(*pool_);
    auto loaded = Load(std::nullopt, &counting);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded->size(), static_cast<size_t>(n));
    // The same number for one and for four employees shows that no query runs per employee. A
    // query added to Load on purpose means changing this number.
    EXPECT_EQ(counting.count, 5) << n;
    // Fewer queries must not mix people up: with four employees each still gets one day and one
    // request, not four.
    for (const Facts& f : *loaded) {
      EXPECT_EQ(f.Days.size(), 1u);
      EXPECT_EQ(f.Requested.size(), 1u);
      EXPECT_TRUE(f.PreviousEmployed);
    }
  }
}

}  // namespace
}  // namespace daze::monthend
