// What the register's kept sums cost the writers of payments and invoices,
// on the test cluster (needs the test command's environment: DAZE_TEST_PGHOST,
// ...): each write is run with the triggers that keep the sums and, in turns,
// with those triggers disabled, each in a transaction that is rolled back;
// the difference is the kept sums' part.
//
//   bulk_insert  one INSERT ... SELECT of a payment into each of 10,000
//                issued invoices (DAZE_BENCH_PAYMENTS)
//   bulk_delete  one DELETE of the one payment of each of 10,000 others
//   single       1,000 single-row INSERTs of a payment, each its own
//                statement
//   issue        1,000 single-row issues of open invoices (status, number,
//                issue and due date)
//
// Reported per form: the median of the rounds' times with and without the
// kept sums, and the kept sums' cost per row (µs). The statements run
// inside the server (the single-row ones in a DO block), so that the
// connection's round trips add nothing to either side.
//
// Paired with another schema (DAZE_BENCH_BASELINE_TEMPLATE names a database
// of the cluster migrated by another build, its comment "baseline"; see
// paired.sh): the same fill goes into a clone of it too, each round runs
// every form on both in turns (which first alternates), and each form
// prints both sides and the median of the rounds' ratios of the times with
// the kept sums, this build over the baseline.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "testlib/dbtest.h"
#include "testlib/pgtest.h"

namespace daze::invoicestore {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

const Context kCtx = Context::Background();

// The triggers of `table` that keep the lists' totals, disabled for the
// rest of the transaction (the ALTER is rolled back with it).
std::string disableKept(const std::string& table) {
  return fmt::format(
      "DO $$ DECLARE t record; BEGIN "
      "FOR t IN SELECT tgname FROM pg_trigger WHERE tgrelid = '{0}'::regclass AND tgname LIKE '%list_tally%' "
      "AND NOT tgisinternal LOOP "
      "EXECUTE format('ALTER TABLE {0} DISABLE TRIGGER %I', t.tgname); END LOOP; END $$",
      table);
}

// Issued invoices in two sets of `n` ("a" without payments, "b" with one
// each) and 1,000 open ones ("c"), over 20 projects, with totals, a
// discount and due dates spread over a year; loaded with the triggers off
// and the kept sums counted again.
std::string fill(int n, int open) {
  return fmt::format(
      "SET session_replication_role = replica;"
      "INSERT INTO project (id, number, name, created_at, updated_at) "
      "SELECT md5('p' || g)::uuid, 'P-' || g, 'Projekt ' || g, now(), now() FROM generate_series(1, 20) g;"
      "CREATE TABLE bench_gen AS "
      "SELECT g, s, md5(s || g)::uuid AS inv, md5('d' || s || g)::uuid AS doc, "
      "  md5('p' || (1 + g % 20))::uuid AS project "
      "FROM (SELECT 'a' AS s, g FROM generate_series(1, {0}) g UNION ALL SELECT 'b', g FROM generate_series(1, {0}) g "
      "      UNION ALL SELECT 'c', g FROM generate_series(1, {1}) g) x;"
      "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
      "SELECT doc, 'invoice', 'Leistung ' || s || g, now(), now() FROM bench_gen;"
      "INSERT INTO invoice (id, document_id, number, status, project_id, issue_date, due_date, created_at, updated_at) "
      "SELECT inv, doc, CASE WHEN s <> 'c' THEN 'R-' || s || g END, CASE WHEN s = 'c' THEN 'open' ELSE 'issued' END, "
      "  project, date '2025-01-01' + g % 365, date '2025-01-15' + g % 365, now(), now() FROM bench_gen;"
      "INSERT INTO invoice_totals (invoice_id, items_total_cents, net_cents, vat_cents, gross_cents, skonto_days, "
      "  skonto_cents, payable_cents, created_at, updated_at) "
      "SELECT inv, 100000, 100000, 15000, 115000, 14, 2300, 112700, now(), now() FROM bench_gen;"
      "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
      "SELECT md5('y' || g)::uuid, inv, 5000, date '2025-06-05', now() FROM bench_gen WHERE s = 'b';"
      "SELECT list_tally_rebuild();"
      "RESET session_replication_role;",
      n, open);
}

struct Form {
  const char* name;
  std::string table;      // whose kept-sum triggers are switched off
  std::string statement;  // run once per round
  int rows;
};

// One side of a pairing: a database, its times of the form with and
// without the kept sums, round by round.
struct Side {
  const char* label;
  dbx::Pool* pool;
  std::vector<double> with, without;
};

// One round of `f.statement` on a side: with the kept sums and without, in
// the order `kept_first` says; an empty text or the error.
std::string measureRound(Side& side, const Form& f, bool kept_first) {
  dbx::Pool& pool = *side.pool;
  for (int turn = 0; turn < 2; ++turn) {
    const bool kept = (turn == 0) == kept_first;
    auto tx = pool.Begin(kCtx);
    if (!tx.ok()) return tx.error().message();
    if (!kept) {
      if (Error e = (*tx)->ExecScript(kCtx, disableKept(f.table)); e) return e.message();
    }
    const auto start = Clock::now();
    if (Error e = (*tx)->ExecScript(kCtx, f.statement); e) return e.message();
    const double ms = duration<double, std::milli>(Clock::now() - start).count();
    if (Error e = (*tx)->Rollback(kCtx); e) return e.message();
    (kept ? side.with : side.without).push_back(ms);
    // The rolled back rows' versions go, the register's rows too where the
    // schema has them, so that no round inherits the last one's.
    auto vacuumed = pool.Exec(kCtx, "VACUUM invoice, invoice_payment, list_tally_delta");
    if (!vacuumed.ok()) return vacuumed.error().message();
    auto has_rows = pool.Query(kCtx, "SELECT to_regclass('invoice_register_row') IS NOT NULL");
    if (!has_rows.ok() || !has_rows->Next()) return "cannot read the catalog";
    if (has_rows->Value(0) == "t") {
      auto rows_vacuumed = pool.Exec(kCtx, "VACUUM invoice_register_row");
      if (!rows_vacuumed.ok()) return rows_vacuumed.error().message();
    }
  }
  return "";
}

// Fills a database for the forms and analyses it; an empty text or the error.
std::string prepare(dbx::Pool& pool, int n, int open) {
  auto tx = pool.Begin(kCtx);
  if (!tx.ok()) return tx.error().message();
  if (Error e = (*tx)->ExecScript(kCtx, fill(n, open)); e) return e.message();
  if (Error e = (*tx)->Commit(kCtx); e) return e.message();
  if (auto a = pool.Exec(kCtx, "VACUUM ANALYZE"); !a.ok()) return a.error().message();
  return "";
}

// The baseline's template, prepared by paired.sh: never prepared here.
const pgtest::Template& baselineTemplate(const std::string& name) {
  static const pgtest::Template tmpl{name, "baseline", [](const std::string&) -> Error {
                                       return Errorf("the baseline template is prepared by paired.sh");
                                     }};
  return tmpl;
}

void BM_KeptSumsOfWrites(benchmark::State& state) {
  const int n = bench::sized(bench::envCount("DAZE_BENCH_PAYMENTS", 10000), 50);
  const int single = bench::sized(1000, 20);
  const int rounds = bench::sized(bench::envCount("DAZE_BENCH_KEPT_ROUNDS", 7), 1);
  auto db = dbtest::MigratedWithPool();
  if (!db.ok()) return state.SkipWithError(db.error().message().c_str());
  if (std::string err = prepare(*db->pool, n, single); !err.empty()) return state.SkipWithError(err.c_str());
  std::vector<Side> sides = {{"this", db->pool.get(), {}, {}}};
  // The baseline's database and pool, when paired.
  std::unique_ptr<pgtest::Database> baseline_db;
  std::unique_ptr<dbx::Pool> baseline_pool;
  if (const char* name = std::getenv("DAZE_BENCH_BASELINE_TEMPLATE"); name != nullptr && *name != '\0') {
    auto fresh = pgtest::Fresh(&baselineTemplate(name));
    if (!fresh.ok()) return state.SkipWithError(fresh.error().message().c_str());
    baseline_db = std::move(*fresh);
    auto pool = dbtest::OpenPool(*baseline_db);
    if (!pool.ok()) return state.SkipWithError(pool.error().message().c_str());
    baseline_pool = std::move(*pool);
    if (std::string err = prepare(*baseline_pool, n, single); !err.empty()) {
      return state.SkipWithError(("baseline: " + err).c_str());
    }
    sides.push_back({"baseline", baseline_pool.get(), {}, {}});
  }
  const std::vector<Form> forms = {
      {"bulk_insert", "invoice_payment",
       "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
       "SELECT gen_random_uuid(), inv, 1000 + g, date '2025-06-05', now() FROM bench_gen WHERE s = 'a'",
       n},
      {"bulk_delete", "invoice_payment",
       "DELETE FROM invoice_payment WHERE invoice_id IN (SELECT inv FROM bench_gen WHERE s = 'b')", n},
      {"single", "invoice_payment",
       fmt::format("DO $$ DECLARE r record; BEGIN "
                   "FOR r IN SELECT inv, g FROM bench_gen WHERE s = 'a' ORDER BY g LIMIT {} LOOP "
                   "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
                   "VALUES (gen_random_uuid(), r.inv, 1000 + r.g, date '2025-06-05', now()); END LOOP; END $$",
                   single),
       single},
      {"issue", "invoice",
       "DO $$ DECLARE r record; BEGIN "
       "FOR r IN SELECT inv, g FROM bench_gen WHERE s = 'c' ORDER BY g LOOP "
       "UPDATE invoice SET status = 'issued', number = 'R-c' || r.g, issue_date = date '2025-06-01', "
       "  due_date = date '2025-06-15' + r.g % 30, updated_at = now() WHERE id = r.inv; END LOOP; END $$",
       single},
  };
  for (auto _ : state) {
    for (const Form& f : forms) {
      for (Side& side : sides) side.with.clear(), side.without.clear();
      for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < sides.size(); ++k) {
          Side& side = sides[(k + r) % sides.size()];
          if (std::string err = measureRound(side, f, r % 2 == 0); !err.empty()) {
            return state.SkipWithError((std::string(f.name) + " (" + side.label + "): " + err).c_str());
          }
        }
      }
      for (const Side& side : sides) {
        const double with = bench::percentile(side.with, 0.5);
        const double without = bench::percentile(side.without, 0.5);
        const double per_row_us = (with - without) * 1000.0 / f.rows;
        const std::string key = std::string(side.label) == "this" ? std::string(f.name) : "baseline_" + std::string(f.name);
        state.counters[key + "_ms"] = with;
        state.counters[key + "_bare_ms"] = without;
        state.counters[key + "_kept_us_per_row"] = per_row_us;
        fmt::print("kept sums: {:<12} {:<8} rows {:>6}  with {:9.2f} ms  without {:9.2f} ms  kept {:7.2f} us a row\n",
                   f.name, side.label, f.rows, with, without, per_row_us);
      }
      if (sides.size() == 2) {
        std::vector<double> ratios;
        for (size_t r = 0; r < sides[0].with.size(); ++r) ratios.push_back(sides[0].with[r] / sides[1].with[r]);
        const double ratio = bench::percentile(ratios, 0.5);
        state.counters[std::string(f.name) + "_vs_baseline"] = ratio;
        fmt::print("kept sums: {:<12} paired  this / baseline {:.2f}x (median of {} rounds' ratios, with the kept "
                   "sums)\n",
                   f.name, ratio, ratios.size());
      }
    }
  }
  state.counters["load1"] = bench::load1();
}

BENCHMARK(BM_KeptSumsOfWrites)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::invoicestore
