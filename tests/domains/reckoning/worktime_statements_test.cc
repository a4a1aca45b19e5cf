// Monthly work-time statements over the whole API chain with minted tokens,
// the statements written by the real store from days recorded through the
// API: the records as answered, who sees what, the list, the month's note,
// releases (on a transaction the test opens, as the month-end close runs
// them) with the release status and the difference, old payload forms, and
// the statement as a PDF printed by a real typesetting worker.
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../frame/logs.h"
#include "domains/reckoning/worktime.h"
#include "testlib/testpaths.h"
#include "testlib/typsttest.h"
#include "worktime_api.h"

namespace daze::frame::test {
namespace {

using namespace reckoning;  // the closing routines under test

constexpr std::string_view kMay = "2026-05-01";

class StatementsAPI : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    if (HasFatalFailure()) return;
    auto row = orgsettings::UpsertMap(
        Context::Background(), server_->Q,
        {{"org.config", R"({"capabilities":{"timeTracking":true,"worktime":true}})"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
    server_->InvalidateOrgConfig();
    office_ = Employee({"worktime:write"});
    own_ = Employee({});
  }

  // A day of the employee recorded by the office.
  void Record(const std::string& employee, const std::string& day, const std::string& entries = "[]",
              const std::string& kind = "arbeitszeit") {
    Answer a = Send(office_, "POST", "/v1/time/days", Body(employee, day, kind, entries));
    ASSERT_EQ(a.status, 201) << day << " " << Text(a.body);
  }
  // One block of the day from `start` to `end`.
  static std::string Block(const std::string& start, const std::string& end, int minutes) {
    return fmt::format(R"([{{"startTime":"{}","endTime":"{}","minutes":{}}}])", start, end, minutes);
  }

  std::string StatementOf(const std::string& employee, std::string_view month = kMay) {
    return Scalar(fmt::format("SELECT id FROM worktime_statement WHERE employee_id = '{}' AND month = '{}'",
                              employee, month));
  }
  std::string Digest(const std::string& id) {
    return Scalar("SELECT digest FROM worktime_statement WHERE id = '" + id + "'");
  }
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }

  // The caller as a context, for the routines called without the chain.
  static Context Caller(const std::string& employee, std::initializer_list<std::string> claims = {}) {
    auth::Principal p;
    p.Subject = employee.empty() ? "service" : employee;
    p.EmployeeID = employee;
    for (const std::string& c : claims) {
      auto claim = auth::ParseClaim(c);
      if (claim.ok()) p.Claims.Grant(claim->Domain, claim->Level);
    }
    return auth::ContextWithPrincipal(Context::Background(), std::move(p));
  }

  // releaseStatement on a transaction of the test's own, committed when it
  // succeeds; the server clock moves on a minute first, so releases follow
  // each other in time.
  problem::OrProblem<apigen::WorktimeStatementRelease> Release(const std::string& id, const std::string& by) {
    SetNow(serverNow + std::chrono::minutes(1));
    const Context ctx = Caller(by, {"worktime:write"});
    auto tx = pool_->Begin(ctx);
    EXPECT_TRUE(tx.ok());
    if (!tx.ok()) return problem::Internal(tx.error());
    Result<apigen::WorktimeStatementRelease> out = releaseStatement(ctx, server_->Q.WithTx(**tx), id);
    if (!out.ok()) return problem::FromTagged(out.error());
    Error err = (*tx)->Commit(ctx);
    EXPECT_FALSE(err) << err.message();
    return std::move(*out);
  }
  std::string ReleaseID(const std::string& id) {
    auto r = Release(id, office_.id);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.problem().detail);
    return r.ok() ? r->Id : "";
  }

  // A release row written as an older version of the system wrote it.
  std::string StoredRelease(const std::string& employee, std::string_view month, const std::string& digest,
                            const std::string& payload) {
    const std::string id = ids::New();
    Exec(fmt::format("INSERT INTO worktime_statement_release (id, employee_id, month, digest, payload, released_at) "
                     "VALUES ('{}', '{}', '{}', '{}', '{}', '2026-06-20T08:00:00Z')",
                     id, employee, month, digest, payload));
    return id;
  }

  Answer Statement(const Staff& who, const std::string& id) { return Get(who, "/v1/worktime-statements/" + id); }

  // The day of an answer.
  static const json::Value& Day(const json::Value& statement, std::string_view day) {
    static const json::Value none;
    if (const json::Array* days = statement.Get("days").as_array()) {
      for (const json::Value& d : *days) {
        if (d.Get("day").string_or("") == day) return d;
      }
    }
    return none;
  }

  Staff office_, own_;
};

// ---------------------------------------------------------------------------
// Records and the view rule

TEST(WorktimeFindingCodes, ReadAndWritten) {
  struct Case {
    const char* text;
    const char* day;    // the day's list as JSON, "absent" for none
    const char* month;  // the month's list as JSON
  };
  const Case cases[] = {
      {"", "absent", "[]"},
      {"  ", "absent", "[]"},
      {"x:1", "[]", "[]"},
      {"ruhezeit:540:660, hoechstarbeitszeit:780:720",
       R"([{"kind":"ruhezeit","limitMinutes":660,"minutes":540},{"kind":"hoechstarbeitszeit","limitMinutes":720,"minutes":780}])",
       R"([{"kind":"ruhezeit","limitMinutes":660,"minutes":540},{"kind":"hoechstarbeitszeit","limitMinutes":720,"minutes":780}])"},
      // Two parts, minutes that are no number: dropped; an unknown kind stays.
      {"a:1,ruhepause:x:30,neu:-5:+7", R"([{"kind":"neu","limitMinutes":7,"minutes":-5}])",
       R"([{"kind":"neu","limitMinutes":7,"minutes":-5}])"},
  };
  auto text = [](const std::vector<apigen::WorkTimeViolation>& list) {
    const std::optional<std::vector<apigen::WorkTimeViolation>> v = list;
    apigen::WorktimeFlextime f{.MonthFindings = v};
    auto out = apigen::Encode(apigen::types::WorktimeFlextime, &f);
    auto doc = json::Parse(out.value_or("{}"));
    return doc.ok() ? Text(doc->Get("monthFindings")) : std::string("?");
  };
  for (const Case& c : cases) {
    auto day = worktimeDayViolations(c.text);
    EXPECT_EQ(day ? text(*day) : "absent", c.day) << c.text;
    EXPECT_EQ(text(worktimeFindingList(c.text)), c.month) << c.text;
  }
  // Codes one by one, and back.
  EXPECT_FALSE(worktimeEncodedViolations(std::nullopt).has_value());
  EXPECT_EQ(worktimeEncodedViolations(std::vector<std::string>{})->size(), 0u);
  auto one = worktimeEncodedViolations(std::vector<std::string>{"ruhezeit:540:660", "kaputt"});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(worktimeViolationCodes(one), std::vector<std::string>{"ruhezeit:540:660"});
  EXPECT_TRUE(worktimeViolationCodes(std::nullopt).empty());
}

TEST_F(StatementsAPI, AStatementAsAnswered) {
  Record(own_.id, "2026-05-06", Block("07:30", "12:00", 270));
  Record(own_.id, "2026-05-07");
  const std::string id = StatementOf(own_.id);
  ASSERT_FALSE(id.empty());
  Exec("UPDATE worktime_statement_day SET azg_violations = 'ruhezeit:540:660, hoechstarbeitszeit:780:720' "
       "WHERE worktime_statement_id = '" + id + "' AND day = '2026-05-06'");
  Exec("UPDATE worktime_statement_day SET azg_violations = ' x:1 ' WHERE worktime_statement_id = '" + id +
       "' AND day = '2026-05-08'");

  Answer a = Statement(own_, id);
  ASSERT_EQ(a.status, 200) << Text(a.body);
  EXPECT_EQ(a.body.Get("month").string_or(""), kMay);
  EXPECT_EQ(a.body.Get("releaseStatus").string_or(""), "unreleased");
  EXPECT_TRUE(a.body.Get("release").is_null());
  EXPECT_TRUE(a.body.Get("diff").is_null());
  EXPECT_TRUE(a.body.Get("flextime").is_null());
  EXPECT_EQ(a.body.Get("recordedMinutes").as_int64(), 270);
  const json::Value& worked = Day(a.body, "2026-05-06");
  EXPECT_EQ(Text(worked.Get("spans")), R"([{"end":"12:00","start":"07:30"}])");
  EXPECT_EQ(Text(worked.Get("violations")),
            R"([{"kind":"ruhezeit","limitMinutes":660,"minutes":540},)"
            R"({"kind":"hoechstarbeitszeit","limitMinutes":720,"minutes":780}])");
  const json::Value& idle = Day(a.body, "2026-05-07");
  EXPECT_EQ(Text(idle.Get("spans")), "[]");
  EXPECT_FALSE(idle.Contains("violations"));
  EXPECT_EQ(Text(Day(a.body, "2026-05-08").Get("violations")), "[]");
  const json::Array* contracts = a.body.Get("contracts").as_array();
  ASSERT_TRUE(contracts && contracts->size() == 1) << Text(a.body.Get("contracts"));
  EXPECT_TRUE((*contracts)[0].Get("supplement").is_null());
  EXPECT_EQ(Text((*contracts)[0].Get("weekdayMinutes")), "[480,480,480,480,480,0,0]");
  EXPECT_EQ(Text(a.body.Get("agreements")), "[]");

  Exec("UPDATE worktime_statement_contract SET supplement_stated_in_contract = true, supplement_stated_on_every_payslip = false WHERE worktime_statement_id = '" +
       id + "'");
  EXPECT_EQ(Text((*Statement(own_, id).body.Get("contracts").as_array())[0].Get("supplement")),
            R"({"statedInContract":true,"statedOnEveryPayslip":false})");

  // Who may read it.
  const Staff colleague = Employee({});
  EXPECT_EQ(Statement(colleague, id).brief(), "403 employees may only read their own worktime statements");
  EXPECT_EQ(Statement(office_, id).status, 200);
  EXPECT_EQ(Statement(office_, ids::New()).brief(), "404 worktime statement not found");
  for (const std::string& bad : {std::string("x"), ids::New()}) {
    auto r = requireWorktimeStatementView(Caller(office_.id, {"worktime:read"}), server_->Q, bad);
    ASSERT_TRUE(r.has_value()) << bad;
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->detail, "worktime statement not found");
  }
}

// A reader while a recorded day is saved again and again sees each answer
// of its month's statement wholly one computed version: each save of the day
// recomputes the statement in the same transaction, and the month's totals,
// its days and their spans are each read by a statement of their own.
TEST_F(StatementsAPI, AReaderDuringSavesSeesOneVersionWhole) {
  // Version v works 08:00 to 0(8+v):00 on 6 May.
  auto version = [&](int v) {
    return Body(own_.id, "2026-05-06", "arbeitszeit", Block("08:00", fmt::format("{:02}:00", 8 + v), 60 * v));
  };
  Answer created = Send(office_, "POST", "/v1/time/days", version(1));
  ASSERT_EQ(created.status, 201) << Text(created.body);
  const std::string day(created.body.Get("id").string_or(""));
  std::string token(created.body.Get("audit").Get("updatedAt").string_or(""));
  const std::string id = StatementOf(own_.id);
  ASSERT_FALSE(id.empty());
  const std::string mixed = MixedReads(
      [&] { return Statement(own_, id); }, 150,
      [&](int i) {
        const std::string body = version(2 - i % 2);
        Answer a = Send(office_, "PUT", "/v1/time/days/" + day,
                        body.substr(0, body.size() - 1) + R"(,"expectedUpdatedAt":")" + token + "\"}");
        token = std::string(a.body.Get("audit").Get("updatedAt").string_or(""));
        return a;
      },
      [](const json::Value& b) -> std::string {
        const int64_t recorded = b.Get("recordedMinutes").as_int64().value_or(-1);
        const int64_t v = recorded / 60;
        const json::Value& worked = Day(b, "2026-05-06");
        const std::string spans = Text(worked.Get("spans"));
        const bool same = (v == 1 || v == 2) && worked.Get("recordedMinutes").as_int64() == recorded &&
                          spans == fmt::format(R"([{{"end":"{:02}:00","start":"08:00"}}])", 8 + v);
        return same ? "" : fmt::format("{} minutes with the day {}", recorded, Text(worked));
      });
  EXPECT_EQ(mixed, "");
}

// ---------------------------------------------------------------------------
// The list

TEST_F(StatementsAPI, TheListNarrowsToTheCaller) {
  Record(own_.id, "2026-05-06", Block("08:00", "12:00", 240));
  const Staff colleague = Employee({});
  Record(colleague.id, "2026-05-06", Block("08:00", "12:00", 240));
  auto employees = [](const Answer& a) {
    std::string out;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& item : *items) {
        out += fmt::format("{}/{} ", item.Get("employeeId").string_or(""), item.Get("month").string_or(""));
      }
    }
    return out + "total " + Text(a.body.Get("total"));
  };
  const std::string own_may = fmt::format("{}/2026-05-01", own_.id);
  const std::string own_june = fmt::format("{}/2026-06-01", own_.id);

  EXPECT_EQ(employees(Get(own_, "/v1/worktime-statements")), own_june + " " + own_may + " total 2");
  EXPECT_EQ(employees(Get(own_, "/v1/worktime-statements?employeeId=" + colleague.id)), "total 0");
  EXPECT_EQ(employees(Get(own_, "/v1/worktime-statements?month=2026-05-15")), "total 0");
  EXPECT_EQ(employees(Get(own_, "/v1/worktime-statements?from=2026-05-01&to=2026-05-01")), own_may + " total 1");
  Answer all = Get(office_, "/v1/worktime-statements?month=2026-05-01&limit=1");
  EXPECT_EQ(Text(all.body.Get("total")), "2");
  EXPECT_EQ(Text(all.body.Get("limit")), "1");
  const json::Value& first = (*all.body.Get("items").as_array())[0];
  EXPECT_EQ(first.Get("releaseStatus").string_or(""), "unreleased");
  EXPECT_EQ(first.Get("employeeName").string_or(""), "Huber");
  EXPECT_EQ(Text(first.Get("recordedMinutes")), "240");
  EXPECT_TRUE(first.Get("error").is_null());

  // The operation itself: the page window, a principal without employee,
  // and the parameter checks.
  struct Case {
    std::optional<int64_t> limit, offset;
    std::optional<std::string> employee, month;
    Context who;
    std::string want;
  };
  const Case cases[] = {
      {0, -5, {}, {}, Caller(office_.id, {"worktime:read"}), "200 limit 50 offset 0 total 4"},
      {1000, {}, {}, {}, Caller(office_.id, {"worktime:read"}), "200 limit 500 offset 0 total 4"},
      {{}, {}, {}, {}, Caller(""), "200 limit 50 offset 0 total 0"},
      {{}, {}, own_.id, {}, Caller(""), "200 limit 50 offset 0 total 0"},
      {{}, {}, std::string("nope"), {}, Caller(office_.id), "400 employeeId must be a valid UUID"},
      {{}, {}, {}, std::string("2026-13-01"), Caller(office_.id),
       "400 month must be a local date in YYYY-MM-DD form"},
  };
  for (const Case& c : cases) {
    apigen::ListWorktimeStatementsRequestObject req;
    req.Params = {.Limit = c.limit, .Offset = c.offset, .Month = c.month, .EmployeeId = c.employee};
    apigen::Reply r = server_->Operations.WorktimeStatements->ListWorktimeStatements(c.who, req);
    std::string got;
    if (auto* ok = dynamic_cast<apigen::ListWorktimeStatements200JSONResponse*>(r.response())) {
      got = fmt::format("200 limit {} offset {} total {}", ok->Body.Limit, ok->Body.Offset, ok->Body.Total);
    } else if (auto* p = dynamic_cast<apigen::ProblemResponse*>(r.response())) {
      got = fmt::format("{} {}", p->problem.status, p->problem.detail);
    }
    EXPECT_EQ(got, c.want) << c.want;
  }
}

// ---------------------------------------------------------------------------
// The note

TEST_F(StatementsAPI, TheNoteIsPartOfTheMonth) {
  Record(own_.id, "2026-05-06", Block("08:00", "12:00", 240));
  const std::string id = StatementOf(own_.id);
  const std::string before = Digest(id);
  // June is recomputed as a later month: gone before the note, back after.
  Exec("DELETE FROM worktime_statement WHERE employee_id = '" + own_.id + "' AND month = '2026-06-01'");
  auto note = [&](const std::string& text) {
    return Send(office_, "PUT", "/v1/worktime-statements/" + id + "/note", R"({"note":")" + text + R"("})");
  };

  Answer set = note(" Urlaub beantragt ");
  ASSERT_EQ(set.status, 200) << Text(set.body);
  EXPECT_EQ(set.body.Get("note").string_or(""), "Urlaub beantragt");
  EXPECT_EQ(set.body.Get("hasNote").as_bool(), true);
  EXPECT_EQ(Scalar("SELECT note FROM worktime_note WHERE employee_id = '" + own_.id + "'"), "Urlaub beantragt");
  EXPECT_EQ(Scalar("SELECT updated_by_id FROM worktime_note WHERE employee_id = '" + own_.id + "'"), office_.id);
  EXPECT_NE(Digest(id), before);
  EXPECT_FALSE(StatementOf(own_.id, "2026-06-01").empty());

  Answer cleared = note("   ");
  ASSERT_EQ(cleared.status, 200) << Text(cleared.body);
  EXPECT_EQ(cleared.body.Get("hasNote").as_bool(), false);
  EXPECT_TRUE(cleared.body.Get("note").is_null());
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_note"), 0);
  EXPECT_EQ(Digest(id), before);

  // A released month: another note changes it, the released text again
  // restores it.
  ASSERT_EQ(note("Urlaub beantragt").status, 200);
  ReleaseID(id);
  Answer changed = note("Krank gemeldet");
  EXPECT_EQ(changed.body.Get("releaseStatus").string_or(""), "changed");
  EXPECT_EQ(Text(changed.body.Get("diff").Get("note")), R"({"after":"Krank gemeldet","before":"Urlaub beantragt"})");
  EXPECT_EQ(changed.body.Get("diff").Get("changed").as_bool(), true);
  Answer again = note("Urlaub beantragt");
  EXPECT_EQ(again.body.Get("releaseStatus").string_or(""), "released");
  EXPECT_EQ(again.body.Get("diff").Get("changed").as_bool(), false);

  EXPECT_EQ(Send(own_, "PUT", "/v1/worktime-statements/" + id + "/note", R"({"note":"x"})").status, 403);
  EXPECT_EQ(Send(office_, "PUT", "/v1/worktime-statements/" + ids::New() + "/note", R"({"note":"x"})").brief(),
            "404 worktime statement not found");
}

// ---------------------------------------------------------------------------
// Releases

TEST_F(StatementsAPI, ReleasingAMonth) {
  Record(own_.id, "2026-05-06", Block("07:30", "12:00", 270));
  const std::string id = StatementOf(own_.id);
  auto releases = [&] { return Count("SELECT count(*) FROM worktime_statement_release"); };

  // A computation error refuses the release; an empty error text does not.
  Exec("UPDATE worktime_statement SET error = 'no contract' WHERE id = '" + id + "'");
  auto refused = Release(id, office_.id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.problem().status, 409);
  EXPECT_EQ(refused.problem().detail, "worktime statement carries a computation error and cannot be released");
  EXPECT_EQ(releases(), 0);
  Exec("UPDATE worktime_statement SET error = '' WHERE id = '" + id + "'");
  auto first = Release(id, office_.id);
  ASSERT_TRUE(first.ok()) << first.problem().detail;
  EXPECT_EQ(first->Month, kMay);
  EXPECT_EQ(first->ReleasedById, office_.id);
  EXPECT_EQ(first->ReleasedByName, "Huber");
  EXPECT_EQ(first->Statement.Get("releaseStatus").string_or(""), "released");
  EXPECT_EQ(first->Statement.Get("recordedMinutes").as_int64(), 270);
  Exec("UPDATE worktime_statement SET error = NULL WHERE id = '" + id + "'");

  // Unchanged: the same release, nothing written.
  auto second = Release(id, office_.id);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->Id, first->Id);
  EXPECT_EQ(releases(), 1);
  auto missing = Release(ids::New(), office_.id);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.problem().status, 404);

  Answer released = Statement(own_, id);
  EXPECT_EQ(released.body.Get("releaseStatus").string_or(""), "released");
  EXPECT_EQ(released.body.Get("release").Get("id").string_or(""), first->Id);
  EXPECT_EQ(released.body.Get("diff").Get("changed").as_bool(), false);

  // A recompute that keeps the digest keeps the status.
  ASSERT_FALSE(server_->Worktime->RecomputeEmployee(Context::Background(), own_.id));
  EXPECT_EQ(Statement(own_, id).body.Get("releaseStatus").string_or(""), "released");

  // A new day since the release.
  Record(own_.id, "2026-05-07", Block("08:00", "10:00", 120));
  Answer changed = Statement(own_, id);
  EXPECT_EQ(changed.body.Get("releaseStatus").string_or(""), "changed");
  const json::Value& diff = changed.body.Get("diff");
  EXPECT_EQ(diff.Get("changed").as_bool(), true);
  const json::Array* totals = diff.Get("totals").as_array();
  ASSERT_NE(totals, nullptr);
  std::string fields;
  for (const json::Value& t : *totals) fields += std::string(t.Get("field").string_or("")) + " ";
  EXPECT_NE(fields.find("recordedMinutes"), std::string::npos) << fields;
  EXPECT_EQ(Text((*totals)[0]), R"({"after":390,"before":270,"field":"recordedMinutes"})") << Text(diff);
  const json::Array* days = diff.Get("days").as_array();
  ASSERT_TRUE(days && days->size() == 1) << Text(diff);
  const json::Value& day = (*days)[0];
  EXPECT_EQ(day.Get("day").string_or(""), "2026-05-07");
  EXPECT_EQ(day.Get("spansChanged").as_bool(), true);
  EXPECT_EQ(Text(day.Get("spansBefore")), "[]");
  EXPECT_EQ(Text(day.Get("spansAfter")), "[\"08:00\u201310:00\"]");
  EXPECT_EQ(Text(day.Get("figures")), R"([{"after":120,"before":0,"field":"recordedMinutes"}])");
  EXPECT_EQ(Text(diff.Get("absences")), "[]");
  EXPECT_TRUE(diff.Get("period").is_null());

  // A second and a third release; the list newest first, a releaser without
  // an employee unnamed.
  auto by_service = Release(id, "");
  ASSERT_TRUE(by_service.ok());
  EXPECT_FALSE(by_service->ReleasedById.has_value());
  EXPECT_FALSE(by_service->ReleasedByName.has_value());
  Record(own_.id, "2026-05-08", Block("08:00", "09:00", 60));
  const std::string third = ReleaseID(id);
  Answer list = Get(own_, "/v1/worktime-statements/" + id + "/releases");
  ASSERT_EQ(list.status, 200) << Text(list.body);
  EXPECT_EQ(Text(list.body.Get("total")), "3");
  const json::Array& items = *list.body.Get("items").as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Get("id").string_or(""), third);
  EXPECT_EQ(items[1].Get("id").string_or(""), by_service->Id);
  EXPECT_FALSE(items[1].Contains("releasedByName"));
  EXPECT_FALSE(items[1].Contains("releasedById"));
  EXPECT_EQ(items[2].Get("id").string_or(""), first->Id);
  EXPECT_EQ(items[2].Get("releasedByName").string_or(""), "Huber");
  EXPECT_EQ(Get(Employee({}), "/v1/worktime-statements/" + id + "/releases").status, 403);
}

TEST_F(StatementsAPI, AReleaseHoldsBackARecomputeOfTheEmployee) {
  Record(own_.id, "2026-05-06", Block("08:00", "12:00", 240));
  const std::string id = StatementOf(own_.id);
  const Context ctx = Caller(office_.id, {"worktime:write"});
  auto tx = pool_->Begin(ctx);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(releaseStatement(ctx, server_->Q.WithTx(**tx), id).ok());

  std::atomic<bool> done{false};
  Error recompute_err;
  std::thread recompute([&] {
    recompute_err = server_->Worktime->RecomputeEmployee(Context::Background(), own_.id);
    done = true;
  });
  EXPECT_TRUE(SomeoneWaitsForALock());
  EXPECT_FALSE(done.load());  // it cannot pass the lock while the release holds it
  EXPECT_FALSE((*tx)->Commit(ctx));
  recompute.join();
  EXPECT_FALSE(recompute_err) << recompute_err.message();
  EXPECT_EQ(Count("SELECT count(*) FROM worktime_statement_release"), 1);
}

// ---------------------------------------------------------------------------
// Payload forms

TEST(WorktimeReleasePayloads, ReadMemberByMember) {
  // Text that is no JSON does not read.
  EXPECT_FALSE(worktimeSnapshotOf("{not json").has_value());

  // A member of the wrong type keeps its zero value; the rest reads.
  auto typed = worktimeSnapshotOf(
      R"({"month":"2026-05-01","targetMinutes":"viel","recordedMinutes":270,"days":[{"day":"2026-05-06",)"
      R"("recordedMinutes":"x","breakMinutes":15}],"hasGap":1,"holidaysKnown":true})");
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->Statement.Month, "2026-05-01");
  EXPECT_EQ(typed->Statement.TargetMinutes, 0);
  EXPECT_EQ(typed->Statement.RecordedMinutes, 270);
  EXPECT_FALSE(typed->Statement.HasGap);
  EXPECT_TRUE(typed->Statement.HolidaysKnown);
  ASSERT_TRUE(typed->Statement.Days && typed->Statement.Days->size() == 1);
  EXPECT_EQ((*typed->Statement.Days)[0].RecordedMinutes, 0);
  EXPECT_EQ((*typed->Statement.Days)[0].BreakMinutes, 15);
  EXPECT_FALSE(typed->Statement.Agreements.has_value());
  EXPECT_FALSE(typed->Legacy.has_value());

  // Old day spans: two pairs per day, each only when complete; days that
  // have spans keep them.
  struct Case {
    const char* legacy;
    const char* spans;
  };
  const Case cases[] = {
      {R"("firstStart":"07:00","firstEnd":"12:00")", "07:00-12:00 "},
      {R"("secondStart":"13:00","secondEnd":"16:00")", "13:00-16:00 "},
      {R"("firstStart":"07:00","firstEnd":"12:00","secondStart":"13:00","secondEnd":"16:00")",
       "07:00-12:00 13:00-16:00 "},
      {R"("firstStart":"07:00","secondEnd":"16:00")", ""},
      {R"("firstStart":"07:00","firstEnd":null)", ""},
  };
  for (const Case& c : cases) {
    auto read = worktimeSnapshotOf(std::string(R"({"days":[{"day":"2026-05-06",)") + c.legacy +
                                   R"(},{"day":"2026-05-07","spans":[{"start":"09:00","end":"10:00"}],)"
                                   R"("firstStart":"01:00","firstEnd":"02:00"}]})");
    ASSERT_TRUE(read.has_value()) << c.legacy;
    std::string spans;
    for (const auto& s : (*read->Statement.Days)[0].Spans.value_or(std::vector<apigen::WorktimeDaySpan>{})) {
      spans += s.Start + "-" + s.End + " ";
    }
    EXPECT_EQ(spans, c.spans) << c.legacy;
    ASSERT_EQ((*read->Statement.Days)[1].Spans->size(), 1u);
    EXPECT_EQ((*read->Statement.Days)[1].Spans->front().Start, "09:00");
  }

  // The old flextime block: converted minutes, no closing balance.
  auto legacy = worktimeSnapshotOf(
      R"({"flextime":{"periodStartsOn":"2026-01-01","periodEndsOn":"2026-06-30","convertedMinutes":125}})");
  ASSERT_TRUE(legacy && legacy->Legacy);
  EXPECT_EQ(legacy->Legacy->ConvertedMinutes, 125);
  EXPECT_FALSE(worktimeLegacyFlextimeOf(R"({"flextime":{"closingBalanceMinutes":5,"convertedMinutes":1}})"));
  EXPECT_FALSE(worktimeLegacyFlextimeOf(R"({"flextime":null})"));
  EXPECT_EQ(worktimeLegacyFlextimeOf(R"({"flextime":{"convertedMinutes":"x"}})")->ConvertedMinutes, 0);

  // Compared with a current flextime, the old block counts as none.
  apigen::WorktimeStatement current = legacy->Statement;
  current.Flextime = apigen::WorktimeFlextime{.ClosingBalanceMinutes = 90,
                                              .MonthFindings = std::vector<apigen::WorkTimeViolation>{},
                                              .PeriodEndsOn = "2026-06-30",
                                              .PeriodStartsOn = "2026-01-01"};
  apigen::WorktimeStatementDiff diff = worktimeDiff(legacy->Legacy, legacy->Statement, current);
  EXPECT_TRUE(diff.Changed);
  ASSERT_TRUE(diff.Flextime.has_value());
  EXPECT_FALSE(diff.Flextime->Before.has_value());
  ASSERT_TRUE(diff.Flextime->After.has_value());
  EXPECT_EQ(diff.Flextime->After->ClosingBalanceMinutes, 90);
}

TEST_F(StatementsAPI, AReleaseOfAnOlderFormIsComparedAsFarAsItReads) {
  Record(own_.id, "2026-05-06", Block("07:30", "12:00", 270));
  const std::string id = StatementOf(own_.id);
  // The released statement as answered now, its target minutes a text.
  Answer live = Statement(own_, id);
  json::Value payload = live.body;
  payload.Set("targetMinutes", "viel");
  const std::string release = StoredRelease(own_.id, kMay, "older", Text(payload));

  Answer a = Statement(own_, id);
  ASSERT_EQ(a.status, 200) << Text(a.body);
  EXPECT_EQ(a.body.Get("releaseStatus").string_or(""), "changed");
  EXPECT_EQ(a.body.Get("release").Get("id").string_or(""), release);
  EXPECT_EQ(a.body.Get("release").Get("statement").Get("targetMinutes").as_int64(), 0);
  const json::Value& diff = a.body.Get("diff");
  EXPECT_EQ(Text(diff.Get("totals")),
            fmt::format(R"([{{"after":{},"before":0,"field":"targetMinutes"}}])", Text(live.body.Get("targetMinutes"))))
      << Text(diff);
}

TEST(WorktimeReleasePayloads, ADayNewSinceTheRelease) {
  apigen::WorktimeStatement released{.Days = std::vector<apigen::WorktimeDay>{}};
  apigen::WorktimeStatement current = released;
  current.Days->push_back({.Day = "2026-05-06",
                           .Kind = "arbeitszeit",
                           .RecordedMinutes = 120,
                           .Spans = std::vector<apigen::WorktimeDaySpan>{{.End = "10:00", .Start = "08:00"}}});
  current.Days->push_back({.Day = "2026-05-07", .Kind = "krank", .Spans = std::vector<apigen::WorktimeDaySpan>{}});
  apigen::WorktimeStatementDiff diff = worktimeDiff(std::nullopt, released, current);
  ASSERT_TRUE(diff.Days && diff.Days->size() == 2);
  const apigen::WorktimeDayChange& worked = (*diff.Days)[0];
  EXPECT_FALSE(worked.KindBefore || worked.IsHolidayBefore || worked.NoteBefore || worked.ViolationsBefore);
  EXPECT_EQ(worked.KindAfter, "arbeitszeit");
  EXPECT_EQ(worked.IsHolidayAfter, false);
  EXPECT_TRUE(worked.SpansChanged);
  EXPECT_EQ(worked.SpansBefore, std::vector<std::string>{});
  EXPECT_EQ(worked.SpansAfter, std::vector<std::string>{"08:00\u201310:00"});
  // Without spans or break minutes the spans did not change.
  const apigen::WorktimeDayChange& ill = (*diff.Days)[1];
  EXPECT_FALSE(ill.SpansChanged);
  EXPECT_FALSE(ill.SpansBefore || ill.SpansAfter);
  EXPECT_EQ(ill.KindAfter, "krank");
  EXPECT_TRUE(diff.Changed);
  EXPECT_TRUE(diff.Totals && diff.Totals->empty());
}

// ---------------------------------------------------------------------------
// The printed statement

TEST_F(StatementsAPI, WhatIsPrinted) {
  Record(own_.id, "2026-05-06", Block("07:30", "12:00", 270));
  const std::string id = StatementOf(own_.id);
  auto doc = [&](std::optional<std::string> release = {}) {
    return worktimeStatementDoc(Caller(own_.id), server_->Q, id, release);
  };
  auto brief = [](const problem::OrProblem<worktimedoc::Statement>& d) {
    if (!d.ok()) return fmt::format("{} {}", d.problem().status, d.problem().detail);
    return fmt::format("recorded {} draft {} on '{}' changed {} name {}", d->RecordedMinutes, d->Draft,
                       d->ReleasedOn, d->ReleaseChanged, d->Employee.Name);
  };

  // Without a release: the live figures as a draft.
  EXPECT_EQ(brief(doc()), "recorded 270 draft true on '' changed false name Huber");
  EXPECT_FALSE(doc()->AgreementsUnknown);
  // Released and unchanged.
  const std::string first = ReleaseID(id);
  EXPECT_EQ(brief(doc()), "recorded 270 draft false on '2026-06-15' changed false name Huber");
  // Recomputed since: still the frozen figures.
  Record(own_.id, "2026-05-07", Block("08:00", "10:00", 120));
  EXPECT_EQ(brief(doc()), "recorded 270 draft false on '2026-06-15' changed true name Huber");
  // A second release; the first asked for by its id.
  ReleaseID(id);
  EXPECT_EQ(brief(doc()), "recorded 390 draft false on '2026-06-15' changed false name Huber");
  EXPECT_EQ(brief(doc(first)), "recorded 270 draft false on '2026-06-15' changed true name Huber");
  // Printed under the name the employee has now.
  Exec("UPDATE contact SET last_name = 'Berger' WHERE id = (SELECT contact_id FROM employee WHERE id = '" +
       own_.id + "')");
  EXPECT_EQ(brief(doc()), "recorded 390 draft false on '2026-06-15' changed false name Berger");

  // Releases of another month or employee, or none at all.
  const std::string june = ReleaseID(StatementOf(own_.id, "2026-06-01"));
  Record(office_.id, "2026-05-06", Block("08:00", "12:00", 240));
  const std::string foreign = ReleaseID(StatementOf(office_.id));
  for (const std::string& release : {june, foreign, ids::New(), std::string("x")}) {
    EXPECT_EQ(brief(doc(release)), "404 worktime statement release not found") << release;
  }
  EXPECT_EQ(brief(worktimeStatementDoc(Caller(Employee({}).id), server_->Q, id, std::nullopt)),
            "403 employees may only read their own worktime statements");

  // A release written before agreements and the flextime balance were
  // stated.
  StoredRelease(own_.id, kMay, "old",
                R"({"month":"2026-05-01","startsOn":"2026-05-01","endsOn":"2026-05-31","recordedMinutes":100,)"
                R"("flextime":{"periodStartsOn":"2026-01-01","periodEndsOn":"2026-06-30","periodMonths":6,)"
                R"("convertedMinutes":95}})");
  auto old = doc();
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(brief(old), "recorded 100 draft false on '2026-06-20' changed true name Berger");
  EXPECT_TRUE(old->AgreementsUnknown);
  ASSERT_TRUE(old->Flextime.has_value());
  EXPECT_TRUE(old->FlextimeBalanceNotStated);
  EXPECT_EQ(old->FlextimeConvertedMinutes, 95);
  EXPECT_EQ(old->Flextime->PeriodMonths, 6);
}

TEST_F(StatementsAPI, APdfFromTheTypesettingWorker) {
  Record(own_.id, "2026-05-06", Block("07:30", "12:00", 270));
  const std::string id = StatementOf(own_.id);
  const std::string target = "/v1/worktime-statements/" + id + "/pdf";
  Exec("UPDATE contact SET first_name = 'Jürgen', last_name = 'Berger' "
       "WHERE id = (SELECT contact_id FROM employee WHERE id = '" + own_.id + "')");

  auto r = http::Request::Make("GET", target);
  ASSERT_TRUE(r.ok());
  r->headers.Set("Authorization", "Bearer " + own_.token);
  const http::Response res = Serve(*r);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(res.body.size()));
  // Named by month and employee: the name itself in UTF-8, its ASCII form beside it.
  EXPECT_EQ(res.headers.Get("Content-Disposition"),
            "inline; filename=\"2026-05_Juergen_Berger_Monatsnachweis.pdf\"; "
            "filename*=UTF-8''2026-05_J%C3%BCrgen_Berger_Monatsnachweis.pdf");
  typsttest::TempFolder dir;
  const std::string path = dir.path() + "/statement.pdf";
  typsttest::WriteFile(path, res.body);
  const std::string text = typsttest::RunProgram({"/usr/bin/pdftotext", "-layout", path, "-"}).out;
  for (const char* want : {"Berger", "Mai 2026", "07:30"}) EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

  // A print that fails: a release whose month does not read.
  StoredRelease(own_.id, kMay, "broken", R"({"month":5})");
  LoggedLines logs;
  Answer failed = Get(own_, target);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.code(), "pdf_render_failed");
  EXPECT_EQ(failed.body.Get("title").string_or(""), "PDF rendering failed");
  bool logged = false;
  for (const std::string& line : logs.lines) logged = logged || line.find("pdf render failed") != std::string::npos;
  EXPECT_TRUE(logged);
}


// The print carries the statement's own date: the computation's while the
// month is a draft, the printed release's once released.
TEST_F(StatementsAPI, APdfIsDatedAsItsStatement) {
  Record(own_.id, "2026-05-06", Block("07:30", "12:00", 270));
  const std::string id = StatementOf(own_.id);
  auto created = [&](const std::string& query) {
    auto r = http::Request::Make("GET", "/v1/worktime-statements/" + id + "/pdf" + query);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return std::string();
    r->headers.Set("Authorization", "Bearer " + own_.token);
    const http::Response res = Serve(*r);
    EXPECT_EQ(res.status, 200) << res.body;
    typsttest::TempFolder dir;
    const std::string path = dir.path() + "/statement.pdf";
    typsttest::WriteFile(path, res.body);
    const std::string info = typsttest::RunProgram({"/usr/bin/pdfinfo", "-isodates", path}).out;
    const size_t at = info.find("CreationDate:");
    if (at == std::string::npos) return info;
    const std::string line = info.substr(at, info.find('\n', at) - at);
    return std::string(TrimSpace(line.substr(line.find(':') + 1))).substr(0, 19);
  };
  auto instant = [&](const std::string& sql) {
    return Scalar("SELECT to_char(" + sql + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS')");
  };
  const std::string computed = instant("(SELECT computed_at FROM worktime_statement WHERE id = '" + id + "')");
  ASSERT_EQ(computed.size(), 19u) << computed;
  EXPECT_EQ(created(""), computed);

  const std::string first = ReleaseID(id);
  auto released = [&](const std::string& release) {
    return instant("(SELECT released_at FROM worktime_statement_release WHERE id = '" + release + "')");
  };
  ASSERT_NE(released(first), computed);
  EXPECT_EQ(created(""), released(first));
  // A later release dates the print anew; the first asked for keeps its own.
  Record(own_.id, "2026-05-07", Block("08:00", "10:00", 120));
  const std::string second = ReleaseID(id);
  ASSERT_NE(released(second), released(first));
  EXPECT_EQ(created(""), released(second));
  EXPECT_EQ(created("?release=" + first), released(first));
}


// The stored release of a representative month against a golden file (the
// payload as the database holds it, ids and the computation time replaced
// by placeholders) and the statement's digest: both stay byte for byte.
// DAZE_UPDATE_GOLDEN=1 rewrites the file after a deliberate change.
TEST_F(StatementsAPI, AReleaseAsStored) {
  const std::string agreement = Agreement(own_.id, "2026-04-01", 3);
  Record(own_.id, "2026-05-04", Block("06:00", "12:00", 360));
  Record(own_.id, "2026-05-05",
         R"([{"startTime":"07:00","endTime":"11:30","minutes":270},{"startTime":"12:00","endTime":"16:15","minutes":255}])");
  Record(own_.id, "2026-05-06", "[]", "urlaub");
  Record(own_.id, "2026-05-07", Block("08:00", "21:30", 810));
  const std::string id = StatementOf(own_.id);
  ASSERT_FALSE(id.empty());
  Exec("UPDATE worktime_statement_contract SET supplement_stated_in_contract = true, "
       "supplement_stated_on_every_payslip = true, weekly_wage_cents = 98050 WHERE worktime_statement_id = '" + id + "'");
  const std::string release = ReleaseID(id);
  ASSERT_FALSE(release.empty());

  std::string payload = Scalar("SELECT payload::text FROM worktime_statement_release WHERE id = '" + release + "'");
  Result<json::Value> parsed = json::Parse(payload);
  ASSERT_TRUE(parsed.ok()) << payload;
  const std::string period =
      Scalar("SELECT employment_period_id FROM worktime_statement_contract WHERE worktime_statement_id = '" + id + "'");
  const std::string computed(parsed->Get("computedAt").string_or(""));
  auto replace = [&](const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = payload.find(what); at != std::string::npos; at = payload.find(what, at + with.size())) {
      payload.replace(at, what.size(), with);
    }
  };
  replace(id, "<statement>");
  replace(own_.id, "<employee>");
  replace(agreement, "<agreement>");
  replace(period, "<period>");
  replace(computed, "<computedAt>");
  const std::string bytes = Digest(id) + "\n" + payload + "\n";
  const std::string file = testpaths::Source("tests/frame/testdata/worktime_release.txt");
  if (const char* u = std::getenv("DAZE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(bytes, want.str());
}

}  // namespace
}  // namespace daze::frame::test
