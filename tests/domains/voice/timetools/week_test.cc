// The reference lists, dates and the anchor week, the week view with
// "list_week", expected minutes and the working-time findings of a day.
#include <gtest/gtest.h>

#include "data/dbx/tx.h"
#include "domains/recording/recordstore/sql/queries.h"
#include "fixture.h"

namespace daze::timetools {
namespace {

// The closed project's number A-1 sorts ahead of all P numbers, so a list that let closed projects
// in would begin with it. With 61 open ones, P-061 falls past the limit of sixty.
TEST_F(WeekTest, ProjectsAreTheFirstSixtyOpenOnesByNumber) {
  // Padding to three digits keeps text order equal to numeric order; unpadded, P-10 would sort
  // before P-2 and the last project of the list would be another one.
  for (int i = 1; i <= 61; ++i) Project(fmt::format("P-{:03}", i), fmt::format("Projekt {}", i));
  Project("A-1", "Geschlossen", false);
  auto ref = Tools()->load(ctx_);
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  ASSERT_EQ((*ref)->projects.size(), 60u);
  EXPECT_EQ((*ref)->projects.front().Number, "P-001");
  EXPECT_EQ((*ref)->projects.back().Number, "P-060");
  // The names obey the same limit, so a project that is closed or past the sixtieth has no name
  // here.
  EXPECT_EQ((*ref)->projectNames.size(), 60u);
}

TEST_F(WeekTest, DefaultActivityAndNameFollowWhatWasBooked) {
  // No activities, no language: neither line.
  auto bare = Tools()->Instructions(ctx_);
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_EQ(bare->find("Default activity"), std::string::npos);
  EXPECT_EQ(bare->find("Speech language"), std::string::npos);
  // The line break in the expected text pins the end of the name, so nothing may follow it on that
  // line.
  EXPECT_NE(bare->find("Recording for: Eva Berger\n"), std::string::npos);

  // The last argument is the sort order: Doku (0) comes first, then Planung (1), then Montage (2).
  const std::string a = Activity("a", "Planung", 1), b = Activity("b", "Montage", 2), c = Activity("c", "Doku", 0);
  // Tools() is called anew for each check because a tool set keeps what it loaded first; a reused
  // one would not see the bookings added below.
  EXPECT_EQ((*Tools()->load(ctx_))->defaultActivity, "Doku");  // never booked: the first

  // Booked once each: ties go by sort order.
  const std::string project = Project("P-1", "Schule");
  const std::string old_day = Day(D(2023, 1, 2));  // beyond 180 days
  Block(old_day, {.project = project, .activity = b});
  Block(old_day, {.project = project, .activity = a, .sort = 1});
  // Planung and Montage have one booking each, and sort order 1 beats 2. Doku sorts before both
  // but was never booked, so a booking outranks the sort order.
  EXPECT_EQ((*Tools()->load(ctx_))->defaultActivity, "Planung");
  // The old day still counts towards the default activity, but it is too far back to give the
  // project a last activity.
  EXPECT_TRUE((*Tools()->load(ctx_))->lastActivity.empty());
  // This makes it two bookings of Montage against one of Planung, so the count decides before the
  // sort order is asked. It is also recent enough to become the project's last activity.
  Block(Day(D(2024, 5, 2)), {.project = project, .activity = b});
  auto ref = Tools()->load(ctx_);
  EXPECT_EQ((*ref)->defaultActivity, "Montage");
  EXPECT_EQ((*ref)->lastActivity.at(project), "Montage");
  (void)c;

  // Without a name the id stands for the employee.
  Exec("UPDATE contact SET first_name = NULL, last_name = ' ' WHERE id = (SELECT contact_id FROM employee WHERE id = '" +
       emp_ + "')");
  // The last name holds a single blank, so a name of blanks has to count as no name.
  EXPECT_EQ((*Tools()->load(ctx_))->employeeName, emp_);
}

TEST_F(WeekTest, ALoadThatFailedIsTriedAgain) {
  // The test hinges on one tool set serving all three loads; a fresh one would show neither the
  // retry nor the caching.
  auto tools = Tools();
  auto [ended, end] = WithCancel(ctx_);
  // Cancelling before the load makes it fail through its context, with the data itself intact.
  end();
  EXPECT_FALSE(tools->load(ended).ok());
  auto ref = tools->load(ctx_);
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  // Loaded once, kept for the tool set's life.
  Project("P-1", "Schule");
  // Comparing the pointers shows that the same object came back, so the project just added stays
  // unseen by this tool set.
  EXPECT_EQ(tools->load(ctx_)->get(), ref->get());
}

TEST_F(WeekTest, DatesAndTheAnchorWeek) {
  struct Case {
    const char* text;
    std::string want;
  };
  // Blanks around a date are dropped, but month and day need two digits. 2024-02-30 has the right
  // shape and still fails because February 2024 ends on the 29th. The message quotes the text it
  // refused.
  const Case dates[] = {
      {" 2024-05-13 ", "2024-05-13"},
      {"13.05.2024", R"("13.05.2024" is not a date; write it as YYYY-MM-DD)"},
      {"2024-5-13", R"("2024-5-13" is not a date; write it as YYYY-MM-DD)"},
      {"2024-02-30", R"("2024-02-30" is not a date; write it as YYYY-MM-DD)"},
  };
  for (const auto& c : dates) {
    auto d = parseDate(c.text);
    // The parsed date or the error text becomes one string, which lets good and bad input share a
    // table.
    EXPECT_EQ(d.ok() ? FormatDate(*d) : d.error().message(), c.want) << c.text;
  }
  // Wednesday the 15th and Sunday the 19th both go back to Monday the 13th, and a Monday stays
  // itself. Empty or unreadable text is no error here: the current week is used.
  const Case anchors[] = {
      {"2024-05-15", "2024-05-13"}, {"2024-05-19", "2024-05-13"}, {"2024-05-13", "2024-05-13"},
      {"", "2024-06-10"},           {"nächste Woche", "2024-06-10"},
  };
  // Sunday 23:30 UTC is already Monday in Vienna.
  now_ = ParseRFC3339("2024-06-09T23:30:00Z").value();
  // Vienna is two hours ahead of UTC in June, so the clock there shows 01:30 on 10 June. Reckoned
  // in UTC, the current week would still start on 2024-06-03.
  for (const auto& c : anchors) EXPECT_EQ(FormatDate(Tools(c.text)->anchorMonday()), c.want) << c.text;
}

TEST_F(WeekTest, WeekWithoutDaysShowsSevenWorkingDays) {
  // Empty argument text counts as no arguments, whereas the broken text "{" is refused in the next
  // test.
  auto r = Tools("2024-05-15")->Execute(ctx_, {.Name = "list_week", .Args = ""});
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::string days;
  // Days without a row are still listed, as ordinary working days with zero minutes, so a reader
  // can rely on seven entries from the 13th to the 19th.
  for (int i = 13; i <= 19; ++i) {
    days += std::string(days.empty() ? "" : ",") + R"({"date":"2024-05-)" + std::to_string(i) +
            R"(","kind":"arbeitszeit","settled":false,"minutes":0,"entries":[]})";
  }
  EXPECT_EQ(JSON(r->Payload), R"({"weekStart":"2024-05-13","days":[)" + days + "]}");
  EXPECT_EQ(r->Refs, (std::map<std::string, std::string>{{"weekStart", "2024-05-13"}}));
  EXPECT_EQ(r->Dates.size(), 7u);
  EXPECT_TRUE(r->EntryIDs.empty());
  // Reading changes nothing, so there is nothing to hand back for an undo.
  EXPECT_TRUE(r->Inverse.is_null());
}

TEST_F(WeekTest, ListWeekReadsTheWeekOfAnyOfItsDays) {
  // The closed project is missing from the reference names; its block below therefore keeps the
  // projectId but shows an empty projectName.
  const std::string open = Project("P-1", "Schule"), closed = Project("P-2", "Halle", false);
  const std::string act = Activity("mont", "Montage", 0);
  Day(D(2024, 5, 13), "urlaub");
  const std::string thursday = Day(D(2024, 5, 16));
  // The later block is stored first and carries the higher sort value, so the expected order
  // cannot come from the order of insertion.
  const std::string late = Block(thursday, {.start = "'13:00'", .end = "'14:00'", .minutes = 60, .project = closed,
                                            .activity = act, .sort = 2});
  // This start time is stored with seconds, yet the answer must show 07:30.
  const std::string early = Block(thursday, {.start = "'07:30:00'", .end = "'12:00'", .minutes = 270, .project = open,
                                             .activity = act, .note = "Estrich", .sort = 1});
  Day(D(2024, 5, 20));  // the week after

  // The anchor week differs from the week asked for, so a result for May can only come from the
  // argument.
  auto tools = Tools("2024-06-03");
  // 16 May 2024 is a Thursday, written with a leading blank; the tool trims it and goes back to
  // Monday the 13th.
  auto r = tools->Execute(ctx_, {.Name = "list_week", .Args = R"({"weekStart":" 2024-05-16"})"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Refs.at("weekStart"), "2024-05-13");
  EXPECT_EQ(r->Dates, (std::vector<std::string>{"2024-05-13", "2024-05-14", "2024-05-15", "2024-05-16", "2024-05-17",
                                                "2024-05-18", "2024-05-19"}));
  EXPECT_EQ(r->EntryIDs, (std::vector<std::string>{early, late}));
  const json::Value& days = r->Payload.Get("days");
  EXPECT_EQ(JSON(days.At(0)), R"({"date":"2024-05-13","kind":"urlaub","settled":false,"minutes":0,"entries":[]})");
  // The day's 330 minutes are the sum of its blocks, 270 and 60.
  EXPECT_EQ(JSON(days.At(3)), R"({"date":"2024-05-16","kind":"arbeitszeit","settled":false,"minutes":330,"entries":[)"
                              R"({"entryId":")" + early + R"(","startTime":"07:30","endTime":"12:00","minutes":270,)"
                              R"("projectId":")" + open + R"(","projectName":"Schule","activityId":")" + act +
                              R"(","note":"Estrich"},)"
                              R"({"entryId":")" + late + R"(","startTime":"13:00","endTime":"14:00","minutes":60,)"
                              R"("projectId":")" + closed + R"(","projectName":"","activityId":")" + act +
                              R"(","note":""}]})");

  // Blank: the anchor week; the arguments' faults.
  auto anchor = tools->Execute(ctx_, {.Name = "list_week", .Args = R"({"weekStart":"  "})"});
  ASSERT_TRUE(anchor.ok()) << anchor.error().message();
  EXPECT_EQ(anchor->Refs.at("weekStart"), "2024-06-03");
  struct Case {
    const char* name;
    const char* args;
    std::string want;
  };
  // An expected text that ends in ": " is compared as a prefix. The unknown argument "page" is
  // ignored, and undo_action is not a tool of this set.
  const Case cases[] = {
      {"list_week", R"({"weekStart":"16.05."})", R"("16.05." is not a date; write it as YYYY-MM-DD)"},
      {"list_week", R"({"weekStart":20240516})",
       R"(the arguments were not understood: argument "weekStart" must be a string)"},
      {"list_week", "{", "the arguments were not understood: "},
      {"list_week", R"({"page":2})", "ok"},
      {"undo_action", "{}", R"(unknown tool "undo_action")"},
  };
  for (const auto& c : cases) {
    std::string got = Outcome(tools->Execute(ctx_, {.Name = c.name, .Args = c.args}));
    if (c.want.ends_with(": ")) {
      // The length check demands some detail after the prefix without tying the test to the JSON
      // parser's wording.
      EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << c.args << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.args;
    }
  }
}

TEST_F(WeekTest, ExpectedMinutesFollowTheCoveringPeriod) {
  // The bounds are pasted in as SQL, hence the inner quotes and the bare NULL for an open end. The
  // minutes run from Monday to Sunday, so 480 stands on Wednesday and Thursday.
  Period("'2024-05-15'", "NULL", {0, 0, 480, 480, 0, 0, 0});
  auto first = Tools()->load(ctx_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Turns the map into seven numbers from Monday on. A date missing from the map reads as 0, so
  // the checks below do not tell absent from zero.
  auto week = [](const std::map<std::string, int64_t>& m) {
    std::vector<int64_t> out;
    for (int i = 0; i < 7; ++i) {
      auto it = m.find(FormatDate(D(2024, 5, 13) + std::chrono::days(i)));
      out.push_back(it == m.end() ? 0 : it->second);
    }
    return out;
  };
  EXPECT_EQ(week(expectedMinutes((*first)->periods, D(2024, 5, 13))), (std::vector<int64_t>{0, 0, 480, 480, 0, 0, 0}));

  // Of two periods covering a day the later one counts (the database keeps
  // stored ones apart; the rule stands on its own).
  std::vector<staffstore::EmploymentPeriod> both = (*first)->periods;
  // The added period covers Thursday and Friday only. Thursday drops from 480 to 300, Friday rises
  // from 0 to 300, and Wednesday keeps the 480 of the first period.
  both.push_back({.StartsOn = D(2024, 5, 16), .EndsOn = D(2024, 5, 17), .MinutesThu = 300, .MinutesFri = 300});
  EXPECT_EQ(week(expectedMinutes(both, D(2024, 5, 13))), (std::vector<int64_t>{0, 0, 480, 300, 300, 0, 0}));
}

TEST_F(WeekTest, FindingsWhereTheLimitsApply) {
  const std::string day = Day(D(2024, 5, 14));
  // From 06:00 to 19:20 is 13 hours 20 minutes, or 800 minutes, which is 80 over the limit of 720.
  Block(day, {.start = "'06:00'", .end = "'19:20'", .minutes = 800});
  auto found = [&](bool with_service) {
    auto payload = Tools("", with_service)->dayPayload(ctx_, D(2024, 5, 14));
    EXPECT_TRUE(payload.ok()) << payload.error().message();
    // A lambda that returns a value cannot use ASSERT, so a failure is noted above and a null
    // value goes back.
    return payload.ok() ? *payload : json::Value();
  };
  json::Value at = found(true);
  EXPECT_EQ(at.Get("day").Get("minutes").as_int64(), 800);
  bool max_day = false;
  // The day may break other rules too, so the loop checks the one kind it knows. The flag makes
  // the test fail if that kind never appears.
  for (const json::Value& v : *at.Get("violations").as_array()) {
    if (v.Get("kind").string_or("") == "hoechstarbeitszeit") {
      max_day = true;
      EXPECT_EQ(JSON(v), R"({"kind":"hoechstarbeitszeit","minutes":800,"limitMinutes":720})");
    }
  }
  EXPECT_TRUE(max_day) << JSON(at);

  // Without the service the list is present but empty; the same day gave a finding a moment ago.
  EXPECT_EQ(JSON(found(false).Get("violations")), "[]");
  country_ = "DE";
  EXPECT_EQ(JSON(found(true).Get("violations")), "[]");
  // A day without a row has no findings; a failing read gives none either.
  country_ = "AT";
  EXPECT_TRUE(Tools()->violations(ctx_, D(2024, 5, 15)).empty());
  auto [ended, end] = WithCancel(ctx_);
  end();
  // 14 May does have a finding, so the empty list here comes from the ended context and not from a
  // day without faults.
  EXPECT_TRUE(Tools()->violations(ended, D(2024, 5, 14)).empty());
}

TEST_F(WeekTest, FactoryNeedsAnActor) {
  auto factory = Factory(*pool_, {.Worktime = &svc_});
  // An absent actor and an empty one must be refused alike, before a tool set exists.
  for (std::optional<std::string> actor : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(Outcome(factory(ctx_, {.Scope = "time", .ActorID = actor})),
              "dictating working hours needs an employee to record them for");
  }
  // The week start may be a day inside the week: Wednesday the 15th gives a set anchored on Monday
  // the 13th.
  auto set = factory(ctx_, {.Scope = "time", .WeekStart = "2024-05-15", .ActorID = emp_});
  ASSERT_TRUE(set.ok()) << set.error().message();
  auto r = (*set)->Execute(ctx_, {.Name = "list_week", .Args = "{}"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Refs.at("weekStart"), "2024-05-13");
}

TEST_F(WeekTest, TransactionsCommitOrRollBackWhole) {
  auto tools = Tools();
  // Returns the insert's error, which is false when the row was written; the transactions below
  // pass it on as their own result.
  auto insert = [&](const recordstore::sql::Queries& q, Date day) {
    return q.CreateTimeDay(ctx_, {.ID = ids::New(), .EmployeeID = emp_, .Day = day, .Kind = "arbeitszeit",
                                  .Approval = "approved", .CreatedAt = Now(), .UpdatedAt = Now()})
        .error();
  };
  // A body that returns no error commits, so this day must survive the failed transaction that
  // follows.
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "test"},
                         [&](const recordstore::sql::Queries& q) { return insert(q, D(2024, 5, 13)); }));
  Error failed = dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](const recordstore::sql::Queries& q) -> Error {
    // A failing insert would surface with its own message, so the text checked below also proves
    // that the row had been written before the rollback.
    if (Error err = insert(q, D(2024, 5, 14))) return err;
    return Error::New("changed my mind");
  });
  EXPECT_EQ(Outcome(Result<int>(failed)), "changed my mind");
  // The query reads the whole table: the 13th is there, and the 14th went with its transaction.
  EXPECT_EQ(Scalar("SELECT string_agg(day::text, ',') FROM time_day"), "2024-05-13");
}

}  // namespace
}  // namespace daze::timetools
