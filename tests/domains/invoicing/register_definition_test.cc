// The invoice register's definition on a database in use, over HTTP on the
// real chain: a server that starts with a changed text applies it and counts
// the kept sums again, one with the recorded text does neither; a second
// server that applies a changed text while the first one's writers run
// fails none of their writes and is not failed by them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../frame/api.h"
#include "data/dbx/migrate.h"
#include "data/dbx/tx.h"
#include "data/migrations/migrations.h"
#include "data/tally/tally.h"
#include "testlib/wait.h"

namespace daze::frame::test {
namespace {

constexpr std::string_view kRegisterDefinition = "invoice_register.sql";

class RegisterDefinition : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    InvoicingOn();
    if (HasFatalFailure()) return;
    project = NewProject("Halle");
    Answer c = Call("POST", "/v1/companies", R"({"addressee":{"name":"Kunde GmbH"}})");
    ASSERT_EQ(c.status, 201) << c.detail();
    company = Str(c.body.Get("id"));
  }

  static std::string Str(const json::Value& v) { return std::string(v.string_or("")); }

  // An outgoing invoice of the project to the company with one line of
  // `cents` without VAT, due ten days after its issue.
  std::string Body(int64_t cents) const {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + project +
           R"("},"party":{"recipient":{"companyId":")" + company +
           R"("}},"content":{"subject":"Rohbau"},"terms":{"dueDate":"2025-03-11"},"billing":{},)" +
           R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":)" + std::to_string(cents) +
           R"(,"vatBp":0}]})";
  }
  Answer Pay(const std::string& id, int64_t cents) {
    return Call("POST", "/v1/invoices/" + id + "/payments",
                R"({"amountCents":)" + std::to_string(cents) + R"(,"paidOn":"2025-03-05"})");
  }
  // An issued invoice of `cents` with a payment of `paid` (none for 0).
  std::string Issued(int64_t cents, int64_t paid) {
    Answer a = Call("POST", "/v1/invoices", Body(cents));
    EXPECT_EQ(a.status, 201) << a.detail();
    const std::string id = Str(a.body.Get("id"));
    EXPECT_EQ(Call("POST", "/v1/invoices/" + id + "/issue").brief(), "200");
    if (paid > 0) {
      EXPECT_EQ(Pay(id, paid).status, 201);
    }
    return id;
  }

  // "<total> <amountCents> <openCents>" of the register's page for the query.
  std::string Sums(const std::string& query) {
    Answer a = Call("GET", "/v1/invoices?limit=1&" + query);
    if (a.status != 200) return a.brief();
    return std::to_string(a.body.Get("total").as_int64().value_or(-1)) + " " +
           std::to_string(a.body.Get("amountCents").as_int64().value_or(-1)) + " " +
           std::to_string(a.body.Get("openCents").as_int64().value_or(-1));
  }
  // Every key's kept sums against those the rows give (the same query with a
  // search that every invoice here matches): "" when they all agree.
  std::string Drift() {
    std::string drift;
    const std::vector<std::string> queries = {"direction=outgoing",
                                              "direction=outgoing&status=issued",
                                              "direction=outgoing&status=paid",
                                              "direction=outgoing&status=partlyPaid",
                                              "direction=outgoing&status=overdue",
                                              "projectId=" + project};
    for (const std::string& query : queries) {
      const std::string kept = Sums(query), counted = Sums(query + "&q=%25");
      if (kept != counted) drift += query + ": kept " + kept + ", counted " + counted + "; ";
    }
    return drift;
  }
  // A kept sum that no row gives: an issued invoice of 700 more.
  void PlantAWrongSum() {
    Exec("INSERT INTO list_tally_delta (kind, grp, sub, n, amount_cents, open_cents) "
         "VALUES ('invoice', 'outgoing', 'issued', 1, 700, 700)");
  }

  // The product's schema with the register's definition text followed by
  // `more`.
  dbx::Schema Changed(const std::string& more) {
    dbx::Schema schema = migrations::Schema();
    for (dbx::MigrationFile& d : schema.definitions) {
      if (d.name != kRegisterDefinition) continue;
      texts_.push_back(std::string(d.content) + more);
      d.content = texts_.back();
      return schema;
    }
    ADD_FAILURE() << "no definition " << kRegisterDefinition;
    return schema;
  }
  // Starts a second server's pool on the database, as a start does.
  Error Start(const dbx::Schema& schema) {
    auto pool = dbx::Open(Context::Background(), db_->Dsn(), schema, dbx::PoolConfig{2, 2, {}, {}});
    if (!pool.ok()) return pool.error();
    (*pool)->Close();
    return Error();
  }
  // Whether the register's definition is recorded with the digest of `text`.
  bool Recorded(const std::string& text) {
    std::array<dbx::Param, 2> args{dbx::Param{std::string(kRegisterDefinition)}, dbx::Param{text}};
    dbx::Row row = pool_->QueryRow(
        Context::Background(), "SELECT (digest = md5($2::text))::text FROM schema_definition WHERE name = $1", args);
    return !row.Err() && row.rows().Value(0) == "true";
  }

  std::string project;
  std::string company;
  std::deque<std::string> texts_;  // the changed texts the schemas view
};

constexpr std::string_view kSecondText = "\nCOMMENT ON FUNCTION invoice_register_rebuild() IS 'the second text';\n";

// A start with the recorded text leaves the kept sums as they are (a wrong
// one planted stays); a start with a changed text applies it, counts the
// sums again and records it; a start with that text again applies nothing.
TEST_F(RegisterDefinition, AStartWithAChangedTextAppliesItAndCountsTheSumsAgain) {
  Issued(10000, 0);
  Issued(20000, 5000);
  Issued(3000, 3000);
  ASSERT_EQ(Drift(), "");
  const std::string applied_at =
      Scalar("SELECT applied_at::text FROM schema_definition WHERE name = 'invoice_register.sql'");

  PlantAWrongSum();
  const std::string planted = Drift();
  ASSERT_NE(planted, "");
  ASSERT_FALSE(Start(migrations::Schema()));
  EXPECT_EQ(Drift(), planted) << "the recorded text ran again";
  EXPECT_EQ(Scalar("SELECT applied_at::text FROM schema_definition WHERE name = 'invoice_register.sql'"), applied_at);

  const dbx::Schema changed = Changed(std::string(kSecondText));
  Error started = Start(changed);
  ASSERT_FALSE(started) << started.message();
  EXPECT_EQ(Drift(), "");
  EXPECT_EQ(Scalar("SELECT obj_description('invoice_register_rebuild()'::regprocedure)"), "the second text");
  EXPECT_TRUE(Recorded(texts_.back()));

  PlantAWrongSum();
  const std::string again = Drift();
  ASSERT_NE(again, "");
  ASSERT_FALSE(Start(changed));
  EXPECT_EQ(Drift(), again) << "the recorded text ran again";
}

// Server A's writers issue invoices, pay them and delete payments, and its
// fold runs, while server B starts with a changed text. One writer holds an
// invoice's totals in an open transaction and writes the invoice itself
// once B, holding the invoices' table, waits for the totals' one: each
// waits for the other, until PostgreSQL's deadlock check ends one of them
// unless B gives up its wait first. No write fails, B starts, and the kept
// sums are exact.
TEST_F(RegisterDefinition, AStartThatAppliesAChangedTextFailsNoWriterBesideIt) {
  constexpr int kWriters = 4;
  const std::string held = Issued(40000, 10000);
  // Connections of their own: A's writers may hold all of its pool's.
  auto other = dbtest::OpenPool(*db_);
  ASSERT_TRUE(other.ok());
  auto tx = (*other)->Begin(Context::Background());
  ASSERT_TRUE(tx.ok());
  auto totals = (*tx)->Exec(Context::Background(),
                            "UPDATE invoice_totals SET payable_cents = payable_cents + 100 WHERE invoice_id = '" +
                                held + "'");
  EXPECT_TRUE(totals.ok()) << totals.error().message();

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::mutex mu;
  std::vector<std::string> failures;
  auto failed = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    failures.push_back(what);
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        Answer created = Call("POST", "/v1/invoices", Body(1000 * (w + 1) + i));
        if (created.status != 201) return failed("create: " + created.brief());
        const std::string id = Str(created.body.Get("id"));
        Answer issued = Call("POST", "/v1/invoices/" + id + "/issue");
        if (issued.status != 200) return failed("issue: " + issued.brief());
        Answer paid = Pay(id, 300);
        if (paid.status != 201) return failed("pay: " + paid.brief());
        if (Answer a = Pay(id, 200); a.status != 201) return failed("pay: " + a.brief());
        Answer gone = Call("DELETE", "/v1/invoices/" + id + "/payments/" + Str(paid.body.Get("id")));
        if (gone.status != 204) return failed("delete payment: " + gone.brief());
        ++rounds;
      }
    });
  }
  std::thread folder([&] {
    while (!stop.load()) {
      if (auto n = tally::Fold(Context::Background(), *pool_); !n.ok()) return failed("fold: " + n.error().message());
    }
  });

  const dbx::Schema changed = Changed("\n-- A later build's text.\n");
  Error started = Error::New("not started");
  std::thread b([&] { started = Start(changed); });
  EXPECT_TRUE(testwait::Eventually([&] {
    return ScalarOf(**other, "SELECT count(*) FROM pg_locks WHERE locktype = 'relation' AND NOT granted "
                  "AND relation = 'invoice_totals'::regclass AND mode = 'ShareRowExclusiveLock'") != "0";
  })) << "B never waited for the totals";
  auto invoice = (*tx)->Exec(Context::Background(),
                             "UPDATE invoice SET due_date = due_date + 1 WHERE id = '" + held + "'");
  EXPECT_TRUE(invoice.ok()) << invoice.error().message();
  Error committed = (*tx)->Commit(Context::Background());
  EXPECT_FALSE(committed) << committed.message();
  b.join();
  EXPECT_FALSE(started) << started.message();

  // Some rounds more, on the triggers B defined.
  const int after = rounds.load();
  EXPECT_TRUE(testwait::Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return rounds.load() >= after + kWriters || !failures.empty();
  }));
  stop = true;
  for (std::thread& t : writers) t.join();
  folder.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_TRUE(Recorded(texts_.back()));
  EXPECT_EQ(Drift(), "");
}

}  // namespace
}  // namespace daze::frame::test
