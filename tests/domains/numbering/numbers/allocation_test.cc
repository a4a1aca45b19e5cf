// Tests of number ranges on a real database: invoices under the year rule, protocol
// items under the category rule, failures and previews, no gap under load, scopes apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/numbering/numbers/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::numbers {
namespace {

using namespace std::chrono_literals;

SysTime RangesDay(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

std::string Compact(std::string_view text);

class NumberRangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), dbx::PoolConfig{16, 16, {}, {}});
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
  }

  static Numbering& numbering() {
    static Numbering* n = new Numbering(Numbering::New());
    return *n;
  }

  // One allocation in its own transaction, committed or rolled back.
  Result<NumberOutcome> Allocate(std::string_view kind, std::string_view scope, SysTime issued,
                                 json::Object fields = {}, bool commit = true) {
    // A bound for a fault that would wait forever, not a timing expectation.
    auto [ctx, cancel] = WithTimeout(ctx_, 60s);
    auto tx = pool_->Begin(ctx);
    if (!tx.ok()) return tx.error();
    auto out = numbering().AllocateNumber(ctx, dbx::Handle(**tx), kind, scope, fields,
                                          std::chrono::floor<std::chrono::days>(issued));
    if (!out.ok()) return out.error();
    DAZE_RETURN_IF_ERROR(commit ? (*tx)->Commit(ctx) : (*tx)->Rollback(ctx));
    cancel();
    return out;
  }
  std::string Number(std::string_view kind, std::string_view scope, SysTime issued, json::Object fields = {}) {
    auto out = Allocate(kind, scope, issued, std::move(fields));
    if (!out.ok()) return "error: " + out.error().message();
    return out->Number + " " + out->Rank;
  }

  std::string Scalar(std::string_view sql) {
    dbx::Row row = pool_->QueryRow(ctx_, sql);
    if (row.Err()) return "error: " + row.Err().message();
    return row.rows().IsNull(0) ? "<null>" : std::string(row.rows().Value(0));
  }
  // A saved state in compact form (the database writes its own spacing).
  std::string State(std::string_view kind, std::string_view scope) {
    auto s = sql::New(*pool_).FindNumberRangeState(ctx_, {.Kind = std::string(kind), .Scope = std::string(scope)});
    if (!s.ok()) return "error: " + s.error().message();
    return Compact(*s);
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
};

std::string Compact(std::string_view text) {
  auto v = json::Parse(text);
  if (!v.ok()) return "unparsable: " + std::string(text);
  return json::Encode(*v, {.order = json::Order::kSorted}).value_or("unencodable");
}

TEST_F(NumberRangesTest, InvoicesUnderTheYearRule) {
  // An empty database: the range is made from the built-in rule.
  auto first = Allocate("invoice", "", RangesDay(2025, 3, 14) + 10h);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->Number, "2025-0001");
  EXPECT_EQ(first->Rank, "2025000001");
  EXPECT_EQ(first->StateJSON, (R"({"counters":{"2025":1}})"));
  auto range = sql::New(*pool_).FindNumberRange(ctx_, "invoice");
  ASSERT_TRUE(range.ok()) << range.error().message();
  EXPECT_EQ(range->Script, kYearRule);
  EXPECT_EQ(range->Script.size(), 90u);
  EXPECT_EQ(range->State, "{}");
  EXPECT_EQ(range->Tests, "[]");
  EXPECT_FALSE(range->UpdatedByID.has_value());
  EXPECT_EQ(State("invoice", ""), R"({"counters":{"2025":1}})");

  // A rolled-back allocation consumes nothing.
  auto lost = Allocate("invoice", "", RangesDay(2025, 3, 14), {}, /*commit=*/false);
  ASSERT_TRUE(lost.ok()) << lost.error().message();
  EXPECT_EQ(lost->Number, "2025-0002");
  EXPECT_EQ(Number("invoice", "", RangesDay(2025, 3, 15)), "2025-0002 2025000002");

  // Padding fills up to four digits and never cuts; a new year starts at 1
  // and keeps the old counter.
  ASSERT_TRUE(pool_->Exec(ctx_, R"(UPDATE number_range_state SET state = '{"counters": {"2025": 9999}}')").ok());
  EXPECT_EQ(Number("invoice", "", RangesDay(2025, 12, 31) + 23h), "2025-10000 2025010000");
  EXPECT_EQ(Number("invoice", "", RangesDay(2026, 1, 1)), "2026-0001 2026000001");
  EXPECT_EQ(State("invoice", ""), R"({"counters":{"2025":10000,"2026":1}})");
  // A late invoice of the old year continues its counter.
  auto doc = numbering().AllocateDocumentNumber(ctx_, dbx::Handle(*pool_), "invoice",
                                                std::chrono::floor<std::chrono::days>(RangesDay(2025, 12, 30)));
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(*doc, "2025-10001");
}

TEST_F(NumberRangesTest, ProtocolItemsUnderTheCategoryRule) {
  const std::string p1 = ids::New(), p2 = ids::New();
  auto code = [](const char* c) { return json::Object{{"category_code", c}}; };
  EXPECT_EQ(Number("protocol_item", p1, RangesDay(2025, 5, 1), code("A")), "A1 1000001");
  EXPECT_EQ(Number("protocol_item", p1, RangesDay(2025, 5, 1), code("B")), "B1 2000001");
  EXPECT_EQ(Number("protocol_item", p1, RangesDay(2025, 5, 1), code("A")), "A2 1000002");
  EXPECT_EQ(Number("protocol_item", p1, RangesDay(2025, 5, 1)), "1 3000001");
  EXPECT_EQ(Number("protocol_item", p2, RangesDay(2025, 5, 1), code("B")), "B1 1000001");
  EXPECT_EQ(Number("protocol_item", p2, RangesDay(2025, 5, 1)), "1 2000001");
  auto range = sql::New(*pool_).FindNumberRange(ctx_, "protocol_item");
  ASSERT_TRUE(range.ok()) << range.error().message();
  EXPECT_EQ(range->Script, kCategoryRule);
  EXPECT_EQ(range->Script.size(), 288u);

  // An edited range reaches new scopes only: existing ones keep their state.
  ASSERT_TRUE(pool_->Exec(ctx_, "UPDATE number_range SET script = 'return {name: \"P\" + bump(\"p\"), rank: "
                                "state.counters.p}', state = '{\"counters\": {\"p\": 100}}'")
                  .ok());
  EXPECT_EQ(Number("protocol_item", p1, RangesDay(2025, 5, 1)), "P1 1");
  EXPECT_EQ(Number("protocol_item", ids::New(), RangesDay(2025, 5, 1)), "P101 101");
  EXPECT_EQ(State("protocol_item", p1),
            R"({"counters":{"":1,"A":2,"B":1,"p":1},"group_count":3,"groups":{"":3,"A":1,"B":2}})");
}

TEST_F(NumberRangesTest, FailuresAndPreview) {
  dbx::Handle q = dbx::Handle(*pool_);
  // A preview of a kind without a range runs the built-in rule and creates
  // nothing.
  auto preview = numbering().PreviewNextNumber(ctx_, q, "project", RangesDay(2027, 6, 1));
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_EQ(*preview, "2027-0001");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM number_range_state"), "0");
  EXPECT_EQ(Number("project", "", RangesDay(2027, 6, 1)), "2027-0001 2027000001");
  preview = numbering().PreviewNextNumber(ctx_, q, "project", RangesDay(2027, 6, 1));
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_EQ(*preview, "2027-0002");
  EXPECT_EQ(State("project", ""), R"({"counters":{"2027":1}})");

  // A broken rule fails as a script error and saves nothing.
  ASSERT_TRUE(pool_->Exec(ctx_, "UPDATE number_range SET script = 'state.f = function () {}; return \"x\"'").ok());
  auto failed = Allocate("project", "", RangesDay(2027, 6, 2));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), ErrInvalidScript)) << failed.error().message();
  EXPECT_EQ(failed.error().message(),
            "The state the script left behind holds a value that cannot be saved.: cannot save a function");
  // The failure names the range whose rule it is.
  const RangeRuleFailure* range = AsRangeRuleFailure(failed.error());
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->Kind, "project");
  EXPECT_EQ(range->RangeID, Scalar("SELECT id FROM number_range WHERE kind = 'project'"));
  ASSERT_NE(AsScriptError(failed.error()), nullptr);
  EXPECT_EQ(RangeRuleFailureText(*range, *AsScriptError(failed.error())),
            "the numbering rule of number range \"project\" (" + range->RangeID +
                ") failed: The state the script left behind holds a value that cannot be saved.: cannot save a function");
  preview = numbering().PreviewNextNumber(ctx_, q, "project", RangesDay(2027, 6, 1));
  ASSERT_FALSE(preview.ok());
  EXPECT_TRUE(Is(preview.error(), ErrInvalidScript));
  EXPECT_EQ(State("project", ""), R"({"counters":{"2027":1}})");

  // Database errors pass unchanged: the database admits three kinds only.
  auto bogus = Allocate("offer", "", RangesDay(2027, 6, 2));
  ASSERT_FALSE(bogus.ok());
  EXPECT_EQ(AsScriptError(bogus.error()), nullptr);
  ASSERT_NE(As<PgError>(bogus.error()), nullptr) << bogus.error().message();
  EXPECT_EQ(As<PgError>(bogus.error())->sqlstate, "23514");
}

// Sixteen threads allocate at once, every fifth allocation is rolled back:
// the committed numbers have no gap and no repeat.
TEST_F(NumberRangesTest, GapFreeUnderLoad) {
  constexpr int kThreads = 16, kEach = 25;
  std::mutex mu;
  std::vector<std::string> committed;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 1; i <= kEach; i++) {
        auto out = Allocate("invoice", "", RangesDay(2025, 3, 14), {}, /*commit=*/i % 5 != 0);
        std::lock_guard<std::mutex> lock(mu);
        if (!out.ok()) {
          failures.push_back(out.error().message());
        } else if (i % 5 != 0) {
          committed.push_back(out->Number);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures[0];
  std::sort(committed.begin(), committed.end());
  std::vector<std::string> want;
  for (int n = 1; n <= 320; n++) want.push_back(fmt::format("2025-{:04}", n));
  EXPECT_EQ(committed, want);
  EXPECT_EQ(State("invoice", ""), R"({"counters":{"2025":320}})");
}

// The state row lock serialises allocations of one scope only.
TEST_F(NumberRangesTest, ScopesDoNotWaitForEachOther) {
  const std::string p1 = ids::New(), p2 = ids::New();
  ASSERT_EQ(Number("protocol_item", p1, RangesDay(2025, 1, 1)), "1 1000001");  // the range exists
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  auto held = numbering().AllocateNumber(ctx_, dbx::Handle(**tx), "protocol_item", p1, {},
                                         std::chrono::floor<std::chrono::days>(RangesDay(2025, 1, 1)));
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(held->Number, "2");

  // Another scope goes ahead while the first one's transaction is open.
  EXPECT_EQ(Number("protocol_item", p2, RangesDay(2025, 1, 1)), "1 1000001");

  // The same scope waits for it and then takes the next number.
  std::string same;
  std::thread waiter([&] { same = Number("protocol_item", p1, RangesDay(2025, 1, 1)); });
  bool waited = false;
  for (int i = 0; i < 6000 && !waited; i++) {
    waited = Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                    "wait_event_type = 'Lock'") == "1";
    if (!waited) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE((*tx)->Commit(ctx_));
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(same, "3 1000003");
}

}  // namespace
}  // namespace daze::numbers
