// The daemon's own housekeeping and jobs: the temporary directories of dead
// daemons, the job runtime on copies and read-only instances, the work-time
// accrual and the mail outbox.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "daemon.h"
#include "data/jobs/jobs.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze {
namespace {

// A daemon that died leaves its temporary directory behind; the next start
// removes exactly those of this user whose process is gone.
TEST_F(DaemonTest, StartRemovesTheTemporaryDirectoriesOfDeadDaemons) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), alive = std::to_string(::getpid());
  fs::path tmp = fs::temp_directory_path() / ("daze-stale-test-" + ids::New());
  fs::create_directories(tmp);
  written_.push_back(tmp.string());
  struct Case {
    std::string name;
    enum Kind { kDir, kFile, kLink, kForeignDir } kind;
    bool removed;
  } cases[] = {
      {"daze-" + d + "-a1B2c3", Case::kDir, true},
      {"daze-" + d + "-zzzzzz", Case::kDir, true},
      {"daze-" + alive + "-a1B2c3", Case::kDir, false},  // still running
      {"daze-" + d + "-a1B2c", Case::kDir, false},
      {"daze-" + d + "-a1B2c3d", Case::kDir, false},
      {"daze-" + d + "-a1-2c3", Case::kDir, false},
      {"daze-x" + d + "-a1B2c3", Case::kDir, false},
      {"daze--a1B2c3", Case::kDir, false},
      {"daze-" + d + "-file01", Case::kFile, false},
      {"daze-" + d + "-link01", Case::kLink, false},
      {"daze-" + d + "-other1", Case::kForeignDir, false},
  };
  // Only root can make a directory that belongs to another user.
  auto skipped = [](const Case& c) { return c.kind == Case::kForeignDir && ::geteuid() != 0; };
  fs::path target = tmp / "target";
  fs::create_directories(target / "inside");
  for (const auto& c : cases) {
    if (skipped(c)) continue;
    fs::path p = tmp / c.name;
    switch (c.kind) {
      case Case::kDir:
        fs::create_directories(p / "leftover");
        std::ofstream(p / "leftover" / "f") << "x";
        break;
      case Case::kFile:
        std::ofstream(p) << "x";
        break;
      case Case::kLink:
        fs::create_directory_symlink(target, p);
        break;
      case Case::kForeignDir:
        fs::create_directories(p);
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        break;
    }
  }
  auto env = Env();
  env["TMPDIR"] = tmp.string();
  Daemon daemon(Config(), env);
  ASSERT_TRUE(daemon.WaitFor("msg=listening")) << daemon.Log();
  for (const auto& c : cases) {
    if (!skipped(c)) {
      EXPECT_EQ(!fs::exists(fs::symlink_status(tmp / c.name)), c.removed) << c.name;
    }
  }
  EXPECT_TRUE(fs::exists(target / "inside"));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Log();
  fs::remove_all(tmp);
}

TEST_F(DaemonTest, JobRuntimeRunsOnCopiesButNotOnReadOnlyInstances) {
  struct Case {
    std::string server_extra;
    bool runtime;
  } cases[] = {{"read_only = true\nread_only_reason = import\n", false},
               {"read_only = true\n", false},
               {"copy = true\n", true}};
  for (const auto& c : cases) {
    Daemon d(Config("", c.server_extra), Env());
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    // The runtime keeps one connection listening for new jobs. Its absence
    // is looked for a second; its presence as long as a slow start needs.
    std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query = 'LISTEN river_insert'";
    bool seen = false;
    for (auto until = Clock::now() + (c.runtime ? 60s : 1s); !seen && Clock::now() < until;) {
      seen = Scalar(sql) != "0";
      if (!seen) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(seen, c.runtime) << c.server_extra;
    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(), 0) << d.Log();
  }
}

// A daemon killed while its fold of the kept totals waits: the fold job is
// left running. The next start takes it up at once, without waiting out the
// job's time limit, and folds the delta rows that piled up meanwhile.
TEST_F(DaemonTest, AFoldLeftRunningByAKilledDaemonIsTakenUpByTheNextStart) {
  const std::vector<std::string> args = Config();
  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  const Context ctx = Context::Background();
  const std::string job = "SELECT state FROM river_job WHERE kind = 'list_tally_fold'";
  {
    Daemon d(args, Env());
    ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
    // The test holds the fold's lock: the fold waits for it inside its job.
    auto tx = pool->get()->Begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    ASSERT_FALSE((*tx)->ExecScript(ctx, "SELECT pg_advisory_xact_lock(7051, 0)"));
    auto inserted = jobs::Inserter(pool->get()).Insert(ctx, "list_tally_fold", "{}", {.unique = true});
    ASSERT_TRUE(inserted.ok()) << inserted.error().message();
    EXPECT_FALSE(pgtest::AwaitLockWaiter(db_->Dsn()).empty()) << d.Log();
    EXPECT_EQ(Scalar(job), "running");
    d.Signal(SIGKILL);
    EXPECT_EQ(d.Wait(), 128 + SIGKILL);
    ASSERT_FALSE((*tx)->Rollback(ctx));
  }
  pool->get()->Close();
  // Once the dead daemon's sessions have ended (a bounded wait), writes pile
  // up delta rows while its fold stays claimed.
  const std::string others =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
      "AND backend_type = 'client backend'";
  bool gone = false;
  for (auto until = Clock::now() + 60s; !gone && Clock::now() < until;) {
    gone = Scalar(others) == "0";
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(gone);
  ASSERT_EQ(Scalar("WITH a AS (INSERT INTO addressee (id, name, created_at, updated_at) "
                   "SELECT gen_random_uuid(), 'Firma ' || i, now(), now() FROM generate_series(1, 20) i RETURNING id) "
                   ", c AS (INSERT INTO company (id, addressee_id, created_at, updated_at) "
                   "SELECT gen_random_uuid(), id, now(), now() FROM a RETURNING 1) SELECT count(*) FROM c"),
            "20");
  EXPECT_EQ(Scalar(job), "running");
  EXPECT_NE(Scalar("SELECT count(*) FROM list_tally_delta"), "0");

  Daemon d(args, Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // Far less than the job's time limit: a generous bound for a slow machine.
  bool folded = false;
  for (auto until = Clock::now() + 60s; !folded && Clock::now() < until;) {
    folded = Scalar("SELECT count(*) FROM list_tally_delta") == "0" && Scalar(job) == "completed";
    if (!folded) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(folded) << Scalar(job) << "\n" << d.Log();
  EXPECT_EQ(Scalar("SELECT sum(n) FROM list_tally WHERE kind = 'company'"), "20");
  EXPECT_EQ(Scalar("SELECT errors[1]->>'error' FROM river_job WHERE kind = 'list_tally_fold'"),
            "job was left running by a runner that ended");
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// The daily work-time sweep runs as a job over the API server's statement
// store: a seeded employee's months get statements, the sweep's start is
// kept, and the holidays come from the configured holiday service.
TEST_F(DaemonTest, RunsTheWorktimeAccrualJobOverTheAPIServersStore) {
  auto fake = holidayfake::Service::Start();
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  const std::string employee = ids::New();
  for (const std::string& sql : EmployeeRows(employee, "date_trunc('month', current_date) - interval '2 months'")) {
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), sql)) << sql;
  }

  std::vector<std::string> args = Config();
  args.insert(args.end(), {"-holiday-base-url", (*fake)->URL()});
  Daemon d(args, Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string json = "Content-Type: application/json\r\n";
  std::string put = Send(port_, "PUT", "/v1/org/settings", json,
                         std::string(kViennaSettings));
  ASSERT_TRUE(put.starts_with("HTTP/1.1 200 ")) << put;
  std::string holidays = Get(port_, "/v1/holidays?from=2025-05-01&to=2025-05-01");
  EXPECT_TRUE(holidays.starts_with("HTTP/1.1 200 OK|")) << holidays;
  EXPECT_NE(holidays.find(R"("date":"2025-05-01")"), std::string::npos) << holidays;
  EXPECT_NE(holidays.find(R"("subdivisionCode":"AT-WI")"), std::string::npos) << holidays;
  EXPECT_GT((*fake)->Hits(), 0);

  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  auto inserted = jobs::Inserter(pool->get()).Insert(Context::Background(), "worktime_accrual", "{}", {.unique = true});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message();
  ASSERT_TRUE(d.WaitFor("msg=\"worktime statements recomputed\"")) << d.Log();
  std::smatch count;
  const std::string log = d.Log();
  ASSERT_TRUE(std::regex_search(log, count, std::regex("msg=\"worktime statements recomputed\" count=(\\d+)")))
      << log;
  const std::string months = Scalar("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + employee + "'");
  EXPECT_GE(std::stoi(months), 3);  // the two months before this one and this one
  EXPECT_GE(std::stoi(count[1]), std::stoi(months));
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement WHERE employee_id = '" + employee +
                   "' AND holidays_known AND error IS NULL"),
            months);
  EXPECT_EQ(Scalar("SELECT worktime_sweep_ran_at IS NOT NULL FROM setting WHERE id = 1"), "t");
  pool->get()->Close();
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// A copy sends nothing out: the mail worker runs a queued dispatch into the
// sink, and the metrics report the outbox.
TEST_F(DaemonTest, SendsQueuedMailIntoTheSinkOnACopyAndReportsTheOutbox) {
  const std::string doc = ids::New(), group = ids::New(), dispatch = ids::New();
  for (const std::string& sql : {
           "INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + doc + "', 'invoice', now(), now())",
           "INSERT INTO mail_identity (id, kind, provider, from_name, from_email, smtp_host, smtp_port, smtp_security, "
           "created_at, updated_at) VALUES ('" + ids::New() + "', 'company', 'smtp', 'Bau Kern', 'office@kern.example', "
           "'smtp.kern.invalid', 587, 'starttls', now(), now())",
           "INSERT INTO mail_send_group (id, subject_kind, subject_id, created_at) VALUES ('" + group + "', 'document', '" +
               doc + "', now())",
           "INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, state, identity_kind, "
           "provider, from_email, subject_line, body_text, message_id, created_at, updated_at) VALUES ('" + dispatch +
               "', '" + group + "', 'document', '" + doc + "', 'rechnung', 'queued', 'company', 'smtp', "
               "'office@kern.example', 'Rechnung', 'Anbei', '<" + dispatch + "@mail.invalid>', now(), now())",
           "INSERT INTO mail_delivery (id, dispatch_id, sort_order, recipient_email, state, next_attempt_at, "
           "created_at, updated_at) VALUES ('" + ids::New() + "', '" + dispatch + "', 0, 'a@x.at', 'queued', now(), "
               "now(), now()), ('" + ids::New() + "', '" + dispatch + "', 1, 'b@x.at', 'queued', now(), now(), now())",
       }) {
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), sql)) << sql;
  }
  Daemon d(Config("", "copy = true\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string before = Get(metrics_port_, "/metrics");
  EXPECT_NE(before.find("\nnuv_mail_dispatches{state=\"queued\"} 1\n"), std::string::npos) << before;
  EXPECT_NE(before.find("\nnuv_mail_deliveries{state=\"queued\"} 2\n"), std::string::npos) << before;
  EXPECT_NE(before.find("\nnuv_mail_delivery_oldest_due_age_seconds{state=\"queued\"} "), std::string::npos)
      << before;

  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  auto inserted = jobs::Inserter(pool->get())
                      .Insert(Context::Background(), "mail_dispatch", R"({"dispatch_id":")" + dispatch + R"("})",
                              {.unique = true, .unique_by_args = true, .max_attempts = 6});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message();
  pool->get()->Close();
  ASSERT_TRUE(d.WaitFor("msg=\"document sent\" document_id=" + doc + " dispatch_id=" + dispatch +
                        " recipients=2 sink=true"))
      << d.Log();
  EXPECT_EQ(Scalar("SELECT sent_channel FROM document WHERE id = '" + doc + "'"), "mail");
  const std::string after = Get(metrics_port_, "/metrics");
  EXPECT_NE(after.find("\nnuv_mail_dispatches{state=\"sent\"} 1\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\nnuv_mail_deliveries{state=\"accepted\"} 2\n"), std::string::npos) << after;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}


}  // namespace
}  // namespace daze
