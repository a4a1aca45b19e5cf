// The stale mark of stored leave statements on a real database.
#include <gtest/gtest.h>

#include "../../login/fixture.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {
namespace {

// Each case needs a stored statement to work on, so the fixture pairs a helper that stages one
// with a helper that turns its mark into short text the tests can compare.
class StaleMark : public querytest::QueriesTest {
 protected:
  // An employee with a current leave statement.
  std::string WithStatement() {
    std::string id = NewEmployee("Berger", "Eva");
    // The insert leaves stale_since out, so the row starts without a mark and StaleSince reads
    // "current".
    Exec("INSERT INTO vacation_statement (id, employee_id, country, computed_at, as_of) VALUES ('" + ids::New() +
         "', '" + id + "', 'at', now(), current_date)");
    return id;
  }
  // The subtracted 1750000000 is the base that querytest::At adds, so a mark set with At(100)
  // reads back as "100".
  std::string StaleSince(const std::string& employee) {
    // Seconds after the fixture's base instant, "current" without a mark.
    return Scalar("SELECT coalesce((extract(epoch FROM stale_since)::bigint - 1750000000)::text, 'current') "
                  "FROM vacation_statement WHERE employee_id = '" + employee + "'");
  }
};

// MarkStale is given the kinds of the changed days. One exact "urlaub" in the list is enough to
// mark, wherever it stands.
TEST_F(StaleMark, OnlyAQuotaKindMarksAndTheFirstMarkStays) {
  struct Case {
    const char* what;
    std::vector<std::string> kinds;
    const char* want;
  } cases[] = {
      {"work and sickness", {"arbeitszeit", "krank"}, "current"},
      {"no kinds", {}, "current"},
      {"work and leave", {"arbeitszeit", "urlaub"}, "100"},
      {"an unknown kind before leave", {"gibtsnicht", "urlaub"}, "100"},
      {"the kind is matched exactly", {"Urlaub"}, "current"},
  };
  for (const Case& c : cases) {
    // A new employee per case keeps a mark set by one case from showing up in the next.
    const std::string employee = WithStatement();
    // An Error tests true when it holds a failure, so EXPECT_FALSE means the call succeeded, also
    // where nothing was to be marked.
    EXPECT_FALSE(MarkStale(ctx_, q(), employee, querytest::At(100), c.kinds)) << c.what;
    EXPECT_EQ(StaleSince(employee), c.want) << c.what;
  }

  const std::string twice = WithStatement();
  ASSERT_FALSE(MarkStale(ctx_, q(), twice, querytest::At(100), {"urlaub"}));
  // The second call succeeds but must not move the mark from 100 to 200.
  ASSERT_FALSE(MarkStale(ctx_, q(), twice, querytest::At(200), {"urlaub"}));
  EXPECT_EQ(StaleSince(twice), "100");
}

TEST_F(StaleMark, AnEmployeeWithoutAStatementIsLeftAlone) {
  // A second employee with a statement shows that the update is confined to the employee passed
  // in.
  const std::string other = WithStatement();
  const std::string employee = NewEmployee("Huber", "Max");
  EXPECT_FALSE(MarkStale(ctx_, q(), employee, querytest::At(100), {"urlaub"}));
  // Marking must not create a row where none is stored.
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement WHERE employee_id = '" + employee + "'"), "0");
  EXPECT_EQ(StaleSince(other), "current");
}

TEST_F(StaleMark, TheMarkRollsBackWithTheCallersTransaction) {
  const std::string employee = WithStatement();
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  // WithTx binds the call to the open transaction, while StaleSince reads through the pool,
  // outside it.
  ASSERT_FALSE(MarkStale(ctx_, q().WithTx(**tx), employee, querytest::At(100), {"urlaub"}));
  EXPECT_EQ(StaleSince(employee), "current");  // not seen outside before the commit
  ASSERT_FALSE((*tx)->Rollback(ctx_));
  EXPECT_EQ(StaleSince(employee), "current");
}

}  // namespace
}  // namespace daze::vacationstore
