// Tests of the number range statements on a real database: concurrent first
// allocations, rolled-back ones that use nothing, state rows, upserts and constraints.
#include <thread>

#include "../../login/fixture.h"
#include "domains/numbering/numbers/sql/queries.h"

namespace daze::querytest {
namespace {

// The counter of a state such as {"n": 7}; 0 when it has none.
int64_t Counter(const std::string& state) {
  // The parse is textual: std::stoll skips the blank after the colon and stops at the first
  // character that is no digit, so {"n": 7} gives 7. A key without a number after it would make
  // std::stoll throw.
  auto at = state.find("\"n\":");
  if (at == std::string::npos) return 0;
  return std::stoll(state.substr(at + 4));
}

struct Allocation {
  std::string range_id;
  int64_t number = 0;
};

class NumberRangeTest : public QueriesTest {
 protected:
  // The statements of allocation and preview, and those the API manages ranges with.
  numbers::sql::Queries ranges() { return numbers::sql::Queries(*pool_); }
  numbers::sql::Queries managed() { return numbers::sql::Queries(*pool_); }

  // The first half of an allocation as the numbering service runs it: the
  // range, then the scope's state, locked. Returns the range id and the state.
  Result<std::pair<std::string, std::string>> Lock(const numbers::sql::Queries& qq, const std::string& kind,
                                                   const std::string& scope) {
    // A new id is offered on each call, but a kind that already has a range keeps its row. The id
    // must therefore be read from the returned row, not from the one generated here.
    auto range = qq.EnsureNumberRange(ctx_, {.ID = ids::New(), .Kind = kind, .Script = "return next(state)",
                                             .Tests = "[]", .CreatedAt = At(1), .UpdatedAt = At(1)});
    if (!range.ok()) return range.error();
    // The initial state matters only when the scope has no row yet. The row lock lasts until the
    // transaction ends, so qq must be bound to the transaction that also runs Save; otherwise two
    // callers could read the same counter.
    auto state = qq.LockNumberRangeState(
        ctx_, {.Kind = kind, .Scope = scope, .InitialState = range->State, .UpdatedAt = At(2)});
    if (!state.ok()) return state.error();
    return std::make_pair(range->ID, *state);
  }
  // The second half: the next number saved as the scope's state.
  Result<int64_t> Save(const numbers::sql::Queries& qq, const std::string& kind, const std::string& scope,
                       const std::string& state) {
    // A state without a counter counts as 0, so {} leads to number 1 and {"n": 1} to number 2.
    int64_t n = Counter(state) + 1;
    if (Error err = qq.SaveNumberRangeState(
            ctx_, {.State = "{\"n\": " + std::to_string(n) + "}", .UpdatedAt = At(3), .Kind = kind, .Scope = scope}))
      return err;
    return n;
  }
  // A whole allocation in its own transaction.
  Result<Allocation> Allocate(const std::string& kind, const std::string& scope, bool commit = true) {
    auto tx = pool_->Begin(ctx_);
    if (!tx.ok()) return tx.error();
    // Both halves go through this one bound object. Through the pool they could run on other
    // connections, outside the transaction and its lock.
    numbers::sql::Queries qtx = ranges().WithTx(**tx);
    DAZE_ASSIGN_OR_RETURN(auto locked, Lock(qtx, kind, scope));
    DAZE_ASSIGN_OR_RETURN(int64_t n, Save(qtx, kind, scope, locked.second));
    // The number is worked out before this choice, so a rolled-back allocation still reports the
    // number it would have used.
    DAZE_RETURN_IF_ERROR(commit ? (*tx)->Commit(ctx_) : (*tx)->Rollback(ctx_));
    return Allocation{locked.first, n};
  }
};

TEST_F(NumberRangeTest, ConcurrentFirstAllocationsShareOneRangeAndNumberInTurn) {
  // Round 1 races on an empty database (both create the range); round 2 on
  // an existing range and scope (both lock the state row).
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    auto tx1 = Begin();
    ASSERT_TRUE(tx1);
    numbers::sql::Queries q1 = ranges().WithTx(*tx1);
    auto first = Lock(q1, "invoice", "2026");
    ASSERT_TRUE(first.ok()) << first.error().message();

    Result<Allocation> second = Error::New("not run");
    std::thread other([&] { second = Allocate("invoice", "2026"); });
    bool blocked = AwaitLockWaiters(1);
    auto n1 = Save(q1, "invoice", "2026", first->second);
    ASSERT_TRUE(n1.ok()) << n1.error().message();
    // The commit frees the locks the other thread waits for, so it must come before join; the
    // other way round both would wait on each other.
    Error committed = tx1->Commit(ctx_);
    other.join();
    ASSERT_TRUE(blocked) << "the second allocation did not wait for the first";
    ASSERT_FALSE(committed) << committed.message();
    ASSERT_TRUE(second.ok()) << second.error().message();

    // Round 1 gives 1 and 2, round 2 gives 3 and 4. The second caller gets the higher number
    // because it reads the state only after the first has committed.
    EXPECT_EQ(*n1, 2 * round - 1);
    EXPECT_EQ(second->number, 2 * round);
    EXPECT_EQ(second->range_id, first->first);
    EXPECT_EQ(Scalar("SELECT count(*) FROM number_range"), "1");
    EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state"), "1");
  }
}

TEST_F(NumberRangeTest, RolledBackAllocationConsumesNothing) {
  auto lost = Allocate("project", "", /*commit=*/false);
  ASSERT_TRUE(lost.ok()) << lost.error().message();
  EXPECT_EQ(lost->number, 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state"), "0");

  auto one = Allocate("project", "");
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->number, 1);
  auto lost2 = Allocate("project", "", /*commit=*/false);
  ASSERT_TRUE(lost2.ok());
  // The saved counter is 1, so this run works out 2 and drops it; the next committed one gets 2
  // again.
  EXPECT_EQ(lost2->number, 2);
  auto two = Allocate("project", "");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->number, 2);

  // Preview reads without locking or writing.
  auto range = ranges().FindNumberRange(ctx_, "project");
  ASSERT_TRUE(range.ok()) << range.error().message();
  EXPECT_EQ(range->ID, one->range_id);
  EXPECT_EQ(ranges().FindNumberRangeState(ctx_, {.Kind = "project", .Scope = ""}).value(), "{\"n\": 2}");
  // A kind can have a range while a scope of it has no state row; the caller then sees ErrNoRows
  // instead of an initial state.
  EXPECT_EQ(ranges().FindNumberRangeState(ctx_, {.Kind = "project", .Scope = "2027"}).error(), ErrNoRows);
  EXPECT_EQ(ranges().FindNumberRange(ctx_, "invoice").error(), ErrNoRows);
}

// State belongs to a kind and scope, not to a range id, so deleting a range and creating it anew
// must not restart its numbers.
TEST_F(NumberRangeTest, StateRowsOutliveTheirRange) {
  auto a = Allocate("protocol_item", "c");
  ASSERT_TRUE(a.ok()) << a.error().message();
  // An existing scope keeps its state whatever initial state is offered.
  auto locked = ranges().LockNumberRangeState(
      ctx_, {.Kind = "protocol_item", .Scope = "c", .InitialState = "{\"n\": 100}", .UpdatedAt = At(9)});
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(*locked, "{\"n\": 1}");
  // Saving a scope without a row changes nothing and is no error.
  EXPECT_FALSE(
      ranges().SaveNumberRangeState(ctx_, {.State = "{}", .UpdatedAt = At(9), .Kind = "protocol_item", .Scope = "x"}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state"), "1");

  ASSERT_FALSE(managed().DeleteNumberRange(ctx_, a->range_id));
  EXPECT_EQ(managed().GetNumberRange(ctx_, a->range_id).error(), ErrNoRows);
  auto b = Allocate("protocol_item", "c");
  ASSERT_TRUE(b.ok()) << b.error().message();
  // The new range has its own id, yet LockNumberRangeState finds the old row with n at 1, so the
  // next number is 2 and 1 is not issued twice.
  EXPECT_NE(b->range_id, a->range_id);
  EXPECT_EQ(b->number, 2);
}

TEST_F(NumberRangeTest, UpsertListAndConstraints) {
  auto make = [&](const std::string& id, const std::string& kind) {
    return managed().UpsertNumberRange(ctx_, {.ID = id, .Kind = kind, .Script = "s", .State = "{}", .Tests = "[]",
                                              .CreatedAt = At(10), .UpdatedAt = At(10)});
  };
  std::string inv = ids::New(), proj = ids::New(), item = ids::New();
  // The insert order differs from the listing order expected below, so a list that merely followed
  // insertion would fail.
  for (auto [id, kind] : {std::pair{item, "protocol_item"}, {inv, "invoice"}, {proj, "project"}}) {
    auto r = make(id, kind);
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  auto updated = managed().UpsertNumberRange(ctx_, {.ID = inv, .Kind = "invoice", .Script = "s2", .State = "{\"n\": 5}",
                                                    .Tests = "[1]", .AiIntent = "{\"ask\": \"yearly\"}",
                                                    .CreatedAt = At(99), .UpdatedAt = At(11)});
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(updated->CreatedAt, At(10));  // the creation instant stays
  EXPECT_EQ(updated->UpdatedAt, At(11));
  EXPECT_EQ(updated->AiIntent, "{\"ask\": \"yearly\"}");

  EXPECT_EQ(managed().CountNumberRanges(ctx_).value(), 3);
  auto page1 = managed().ListNumberRanges(ctx_, {.Limit = 2, .Offset = 0});
  // Three rows with a limit of 2 leave one for the offset of 2. The expected order is that of the
  // kind's text, where project precedes protocol_item.
  auto page2 = managed().ListNumberRanges(ctx_, {.Limit = 2, .Offset = 2});
  ASSERT_TRUE(page1.ok() && page2.ok());
  ASSERT_EQ(page1->size(), 2u);
  ASSERT_EQ(page2->size(), 1u);
  EXPECT_EQ((*page1)[0].Kind, "invoice");
  EXPECT_EQ((*page1)[1].Kind, "project");
  EXPECT_EQ((*page2)[0].Kind, "protocol_item");

  // PostgreSQL reports 23505 for a broken unique constraint and 23514 for a failed check. In the
  // first row the id of the project range asks for the kind invoice, which another row holds.
  struct Case {
    const char* what;
    numbers::sql::UpsertNumberRangeParams p;
    const char* sqlstate;
  } cases[] = {
      {"kind taken", {.ID = proj, .Kind = "invoice", .Script = "s", .State = "{}", .Tests = "[]"}, "23505"},
      {"kind unknown", {.ID = ids::New(), .Kind = "offer", .Script = "s", .State = "{}", .Tests = "[]"}, "23514"},
      {"state not object", {.ID = ids::New(), .Kind = "offer", .Script = "s", .State = "[]", .Tests = "[]"}, "23514"},
      {"tests not array", {.ID = proj, .Kind = "project", .Script = "s", .State = "{}", .Tests = "{}"}, "23514"},
      {"intent not object", {.ID = proj, .Kind = "project", .Script = "s", .State = "{}", .Tests = "[]", .AiIntent = "3"}, "23514"},
  };
  for (auto& c : cases) {
    // Each upsert runs on the pool by itself. Inside one shared transaction the first failure
    // would make PostgreSQL refuse the statements after it.
    auto r = managed().UpsertNumberRange(ctx_, c.p);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(SqlState(r.error()), c.sqlstate) << c.what << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace daze::querytest
