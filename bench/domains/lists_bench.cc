// The default page of the firm's big lists at growing sizes: per list and
// size the p50 and p99 of one page of 50 with its total, as the API's
// adapters ask for them (the invoices with their two sums). The goal: the
// p50 grows at most 2x from the smallest size to the largest, and the
// invoice register at 18,000 invoices answers in under 15 ms.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
// DAZE_BENCH_LIST_SIZES is a comma-separated list of sizes (default 1000):
// that many companies, contacts, projects, protocols, employees and recorded
// days, and 1.8 times as many invoices. Each size fills a database of its own once
// (dbtest::MigratedAndLoaded: triggers off, then vacuumed and analysed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "directory/partyrecords/rows.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/projects/projectstore/sql/queries.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"
#include "testlib/dbtest.h"

namespace daze::bench {
namespace {

using namespace std::chrono;

const SysTime kToday = SysTime(sys_days(year(2025) / June / 15));

std::vector<int> sizes() {
  const char* v = std::getenv("DAZE_BENCH_LIST_SIZES");
  std::vector<int> out;
  std::stringstream in(v != nullptr ? v : "");
  for (std::string part; std::getline(in, part, ',');) {
    if (std::atoi(part.c_str()) > 0) out.push_back(std::atoi(part.c_str()));
  }
  if (out.empty()) out.push_back(1000);
  return out;
}

// Companies with their addressees and addresses, a contact person each; as
// many projects, protocols (ten to a series), employees (each with a staff
// person and an employment period) and recorded days (of the first 50
// employees); invoices in the first 20 projects (a
// third issued with a due date spread over a year, some paid or canceled, a
// payment on every sixth, the rest open), each with document, party, totals
// and two VAT groups.
std::string fill(int companies) {
  const std::string n = std::to_string(companies);
  const std::string inv = std::to_string(companies * 18 / 10);
  return "INSERT INTO address (id, street, postal_code, city, country, created_at, updated_at) "
         "SELECT md5('a' || i)::uuid, 'Hauptstrasse ' || i, (1000 + i % 9000)::text, "
         "(ARRAY['Wien','Graz','Linz','Salzburg','Innsbruck'])[1 + i % 5], 'AT', now(), now() "
         "FROM generate_series(1, " + n + ") i;"
         "INSERT INTO addressee (id, name, legal_name, address_id, created_at, updated_at) "
         "SELECT md5('e' || i)::uuid, w || ' ' || i, w || ' ' || i || ' GmbH', md5('a' || i)::uuid, now(), now() "
         "FROM (SELECT i, (ARRAY['Bau','Dach','Holz','Elektro','Glas','Maler','Installateur','Tischler','Fliesen',"
         "'Garten'])[1 + i % 10] || ' ' || (ARRAY['Meier','Hochbau','Technik','Huber','Werkstaette','Gruber',"
         "'Partner'])[1 + (i / 10) % 7] AS w FROM generate_series(1, " + n + ") i) s;"
         "INSERT INTO company (id, addressee_id, profession, created_at, updated_at) "
         "SELECT md5('c' || i)::uuid, md5('e' || i)::uuid, 'Gewerbe', now(), now() "
         "FROM generate_series(1, " + n + ") i;"
         "INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at) "
         "SELECT md5('k' || i)::uuid, md5('c' || i)::uuid, "
         "(ARRAY['Anna','Bernd','Clara','David','Eva','Franz','Gerda'])[1 + i % 7], "
         "(ARRAY['Gruber','Huber','Bauer','Wagner','Mueller','Pichler','Steiner','Moser','Mayer','Hofer'])[1 + i % 10] "
         "|| ' ' || i, now(), now() FROM generate_series(1, " + n + ") i;"
         "INSERT INTO project (id, number, name, created_at, updated_at) "
         "SELECT md5('p' || g)::uuid, 'P-' || lpad(g::text, 6, '0'), "
         "(ARRAY['Neubau','Sanierung','Zubau','Dach','Fassade'])[1 + g % 5] || ' ' || g, now(), "
         "timestamptz '2025-06-01 12:00Z' - make_interval(secs => g * 60) FROM generate_series(1, " + n + ") g;"
         "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) "
         "SELECT md5('s' || g)::uuid, md5('p' || g)::uuid, 'Baubesprechung', now(), now() "
         "FROM generate_series(1, greatest(" + n + " / 10, 1)) g;"
         "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
         "SELECT md5('q' || g)::uuid, 'protocol', 'Besprechung ' || g, now(), now() FROM generate_series(1, " + n + ") g;"
         "INSERT INTO protocol (id, document_id, series_id, sequence_no, number, created_at, updated_at) "
         "SELECT md5('r' || g)::uuid, md5('q' || g)::uuid, md5('s' || (1 + g % greatest(" + n + " / 10, 1)))::uuid, "
         "  1 + g / greatest(" + n + " / 10, 1), 'PR-' || g, "
         "  timestamptz '2025-06-01 12:00Z' - make_interval(secs => g * 60), now() FROM generate_series(1, " + n + ") g;"
         "INSERT INTO contact (id, first_name, last_name, created_at, updated_at) "
         "SELECT md5('m' || g)::uuid, (ARRAY['Anna','Bernd','Clara','David','Eva','Franz','Gerda'])[1 + g % 7], "
         "  (ARRAY['Gruber','Huber','Bauer','Wagner','Mueller','Pichler','Steiner','Moser','Mayer','Hofer'])[1 + g % 10] "
         "  || ' ' || g, now(), now() FROM generate_series(1, greatest(" + n + ", 50)) g;"
         "INSERT INTO employee (id, contact_id, created_at, updated_at) "
         "SELECT md5('w' || g)::uuid, md5('m' || g)::uuid, now(), now() FROM generate_series(1, greatest(" + n + ", 50)) g;"
         "INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) "
         "SELECT md5('v' || g)::uuid, md5('w' || g)::uuid, date '2020-01-01', now(), now() "
         "FROM generate_series(1, greatest(" + n + ", 50)) g;"
         "INSERT INTO time_day (id, employee_id, day, created_at, updated_at) "
         "SELECT md5('t' || g)::uuid, md5('w' || (1 + g % 50))::uuid, date '2025-06-01' - g / 50, now(), now() "
         "FROM generate_series(1, " + n + ") g;"
         "CREATE TEMP TABLE gen ON COMMIT DROP AS SELECT g, md5('i' || g)::uuid AS inv, md5('d' || g)::uuid AS doc, "
         "  md5('p' || (1 + g % 20))::uuid AS project FROM generate_series(1, " + inv + ") g;"
         "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
         "SELECT doc, 'invoice', 'Leistung ' || g, now(), now() FROM gen;"
         "INSERT INTO invoice (id, document_id, number, status, project_id, issue_date, due_date, created_at, updated_at) "
         "SELECT inv, doc, CASE WHEN g % 3 = 0 THEN 'R-' || g END, "
         "  CASE WHEN g % 3 <> 0 THEN 'open' WHEN g % 27 = 0 THEN 'canceled' WHEN g % 9 = 0 THEN 'paid' ELSE 'issued' END, "
         "  project, CASE WHEN g % 3 = 0 THEN date '2024-07-01' + g % 365 END, "
         "  CASE WHEN g % 3 = 0 THEN date '2024-07-15' + g % 365 END, "
         "  timestamptz '2025-06-01 12:00Z' - make_interval(secs => g * 60), now() FROM gen;"
         "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
         "SELECT inv, 'Kunde ' || (g % 500), now(), now() FROM gen;"
         "INSERT INTO invoice_totals (invoice_id, items_total_cents, net_cents, vat_cents, gross_cents, skonto_days, "
         "  skonto_cents, payable_cents, created_at, updated_at) "
         "SELECT inv, 100000, 100000, 15000, 115000, 14, 2300, 112700, now(), now() FROM gen;"
         "INSERT INTO invoice_vat_group (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order) "
         "SELECT inv, 'S', 1000, 50000, 5000, 0 FROM gen UNION ALL "
         "SELECT inv, 'S', 2000, 50000, 10000, 1 FROM gen;"
         "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
         "SELECT md5('y' || g)::uuid, inv, 50000, date '2024-08-01', now() FROM gen WHERE g % 6 = 3;";
}

struct Size {
  dbtest::PooledDatabase db;
  std::string error;
};

Size& sized(int companies) {
  static std::map<int, Size> all;
  auto [it, added] = all.try_emplace(companies);
  Size& s = it->second;
  if (!added) return s;
  const std::string script = fill(companies);
  const std::string_view statements[] = {script};
  const std::string_view tables[] = {"address", "addressee", "company", "contact", "project", "protocol_series",
                                     "protocol", "employee", "employment_period", "time_day", "document", "invoice", "invoice_party",
                                     "invoice_totals", "invoice_vat_group", "invoice_payment"};
  auto loaded = dbtest::MigratedAndLoaded(statements, tables);
  if (!loaded.ok()) return s.error = loaded.error().message(), s;
  s.db = std::move(*loaded);
  return s;
}

// One answer's statements: the total it carries, or what failed.
using List = std::function<Result<int64_t>(const Context&, dbx::Pool&)>;

// Runs the list over the state's iterations on the size's database; p50 and
// p99 in ms, and the total.
void measure(benchmark::State& state, int size, const List& list) {
  Size& s = sized(size);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const Context ctx = Context::Background();
  std::vector<double> ms;
  int64_t total = 0;
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    Result<int64_t> n = list(ctx, *s.db.pool);
    if (!n.ok()) return state.SkipWithError(n.error().message().c_str());
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    total = *n;
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["total"] = static_cast<double>(total);
}

// A page with its count from listAndCount, as the adapters ask for it.
template <typename Page>
Result<int64_t> totalOf(const problem::OrProblem<Page>& p) {
  if (!p.ok()) return Error::New(p.problem().detail);
  return p->Total;
}

const auto kID = [](const auto& row) { return row.ID; };

// GET /v1/companies: the first page of 50 by name, the count beside it.
Result<int64_t> companies(const Context& ctx, dbx::Pool& pool) {
  auto page = [&](const Context& c, const partyrecords::sql::ListCompaniesParams& p) {
    return partyrecords::ListCompanies(c, pool, p);
  };
  return totalOf(frame::listAndCount(
      ctx, page, partyrecords::sql::ListCompaniesParams{.Limit = 50},
      std::bind_front(&partystore::sql::Queries::CountCompanies, partystore::sql::Queries(pool)),
      std::optional<std::string>(), kID));
}

// GET /v1/contacts: the first page of 50 by last and first name, the count
// beside it.
Result<int64_t> contacts(const Context& ctx, dbx::Pool& pool) {
  const partystore::sql::Queries q(pool);
  return totalOf(frame::listAndCount(ctx, std::bind_front(&partystore::sql::Queries::ListContacts, q),
                                     partystore::sql::ListContactsParams{.Limit = 50},
                                     std::bind_front(&partystore::sql::Queries::CountContacts, q),
                                     std::optional<std::string>(), kID));
}

// GET /v1/projects: the first page of 50 by number, the count beside it.
Result<int64_t> projects(const Context& ctx, dbx::Pool& pool) {
  auto page = [&](const Context& c, const projectstore::ListProjectsParams& p) {
    return projectstore::ListProjects(c, pool, p);
  };
  return totalOf(frame::listAndCount(
      ctx, page, projectstore::ListProjectsParams{.Limit = 50, .Order = "number_asc"},
      std::bind_front(&projectstore::sql::Queries::CountProjects, projectstore::sql::Queries(pool)),
      projectstore::sql::CountProjectsParams{}, kID));
}

// GET /v1/protocols: the newest 50 with their documents and item counts,
// and the count.
Result<int64_t> protocols(const Context& ctx, dbx::Pool& pool) {
  auto list = protocolstore::ProtocolService(pool).ListProtocols(ctx, {.Limit = 50});
  if (!list.ok()) return list.error();
  return list->Total;
}

// GET /v1/time/days: the latest 50 recorded days of all employees and their
// count (the entries each day then reads are the same at every size).
Result<int64_t> timeDays(const Context& ctx, dbx::Pool& pool) {
  auto n = recordstore::CountTimeDays(ctx, pool, {.ViewerSeesAll = 1});
  if (!n.ok()) return n.error();
  auto rows = recordstore::ListTimeDays(ctx, pool, {.Limit = 50, .ViewerSeesAll = 1});
  if (!rows.ok()) return rows.error();
  return *n;
}

// GET /v1/employees: the first page of 50 by last and first name, and the
// count.
Result<int64_t> employees(const Context& ctx, dbx::Pool& pool) {
  return totalOf(frame::listAndCount(
      ctx, [&](const Context& c, int) { return staffstore::ListEmployees(c, pool, 50, 0); }, 0,
      [&](const Context& c, int) { return staffstore::CountEmployees(c, pool); }, 0, kID));
}

// GET /v1/invoices: the first page of 50 with its total, the sums beside it.
Result<int64_t> invoices(const Context& ctx, dbx::Pool& pool) {
  const invoicestore::InvoiceListParams p{.Limit = 50, .SeesAll = true};
  auto [read, sums] = frame::beside(
      [&] { return invoicestore::listInvoicePage(ctx, invoicestore::sql::New(pool), p, kToday); },
      [&] { return invoicestore::summarizeInvoices(ctx, invoicestore::sql::New(pool), p, kToday); });
  auto page = invoicestore::invoicePage(std::move(read), sums);
  if (!page.ok()) return page.error();
  return page->Total;
}

}  // namespace
}  // namespace daze::bench

int main(int argc, char** argv) {
  using namespace daze::bench;
  struct Named {
    const char* name;
    List list;
    int rows_per_ten;  // the rows of this list per ten of the size
  };
  const Named lists[] = {
      {"Companies", companies, 10}, {"Contacts", contacts, 10}, {"Projects", projects, 10},
      {"Protocols", protocols, 10}, {"TimeDays", timeDays, 10}, {"Employees", employees, 10},
      {"Invoices", invoices, 18},
  };
  for (int n : sizes()) {
    for (const Named& l : lists) {
      benchmark::RegisterBenchmark((std::string(l.name) + "/" + std::to_string(n * l.rows_per_ten / 10)).c_str(),
                                   [n, list = l.list](benchmark::State& state) { measure(state, n, list); })
          ->MinTime(2)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
