// Tests of trial-copy runs against a local control plane and a real database: the
// copy booted and recorded, resets, its answers, cancels, promote and discard, slots.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/core/text.h"
#include "base/ids/ids.h"
#include "data/blob/blob.h"
#include "domains/imports/importrun/importrun.h"
#include "domains/imports/importstore/sql/queries.h"
#include "domains/imports/importtrial/importtrial.h"
#include "services/controlplane/controlplane.h"
#include "testlib/controlfake/controlfake.h"
#include "testlib/dbtest.h"

namespace daze::importtrial {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "cp-token";
// The ids the fake gives its first backup and its first instance.
const std::string kBackup1 = "00000000-0000-4000-8000-000000000001";
// The listings name these ids before any request is made, so they hold only while a run takes one
// backup and boots one instance from it.
const std::string kInstance2 = "00000000-0000-4000-8000-000000000002";

// Wraps exactly one object, pasted in unescaped, so the argument must already be valid JSON.
std::string ListOf(const std::string& object) { return R"({"items":[)" + object + "]}"; }

// Each test runs against its own database, blob directory, fake control plane and import session.
// Trials are written and read back through store_, so the assertions see what reached the database
// and not what a Runner holds in memory.
class Runs : public ::testing::Test {
 protected:
  // Also called by the table tests between cases, so everything it sets must be replaceable by a
  // second call. The pool needs the database, and the store needs both the pool and the directory,
  // which fixes the order. A failed ASSERT leaves the function at once and the later members stay
  // as they were.
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    dir_ = std::filesystem::temp_directory_path() / ("importtrial-" + ids::New());
    std::filesystem::create_directories(dir_);
    auto f = controlfake::Fake::Start(std::string(kToken));
    ASSERT_TRUE(f.ok()) << f.error().message();
    fake_ = std::move(*f);
    store_ = std::make_shared<SessionStore>(*pool_, blob::Store(dir_.string()));
    // The clock's own tick differs between standard libraries; the cast gives the row fields the
    // same nanosecond type on each of them.
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    import_ = ids::New();
    // The trial and the files of a test are stored under this session's id, so the row is created
    // before the test body starts.
    auto s = importstore::sql::New(*pool_).CreateImportSession(
        ctx_, {.ID = import_, .Title = "t", .Goal = "", .State = "draft", .CreatedAt = now, .UpdatedAt = now});
    ASSERT_TRUE(s.ok()) << s.error().message();
  }
  // The table tests call this too, and gtest calls it once more at the end. Resetting an empty
  // pointer does nothing, and remove_all reports through ec instead of throwing, so the directory
  // may already be gone.
  void TearDown() override {
    fake_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // An empty url means the fake's address. The short poll keeps the waiting loops quick, while the
  // limits of 60s are long enough that a test ends by its answers and not by running out of time;
  // tests about limits pass their own Timing.
  Runner runner(std::string url = "", Timing t = {.poll = 10ms, .backup_limit = 60s, .trial_limit = 60s}) {
    auto cp = controlplane::New(url.empty() ? fake_->URL() : url, kToken);
    return Runner(std::make_shared<ClientControl>(cp), store_, nullptr, t);
  }
  // A failed read is reported as a test failure and gives an empty Trial, so callers can compare
  // TenantID without checking first.
  Trial recorded() {
    auto t = store_->Trial(ctx_, import_);
    EXPECT_TRUE(t.ok()) << t.error().message();
    return t.ok() ? *t : Trial{};
  }
  // An Error that converts to true is a failure, hence ASSERT_FALSE. The ASSERT returns from this
  // helper alone; the calling test goes on.
  void record(Trial t) { ASSERT_FALSE(store_->SaveTrial(ctx_, import_, t)); }
  // The content is stored first because the row needs the key and the size that Put returns. Every
  // call inserts a row with a new id, so the same name can be added twice to one session.
  void addFile(const std::string& name, const std::string& content) {
    auto put = blob::Store(dir_.string()).Put(ctx_, content);
    ASSERT_TRUE(put.ok());
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto r = importstore::sql::New(*pool_).InsertImportFile(ctx_, {.ID = ids::New(), .SessionID = import_, .Filename = name,
                                                                   .Sha256 = put->key, .SizeBytes = put->size,
                                                                   .ContentType = "text/plain", .CreatedAt = now});
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // The backup the fake takes first, listed as bootable, and its instance as
  // the listing shows it.
  void bootable() { fake_->Script("GET", "/v1/self/backups", {.Body = ListOf(R"({"id":")" + kBackup1 + R"(","status":"ok","bootable":true})")}); }
  void listInstance(const std::string& object) {
    fake_->Script("GET", "/v1/self/snapshot-instances", {.Body = ListOf(object)});
  }

  Context ctx_ = Context::Background();
  // Members are destroyed in reverse order: the store goes before the pool it reads through, and
  // the pool before its database. Keep the three in this order.
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  std::filesystem::path dir_;
  std::unique_ptr<controlfake::Fake> fake_;
  std::shared_ptr<SessionStore> store_;
  std::string import_;
};

TEST_F(Runs, WithoutControlPlaneNothingRuns) {
  // Built by hand because runner() would replace the empty url with the fake's address and the
  // control plane would be there after all.
  Runner r(std::make_shared<ClientControl>(controlplane::New("", "")), store_);
  auto [res, err] = r.Run(ctx_, import_, "log('x')");
  EXPECT_EQ(err.message(), kNoControlPlane);
  EXPECT_EQ(r.Promote(ctx_, import_).message(), kNoControlPlane);
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(Runs, BootsACopyRecordsItAndRunsTheProgramWithTheBootToken) {
  // The boot answer names the address and the token; the ready listing
  // carries neither the address nor the right token.
  const std::string target = fake_->URL() + "/trial";
  // The scripted answers follow the run's own order: the backup is listed as bootable, the
  // instance is booted from it, the instance is listed as ready, and then the program calls the
  // copy.
  bootable();
  fake_->Script("POST", "/v1/self/backups/" + kBackup1 + "/snapshot-instance",
                {.Status = 201,
                 .Body = R"({"id":")" + kInstance2 + R"(","url":")" + target +
                         R"(","state":"starting","expiresAt":"2099-01-01T10:00:00Z","token":"boot-token"})"});
  // Differs from the boot answer on purpose in two places: the expiry is one day later and the
  // token is another one. The assertions below can thus tell which of the two answers each value
  // was taken from.
  listInstance(R"({"id":")" + kInstance2 + R"(","state":"ready","expiresAt":"2099-01-02T10:00:00Z","token":"listed"})");
  fake_->Script("GET", "/trial/v1/ping", {.Body = R"({"ok":true})"});

  // The program's path is appended to the copy's address, so '/v1/ping' reaches the fake as
  // /trial/v1/ping and can be told apart from control plane requests to the same server.
  auto [res, err] = runner().Run(ctx_, import_, "api.get('/v1/ping'); log('done')");
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(res.failed) << res.failed->Text();
  ASSERT_EQ(res.calls.size(), 1u);
  EXPECT_EQ(res.calls[0].status, 200);
  auto seen = fake_->Requests("/trial/v1/ping");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Headers.Get("Authorization"), "Bearer boot-token");
  auto boots = fake_->Requests("/v1/self/backups/" + kBackup1 + "/snapshot-instance");
  ASSERT_EQ(boots.size(), 1u);
  // The purpose travels in the query, which Target still holds although the lookup above was made
  // by the path alone.
  EXPECT_NE(boots[0].Target.find("purpose=import"), std::string::npos) << boots[0].Target;

  Trial t = recorded();
  EXPECT_EQ(t.TenantID, kInstance2);
  EXPECT_EQ(t.URL, target);
  EXPECT_EQ(FormatRFC3339(t.ExpiresAt), "2099-01-02T10:00:00Z");  // as listed once ready
}

TEST_F(Runs, AResetThatTheControlPlaneNoLongerKnowsBootsAFreshCopy) {
  // Nothing is scripted for the reset of this id, so the fake gives its own answer for an instance
  // it never booted.
  record({.TenantID = "00000000-0000-4000-8000-0000000000ff", .URL = "https://old.example.test",
          .ExpiresAt = *ParseRFC3339("2099-01-01T00:00:00Z")});
  bootable();
  // The boot is left to the fake's own answer. The address expected at the end appears only in
  // this listing, so it shows that the listing can supply one.
  listInstance(R"({"id":")" + kInstance2 + R"(","state":"ready","url":"https://snap.example.test","expiresAt":"2099-01-01T00:00:00Z"})");
  // The program has no address it may reach; it only logs.
  auto [res, err] = runner().Run(ctx_, import_, "log('x')");
  ASSERT_FALSE(err) << err.message();
  // One reset is tried before the run turns to a new copy; it is not repeated.
  EXPECT_EQ(fake_->Requests("/v1/self/snapshot-instances/00000000-0000-4000-8000-0000000000ff/reset").size(), 1u);
  EXPECT_EQ(fake_->Requests("/v1/self/backups").size(), 2u);  // take, then one listing
  EXPECT_EQ(recorded().TenantID, kInstance2);
  EXPECT_EQ(recorded().URL, "https://snap.example.test");
}

// Each case breaks one step on the way to a ready copy and checks three things: the error, whether
// the new copy was recorded, and whether a backup was taken. Together they pin how far a run gets
// before it stops.
TEST_F(Runs, ControlPlaneAnswersThatEndTheRun) {
  const std::string old = "00000000-0000-4000-8000-0000000000aa";
  const std::string boot_path = "/v1/self/backups/" + kBackup1 + "/snapshot-instance";
  // Puts members after the id as a raw piece of JSON without braces. The comma is already written,
  // so members must not be empty.
  auto booted = [&](std::string members) {
    return controlfake::Answer{.Status = 201, .Body = R"({"id":")" + kInstance2 + R"(",)" + members + "}"};
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;         // the error's text starts with it
    bool trial_recorded;      // of the new instance
    bool backup_taken;
  };
  std::vector<Case> cases = {
      {"reset refused",
       [&] {
         // A reset that fails with 500 ends the run. Only a copy the control plane no longer knows
         // is replaced by a fresh one, so no backup may be taken here.
         record({.TenantID = old, .URL = "https://old.example.test"});
         fake_->Script("POST", "/v1/self/snapshot-instances/" + old + "/reset",
                       controlfake::Problem(500, "Broken", "disk full"));
       },
       "the trial copy of this import could not be reset: control plane returned 500: disk full", false, false},
      {"backup failed without reason",
       [&] {
         // Only GET is scripted, so the POST that takes the backup still gets the fake's own
         // answer. The object holds no reason, and the error falls back to the status: "failed:
         // failed".
         fake_->Script("GET", "/v1/self/backups",
                       {.Body = ListOf(R"({"id":")" + kBackup1 + R"(","status":"failed"})")});
       },
       "the backup an import starts from failed: failed", false, true},
      {"backup never bootable", [&] {}, "the backup an import starts from was not finished within 300ms", false,
       true},
      {"instance expiring",
       [&] {
         // The one case that leaves a record: the boot answer is complete, so the trial is stored
         // before the run waits for the instance, and it stays when the wait ends badly.
         bootable();
         fake_->Script("POST", boot_path,
                       booted(R"("url":"https://s.example.test","token":"k","expiresAt":"2099-01-01T00:00:00Z")"));
         listInstance(R"({"id":")" + kInstance2 + R"(","state":"expiring"})");
       },
       "the trial copy of this import came up expiring: the control plane gave no reason", true, true},
      {"empty expiry",
       [&] {
         bootable();
         fake_->Script("POST", boot_path, booted(R"("url":"https://s.example.test","token":"k","expiresAt":"")"));
       },
       "the trial copy of this import reports no usable expiry: ", false, true},
      {"expiry not a timestamp",
       [&] {
         // Shares its message with the empty expiry. What follows the colon is not pinned, which
         // is why the table compares beginnings only.
         bootable();
         fake_->Script("POST", boot_path,
                       booted(R"("url":"https://s.example.test","token":"k","expiresAt":"tomorrow")"));
       },
       "the trial copy of this import reports no usable expiry: ", false, true},
      {"no token",
       [&] {
         bootable();
         fake_->Script("POST", boot_path, booted(R"("url":"https://s.example.test","expiresAt":"2099-01-01T00:00:00Z")"));
       },
       "the control plane booted a trial copy but handed over no token for it", false, true},
      {"no address",
       [&] {
         bootable();
         fake_->Script("POST", boot_path, booted(R"("token":"k","expiresAt":"2099-01-01T00:00:00Z")"));
       },
       "the control plane named no address for the trial copy", false, true},
      {"instance id that is no UUID",
       [&] {
         bootable();
         // Written out in full because booted() always uses kInstance2. The answer is otherwise
         // complete, so the run gets as far as the store, which refuses the id.
         fake_->Script("POST", boot_path,
                       {.Status = 201,
                        .Body = R"({"id":"snap-7","url":"https://s.example.test","token":"k","expiresAt":"2099-01-01T00:00:00Z"})"});
       },
       "the trial copy of this import could not be stored: ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new fake, since the ids it gives and the requests it has seen would carry
    // over, and a new session without a recorded trial. For the first case this replaces what
    // gtest has just set up.
    TearDown();
    SetUp();
    c.arrange();
    // The 300ms appear word for word in the text wanted from the case whose backup never becomes
    // bootable, so change both together. With a poll of 10ms that wait leaves room for about
    // thirty listings at most.
    auto [res, err] = runner("", {.poll = 10ms, .backup_limit = 300ms, .trial_limit = 5s}).Run(ctx_, import_, "log('x')");
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.message().starts_with(c.want)) << err.message();
    // An empty log shows that the program never started.
    EXPECT_TRUE(res.log.empty());
    // Compared with the new instance only: when the reset is refused the old trial is still
    // recorded, and that counts as false here.
    EXPECT_EQ(recorded().TenantID == kInstance2, c.trial_recorded);
    // Taking and listing a backup use the same path, so only a POST proves that one was taken.
    bool took = false;
    for (const auto& s : fake_->Requests("/v1/self/backups")) took = took || s.Method == "POST";
    EXPECT_EQ(took, c.backup_taken);
    // The expiry is read before any wait for the instance.
    if (c.name.find("expiry") != std::string::npos) {
      // Applied by case name: a new case gets this check only if its name contains "expiry".
      EXPECT_TRUE(fake_->Requests("/v1/self/snapshot-instances").empty());
    }
  }
}

TEST_F(Runs, ACancelledCallerEndsAtTheNextPause) {
  auto [ctx, cancel] = WithCancel(ctx_);
  std::thread stop([&] {
    // No bootable backup is ever listed, so the run keeps polling. The second request shows it has
    // reached that loop, and the cancel falls into the wait for the backup rather than before it.
    fake_->WaitFor("/v1/self/backups", 2, 60s);  // taken and polled once
    cancel();
  });
  auto [res, err] = runner("", {.poll = 10ms, .backup_limit = 60s, .trial_limit = 60s}).Run(ctx, import_, "log('x')");
  stop.join();
  ASSERT_TRUE(err);
  // The cancel can surface as the context's own error or wrapped by the backup wait, depending on
  // where it lands; both are accepted.
  EXPECT_TRUE(err == ctx.Err() || err.message().starts_with("the backup an import starts from was not finished"))
      << err.message();
}

TEST_F(Runs, PromoteAndDiscard) {
  const std::string id = "00000000-0000-4000-8000-0000000000bb";
  const std::string base = "/v1/self/snapshot-instances/" + id;
  struct Case {
    std::string name;
    bool promote;
    bool with_trial;
    std::optional<controlfake::Answer> answer;  // of the control plane, when called
    std::string want;                           // empty: no error
    bool trial_kept;
    size_t calls;
  };
  // The two calls treat a 404 differently. Promote has nothing to load from, so it fails and keeps
  // the record; discard finds its goal already met, so it succeeds and drops the record. Any other
  // refusal keeps the record for both, so the call can be made again.
  std::vector<Case> cases = {
      {"promote without trial", true, false, std::nullopt, std::string(kNoTrial), false, 0},
      {"promote", true, true, controlfake::Answer{.Status = 204, .ContentType = ""}, "", false, 1},
      {"promote of a lost copy", true, true, controlfake::Problem(404, "Not found"), std::string(kTrialGone), true, 1},
      {"promote refused", true, true, controlfake::Problem(502, "Bad", "down"),
       "the workspace could not be reloaded from the trial copy: control plane returned 502: down", true, 1},
      {"discard without trial", false, false, std::nullopt, "", false, 0},
      {"discard", false, true, controlfake::Answer{.Status = 204, .ContentType = ""}, "", false, 1},
      {"discard of a lost copy", false, true, controlfake::Problem(404, "Not found"), "", false, 1},
      {"discard refused", false, true, controlfake::Problem(500, "Bad", "down"),
       "the trial copy of this import could not be deleted: control plane returned 500: down", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.with_trial) record({.TenantID = id, .URL = "https://s.example.test"});
    if (c.answer) fake_->Script(c.promote ? "POST" : "DELETE", c.promote ? base + "/promote" : base, *c.answer);
    Runner r = runner();
    Error err = c.promote ? r.Promote(ctx_, import_) : r.Discard(ctx_, import_);
    // An Error that holds nothing gives "<nil>" as its message, so the empty want is translated
    // before comparing.
    EXPECT_EQ(err.message(), c.want.empty() ? "<nil>" : c.want);
    EXPECT_EQ(recorded().TenantID == id, c.trial_kept);
    // Counts requests to every path: without a trial nothing is sent, and with one a single
    // request is made, with no retry after a 502 or 500.
    EXPECT_EQ(fake_->Requests().size(), c.calls);
  }
}

TEST_F(Runs, TheProgramSeesTheSessionFilesInUploadOrder) {
  addFile("a.csv", "first");
  addFile("b.csv", "other");
  // Same name as the first upload but other content, so the listing has to keep both entries while
  // opening by name has to choose one.
  addFile("a.csv", "second");
  auto files = store_->Files(ctx_, import_);
  ASSERT_TRUE(files.ok());
  FileSource src(store_, *files);
  auto listed = src.List();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "a.csv");
  EXPECT_EQ(listed[2].name, "a.csv");
  EXPECT_EQ(listed[1].size, 5);
  // The earliest upload of a name wins: this gives "first", not "second".
  auto first = src.Open(ctx_, "a.csv");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "first");
  // The name is quoted in the message with its newline escaped, so the error stays on one line.
  EXPECT_EQ(src.Open(ctx_, "c\n.csv").error().message(), "no file named \"c\\n.csv\" was uploaded");
}

TEST_F(Runs, EverySlotBusyAfterTheCopyWasRecorded) {
  // Two programs hold the sandbox's slots, each waiting on an answer that
  // never comes until they are cancelled.
  fake_->Script("GET", "/hold/v1/wait", {.Stall = true});
  // One cancel releases both holders, since each thread gets a copy of the same context.
  auto [hold, release] = WithCancel(ctx_);
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; i++) {
    holders.emplace_back([&, ctx = hold] {
      importrun::Input in{.script = "api.get('/v1/wait')", .base_url = fake_->URL() + "/hold"};
      (void)importrun::Run(ctx, std::move(in));
    });
  }
  // Both requests must have arrived before the run starts. Otherwise a slot could still be free
  // and the program would run instead of being refused.
  ASSERT_TRUE(fake_->WaitFor("/hold/v1/wait", 2, 60s));
  bootable();
  listInstance(R"({"id":")" + kInstance2 + R"(","state":"ready","url":"https://snap.example.test","token":"t","expiresAt":"2099-01-01T00:00:00Z"})");
  auto [res, err] = runner().Run(ctx_, import_, "log('x')");
  // Has to come before the joins: the stalled answers never arrive, so the threads end only
  // through this cancel.
  release();
  for (auto& t : holders) t.join();
  EXPECT_EQ(err.message(), kBusy);
  // The busy refusal comes after the boot, and the copy stays recorded, so a later run finds it
  // and need not boot another.
  EXPECT_EQ(recorded().TenantID, kInstance2);
}

}  // namespace
}  // namespace daze::importtrial
