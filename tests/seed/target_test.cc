// The seeder against a real daze in development mode on a fresh database,
// and the seed command as the built executable.
#include <gtest/gtest.h>

#include "seed/seed.h"
#include "target.h"
#include "testlib/proctest.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

// Checks the seeder at two levels: the built command as a child process, and its loading functions
// called in-process. SeedTarget gives a real daemon and database for the tests that need stored
// state, while scripted servers give fixed answers where a test counts requests or wants a
// failure. RunSeed puts the executable and the word seed before the arguments, so a test passes
// flags alone. The command prints its summary table to standard output and its progress and errors
// to standard error, so the two are compared apart.
proctest::Outcome RunSeed(std::vector<std::string> args) {
  args.insert(args.begin(), {proctest::BuiltDaze(), "seed"});
  return proctest::RunProgram(args, {"PATH=/usr/bin:/bin", "TZ=UTC"});
}

// The runs build on each other and must stay in this order: the added company makes the first run
// refuse, the verifying run counts that company, and the last run collides with the number ranges
// the forced run stored.
TEST_F(SeedTarget, TheCommandRefusesAFullTargetUnlessForcedOrVerifying) {
  AddCompany();
  EnableModules();
  proctest::Outcome refused = RunSeed({"-base-url", url_});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "seed: target is not empty: /v1/companies reports total=1 (use --force to override)\n");
  EXPECT_EQ(refused.out, "");

  // Verify alone reads the target back and prints what it holds.
  proctest::Outcome verified = RunSeed({"-verify", "-base-url", url_});
  ASSERT_EQ(verified.status, 0) << verified.err;
  // The newline before and after pins a whole table row, so a count of 1 cannot match the start of
  // 10.
  EXPECT_NE(verified.out.find("\nsettings\t1\t1\n"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("\ncompanies\t1\t1\n"), std::string::npos) << verified.out;
  EXPECT_EQ(verified.err.find("verify:"), std::string::npos) << verified.err;
  // The count is still the one company from AddCompany, so the refused and the verifying run have
  // created none.
  EXPECT_EQ(Scalar("SELECT count(*) FROM company"), "1");

  // Forced: the run seeds beside what is there and prints the summary.
  proctest::Outcome forced = RunSeed({"-force", "-base-url", url_ + "/", "-scale", "small", "-seed", "42"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(forced.out.starts_with("entity\tcreated\texpected\nsettings\t1\t1\n")) << forced.out;
  // The row reads 10 and not 11, although the target already held a company: after a seeding run
  // the first number counts what that run created.
  EXPECT_NE(forced.out.find("\ncompanies\t10\t10\n"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("\nemployees\t4\t4\n"), std::string::npos) << forced.out;
  // The row may be missing or hold another count, but it may not report zero photos created.
  EXPECT_EQ(forced.out.find("\nphotos\t0\t"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("\nduration\t"), std::string::npos) << forced.out;
  // EnableModules has already switched the modules on, so this step finds nothing to change.
  EXPECT_TRUE(forced.err.starts_with("org config: no changes (")) << forced.err;

  // A second forced run meets the stored numbering rules: the refused range
  // stops the run with the server's answer, and the failed step prints no
  // progress line.
  proctest::Outcome again = RunSeed({"-force", "-verify", "-base-url", url_, "-scale", "small"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  const std::string fail = "seed: number ranges: POST /v1/number-ranges status 409, want 201: {";
  // The mail step reports before the number ranges fail, which shows that the run got past the
  // earlier steps on a target already seeded.
  EXPECT_NE(again.err.find("\nmail: no changes ("), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("\n" + fail), std::string::npos) << again.err;
  // The error line goes on with "number ranges: POST", so this text could only come from the
  // step's progress line.
  EXPECT_EQ(again.err.find("number ranges: number_ranges"), std::string::npos) << again.err;
}

TEST(Command, FlagErrorsComeBeforeAnyRequest) {
  // A target that holds one company.
  scriptserver::Server srv([](const scriptserver::Request&) {
    // A total of 1 makes the target count as not empty, so a run that does reach the server ends
    // at its first request.
    return scriptserver::Reply{.body = R"({"items":[{"id":"c"}],"total":1,"limit":1,"offset":0})"};
  });
  // Only the end of standard error is compared, which leaves room for other text before the
  // message.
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
  // Checked after the loop, so one stray request from any of the cases fails the test.
  EXPECT_TRUE(srv.Requests().empty());
  // A flag after the first argument that is not a flag is not parsed: the
  // scale stays "medium" and the run goes on to the target.
  proctest::Outcome o = RunSeed({"-base-url", srv.URL(), "extra", "-scale", "Medium"});
  EXPECT_EQ(o.status, 1);
  // Had the trailing -scale been parsed, the unknown scale message from the first case would stand
  // here instead.
  EXPECT_EQ(o.err, "seed: target is not empty: /v1/companies reports total=1 (use --force to override)\n");
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0].target, "/v1/companies?limit=1&offset=0");
}

// SIGTERM cancels the run: the request in flight ends and the command fails
// with it.
TEST(Command, ASignalCancelsTheRequestInFlight) {
  // The silent reply leaves the request open, so the signal arrives while the command is still
  // waiting for its answer.
  scriptserver::Server srv([](const scriptserver::Request&) { return scriptserver::Reply{.silent = true}; });
  // Daemon is used in place of RunSeed because the test must signal the process while it runs, and
  // RunSeed returns only the finished outcome.
  Daemon run({"seed", "-base-url", srv.URL()}, {});
  // The signal must not go out before the request has arrived, or the error could not name it. The
  // loop looks every 20 ms and gives up after 60 s, which the next assertion then reports.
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
  // A company without contacts still has its entry in the map.
  EXPECT_TRUE(st->contacts_by_co.contains(st->companies[0].id));
  // No employee carries the first administrator employee's address.
  EXPECT_EQ(st->dev_employee.id, "");
  EXPECT_TRUE(st->keys.project_numbers.empty());
}

TEST_F(SeedTarget, HolidaysOfTheOfficesRegion) {
  // The settings have to be stored before the load, since the region that selects the holidays
  // comes from them.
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
  // The start date in the query picks the answer: 2030 gives an item without a name, 2031 a server
  // error, and other dates the same New Year item.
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
  // A window covers two years less a day and the next starts on the following day, so no date is
  // skipped or asked twice: 2023-02-28 is followed by 2023-03-01. The last window is cut at the
  // requested end.
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1/holidays?from=2021-03-01&to=2023-02-28",
                                                "/v1/holidays?from=2023-03-01&to=2025-02-28",
                                                "/v1/holidays?from=2025-03-01&to=2026-02-28"}));
  // All three windows returned this same item, and the repeats fall together under one date.
  EXPECT_EQ(got->at("2021-01-01"), "Neujahr");

  // An empty name fails the whole load instead of yielding a holiday without a name.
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
