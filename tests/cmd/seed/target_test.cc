// The seeder against a real daze in development mode on a fresh database,
// and the seed command as the built executable.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "cmd/seed/plan.h"
#include "cmd/seed/seed.h"
#include "target.h"
#include "testlib/proctest.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

proctest::Outcome RunSeed(std::vector<std::string> args) {
  args.insert(args.begin(), {proctest::BuiltDaze(), "seed"});
  return proctest::RunProgram(args, {"PATH=/usr/bin:/bin", "TZ=UTC"});
}

TEST_F(SeedTarget, TheCommandRefusesAFullTargetUnlessForcedOrVerifying) {
  AddCompany();
  EnableModules();
  proctest::Outcome refused = RunSeed({"-base-url", url_});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "seed: target is not empty: /v1/companies reports total=1 (use --force to override)\n");
  EXPECT_EQ(refused.out, "");

  // Verify alone reads the target back, prints what it holds beside what
  // the plan of the seed and scale creates, writes nothing, and fails: one
  // company is not the demo.
  proctest::Outcome verified = RunSeed({"-verify", "-base-url", url_, "-scale", "small"});
  EXPECT_EQ(verified.status, 1) << verified.err;
  EXPECT_TRUE(verified.out.starts_with("entity\tcreated\texpected\nsettings\t1\t1\n")) << verified.out;
  EXPECT_NE(verified.out.find("\ncompanies\t1\t10\n"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("\nemployees\t0\t4\n"), std::string::npos) << verified.out;
  EXPECT_NE(verified.err.find("\n- companies: 1 of the 10 the plan creates\n"), std::string::npos) << verified.err;
  EXPECT_EQ(verified.err.find("verify:"), std::string::npos) << verified.err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM company"), "1");

  // Forced: the run seeds beside what is there and prints the summary.
  proctest::Outcome forced = RunSeed({"-force", "-base-url", url_ + "/", "-scale", "small", "-seed", "42"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(forced.out.starts_with("entity\tcreated\texpected\nsettings\t1\t1\n")) << forced.out;
  EXPECT_NE(forced.out.find("\ncompanies\t10\t10\n"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("\nemployees\t4\t4\n"), std::string::npos) << forced.out;
  EXPECT_EQ(forced.out.find("\nphotos\t0\t"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("\nduration\t"), std::string::npos) << forced.out;
  EXPECT_TRUE(forced.err.starts_with("org config: no changes (")) << forced.err;

  // A second forced run finds the projects of the first: what hangs on them
  // is not reused, so it stops before sending anything, naming the project.
  const std::string projects = Scalar("SELECT count(*) FROM project");
  proctest::Outcome again = RunSeed({"-force", "-verify", "-base-url", url_, "-scale", "small"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(again.err.starts_with("seed: projects: the target already holds project P-25001 \"")) << again.err;
  EXPECT_TRUE(again.err.ends_with(" of an earlier run; projects and what hangs on them are not reused, so the demo "
                                  "cannot be completed on this target: seed an empty one\n"))
      << again.err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM project"), projects);
  EXPECT_EQ(Scalar("SELECT count(*) FROM employee"), "4");
}

// A target whose server starts with its holiday service unreachable.
class SeedTargetWithoutHolidays : public SeedTarget {
 protected:
  std::string FirstHolidayURL() override { return "http://127.0.0.1:" + std::to_string(FreePort()); }
};

// A run that fails half-way (the holiday service unreachable) leaves what it
// made; a forced run of the same seed with the service back takes that over
// instead of failing on it or making it twice, and completes the demo.
TEST_F(SeedTargetWithoutHolidays, AForcedRunCompletesWhatAFailedRunLeft) {
  const std::vector<std::string> args = {"-base-url", url_, "-scale", "small", "-seed", "5"};
  proctest::Outcome failed = RunSeed(args);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("\nseed: employees: load holidays: GET /v1/holidays?from="), std::string::npos)
      << failed.err;
  // The server keeps that failure for a minute; the error says to wait.
  EXPECT_NE(failed.err.find("(the server keeps a failed answer of the holiday service for 60 seconds: wait that long "
                            "before running the seed again)\n"),
            std::string::npos)
      << failed.err;
  EXPECT_TRUE(failed.err.starts_with("org config: modules switched on: ")) << failed.err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM company"), "10");
  EXPECT_EQ(Scalar("SELECT count(*) FROM employee"), "1");  // the first administrator employee
  const std::string contacts = Scalar("SELECT count(*) FROM contact WHERE company_id IS NOT NULL");

  // The half-seeded target is no demo: verify names each part that falls
  // short of the plan.
  std::vector<std::string> verify_args = args;
  verify_args.push_back("-verify");
  proctest::Outcome half = RunSeed(verify_args);
  EXPECT_EQ(half.status, 1) << half.err;
  EXPECT_NE(half.out.find("\ncompanies\t10\t10\n"), std::string::npos) << half.out;
  const int64_t invoices = PlanCounts(5, *ConfigForScale("small"), 0, DefaultAnchor(), {}).counts.invoices;
  ASSERT_GT(invoices, 2);
  for (const std::string& line :
       {std::string("\n- employees: 1 of the 4 the plan creates\n"), std::string("\n- projects: 0 of the 6 the plan creates\n"),
        fmt::format("\n- invoices: 0 of the {} the plan creates\n", invoices),
        std::string("\n- time_days: not worked out without the target's public holidays: ")}) {
    EXPECT_NE(half.err.find(line), std::string::npos) << line << "\n" << half.err;
  }
  EXPECT_EQ(half.err.find("- companies:"), std::string::npos) << half.err;

  // Without -force the target counts as taken.
  proctest::Outcome refused = RunSeed(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("target is not empty: /v1/companies reports total=10"), std::string::npos);

  Restart(holidays_->URL());
  std::vector<std::string> forced_args = args;
  forced_args.push_back("-force");
  proctest::Outcome forced = RunSeed(forced_args);
  ASSERT_EQ(forced.status, 0) << forced.err;
  for (const std::string& line :
       {std::string("number ranges: reused the stored ranges invoice, project, protocol_item"),
        "companies: reused 10 companies and " + contacts + " contacts of an earlier run",
        std::string("employees: reused 1 employees of an earlier run")}) {
    EXPECT_NE(forced.err.find("\n" + line + "\n"), std::string::npos) << line << "\n" << forced.err;
  }
  EXPECT_NE(forced.out.find("\ncompanies\t10\t10\n"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("\ncontacts\t" + contacts + "\t" + contacts + "\n"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("\nemployees\t4\t4\n"), std::string::npos) << forced.out;
  EXPECT_EQ(Scalar("SELECT count(*) FROM company"), "10");
  EXPECT_EQ(Scalar("SELECT count(*) FROM contact WHERE company_id IS NOT NULL"), contacts);
  EXPECT_EQ(Scalar("SELECT count(*) FROM employee"), "4");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range"), "3");
  EXPECT_NE(Scalar("SELECT count(*) FROM time_day"), "0");

  // The whole demo is there: the verification of the read-back passes.
  proctest::Outcome verified = RunSeed({"-verify", "-base-url", url_, "-scale", "small", "-seed", "5"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.err.find("verify: PDF check passed ("), std::string::npos) << verified.err;
  // It counts what the seed made, the projects' parties too.
  const std::string parties = Scalar("SELECT count(*) FROM project_participant");
  EXPECT_NE(parties, "0");
  EXPECT_NE(verified.out.find("\nproject_participants\t" + parties + "\t" + parties + "\n"), std::string::npos)
      << verified.out;
}

// What a seeded server holds, without the ids it assigned.
std::vector<std::string> Digest(const State& st) {
  std::vector<std::string> out;
  for (const Company& c : st.companies) out.push_back("company|" + c.name + "|" + c.vat_id + "|" + c.street);
  for (const Employee& e : st.employees) out.push_back("employee|" + e.email + "|" + e.last_name);
  for (const Project& p : st.projects) {
    out.push_back(fmt::format("project|{}|{}|{}|{}", p.number, p.name, p.contract_sum_cents, p.client_name));
  }
  for (const Contractor& k : st.contractors) {
    out.push_back(fmt::format("contractor|{}|{}", k.name, k.contract_sum_cents.value_or(-1)));
  }
  for (const Document& d : st.documents) {
    out.push_back(fmt::format("invoice|{}|{}|{}", d.direction, d.status, d.payable_cents));
  }
  for (const auto& [name, value] : st.counts.Fields()) out.push_back(fmt::format("{}={}", name, value));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SeedTarget, OneSeedAndDayGiveTheSameDataOnTwoServers) {
  const std::string second = StartSecond();
  ASSERT_FALSE(second.empty());
  std::vector<std::vector<std::string>> digests;
  std::vector<RunResult> results;
  for (const std::string& url : {url_, second}) {
    RunResult res;
    Error err = seed::Run(Context::Background(),
                    {.base_url = url, .seed = 21, .anchor = Ymd(2026, 3, 18), .scale = "small"}, &res);
    ASSERT_FALSE(err) << err.message();
    results.push_back(res);
    auto st = LoadExistingState(Context::Background(), ApiClient(url), 21, *ConfigForScale("small"));
    ASSERT_TRUE(st.ok()) << st.error().message();
    digests.push_back(Digest(*st));
  }
  EXPECT_EQ(results[0].created, results[1].created);
  EXPECT_EQ(results[0].keys.project_numbers, results[1].keys.project_numbers);
  // Invoice numbers count per year but carry the month, so which invoice of
  // a year gets which count follows the order the issue calls reach the
  // server; only their number is fixed.
  EXPECT_EQ(results[0].keys.document_numbers.size(), results[1].keys.document_numbers.size());
  EXPECT_EQ(digests[0], digests[1]);
  // The plan worked out without a server gives what the runs made where it
  // is exact, and no more than they made where it is a least figure.
  Result<Planned> of_target =
      PlanForTarget(Context::Background(), ApiClient(url_), 21, *ConfigForScale("small"), Ymd(2026, 3, 18));
  ASSERT_TRUE(of_target.ok()) << of_target.error().message();
  const Planned& plan = *of_target;
  const std::vector<CountField> made = results[0].created.Fields(), planned = plan.counts.Fields();
  for (size_t i = 0; i < made.size(); ++i) {
    const bool least = std::find(plan.at_least.begin(), plan.at_least.end(), planned[i].name) != plan.at_least.end();
    if (least) {
      EXPECT_GE(made[i].value, planned[i].value) << made[i].name;
    } else {
      EXPECT_EQ(made[i].value, planned[i].value) << made[i].name;
    }
  }
  EXPECT_TRUE(ShortOfPlan(results[0].created, plan).empty());
  EXPECT_GT(results[0].created.bank_transactions, 0);
  EXPECT_GT(results[0].created.protocolen, 0);
}

// A seed stopped before its last steps is no demo: verify fails and names
// what falls short of the plan for that seed, scale and day; what the
// stopped steps make is missing, the rest passes. One target serves both
// cases: stopped two steps short, then taken one step further, as verify
// writes nothing.
TEST_F(SeedTarget, ASeedStoppedAtItsLastStepsFailsVerifyNamingWhatIsShort) {
  const ScaleConfig cfg = *ConfigForScale("small");
  const Date day = Ymd(2026, 3, 18);
  struct Case {
    size_t stopped;  // the steps left out at the end
    std::vector<std::string> short_of;
    std::vector<std::string> not_short;
  } cases[] = {
      {2, {"time_days: 0 of the ", "time_entries: 0, the plan creates at least "}, {"photos:", "contractors:"}},
      {1, {"time_days: "}, {"time_entries:", "photos:", "contractors:", "companies:"}},
  };
  const ApiClient client(url_);
  Generator g(client, 9, day, nullptr, cfg);
  const std::vector<Generator::Step> all = Generator::Steps();
  size_t ran = 0;  // the steps the target has had so far
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopped);
    ASSERT_LE(ran, all.size() - c.stopped);
    const std::vector<Generator::Step> steps(all.begin() + static_cast<std::ptrdiff_t>(ran),
                                             all.end() - static_cast<std::ptrdiff_t>(c.stopped));
    ASSERT_FALSE(g.RunSteps(Context::Background(), steps));
    ran = all.size() - c.stopped;

    Result<Planned> plan = PlanForTarget(Context::Background(), client, 9, cfg, day);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    RunResult res;
    Error err = seed::Run(Context::Background(),
                          {.base_url = url_, .seed = 9, .anchor = day, .scale = "small", .verify = true}, &res);
    ASSERT_TRUE(err) << "a stopped seed passed verify";
    const std::string text = err.message();
    for (const std::string& line : c.short_of) EXPECT_NE(text.find("\n- " + line), std::string::npos) << line << "\n" << text;
    for (const std::string& line : c.not_short) EXPECT_EQ(text.find("\n- " + line), std::string::npos) << line << "\n" << text;
    // The days short are the ones the stopped steps make.
    const std::string days = fmt::format("\n- time_days: {} of the {} the plan creates", res.created.time_days,
                                         plan->counts.time_days);
    EXPECT_NE(text.find(days), std::string::npos) << text;
    EXPECT_LT(res.created.time_days, plan->counts.time_days);
    EXPECT_EQ(res.expected, plan->counts);
  }
}

// The plan replays the draws of the contractors, protocols and invoices, so
// verify holds a target against their exact figures: a demo that lacks some
// of its invoices (its drafts deleted, as a seed killed in its documents step
// would lack the rest) is named for its invoices and documents, with what it
// holds beside what the plan creates.
TEST_F(SeedTarget, VerifyNamesTheInvoicesAndDocumentsADemoLacks) {
  const ScaleConfig cfg = *ConfigForScale("small");
  const Date day = Ymd(2026, 3, 18);
  const ApiClient client(url_);
  Generator g(client, 4, day, nullptr, cfg);
  std::vector<Generator::Step> steps = Generator::Steps();
  const auto after_documents = std::find_if(steps.begin(), steps.end(), [](const Generator::Step& s) {
                                 return s.name == "documents";
                               }) + 1;
  steps.erase(after_documents, steps.end());
  ASSERT_FALSE(g.RunSteps(Context::Background(), steps));

  Result<Planned> plan = PlanForTarget(Context::Background(), client, 4, cfg, day);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  const Counts& made = g.state.counts;
  EXPECT_EQ(plan->counts.contractors, made.contractors);
  EXPECT_EQ(plan->counts.protocol_series, made.protocol_series);
  EXPECT_EQ(plan->counts.protocolen, made.protocolen);
  EXPECT_EQ(plan->counts.invoices, made.invoices);
  EXPECT_EQ(plan->counts.documents, made.documents);

  int64_t deleted = 0;
  for (const Document& d : g.state.documents) {
    if (d.status != "open") continue;
    ASSERT_TRUE(client.Do(Context::Background(), "DELETE", "/v1/invoices/" + d.id, nullptr, 204).ok()) << d.id;
    ++deleted;
  }
  ASSERT_GT(deleted, 0);
  // More than the least figure a verify without the plan's invoices held
  // the target against is left.
  ASSERT_GT(made.invoices - deleted, 2);

  RunResult res;
  Error err = seed::Run(Context::Background(),
                        {.base_url = url_, .seed = 4, .anchor = day, .scale = "small", .verify = true}, &res);
  ASSERT_TRUE(err) << "a demo without some of its invoices passed verify";
  const std::string text = err.message();
  for (const auto& [name, want] : {std::pair<std::string, int64_t>{"invoices", made.invoices},
                                   std::pair<std::string, int64_t>{"documents", made.documents}}) {
    const std::string line = fmt::format("\n- {}: {} of the {} the plan creates\n", name, want - deleted, want);
    EXPECT_NE((text + "\n").find(line), std::string::npos) << line << "\n" << text;
  }
  for (const char* whole : {"\n- contractors:", "\n- protocolen:", "\n- protocol_series:"}) {
    EXPECT_EQ(text.find(whole), std::string::npos) << whole << "\n" << text;
  }
  EXPECT_EQ(res.expected, plan->counts);
  EXPECT_EQ(res.created.invoices, made.invoices - deleted);
}

// The command on an empty target seeds and verifies; a second run finds the
// target full; a second server seeded with the same seed and day through
// the library holds the same.
TEST_F(SeedTarget, TheCommandSeedsAndVerifiesAnEmptyTarget) {
  const Date today = DefaultAnchor();
  proctest::Outcome seeded = RunSeed({"-base-url", url_, "-scale", "small", "-seed", "42", "-verify"});
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  EXPECT_NE(seeded.err.find("\nverify: PDF check passed ("), std::string::npos) << seeded.err;
  EXPECT_NE(seeded.err.find("\ntime tracking: "), std::string::npos) << seeded.err;
  EXPECT_NE(seeded.err.find("\nmonth-end: "), std::string::npos) << seeded.err;

  proctest::Outcome again = RunSeed({"-base-url", url_, "-scale", "small", "-seed", "42"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("target is not empty"), std::string::npos) << again.err;

  // What the server holds reads back and verifies.
  auto back = LoadExistingState(Context::Background(), ApiClient(url_), 42, *ConfigForScale("small"));
  ASSERT_TRUE(back.ok()) << back.error().message();
  const VerifyResult vr = Verify(Context::Background(), ApiClient(url_), &*back);
  EXPECT_FALSE(vr.Failed()) << vr.Failed().message();

  const std::string second = StartSecond();
  ASSERT_FALSE(second.empty());
  RunResult res;
  Error err = seed::Run(Context::Background(),
                        {.base_url = second, .seed = 42, .anchor = today, .scale = "small", .verify = true}, &res);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(res.verification.pdf_checked);
  EXPECT_GT(res.created.time_days, 0);
  EXPECT_GT(res.created.time_entries, 0);
  // Equal counters: the command's summary against the library's.
  for (const auto& [name, value] : res.created.Fields()) {
    EXPECT_NE(seeded.out.find(fmt::format("\n{}\t{}\t{}\n", name, value, value)), std::string::npos)
        << name << "=" << value << "\n" << seeded.out;
  }
  // Equal sorted keys: the read-back of the first server gives the same.
  auto second_back = LoadExistingState(Context::Background(), ApiClient(second), 42, *ConfigForScale("small"));
  ASSERT_TRUE(second_back.ok()) << second_back.error().message();
  std::vector<std::string> numbers[2] = {back->keys.project_numbers, second_back->keys.project_numbers};
  std::vector<std::string> days[2] = {back->keys.time_days_by_emp_code, second_back->keys.time_days_by_emp_code};
  for (auto* v : {&numbers[0], &numbers[1], &days[0], &days[1]}) std::sort(v->begin(), v->end());
  EXPECT_EQ(numbers[0], numbers[1]);
  EXPECT_EQ(days[0].size(), days[1].size());
  EXPECT_EQ(res.keys.project_numbers, numbers[1]);
  EXPECT_EQ(res.keys.time_days_by_emp_code.size(), days[1].size());
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_day") , std::to_string(back->counts.time_days));
}

TEST(Command, FlagErrorsComeBeforeAnyRequest) {
  // A target that holds one company.
  scriptserver::Server srv([](const scriptserver::Request&) {
    return scriptserver::Reply{.body = R"({"items":[{"id":"c"}],"total":1,"limit":1,"offset":0})"};
  });
  struct Case {
    std::vector<std::string> args;
    std::string err_ends;
  } cases[] = {
      {{"-scale", "Medium"}, "seed: unknown scale \"Medium\" (want small, medium, or large)\n"},
      {{"-bogus"}, "seed: flag provided but not defined: -bogus\n"},
      {{"-seed", "-1"}, "seed: invalid value \"-1\" for flag -seed: parse error\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-base-url", srv.URL()});
    proctest::Outcome o = RunSeed(args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(o.err.ends_with(c.err_ends)) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_TRUE(srv.Requests().empty());
  // A flag after the first argument that is not a flag is not parsed: the
  // scale stays "medium" and the run goes on to the target.
  proctest::Outcome o = RunSeed({"-base-url", srv.URL(), "extra", "-scale", "Medium"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "seed: target is not empty: /v1/companies reports total=1 (use --force to override)\n");
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0].target, "/v1/companies?limit=1&offset=0");
}

// SIGTERM cancels the run: the request in flight ends and the command fails
// with it.
TEST(Command, ASignalCancelsTheRequestInFlight) {
  scriptserver::Server srv([](const scriptserver::Request&) { return scriptserver::Reply{.silent = true}; });
  Daemon run({"seed", "-base-url", srv.URL()}, {});
  for (auto until = Clock::now() + 60s; srv.Requests().empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(srv.Requests().size(), 1u) << run.Log();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 1) << run.Log();
  const std::string log = run.Log();
  EXPECT_TRUE(log.starts_with("seed: GET /v1/companies?limit=1&offset=0: ")) << log;
  EXPECT_NE(log.find("context canceled"), std::string::npos) << log;
}

TEST_F(SeedTarget, ReadsBackWhatTheServerHolds) {
  AddCompany();
  EnableModules();
  ApiClient c(url_);
  const Context ctx = Context::Background();
  auto st = LoadExistingState(ctx, c, 7, *ConfigForScale("small"));
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->seed, 7u);
  EXPECT_EQ(st->cfg, *ConfigForScale("small"));
  ASSERT_EQ(st->companies.size(), 1u);
  EXPECT_EQ(st->companies[0].name, "Hofer Bau");
  EXPECT_EQ(st->counts.companies, 1);
  EXPECT_EQ(st->counts.settings, 1);
  EXPECT_EQ(st->counts.contacts, 0);
  EXPECT_TRUE(st->contacts_by_co.contains(st->companies[0].id));
  // No employee carries the first administrator employee's address.
  EXPECT_EQ(st->dev_employee.id, "");
  EXPECT_TRUE(st->keys.project_numbers.empty());
}

TEST_F(SeedTarget, HolidaysOfTheOfficesRegion) {
  ASSERT_TRUE(Send(port_, "PUT", "/v1/org/settings", "Content-Type: application/json\r\n",
                   std::string(kViennaSettings))
                  .starts_with("HTTP/1.1 200 "));
  ApiClient c(url_);
  auto got = LoadHolidays(Context::Background(), c, Ymd(2024, 1, 1), Ymd(2025, 12, 31));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->contains("2025-05-01"));
  EXPECT_TRUE(got->contains("2024-12-25"));
  EXPECT_FALSE(got->contains("2025-05-02"));
  for (const auto& [day, name] : *got) EXPECT_FALSE(name.empty()) << day;
}

TEST(Holidays, FiveYearsTakeThreeWindowsAndBadAnswersFail) {
  scriptserver::Server srv([](const scriptserver::Request& r) {
    if (r.target.find("from=2030") != std::string::npos) {
      return scriptserver::Reply{.body = R"({"items":[{"date":"2030-01-01","name":""}]})"};
    }
    if (r.target.find("from=2031") != std::string::npos) return scriptserver::Reply{.status = 502, .body = "down"};
    return scriptserver::Reply{.body = R"({"items":[{"date":"2021-01-01","name":"Neujahr"}]})"};
  });
  ApiClient c(srv.URL());
  const Context ctx = Context::Background();
  auto got = LoadHolidays(ctx, c, Ymd(2021, 3, 1), Ymd(2026, 2, 28));
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::string> targets;
  for (const auto& r : srv.Requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1/holidays?from=2021-03-01&to=2023-02-28",
                                                "/v1/holidays?from=2023-03-01&to=2025-02-28",
                                                "/v1/holidays?from=2025-03-01&to=2026-02-28"}));
  EXPECT_EQ(got->at("2021-01-01"), "Neujahr");

  auto malformed = LoadHolidays(ctx, c, Ymd(2030, 1, 1), Ymd(2030, 1, 31));
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().message(),
            "load holidays: malformed holiday item seed::HolidayItem{Date:\"2030-01-01\", Name:\"\"}");
  auto failed = LoadHolidays(ctx, c, Ymd(2031, 1, 1), Ymd(2031, 1, 31));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "load holidays: GET /v1/holidays?from=2031-01-01&to=2031-01-31 status 502, want 200: down");
}

}  // namespace
}  // namespace daze::seed
