// The invoice register on the test cluster (needs the test command's
// environment: DAZE_TEST_PGHOST, ...): pages of 50 over 20,000 invoices
// (DAZE_BENCH_INVOICES), without filters, "overdue", a search ("issued"
// invoices to "Kunde 12", 2%), one project (5%) and a project manager's,
// and what the named statements ListInvoices and SummarizeInvoices cost for
// the same filters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::doccore {
namespace {

using bench::percentile;
using invoicestore::InvoiceListParams;
using invoicestore::listInvoices;

using namespace std::chrono;
using Clock = steady_clock;

// A fixed day, so that the same invoices are past due on every run. The seeded due dates go from
// 2024-07-15 to 2025-07-14; those with g % 365 below 335 lie before this day.
const SysTime kToday = SysTime(sys_days(year(2025) / June / 15));

// Members are destroyed in reverse order, so the pool goes before the database it is connected to.
// A non-empty error means that the pointers may be null and the setup must not be used.
struct Setup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string error;
};

// Unset, non-numeric, zero and negative values all fall back to 20,000.
int invoiceCount() {
  const char* n = std::getenv("DAZE_BENCH_INVOICES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 20000;
}

// 20 projects; per invoice a document, the invoice (a third issued with a
// due date spread over a year, some paid or canceled, the rest open), its
// party, totals and two VAT groups, and a step on every tenth.
Setup open() {
  Setup s;
  auto db = dbtest::MigratedWithPool();
  // The comma expression stores the message before s is moved out. The move is explicit because
  // the operand of a comma is not moved implicitly and the unique_ptr members cannot be copied.
  if (!db.ok()) return s.error = db.error().message(), std::move(s);
  s.db = std::move(db->db);
  s.pool = std::move(db->pool);
  const std::string n = std::to_string(invoiceCount());
  // gen fixes both random ids for each g, so that the later inserts can refer to the same document
  // and invoice. It is an ordinary table because a temporary one would be visible to a single
  // connection, and a pool may use several. Canceled is tested before paid since multiples of 27
  // are also multiples of 9: of g = 1 to 27, 18 are open, 6 issued, 2 paid and 1 canceled. The
  // amounts agree: 10% and 20% of 50,000 give 5,000 + 10,000 = 15,000 VAT.
  const std::string sql =
      "INSERT INTO project (id, number, name, created_at, updated_at) "
      "SELECT gen_random_uuid(), 'P-' || g, 'Projekt ' || g, now(), now() FROM generate_series(1, 20) g;"
      "CREATE TABLE gen AS SELECT g, gen_random_uuid() AS inv, gen_random_uuid() AS doc, "
      "  (SELECT id FROM project ORDER BY number OFFSET g % 20 LIMIT 1) AS project "
      "FROM generate_series(1, " + n + ") g;"
      "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
      "SELECT doc, 'invoice', 'Leistung ' || g, now(), now() FROM gen;"
      "INSERT INTO invoice (id, document_id, number, status, project_id, issue_date, due_date, created_at, updated_at) "
      "SELECT inv, doc, CASE WHEN g % 3 = 0 THEN 'R-' || g END, "
      "  CASE WHEN g % 3 <> 0 THEN 'open' WHEN g % 27 = 0 THEN 'canceled' WHEN g % 9 = 0 THEN 'paid' ELSE 'issued' END, "
      "  project, CASE WHEN g % 3 = 0 THEN date '2024-07-01' + g % 365 END, "
      "  CASE WHEN g % 3 = 0 THEN date '2024-07-15' + g % 365 END, "
      "  now() - make_interval(secs => g), now() FROM gen;"
      "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
      "SELECT inv, 'Kunde ' || (g % 500), now(), now() FROM gen;"
      "INSERT INTO invoice_totals (invoice_id, items_total_cents, net_cents, vat_cents, gross_cents, skonto_days, "
      "  skonto_cents, payable_cents, created_at, updated_at) "
      "SELECT inv, 100000, 100000, 15000, 115000, 14, 2300, 112700, now(), now() FROM gen;"
      "INSERT INTO invoice_vat_group (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order) "
      "SELECT inv, 'S', 1000, 50000, 5000, 0 FROM gen UNION ALL "
      "SELECT inv, 'S', 2000, 50000, 10000, 1 FROM gen;"
      "INSERT INTO invoice_adjustment (id, invoice_id, sort_order, kind) "
      "SELECT gen_random_uuid(), inv, 0, 'vat' FROM gen WHERE g % 10 = 0;"
      "DROP TABLE gen;"
      "ANALYZE;";
  // One statement at a time: the pool runs each as a prepared statement.
  size_t from = 0;
  while (from < sql.size()) {
    // This splits at every semicolon, even inside a literal, so no text in the SQL may contain
    // one. The last statement needs its semicolon too: without it find gives npos, end + 1 wraps
    // to 0 and the loop starts over.
    const size_t end = sql.find(';', from);
    auto r = s.pool->Exec(Context::Background(), std::string_view(sql).substr(from, end - from));
    if (!r.ok()) return s.error = r.error().message(), std::move(s);
    from = end + 1;
  }
  return s;
}

// Manager sets no filter field; it narrows the list through the viewer instead.
enum class Form { All, Overdue, Search, Project, Manager };

// Pages of 50 walked from the start, each timed alone.
void pages(benchmark::State& state, Form form) {
  // Each call builds its own database before the timed loop, so the rows one form adds, such as
  // the manager's, cannot change the figures of another.
  Setup s = open();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const Context ctx = Context::Background();
  const invoicestore::sql::Queries q = invoicestore::sql::New(*s.pool);
  InvoiceListParams base{.Limit = 50, .SeesAll = true};
  std::string project;
  if (form == Form::Project || form == Form::Manager) {
    // Numbers sort as text, so P-1 comes first. The seed picked projects in the same order with
    // OFFSET g % 20, which gives P-1 the invoices with g % 20 = 0: 1,000 of 20,000.
    auto rows = s.pool->Query(ctx, "SELECT id::text FROM project ORDER BY number LIMIT 1");
    if (!rows.ok() || !rows->Next()) return state.SkipWithError("no project");
    project = std::string(rows->Value(0));
  }
  if (form == Form::Manager) {
    // A manager of the first project, who sees its invoices only.
    const std::string manager = "00000000-0000-4000-8000-0000000000aa";
    // The order matters: the employee names the contact's id, and the project then names the
    // employee's. One id serves as both contact and employee.
    for (const std::string& sql :
         {"INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + manager + "', 'M', now(), now())",
          "INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + manager + "', '" + manager +
              "', now(), now())",
          "UPDATE project SET manager_id = '" + manager + "' WHERE id = '" + project + "'"}) {
      auto r = s.pool->Exec(ctx, sql);
      if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
    }
    base.SeesAll = false;
    base.ViewerEmployeeID = manager;
  }
  if (form == Form::Overdue) base.Status = "overdue";
  if (form == Form::Search) base.Status = "issued", base.Q = "Kunde 12";
  if (form == Form::Project) base.ProjectID = project;
  const std::optional<std::string> status = base.Status;
  // The statements take a finished pattern where listInvoices takes the plain text. "Kunde 12"
  // becomes "%Kunde 12%", which as a LIKE pattern fits 11 of the 500 party names: 12 and 120 to
  // 129.
  const std::optional<std::string> pattern = base.Q ? std::optional<std::string>("%" + *base.Q + "%") : std::nullopt;
  std::vector<double> ms;
  // Kept across iterations, so that each one reads the page after the last and deep offsets are
  // measured as well as the first page.
  int32_t offset = 0;
  int64_t total = 0;
  for (auto _ : state) {
    InvoiceListParams p = base;
    p.Offset = offset;
    auto t0 = Clock::now();
    auto page = listInvoices(ctx, q, p, kToday);
    ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (!page.ok()) return state.SkipWithError(page.error().message().c_str());
    total = page->Total;
    // A short or empty page ends the walk and the next iteration starts again at 0. With 1,000
    // matches, offset 950 still gives a full page, offset 1,000 an empty one, which is timed too.
    offset = page->Items.size() < 50 ? 0 : offset + 50;
  }
  // The two statements over all matching rows, each alone.
  std::vector<double> page_ms, sum_ms;
  // This runs after the benchmark loop, so it does not enter the library's own time. No offset is
  // given, and both results are checked only once both clocks have stopped.
  for (int r = 0; r < 20; r++) {
    auto t0 = Clock::now();
    auto rows = q.ListInvoices(ctx, {.Limit = 50,
                                     .ViewerSeesAll = base.SeesAll,
                                     .ViewerEmployeeID = base.ViewerEmployeeID,
                                     .ProjectID = base.ProjectID,
                                     .Status = status,
                                     .Today = kToday,
                                     .Q = pattern});
    page_ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    auto sum = q.SummarizeInvoices(ctx, {.Today = kToday,
                                         .ViewerSeesAll = base.SeesAll,
                                         .ViewerEmployeeID = base.ViewerEmployeeID,
                                         .ProjectID = base.ProjectID,
                                         .Status = status,
                                         .Q = pattern});
    sum_ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    if (!rows.ok() || !sum.ok()) return state.SkipWithError("statement failed");
  }
  state.counters["page_stmt_p50_ms"] = percentile(page_ms, 0.5);
  state.counters["summary_stmt_p50_ms"] = percentile(sum_ms, 0.5);

  // One more first page through a counting wrapper gives the number of statements a listInvoices
  // call sends. It comes last so that the wrapper adds nothing to the times above.
  dbtest::Counting counting(*s.pool);
  auto page = listInvoices(ctx, invoicestore::sql::New(counting), base, kToday);
  if (!page.ok()) return state.SkipWithError(page.error().message().c_str());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["matching"] = static_cast<double>(total);
  state.counters["statements"] = counting.count;
}

void BM_ListInvoices(benchmark::State& state) { pages(state, Form::All); }
void BM_ListInvoicesOverdue(benchmark::State& state) { pages(state, Form::Overdue); }
void BM_ListInvoicesSearch(benchmark::State& state) { pages(state, Form::Search); }
void BM_ListInvoicesProject(benchmark::State& state) { pages(state, Form::Project); }
void BM_ListInvoicesManager(benchmark::State& state) { pages(state, Form::Manager); }
// A fixed iteration count keeps the library from calling the function again to find one, which
// would seed the database each time. Real time is used because much of the work happens in the
// database server, outside this process's CPU time.
BENCHMARK(BM_ListInvoices)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListInvoicesOverdue)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListInvoicesSearch)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListInvoicesProject)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListInvoicesManager)->Iterations(::daze::bench::sized(200, 2))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::doccore

BENCHMARK_MAIN();
