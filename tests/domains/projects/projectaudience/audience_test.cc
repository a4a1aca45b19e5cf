// The audience service on a real database: the checks in their order with
// their texts, member lists as given, seeding, and concurrent replacements
// of one audience's members.
#include "domains/projects/projectaudience/audience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "testlib/dbtest.h"

namespace daze::projectaudience {
namespace {

using namespace std::chrono_literals;

// Fixture giving each test a migrated database of its own with one project, whose audiences are
// already seeded and committed. The tests call the service through the pool and check its results
// with plain SQL, so what they see is what was stored, not only what a call returned.
class AudienceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    project_ = ids::New();
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project_ +
         "', 'P-1', 'P', now(), now())");
    // Seeding runs in a transaction of the caller and needs the commit below: the tests read
    // through the pool, which would not see uncommitted rows.
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(SeedProjectAudiences(ctx_, **tx, project_, std::nullopt));
    ASSERT_FALSE((*tx)->Commit(ctx_));
  }

  // A failed ASSERT leaves only this helper, not the calling test, so a test goes on after a
  // broken statement with the failure recorded.
  void Exec(const std::string& sql) {
    auto n = pool_->Exec(ctx_, sql);
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  }
  // Returns the first column of the row as text, so counts are compared as strings such as "2". It
  // uses EXPECT because ASSERT cannot be used in a function that returns a value; after an error
  // the result is "".
  std::string Scalar(const std::string& sql) {
    dbx::Row row = pool_->QueryRow(ctx_, sql, {});
    EXPECT_FALSE(row.Err()) << row.Err().message() << "\n" << sql;
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }
  // A participant of the project naming a company of its own.
  std::string NewParticipant() {
    // The rows are inserted in the order of their references: the company names the addressee, the
    // participant names the company. The participant's id is returned, which is what member lists
    // hold.
    const std::string addressee = ids::New(), company = ids::New(), id = ids::New();
    Exec("INSERT INTO addressee (id, name, created_at, updated_at) VALUES ('" + addressee + "', 'F', now(), now())");
    Exec("INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES ('" + company + "', '" + addressee +
         "', now(), now())");
    Exec("INSERT INTO project_participant (id, project_id, role_id, company_id, created_at, updated_at) VALUES ('" +
         id + "', '" + project_ + "', 'trade:000', '" + company + "', now(), now())");
    return id;
  }
  // Meant for the seeded kinds "internal" and "all", which tests look up because seeding does not
  // hand them their ids.
  std::string OfKind(const std::string& kind) {
    return Scalar("SELECT id FROM protocol_audience WHERE project_id = '" + project_ + "' AND kind = '" + kind + "'");
  }
  // The error's text, "ok" without one.
  template <class T>
  static std::string Text(const Result<T>& r) {
    return r.ok() ? "ok" : r.error().message();
  }
  static std::string Text(const Error& err) { return err ? err.message() : "ok"; }
  AudienceService service() { return NewAudienceService(*pool_); }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  // Declared after db_ so that it is destroyed first, while the database it was opened on still
  // exists.
  std::unique_ptr<dbx::Pool> pool_;
  std::string project_;
};

// Several inputs break more than one rule, and the expected text shows which check comes first.
// "internal" without code or name reports the conflict, so the kind is checked before the fields;
// a blank code with an empty name reports the code.
TEST_F(AudienceServiceTest, CreateChecksInOrder) {
  struct Case {
    AudienceInput in;
    std::string want;
    const Error* sentinel;
  } cases[] = {
      {{.Kind = "team", .Code = "t", .Name = "T"},
       R"(validation failed: unknown audience kind "team")",
       &errors::ErrValidation},
      {{.Kind = "internal"},
       R"(conflict: a project's "internal" audience is created with the project)",
       &errors::ErrConflict},
      {{.Kind = "all", .Code = "x", .Name = "X"},
       R"(conflict: a project's "all" audience is created with the project)",
       &errors::ErrConflict},
      {{.Code = " \t", .Name = ""}, "validation failed: code is required", &errors::ErrValidation},
      {{.Code = "c", .Name = " "}, "validation failed: name is required", &errors::ErrValidation},
  };
  for (const Case& c : cases) {
    auto r = service().CreateAudience(ctx_, project_, c.in);
    EXPECT_EQ(Text(r), c.want) << c.in.Kind << "|" << c.in.Code;
    // An unexpected success has no error to inspect and was already reported by the text
    // comparison.
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), *c.sentinel)) << c.want;
    }
  }
  // The two rows are the seeded audiences: no refused input left a row behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_audience"), "2");
}

TEST_F(AudienceServiceTest, MemberListsAsGiven) {
  const std::string p1 = NewParticipant();
  // The four entries come down to one member: the padded id is trimmed and equals the second, and
  // the empty and blank ones are dropped.
  auto row = service().CreateAudience(
      ctx_, project_,
      {.Code = "c", .Name = "C", .ParticipantIDs = std::vector<std::string>{" " + p1 + " ", p1, "", "  "}});
  ASSERT_TRUE(row.ok()) << row.error().message();
  EXPECT_EQ(row->Kind, "custom");
  EXPECT_EQ(row->SortOrder, 0);
  auto members = ResolveAudienceMembers(ctx_, *pool_, row->ID);
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(members->ParticipantIDs, std::vector<std::string>{p1});

  // The update of a derived audience with members rolls back as a whole.
  auto all = service().UpdateAudience(ctx_, OfKind("all"),
                                      {.Code = "a", .Name = "Neu", .ParticipantIDs = std::vector<std::string>{}});
  EXPECT_EQ(Text(all), R"(validation failed: the "all" audience derives its members from the project's participants)");
  EXPECT_EQ(Scalar("SELECT name FROM protocol_audience WHERE kind = 'all'"), "Alle Projektbeteiligten");

  EXPECT_EQ(Text(service().DeleteAudience(ctx_, OfKind("internal"))),
            R"(conflict: a project always has its "internal" audience)");
  for (const std::string& missing : {ids::New()}) {
    EXPECT_TRUE(IsAudienceNotFound(service().DeleteAudience(ctx_, missing)));
    EXPECT_TRUE(IsAudienceNotFound(service().UpdateAudience(ctx_, missing, {.Code = "x", .Name = "X"}).error()));
    EXPECT_TRUE(IsAudienceNotFound(service().ReplaceAudienceMembers(ctx_, missing, {}).error()));
    EXPECT_TRUE(IsAudienceNotFound(ResolveAudienceMembers(ctx_, *pool_, missing).error()));
  }
  // A project is seeded once.
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  EXPECT_FALSE(Text(SeedProjectAudiences(ctx_, **tx, project_, std::nullopt)) == "ok");
}

// A replacement waits for another one holding the audience, then replaces
// its whole list: the lists never mix.
TEST_F(AudienceServiceTest, ConcurrentReplacementsDoNotMix) {
  const std::string a = NewParticipant(), b = NewParticipant();
  auto custom = service().CreateAudience(ctx_, project_, {.Code = "c", .Name = "C"});
  ASSERT_TRUE(custom.ok());

  auto first = pool_->Begin(ctx_);
  ASSERT_TRUE(first.ok());
  // Bound to the first transaction, so the lock and the replacement below belong to it and stay
  // pending until its commit.
  const sql::Queries q(**first);
  auto locked = q.LockProtocolAudience(ctx_, custom->ID);
  ASSERT_TRUE(locked.ok());
  ASSERT_FALSE(replaceAudienceMembers(ctx_, q, {a}, *locked));

  // Holds an error until the thread assigns its result, so a call that never ran cannot pass as a
  // success. It is read only after join, which makes the access from two threads ordered.
  Result<AudienceMembers> second = Error::New("not run");
  std::thread other([&] { second = service().ReplaceAudienceMembers(ctx_, custom->ID, {b}); });
  // Wait until the other replacement waits for the row lock (a bound for a
  // fault, not a timing expectation).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Committing before the other thread has reached the lock would let the test pass without any
  // waiting. The count is limited to this database, so sessions in others don't end the loop
  // early.
  while (Scalar("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
                "current_database()") == "0" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The commit releases the row lock and lets the second replacement go on, now with a in the
  // stored list.
  ASSERT_FALSE((*first)->Commit(ctx_));
  other.join();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->ParticipantIDs, std::vector<std::string>{b});
  // The query has no filter because only the custom audience was given members here. Had the lists
  // mixed, the result would hold both ids separated by a space.
  EXPECT_EQ(Scalar("SELECT string_agg(participant_id::text, ' ') FROM protocol_audience_member"), b);
}

}  // namespace
}  // namespace daze::projectaudience
