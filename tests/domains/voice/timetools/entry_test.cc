// The writing tools: block rules, the four tools with their answers and
// inverses, settled days, the day's version and the statement recompute in
// the same transaction.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "data/dbx/tx.h"
#include "entry_fixture.h"

namespace daze::timetools {
namespace {

// Each row sends one add_entry call on a day of its own and expects either the stored minutes or
// the exact refusal. Blank ids count as not given, so an empty projectId passes with plain
// minutes, while an activity or sub-project without a project is refused.
TEST_F(EntryTest, BlockRulesOfAddEntry) {
  const std::string unknown = ids::New();
  struct Case {
    std::string args;     // members after "date"
    std::string existing; // SQL start and end of a block already on the day
    std::string want;     // "ok <minutes>" or the error
  };
  const std::string p = project_, a = activity_;
  // An end before the start runs past midnight: 22:00 to 02:00 is 2 hours plus 2 hours, 240
  // minutes. Overlap checks follow the same reading, so 01:00-03:00 collides with that block.
  // Touching is allowed: 02:00-08:00 starts just where it ends. A block with minutes alone has no
  // place on the clock and collides with nothing. Minutes sent along with a span must equal its
  // length.
  const Case cases[] = {
      {R"("startTime":"08:00","endTime":"12:30")", "", "ok 270"},
      {R"("startTime":"08:00","endTime":"12:30","minutes":240)", "", "the span 08:00-12:30 is 270 minutes, not 240"},
      {R"("startTime":"22:00","endTime":"02:00")", "", "ok 240"},
      {R"("startTime":"01:00","endTime":"03:00")", "'22:00', '02:00'",
       "that block runs 01:00-03:00 and overlaps the block 22:00-02:00 already on this day"},
      {R"("startTime":"21:00","endTime":"22:30")", "'22:00', '02:00'",
       "that block runs 21:00-22:30 and overlaps the block 22:00-02:00 already on this day"},
      {R"("startTime":"02:00","endTime":"08:00")", "'22:00', '02:00'", "ok 360"},
      {R"("minutes":120)", "'22:00', '02:00'", "ok 120"},
      {R"("minutes":0)", "", "a block needs a clocked span or a duration in minutes; ask how long it took"},
      {R"("startTime":"08:00")", "", "a block needs a clocked span or a duration in minutes; ask how long it took"},
      {R"("minutes":-30)", "", "a block cannot last a negative number of minutes"},
      {R"("startTime":"7.30","endTime":"12:00")", "", "startTime must be a time of day like 07:30"},
      {R"("startTime":"07:30","endTime":"24:00")", "", "endTime must be a time of day like 16:00"},
      {R"("startTime":"08:00","endTime":" 08:00 ")", "", "a block cannot start and end at the same time"},
      {R"("projectId":"","minutes":60)", "", "ok 60"},
      {R"("projectId":" ","activityId":")" + a + R"(","minutes":60)", "",
       "an activity belongs to a project; name the project too"},
      {R"("subProjectId":")" + sub_ + R"(","minutes":60)", "",
       "a sub-project belongs to a project; name the project too"},
      {R"("projectId":")" + p + R"(","minutes":60)", "", "a block booked to a project needs an activity"},
      {R"("projectId":")" + unknown + R"(","activityId":")" + a + R"(","minutes":60)", "",
       "there is no project with that id; pick one from the list"},
      {R"("projectId":")" + p + R"(","activityId":"activity:none","minutes":60)", "",
       "there is no activity with that id; pick one from the list"},
      {R"("projectId":")" + p + R"(","activityId":")" + a + R"(","subProjectId":")" + other_sub_ +
           R"(","minutes":60)",
       "", "that sub-project belongs to a different project"},
      {R"("projectId":")" + p + R"(","activityId":")" + a + R"(","subProjectId":")" + sub_ + R"(","minutes":60)",
       "", "ok 60"},
  };
  // The date moves on before it is used, so the first row runs on 2 April and no block of one row
  // can overlap that of another.
  Date day = D(2024, 4, 1);
  for (const auto& c : cases) {
    day += std::chrono::days(1);
    const std::string date = FormatDate(day);
    if (!c.existing.empty()) {
      const std::string d = Day(day);
      // Written straight to the table, past the tool's checks. The fixed 240 minutes fit because
      // each existing block in the rows is 22:00-02:00; a row with another span needs its own
      // figure.
      Exec("INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) VALUES ('" +
           ids::New() + "', '" + d + "', " + c.existing + ", 0, 240)");
    }
    auto r = Call("add_entry", R"({"date":")" + date + R"(",)" + c.args + "}");
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), c.want) << c.args;
      // Nothing written: no block, and no day unless one was there.
      EXPECT_EQ(Count("time_entry e JOIN time_day d ON d.id = e.time_day_id WHERE d.day = '" + date + "'"),
                c.existing.empty() ? "0" : "1")
          << c.args;
      if (c.existing.empty()) { EXPECT_EQ(DayState(day), "none") << c.args; }
      continue;
    }
    EXPECT_EQ("ok " + r->Refs.at("minutes"), c.want) << c.args;
    // The spaces around the number make it match a whole field, so 60 is not found inside 360.
    EXPECT_NE(EntryState(r->EntryIDs.at(0)).find(" " + r->Refs.at("minutes") + " "), std::string::npos) << c.args;
  }
}

// No row exists for the day beforehand. The first call creates it as an approved working day and
// stores the block at position 0; the second finds it and takes the next position.
TEST_F(EntryTest, AddEntryOpensTheDayAndAnswers) {
  auto tools = Tools();
  auto first = Call(*tools, "add_entry",
                    R"({"date":" 2024-05-13","projectId":")" + project_ + R"(","activityId":")" + activity_ +
                        R"(","startTime":"08:00","endTime":"12:00","note":"Estrich"})");
  ASSERT_TRUE(first.ok()) << first.error().message();
  const std::string id = first->EntryIDs.at(0);
  // The three dashes are a placeholder for the missing start, the joining dash and a placeholder
  // for the missing end.
  EXPECT_EQ(DayState(D(2024, 5, 13)), "arbeitszeit approved ---");
  EXPECT_EQ(EntryState(id), "08:00-12:00 240 P1 " + activity_ + " Estrich #0");
  // The date was sent with a leading space and is answered without it, here as well as in Dates
  // and in the inverse.
  EXPECT_EQ(first->Refs, (std::map<std::string, std::string>{{"date", "2024-05-13"}, {"entryId", id}, {"minutes", "240"}}));
  EXPECT_EQ(first->Dates, std::vector<std::string>{"2024-05-13"});
  EXPECT_EQ(JSON(first->Inverse), R"({"entryId":")" + id + R"(","date":"2024-05-13"})");
  // Members are checked by position, so their order is part of what the answer promises: the day,
  // its violations, then the new block's id.
  const auto* payload = first->Payload.as_object();
  ASSERT_NE(payload, nullptr);
  ASSERT_EQ(payload->size(), 3u);
  EXPECT_EQ((*payload)[0].key, "day");
  EXPECT_EQ((*payload)[1].key, "violations");
  EXPECT_EQ((*payload)[2].key, "entryId");
  // The text searched for runs from the day's total into its first block, which ties the 240
  // minutes to the new id without pinning the rest of the day.
  EXPECT_NE(JSON(first->Payload).find(R"("minutes":240,"entries":[{"entryId":")" + id), std::string::npos)
      << JSON(first->Payload);

  // The next block goes after it.
  auto second = Call(*tools, "add_entry", R"({"date":"2024-05-13","minutes":30})");
  ASSERT_TRUE(second.ok()) << second.error().message();
  // Neither times, project, activity nor note were given, so each prints as a dash.
  EXPECT_EQ(EntryState(second->EntryIDs.at(0)), "--- 30 - - - #1");
}

// The day, the block and the recomputed statement belong to one transaction. An error raised in
// the middle of the second call must leave none of them behind.
TEST_F(EntryTest, EntryAndStatementsRollBackTogether) {
  // The first write leaves statements of May behind.
  ASSERT_TRUE(Call("add_entry", R"({"date":"2024-05-13","minutes":60})").ok());
  ASSERT_EQ(StatementMonths(), "2024-05");
  // The query names no month, so it relies on the check above that May is the only month with a
  // statement.
  const std::string before = Scalar("SELECT recorded_minutes FROM worktime_statement WHERE employee_id = '" + emp_ + "'");

  auto tools = Tools();
  // The tool calls the hook at named points and gives up when it returns an error. An empty Error
  // lets it carry on, so the other points pass unharmed.
  tools->hook = [](std::string_view point) {
    return point == "inserted" ? Error::New("injected failure") : Error{};
  };
  auto r = Call(*tools, "add_entry", R"({"date":"2024-05-14","minutes":90})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "injected failure");
  EXPECT_EQ(DayState(D(2024, 5, 14)), "none");
  EXPECT_EQ(Count("time_entry"), "1");
  // The refused 90 minutes must not show up in the statement either.
  EXPECT_EQ(Scalar("SELECT recorded_minutes FROM worktime_statement WHERE employee_id = '" + emp_ + "'"), before);
}

TEST_F(EntryTest, AWriteInAnEarlierMonthRecomputesUpToNow) {
  // The service's clock reads now_ on each call, so setting it here moves the time without
  // building a new service. It has to happen before the write, because the current month is where
  // the recompute ends: March to June gives four statements.
  now_ = ParseRFC3339("2024-06-20T10:00:00Z").value();
  auto r = Call("add_entry", R"({"date":"2024-03-12","minutes":60})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(StatementMonths(), "2024-03,2024-04,2024-05,2024-06");
}

// Members that are sent replace the stored ones, missing members stay, and an empty text clears
// its member. The rules then apply to the merged block: a new start of 09:00 with the stored end
// of 12:00 gives 180 minutes.
TEST_F(EntryTest, UpdateEntryMergesAndChecks) {
  const std::string colleague = Colleague();
  const std::string theirs_day = ids::New(), theirs = ids::New();
  Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) VALUES ('" + theirs_day +
       "', '" + colleague + "', '2024-05-13', 'arbeitszeit', 'approved', now(), now())");
  // A block on another employee's day, used further down to show that an existing id is not
  // enough.
  Exec("INSERT INTO time_entry (id, time_day_id, sort_order, minutes) VALUES ('" + theirs + "', '" + theirs_day +
       "', 0, 60)");
  struct Case {
    std::string args;
    std::optional<int64_t> corrected;  // staged on the block
    std::string want;                  // the block afterwards, or the error
  };
  // Clearing both times keeps the 240 minutes as a plain duration. Moving to another project drops
  // the old activity, so one must be named again. A correction has to fit in the span: 300 minutes
  // fit 08:00-13:00, but not 08:00-12:00 with its 240.
  const Case cases[] = {
      {R"("startTime":"09:00")", {}, "09:00-12:00 180 P1 " + activity_ + " alt #0"},
      {R"("minutes":200)", {}, "the span 08:00-12:00 is 240 minutes, not 200"},
      {R"("projectId":")" + other_project_ + R"(")", {}, "a block booked to a project needs an activity"},
      {R"("projectId":")" + other_project_ + R"(","activityId":")" + activity_ + R"(")", {},
       "08:00-12:00 240 P2 " + activity_ + " alt #0"},
      {R"("note":"")", {}, "08:00-12:00 240 P1 " + activity_ + " - #0"},
      {R"("startTime":"","endTime":" ")", {}, "--- 240 P1 " + activity_ + " alt #0"},
      {R"("endTime":"13:00")", 300, "08:00-13:00 300 P1 " + activity_ + " alt #0"},
      {R"("endTime":"12:00")", 300, "the block is corrected to 300 minutes but its span is only 240"},
      {R"("startTime":"11:00")", {}, "that block runs 11:00-12:00 and overlaps the block 10:30-11:30 already on this day"},
  };
  Date day = D(2024, 5, 1);
  for (const auto& c : cases) {
    day += std::chrono::days(1);
    const std::string d = Day(day);
    // Rows with a correction start from a longer block, 08:00-13:00 or 300 minutes, so that the
    // staged correction fits until the call shortens the span.
    const std::string id = Block(d, {.start = "'08:00'", .end = c.corrected ? "'13:00'" : "'12:00'",
                                     .minutes = c.corrected ? 300 : 240,
                                     .project = project_, .activity = activity_, .note = "alt"});
    // The neighbour is staged by looking at the expected text. If the wording of that refusal
    // changes, this prefix must change with it, or the row runs without a neighbour and no longer
    // tests the overlap.
    if (c.want.starts_with("that block runs")) Block(d, {.start = "'10:30'", .end = "'11:30'", .minutes = 60, .sort = 1});
    if (c.corrected) Exec("UPDATE time_entry SET corrected_minutes = " + std::to_string(*c.corrected) + " WHERE id = '" + id + "'");
    // Read after all the staging, so a refused call can be compared with exactly what it found.
    const std::string stored = EntryState(id);
    // The id is sent with spaces around it and must still find the block.
    auto r = Call("update_entry", R"({"entryId":" )" + id + R"( ",)" + c.args + "}");
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), c.want) << c.args;
      EXPECT_EQ(EntryState(id), stored) << c.args;
      continue;
    }
    EXPECT_EQ(EntryState(id), c.want) << c.args;
    EXPECT_EQ(r->Refs.at("entryId"), id);
    // The inverse is the block as it was, every member in place.
    EXPECT_EQ(JSON(r->Inverse),
              R"({"entryId":")" + id + R"(","date":")" + FormatDate(day) + R"(","sortOrder":0,"projectId":")" +
                  project_ + R"(","subProjectId":null,"activityId":")" + activity_ +
                  R"(","startTime":"08:00","endTime":")" + (c.corrected ? "13:00" : "12:00") + R"(","minutes":)" +
                  (c.corrected ? "300" : "240") + R"(,"correctedMinutes":)" +
                  (c.corrected ? std::to_string(*c.corrected) : "null") + R"(,"overtimeMinutes":null,"note":"alt"})");
  }
  const struct {
    std::string id, want;
  } refused[] = {
      {theirs, "that block belongs to somebody else's sheet"},
      {ids::New(), "there is no block with that id on this sheet"},
  };
  // Update and delete share these lookups, and each tells a foreign block from one that does not
  // exist.
  for (const auto& c : refused) {
    EXPECT_EQ(Outcome(Call("update_entry", R"({"entryId":")" + c.id + R"(","minutes":30})")), c.want);
    EXPECT_EQ(Outcome(Call("delete_entry", R"({"entryId":")" + c.id + R"("})")), c.want);
  }
  EXPECT_EQ(EntryState(theirs), "--- 60 - - - #0");
}

// The day keeps its row and its special kind after losing its only block, so deleting a block
// never doubles as deleting the day here.
TEST_F(EntryTest, DeletingTheLastBlockLeavesTheDay) {
  const std::string d = Day(D(2024, 5, 13), "zeitausgleich");
  const std::string id = Block(d, {.start = "'08:00'", .end = "'09:30'", .minutes = 90, .note = "Lager", .sort = 4});
  auto r = Call("delete_entry", R"({"entryId":")" + id + R"("})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(EntryState(id), "none");
  EXPECT_EQ(DayState(D(2024, 5, 13)), "zeitausgleich approved ---");
  EXPECT_EQ(r->Refs, (std::map<std::string, std::string>{{"date", "2024-05-13"}, {"entryId", id}}));
  // Two members, one fewer than the answer of add_entry, which also carries the new block's id.
  EXPECT_EQ(r->Payload.as_object()->size(), 2u);
  // The inverse describes the whole block, since its row is gone. Position 4 is kept as it was and
  // not renumbered, and empty members are written out as null.
  EXPECT_EQ(JSON(r->Inverse), R"({"entryId":")" + id +
                                  R"(","date":"2024-05-13","sortOrder":4,"projectId":null,"subProjectId":null,)"
                                  R"("activityId":null,"startTime":"08:00","endTime":"09:30","minutes":90,)"
                                  R"("correctedMinutes":null,"overtimeMinutes":null,"note":"Lager"})");
}

// A new leave day starts as requested, while a sick day is approved at once. Leave also marks the
// stored leave statement as stale, so the statement has to exist before the call.
TEST_F(EntryTest, SetDayKindCreatesRequestsAndMarksStale) {
  LeaveStatement();
  auto tools = Tools();
  auto leave = Call(*tools, "set_day_kind", R"({"date":"2024-05-20","kind":"urlaub"})");
  ASSERT_TRUE(leave.ok()) << leave.error().message();
  EXPECT_EQ(DayState(D(2024, 5, 20)), "urlaub requested ---");
  EXPECT_TRUE(LeaveStale());
  // The flag created and the empty kind and approval say that there was no day before; compare the
  // inverse of an existing day in the next test.
  EXPECT_EQ(JSON(leave->Inverse),
            R"({"date":"2024-05-20","kind":"","approval":"","created":true,"absenceStartTime":null,"absenceEndTime":null})");
  EXPECT_EQ(leave->Refs, (std::map<std::string, std::string>{{"date", "2024-05-20"}, {"kind", "urlaub"}}));
  EXPECT_TRUE(leave->EntryIDs.empty());

  struct Case {
    std::string date, kind, want;
  };
  // The rows build on each other and on the leave day above, so their order matters. A kind is
  // trimmed, but its case counts: " krank " is accepted and "Krank" is refused with the text
  // quoted back.
  const Case cases[] = {
      {"2024-05-21", " krank ", "krank approved ---"},
      {"2024-05-20", "urlaub", "urlaub requested ---"},  // the same kind keeps the approval
      {"2024-05-21", "Krank", R"("Krank" is not a kind of day this sheet knows)"},
      {"2024-05-22", "", R"("" is not a kind of day this sheet knows)"},
  };
  for (const auto& c : cases) {
    auto r = Call(*tools, "set_day_kind", R"({"date":")" + c.date + R"(","kind":")" + c.kind + R"("})");
    auto day = parseDate(c.date);
    EXPECT_EQ(r.ok() ? DayState(*day) : r.error().message(), c.want) << c.kind;
  }
  // An approved day stays approved while its kind stays.
  Exec("UPDATE time_day SET approval = 'approved' WHERE day = '2024-05-20'");
  ASSERT_TRUE(Call(*tools, "set_day_kind", R"({"date":"2024-05-20","kind":"urlaub"})").ok());
  EXPECT_EQ(DayState(D(2024, 5, 20)), "urlaub approved ---");
}

// The same half day, sick from 08:00 to 12:00, is turned into leave under two profiles. With "de"
// leave counts in whole days and the call is refused; with "at" the day becomes leave and keeps
// its times.
TEST_F(EntryTest, LeaveOnAPartDayFollowsTheLeaveProfile) {
  struct Case {
    std::string country, want;
  };
  const Case cases[] = {
      {"de", "this day runs only part of the day; leave here is counted in whole days, so clear the times first"},
      {"at", "urlaub requested 08:00-12:00"},
  };
  for (const auto& c : cases) {
    // Removes the profile of the previous round, so that just the one under test applies.
    Exec("DELETE FROM leave_profile");
    LeaveProfile(c.country);
    const std::string d = Day(D(2024, 5, 13), "krank");
    Exec("UPDATE time_day SET absence_start_time = '08:00', absence_end_time = '12:00' WHERE id = '" + d + "'");
    auto r = Call("set_day_kind", R"({"date":"2024-05-13","kind":"urlaub"})");
    EXPECT_EQ(r.ok() ? DayState(D(2024, 5, 13)) : r.error().message(), c.want) << c.country;
    if (r.ok()) {
      // The day existed, so created is false and the inverse holds its old kind, approval and
      // times.
      EXPECT_EQ(JSON(r->Inverse), R"({"date":"2024-05-13","kind":"krank","approval":"approved","created":false,)"
                                  R"("absenceStartTime":"08:00","absenceEndTime":"12:00"})");
    } else {
      EXPECT_EQ(DayState(D(2024, 5, 13)), "krank approved 08:00-12:00");
    }
    // Going back to a working day clears the absence times. This is tried from both outcomes, the
    // refused sick day and the accepted leave.
    ASSERT_TRUE(Call("set_day_kind", R"({"date":"2024-05-13","kind":"arbeitszeit"})").ok());
    EXPECT_EQ(DayState(D(2024, 5, 13)), "arbeitszeit approved ---") << c.country;
    // Both rounds use 13 May, so the day must go before the next one inserts it again.
    Exec("DELETE FROM time_day");
  }
}

// The settlement covers all of April. Day and block are stored first, straight in the tables, and
// then each tool is tried on a date inside the period.
TEST_F(EntryTest, ASettledDayIsNeverChanged) {
  const std::string d = Day(D(2024, 4, 10));
  const std::string id = Block(d, {.minutes = 60, .note = "alt"});
  Settle("2024-04-01", "2024-04-30");
  const char* want = "this day is part of a settled month and can no longer be changed";
  // 11 and 12 April have no day yet. They are refused just like the 10th, so the check goes by the
  // date and not by a stored row.
  const struct {
    std::string name, args;
  } calls[] = {
      {"add_entry", R"({"date":"2024-04-10","minutes":30})"},
      {"add_entry", R"({"date":"2024-04-11","minutes":30})"},
      {"update_entry", R"({"entryId":")" + id + R"(","minutes":30})"},
      {"delete_entry", R"({"entryId":")" + id + R"("})"},
      {"set_day_kind", R"({"date":"2024-04-10","kind":"krank"})"},
      {"set_day_kind", R"({"date":"2024-04-12","kind":"krank"})"},
  };
  for (const auto& c : calls) EXPECT_EQ(Outcome(Call(c.name, c.args)), want) << c.name << " " << c.args;
  EXPECT_EQ(EntryState(id), "--- 60 - - alt #0");
  // One day and one block, as staged: no refused call opened the 11th or the 12th.
  EXPECT_EQ(Count("time_day"), "1");
  EXPECT_EQ(Count("time_entry"), "1");
  EXPECT_EQ(DayState(D(2024, 4, 10)), "arbeitszeit approved ---");
}

// The day's updated_at serves as its version. The tool has read it by the time the hook runs,
// finds another value when it writes, and refuses instead of overwriting the other change.
TEST_F(EntryTest, AKindChangeLosesToAConcurrentWrite) {
  const std::string d = Day(D(2024, 5, 13));
  auto tools = Tools();
  // Plays the other writer by moving updated_at forward a second at the point named "kind". The
  // hook itself returns no error, so the refusal comes from the tool's own check.
  tools->hook = [&](std::string_view point) {
    if (point == "kind") Exec("UPDATE time_day SET updated_at = updated_at + interval '1 second' WHERE id = '" + d + "'");
    return Error{};
  };
  EXPECT_EQ(Outcome(Call(*tools, "set_day_kind", R"({"date":"2024-05-13","kind":"krank"})")),
            "the day changed while it was being written; read it again");
  // The kind was not changed, not even in part: the day still reads as an approved working day.
  EXPECT_EQ(DayState(D(2024, 5, 13)), "arbeitszeit approved ---");
}

// A colleague deleted while their session opens a day for a block, the two
// released together round after round: the delete locks the employee before
// it counts their days and the tool holds the employee before it writes the
// day, so either the delete is refused and the block stored, or the block is
// refused and the employee deleted; no live day is left to a deleted
// employee.
TEST_F(EntryTest, AColleagueDeletedWhileTheirSessionRecordsIsNamedByNoDay) {
  // One fixed error value, so that Is can tell this expected refusal from a failure of the
  // database.
  const Error referenced = Error::New("employee is referenced");
  std::vector<std::string> findings;
  // Each round takes a new colleague, because the previous one is either deleted or already has a
  // day.
  for (int round = 0; round < 20; ++round) {
    const std::string colleague = Colleague();
    // The session's actor and the employee whose sheet is written are both the colleague, so the
    // tool writes for the very person being deleted.
    ToolSet tools(*pool_, Options{.Worktime = &svc_, .Now = [this] { return now_; }},
                  voiceagent::SessionRef{.ID = "session", .Scope = "time", .ActorID = colleague}, colleague);
    // Both results start as errors, so a thread that never got to its work cannot pass for a
    // success.
    Result<voiceagent::ToolResult> added = Error::New("not run");
    Error removed = Error::New("not run");
    // Holds both threads until the second arrives; otherwise the adder, started first, would
    // usually have a head start.
    std::barrier start(2);
    std::thread adder([&] {
      start.arrive_and_wait();
      added = tools.Execute(ctx_, {.Name = "add_entry", .Args = R"({"date":"2024-05-13","minutes":60})"});
    });
    std::thread remover([&] {
      start.arrive_and_wait();
      // Even rounds start together; odd rounds hold the delete back by 1, 3 or 5 milliseconds, for
      // example 3 in round 9. This moves the delete to different points of the tool's work.
      if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round % 6));
      removed = dbx::InTx(ctx_, *pool_, {.name = "test.delete_employee"}, [&](const dbx::Handle& q) -> Error {
        // The lock must come before the count. If the count came first, a day could be written
        // between it and the delete, and would then belong to a deleted employee.
        if (Result<std::string> locked = staffstore::LockEmployee(ctx_, q.db(), colleague); !locked.ok())
          return locked.error();
        DAZE_ASSIGN_OR_RETURN(int32_t n, staffstore::CountEmployeeReferences(ctx_, q.db(), colleague));
        // Returning the error ends the transaction with nothing deleted.
        if (n > 0) return referenced;
        return staffstore::DeleteEmployee(ctx_, q.db(), colleague, now_, std::nullopt);
      });
    });
    adder.join();
    remover.join();
    const bool refused = removed && Is(removed, referenced);
    const bool tool_refused = !added.ok() && added.error().message() == "this employee no longer exists";
    // Two outcomes are right: the delete went through and the tool found no employee, or the
    // delete was refused and the block is stored. Both succeeding, both failing, or either failing
    // for another reason is a finding.
    if (!(!removed && tool_refused) && !(refused && added.ok())) {
      findings.push_back("round " + std::to_string(round) + ": delete " + (removed ? removed.message() : "done") +
                         ", add_entry " + Outcome(added));
    }
  }
  for (const std::string& f : findings) ADD_FAILURE() << f;
  // Checks the tables themselves after all rounds, so a day left to a deleted employee shows up
  // even if both calls gave a plausible answer.
  EXPECT_EQ(Count("time_day d JOIN employee e ON e.id = d.employee_id WHERE d.deleted_at IS NULL AND "
                  "e.deleted_at IS NOT NULL"),
            "0");
}

}  // namespace
}  // namespace daze::timetools
