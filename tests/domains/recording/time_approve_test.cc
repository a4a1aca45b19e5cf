// The review queue of requested leave days, their approval and the absence
// calendar over the whole API chain with minted tokens.
#include "../reckoning/worktime_api.h"

namespace daze::frame::test {
namespace {

// Drives the approval endpoints as different staff members. Day writes through the API and returns
// the new id, Approve sends a list of ids in one request, and States and Items flatten the table
// and a listing into strings, so that a test can compare everything at once.
class TimeApprovalAPI : public TimeAPI {
 protected:
  // A day of the employee written by `who`; its id.
  std::string Day(const Staff& who, const Staff& of, const std::string& day, const std::string& kind,
                  const std::string& extra = "") {
    Answer a = Send(who, "POST", "/v1/time/days", Body(of.id, day, kind, "[]", extra));
    // A refused write does not end the test here; the caller gets an empty id, and the recorded
    // failure carries the answer's body.
    EXPECT_EQ(a.status, 201) << Text(a.body);
    return std::string(a.body.Get("id").string_or(""));
  }
  Answer Approve(const Staff& who, const std::vector<std::string>& ids) {
    std::string body = R"({"ids":[)";
    // The separator goes before each id but the first, so ids a and b become "a","b" and an empty
    // list stays a valid empty array.
    for (size_t i = 0; i < ids.size(); ++i) body += (i ? ",\"" : "\"") + ids[i] + "\"";
    return Send(who, "POST", "/v1/time/days/approve", body + "]}");
  }
  // "approval|updated_at" of every day, by id.
  std::map<std::string, std::string> States() {
    std::map<std::string, std::string> out;
    // There is no filter on deleted_at, so deleted days are in the snapshot too and a change to
    // one of them would show.
    std::string all = Scalar("SELECT string_agg(id || '=' || approval || '|' || updated_at::text, ',') FROM time_day");
    for (size_t at = 0; at < all.size();) {
      // Cuts one "id=approval|updated_at" piece per round. The first '=' ends the key and the next
      // comma ends the value, which works because ids, approvals and timestamps contain neither
      // character. The last piece has no comma and runs to the end of the text.
      size_t end = all.find(',', at), eq = all.find('=', at);
      if (end == std::string::npos) end = all.size();
      out[all.substr(at, eq - at)] = all.substr(eq + 1, end - eq - 1);
      at = end + 1;
    }
    return out;
  }
  // "<day> <kind> <approval> <start>-<end> <employee>|..." of the listing.
  static std::string Items(const Answer& a, const std::string& extra = "") {
    std::string out;
    // An answer without an items array gives an empty string, just like an empty list. The
    // argument extra names the JSON field printed third; an absent field prints as "-", and a day
    // without absence times leaves the bare "-" of its span.
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& d : *items) {
        out += std::string(d.Get("day").string_or("")) + " " + std::string(d.Get("kind").string_or("")) + " " +
               std::string(d.Get(extra).string_or("-")) + " " + std::string(d.Get("absenceStartTime").string_or("")) +
               "-" + std::string(d.Get("absenceEndTime").string_or("")) + " " +
               std::string(d.Get("employeeId").string_or("")) + "|";
      }
    }
    return out;
  }
};

TEST_F(TimeApprovalAPI, TheReviewQueueAndItsApproval) {
  const Staff own = Employee({}, "2024-01-01");
  const Staff other = Employee({}, "2024-01-01");
  const Staff office = Employee({"worktime:write"}, "2024-01-01");
  // The later day is written first, so the expected order by day cannot come from the order of
  // insertion.
  const std::string r1 = Day(own, own, "2026-04-07", "urlaub");
  const std::string r2 = Day(own, own, "2026-04-06", "urlaub");
  const std::string r3 = Day(other, other, "2026-04-06", "urlaub");
  // Leave entered by the office counts as approved at once, and so does the employee's own sick
  // day below. Both serve as days that an approval must leave untouched.
  const std::string a1 = Day(office, own, "2026-04-08", "urlaub");
  const std::string a2 = Day(own, own, "2026-04-09", "krank");
  const std::string deleted = Day(own, own, "2026-04-10", "urlaub");
  ASSERT_EQ(Send(own, "DELETE", "/v1/time/days/" + deleted).status, 204);
  // Written before Settle closes January to March 2024, since a day inside a settled period can no
  // longer be written.
  const std::string settled = Day(own, own, "2024-02-05", "urlaub");
  Settle(own.id, Date(std::chrono::year(2024) / 1 / 1), Date(std::chrono::year(2024) / 3 / 31));
  // The subquery has no filter and relies on the settlement just made being the only one; a second
  // row would make the statement fail.
  Exec("UPDATE time_day SET settled_in_id = (SELECT id FROM time_settlement) WHERE id = '" + settled + "'");
  Answer read = Get(own, "/v1/time/days/" + r1);
  // Keeps the version token from before the approval for the stale update at the end of the test.
  const std::string token = std::string(read.body.Get("audit").Get("updatedAt").string_or(""));

  // The queue: open requests of everyone, by employee and day.
  EXPECT_EQ(Get(own, "/v1/time/days/requested").brief(), "403 missing claim worktime:write");
  Answer queue = Get(office, "/v1/time/days/requested");
  ASSERT_EQ(queue.status, 200) << Text(queue.body);
  // Ids are generated, so which employee sorts first is known only at run time. The expected text
  // is built for both orders.
  const Staff& first = own.id < other.id ? own : other;
  std::string want = first.id == own.id ? "2026-04-06 urlaub - - " + own.id + "|2026-04-07 urlaub - - " + own.id +
                                              "|2026-04-06 urlaub - - " + other.id + "|"
                                        : "2026-04-06 urlaub - - " + other.id + "|2026-04-06 urlaub - - " + own.id +
                                              "|2026-04-07 urlaub - - " + own.id + "|";
  EXPECT_EQ(Items(queue), want);
  // Whichever employee comes first, the first item is that employee's day of 6 April: r2 for own,
  // r3 for other.
  EXPECT_EQ(queue.body.Get("items").as_array()->at(0).Get("id").string_or(""), first.id == own.id ? r2 : r3);

  // Ten ids: three requested, two approved, one deleted, one settled, three
  // unknown; only the three change.
  const std::vector<std::string> ten = {r1, a1, ids::New(), r2, deleted, a2, settled, ids::New(), r3, ids::New()};
  const std::map<std::string, std::string> before = States();
  EXPECT_EQ(Approve(own, ten).brief(), "403 missing claim worktime:write");
  std::vector<std::string> bad = ten;
  // Overwrites one of the unknown ids with a malformed one. An unknown id is skipped, but a
  // malformed one refuses the whole request, and the message names its zero-based position.
  bad[2] = "not-an-id";
  EXPECT_EQ(Approve(office, bad).brief(), "400 ids[2] must be a valid UUID");
  EXPECT_EQ(States(), before);

  ASSERT_EQ(Approve(office, ten).status, 204);
  const std::map<std::string, std::string> after = States();
  for (const auto& [id, state] : before) {
    const bool changes = id == r1 || id == r2 || id == r3;
    // The compared state includes updated_at, so an approved, deleted or settled day fails the
    // test even if only its timestamp moves.
    EXPECT_EQ(after.at(id) != state, changes) << id << " " << state << " -> " << after.at(id);
    if (changes) {
      // The nine characters are the eight of "approved" and the bar that ends it, which rules out
      // a longer word with the same beginning.
      EXPECT_EQ(after.at(id).substr(0, 9), "approved|") << id;
    }
  }
  EXPECT_EQ(Scalar("SELECT updated_by_id FROM time_day WHERE id = '" + r1 + "'"), office.id);
  EXPECT_EQ(Items(Get(office, "/v1/time/days/requested")), "");
  // Repeating changes nothing.
  ASSERT_EQ(Approve(office, ten).status, 204);
  // Timestamps are compared as well, so a second approval must not touch the rows it approved the
  // first time.
  EXPECT_EQ(States(), after);

  // The approval moved the day's version token.
  Answer stale = Send(own, "PUT", "/v1/time/days/" + r1,
                      Body(own.id, "2026-04-07", "urlaub", "[]", R"(,"expectedUpdatedAt":")" + token + "\""));
  EXPECT_EQ(stale.brief(), "409 time day changed since it was loaded; reload and retry");
}

TEST_F(TimeApprovalAPI, ApprovalMarksLeaveStatementsOnly) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff other = Employee({}, "2026-01-01");
  const Staff sick = Employee({}, "2026-01-01");
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  const std::string leave1 = Day(own, own, "2026-04-07", "urlaub");
  const std::string leave2 = Day(other, other, "2026-04-07", "urlaub");
  // A requested day of a kind that is not leave (written before the rules
  // of today).
  const std::string illness = Day(sick, sick, "2026-04-07", "krank");
  // Set directly in the table, because the API stores a sick day as approved and no request could
  // produce this state.
  Exec("UPDATE time_day SET approval = 'requested' WHERE id = '" + illness + "'");
  // All three employees get a leave statement, so the sick one's staying unmarked is due to the
  // kind of day and not to a missing row.
  for (const Staff* s : {&own, &other, &sick}) LeaveStatement(s->id);
  // Writing the days also computed work time statements. Emptying the table lets the final count
  // of 0 show that approving leave recomputes none.
  Exec("DELETE FROM worktime_statement");

  ASSERT_EQ(Approve(office, {leave1, leave2, illness}).status, 204);
  EXPECT_TRUE(Stale(own.id));
  EXPECT_TRUE(Stale(other.id));
  EXPECT_FALSE(Stale(sick.id));
  // The sick day is approved like the others; only the mark on the leave statement depends on the
  // kind.
  EXPECT_EQ(Scalar("SELECT approval FROM time_day WHERE id = '" + illness + "'"), "approved");
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement"), 0);
}

TEST_F(TimeApprovalAPI, TheAbsenceCalendar) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff other = Employee({}, "2026-01-01");
  const Staff reader = Employee({"worktime:read"}, "2026-01-01");
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  Day(own, own, "2026-04-06", "krank", R"(,"absenceStartTime":"08:00","absenceEndTime":"12:30")");
  // A working day is no absence, so it appears in none of the expected lists, not even the
  // employee's own.
  Day(own, own, "2026-04-07", "arbeitszeit");
  Day(office, other, "2026-04-06", "karenz");
  Day(office, other, "2026-04-07", "krank");
  Day(other, other, "2026-04-08", "urlaub");
  Day(office, other, "2026-04-09", "zeitausgleich");
  Day(office, other, "2026-04-10", "pflege");
  Day(office, other, "2026-04-13", "krank");  // outside the range

  const std::string range = "/v1/time/absences?from=2026-04-06&to=2026-04-10";
  // Builds the same text as Items does with "approval" as its extra field, so expected and actual
  // rows compare directly.
  auto row = [](const char* day, const char* kind, const char* approval, const std::string& span, const Staff& s) {
    return std::string(day) + " " + kind + " " + approval + " " + span + " " + s.id + "|";
  };
  // By day, then employee.
  const bool own_first = own.id < other.id;
  // Only 6 April has rows of two employees, so it is the only day whose order depends on the
  // generated ids. The kinds are parameters because masking changes them per viewer.
  auto on_sixth = [&](const char* own_kind, const char* other_kind) {
    std::string mine = row("2026-04-06", own_kind, "approved", "08:00-12:30", own);
    std::string theirs = row("2026-04-06", other_kind, "approved", "-", other);
    return own_first ? mine + theirs : theirs + mine;
  };
  // To a colleague, sick leave, care leave and karenz read "absent", while urlaub and
  // zeitausgleich keep their names. Requested leave is listed too, with its approval.
  const std::string rest_masked =
      row("2026-04-07", "absent", "approved", "-", other) + row("2026-04-08", "urlaub", "requested", "-", other) +
      row("2026-04-09", "zeitausgleich", "approved", "-", other) + row("2026-04-10", "absent", "approved", "-", other);
  const std::string rest_open =
      row("2026-04-07", "krank", "approved", "-", other) + row("2026-04-08", "urlaub", "requested", "-", other) +
      row("2026-04-09", "zeitausgleich", "approved", "-", other) + row("2026-04-10", "pflege", "approved", "-", other);
  // The expected text starts with the status. For a 200 the rows follow it, for an error the
  // message does, so one string covers both outcomes. A reversed range is a 200 with no rows,
  // whereas 30 February, or 29 February in 2025, is a 400 although its form is right.
  struct Case {
    std::string what;
    const Staff* who;
    std::string target, want;
  } cases[] = {
      {"a colleague's private kinds masked", &own, range, "200 " + on_sixth("krank", "absent") + rest_masked},
      {"the reader sees every kind", &reader, range, "200 " + on_sixth("krank", "karenz") + rest_open},
      {"one day", &own, "/v1/time/absences?from=2026-04-08&to=2026-04-08",
       "200 " + row("2026-04-08", "urlaub", "requested", "-", other)},
      {"from after to", &reader, "/v1/time/absences?from=2026-04-10&to=2026-04-06", "200 "},
      {"no such day", &own, "/v1/time/absences?from=2025-02-30&to=2025-03-01",
       "400 from must be a local date in YYYY-MM-DD form"},
      {"no such end", &own, "/v1/time/absences?from=2025-02-01&to=2025-02-29",
       "400 to must be a local date in YYYY-MM-DD form"},
  };
  for (const Case& c : cases) {
    Answer a = Get(*c.who, c.target);
    EXPECT_EQ(a.brief() + (a.status == 200 ? " " + Items(a, "approval") : ""), c.want) << c.what;
  }
  // The contract's own check of the form answers before the operation.
  for (const char* query : {"from=%202025-02-01&to=2025-03-01", "from=2025-02-01&to=2025-3-01"}) {
    // The first query puts an encoded blank before the date and the second has a one-digit month.
    // Only status and code are compared, not the wording.
    Answer a = Get(own, std::string("/v1/time/absences?") + query);
    EXPECT_EQ(a.status, 400) << query;
    EXPECT_EQ(a.code(), "validation_failed") << query;
  }
}

}  // namespace
}  // namespace daze::frame::test
