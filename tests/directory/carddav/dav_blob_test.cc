// Tests of the device credential and blob row statements on a real database:
// issuing retires old unused credentials, auth reports the employee, first blob kept.
#include "../../domains/login/fixture.h"
#include "data/blob/blobrows/sql/queries.h"
#include "directory/carddav/sql/queries.h"
#include "domains/staff/staffstore/sql/queries.h"

namespace daze::querytest {
namespace {

// The device credentials are the address-book server's statements.
class DavCredentialTest : public QueriesTest {
 protected:
  carddav::sql::Queries dav() const { return carddav::sql::Queries(*pool_); }
};
using BlobTest = QueriesTest;

TEST_F(DavCredentialTest, IssuingRetiresOnlyOldUnusedCredentials) {
  std::string emp = NewEmployee("Dav");
  std::string other = NewEmployee("Other");
  // Returns the new credential's ID, or "" after recording a failure. That lets the test run on,
  // and lets the reissue below be checked by whether the text is empty.
  auto issue = [&](const std::string& user, SysTime at, const std::string& owner) {
    auto c = dav().CreateDAVCredential(ctx_, {.ID = ids::New(), .EmployeeID = owner, .Username = user,
                                              .SecretHash = "pbkdf2$" + user, .CreatedAt = at, .UpdatedAt = at});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c->ID : "";
  };
  // Four of the five credentials miss a single condition for being retired: cutoff lies exactly on
  // the limit, used has a recorded use, recent is too new, and others belongs to another employee.
  // "old" meets the conditions and is the one that goes.
  std::string old_unused = issue("old", At(0), emp);
  std::string at_cutoff = issue("cutoff", At(3600), emp);
  std::string old_used = issue("used", At(0), emp);
  std::string recent = issue("recent", At(5000), emp);
  std::string others = issue("others", At(0), other);
  ASSERT_FALSE(dav().TouchDAVCredential(ctx_, {.LastUsedAt = At(100), .ID = old_used}));

  // Issued at At(7200): the cut-off is one hour earlier, strictly before.
  ASSERT_FALSE(dav().PruneStaleDAVCredentials(
      ctx_, {.DeletedAt = At(7200), .UpdatedAt = At(7200), .EmployeeID = emp, .CreatedBefore = At(3600)}));
  struct Case {
    const char* user;
    bool live;
  } cases[] = {{"old", false}, {"cutoff", true}, {"used", true}, {"recent", true}, {"others", true}};
  for (const auto& c : cases) {
    // A retired credential is not found by the lookup for sign-in, so pruning takes effect at once
    // and needs no further check by the caller.
    auto got = dav().GetDAVCredentialForAuth(ctx_, c.user);
    EXPECT_EQ(got.ok(), c.live) << c.user;
  }

  // A retired name can be issued again; a live one cannot.
  EXPECT_FALSE(issue("old", At(7200), emp).empty());
  // The user name is unique among live credentials. 23505 is PostgreSQL's code for a unique
  // violation, so the database itself refuses the duplicate, even with a new ID.
  auto dup = dav().CreateDAVCredential(ctx_, {.ID = ids::New(), .EmployeeID = emp, .Username = "used",
                                              .SecretHash = "x", .CreatedAt = At(1), .UpdatedAt = At(1)});
  EXPECT_EQ(SqlState(dup.error()), "23505");

  // Recording a use works on a retired credential too.
  ASSERT_FALSE(dav().TouchDAVCredential(ctx_, {.LastUsedAt = At(8000), .ID = old_unused}));
  // Both columns must be set: recording the use writes the time but does not bring the retired
  // credential back.
  EXPECT_EQ(Scalar("SELECT last_used_at IS NOT NULL AND deleted_at IS NOT NULL FROM dav_credential WHERE id = '" +
                   old_unused + "'"),
            "t");
}

TEST_F(DavCredentialTest, AuthReportsTheEmployeesState) {
  std::string active = NewEmployee("Active");
  AddPeriod(active, "current_date - 5", "NULL");
  std::string idle = NewEmployee("Idle");
  AddPeriod(idle, "current_date - 30", "current_date - 1");
  std::string deleted = NewEmployee("Deleted");
  // The deleted employee has an open period like the active one, so the deletion alone accounts
  // for its EmployeeOk of 0.
  AddPeriod(deleted, "current_date - 5", "NULL");
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = deleted, .DeletedAt = At(1)}));

  // present tells whether the employee's row exists, ok whether that employee may be served. Idle
  // and deleted employees are present but not ok. The orphan's employee ID belongs to no row, and
  // the insert still succeeds, so the table does not insist on an existing employee.
  struct Case {
    const char* user;
    std::string employee;
    int64_t present, ok;
  } cases[] = {
      {"u-active", active, 1, 1},
      {"u-idle", idle, 1, 0},
      {"u-deleted", deleted, 1, 0},
      {"u-orphan", ids::New(), 0, 0},
  };
  for (const auto& c : cases) {
    auto made = dav().CreateDAVCredential(ctx_, {.ID = ids::New(), .EmployeeID = c.employee, .Username = c.user,
                                                 .SecretHash = "h", .CreatedAt = At(0), .UpdatedAt = At(0)});
    ASSERT_TRUE(made.ok()) << made.error().message();
    auto got = dav().GetDAVCredentialForAuth(ctx_, c.user);
    // The row comes back even when the employee is gone or inactive. Finding a credential is
    // therefore not enough to let someone in; the caller has to look at EmployeeOk as well.
    ASSERT_TRUE(got.ok()) << c.user << ": " << got.error().message();
    EXPECT_EQ(got->ID, made->ID);
    EXPECT_EQ(got->EmployeeID, c.employee);
    EXPECT_EQ(got->EmployeePresent, c.present) << c.user;
    EXPECT_EQ(got->EmployeeOk, c.ok) << c.user;
  }
  EXPECT_EQ(dav().GetDAVCredentialForAuth(ctx_, "nobody").error(), ErrNoRows);
}

TEST_F(BlobTest, SameDigestKeepsTheFirstIDAndInstant) {
  const blobrows::sql::Queries b(q().db());
  // A SHA-256 digest written in hex has 64 digits; the repeated letter makes a well-formed value
  // without hashing anything.
  const std::string sha(64, 'a');
  std::string first_id = ids::New();
  auto first = b.CreateBlob(ctx_, {.ID = first_id, .Sha256 = sha, .SizeBytes = 10,
                                  .ContentType = "application/pdf", .CreatedAt = At(1)});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->ID, first_id);

  // The same digest under a new ID updates the stored row: the size goes from 10 to 11 and the
  // content type is cleared to NULL, while ID and CreatedAt stay from the first call. A caller
  // must go on with the returned ID, since the one it generated was not stored.
  auto second = b.CreateBlob(ctx_, {.ID = ids::New(), .Sha256 = sha, .SizeBytes = 11, .ContentType = std::nullopt,
                                   .CreatedAt = At(2)});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*second, (blobrows::sql::Blob{.ID = first_id, .Sha256 = sha, .SizeBytes = 11, .ContentType = std::nullopt,
                                          .CreatedAt = At(1)}));
  EXPECT_EQ(b.GetBlob(ctx_, first_id).value(), *second);
  EXPECT_EQ(b.GetBlobBySha256(ctx_, sha).value(), *second);
  EXPECT_EQ(Scalar("SELECT count(*) FROM blob"), "1");

  EXPECT_EQ(b.GetBlob(ctx_, ids::New()).error(), ErrNoRows);
  EXPECT_EQ(b.GetBlobBySha256(ctx_, std::string(64, 'b')).error(), ErrNoRows);
  // The digest is a new one, so the call cannot end in the duplicate path. 23514 is PostgreSQL's
  // check violation: the table itself refuses a negative size.
  auto negative = b.CreateBlob(ctx_, {.ID = ids::New(), .Sha256 = std::string(64, 'c'), .SizeBytes = -1,
                                     .CreatedAt = At(3)});
  EXPECT_EQ(SqlState(negative.error()), "23514");
}

}  // namespace
}  // namespace daze::querytest
