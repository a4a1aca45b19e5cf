// Tests of import sessions on a real database: paging, guarded updates of settled
// sessions, recovery of stale runs, attempts, files with their caps, the session lock.
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "../../mailing/mailstore/fixture.h"
#include "domains/imports/importstore/importstore.h"

namespace daze::commtest {
namespace {

// Checks the import queries against a real database, by what they return and by the rows they
// leave. Sessions and runs are inserted with times chosen by the test, so order, cutoffs and
// untouched stamps can be compared exactly. The file caps are tested twice: through AddFile within
// a transaction that the test commits, and through a helper that locks, counts, inserts and
// commits step by step. The last test pauses that helper before its commit, so that a second
// upload meets the held session lock and has to count after the first has finished.
class ImportTest : public CommTest {
 protected:
  std::string NewSession(const std::string& state = "draft", SysTime at = At(0),
                         std::optional<std::string> id = std::nullopt) {
    auto s = imports().CreateImportSession(ctx_, {.ID = id ? *id : ids::New(), .Title = "Kunden.xlsx",
                                                  .Goal = "Kundenliste", .State = state, .CreatedAt = at,
                                                  .UpdatedAt = at});
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? s->ID : "";
  }

  // The caller picks the attempt number, so a test can create runs in an order that differs from
  // their start times. The start time is what recovery compares with its cutoff. On failure an
  // empty run is returned and the test goes on.
  importstore::sql::ImportRun Run(const std::string& session, int64_t attempt, SysTime started) {
    auto r = imports().CreateImportRun(ctx_, {.ID = ids::New(), .SessionID = session, .Attempt = attempt,
                                              .Script = "main()", .Instruction = "", .State = "running",
                                              .StartedAt = started, .CreatedAt = started, .UpdatedAt = started});
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : importstore::sql::ImportRun{};
  }
};

TEST_F(ImportTest, SessionStartsEmptyAndPagesByNewestThenId) {
  // The ids differ only in the last digit and the higher is inserted first, so finding the lower
  // one first in the result cannot come from insertion order.
  std::string low = "00000000-0000-7000-8000-00000000000a";
  std::string high = "00000000-0000-7000-8000-00000000000b";
  NewSession("draft", At(5), high);
  NewSession("draft", At(5), low);
  std::string older = NewSession("draft", At(1));
  std::string newest = NewSession("draft", At(9));

  auto s = imports().GetImportSession(ctx_, newest);
  ASSERT_TRUE(s.ok()) << s.error().message();
  // The session was created without summary, plan or trial, so these are the values a new one
  // starts with.
  EXPECT_EQ(s->Summary, "");
  EXPECT_EQ(s->Plan, "[]");
  EXPECT_EQ(s->TrialTenantID, std::nullopt);

  std::vector<std::string> order;
  // Two pages, at offsets 0 and 3, hold three rows and then one. Joined, they must show every
  // session once: newest first, and by ascending id where the times are equal.
  for (int offset = 0; offset < 4; offset += 3) {
    auto page = imports().ListImportSessions(ctx_, {.Limit = 3, .Offset = offset});
    ASSERT_TRUE(page.ok()) << page.error().message();
    for (const auto& p : *page) order.push_back(p.ID);
  }
  EXPECT_EQ(order, (std::vector<std::string>{newest, low, high, older}));
  EXPECT_EQ(*imports().CountImportSessions(ctx_), 4);
}

TEST_F(ImportTest, GuardedUpdatesLeaveSettledSessionsAlone) {
  for (const char* settled : {"accepted", "discarded"}) {
    std::string id = NewSession(settled);
    auto a = imports().SetImportSessionStateIfUnsettled(ctx_, {.State = "ready", .UpdatedAt = At(1), .ID = id});
    auto b = imports().FinishImportPlan(ctx_, {.State = "failed", .Summary = "s", .UpdatedAt = At(1), .ID = id});
    auto c = imports().SetImportPlan(ctx_, {.Title = "t", .Plan = R"([{"text":"a","state":"done"}])",
                                            .UpdatedAt = At(1), .ID = id});
    // A guarded update that meets a settled session reports no rows instead of an error of its
    // own. Should one succeed, it becomes an empty error here, which differs from ErrNoRows and
    // fails the check.
    for (const Error& e : {a.ok() ? Error() : a.error(), b.ok() ? Error() : b.error(), c.ok() ? Error() : c.error()})
      EXPECT_EQ(e, ErrNoRows) << settled;
    auto s = imports().GetImportSession(ctx_, id);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->State, settled);
    EXPECT_EQ(s->Title, "Kunden.xlsx");
    EXPECT_EQ(s->Plan, "[]");
    // The stamp is still the one from creation, so the refused updates did not touch the row at
    // all.
    EXPECT_EQ(s->UpdatedAt, At(0));

    // The unguarded writes still work.
    auto t = imports().SetImportSessionTrial(ctx_, {.TrialTenantID = std::nullopt, .TrialUrl = std::nullopt,
                                                    .TrialExpiresAt = std::nullopt, .UpdatedAt = At(2), .ID = id});
    EXPECT_TRUE(t.ok()) << settled;
    // Without the guard, even an accepted session goes back to "ready". A caller that must respect
    // a settled session needs the guarded form.
    EXPECT_TRUE(imports().SetImportSessionState(ctx_, {.State = "ready", .UpdatedAt = At(3), .ID = id}).ok());
  }

  // The states that count as unsettled. The updates below move each session on to "ready" and then
  // "failed", which are open too, so every later guarded update still finds its row.
  for (const char* open : {"draft", "preparing", "ready", "failed"}) {
    std::string id = NewSession(open);
    auto plan = imports().SetImportPlan(ctx_, {.Title = "", .Plan = R"([{"text":"a","state":"active"}])",
                                               .UpdatedAt = At(1), .ID = id});
    ASSERT_TRUE(plan.ok()) << open << ": " << plan.error().message();
    EXPECT_EQ(plan->Title, "Kunden.xlsx");  // an empty title keeps the stored one
    // The plan comes back in the database's spelling, with a blank after each colon, so it must be
    // compared with that text and not with the one sent.
    EXPECT_EQ(plan->Plan, R"([{"text": "a", "state": "active"}])");
    auto titled = imports().SetImportPlan(ctx_, {.Title = "Kunden 2024", .Plan = "[]", .UpdatedAt = At(2), .ID = id});
    ASSERT_TRUE(titled.ok());
    EXPECT_EQ(titled->Title, "Kunden 2024");
    auto fin = imports().FinishImportPlan(ctx_, {.State = "ready", .Summary = "12 Kunden", .UpdatedAt = At(3), .ID = id});
    ASSERT_TRUE(fin.ok());
    EXPECT_EQ(fin->Summary, "12 Kunden");
    EXPECT_TRUE(imports().SetImportSessionStateIfUnsettled(ctx_, {.State = "failed", .UpdatedAt = At(4), .ID = id}).ok());
  }
  // 23514 is PostgreSQL's code for a violated check constraint. An object is valid JSON but no
  // plan; the session is a fresh draft, so the guard is not what refuses it.
  EXPECT_EQ(SqlState(imports().SetImportPlan(ctx_, {.Title = "", .Plan = "{}", .UpdatedAt = At(1),
                                                    .ID = NewSession()}).error()),
            "23514");
}

TEST_F(ImportTest, RecoveryFailsOnlyRunsStartedBeforeTheCutoff) {
  std::string session = NewSession("preparing");
  std::string other = NewSession("preparing");
  const SysTime cutoff = At(1000);
  // The comparison is strict: a run started exactly at the cutoff stays, and one started a
  // microsecond earlier, the smallest step PostgreSQL stores, is recovered.
  importstore::sql::ImportRun at_cutoff = Run(session, 1, cutoff);
  importstore::sql::ImportRun before = Run(session, 2, cutoff - std::chrono::microseconds(1));
  // Started long before the cutoff but finished below, so recovery must leave it alone.
  importstore::sql::ImportRun finished = Run(session, 3, At(0));
  // Old and still running, but in another session; recovery works on the one session it is given.
  importstore::sql::ImportRun elsewhere = Run(other, 1, At(0));
  auto fin = imports().FinishImportRun(ctx_, {.State = "succeeded", .Log = "ok", .Calls = R"([{"method":"POST"}])",
                                              .FinishedAt = At(10), .UpdatedAt = At(10), .ID = finished.ID});
  ASSERT_TRUE(fin.ok()) << fin.error().message();

  auto recovered = imports().RecoverStaleImportRuns(
      ctx_, {.FinishedAt = At(2000), .UpdatedAt = At(2000), .SessionID = session, .Cutoff = cutoff});
  ASSERT_TRUE(recovered.ok()) << recovered.error().message();
  // Recovery returns the ids of the runs it failed, here just one of the four.
  EXPECT_EQ(*recovered, (std::vector<std::string>{before.ID}));

  auto r = imports().GetImportRun(ctx_, before.ID);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->State, "failed");
  EXPECT_EQ(r->Error, "the run was interrupted; the server did not report an outcome");
  EXPECT_EQ(r->FinishedAt, At(2000));
  EXPECT_EQ(imports().GetImportRun(ctx_, at_cutoff.ID)->State, "running");
  EXPECT_EQ(imports().GetImportRun(ctx_, finished.ID)->State, "succeeded");
  EXPECT_EQ(imports().GetImportRun(ctx_, elsewhere.ID)->State, "running");
  // Only the run at the cutoff is left: one is recovered, one finished, and the last belongs to
  // the other session.
  EXPECT_EQ(*imports().CountRunningImportRuns(ctx_, session), 1);

  // A late outcome overwrites the recovery.
  auto late = imports().FinishImportRun(ctx_, {.State = "succeeded", .Log = "", .Calls = "[]", .Error = std::nullopt,
                                               .FinishedAt = At(2100), .UpdatedAt = At(2100), .ID = before.ID});
  ASSERT_TRUE(late.ok());
  // Finishing replaces the whole outcome, so the missing error also clears the message that
  // recovery had written.
  EXPECT_EQ(late->Error, std::nullopt);
  EXPECT_EQ(late->State, "succeeded");
}

TEST_F(ImportTest, AttemptsCountOnAndRunsListNewestFirst) {
  std::string session = NewSession();
  EXPECT_EQ(*imports().NextImportAttempt(ctx_, session), 1);
  Run(session, 1, At(0));
  importstore::sql::ImportRun second = Run(session, 2, At(1));
  ASSERT_TRUE(imports().FinishImportRun(ctx_, {.State = "failed", .Log = "x", .Calls = "[]", .Error = "boom",
                                               .FinishedAt = At(2), .UpdatedAt = At(2), .ID = second.ID})
                        .ok());
  // The next number follows the highest one used, whether or not that attempt failed: after 1 and
  // 2 comes 3.
  EXPECT_EQ(*imports().NextImportAttempt(ctx_, session), 3);
  auto runs = imports().ListImportRuns(ctx_, session);
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].Attempt, 2);
  // 23505 is PostgreSQL's code for a unique violation. The number is read in one query and used in
  // another, so two callers could get the same one; the database then refuses the second run.
  auto dup = imports().CreateImportRun(ctx_, {.ID = ids::New(), .SessionID = session, .Attempt = 2, .Script = "",
                                              .Instruction = "", .State = "running", .StartedAt = At(3),
                                              .CreatedAt = At(3), .UpdatedAt = At(3)});
  EXPECT_EQ(SqlState(dup.error()), "23505");
}

TEST_F(ImportTest, FilesAndDeletion) {
  std::string session = NewSession();
  // Without files the sum is 0, not null, so callers can add to it directly.
  EXPECT_EQ(*imports().SumImportFileBytes(ctx_, session), 0);
  EXPECT_EQ(*imports().CountImportFiles(ctx_, session), 0);
  std::string low = "00000000-0000-7000-8000-0000000000f1";
  std::string high = "00000000-0000-7000-8000-0000000000f2";
  // Inserted as high, low, oldest, which is the reverse of the expected list. Each size is above
  // 2147483647, so a 32-bit column or sum would not hold it.
  for (const auto& [id, at] : {std::pair{high, At(1)}, {low, At(1)}, {ids::New(), At(0)}})
    ASSERT_TRUE(imports().InsertImportFile(ctx_, {.ID = id, .SessionID = session, .Filename = "f.csv", .Sha256 = "ab",
                                                  .SizeBytes = 3000000000LL, .ContentType = "text/csv", .CreatedAt = at})
                          .ok());
  EXPECT_EQ(*imports().SumImportFileBytes(ctx_, session), 9000000000LL);
  auto files = imports().ListImportFiles(ctx_, session);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 3u);
  // Files are listed oldest first, unlike sessions. The file at At(0) takes index 0, and the two
  // at At(1) follow by id.
  EXPECT_EQ((*files)[1].ID, low);
  EXPECT_EQ((*files)[2].ID, high);

  // Deleting returns the number of rows removed, so a repeated call gives 0 and no error.
  EXPECT_EQ(*imports().DeleteImportFile(ctx_, low), 1);
  EXPECT_EQ(*imports().DeleteImportFile(ctx_, low), 0);
  EXPECT_EQ(imports().GetImportFile(ctx_, low).error(), ErrNoRows);
  // Gives the session a run beside its two remaining files, so the sum of both counts at the end
  // shows that the deletion took both kinds along.
  Run(session, 1, At(0));
  EXPECT_EQ(*imports().DeleteImportSession(ctx_, session), 1);
  EXPECT_EQ(*imports().DeleteImportSession(ctx_, session), 0);
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM import_file) + (SELECT count(*) FROM import_run)"), "0");
}

TEST_F(ImportTest, AddFileKeepsTheCapsAndTheDraft) {
  const int64_t cap = importstore::kMaxSessionBytes;
  const std::string sha = std::string(64, 'c');
  struct Case {
    const char* name;
    const char* state;
    int files_before;      // one-byte files already held
    int64_t bytes_before;  // and one more file of this size when positive
    int64_t size;
    Error want;  // nil: recorded
  } cases[] = {
      {"an empty draft", "draft", 0, 0, 10, {}},
      {"the last file the cap allows", "draft", importstore::kMaxFiles - 1, 0, 1, {}},
      {"one file too many", "draft", importstore::kMaxFiles, 0, 1, importstore::ErrTooManyFiles},
      {"up to the byte cap", "draft", 0, cap - 10, 10, {}},
      {"one byte over the cap", "draft", 0, cap - 10, 11, importstore::ErrTooManyBytes},
      {"a session past its draft", "ready", 0, 0, 1, importstore::ErrPastDraft},
      {"a session that is gone", nullptr, 0, 0, 1, ErrNoRows},
  };
  for (const Case& c : cases) {
    // A case without a state uses an id that was never inserted, which stands for a deleted
    // session.
    const std::string session = c.state ? NewSession(c.state) : ids::New();
    int held = 0;
    // Inserts the one-byte files first and then, when asked, one large file. For "up to the byte
    // cap" that is a single row of cap - 10 bytes: 10 more reach the cap exactly and are accepted,
    // 11 are refused. The rows go in by the plain query, which does not check the caps.
    for (int i = 0; i < c.files_before + (c.bytes_before > 0 ? 1 : 0); ++i, ++held) {
      const int64_t size = i < c.files_before ? 1 : c.bytes_before;
      ASSERT_TRUE(imports().InsertImportFile(ctx_, {.ID = ids::New(), .SessionID = session, .Filename = "old.csv",
                                                    .Sha256 = "ab", .SizeBytes = size, .ContentType = "text/csv",
                                                    .CreatedAt = At(0)}).ok()) << c.name;
    }
    // AddFile works inside the caller's transaction and leaves the commit to it. A refused case
    // leaves the loop body without committing.
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    auto added = importstore::AddFile(ctx_, **tx, {.SessionID = session, .Filename = "neu.csv", .Sha256 = sha,
                                                   .SizeBytes = c.size, .ContentType = "text/csv"});
    if (c.want) {
      ASSERT_FALSE(added.ok()) << c.name;
      EXPECT_EQ(added.error(), c.want) << c.name << ": " << added.error().message();
      continue;
    }
    ASSERT_TRUE(added.ok()) << c.name << ": " << added.error().message();
    // Commit returns an error that is empty on success, so false is the good outcome.
    ASSERT_FALSE((*tx)->Commit(ctx_)) << c.name;
    EXPECT_EQ(added->SessionID, session) << c.name;
    EXPECT_EQ(added->Filename, "neu.csv") << c.name;
    EXPECT_EQ(added->SizeBytes, c.size) << c.name;
    EXPECT_EQ(*imports().CountImportFiles(ctx_, session), held + 1) << c.name;
    // The accepted cases all use one hash, so the blob row must be created by the first and shared
    // by the later ones.
    EXPECT_EQ(Scalar("SELECT count(*) FROM blob WHERE sha256 = '" + sha + "'"), "1") << c.name;
  }
  // A refused file leaves no row behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM import_file WHERE filename = 'neu.csv'"), "3");
}

// An upload as the import operations run it: lock the session, check the
// caps, insert, commit. Returns false when a cap refused the file.
Result<bool> Upload(const Context& ctx, dbx::Pool& pool, const std::string& session, int64_t size,
                    const std::function<void()>& before_commit = {}) {
  // Both limits are fixed here and do not follow the constants in importstore; a change there has
  // to be repeated by hand.
  constexpr int64_t kMaxFiles = 20;
  constexpr int64_t kMaxBytes = int64_t{128} << 20;
  DAZE_ASSIGN_OR_RETURN(auto tx, pool.Begin(ctx));
  importstore::sql::Queries q(*tx);
  // The lock has to come before the two counts. Otherwise two uploads could both count before
  // either commits, and together pass a cap that each one keeps. Only the lock matters, not the
  // row it returns.
  DAZE_ASSIGN_OR_RETURN(importstore::sql::ImportSession locked, q.LockImportSession(ctx, session));
  (void)locked;
  DAZE_ASSIGN_OR_RETURN(int64_t files, q.CountImportFiles(ctx, session));
  DAZE_ASSIGN_OR_RETURN(int64_t bytes, q.SumImportFileBytes(ctx, session));
  // The byte limit is inclusive. Returning here drops the transaction without a commit; a refusal
  // is a successful result holding false, while database trouble comes back as an error.
  if (files >= kMaxFiles || bytes + size > kMaxBytes) return false;
  DAZE_ASSIGN_OR_RETURN(importstore::sql::ImportFile f,
                        q.InsertImportFile(ctx, {.ID = ids::New(), .SessionID = session, .Filename = "f",
                                                 .Sha256 = "ab", .SizeBytes = size, .ContentType = "text/csv",
                                                 .CreatedAt = At(0)}));
  (void)f;
  // Runs while the new row is uncommitted and the session still locked, which lets a test hold
  // exactly that moment.
  if (before_commit) before_commit();
  DAZE_RETURN_IF_ERROR(tx->Commit(ctx));
  return true;
}

TEST_F(ImportTest, ConcurrentUploadsTakeTurnsOnTheSessionLock) {
  std::string session = NewSession();
  const int64_t mib = int64_t{1} << 20;
  // Leaves 28 MiB of the 128 free: enough for one upload of 20 MiB, but not for two.
  auto up = Upload(ctx_, *pool_, session, 100 * mib);
  ASSERT_TRUE(up.ok() && *up) << (up.ok() ? "" : up.error().message());

  // The first upload holds the lock with 20 MiB more, uncommitted; a second
  // upload of 20 MiB must wait for it and then see the 120 MiB it left.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  std::future<Result<bool>> first, second;
  // Whatever happens below, the first upload is let go before the futures
  // wait for their tasks.
  bool let_go = false;
  // A promise may be set only once, and a second set_value would throw. The flag lets both the
  // normal path and the guard call this.
  auto let_go_once = [&] {
    if (!let_go) release.set_value();
    let_go = true;
  };
  // The pointer owns nothing; it is non-null only so that the deleter runs. Locals are destroyed
  // in reverse order, so declaring the guard after the futures makes it release the first upload
  // before their destructors wait for the tasks.
  std::unique_ptr<void, std::function<void(void*)>> guard(&let_go, [&](void*) { let_go_once(); });

  first = std::async(std::launch::async, [&] {
    return Upload(ctx_, *pool_, session, 20 * mib, [&] {
      holding = true;
      released.wait();
    });
  });
  // Also ends when the first upload returns early, through an error or a refusal, so a failure
  // there cannot hang the test. The short wait takes the place of a sleep.
  while (!holding && first.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
  }
  ASSERT_TRUE(holding) << "the first upload did not get to its insert";
  second = std::async(std::launch::async, [&] { return Upload(ctx_, *pool_, session, 20 * mib); });
  // Must be seen before the release. Otherwise the second upload might only start after the first
  // commit, and the test would pass without the two ever meeting. A failure here does not stop the
  // test, so the first upload is still let go next.
  EXPECT_TRUE(AwaitLockWaiter()) << "the second upload did not wait for the session lock";
  let_go_once();

  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_TRUE(*a);
  // The second upload gets the lock once the first commits, counts 120 MiB, and is refused because
  // 20 more would make 140. The refusal is no error, hence the separate check of ok() above.
  EXPECT_FALSE(*b) << "both uploads passed the size cap";
  EXPECT_EQ(*imports().SumImportFileBytes(ctx_, session), 120 * mib);
}

}  // namespace
}  // namespace daze::commtest
