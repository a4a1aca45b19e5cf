// The default page of the firm's big lists at growing sizes, as the API
// answers it: GET through the whole handler chain (the server, its
// statement store, the synthetic administrator), so every statement the
// adapter runs is timed (the employees' periods, the recorded days' entries
// and working-time figures, the invoices' page with the register's sums).
// Per list and size the p50 and p99 of one page of 50 with its total; after
// the last size the growth of each list's p50 from the smallest size to the
// largest. The goal: the p50 grows at most 2x, and the invoice register at
// 18,000 invoices answers in under 15 ms, also in a busy morning
// (InvoicesBusyMorning: the same page while a writer records payments and
// issues invoices through the chain beside it).
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
// DAZE_BENCH_LIST_SIZES is a comma-separated list of sizes (default 1000, the
// smoke run 200): that many companies, contacts, projects, protocols,
// employees and recorded days (two entries each, the days of 50 employees),
// and 1.8 times as many invoices. Each size fills a database of its own once
// (dbtest::MigratedAndLoaded: triggers off, then vacuumed and analysed), then
// runs the settle statements (kSettle: what the triggers would have kept).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <atomic>
#include <cstdio>
#include <thread>

#include "benchlib/chain_world.h"
#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"

namespace daze::bench {
namespace {

using namespace std::chrono;

const SysTime kNow = SysTime(sys_days(year(2025) / June / 15)) + hours(8);
SysTime fixedNow() { return kNow; }

std::vector<int> sizes() {
  const char* v = std::getenv("DAZE_BENCH_LIST_SIZES");
  std::vector<int> out;
  std::stringstream in(v != nullptr ? v : "");
  for (std::string part; std::getline(in, part, ',');) {
    if (std::atoi(part.c_str()) > 0) out.push_back(std::atoi(part.c_str()));
  }
  if (out.empty()) out.push_back(smoke() ? 200 : 1000);
  return out;
}

// Companies with their addressees and addresses, a contact person each; as
// many projects, protocols (ten to a series), employees (each with a staff
// person and an employment period) and recorded days (of the first 50
// employees, two entries on each, a break between them); invoices in the first 20 projects (a
// third issued with a due date spread over a year, some paid or canceled, a
// payment on every sixth, the rest open), each with document, party, totals
// and two VAT groups. The invoices' ids carry the version 7 the API asks of
// an id, so that the busy morning's writer can name them.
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
         "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
         "SELECT md5('u' || g || t.o)::uuid, md5('t' || g)::uuid, t.s, t.e, t.o, t.m "
         "FROM generate_series(1, " + n + ") g, (VALUES ('07:30'::time, '12:00'::time, 0, 270), "
         "  ('12:30'::time, '16:45'::time, 1, 255)) AS t(s, e, o, m);"
         "CREATE TEMP TABLE gen ON COMMIT DROP AS SELECT g, overlay(md5('i' || g) placing '7' from 13)::uuid AS inv, md5('d' || g)::uuid AS doc, "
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

// What the triggers would have kept while the rows were written, run once
// each size is loaded (the loader writes with the triggers off).
constexpr std::string_view kSettle[] = {"ANALYZE"};

struct Size : frame::bench::ChainWorld {
  std::vector<std::string> issued, open;  // invoice ids by status, for the writer
  size_t next_open = 0;                   // the first open invoice no writer has issued yet
};

Size& sized(int companies) {
  static std::map<int, Size> all;
  auto [it, added] = all.try_emplace(companies);
  Size& s = it->second;
  if (!added) return s;
  const std::string script = fill(companies);
  const std::string_view statements[] = {script};
  const std::string_view tables[] = {"address", "addressee", "company", "contact", "project", "protocol_series",
                                     "protocol", "employee", "employment_period", "time_day", "time_entry", "document",
                                     "invoice", "invoice_party", "invoice_totals", "invoice_vat_group",
                                     "invoice_payment"};
  auto loaded = dbtest::MigratedAndLoaded(statements, tables);
  if (!loaded.ok()) return s.error = loaded.error().message(), s;
  s.db = std::move(loaded->db);
  s.pool = std::move(loaded->pool);
  for (std::string_view st : kSettle) {
    if (std::string err = frame::bench::exec(*s.pool, std::string(st)); !err.empty()) return s.error = err, s;
  }
  s.error = frame::bench::AttachChain(s, fixedNow, R"({"capabilities":{"projects":true,"documents":true,"invoicing":true,"timeTracking":true,"protocol":true}})");
  if (!s.error.empty()) return s;
  for (auto [status, into] : {std::pair{"issued", &s.issued}, std::pair{"open", &s.open}}) {
    auto rows = s.pool->Query(Context::Background(),
                              std::string("SELECT id FROM invoice WHERE status = '") + status + "' ORDER BY id LIMIT 2000");
    if (!rows.ok()) return s.error = rows.error().message(), s;
    while (rows->Next()) into->emplace_back(rows->Value(0));
  }
  return s;
}

// One GET through the chain: the status and the body.
std::pair<int, std::string> get(Size& s, const std::string& target) {
  auto req = http::Request::Make("GET", target);
  http::Recorder rec;
  s.chain(rec, *req);
  return {rec.response().status, std::string(std::string_view(rec.response().body))};
}

std::pair<int, std::string> post(Size& s, const std::string& target, const std::string& body) {
  auto req = http::Request::Make("POST", target);
  req->headers.Set("Content-Type", "application/json");
  req->body = http::Body(std::string(body));
  http::Recorder rec;
  s.chain(rec, *req);
  return {rec.response().status, std::string(std::string_view(rec.response().body))};
}

// The p50 of every list and size measured, for the growth at the end.
std::map<std::string, std::map<int, double>>& p50s() {
  static std::map<std::string, std::map<int, double>> all;
  return all;
}

// Runs the list's GET over the state's iterations on the size's chain; p50
// and p99 in ms and the answer's bytes. With `busy`, a writer beside it
// records a payment of a cent on an issued invoice and issues an open one
// in turns through the same chain, as fast as they answer: each open invoice
// is issued once (over all runs of the case), then the writer only records
// payments, at most one in flight. A refused write is counted, and the first
// refusal's answer printed, so that the load is seen to be what it claims.
void measure(benchmark::State& state, const std::string& name, int size, int rows, const std::string& target,
             bool busy) {
  Size& s = sized(size);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0}, refused{0};
  std::string first_refusal;  // the writer's alone until it is joined
  std::thread writer;
  if (busy) {
    writer = std::thread([&] {
      for (size_t i = 0; !stop.load(); ++i) {
        std::string target, body;
        if (i % 2 == 1 && s.next_open < s.open.size()) {
          target = "/v1/invoices/" + s.open[s.next_open++] + "/issue";
        } else if (!s.issued.empty()) {
          target = "/v1/invoices/" + s.issued[i / 2 % s.issued.size()] + "/payments";
          body = R"({"amountCents":1,"paidOn":"2025-06-15"})";
        } else {
          break;
        }
        auto [status, answer] = post(s, target, body);
        const bool ok = status / 100 == 2;
        (ok ? written : refused).fetch_add(1);
        if (!ok && first_refusal.empty()) {
          first_refusal = "POST " + target + " answered " + std::to_string(status) + ": " + answer.substr(0, 300);
        }
      }
    });
  }
  std::vector<double> ms;
  size_t bytes = 0;
  std::string failed;
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    auto [status, body] = get(s, target);
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (status != 200) {
      failed = target + " answered " + std::to_string(status) + ": " + body.substr(0, 300);
      break;
    }
    bytes = body.size();
  }
  stop = true;
  if (writer.joinable()) writer.join();
  if (!first_refusal.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), first_refusal.c_str());
  if (!failed.empty()) return state.SkipWithError(failed.c_str());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["bytes"] = static_cast<double>(bytes);
  if (busy) {
    state.counters["writes"] = static_cast<double>(written.load());
    state.counters["refused"] = static_cast<double>(refused.load());
  }
  p50s()[name][rows] = percentile(ms, 0.5);
}

}  // namespace
}  // namespace daze::bench

int main(int argc, char** argv) {
  using namespace daze::bench;
  struct Named {
    const char* name;
    const char* target;
    int rows_per_ten;  // the rows of this list per ten of the size
    bool busy = false;
  };
  const Named lists[] = {
      {"Companies", "/v1/companies", 10},
      {"Contacts", "/v1/contacts", 10},
      {"Projects", "/v1/projects", 10},
      {"Protocols", "/v1/protocols", 10},
      {"TimeDays", "/v1/time/days", 10},
      {"Employees", "/v1/employees", 10},
      {"Invoices", "/v1/invoices", 18},
      {"InvoicesBusyMorning", "/v1/invoices", 18, true},
  };
  for (int n : sizes()) {
    for (const Named& l : lists) {
      const int rows = n * l.rows_per_ten / 10;
      benchmark::RegisterBenchmark((std::string(l.name) + "/" + std::to_string(rows)).c_str(),
                                   [n, rows, l](benchmark::State& state) {
                                     measure(state, l.name, n, rows, l.target, l.busy);
                                   })
          ->MinTime(smoke() ? 0.2 : 2)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The growth of each list's p50 from its smallest size to its largest.
  for (const auto& [name, by_rows] : p50s()) {
    if (by_rows.size() < 2) continue;
    const auto& [first_rows, first] = *by_rows.begin();
    const auto& [last_rows, last] = *by_rows.rbegin();
    std::printf("growth %-20s %7d -> %7d rows: p50 %.2f -> %.2f ms, x%.2f\n", name.c_str(), first_rows, last_rows,
                first, last, first > 0 ? last / first : 0.0);
  }
  return 0;
}
