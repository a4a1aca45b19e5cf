// Time days over the whole API chain with minted tokens: writes and their
// version token, who may write and read whose days, approval, settled
// periods, statements recomputed and leave statements marked inside the
// write, lists; and the leave statement's stale mark through the writes.
#include <set>

#include "domains/recording/time_days.h"
#include "../reckoning/worktime_api.h"

namespace daze::frame::test {
namespace {

using recording::mapTimeEntry;
using recording::timeRefLabels;

// Drives the day endpoints with HTTP-style requests and compares status, detail text and stored
// rows. Most cases build a body, send it, and carry the version token of one answer into the next
// write through Token and With, so the order of the writes inside a case matters. Two cases go
// below the endpoints and call the label loader and the day service directly on database handles.
// Rows are counted in SQL after refusals, because an error answer alone does not prove that
// nothing was stored.
class TimeDaysAPI : public TimeAPI {
 protected:
  // The token is the day's audit.updatedAt exactly as the answer printed it. It is passed on as
  // text, never parsed and formatted again, since a lost fraction of a second would make the next
  // write a conflict.
  static std::string Token(const Answer& a) {
    return std::string(a.body.Get("audit").Get("updatedAt").string_or(""));
  }
  static std::string Id(const Answer& a) { return std::string(a.body.Get("id").string_or("")); }
  static std::string Approval(const Answer& a) { return std::string(a.body.Get("approval").string_or("")); }
  Answer Put(const Staff& who, const std::string& id, const std::string& body) {
    return Send(who, "PUT", "/v1/time/days/" + id, body);
  }
  // The body with its expected version.
  static std::string With(const std::string& body, const std::string& token) {
    // Cuts the closing brace and appends the member, so {"day":"x"} becomes
    // {"day":"x","expectedUpdatedAt":"T"}. The body must end in its brace with nothing after it
    // and hold at least one member already, because the appended text starts with a comma.
    return body.substr(0, body.size() - 1) + R"(,"expectedUpdatedAt":")" + token + "\"}";
  }
};

// 800 minutes in blocks of at most six hours with half-hour breaks.
const std::string kLongDay = R"([{"startTime":"06:00","endTime":"11:00","minutes":300},)"
                             R"({"startTime":"11:30","endTime":"17:00","minutes":330},)"
                             R"({"startTime":"17:30","endTime":"20:20","minutes":170}])";

TEST_F(TimeDaysAPI, WritesAndTheirVersionToken) {
  const Staff own = Employee({}, "2026-01-01");
  const std::string body = Body(own.id, "2026-03-02", "arbeitszeit", kLongDay);

  Answer created = Send(own, "POST", "/v1/time/days", body);
  ASSERT_EQ(created.status, 201) << Text(created.body);
  // 300 + 330 + 170 = 800 minutes stand against the limit of 720. The comparison covers the whole
  // list, so a second finding, say about breaks or block length, would fail here too.
  EXPECT_EQ(Text(created.body.Get("violations")), R"([{"kind":"hoechstarbeitszeit","limitMinutes":720,"minutes":800}])");
  const json::Array* entries = created.body.Get("entries").as_array();
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ(entries->at(1).Get("startTime").string_or(""), "11:30");
  EXPECT_EQ(Approval(created), "approved");
  const std::string id = Id(created);
  // The write recomputed March through the store's current month.
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + own.id +
                  "' AND month BETWEEN '2026-03-01' AND '2026-06-01'"),
            4);
  // The same employee and date a second time is a conflict, not a silent replacement of the stored
  // day.
  EXPECT_EQ(Send(own, "POST", "/v1/time/days", body).brief(), "409 time day already exists for this employee and day");

  // Read by id and by date.
  EXPECT_EQ(Text(Get(own, "/v1/time/days/" + id).body), Text(created.body));
  // The same path segment also takes a date. A date alone does not name one day, so the employee
  // goes with it in the query.
  EXPECT_EQ(Id(Get(own, "/v1/time/days/2026-03-02?employeeId=" + own.id)), id);

  // Replacing needs the version last seen.
  const std::string note = Body(own.id, "2026-03-02", "arbeitszeit", "[]", R"(,"note":"")");
  EXPECT_EQ(Put(own, id, note).brief(), "400 expectedUpdatedAt is required when updating a time day");
  // The value has the shape of a timestamp, but February has no 30th: the calendar is checked, not
  // just the pattern.
  EXPECT_EQ(Put(own, id, With(note, "2026-02-30T10:00:00Z")).brief(),
            "400 expectedUpdatedAt must be an RFC 3339 timestamp");
  Answer replaced = Put(own, id, With(note, Token(created)));
  ASSERT_EQ(replaced.status, 200) << Text(replaced.body);
  // The fallback is the word null, so a missing or null note cannot pass for the empty note that
  // was sent.
  EXPECT_EQ(replaced.body.Get("note").string_or("null"), "");
  EXPECT_EQ(Text(replaced.body.Get("entries")), "[]");
  EXPECT_EQ(Text(replaced.body.Get("violations")), "[]");
  // Each replacement has to yield a new token even when it follows the create at once; an equal
  // one would let the stale write below through.
  EXPECT_NE(Token(replaced), Token(created));
  // The earlier token no longer fits; nothing changes.
  EXPECT_EQ(Put(own, id, With(body, Token(created))).brief(), "409 " + std::string("time day changed since it was loaded; reload and retry"));
  // The refused body carried three blocks and the stored day has none, so a count of 3 would mean
  // the entries were written before the version was compared.
  EXPECT_EQ(Count("SELECT count(*) FROM time_entry WHERE time_day_id = '" + id + "'"), 0);
  // The answer's token is the next one exactly, also right after a write.
  Answer again = Put(own, id, With(body, Token(replaced)));
  ASSERT_EQ(again.status, 200) << Text(again.body);
  // The token comes from the answer just before, with no read in between: a client may keep
  // writing from its last answer.
  Answer third = Put(own, id, With(note, Token(again)));
  EXPECT_EQ(third.status, 200) << Text(third.body);

  // A delete takes no version token. Repeating it answers 404, as does reading the day afterwards.
  EXPECT_EQ(Send(own, "DELETE", "/v1/time/days/" + id).status, 204);
  EXPECT_EQ(Send(own, "DELETE", "/v1/time/days/" + id).brief(), "404 time day not found");
  EXPECT_EQ(Get(own, "/v1/time/days/" + id).brief(), "404 time day not found");
  EXPECT_EQ(Send(own, "POST", "/v1/time/days", body).status, 201);  // the date is free again
}

// The day that gives a finding in the case above gives none here. The write itself succeeds either
// way: findings are reported beside the stored day and do not refuse it.
TEST_F(TimeDaysAPI, FindingsOnlyWhereTheLimitsApply) {
  const Staff own = Employee({}, "2026-01-01");
  // Has to come before the create, because the findings compared below are those in the create's
  // own answer.
  Organisation("DE", "80331");
  Answer created = Send(own, "POST", "/v1/time/days", Body(own.id, "2026-03-03", "arbeitszeit", kLongDay));
  ASSERT_EQ(created.status, 201) << Text(created.body);
  EXPECT_EQ(Text(created.body.Get("violations")), "[]");
}

TEST_F(TimeDaysAPI, WhoMayWriteAndReadWhoseDays) {
  const Staff own = Employee({}, "2026-01-01");
  // Holds a right from another area, to show that having some write right is not enough for work
  // time.
  const Staff colleague = Employee({"projects:write"}, "2026-01-01");
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  // A block whose minutes do not fit its span: the right is decided first.
  const std::string bad = R"([{"startTime":"09:00","endTime":"10:00","minutes":90}])";
  EXPECT_EQ(Send(colleague, "POST", "/v1/time/days", Body(own.id, "2026-03-02", "arbeitszeit", bad)).brief(),
            "403 employees may only record their own work time");
  // The very same body as the colleague's: the owner gets past the check of rights and meets the
  // check of the block.
  EXPECT_EQ(Send(own, "POST", "/v1/time/days", Body(own.id, "2026-03-02", "arbeitszeit", bad)).brief(),
            "400 entries[0].minutes must equal the startTime-endTime span (60), got 90");

  Answer mine = Send(own, "POST", "/v1/time/days", Body(own.id, "2026-03-02"));
  ASSERT_EQ(mine.status, 201) << Text(mine.body);
  const std::string id = Id(mine);
  // An update is judged on both ends. The colleague who names themself in the body fails because
  // the stored day is not theirs, and the owner who names a colleague fails because the new
  // employee is not them.
  struct Case {
    std::string what;
    Answer got;
    std::string want;
  } cases[] = {
      {"a colleague reads", Get(colleague, "/v1/time/days/" + id),
       "403 work time is visible only to the employee and administrators"},
      {"a colleague rewrites", Put(colleague, id, With(Body(own.id, "2026-03-02"), Token(mine))),
       "403 employees may only update their own work time"},
      {"a colleague takes it over", Put(colleague, id, With(Body(colleague.id, "2026-03-02"), Token(mine))),
       "403 employees may only update their own work time"},
      {"moved to a colleague", Put(own, id, With(Body(colleague.id, "2026-03-02"), Token(mine))),
       "403 employees may only update their own work time"},
      {"a colleague deletes", Send(colleague, "DELETE", "/v1/time/days/" + id),
       "403 employees may only delete their own work time"},
      {"the office reads", Get(office, "/v1/time/days/" + id), "200"},
  };
  // The requests have already run, one after another, while the array was filled; the loop just
  // compares. All of them use the one token of the create, which stays current because every write
  // among them is refused.
  for (const Case& c : cases) EXPECT_EQ(c.got.brief(), c.want) << c.what;
  // Still one live day under its first employee: it was neither deleted nor moved to the
  // colleague.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day WHERE employee_id = '" + own.id + "' AND deleted_at IS NULL"), 1);
}

// Approval depends on the kind of day and on who writes it. An employee's own leave is a request,
// the office's entry of leave is approved at once, and sickness is approved whoever records it.
// The updates below form a chain in which each needs the token of the answer before, so one
// refused step makes the later ones fail as well.
TEST_F(TimeDaysAPI, ApprovalOfLeaveDays) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  auto create = [&](const Staff& who, const char* day, const char* kind) {
    return Send(who, "POST", "/v1/time/days", Body(own.id, day, kind));
  };
  Answer leave = create(own, "2026-04-06", "urlaub");
  EXPECT_EQ(Approval(leave), "requested");
  EXPECT_EQ(Approval(create(office, "2026-04-07", "urlaub")), "approved");
  // Sickness waits for nobody, even when the employee records it.
  EXPECT_EQ(Approval(create(own, "2026-04-08", "krank")), "approved");
  EXPECT_EQ(Approval(create(office, "2026-04-09", "krank")), "approved");

  // The office's note change keeps the request open; a new date decides anew.
  Answer noted = Put(office, Id(leave), With(Body(own.id, "2026-04-06", "urlaub", "[]", R"(,"note":"Reise")"),
                                            Token(leave)));
  EXPECT_EQ(Approval(noted), "requested") << Text(noted.body);
  // The office moves an open request from 6 to 10 April. The new date is decided by the right of
  // the one who writes it, so the request becomes approved.
  Answer moved = Put(office, Id(leave), With(Body(own.id, "2026-04-10", "urlaub"), Token(noted)));
  EXPECT_EQ(Approval(moved), "approved") << Text(moved.body);
  // The employee's own note change keeps it approved; a new date does not.
  Answer own_note = Put(own, Id(leave), With(Body(own.id, "2026-04-10", "urlaub", "[]", R"(,"note":"x")"), Token(moved)));
  EXPECT_EQ(Approval(own_note), "approved") << Text(own_note.body);
  // The opposite direction: the day was approved on 10 April, but the employee moving it to the
  // 13th has no right to approve, so it falls back to a request.
  Answer own_move = Put(own, Id(leave), With(Body(own.id, "2026-04-13", "urlaub"), Token(own_note)));
  EXPECT_EQ(Approval(own_move), "requested") << Text(own_move.body);
}

TEST_F(TimeDaysAPI, SettledDaysAreClosed) {
  const Staff own = Employee({}, "2024-01-01");
  // Recorded before the period is settled; afterwards this create would be refused like the one
  // below.
  Answer before = Send(own, "POST", "/v1/time/days", Body(own.id, "2024-02-01"));
  ASSERT_EQ(before.status, 201) << Text(before.body);
  Settle(own.id, Date(std::chrono::year(2024) / 1 / 1), Date(std::chrono::year(2024) / 3 / 31));
  const std::string detail = "this day is settled in 2024-01-01 to 2024-03-31; reopen the month to change it";

  // 31 March is the last day of the settled period, so the end date counts as inside.
  Answer create = Send(own, "POST", "/v1/time/days", Body(own.id, "2024-03-31"));
  EXPECT_EQ(create.brief(), "409 " + detail);
  // The code and the params carry the reason in a form that does not depend on the wording of the
  // detail.
  EXPECT_EQ(create.code(), "day_closed");
  EXPECT_EQ(Text(create.body.Get("params")), R"({"periodEnd":"2024-03-31","periodStart":"2024-01-01"})");
  // Moving a settled day out of its period is refused the same way.
  Answer out = Put(own, Id(before), With(Body(own.id, "2024-04-02"), Token(before)));
  // 2 April lies outside the period, so checking just the new date would let this through. The
  // stored date, 1 February, is what closes it.
  EXPECT_EQ(out.brief(), "409 " + detail);
  EXPECT_EQ(Send(own, "DELETE", "/v1/time/days/" + Id(before)).brief(), "409 " + detail);
  // The row is still live and still on its old date after the refused move and the refused delete.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day WHERE employee_id = '" + own.id +
                  "' AND day = '2024-02-01' AND deleted_at IS NULL"),
            1);
}

// One update changes both the employee and the kind, so its follow-up work differs on the two
// sides: work-time statements are recomputed for both employees, while the leave statement is
// marked just where leave is involved.
TEST_F(TimeDaysAPI, MovingADayRecomputesBothEmployeesAndMarksLeave) {
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  const Staff first = Employee({}, "2026-01-01"), second = Employee({}, "2026-01-01");
  // Both need a leave statement up front, since the mark is a column on that row and Stale is
  // asked for each of them.
  LeaveStatement(first.id);
  LeaveStatement(second.id);
  Answer work = Send(office, "POST", "/v1/time/days", Body(first.id, "2026-05-04", "arbeitszeit", kLongDay));
  ASSERT_EQ(work.status, 201) << Text(work.body);
  EXPECT_FALSE(Stale(first.id));  // working time and sickness leave the balance alone

  // Empties the table so that the rows counted below can come from the move alone, not from the
  // create before it.
  Exec("DELETE FROM worktime_statement");
  Answer moved = Put(office, Id(work), With(Body(second.id, "2026-05-04", "urlaub"), Token(work)));
  ASSERT_EQ(moved.status, 200) << Text(moved.body);
  // May and June make two rows each. The first employee lost the day and the second gained it, and
  // both balances have changed.
  for (const Staff* s : {&first, &second}) {
    EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + s->id +
                    "' AND month IN ('2026-05-01', '2026-06-01')"),
              2);
  }
  EXPECT_TRUE(Stale(second.id));  // the new kind is leave
  EXPECT_FALSE(Stale(first.id));  // the old kind was not
  // The mark is kept as the database prints it, to be compared with the value after the delete. A
  // mark that moved forward would hide since when the statement has been out of date.
  const std::string marked =
      Scalar("SELECT stale_since FROM vacation_statement WHERE employee_id = '" + second.id + "'");
  // Deleting the leave day marks again, keeping the first instant.
  ASSERT_EQ(Send(office, "DELETE", "/v1/time/days/" + Id(moved)).status, 204);
  EXPECT_EQ(Scalar("SELECT stale_since FROM vacation_statement WHERE employee_id = '" + second.id + "'"), marked);
}

// An employee saved (their employment recomputed: leave statement, then the
// work-time statements) while their leave days are recorded, moved and
// deleted (each marking the leave statement and recomputing the work-time
// statements), released together round after round: every write lands.
TEST_F(TimeDaysAPI, AnEmployeeSavedWhileTheirLeaveDaysAreWrittenLands) {
  // Saving an employee and writing time days need different rights. The leave days below are sent
  // by the employee, not by this account.
  const Staff office = Employee({"people:write", "worktime:write"}, "2026-01-01");
  const Staff own = Employee({}, "2026-01-01");
  LeaveStatement(own.id);
  // Five days of 480 minutes and a free weekend, with employment from 1 January 2026. The same
  // body is sent in each round, so the saves differ in nothing but their timing.
  const std::string save = R"({"lastName":"Huber","employmentPeriods":[{"startsOn":"2026-01-01",)"
                           R"("weekdayMinutes":[480,480,480,480,480,0,0]}]})";
  // Each pair is the date of the create and the date of the move two weeks later, as 6 April to 20
  // April. No date occurs twice, so a conflict cannot come from another round's day.
  const char* const days[][2] = {{"2026-04-06", "2026-04-20"}, {"2026-04-07", "2026-04-21"},
                                 {"2026-04-08", "2026-04-22"}, {"2026-04-09", "2026-04-23"},
                                 {"2026-04-10", "2026-04-24"}, {"2026-04-13", "2026-04-27"}};
  std::vector<std::string> failed;
  // Failures are collected, not asserted on the spot, so the remaining rounds still run. It is
  // called after both requests have finished, which keeps the vector out of the concurrent part.
  auto expect = [&](const std::string& what, const Answer& a, int status) {
    if (a.status != status) failed.push_back(what + ": " + a.brief() + " " + a.code());
  };
  for (const auto& [day, later] : days) {
    Answer saved, written;
    // Each of the two functions writes an answer variable of its own, so they share no result.
    // Both are read right after the call.
    Together({[&] { saved = Send(office, "PUT", "/v1/employees/" + own.id, save); },
              [&] { written = Send(own, "POST", "/v1/time/days", Body(own.id, day, "urlaub")); }});
    expect("save beside a create", saved, 200);
    expect(std::string("create ") + day, written, 201);
    // Without a created day there is neither an id nor a token for the move and the delete of this
    // round.
    if (written.status != 201) continue;
    const std::string id = Id(written);
    // The token dates from the create, although a save ran beside that create and another runs
    // now. Expecting 200 therefore also demands that saving an employee leaves the version of
    // their days alone.
    Together({[&] { saved = Send(office, "PUT", "/v1/employees/" + own.id, save); },
              [&] { written = Put(own, id, With(Body(own.id, later, "urlaub"), Token(written))); }});
    expect("save beside a move", saved, 200);
    expect(std::string("move to ") + later, written, 200);
    // Needs no token, so it is sent whether or not the move landed.
    Together({[&] { saved = Send(office, "PUT", "/v1/employees/" + own.id, save); },
              [&] { written = Send(own, "DELETE", "/v1/time/days/" + id); }});
    expect("save beside a delete", saved, 200);
    expect(std::string("delete ") + later, written, 204);
  }
  // Prints the first failure with its status, detail and code; the size tells how many there were.
  EXPECT_EQ(failed.size(), 0u) << (failed.empty() ? "" : failed[0]);
  // Each round ends by deleting its day, so none may be left live.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day WHERE employee_id = '" + own.id + "' AND deleted_at IS NULL"), 0);
}

// Two leave days moved between two employees in opposite directions at
// once: each move follows up both employees, both in one order.
TEST_F(TimeDaysAPI, LeaveDaysMovedBetweenTwoEmployeesInOppositeDirectionsBothLand) {
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  const Staff first = Employee({}, "2026-01-01"), second = Employee({}, "2026-01-01");
  LeaveStatement(first.id);
  LeaveStatement(second.id);
  std::vector<std::string> failed;
  for (const char* day : {"2026-05-04", "2026-05-05", "2026-05-06", "2026-05-07", "2026-05-08", "2026-05-11"}) {
    // Both employees get a day on the same date, one to be sent each way.
    Answer a = Send(office, "POST", "/v1/time/days", Body(first.id, day, "urlaub"));
    Answer b = Send(office, "POST", "/v1/time/days", Body(second.id, day, "urlaub"));
    ASSERT_EQ(a.status, 201) << Text(a.body);
    ASSERT_EQ(b.status, 201) << Text(b.body);
    Answer to_second, to_first;
    // Each to the other employee, a month later (the other's own day stays).
    const std::string later = std::string(day).replace(5, 2, "06");
    // The two updates touch the same two employees from opposite ends. If each followed up its old
    // employee first and its new one second, they could wait for each other and one would be ended
    // as a deadlock.
    Together({[&] { to_second = Put(office, Id(a), With(Body(second.id, later, "urlaub"), Token(a))); },
              [&] { to_first = Put(office, Id(b), With(Body(first.id, later, "urlaub"), Token(b))); }});
    if (to_second.status != 200) failed.push_back(std::string(day) + " to the second: " + to_second.brief());
    if (to_first.status != 200) failed.push_back(std::string(day) + " to the first: " + to_first.brief());
  }
  EXPECT_EQ(failed.size(), 0u) << (failed.empty() ? "" : failed[0]);
  for (const Staff* s : {&first, &second}) {
    // Each gave away six days and received six, so the total stays at six; a lost or doubled move
    // would show here.
    EXPECT_EQ(Count("SELECT count(*) FROM time_day WHERE employee_id = '" + s->id + "' AND deleted_at IS NULL"), 6);
    EXPECT_TRUE(Stale(s->id));
  }
}

TEST_F(TimeDaysAPI, Lists) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff colleague = Employee({}, "2026-01-01");
  const Staff reader = Employee({"worktime:read"}, "2026-01-01");
  // Created oldest first, so the descending order expected below cannot be mere order of
  // insertion.
  for (const char* day : {"2026-03-02", "2026-03-03", "2026-03-04"}) {
    ASSERT_EQ(Send(own, "POST", "/v1/time/days", Body(own.id, day)).status, 201);
  }
  ASSERT_EQ(Send(colleague, "POST", "/v1/time/days", Body(colleague.id, "2026-03-02")).status, 201);

  // Folds an answer into one line: status, total, limit, offset, then the dates in the order
  // listed. That lets each case compare the paging members and the order together.
  auto page = [&](const Staff& who, const std::string& query) {
    Answer a = Get(who, "/v1/time/days" + query);
    std::string days;
    // An error answer has no items; the dates stay empty and the three paging members print as
    // null.
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& item : *items) days += std::string(item.Get("day").string_or("")) + " ";
    }
    return a.brief() + " total=" + Text(a.body.Get("total")) + " limit=" + Text(a.body.Get("limit")) +
           " offset=" + Text(a.body.Get("offset")) + " " + days;
  };
  // A missing right narrows the list instead of refusing it: asking for another employee gives an
  // empty page with status 200. A from after its to is empty as well, while a date that does not
  // exist is a 400. The total counts all matches, not the page, so limit 1 with offset 1 still
  // reports 3.
  struct Case {
    std::string what;
    const Staff* who;
    std::string query, want;
  } cases[] = {
      {"one's own, newest first", &own, "", "200 total=3 limit=50 offset=0 2026-03-04 2026-03-03 2026-03-02 "},
      {"a reader sees everyone", &reader, "?from=2026-03-02&to=2026-03-02",
       "200 total=2 limit=50 offset=0 2026-03-02 2026-03-02 "},
      {"a colleague named without the right", &colleague, "?employeeId=" + own.id,
       "200 total=0 limit=50 offset=0 "},
      {"from after to", &own, "?from=2026-03-04&to=2026-03-02", "200 total=0 limit=50 offset=0 "},
      {"a window", &own, "?limit=1&offset=1", "200 total=3 limit=1 offset=1 2026-03-03 "},
      {"a bad date", &own, "?from=2026-02-30", "400 from must be a local date in YYYY-MM-DD form total=null "
                                                "limit=null offset=null "},
  };
  for (const Case& c : cases) EXPECT_EQ(page(*c.who, c.query), c.want) << c.what;
}

// A page of days reads its entries, the days before and the weeks of the
// findings for all its days at once: each item answers as the day read alone.
TEST_F(TimeDaysAPI, APageAnswersEachDayAsReadAlone) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff colleague = Employee({}, "2026-01-01");
  const Staff reader = Employee({"worktime:read"}, "2026-01-01");
  const auto [project, activity] = BookableProject();
  const std::string booked = R"([{"startTime":"07:00","endTime":"11:30","minutes":270,"projectId":")" + project +
                             R"(","activityId":")" + activity + R"("},{"startTime":"12:00","endTime":"15:30",)"
                             R"("minutes":210,"projectId":")" + project + R"(","activityId":")" + activity + R"("}])";
  // Starts at 05:00. After a long day that ended at 20:20 this leaves 8 hours 40 minutes of rest.
  const std::string early = R"([{"startTime":"05:00","endTime":"09:00","minutes":240}])";
  // The last member holds raw JSON appended to the body, starting with its own comma; it is empty
  // where nothing is added.
  struct Day {
    const Staff* who;
    std::string day, kind, entries, extra;
  } days[] = {
      // A week of long days: the daily limit, the weekly maximum, the rest
      // after each late end; the Sunday's average.
      {&own, "2026-03-02", "arbeitszeit", kLongDay, ""},
      {&own, "2026-03-03", "arbeitszeit", kLongDay, ""},
      {&own, "2026-03-04", "arbeitszeit", early, ""},
      {&own, "2026-03-05", "arbeitszeit", kLongDay, ""},
      {&own, "2026-03-06", "arbeitszeit", kLongDay, ""},
      {&own, "2026-03-07", "arbeitszeit", kLongDay, ""},
      {&own, "2026-03-08", "arbeitszeit", early, ""},
      {&own, "2026-03-09", "krank", "[]", R"(,"absenceStartTime":"08:00","absenceEndTime":"12:30")"},
      {&own, "2026-03-10", "arbeitszeit", booked, R"(,"note":"Dach")"},
      // The colleague's days in the same weeks, and a Sunday without a day
      // before.
      {&colleague, "2026-03-02", "arbeitszeit", booked, ""},
      {&colleague, "2026-03-03", "arbeitszeit", "[]", ""},
      {&colleague, "2026-03-15", "arbeitszeit", early, ""},
      {&colleague, "2026-03-16", "urlaub", "[]", ""},
  };
  // Stored before anything is read, so the page and the single reads see the same weeks. The first
  // week holds five long days and two early ones: 5 * 800 + 2 * 240 = 4480 minutes.
  for (const Day& d : days) {
    Answer a = Send(*d.who, "POST", "/v1/time/days", Body(d.who->id, d.day, d.kind, d.entries, d.extra));
    ASSERT_EQ(a.status, 201) << d.day << " " << Text(a.body);
  }
  // The first query takes in all 13 days. The second cuts into the week: newest first, it skips
  // the 16th, 15th and 10th and shows the 9th to the 6th. The rest before the 6th then depends on
  // the 5th, which is not on the page. The third leaves the colleague's days out.
  for (const std::string& query : std::vector<std::string>{"?limit=50", "?limit=4&offset=3", "?employeeId=" + own.id}) {
    Answer page = Get(reader, "/v1/time/days" + query);
    ASSERT_EQ(page.status, 200) << Text(page.body);
    const json::Array* items = page.body.Get("items").as_array();
    ASSERT_NE(items, nullptr);
    EXPECT_FALSE(items->empty()) << query;
    std::set<std::string> kinds;
    for (const json::Value& item : *items) {
      Answer alone = Get(reader, "/v1/time/days/" + std::string(item.Get("id").string_or("")));
      // Compares the whole serialized day, with entries, labels, findings and token, so a value
      // taken from a neighbouring day or the other employee would show.
      EXPECT_EQ(Text(item), Text(alone.body)) << query;
      if (const json::Array* found = item.Get("violations").as_array()) {
        for (const json::Value& f : *found) kinds.insert(std::string(f.Get("kind").string_or("")));
      }
    }
    // Equal answers would prove little if no day had findings, so the full page must show at least
    // three different kinds.
    if (query == "?limit=50") {
      EXPECT_GE(kinds.size(), 3u) << "the page shows the daily, weekly and rest findings";
    }
  }
}

TEST_F(TimeDaysAPI, LabelsAreAskedForOncePerAnswer) {
  // One id belongs to a stored project, the other to none.
  const std::string project = ids::New(), unknown = ids::New();
  Exec("INSERT INTO project (id, number, name, created_at, updated_at, deleted_at) VALUES ('" + project +
       "', 'P-9', 'Stiege', now(), now(), now())");  // a deleted project keeps its label
  const recordstore::TimeEntry known{.ID = ids::New(), .ProjectID = project},
      missing{.ID = ids::New(), .ProjectID = unknown};
  const Context ctx = Context::Background();
  timeRefLabels labels;
  // An error converts to true, so ASSERT_FALSE means that the load succeeded, unknown id included.
  ASSERT_FALSE(labels.load(ctx, server_->Q, {known, missing}));
  EXPECT_EQ(mapTimeEntry(&labels, known).ProjectNumber, "P-9");
  // An unknown project leaves its label members empty instead of failing the entry.
  EXPECT_EQ(mapTimeEntry(&labels, missing).ProjectNumber, std::nullopt);
  EXPECT_EQ(mapTimeEntry(&labels, missing).ProjectName, std::nullopt);
  // Later days of the page ask nothing for ids already asked for: a query
  // object whose transaction has ended would fail any statement.
  auto tx = pool_->Begin(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  // Ends the transaction on purpose; the handle made from it next can no longer run a statement.
  ASSERT_FALSE((*tx)->Rollback(ctx));
  const dbx::Handle ended = server_->Q.WithTx(**tx);
  // Succeeds because both ids were asked for before. The unknown one counts too: that it was not
  // found is remembered, so it is not looked up again.
  EXPECT_FALSE(labels.load(ctx, ended, {missing, known}));
  // The counter-check: a new id does need a statement, and that fails on this handle. Without it
  // the line above would prove nothing.
  EXPECT_TRUE(labels.load(ctx, ended, {recordstore::TimeEntry{.ProjectID = ids::New()}}));
}

// The service's refusals that the operations' checks leave to races (a
// reference gone, a token moved on) answer as the writes always did: each
// case runs on a transaction of its own that is rolled back.
TEST_F(TimeDaysAPI, TheDayServiceRefusalsAnswerAsTheWrites) {
  const Staff own = Employee({}, "2026-01-01");
  const Context ctx = Context::Background();
  // Called directly, the service is reached without the operation's own checks, which would refuse
  // an unknown reference before the write.
  const recordservice::Days days = recording::daysOf(server_->RecordingStores());
  const SysTime monday = At("2026-03-02T00:00:00Z");
  apigen::TimeDayInput in;
  in.Day = "2026-03-02";
  in.EmployeeId = own.id;
  // Written outside the transactions of the cases, so it survives their rollbacks and the update
  // case finds it.
  auto stored = days.Create(ctx, server_->Q, {.in = recording::dayInputOf(in), .approval = "approved", .actor = std::nullopt, .day = monday});
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  const apigen::TimeEntryInput unknown_project{.ActivityId = ids::New(), .Minutes = 60, .ProjectId = ids::New()};

  // Each write is a function, not a finished result, because it must run later on the handle of
  // its case's own transaction.
  struct Case {
    std::string what;
    std::function<Error(const dbx::Handle&)> write;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a day of an unknown employee",
       [&](const dbx::Handle& q) {
         apigen::TimeDayInput other = in;
         other.EmployeeId = ids::New();
         other.Day = "2026-03-03";
         return days.Create(ctx, q, {.in = recording::dayInputOf(other), .approval = "approved", .day = monday + std::chrono::days(1)})
             .error();
       },
       "400 one or more time day references do not exist"},
      {"a replaced day under a moved token",
       [&](const dbx::Handle& q) {
         // The expected version is one second older than the stored one, as if another write had
         // come in between.
         return days.Update(ctx, q, stored->day, {.in = recording::dayInputOf(in), .approval = "approved", .day = monday},
                            stored->day.UpdatedAt - std::chrono::seconds(1))
             .error();
       },
       "409 time day changed since it was loaded; reload and retry"},
      {"an entry of an unknown project",
       [&](const dbx::Handle& q) {
         // Monday plus two days is 4 March, a date with no stored day, so the unknown project is
         // what makes the write fail.
         return days.AddEntry(ctx, q, own.id, monday + std::chrono::days(2), recording::entryInputOf(unknown_project),
                              std::nullopt).error();
       },
       "400 one or more time entry references do not exist"},
      {"a batch's entry of an unknown project",
       [&](const dbx::Handle& q) {
         recording::timeDayBatch batch;
         apigen::TimeDayInput day = in;
         day.Day = "2026-03-05";
         // Monday plus three days is 5 March; the instant and the text in day.Day have to name the
         // same date.
         const SysTime at = monday + std::chrono::days(3);
         batch.dayRows.push_back(recordservice::CreateDayRow(ids::New(), "approved", std::nullopt,
                                                             recording::dayInputOf(day),
                                                             Date(std::chrono::floor<std::chrono::days>(at)), at));
         // Takes its day's id from the first day row, so that row has to be in the batch already.
         batch.entryRows.push_back(recordservice::EntryRow(ids::New(), batch.dayRows[0].ID, 0,
                                                           recording::entryInputOf(unknown_project)));
         batch.pairs.push_back({.employeeId = own.id, .day = day.Day, .at = at});
         return recordservice::Days::StoreBatch(ctx, q, batch, false, at).error();
       },
       "400 one or more time entry references do not exist"},
  };
  for (const Case& c : cases) {
    // PostgreSQL refuses further statements in a transaction after one has failed, so the cases
    // cannot share one.
    auto tx = pool_->Begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    const Error err = c.write(server_->Q.WithTx(**tx));
    const problem::Problem p = problem::FromTagged(err);
    // Puts the status and detail together in the form the endpoints' answers are compared in
    // elsewhere, so the wording can be matched directly.
    EXPECT_EQ(std::to_string(p.status) + " " + p.detail, c.want) << c.what;
    ASSERT_FALSE((*tx)->Rollback(ctx));
  }
}

}  // namespace
}  // namespace daze::frame::test
