// The firm's big lists at growing sizes, as the API answers them: GET
// through the whole handler chain (the server, its statement store, the
// synthetic administrator), so every statement the adapter runs is timed (the
// employees' periods, the recorded days' entries and working-time figures,
// the invoices' page with the register's sums). Each list is measured on its
// default page and on every search text and filter the API offers it:
//
//   list            form                     share of the list's rows
//   companies       q=Quarz / q=Zirbe        1% / 10% (the addressee's name)
//   contacts        q=Ulme / q=Ahorn         1% / 10% (the last name)
//                   q=Linde                  16%: 10% by the last name, 14%
//                                            through the company's name
//   a company's     /v1/companies/{C2|C1}/contacts  1% / 10% of the contacts
//   companies and contacts by where their hits sort (partyOrderForms):
//   companies       q=Quarz / q=Zirbe        1% / 10%, first in name order
//                   q=Kiefer / q=Espe        1% / 10%, last in name order
//                   q=Pappel / q=Buche       1% / 10%, spread over the order
//   contacts        q=Hasel / q=Eiche        1% / 10%, first (the last name)
//                   q=Erle / q=Weide         1% / 10%, last
//                   q=Ginster / q=Holunder   1% / 10%, spread
//                   q=Kiefer / q=Espe        1% / 10% through the company's
//                                            name (their hits spread)
//   projects        q=Eibe / q=Birke         1% / 10% (the name)
//                   open=true                1 in 7 (status open, or none)
//                   open=true&q=Birke        1 in 70
//                   q=Espe / q=Erle          1% / 10%, the first in the order
//                   q=Pappel / q=Weide       1% / 10%, the last in the order
//   protocols       q=Silo / q=Kran          1% / 10% (the document's subject)
//                   q=Mischer / q=Geruest    1% / 10%, the first in the order
//                   q=Bagger / q=Schalung    1% / 10%, the last in the order
//                   projectId=P2 / P1        1% / 10%
//   recorded days   from..to                 about 1% / 10% (the latest days;
//                                            whole days, so coarser below 10k)
//                   employeeId=W3 / W1       1.1% / 10%
//   invoices        q=Estrich / q=Putz       1% / 10% (the document's subject)
//                   q=Sand / q=Moertel       1% / 10%, the first in the order
//                   q=Gips / q=Kalk          1% / 10%, the last in the order
//                   q=Beton / q=Ziegel       25% / 99% (the document's subject)
//                   q=Tanne / q=Fichte / q=Kunde
//                                            2% / 22% / 100% (the party's name)
//                   status=open|issued|paid|canceled|overdue|partlyPaid
//                                            67% / 22% / 7.4% / 3.7% / ~20% / 11%
//                   status=issued&q=Putz     2.2%
//                   projectId=P3 / P2        1% / 10%
//                   contractorId=C1 / C10    1% / 10%
//                   subProjectId=SPb / SPa   1% / 10%
//                   direction=incoming       11% (the contractors' invoices)
//                   direction=outgoing       89%
//
// Before the first timed call of each form and size the answer must be 200
// and its total (for invoices also the register's amount and open amount)
// equal what a count over the filled tables gives, so the bench proves the
// totals exact, the kept ones of the default pages included. The fill soft-
// deletes every 500th row of each list, search hits among them, so that the
// counts must leave them out (and a contact of a deleted company).
//
// Per form and size the p50 and p99 of one page of 50 with its total; after
// the last size, per form, the growth of its p50 from the smallest size to
// the largest, the p50 at the largest, the share matched and whether it meets
// its goal: a default page grows at most 2x; a searched or filtered page
// answers at 100,000 (invoices 180,000) in a p50 of at most 30 ms when it
// matches about 1% of the rows (up to 3%) and at most 60 ms above that. The
// invoice register's default page is also measured in a busy morning
// (InvoicesBusyMorning: the same page while a writer records payments and
// issues invoices through the chain beside it).
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
// DAZE_BENCH_LIST_SIZES is a comma-separated list of sizes (default 1000, the
// smoke run 200, each form five times; DAZE_BENCH_LIST_SECONDS, default 2,
// the least time each form runs at each size): that many companies, contacts,
// projects, protocols, employees and recorded days (two entries each), and
// 1.8 times as many invoices. Each size fills a database of its own once
// (dbtest::MigratedAndLoaded: triggers off, the kept totals rebuilt, then
// vacuumed and analysed), then runs the settle statements (kSettle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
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
// The register's today (kNow's date) and the latest recorded day.
constexpr std::string_view kToday = "2025-06-15";
constexpr std::string_view kLastDay = "2025-06-01";

std::vector<int> sizes() {
  const char* v = std::getenv("DAZE_BENCH_LIST_SIZES");
  std::vector<int> out;
  std::stringstream in(v != nullptr ? v : "");
  for (std::string part; std::getline(in, part, ',');) {
    if (std::atoi(part.c_str()) > 0) out.push_back(std::atoi(part.c_str()));
  }
  if (out.empty()) out.push_back(smoke() ? 200 : 1000);
  std::sort(out.begin(), out.end());
  return out;
}

// The ids the forms name, as the fill makes them (from an md5 of a letter
// and a number): company C<n> ("c"), project P<n> ("p"), employee W<n>
// ("w"), sub-project ("b"), contractor ("n").
// The id of the row `letter` `n`: an md5 with the version 7 the API asks of
// an id it is given.
std::string id(const std::string& letter, int n) {
  return "overlay(md5('" + letter + "' || " + std::to_string(n) + ") placing '7' from 13)::uuid";
}

// The rows, by their number's last two digits, whose name carries "Linde":
// companies whose own contact person it is (none of C1 and C2, which hold
// the contacts ending in 0 and in 01), so that 14% of the contacts match
// through their company's name; and contacts, eight of them of those
// companies and two of others, so that 10% match by their own name and 16%
// in all.
constexpr const char* kCompanyLinde = "3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 18, 19";
constexpr const char* kContactLinde = "3, 4, 5, 6, 7, 8, 9, 13, 23, 24";

// The companies' and contacts' words by where their hits sort in the list's
// order, added to the company's name and the contact's last name (SQL over
// the row's number `g`). A company's name starts with one of ten trades by
// its number's last digit (0 Bau sorts first, 7 Tischler last), a contact's
// last name with one of ten surnames (2 Bauer first, 3 Wagner last); a word
// on the rows of one last digit sorts with them, one chosen by the tens
// digit spreads over every trade or surname. Contact n belongs to company n
// (but the tenths to company 1 and those ending in 01 to company 2), so a
// company word on the numbers ending in 07 finds 1% of the contacts, one on
// those ending in 7 a tenth.
std::string companyOrderWords(const std::string& g) {
  return "CASE WHEN " + g + " % 100 = 7 THEN ' Kiefer' ELSE '' END || CASE WHEN " + g +
         " % 10 = 7 THEN ' Espe' ELSE '' END || CASE WHEN " + g + " / 10 % 100 = 3 THEN ' Pappel' ELSE '' END || " +
         "CASE WHEN " + g + " / 10 % 10 = 3 THEN ' Buche' ELSE '' END";
}
std::string contactOrderWords(const std::string& g) {
  return "CASE WHEN " + g + " % 100 = 2 THEN ' Hasel' ELSE '' END || CASE WHEN " + g +
         " % 10 = 2 THEN ' Eiche' ELSE '' END || CASE WHEN " + g + " % 100 = 3 THEN ' Erle' ELSE '' END || " +
         "CASE WHEN " + g + " % 10 = 3 THEN ' Weide' ELSE '' END || CASE WHEN " + g +
         " / 10 % 100 = 3 THEN ' Ginster' ELSE '' END || CASE WHEN " + g + " / 10 % 10 = 3 THEN ' Holunder' ELSE '' END";
}

// Rows numbered from 1. Companies with their addressees and addresses; a
// contact person each, but those ending in 0 go to company 1 and those ending
// in 01 to company 2. Projects, a seventh of them open (half of those by their
// status, half without one) and the rest done. Protocols in series of their
// project, those ending in 0 in the series of project 1 and those ending in
// 01 in that of project 2. Employees (each with a staff person and an
// employment period); recorded days, those ending in 0 of employee 1 and the
// rest spread over 81 others (W3 among them), two entries on each, a break
// between them. Invoices: those ending in 0 or 5 in project 1 (ending in 0 in
// sub-project A, ending in 05 in sub-project B, ending in 5 incoming from
// contractor C10), those ending in 1 in project 2 (ending in 11 incoming from
// contractor C1), those ending in 02 in project 3, the rest in projects 4 to
// 19; a third issued with a due date spread over a year, some paid or
// canceled, a payment on every sixth, the rest open; each with document,
// party, totals and two VAT groups. The ids of companies, projects,
// employees, sub-projects, contractors and invoices carry the version 7 the
// API asks of an id it is given, so that the forms and the busy morning's
// writer can name them. The search words end the searched text: the rows
// ending in 0 carry the 10% word, those ending in 00 also the 1% word; the
// companies and contacts named above also "Linde"; an invoice's subject also
// "Beton" on every fourth (the numbers one above a multiple of 4) and
// "Ziegel" on all but those ending in 01, its party's name (every one
// "Kunde") "Tanne" on those whose number leaves 7 divided by 50 and "Fichte"
// on those leaving 20 to 30. Every 500th row of each list is soft-deleted (of
// the companies the 7th and 100th of every 500, of the employees the 250th).
std::string fill(int companies) {
  const std::string n = std::to_string(companies);
  const std::string inv = std::to_string(companies * 18 / 10);
  const std::string staff = std::to_string(std::max(companies, 100));
  const std::string series = std::to_string(std::max(companies / 10, 3));
  auto words = [](const std::string& g, const std::string& ten, const std::string& hundred) {
    return "CASE WHEN " + g + " % 10 = 0 THEN ' " + ten + "' ELSE '' END || CASE WHEN " + g +
           " % 100 = 0 THEN ' " + hundred + "' ELSE '' END";
  };
  auto gone = [](const std::string& g) { return "CASE WHEN " + g + " % 500 = 0 THEN now() END"; };
  auto among = [](const std::string& g, const char* hundredths, const std::string& word) {
    return "CASE WHEN " + g + " % 100 IN (" + hundredths + ") THEN ' " + word + "' ELSE '' END";
  };
  return "INSERT INTO address (id, street, postal_code, city, country, created_at, updated_at) "
         "SELECT md5('a' || i)::uuid, 'Hauptstrasse ' || i, (1000 + i % 9000)::text, "
         "(ARRAY['Wien','Graz','Linz','Salzburg','Innsbruck'])[1 + i % 5], 'AT', now(), now() "
         "FROM generate_series(1, " + n + ") i;"
         "INSERT INTO addressee (id, name, legal_name, address_id, created_at, updated_at) "
         "SELECT md5('e' || i)::uuid, w || ' ' || i || " + words("i", "Zirbe", "Quarz") + " || " +
         among("i", kCompanyLinde, "Linde") + " || " + companyOrderWords("i") + ", "
         "w || ' ' || i || ' GmbH', md5('a' || i)::uuid, now(), now() "
         "FROM (SELECT i, (ARRAY['Bau','Dach','Holz','Elektro','Glas','Maler','Installateur','Tischler','Fliesen',"
         "'Garten'])[1 + i % 10] || ' ' || (ARRAY['Meier','Hochbau','Technik','Huber','Werkstaette','Gruber',"
         "'Partner'])[1 + (i / 10) % 7] AS w FROM generate_series(1, " + n + ") i) s;"
         "INSERT INTO company (id, addressee_id, profession, deleted_at, created_at, updated_at) "
         "SELECT overlay(md5('c' || i) placing '7' from 13)::uuid, md5('e' || i)::uuid, 'Gewerbe', "
         "CASE WHEN i % 500 IN (7, 100) THEN now() END, now(), now() "
         "FROM generate_series(1, " + n + ") i;"
         "INSERT INTO contact (id, company_id, first_name, last_name, deleted_at, created_at, updated_at) "
         "SELECT md5('k' || i)::uuid, "
         "CASE WHEN i % 10 = 0 THEN overlay(md5('c1') placing '7' from 13) WHEN i % 100 = 1 THEN overlay(md5('c2') placing '7' from 13) ELSE overlay(md5('c' || i) placing '7' from 13) END::uuid, "
         "(ARRAY['Anna','Bernd','Clara','David','Eva','Franz','Gerda'])[1 + i % 7], "
         "(ARRAY['Gruber','Huber','Bauer','Wagner','Mueller','Pichler','Steiner','Moser','Mayer','Hofer'])[1 + i % 10] "
         "|| ' ' || i || " + words("i", "Ahorn", "Ulme") + " || " + among("i", kContactLinde, "Linde") + " || " + contactOrderWords("i") + ", " +
         gone("i") + ", now(), now() "
         "FROM generate_series(1, " + n + ") i;"
         "INSERT INTO lookup_group (code, name) VALUES ('project_status', 'Projektstatus') ON CONFLICT DO NOTHING;"
         "INSERT INTO lookup_value (id, group_code, code, name, sort_order, is_open) VALUES "
         "('project_status:bench_running', 'project_status', 'bench_running', 'Laufend', 0, true), "
         "('project_status:bench_done', 'project_status', 'bench_done', 'Abgeschlossen', 1, false);"
         "INSERT INTO project (id, number, name, status_id, deleted_at, created_at, updated_at) "
         "SELECT overlay(md5('p' || g) placing '7' from 13)::uuid, 'P-' || lpad(g::text, 6, '0'), "
         "(ARRAY['Neubau','Sanierung','Zubau','Dach','Fassade'])[1 + g % 5] || ' ' || g || " +
         words("g", "Birke", "Eibe") + ", "
         "CASE WHEN g % 14 = 0 THEN NULL WHEN g % 7 = 0 THEN 'project_status:bench_running' "
         "ELSE 'project_status:bench_done' END, " + gone("g") + ", now(), "
         "timestamptz '2025-06-01 12:00Z' - make_interval(secs => g * 60) FROM generate_series(1, " + n + ") g;"
         "INSERT INTO sub_project (id, project_id, sub_no, name, created_at, updated_at) VALUES "
         "(overlay(md5('b1') placing '7' from 13)::uuid, overlay(md5('p1') placing '7' from 13)::uuid, 1, 'Bauteil A', now(), now()), "
         "(overlay(md5('b2') placing '7' from 13)::uuid, overlay(md5('p1') placing '7' from 13)::uuid, 2, 'Bauteil B', now(), now());"
         "INSERT INTO contractor (id, project_id, company_id, name, created_at, updated_at) VALUES "
         "(overlay(md5('n10') placing '7' from 13)::uuid, overlay(md5('p1') placing '7' from 13)::uuid, overlay(md5('c3') placing '7' from 13)::uuid, 'Nachunternehmer Zehn', now(), now()), "
         "(overlay(md5('n1') placing '7' from 13)::uuid, overlay(md5('p2') placing '7' from 13)::uuid, overlay(md5('c4') placing '7' from 13)::uuid, 'Nachunternehmer Eins', now(), now());"
         "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) "
         "SELECT md5('s' || g)::uuid, overlay(md5('p' || g) placing '7' from 13)::uuid, 'Baubesprechung', now(), now() "
         "FROM generate_series(1, " + series + ") g;"
         "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
         "SELECT md5('q' || g)::uuid, 'protocol', 'Besprechung ' || g || " + words("g", "Kran", "Silo") +
         ", now(), now() FROM generate_series(1, " + n + ") g;"
         "INSERT INTO protocol (id, document_id, series_id, sequence_no, number, deleted_at, created_at, updated_at) "
         "SELECT md5('r' || g)::uuid, md5('q' || g)::uuid, md5('s' || s)::uuid, "
         "  row_number() OVER (PARTITION BY s ORDER BY g), 'PR-' || g, " + gone("g") + ", "
         "  timestamptz '2025-06-01 12:00Z' - make_interval(secs => g * 60), now() "
         "FROM (SELECT g, CASE WHEN g % 10 = 0 THEN 1 WHEN g % 100 = 1 THEN 2 "
         "  ELSE 3 + g % greatest(" + series + " - 2, 1) END AS s FROM generate_series(1, " + n + ") g) x;"
         "INSERT INTO contact (id, first_name, last_name, created_at, updated_at) "
         "SELECT md5('m' || g)::uuid, (ARRAY['Anna','Bernd','Clara','David','Eva','Franz','Gerda'])[1 + g % 7], "
         "  (ARRAY['Gruber','Huber','Bauer','Wagner','Mueller','Pichler','Steiner','Moser','Mayer','Hofer'])[1 + g % 10] "
         "  || ' ' || g, now(), now() FROM generate_series(1, " + staff + ") g;"
         "INSERT INTO employee (id, contact_id, deleted_at, created_at, updated_at) "
         "SELECT overlay(md5('w' || g) placing '7' from 13)::uuid, md5('m' || g)::uuid, CASE WHEN g % 500 = 250 THEN now() END, now(), now() "
         "FROM generate_series(1, " + staff + ") g;"
         "INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) "
         "SELECT md5('v' || g)::uuid, overlay(md5('w' || g) placing '7' from 13)::uuid, date '2020-01-01', now(), now() "
         "FROM generate_series(1, " + staff + ") g;"
         "INSERT INTO time_day (id, employee_id, day, deleted_at, created_at, updated_at) "
         "SELECT md5('t' || g)::uuid, "
         "  CASE WHEN g % 10 = 0 THEN overlay(md5('w1') placing '7' from 13) ELSE overlay(md5('w' || (2 + g % 90)) placing '7' from 13) END::uuid, "
         "  date '" + std::string(kLastDay) + "' - CASE WHEN g % 10 = 0 THEN g / 10 ELSE g / 90 END, " +
         gone("g") + ", now(), now() FROM generate_series(1, " + n + ") g;"
         "INSERT INTO time_entry (id, time_day_id, start_time, end_time, sort_order, minutes) "
         "SELECT md5('u' || g || t.o)::uuid, md5('t' || g)::uuid, t.s, t.e, t.o, t.m "
         "FROM generate_series(1, " + n + ") g, (VALUES ('07:30'::time, '12:00'::time, 0, 270), "
         "  ('12:30'::time, '16:45'::time, 1, 255)) AS t(s, e, o, m);"
         "CREATE TEMP TABLE gen ON COMMIT DROP AS SELECT g, overlay(md5('i' || g) placing '7' from 13)::uuid AS inv, "
         "  md5('d' || g)::uuid AS doc, "
         "  overlay(md5('p' || CASE WHEN g % 5 = 0 THEN 1 WHEN g % 10 = 1 THEN 2 WHEN g % 100 = 2 THEN 3 "
         "    ELSE 4 + g % 16 END) placing '7' from 13)::uuid AS project, "
         "  CASE WHEN g % 10 = 0 THEN overlay(md5('b1') placing '7' from 13) WHEN g % 100 = 5 THEN overlay(md5('b2') placing '7' from 13) END::uuid AS sub, "
         "  CASE WHEN g % 10 = 5 THEN overlay(md5('n10') placing '7' from 13) WHEN g % 100 = 11 THEN overlay(md5('n1') placing '7' from 13) END::uuid AS contractor "
         "FROM generate_series(1, " + inv + ") g;"
         "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
         "SELECT doc, 'invoice', 'Leistung ' || g || " + words("g", "Putz", "Estrich") +
         " || CASE WHEN g % 4 = 1 THEN ' Beton' ELSE '' END || CASE WHEN g % 100 <> 1 THEN ' Ziegel' ELSE '' END, "
         "now(), now() FROM gen;"
         "INSERT INTO invoice (id, document_id, number, status, direction, project_id, sub_project_id, contractor_id, "
         "  issue_date, due_date, deleted_at, created_at, updated_at) "
         "SELECT inv, doc, CASE WHEN g % 3 = 0 THEN 'R-' || g END, "
         "  CASE WHEN g % 3 <> 0 THEN 'open' WHEN g % 27 = 0 THEN 'canceled' WHEN g % 9 = 0 THEN 'paid' ELSE 'issued' END, "
         "  CASE WHEN contractor IS NULL THEN 'outgoing' ELSE 'incoming' END, project, sub, contractor, "
         "  CASE WHEN g % 3 = 0 THEN date '2024-07-01' + g % 365 END, "
         "  CASE WHEN g % 3 = 0 THEN date '2024-07-15' + g % 365 END, " + gone("g") + ", "
         "  timestamptz '2025-06-01 12:00Z' - make_interval(secs => g * 60), now() FROM gen;"
         "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
         "SELECT inv, 'Kunde ' || (g % 500) || CASE WHEN g % 50 = 7 THEN ' Tanne' ELSE '' END "
         "  || CASE WHEN g % 50 BETWEEN 20 AND 30 THEN ' Fichte' ELSE '' END, now(), now() FROM gen;"
         "INSERT INTO invoice_totals (invoice_id, items_total_cents, net_cents, vat_cents, gross_cents, skonto_days, "
         "  skonto_cents, payable_cents, created_at, updated_at) "
         "SELECT inv, 100000, 100000, 15000, 115000, 14, 2300, 112700, now(), now() FROM gen;"
         "INSERT INTO invoice_vat_group (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order) "
         "SELECT inv, 'S', 1000, 50000, 5000, 0 FROM gen UNION ALL "
         "SELECT inv, 'S', 2000, 50000, 10000, 1 FROM gen;"
         "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
         "SELECT md5('y' || g)::uuid, inv, 50000, date '2024-08-01', now() FROM gen WHERE g % 6 = 3;";
}

// Words whose hits sort first or last in a list's order, beside the spread
// ones of the fill: projects by number (the fill's order of g), protocols
// newest first (also g's order), the register in its own order (the issue
// date, else the creation date, newest first; then the number and the
// creation instant, newest first). 1% and 10% of each list's rows: the
// projects' "Espe" / "Erle" on the first, "Pappel" / "Weide" on the last; the
// protocols' "Mischer" / "Geruest" on the first, "Bagger" / "Schalung" on the
// last (in the document's subject); the invoices' "Sand" / "Moertel" on the
// first, "Gips" / "Kalk" on the last (in the subject).
std::string orderedWords(int companies) {
  const std::string n = std::to_string(companies);
  const std::string inv = std::to_string(companies * 18 / 10);
  auto at = [](const std::string& rank, const std::string& total, const char* first1, const char* first10,
               const char* last1, const char* last10) {
    const std::string r = rank, t = total;
    return "CASE WHEN " + r + " <= " + t + " / 100 THEN ' " + first1 + "' ELSE '' END || CASE WHEN " + r +
           " <= " + t + " / 10 THEN ' " + first10 + "' ELSE '' END || CASE WHEN " + r + " > " + t + " - " + t +
           " / 100 THEN ' " + last1 + "' ELSE '' END || CASE WHEN " + r + " > " + t + " - " + t +
           " / 10 THEN ' " + last10 + "' ELSE '' END";
  };
  return "UPDATE project p SET name = p.name || " + at("x.g", n, "Espe", "Erle", "Pappel", "Weide") +
         " FROM (SELECT id, row_number() OVER (ORDER BY number) AS g FROM project) x WHERE x.id = p.id;"
         "UPDATE document d SET subject = d.subject || " +
         at("x.g", n, "Mischer", "Geruest", "Bagger", "Schalung") +
         " FROM (SELECT document_id, row_number() OVER (ORDER BY created_at DESC, id) AS g FROM protocol) x "
         "WHERE x.document_id = d.id;"
         "UPDATE document d SET subject = d.subject || " + at("x.g", inv, "Sand", "Moertel", "Gips", "Kalk") +
         " FROM (SELECT document_id, row_number() OVER (ORDER BY COALESCE(issue_date, (created_at AT TIME ZONE "
         "'UTC')::date) DESC, number DESC NULLS FIRST, created_at DESC, id) AS g FROM invoice) x "
         "WHERE x.document_id = d.id;";
}

// What the triggers would have kept while the rows were written, run once
// each size is loaded (the loader writes with the triggers off and rebuilds
// the lists' kept totals; the default pages' checks prove them right).
constexpr std::string_view kSettle[] = {"ANALYZE"};

struct Size : frame::bench::ChainWorld {
  std::vector<std::string> issued, open;  // outgoing invoice ids by status, for the writer
  size_t next_open = 0;                   // the first open invoice no writer has issued yet
  std::map<std::string, std::string> ids;  // the named rows' ids ("C1", "P2", ...) as text
};

Size& sized(int companies) {
  static std::map<int, Size> all;
  auto [it, added] = all.try_emplace(companies);
  Size& s = it->second;
  if (!added) return s;
  const auto t0 = steady_clock::now();
  const std::string script = fill(companies) + orderedWords(companies);
  const std::string_view statements[] = {script};
  const std::string_view tables[] = {"address", "addressee", "company", "contact", "lookup_value", "project",
                                     "sub_project", "contractor", "protocol_series", "protocol", "employee",
                                     "employment_period", "time_day", "time_entry", "document", "invoice",
                                     "invoice_party", "invoice_totals", "invoice_vat_group", "invoice_payment"};
  auto loaded = dbtest::MigratedAndLoaded(statements, tables);
  if (!loaded.ok()) return s.error = loaded.error().message(), s;
  s.db = std::move(loaded->db);
  s.pool = std::move(loaded->pool);
  for (std::string_view st : kSettle) {
    if (std::string err = frame::bench::exec(*s.pool, std::string(st)); !err.empty()) return s.error = err, s;
  }
  std::fprintf(stderr, "filled %d companies (%d invoices) in %.1f s\n", companies, companies * 18 / 10,
               duration<double>(steady_clock::now() - t0).count());
  s.error = frame::bench::AttachChain(s, fixedNow, R"({"capabilities":{"projects":true,"documents":true,"invoicing":true,"timeTracking":true,"protocol":true}})");
  if (!s.error.empty()) return s;
  for (auto [status, into] : {std::pair{"issued", &s.issued}, std::pair{"open", &s.open}}) {
    auto rows = s.pool->Query(Context::Background(), std::string("SELECT id FROM invoice WHERE status = '") + status +
                                                         "' AND direction = 'outgoing' AND deleted_at IS NULL "
                                                         "ORDER BY id LIMIT 2000");
    if (!rows.ok()) return s.error = rows.error().message(), s;
    while (rows->Next()) into->emplace_back(rows->Value(0));
  }
  auto named = s.pool->Query(Context::Background(),
                             "SELECT k, v::text FROM (VALUES ('C1', " + id("c", 1) + "), ('C2', " + id("c", 2) +
                                 "), ('P1', " + id("p", 1) + "), ('P2', " + id("p", 2) + "), ('P3', " + id("p", 3) +
                                 "), ('W1', " + id("w", 1) + "), ('W3', " + id("w", 3) +
                                 "), ('SPa', " + id("b", 1) + "), ('SPb', " + id("b", 2) + "), ('C10', " + id("n", 10) +
                                 "), ('CT1', " + id("n", 1) + ")) AS t(k, v)");
  if (!named.ok()) return s.error = named.error().message(), s;
  while (named->Next()) s.ids[std::string(named->Value(0))] = std::string(named->Value(1));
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

// What a form's answer must report, counted over the filled tables: the
// total and, for invoices, the register's amount and open amount.
struct Expected {
  int64_t total = 0;
  std::optional<int64_t> amount, open;
};

// The count over the tables of what the API lists, by list; `where` narrows
// it (SQL over the list's aliases), empty for the default page.
std::string countSQL(const std::string& list, const std::string& where) {
  const std::string and_where = where.empty() ? "" : " AND (" + where + ")";
  if (list == "companies") {
    return "SELECT count(*) FROM company c JOIN addressee a ON a.id = c.addressee_id WHERE c.deleted_at IS NULL" +
           and_where;
  }
  if (list == "contacts") {
    return "SELECT count(*) FROM contact ct JOIN company co ON co.id = ct.company_id "
           "JOIN addressee a ON a.id = co.addressee_id WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL" +
           and_where;
  }
  if (list == "projects") {
    return "SELECT count(*) FROM project p LEFT JOIN lookup_value st ON st.id = p.status_id "
           "WHERE p.deleted_at IS NULL" +
           and_where;
  }
  if (list == "protocols") {
    return "SELECT count(*) FROM protocol pr JOIN protocol_series s ON s.id = pr.series_id "
           "JOIN document d ON d.id = pr.document_id WHERE pr.deleted_at IS NULL" +
           and_where;
  }
  if (list == "time_days") return "SELECT count(*) FROM time_day t WHERE t.deleted_at IS NULL" + and_where;
  if (list == "employees") return "SELECT count(*) FROM employee e WHERE e.deleted_at IS NULL" + and_where;
  // The register: the amount counts the early-payment discount in, nothing
  // of a canceled invoice; the open amount is an issued invoice's payable
  // less its payments, plus its discount once the discount's deadline (issue
  // date plus its days) lies before today.
  const std::string today = "date '" + std::string(kToday) + "'";
  return "SELECT count(*), "
         "COALESCE(sum(CASE WHEN i.status <> 'canceled' THEN t.payable_cents + greatest(t.skonto_cents, 0) "
         "  ELSE 0 END), 0), "
         "COALESCE(sum(CASE WHEN i.status = 'issued' THEN t.payable_cents "
         "  - COALESCE((SELECT sum(x.amount_cents) FROM invoice_payment x WHERE x.invoice_id = i.id), 0) "
         "  + CASE WHEN t.skonto_cents > 0 AND i.issue_date + t.skonto_days::integer < " + today +
         "    THEN t.skonto_cents ELSE 0 END ELSE 0 END), 0) "
         "FROM invoice i JOIN invoice_totals t ON t.invoice_id = i.id "
         "JOIN invoice_party ip ON ip.invoice_id = i.id JOIN document d ON d.id = i.document_id "
         "WHERE i.deleted_at IS NULL" +
         and_where;
}

Result<Expected> expected(Size& s, const std::string& list, const std::string& where) {
  auto rows = s.pool->Query(Context::Background(), countSQL(list, where));
  if (!rows.ok()) return rows.error();
  if (!rows->Next()) return Error::New("the count gave no row");
  Expected e{.total = std::atoll(std::string(rows->Value(0)).c_str())};
  if (rows->Columns() == 3) {
    e.amount = std::atoll(std::string(rows->Value(1)).c_str());
    e.open = std::atoll(std::string(rows->Value(2)).c_str());
  }
  return e;
}

// Why the answer's figures differ from the count, or empty.
std::string compare(const std::string& body, const Expected& want) {
  auto v = json::Parse(body);
  if (!v.ok()) return "the answer is no JSON: " + v.error().message();
  std::string out;
  auto check = [&](const char* key, int64_t w) {
    const std::optional<int64_t> got = v->Get(key).as_int64();
    if (!got) {
      out += std::string(" no ") + key + ";";
    } else if (*got != w) {
      out += " " + std::string(key) + " " + std::to_string(*got) + " where the tables give " + std::to_string(w) + ";";
    }
  };
  check("total", want.total);
  if (want.amount) check("amountCents", *want.amount);
  if (want.open) check("openCents", *want.open);
  return out;
}

struct Form {
  std::string name;    // the benchmark's name before the rows
  std::string list;    // countSQL's list
  int rows_per_ten;    // the list's rows per ten of the size
  bool searched;       // searched or filtered (else a default page)
  // The target and the count's condition for a size.
  std::function<std::pair<std::string, std::string>(Size&, int)> at;
  bool busy = false;
};

// The figures of every form and size measured, for the summary at the end.
struct Figures {
  double p50 = 0;
  int64_t total = 0;
};
std::map<std::string, std::map<int, Figures>>& figures() {
  static std::map<std::string, std::map<int, Figures>> all;
  return all;
}

// Runs the form's GET over the state's iterations on the size's chain; p50
// and p99 in ms, the answer's bytes and the total the tables gave. The first
// call of a form and size checks the answer's figures against the tables
// first. With `busy`, a writer beside it records a payment of a cent on an
// issued invoice and issues an open one in turns through the same chain, as
// fast as they answer: each open invoice is issued once (over all runs of the
// case), then the writer only records payments, at most one in flight. A
// refused write is counted, and the first refusal's answer printed, so that
// the load is seen to be what it claims.
void measure(benchmark::State& state, const Form& form, int size, int rows) {
  Size& s = sized(size);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const auto [target, where] = form.at(s, size);
  static std::set<std::string> checked;
  const std::string key = form.name + "/" + std::to_string(rows);
  if (checked.insert(key).second) {
    auto want = expected(s, form.list, where);
    if (!want.ok()) return state.SkipWithError(("counting " + key + ": " + want.error().message()).c_str());
    auto [status, body] = get(s, target);
    if (status != 200) {
      return state.SkipWithError((target + " answered " + std::to_string(status) + ": " + body.substr(0, 300)).c_str());
    }
    if (std::string diff = compare(body, *want); !diff.empty()) {
      return state.SkipWithError((target + ":" + diff).c_str());
    }
    figures()[form.name][rows].total = want->total;
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0}, refused{0};
  std::string first_refusal;  // the writer's alone until it is joined
  std::thread writer;
  if (form.busy) {
    writer = std::thread([&] {
      for (size_t i = 0; !stop.load(); ++i) {
        std::string w_target, body;
        if (i % 2 == 1 && s.next_open < s.open.size()) {
          w_target = "/v1/invoices/" + s.open[s.next_open++] + "/issue";
        } else if (!s.issued.empty()) {
          w_target = "/v1/invoices/" + s.issued[i / 2 % s.issued.size()] + "/payments";
          body = R"({"amountCents":1,"paidOn":"2025-06-15"})";
        } else {
          break;
        }
        auto [status, answer] = post(s, w_target, body);
        const bool ok = status / 100 == 2;
        (ok ? written : refused).fetch_add(1);
        if (!ok && first_refusal.empty()) {
          first_refusal = "POST " + w_target + " answered " + std::to_string(status) + ": " + answer.substr(0, 300);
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
  if (!first_refusal.empty()) std::fprintf(stderr, "%s: %s\n", form.name.c_str(), first_refusal.c_str());
  if (!failed.empty()) return state.SkipWithError(failed.c_str());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["total"] = static_cast<double>(figures()[form.name][rows].total);
  if (form.busy) {
    state.counters["writes"] = static_cast<double>(written.load());
    state.counters["refused"] = static_cast<double>(refused.load());
  }
  figures()[form.name][rows].p50 = percentile(ms, 0.5);
}

// A form whose target and condition do not depend on the size.
Form fixed(std::string name, std::string list, int rows_per_ten, std::string target, std::string where,
           bool busy = false) {
  return Form{.name = std::move(name),
              .list = std::move(list),
              .rows_per_ten = rows_per_ten,
              .searched = !where.empty(),
              .at = [target, where](Size&, int) { return std::pair{target, where}; },
              .busy = busy};
}

// A form whose target names a filled row (`{X}` stands for the id of the
// row named X) in the target and the condition.
Form named(std::string name, std::string list, int rows_per_ten, std::string target, std::string where) {
  return Form{.name = std::move(name),
              .list = std::move(list),
              .rows_per_ten = rows_per_ten,
              .searched = true,
              .at = [target, where](Size& s, int) {
                auto put = [&s](std::string text) {
                  for (const auto& [k, v] : s.ids) {
                    const std::string mark = "{" + k + "}";
                    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), v);
                  }
                  return text;
                };
                return std::pair{put(target), put(where)};
              }};
}

// The recorded days of the latest whole days that hold about `percent` of
// the size's days (at least one day): 82 employees record on each of them.
Form period(std::string name, int percent) {
  return Form{.name = std::move(name),
              .list = "time_days",
              .rows_per_ten = 10,
              .searched = true,
              .at = [percent](Size&, int size) {
                const int days = std::max(1, static_cast<int>(std::lround(size * percent / 100.0 / 82)));
                const year_month_day from{sys_days(year(2025) / June / 1) - std::chrono::days(days - 1)};
                char from_text[16];
                std::snprintf(from_text, sizeof from_text, "%04d-%02u-%02u", static_cast<int>(from.year()),
                              static_cast<unsigned>(from.month()), static_cast<unsigned>(from.day()));
                const std::string f(from_text), t(kLastDay);
                return std::pair{"/v1/time/days?from=" + f + "&to=" + t,
                                 "t.day BETWEEN date '" + f + "' AND date '" + t + "'"};
              }};
}

// The companies' and contacts' searches by where their hits sort
// (companyOrderWords, contactOrderWords), after the lists' own words.
std::vector<Form> partyOrderForms() {
  auto contact_q = [](const std::string& w) {
    return "ct.last_name ILIKE '%" + w + "%' OR ct.first_name ILIKE '%" + w + "%' OR a.name ILIKE '%" + w + "%'";
  };
  std::vector<Form> out;
  for (const char* w : {"Kiefer", "Espe", "Pappel", "Buche"}) {
    out.push_back(fixed(std::string("Companies?q=") + w, "companies", 10, std::string("/v1/companies?q=") + w,
                        std::string("a.name ILIKE '%") + w + "%'"));
  }
  for (const char* w : {"Hasel", "Eiche", "Erle", "Weide", "Ginster", "Holunder", "Kiefer", "Espe"}) {
    out.push_back(fixed(std::string("Contacts?q=") + w, "contacts", 10, std::string("/v1/contacts?q=") + w,
                        contact_q(w)));
  }
  return out;
}

std::vector<Form> forms() {
  const std::string issued_q = "i.status = 'issued' AND (i.number ILIKE '%Putz%' OR ip.name ILIKE '%Putz%' OR "
                               "d.subject ILIKE '%Putz%')";
  auto invoice_q = [](const std::string& w) {
    return "i.number ILIKE '%" + w + "%' OR ip.name ILIKE '%" + w + "%' OR d.subject ILIKE '%" + w + "%'";
  };
  auto project_q = [](const std::string& w) { return "p.name ILIKE '%" + w + "%' OR p.number ILIKE '%" + w + "%'"; };
  auto contact_q = [](const std::string& w) {
    return "ct.last_name ILIKE '%" + w + "%' OR ct.first_name ILIKE '%" + w + "%' OR a.name ILIKE '%" + w + "%'";
  };
  auto protocol_q = [](const std::string& w) {
    return "coalesce(pr.number, '') ILIKE '%" + w + "%' OR coalesce(d.subject, '') ILIKE '%" + w +
           "%' OR coalesce(pr.location, '') ILIKE '%" + w + "%'";
  };
  const std::string open_status = "i.status = 'issued'";
  std::vector<Form> out = {
      fixed("Companies", "companies", 10, "/v1/companies", ""),
      fixed("Companies?q=Quarz", "companies", 10, "/v1/companies?q=Quarz", "a.name ILIKE '%Quarz%'"),
      fixed("Companies?q=Zirbe", "companies", 10, "/v1/companies?q=Zirbe", "a.name ILIKE '%Zirbe%'"),
      fixed("Contacts", "contacts", 10, "/v1/contacts", ""),
      fixed("Contacts?q=Ulme", "contacts", 10, "/v1/contacts?q=Ulme", contact_q("Ulme")),
      fixed("Contacts?q=Ahorn", "contacts", 10, "/v1/contacts?q=Ahorn", contact_q("Ahorn")),
      fixed("Contacts?q=Linde", "contacts", 10, "/v1/contacts?q=Linde", contact_q("Linde")),
  };
  for (Form& f : partyOrderForms()) out.push_back(std::move(f));
  for (Form& f : std::vector<Form>{
      named("CompanyContacts:C2", "contacts", 10, "/v1/companies/{C2}/contacts", "ct.company_id = '{C2}'"),
      named("CompanyContacts:C1", "contacts", 10, "/v1/companies/{C1}/contacts", "ct.company_id = '{C1}'"),
      fixed("Projects", "projects", 10, "/v1/projects", ""),
      fixed("Projects?q=Eibe", "projects", 10, "/v1/projects?q=Eibe", project_q("Eibe")),
      fixed("Projects?q=Birke", "projects", 10, "/v1/projects?q=Birke", project_q("Birke")),
      fixed("Projects?open=true", "projects", 10, "/v1/projects?open=true", "COALESCE(st.is_open, true)"),
      fixed("Projects?open=true&q=Birke", "projects", 10, "/v1/projects?open=true&q=Birke",
            "COALESCE(st.is_open, true) AND (" + project_q("Birke") + ")"),
      fixed("Projects?q=Espe:first", "projects", 10, "/v1/projects?q=Espe", project_q("Espe")),
      fixed("Projects?q=Pappel:last", "projects", 10, "/v1/projects?q=Pappel", project_q("Pappel")),
      fixed("Projects?q=Erle:first", "projects", 10, "/v1/projects?q=Erle", project_q("Erle")),
      fixed("Projects?q=Weide:last", "projects", 10, "/v1/projects?q=Weide", project_q("Weide")),
      fixed("Protocols", "protocols", 10, "/v1/protocols", ""),
      fixed("Protocols?q=Mischer:first", "protocols", 10, "/v1/protocols?q=Mischer", protocol_q("Mischer")),
      fixed("Protocols?q=Bagger:last", "protocols", 10, "/v1/protocols?q=Bagger", protocol_q("Bagger")),
      fixed("Protocols?q=Geruest:first", "protocols", 10, "/v1/protocols?q=Geruest", protocol_q("Geruest")),
      fixed("Protocols?q=Schalung:last", "protocols", 10, "/v1/protocols?q=Schalung", protocol_q("Schalung")),
      fixed("Protocols?q=Silo", "protocols", 10, "/v1/protocols?q=Silo", protocol_q("Silo")),
      fixed("Protocols?q=Kran", "protocols", 10, "/v1/protocols?q=Kran", protocol_q("Kran")),
      named("Protocols?projectId=P2", "protocols", 10, "/v1/protocols?projectId={P2}", "s.project_id = '{P2}'"),
      named("Protocols?projectId=P1", "protocols", 10, "/v1/protocols?projectId={P1}", "s.project_id = '{P1}'"),
      fixed("TimeDays", "time_days", 10, "/v1/time/days", ""),
      period("TimeDays?from&to:1%", 1),
      period("TimeDays?from&to:10%", 10),
      named("TimeDays?employeeId=W3", "time_days", 10, "/v1/time/days?employeeId={W3}", "t.employee_id = '{W3}'"),
      named("TimeDays?employeeId=W1", "time_days", 10, "/v1/time/days?employeeId={W1}", "t.employee_id = '{W1}'"),
      fixed("Employees", "employees", 10, "/v1/employees", ""),
      fixed("Invoices", "invoices", 18, "/v1/invoices", ""),
      fixed("Invoices?q=Estrich", "invoices", 18, "/v1/invoices?q=Estrich", invoice_q("Estrich")),
      fixed("Invoices?q=Putz", "invoices", 18, "/v1/invoices?q=Putz", invoice_q("Putz")),
      fixed("Invoices?q=Sand:first", "invoices", 18, "/v1/invoices?q=Sand", invoice_q("Sand")),
      fixed("Invoices?q=Gips:last", "invoices", 18, "/v1/invoices?q=Gips", invoice_q("Gips")),
      fixed("Invoices?q=Moertel:first", "invoices", 18, "/v1/invoices?q=Moertel", invoice_q("Moertel")),
      fixed("Invoices?q=Kalk:last", "invoices", 18, "/v1/invoices?q=Kalk", invoice_q("Kalk")),
      fixed("Invoices?q=Beton", "invoices", 18, "/v1/invoices?q=Beton", invoice_q("Beton")),
      fixed("Invoices?q=Ziegel", "invoices", 18, "/v1/invoices?q=Ziegel", invoice_q("Ziegel")),
      fixed("Invoices?q=Tanne", "invoices", 18, "/v1/invoices?q=Tanne", invoice_q("Tanne")),
      fixed("Invoices?q=Fichte", "invoices", 18, "/v1/invoices?q=Fichte", invoice_q("Fichte")),
      fixed("Invoices?q=Kunde", "invoices", 18, "/v1/invoices?q=Kunde", invoice_q("Kunde")),
      fixed("Invoices?status=open", "invoices", 18, "/v1/invoices?status=open", "i.status = 'open'"),
      fixed("Invoices?status=issued", "invoices", 18, "/v1/invoices?status=issued", open_status),
      fixed("Invoices?status=paid", "invoices", 18, "/v1/invoices?status=paid", "i.status = 'paid'"),
      fixed("Invoices?status=canceled", "invoices", 18, "/v1/invoices?status=canceled", "i.status = 'canceled'"),
      fixed("Invoices?status=overdue", "invoices", 18, "/v1/invoices?status=overdue",
            open_status + " AND i.due_date < date '" + std::string(kToday) + "'"),
      fixed("Invoices?status=partlyPaid", "invoices", 18, "/v1/invoices?status=partlyPaid",
            open_status + " AND EXISTS (SELECT 1 FROM invoice_payment x WHERE x.invoice_id = i.id)"),
      fixed("Invoices?status=issued&q=Putz", "invoices", 18, "/v1/invoices?status=issued&q=Putz", issued_q),
      named("Invoices?projectId=P3", "invoices", 18, "/v1/invoices?projectId={P3}", "i.project_id = '{P3}'"),
      named("Invoices?projectId=P2", "invoices", 18, "/v1/invoices?projectId={P2}", "i.project_id = '{P2}'"),
      named("Invoices?contractorId=C1", "invoices", 18, "/v1/invoices?contractorId={CT1}",
            "i.contractor_id = '{CT1}'"),
      named("Invoices?contractorId=C10", "invoices", 18, "/v1/invoices?contractorId={C10}",
            "i.contractor_id = '{C10}'"),
      named("Invoices?subProjectId=SPb", "invoices", 18, "/v1/invoices?subProjectId={SPb}",
            "i.sub_project_id = '{SPb}'"),
      named("Invoices?subProjectId=SPa", "invoices", 18, "/v1/invoices?subProjectId={SPa}",
            "i.sub_project_id = '{SPa}'"),
      fixed("Invoices?direction=incoming", "invoices", 18, "/v1/invoices?direction=incoming",
            "i.direction = 'incoming'"),
      fixed("Invoices?direction=outgoing", "invoices", 18, "/v1/invoices?direction=outgoing",
            "i.direction = 'outgoing'"),
      // Last of each size: its writer changes the invoices.
      fixed("InvoicesBusyMorning", "invoices", 18, "/v1/invoices", "", true),
  }) {
    out.push_back(std::move(f));
  }
  return out;
}

// Prints, per form, its p50 at the smallest size and at the largest, the
// growth between them, the share it matched at the largest and whether it
// meets its goal.
void summarize(const std::vector<Form>& all, int largest) {
  std::printf("\n%-32s %8s %9s %8s %9s %8s %7s  %s\n", "form", "rows", "p50 ms", "rows", "p50 ms", "growth", "share",
              "goal");
  int met = 0, missed = 0;
  for (const Form& f : all) {
    auto it = figures().find(f.name);
    if (it == figures().end() || it->second.empty()) continue;
    const auto& [first_rows, first] = *it->second.begin();
    const auto& [last_rows, last] = *it->second.rbegin();
    const double growth = first.p50 > 0 ? last.p50 / first.p50 : 0;
    const double share = last_rows > 0 ? 100.0 * static_cast<double>(last.total) / last_rows : 0;
    char goal[96];
    if (!f.searched) {
      if (it->second.size() < 2) {
        std::snprintf(goal, sizeof goal, "growth <= 2x: not judged on one size");
      } else {
        std::snprintf(goal, sizeof goal, "%s (growth <= 2x)", growth <= 2 ? "met" : "MISSED");
        (growth <= 2 ? met : missed)++;
      }
    } else {
      const double limit = share <= 3 ? 30 : 60;
      if (largest < 100000) {
        std::snprintf(goal, sizeof goal, "p50 <= %.0f ms: not judged below 100k", limit);
      } else {
        std::snprintf(goal, sizeof goal, "%s (p50 <= %.0f ms)", last.p50 <= limit ? "met" : "MISSED", limit);
        (last.p50 <= limit ? met : missed)++;
      }
    }
    std::printf("%-32s %8d %9.2f %8d %9.2f %7.2fx %6.2f%%  %s\n", f.name.c_str(), first_rows, first.p50, last_rows,
                last.p50, growth, share, goal);
  }
  std::printf("goals met %d, missed %d\n", met, missed);
}

}  // namespace
}  // namespace daze::bench

int main(int argc, char** argv) {
  using namespace daze::bench;
  const std::vector<Form> all = forms();
  const std::vector<int> ns = sizes();
  const double seconds = envCount("DAZE_BENCH_LIST_SECONDS", 2);
  for (int n : ns) {
    for (const Form& f : all) {
      const int rows = n * f.rows_per_ten / 10;
      auto* b = benchmark::RegisterBenchmark((f.name + "/" + std::to_string(rows)).c_str(),
                                             [n, rows, &f](benchmark::State& state) { measure(state, f, n, rows); });
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (smoke()) {
        b->Iterations(5);
      } else {
        b->MinTime(seconds);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summarize(all, ns.back());
  return 0;
}
