// Batches of time days over the whole API chain with minted tokens: a week
// written at once, replacing open days, all or nothing on a conflict, a
// settled day, a colleague's day or an invalid day; statements recomputed
// and leave statements marked per employee; and the remembered lookups of
// one request.
#include "../reckoning/worktime_api.h"
#include "domains/recording/time_days.h"

namespace daze::frame::test {
namespace {

using recording::timeRefProbes;

// Posts batches of days as different staff members and checks the answer against the tables. Block
// and Body build the days, Bulk wraps them into one request, and Refs and LiveDays show what was
// answered and what is stored. The project and activity from SetUp are shared by every block.
class TimeBulkAPI : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    // A failed base SetUp returns here normally, so the check keeps BookableProject from running
    // without a working fixture.
    if (HasFatalFailure()) return;
    std::tie(project_, activity_) = BookableProject();
  }

  Answer Bulk(const Staff& who, const std::vector<std::string>& days, const std::string& mode = "") {
    std::string body = R"({"days":[)";
    for (size_t i = 0; i < days.size(); ++i) body += (i ? "," : "") + days[i];
    body += "]";
    // Without a mode the field is left out entirely, which lets a test see the default behaviour
    // apart from an explicit "create".
    if (!mode.empty()) body += R"(,"mode":")" + mode + "\"";
    return Send(who, "POST", "/v1/time/days/bulk", body + "}");
  }
  // "<day> <kind> <employee>|..." of the answer's references.
  static std::string Refs(const Answer& a) {
    std::string out;
    // The references are joined in the order of the answer, so comparing the text also checks that
    // order.
    if (const json::Array* days = a.body.Get("days").as_array()) {
      for (const json::Value& d : *days) {
        out += std::string(d.Get("day").string_or("")) + " " + std::string(d.Get("kind").string_or("")) + " " +
               std::string(d.Get("employeeId").string_or("")) + "|";
      }
    }
    return out;
  }
  // Replaced days stay in the table with deleted_at set. Tests compare this count with a plain
  // count of the rows to tell a replaced day from one that was never written.
  int LiveDays() { return Count("SELECT count(*) FROM time_day WHERE deleted_at IS NULL"); }
  std::string Block(int minutes, const std::string& start = "", const std::string& end = "") {
    std::string b = R"({"minutes":)" + std::to_string(minutes) + R"(,"projectId":")" + project_ +
                    R"(","activityId":")" + activity_ + "\"";
    // Both times depend on start alone; a block without it carries only its minutes. With times,
    // the minutes must equal the span, as 240 does for 07:00 to 11:00.
    if (!start.empty()) b += R"(,"startTime":")" + start + R"(","endTime":")" + end + "\"";
    return b + "}";
  }

  std::string project_, activity_;
};

TEST_F(TimeBulkAPI, AWeekInOneGo) {
  const Staff own = Employee({}, "2026-01-01");
  std::vector<std::string> week;
  std::string want;
  // Runs from 2 to 8 March, seven days. The literal zero in the date only works while the day has
  // one digit.
  for (int d = 2; d <= 8; ++d) {
    const std::string day = "2026-03-0" + std::to_string(d);
    // The kind may be left out; the answer names it as stored.
    week.push_back(d == 3 ? R"({"day":")" + day + R"(","employeeId":")" + own.id + R"(","entries":[]})"
                          : Body(own.id, day, "arbeitszeit", "[" + Block(240, "07:00", "11:00") + "," + Block(30) + "]",
                                 R"(,"note":"Woche","travelNote":"Linz")"));
    want += day + " arbeitszeit " + own.id + "|";
  }
  Answer a = Bulk(own, week, "create");
  ASSERT_EQ(a.status, 201) << Text(a.body);
  EXPECT_EQ(Text(a.body.Get("created")), "7");
  EXPECT_EQ(Text(a.body.Get("replaced")), "0");
  EXPECT_EQ(Refs(a), want);

  // Every reference names a stored day; one timestamp for the whole batch.
  const json::Value& ref = a.body.Get("days").as_array()->at(0);
  // The reference holds only a few fields, so the day is read back through its id to check what
  // was really stored.
  Answer read = Get(own, "/v1/time/days/" + std::string(ref.Get("id").string_or("")));
  ASSERT_EQ(read.status, 200) << Text(read.body);
  EXPECT_EQ(read.body.Get("day").string_or(""), "2026-03-02");
  EXPECT_EQ(read.body.Get("note").string_or(""), "Woche");
  EXPECT_EQ(read.body.Get("travelNote").string_or(""), "Linz");
  EXPECT_EQ(Text(read.body.Get("overtimeCarryMinutes")), "null");
  const json::Array* entries = read.body.Get("entries").as_array();
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at(0).Get("startTime").string_or(""), "07:00");
  // The request carried only the project's id, so the number in the answer has to come from the
  // project itself.
  EXPECT_EQ(entries->at(0).Get("projectNumber").string_or(""), "P-7");
  EXPECT_EQ(Text(entries->at(1).Get("startTime")), "null");
  EXPECT_EQ(Text(entries->at(1).Get("minutes")), "30");
  // The entries keep their order in the request, stored as positions counted from zero.
  EXPECT_EQ(
      Scalar("SELECT string_agg(sort_order::text, ',' ORDER BY sort_order) FROM time_entry WHERE time_day_id = '" +
             std::string(ref.Get("id").string_or("")) + "'"),
      "0,1");
  // Seven days yield one distinct created_at and one distinct updated_at, so the timestamp is
  // taken once per batch and not once per day. The writer is the employee, hence the true.
  EXPECT_EQ(Scalar("SELECT count(DISTINCT created_at) || ' ' || count(DISTINCT updated_at) || ' ' || "
                   "bool_and(updated_by_id = employee_id) FROM time_day"),
            "1 1 true");
  // The statements from March through the store's current month.
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + own.id + "'"), 4);
}

TEST_F(TimeBulkAPI, ReplacingOpenDays) {
  const Staff own = Employee({}, "2026-01-01");
  std::vector<std::string> old_ids;
  for (const char* day : {"2026-03-02", "2026-03-03", "2026-03-04"}) {
    Answer a = Send(own, "POST", "/v1/time/days", Body(own.id, day, "arbeitszeit", "[" + Block(60) + "]"));
    ASSERT_EQ(a.status, 201) << Text(a.body);
    old_ids.push_back(std::string(a.body.Get("id").string_or("")));
  }
  // The first three dates clash with the days just written and the last two are free, so a partly
  // written batch would show in the count.
  const std::vector<std::string> batch = {Body(own.id, "2026-03-02"), Body(own.id, "2026-03-03"),
                                          Body(own.id, "2026-03-04"), Body(own.id, "2026-03-05"),
                                          Body(own.id, "2026-03-06")};

  // Creating over an existing day writes nothing.
  EXPECT_EQ(Bulk(own, batch).brief(), "409 time day already exists for this employee and day");
  EXPECT_EQ(Bulk(own, batch, "create").code(), "conflict");
  // Still the three original days: 5 and 6 March were free but were not written either.
  EXPECT_EQ(LiveDays(), 3);

  Answer a = Bulk(own, batch, "replace");
  ASSERT_EQ(a.status, 201) << Text(a.body);
  // Created counts every day of the batch, including the three that took the place of an old one,
  // so the two numbers overlap and do not add up to the batch size.
  EXPECT_EQ(Text(a.body.Get("created")), "5");
  EXPECT_EQ(Text(a.body.Get("replaced")), "3");
  EXPECT_EQ(LiveDays(), 5);
  const std::string old_list = "('" + old_ids[0] + "','" + old_ids[1] + "','" + old_ids[2] + "')";
  // The old days are gone at the instant the new ones were made and keep
  // their entries.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day o JOIN time_day n ON n.employee_id = o.employee_id AND n.day = o.day "
                  "AND n.deleted_at IS NULL WHERE o.id IN " +
                  old_list + " AND o.deleted_at = n.created_at AND o.updated_at = n.created_at"),
            3);
  // Each old day had one block, and all three are still attached to the old ids rather than
  // removed or moved to the new days.
  EXPECT_EQ(Count("SELECT count(*) FROM time_entry WHERE time_day_id IN " + old_list), 3);
  EXPECT_EQ(Get(own, "/v1/time/days/" + old_ids[0]).status, 404);

  // The same employee and date twice fails in either mode.
  const std::vector<std::string> twice = {Body(own.id, "2026-03-09"), Body(own.id, "2026-03-10"),
                                          Body(own.id, "2026-03-09")};
  for (const char* mode : {"create", "replace"}) {
    EXPECT_EQ(Bulk(own, twice, mode).brief(), "409 time day already exists for this employee and day") << mode;
  }
  EXPECT_EQ(LiveDays(), 5);
  // Eight rows are the five live days and the three replaced ones; neither refused batch added or
  // deleted anything.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day"), 8);
}

TEST_F(TimeBulkAPI, ASettledDayStopsTheBatch) {
  const Staff own = Employee({}, "2024-01-01");
  // 1 April lies just after the period settled below, so this day stays open and gives the batch
  // something that replace mode could delete.
  Answer before = Send(own, "POST", "/v1/time/days", Body(own.id, "2024-04-01"));
  ASSERT_EQ(before.status, 201) << Text(before.body);
  Settle(own.id, Date(std::chrono::year(2024) / 1 / 1), Date(std::chrono::year(2024) / 3 / 31));
  // Only the item at index 3, 29 March, falls into the settled period. The item at index 2 already
  // exists, yet in create mode the settled day is what gets reported, not that conflict.
  const std::vector<std::string> batch = {Body(own.id, "2024-04-02"), Body(own.id, "2024-04-03"),
                                          Body(own.id, "2024-04-01"), Body(own.id, "2024-03-29"),
                                          Body(own.id, "2024-04-04")};
  for (const char* mode : {"create", "replace"}) {
    Answer a = Bulk(own, batch, mode);
    EXPECT_EQ(a.brief(), "409 days[3]: this day is settled in 2024-01-01 to 2024-03-31; reopen the month to change it")
        << mode;
    EXPECT_EQ(a.code(), "day_closed");
    // The period is also sent as separate parameters, so a client need not take the dates out of
    // the message.
    EXPECT_EQ(Text(a.body.Get("params")), R"({"periodEnd":"2024-03-31","periodStart":"2024-01-01"})");
  }
  // One row in total and one live row: in replace mode the existing 1 April was not even marked as
  // deleted.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day"), 1);
  EXPECT_EQ(LiveDays(), 1);
}

TEST_F(TimeBulkAPI, WhoMayWriteAndWhatIsChecked) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff colleague = Employee({}, "2026-01-01");
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  const std::string good = Body(own.id, "2026-03-02");
  // 09:00 to 10:00 spans 60 minutes, so the stated 90 contradicts it.
  const std::string bad_block =
      Body(own.id, "2026-03-03", "arbeitszeit", R"([{"startTime":"09:00","endTime":"10:00","minutes":90}])");
  // Each block is valid by itself, 120 and 60 minutes for their spans. Only together do they fail,
  // since both cover 09:00 to 10:00.
  const std::string overlap = Body(own.id, "2026-03-04", "arbeitszeit",
                                   "[" + Block(120, "08:00", "10:00") + "," + Block(60, "09:00", "10:00") + "]");
  const std::string theirs = Body(colleague.id, "2026-03-02");
  // The cases fix which problem wins and how it is reported. An invalid day at index 1 is answered
  // before the colleague's day at index 2. Validation messages gain the prefix days[i] but keep
  // their own code, as blocks_overlap shows. The unknown employee is sent by the office, because
  // an ordinary employee may only write their own days and would get the 403 instead.
  struct Case {
    std::string what;
    const Staff* who;
    std::vector<std::string> days;
    std::string want, code;
  } cases[] = {
      {"a colleague's day second",
       &own,
       {good, theirs},
       "403 employees may only record their own work time",
       "forbidden"},
      {"an invalid day before a colleague's",
       &own,
       {good, bad_block, theirs},
       "400 days[1]: entries[0].minutes must equal the startTime-endTime span (60), got 90",
       "validation_failed"},
      {"a validation problem keeps its code",
       &own,
       {good, overlap},
       "400 days[1]: entries[1] runs 09:00-10:00 and overlaps 08:00-10:00; two clocked spans cannot cover the same "
       "minutes",
       "blocks_overlap"},
      {"an unknown employee",
       &office,
       {Body(ids::New(), "2026-03-02")},
       "400 days[0]: employeeId reference does not exist",
       "validation_failed"},
      {"a bad date",
       &office,
       {good, Body(own.id, "2026-02-30")},
       "400 days[1]: day must be a local date in YYYY-MM-DD form",
       "validation_failed"},
  };
  for (const Case& c : cases) {
    Answer a = Bulk(*c.who, c.days);
    EXPECT_EQ(a.brief(), c.want) << c.what;
    EXPECT_EQ(a.code(), c.code) << c.what;
  }
  // Most of the cases start with a valid day, so an empty table shows that a later failure undoes
  // or prevents the earlier writes, statements included.
  EXPECT_EQ(Count("SELECT count(*) FROM time_day"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement"), 0);

  // The office writes anyone's days.
  Answer a = Bulk(office, {good, theirs});
  ASSERT_EQ(a.status, 201) << Text(a.body);
  EXPECT_EQ(Refs(a), "2026-03-02 arbeitszeit " + own.id + "|2026-03-02 arbeitszeit " + colleague.id + "|");
}

TEST_F(TimeBulkAPI, StatementsAndLeavePerEmployee) {
  const Staff own = Employee({}, "2026-01-01");
  const Staff other = Employee({}, "2026-01-01");
  const Staff office = Employee({"worktime:write"}, "2026-01-01");
  LeaveStatement(own.id);
  LeaveStatement(other.id);

  // Working days leave the leave statement alone; each employee's
  // statements run from the month of their earliest day in the batch.
  Answer work = Bulk(office, {Body(own.id, "2026-05-04"), Body(other.id, "2026-04-06"), Body(own.id, "2026-03-30"),
                              Body(other.id, "2026-05-05")});
  ASSERT_EQ(work.status, 201) << Text(work.body);
  EXPECT_FALSE(Stale(own.id));
  EXPECT_FALSE(Stale(other.id));
  auto months = [&](const Staff& s) {
    return Scalar(
        "SELECT string_agg(to_char(month, 'YYYY-MM'), ',' ORDER BY month) FROM worktime_statement "
        "WHERE employee_id = '" +
        s.id + "'");
  };
  // Other's earliest day is 6 April, so that row starts a month later. One start shared by the
  // whole batch would give both employees March.
  EXPECT_EQ(months(own), "2026-03,2026-04,2026-05,2026-06");
  EXPECT_EQ(months(other), "2026-04,2026-05,2026-06");

  // An employee's own leave day waits for approval and marks the statement.
  Answer leave = Bulk(own, {Body(own.id, "2026-05-11"), Body(own.id, "2026-05-12", "urlaub")});
  ASSERT_EQ(leave.status, 201) << Text(leave.body);
  // The date filter leaves out the days of the first batch. The working day is approved at once
  // and only the leave day is requested, so approval is decided per day within a batch.
  EXPECT_EQ(Scalar("SELECT string_agg(approval, ',' ORDER BY day) FROM time_day WHERE employee_id = '" + own.id +
                   "' AND day >= '2026-05-11'"),
            "approved,requested");
  EXPECT_TRUE(Stale(own.id));

  // Replacing a leave day by a working day marks too: the replaced kind
  // counts.
  ASSERT_EQ(Send(office, "POST", "/v1/time/days", Body(other.id, "2026-05-13", "urlaub")).status, 201);
  EXPECT_TRUE(Stale(other.id));
  // Clears the mark left by writing the leave day. Otherwise the check after the replacement would
  // pass even if replacing marked nothing.
  Exec("UPDATE vacation_statement SET stale_since = NULL");
  Answer replaced = Bulk(office, {Body(other.id, "2026-05-13")}, "replace");
  ASSERT_EQ(replaced.status, 201) << Text(replaced.body);
  EXPECT_EQ(Text(replaced.body.Get("replaced")), "1");
  EXPECT_TRUE(Stale(other.id));
  // Own was marked earlier and cleared by the same update. Staying unmarked shows that the batch
  // reaches only the employees it names.
  EXPECT_FALSE(Stale(own.id));
}

// Probes that count their questions and fail while `failing` is set.
struct CountingProbes {
  std::map<std::string, int> asked;
  bool failing = false;

  // Builds a probe that records its question under "name key". It counts before it looks at the
  // failing flag, so failed questions are counted as well. The lambda holds this, so the struct
  // must outlive every probe made from it.
  existsQuery count(std::string name) {
    return [this, name](const Context&, const std::string& key) -> Result<int64_t> {
      ++asked[name + " " + key];
      if (failing) return Error::New("database gone");
      return int64_t{1};
    };
  }
  timeRefProbes probes() {
    return timeRefProbes{
        .employee = count("employee"),
        .project = count("project"),
        .activity = count("activity"),
        .subProject =
            [this](const Context& ctx, const recordstore::sql::ExistsSubProjectInProjectParams& p) {
              // Joins both ids into one key, so the same sub-project asked under two projects
              // counts as two questions, p1/s1 and p2/s1.
              return count("subProject")(ctx, p.ProjectID + "/" + p.ID);
            },
        .leaveCountry = [this](const Context& ctx, const std::string& e) -> Result<std::string> {
          // The counting probe is used here only for its count and its failure. Its number is
          // dropped and replaced by an answer of the type this lookup needs, as in the contracts
          // probe below.
          auto n = count("leaveCountry")(ctx, e);
          if (!n.ok()) return n.error();
          return std::string("at");
        },
        .contracts = [this](const Context& ctx,
                            const std::string& e) -> Result<std::vector<staffstore::EmploymentPeriod>> {
          auto n = count("contracts")(ctx, e);
          if (!n.ok()) return n.error();
          // One default period is enough, because the test looks only at the size of the list.
          return std::vector<staffstore::EmploymentPeriod>(1);
        },
    };
  }
};

TEST(TimeRefProbesCached, AsksOncePerKeyAndForgetsFailures) {
  const Context ctx = Context::Background();
  CountingProbes counting;
  const timeRefProbes cached = counting.probes().cached();
  // Three rounds ask everything again, but each counter below must stay at 1.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(cached.employee(ctx, "e1").value_or(0), 1);
    EXPECT_EQ(cached.project(ctx, "p1").value_or(0), 1);
    EXPECT_EQ(cached.activity(ctx, "p1").value_or(0), 1);  // a memo of its own
    EXPECT_EQ(cached.subProject(ctx, {.ID = "s1", .ProjectID = "p1"}).value_or(0), 1);
    // Same sub-project id as above with another project. A memo keyed by the id alone would answer
    // this from the first question and p2/s1 would be missing from the map.
    EXPECT_EQ(cached.subProject(ctx, {.ID = "s1", .ProjectID = "p2"}).value_or(0), 1);
    EXPECT_EQ(cached.leaveCountry(ctx, "e1").value_or(""), "at");
    EXPECT_EQ(cached.contracts(ctx, "e1").value_or(std::vector<staffstore::EmploymentPeriod>{}).size(), 1u);
  }
  // Comparing the whole map also catches questions under keys that nobody should have asked, not
  // just wrong counts.
  EXPECT_EQ(counting.asked, (std::map<std::string, int>{{"activity p1", 1},
                                                        {"contracts e1", 1},
                                                        {"employee e1", 1},
                                                        {"leaveCountry e1", 1},
                                                        {"project p1", 1},
                                                        {"subProject p1/s1", 1},
                                                        {"subProject p2/s1", 1}}));

  // A failure is passed on and asked again; the answer after it is kept.
  counting.failing = true;
  EXPECT_FALSE(cached.employee(ctx, "e2").ok());
  EXPECT_FALSE(cached.employee(ctx, "e2").ok());
  // The probe would fail now, so a success can only come from the remembered answer.
  EXPECT_TRUE(cached.employee(ctx, "e1").ok());  // remembered before
  counting.failing = false;
  EXPECT_TRUE(cached.employee(ctx, "e2").ok());
  EXPECT_TRUE(cached.employee(ctx, "e2").ok());
  // Two failures and the first success make three questions; the fourth call was answered from
  // memory.
  EXPECT_EQ(counting.asked["employee e2"], 3);
  EXPECT_EQ(counting.asked["employee e1"], 1);

  // Another request's copy starts empty.
  const timeRefProbes next = counting.probes().cached();
  EXPECT_TRUE(next.employee(ctx, "e1").ok());
  EXPECT_EQ(counting.asked["employee e1"], 2);
}

}  // namespace
}  // namespace daze::frame::test
