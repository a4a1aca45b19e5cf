// Booked minutes totalled by project, employee and month over the whole API
// chain with minted tokens, and whose hours a caller may see: everybody's
// with worktime:read, a project's as its manager or with finance:read,
// otherwise one's own.
#include "../reckoning/worktime_api.h"

namespace daze::frame::test {
namespace {

// Staff, projects and booked entries are written straight into the database by SetUp, then read
// back through GET requests made as one of the staff. Sum flattens each answer into one line of
// text, so a case is just a target and the string it must yield. The three helpers build on each
// other: Name fills in a contact, Day makes the row for an employee's date and hands back its id,
// and Entry hangs minutes on that id. Both tests share these bookings, so changing one entry
// shifts the expected totals in several cases.
class TimeSummaryAPI : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the
    // inserts below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    anna_ = Employee({}, "2024-01-01");
    // This one keeps neither first, middle nor last name, which forces the summary to fall back to
    // the id as its key.
    nameless_ = Employee({}, "2024-01-01");
    max_ = Employee({}, "2024-01-01");
    reader_ = Employee({"worktime:read"}, "2024-01-01");
    finance_ = Employee({"finance:read"}, "2024-01-01");
    Name(anna_, "'Anna'", "'Maria'", "Berger");
    Name(nameless_, "NULL", "NULL", "");
    Name(max_, "'Max'", "NULL", "Zeller");
    rohbau_ = ids::New();
    ausbau_ = ids::New();
    const std::string sub = ids::New();
    // Max manages Rohbau and nobody manages Ausbau. The access cases rest on this: he sees all of
    // Rohbau but only his own 30 minutes on Ausbau.
    Exec("INSERT INTO project (id, number, name, manager_id, created_at, updated_at) VALUES ('" + rohbau_ +
         "', 'P-1', 'Rohbau', '" + max_.id + "', now(), now()), ('" + ausbau_ +
         "', 'P-2', 'Ausbau', NULL, now(), now())");
    // The sub-project belongs to Ausbau, while the entry that uses it below names Rohbau as its
    // project.
    Exec("INSERT INTO sub_project (id, project_id, sub_no, name, created_at, updated_at) VALUES ('" + sub + "', '" +
         ausbau_ + "', 1, 'Fenster', now(), now())");
    Exec("INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activities') ON CONFLICT DO NOTHING");
    // Entry gives this activity to each entry that has a project.
    Exec("INSERT INTO lookup_value (id, group_code, name) VALUES ('activity:x', 'activity', 'Arbeit')");

    // Corrected minutes replace the recorded ones; an entry without a
    // project never counts.
    std::string day = Day(anna_, "2024-12-30");
    // Counts as 90/10. December comes to 90 + 30 = 120; the recorded 120 would make it 150, and
    // the 60 minutes without a project would add to it again.
    Entry(day, "'" + rohbau_ + "'", "NULL", 120, "90", "10");
    Entry(day, "NULL", "NULL", 60, "NULL", "NULL");
    // A sub-project's entry counts for the sub-project's project.
    Entry(Day(anna_, "2025-01-02"), "'" + rohbau_ + "'", "'" + sub + "'", 200, "NULL", "NULL");
    // Counts as 50/5, which makes Rohbau 90 + 50 = 140 minutes and 10 + 5 = 15 overtime.
    Entry(Day(nameless_, "2025-01-02"), "'" + rohbau_ + "'", "NULL", 50, "NULL", "5");
    // New Year's Eve, so that the range holds bookings in two years. With Anna's 200 minutes
    // through the sub-project, Ausbau comes to 230/0.
    Entry(Day(max_, "2024-12-31"), "'" + ausbau_ + "'", "NULL", 30, "NULL", "NULL");
    // The day is marked deleted, so its 999 minutes must be missing from every total.
    Entry(Day(nameless_, "2025-01-03", true), "'" + rohbau_ + "'", "NULL", 999, "NULL", "NULL");
    // One day past the end of kRange; the 1000 minutes would stand out in a total that read too
    // far.
    Entry(Day(anna_, "2025-02-01"), "'" + rohbau_ + "'", "NULL", 1000, "NULL", "NULL");
  }

  // First and middle name are spliced in as SQL, so a caller passes 'Anna' with its quotes or a
  // bare NULL. The last name is plain text and gets its quotes here.
  void Name(const Staff& s, const std::string& first, const std::string& middle, const std::string& last) {
    Exec("UPDATE contact SET first_name = " + first + ", middle_name = " + middle + ", last_name = '" + last +
         "' WHERE id = (SELECT contact_id FROM employee WHERE id = '" + s.id + "')");
  }
  // Each call inserts a new row. Entries meant for the same day must share one returned id, as
  // Anna's two on 30 December do.
  std::string Day(const Staff& s, const std::string& day, bool deleted = false) {
    const std::string id = ids::New();
    Exec("INSERT INTO time_day (id, employee_id, day, created_at, updated_at, deleted_at) VALUES ('" + id + "', '" +
         s.id + "', '" + day + "', now(), now(), " + (deleted ? "now()" : "NULL") + ")");
    return id;
  }
  // The project, sub-project, correction and overtime are SQL text: ids come with quotes, and NULL
  // stands for none. Only the day's id and the minutes are plain values. An entry without a
  // project gets no activity either.
  void Entry(const std::string& day, const std::string& project, const std::string& sub, int minutes,
             const std::string& corrected, const std::string& overtime) {
    Exec(
        "INSERT INTO time_entry (id, time_day_id, project_id, sub_project_id, activity_id, sort_order, minutes, "
        "corrected_minutes, overtime_minutes) VALUES ('" +
        ids::New() + "', '" + day + "', " + project + ", " + sub + ", " +
        (project == "NULL" ? "NULL" : "'activity:x'") + ", 0, " + std::to_string(minutes) + ", " + corrected + ", " +
        overtime + ")");
  }

  // "<status> " and per item "<groupBy> <key>=<minutes>/<overtime> <id> <code> <name>|"; a problem's detail.
  std::string Sum(const Staff& who, const std::string& target) {
    Answer a = Get(who, target);
    // A refusal is compared as status and detail, for example "404 project not found".
    if (a.status != 200) return a.brief();
    std::string out = "200 ";
    // An empty list leaves just "200 ", which is what the cases without bookings expect. Any other
    // body is named in the text, so it cannot pass for an empty list.
    if (const json::Array* items = a.body.as_array()) {
      for (const json::Value& i : *items) {
        // The group and key are printed bare, the id, code and name as JSON. That keeps a null
        // code apart from an empty name: null against "".
        out += std::string(i.Get("groupBy").string_or("")) + " " + std::string(i.Get("key").string_or("")) + "=" +
               Text(i.Get("minutes")) + "/" + Text(i.Get("overtimeMinutes")) + " " + Text(i.Get("id")) + " " +
               Text(i.Get("code")) + " " + Text(i.Get("name")) + "|";
      }
    } else {
      out += "not a list: " + Text(a.body);
    }
    return out;
  }
  static std::string Quoted(const std::string& id) { return "\"" + id + "\""; }

  Staff anna_, nameless_, max_, reader_, finance_;
  std::string rohbau_, ausbau_;
};

// Both ends count. The one-day case shows it: from and to on 2025-01-02 still find 200 + 50 = 250
// minutes.
const std::string kRange = "from=2024-12-01&to=2025-01-31";

// All cases run as the reader with worktime:read, so no total is narrowed by who is asking. An
// unknown project id gives this caller an empty list, whereas a caller without the permission gets
// a 404 in the next test.
TEST_F(TimeSummaryAPI, Groupings) {
  // Left open at the end so that a case can append the grouping and further parameters.
  const std::string summary = "/v1/time/summary?" + kRange + "&groupBy=";
  struct Case {
    std::string what, target, want;
  } cases[] = {
      {"by project", summary + "project",
       "200 project P-1 Rohbau=140/15 " + Quoted(rohbau_) + " \"P-1\" \"Rohbau\"|project P-2 Ausbau=230/0 " +
           Quoted(ausbau_) + " \"P-2\" \"Ausbau\"|"},
      {"by employee, a nameless one under the id", summary + "employee",
       "200 employee " + nameless_.id + "=50/5 " + Quoted(nameless_.id) +
           " null \"\"|employee Anna Maria Berger=290/10 " + Quoted(anna_.id) +
           " null \"Anna Maria Berger\"|employee Max Zeller=30/0 " + Quoted(max_.id) + " null \"Max Zeller\"|"},
      {"by month across New Year", summary + "month",
       "200 month 2024-12=120/10 null null null|month 2025-01=250/5 null null null|"},
      {"one employee", summary + "project&employeeId=" + max_.id,
       "200 project P-2 Ausbau=30/0 " + Quoted(ausbau_) + " \"P-2\" \"Ausbau\"|"},
      {"one day", "/v1/time/summary?from=2025-01-02&to=2025-01-02&groupBy=month",
       "200 month 2025-01=250/5 null null null|"},
      {"a project by month", "/v1/projects/" + rohbau_ + "/hours?" + kRange + "&groupBy=month",
       "200 month 2024-12=90/10 null null null|month 2025-01=50/5 null null null|"},
      {"nothing booked", "/v1/time/summary?from=2023-01-01&to=2023-12-31&groupBy=employee", "200 "},
      {"an unknown project", "/v1/projects/" + ids::New() + "/hours?" + kRange + "&groupBy=month", "200 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Sum(reader_, c.target), c.want) << c.what;
}

TEST_F(TimeSummaryAPI, WhoseHoursACallerSees) {
  const std::string summary = "/v1/time/summary?" + kRange + "&groupBy=project";
  // Takes an id or a project number, as the cases with P-1 and x do.
  auto hours = [&](const std::string& project) {
    return "/v1/projects/" + project + "/hours?" + kRange + "&groupBy=employee";
  };
  // Anna's own share: 90/10 on Rohbau, and the 200 minutes that count for Ausbau through its
  // sub-project.
  const std::string annas = "200 project P-1 Rohbau=90/10 " + Quoted(rohbau_) +
                            " \"P-1\" \"Rohbau\"|project P-2 Ausbau=200/0 " + Quoted(ausbau_) + " \"P-2\" \"Ausbau\"|";
  // Without the 200 minutes, although that entry names Rohbau as its project.
  const std::string anna_on_rohbau =
      "employee Anna Maria Berger=90/10 " + Quoted(anna_.id) + " null \"Anna Maria Berger\"|";
  // The last cases also fix the order of the checks: project x with from after to answers 404, not
  // the 400 for the dates.
  struct Case {
    std::string what;
    // Points at a member of the fixture, which SetUp has filled before the table is built.
    const Staff* who;
    std::string target, want;
  } cases[] = {
      {"one's own without naming it", &anna_, summary, annas},
      {"one's own by id", &anna_, summary + "&employeeId=" + anna_.id, annas},
      {"a colleague's", &anna_, summary + "&employeeId=" + max_.id, "403 employees may only view their own work time"},
      {"the manager sees the project's", &max_, hours(rohbau_),
       "200 employee " + nameless_.id + "=50/5 " + Quoted(nameless_.id) + " null \"\"|" + anna_on_rohbau},
      {"the manager elsewhere only their own", &max_, hours(ausbau_),
       "200 employee Max Zeller=30/0 " + Quoted(max_.id) + " null \"Max Zeller\"|"},
      {"another employee only their own", &anna_, hours(rohbau_), "200 " + anna_on_rohbau},
      {"finance sees the project's", &finance_, hours(ausbau_),
       "200 employee Anna Maria Berger=200/0 " + Quoted(anna_.id) +
           " null \"Anna Maria Berger\"|employee Max Zeller=30/0 " + Quoted(max_.id) + " null \"Max Zeller\"|"},
      {"an unknown project", &anna_, hours(ids::New()), "404 project not found"},
      // A project's or an employee's natural key is looked up before the
      // operation runs.
      {"the project by its number", &max_, hours("P-1"),
       "200 employee " + nameless_.id + "=50/5 " + Quoted(nameless_.id) + " null \"\"|" + anna_on_rohbau},
      {"no project of that number", &anna_, hours("x"), "404 project not found"},
      {"no employee of that key", &reader_, summary + "&employeeId=nope", "400 employeeId must be a valid UUID"},
      {"from after to", &reader_, "/v1/time/summary?from=2025-01-02&to=2025-01-01&groupBy=month",
       "400 from and to must be local dates in YYYY-MM-DD form with from <= to"},
      {"no such day", &reader_, "/v1/time/summary?from=2025-02-30&to=2025-03-01&groupBy=month",
       "400 from and to must be local dates in YYYY-MM-DD form with from <= to"},
      {"the project is looked up first", &anna_, "/v1/projects/x/hours?from=2025-01-02&to=2025-01-01&groupBy=month",
       "404 project not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sum(*c.who, c.target), c.want) << c.what;
}

}  // namespace
}  // namespace daze::frame::test
