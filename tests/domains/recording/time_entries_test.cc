// Time entries one at a time over the whole API chain with minted tokens:
// the day made by the first entry, the block rules against the stored
// blocks, settled dates, the merge patch under the day's version token, and
// whose entries may be read and changed.
#include "../reckoning/worktime_api.h"
#include "domains/recording/time_days.h"

namespace daze::frame::test {
namespace {

using recording::mergeTimeEntryPatch;

// Sends single entries through the endpoints for one employee and one bookable project, which
// SetUp makes anew for each case. An entry has no version of its own: each answer carries its
// whole day, and the day's updatedAt is the token for the next patch. A case therefore creates
// entries, takes the token of the last answer and patches with it, and a successful patch uses
// that token up. The merge rules are checked once more at the end without a server, on the merge
// function alone.
class TimeEntriesAPI : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // Employed from 2024, so the settled dates of early 2024 fall within the employment.
    own_ = Employee({}, "2024-01-01");
    std::tie(project_, activity_) = BookableProject();
  }

  // A create body of the employee on the day; `block` holds the block's
  // members ("\"minutes\":60,...").
  static std::string Entry(const std::string& employee, const std::string& day, const std::string& block) {
    return R"({"employeeId":")" + employee + R"(","day":")" + day + R"(",)" + block + "}";
  }
  Answer Create(const Staff& who, const std::string& body) { return Send(who, "POST", "/v1/time/entries", body); }
  // Uses Call because a merge patch needs its own content type, and the token travels in a header.
  // In the body it would be read as a member to merge.
  Answer Patch(const Staff& who, const std::string& id, const std::string& token, const std::string& body) {
    return Call("PATCH", "/v1/time/entries/" + id, body,
                {{"Authorization", "Bearer " + who.token},
                 {"Content-Type", "application/merge-patch+json"},
                 {"X-Nuv-Expected-Updated-At", token}});
  }
  static std::string EntryId(const Answer& a) { return std::string(a.body.Get("entry").Get("id").string_or("")); }
  // Read from the day beside the entry, not from the entry.
  static std::string Token(const Answer& a) {
    return std::string(a.body.Get("timeDay").Get("audit").Get("updatedAt").string_or(""));
  }
  // Prints one entry as a line such as 09:30:00|10:00:00|30|project|activity|note. Nulls become a
  // dash because concat_ws leaves null arguments out, which would shift the columns after them.
  std::string EntryColumns(const std::string& id) {
    return Scalar("SELECT concat_ws('|', coalesce(start_time::text, '-'), coalesce(end_time::text, '-'), minutes, "
                  "coalesce(project_id::text, '-'), coalesce(activity_id, '-'), coalesce(note, '-')) "
                  "FROM time_entry WHERE id = '" + id + "'");
  }

  Staff own_;
  std::string project_, activity_;
};

TEST_F(TimeEntriesAPI, TheFirstEntryMakesTheDayAndLaterOnesAppend) {
  // Even the right to write work time does not allow entries for someone else. The date does not
  // exist either, so the 403 also shows that the person is checked before the body.
  const Staff colleague = Employee({"worktime:write"}, "2024-01-01");
  EXPECT_EQ(Create(colleague, Entry(own_.id, "2026-02-30", R"("minutes":60)")).brief(),
            "403 time entries may only be recorded for the authenticated employee");
  EXPECT_EQ(Create(own_, Entry(own_.id, "2026-02-30", R"("minutes":60)")).brief(),
            "400 day must be a local date in YYYY-MM-DD form");

  Answer first = Create(own_, Entry(own_.id, "2026-03-02", R"("startTime":"08:30","endTime":"09:30","minutes":60)"));
  ASSERT_EQ(first.status, 201) << Text(first.body);
  const json::Value& day = first.body.Get("timeDay");
  EXPECT_EQ(day.Get("kind").string_or(""), "arbeitszeit");
  EXPECT_EQ(day.Get("approval").string_or(""), "approved");
  EXPECT_EQ(first.body.Get("entry").Get("startTime").string_or(""), "08:30");
  // Has minutes but no clock times, so it cannot overlap the first block, and it is booked on a
  // project, whose number the answer must carry.
  Answer second = Create(own_, Entry(own_.id, "2026-03-02",
                                     R"("minutes":30,"projectId":")" + project_ + R"(","activityId":")" + activity_ +
                                         "\""));
  ASSERT_EQ(second.status, 201) << Text(second.body);
  EXPECT_EQ(second.body.Get("entry").Get("projectNumber").string_or(""), "P-7");
  const json::Array* entries = second.body.Get("timeDay").Get("entries").as_array();
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(entries->size(), 2u);
  // Appending an entry changes the day's version, so a token from before it no longer fits.
  EXPECT_NE(Token(second), Token(first));
  // Positions start at 0 and the later entry goes to the end.
  EXPECT_EQ(Scalar("SELECT string_agg(sort_order::text, ',' ORDER BY sort_order) FROM time_entry WHERE time_day_id = '" +
                   std::string(day.Get("id").string_or("")) + "'"),
            "0,1");
  // The write recomputed the statements from March on.
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + own_.id +
                   "' AND month >= '2026-03-01'"),
            "4");
}

TEST_F(TimeEntriesAPI, BlockRulesAndSettledDates) {
  ASSERT_EQ(Create(own_, Entry(own_.id, "2026-03-02", R"("startTime":"08:30","endTime":"09:30","minutes":60)")).status,
            201);
  // Remembered to show further down that refused entries leave the day untouched.
  const std::string version =
      Scalar("SELECT updated_at FROM time_day WHERE employee_id = '" + own_.id + "' AND day = '2026-03-02'");

  EXPECT_EQ(Create(own_, Entry(own_.id, "2026-03-03", R"("startTime":"09:00","endTime":"10:00","minutes":90)")).brief(),
            "400 entries[0].minutes must equal the startTime-endTime span (60), got 90");
  // 09:00-10:00 shares the half hour from 09:00 to 09:30 with the stored block. The message prints
  // the new block in hours and minutes and the stored one with seconds.
  Answer clash = Create(own_, Entry(own_.id, "2026-03-02", R"("startTime":"09:00","endTime":"10:00","minutes":60)"));
  EXPECT_EQ(clash.brief(),
            "400 this block runs 09:00-10:00 and overlaps 08:30:00-09:30:00; two clocked spans cannot cover the same "
            "minutes");
  EXPECT_EQ(clash.code(), "blocks_overlap");
  EXPECT_EQ(Text(clash.body.Get("params")), R"({"periodEnd":"2026-03-02","periodStart":"2026-03-02"})");
  // Counts over all days of the employee, so it also covers 3 March, where the block with the
  // wrong span was refused.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_entry e JOIN time_day d ON d.id = e.time_day_id WHERE d.employee_id = '" +
                   own_.id + "'"),
            "1");
  EXPECT_EQ(Scalar("SELECT updated_at FROM time_day WHERE employee_id = '" + own_.id + "' AND day = '2026-03-02'"),
            version);

  // A settled date gets no day.
  const Context ctx = Context::Background();
  const SysTime at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Settles through the store in two steps, a draft and then its closing, since it is the closed
  // period that refuses writes.
  auto draft = worktimestore::sql::Queries(server_->Q.db())
                   .CreateTimeSettlement(ctx, {.ID = ids::New(),
                                               .EmployeeID = own_.id,
                                               .PeriodStart = Date(std::chrono::year(2024) / 1 / 1),
                                               .PeriodEnd = Date(std::chrono::year(2024) / 3 / 31),
                                               .Status = "draft",
                                               .CreatedAt = at,
                                               .UpdatedAt = at});
  ASSERT_TRUE(draft.ok()) << draft.error().message();
  ASSERT_TRUE(worktimestore::sql::Queries(server_->Q.db())
                  .CloseTimeSettlement(ctx, {.ID = draft->ID, .ClosedAt = at, .ClosedByID = own_.id})
                  .ok());
  Answer settled = Create(own_, Entry(own_.id, "2024-02-01", R"("minutes":60)"));
  EXPECT_EQ(settled.brief(), "409 this day is settled in 2024-01-01 to 2024-03-31; reopen the month to change it");
  EXPECT_EQ(settled.code(), "day_closed");
  // Does not filter on deleted_at, so not even a deleted day row may have been left behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_day WHERE employee_id = '" + own_.id + "' AND day = '2024-02-01'"), "0");
}

TEST_F(TimeEntriesAPI, MergePatchUnderTheDaysVersion) {
  // The second block of the day, there for the patched one to run into.
  Answer other = Create(own_, Entry(own_.id, "2026-03-02", R"("startTime":"13:00","endTime":"14:00","minutes":60)"));
  ASSERT_EQ(other.status, 201) << Text(other.body);
  Answer made = Create(own_, Entry(own_.id, "2026-03-02",
                                   R"("startTime":"09:00","endTime":"10:00","minutes":60,"note":"Aufmaß","projectId":")" +
                                       project_ + R"(","activityId":")" + activity_ + "\""));
  ASSERT_EQ(made.status, 201) << Text(made.body);
  const std::string id = EntryId(made);
  // Not const: it moves on with each patch that succeeds.
  std::string token = Token(made);

  // Refusals leave the version as it is.
  struct Refusal {
    std::string body, want;
  } refusals[] = {
      {R"({"projectId":null})", "400 entries[0].activityId requires a projectId"},
      {R"({"startTime":"13:30","endTime":"14:30","minutes":60})",
       "400 this block runs 13:30-14:30 and overlaps 13:00:00-14:00:00; two clocked spans cannot cover the same "
       "minutes"},
  };
  // All refusals use one token, and the first successful patch further down uses it again, which
  // works because none of them changed the day.
  for (const Refusal& r : refusals) EXPECT_EQ(Patch(own_, id, token, r.body).brief(), r.want) << r.body;
  // The contract's validation refuses these before the operation does.
  for (const char* body : {R"({"sortOrder":3})", R"({"minutes":null})"}) {
    Answer refused = Patch(own_, id, token, body);
    EXPECT_EQ(refused.status, 400) << Text(refused.body);
    // The character after the opening brace and quote is the first letter of the member, which
    // tells the two bodies apart.
    const std::string member = body[2] == 's' ? "sortOrder" : "minutes";
    EXPECT_NE(refused.detail().find(member), std::string::npos) << refused.detail();
  }

  // Within its own former span it does not clash with itself.
  Answer shifted = Patch(own_, id, token, R"({"startTime":"09:30","endTime":"10:00","minutes":30})");
  ASSERT_EQ(shifted.status, 200) << Text(shifted.body);
  // Members the patch does not name keep their stored values: project, activity and note are still
  // there.
  EXPECT_EQ(EntryColumns(id), "09:30:00|10:00:00|30|" + project_ + "|" + activity_ + "|Aufmaß");
  // The token was good for the patch before and is spent by it.
  EXPECT_EQ(Patch(own_, id, token, R"({"note":"x"})").brief(),
            "409 time day changed since it was loaded; reload and retry");
  token = Token(shifted);
  // An explicit null clears a member. The minutes are not named, so the 30 stay although both
  // clock times go.
  Answer cleared = Patch(own_, id, token, R"({"note":null,"startTime":null,"endTime":null})");
  ASSERT_EQ(cleared.status, 200) << Text(cleared.body);
  EXPECT_EQ(EntryColumns(id), "-|-|30|" + project_ + "|" + activity_ + "|-");
  token = Token(cleared);

  // The whole block is checked again: a project deleted since fails a note patch.
  Exec("UPDATE project SET deleted_at = now() WHERE id = '" + project_ + "'");
  EXPECT_EQ(Patch(own_, id, token, R"({"note":"y"})").brief(), "400 entries[0].projectId reference does not exist");
}

TEST_F(TimeEntriesAPI, OnlyTheOwnEmployeesEntries) {
  // May write and read other people's days, yet gets no access to single entries, neither to read
  // nor to patch.
  const Staff office = Employee({"worktime:write"}, "2024-01-01");
  Answer made = Create(own_, Entry(own_.id, "2026-03-02", R"("minutes":60)"));
  ASSERT_EQ(made.status, 201) << Text(made.body);
  const std::string id = EntryId(made);
  EXPECT_EQ(Get(own_, "/v1/time/entries/" + id).status, 200);
  EXPECT_EQ(Text(Get(own_, "/v1/time/entries/" + id).body.Get("entry")), Text(made.body.Get("entry")));
  EXPECT_EQ(Get(office, "/v1/time/entries/" + id).brief(),
            "403 time entries are visible only to their authenticated employee");
  EXPECT_EQ(Patch(office, id, Token(made), R"({"note":"x"})").brief(),
            "403 time entries may only be changed by their authenticated employee");
  EXPECT_EQ(Get(own_, "/v1/time/entries/" + ids::New()).brief(), "404 time entry not found");

  // Entries have no delete of their own here; deleting the day takes them out of reach.
  ASSERT_EQ(Send(own_, "DELETE", "/v1/time/days/" + std::string(made.body.Get("timeDay").Get("id").string_or(""))).status,
            204);
  EXPECT_EQ(Get(own_, "/v1/time/entries/" + id).brief(), "404 time entry not found");
  // The token is out of date as well, but the missing entry is reported first: 404, not a
  // conflict.
  EXPECT_EQ(Patch(own_, id, Token(made), R"({"note":"x"})").brief(), "404 time entry not found");
}

TEST(TimeEntryMerge, MembersReplaceClearOrAreRefused) {
  // The stored times carry seconds, as the database returns them.
  const recordstore::TimeEntry stored{.ID = "e",
                                      .TimeDayID = "d",
                                      .ProjectID = "p",
                                      .ActivityID = "a",
                                      .StartTime = "08:00:00",
                                      .EndTime = "09:00:00",
                                      .Minutes = 60,
                                      .Note = "n"};
  using Members = std::map<std::string, std::string, std::less<>>;
  // The patch holds the typed values and the map the raw JSON text of the members sent. Both are
  // needed: an empty typed value alone cannot tell a member that was left out from one set to
  // null. A refusal returns its detail in place of the joined line.
  auto merged = [&](const apigen::TimeEntryPatch& patch, const Members* members) {
    problem::OrProblem<apigen::TimeEntryInput> m = mergeTimeEntryPatch(patch, members, stored);
    if (!m.ok()) return m.problem().detail;
    const apigen::TimeEntryInput& b = m.value();
    return b.StartTime.value_or("-") + "|" + b.EndTime.value_or("-") + "|" + std::to_string(b.Minutes) + "|" +
           b.ProjectId.value_or("-") + "|" + b.ActivityId.value_or("-") + "|" + b.Note.value_or("-");
  };
  // The null for the minutes has blanks around it, so the raw text has to be recognised with
  // surrounding space.
  const Members note_null{{"note", "null"}}, minutes_null{{"minutes", " null "}}, minutes_text{{"minutes", "\"x\""}},
      sort_order{{"sortOrder", "3"}}, times{{"startTime", "\"10:00\""}, {"endTime", "\"10:30\""}, {"minutes", "30"}};
  // No map at all means that no JSON object was sent, which differs from an object that changes
  // nothing.
  EXPECT_EQ(merged({}, nullptr), "a JSON merge patch object is required");
  // Just the note goes. The stored 08:00:00 comes back as 08:00, the form a create takes, so the
  // merged block can go through the same checks.
  EXPECT_EQ(merged({}, &note_null), "08:00|09:00|60|p|a|-");
  EXPECT_EQ(merged({}, &minutes_null), "minutes cannot be null");
  EXPECT_EQ(merged({}, &minutes_text), "minutes must be an integer");
  // An unknown or read-only member is refused, not ignored, so a caller learns that it had no
  // effect.
  EXPECT_EQ(merged({}, &sort_order), "sortOrder is unknown, immutable, or read-only");
  EXPECT_EQ(merged({.EndTime = "10:30", .Minutes = 30, .StartTime = "10:00"}, &times), "10:00|10:30|30|p|a|n");
}

}  // namespace
}  // namespace daze::frame::test
