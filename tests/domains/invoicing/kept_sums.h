// The register's kept sums against the named SummarizeInvoices over the same
// rows: every kind the writes keep (by direction and status, overdue and
// partly paid, by project and by a manager's projects) on each of the given
// days; and the register's kept row of each live invoice against what the
// tables give it, column by column.
//
//   EXPECT_EQ(invoicing::testing::KeptSumsDrift(ctx, db, {today}), "");
//
// A caller that checks again and again (after each write, after each fold)
// passes the same NamedSums to every call: the named statement is asked
// again only once the rows it reads have changed.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "data/dbx/dbx.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/sql/queries.h"

namespace daze::invoicing::testing {

// The named statement's answers by what was asked, with the rows they were
// read from.
struct NamedSums {
  std::string rows;
  std::map<std::string, std::string> answers;
};

// "" when they agree; else a line for each of the first filters that differ
// ("kept", then the named statement's "total amount open") and how many
// more do.
inline std::string KeptSumsDrift(const Context& ctx, dbx::DBTX& db, const std::vector<SysTime>& days,
                                 NamedSums* named = nullptr) {
  using Opt = std::optional<std::string>;
  const invoicestore::sql::Queries q(db);
  auto column = [&](const std::string& sql) {
    std::vector<std::string> values;
    auto rows = db.Query(ctx, sql);
    if (!rows.ok()) return std::vector<std::string>{"error: " + rows.error().message()};
    while (rows->Next()) values.emplace_back(rows->Value(0));
    return values;
  };
  // Every row of every table the named statement reads; the answers kept
  // from another call hold only while these are the same.
  NamedSums fresh;
  if (named == nullptr) named = &fresh;
  std::string rows;
  for (const char* table : {"invoice", "invoice_totals", "invoice_payment", "invoice_party", "document", "project"}) {
    for (const std::string& row : column(fmt::format("SELECT t::text FROM {} t ORDER BY 1", table))) {
      rows += row + "\n";
    }
  }
  if (rows != named->rows) *named = NamedSums{.rows = std::move(rows)};
  const std::vector<std::string> projects = column("SELECT id::text FROM project ORDER BY id");
  const std::vector<std::string> managers =
      column("SELECT DISTINCT manager_id::text FROM project WHERE manager_id IS NOT NULL ORDER BY 1");
  auto text = [](const auto& r) -> std::string {
    if (!r.ok()) return "error: " + r.error().message();
    return fmt::format("{} {} {}", r->Total, r->AmountCents, r->OpenCents);
  };
  std::string drift;
  int differ = 0;
  auto compare = [&](const std::string& what, const std::string& kept, const auto& ask) {
    auto [answer, inserted] = named->answers.try_emplace(what);
    if (inserted) answer->second = ask();
    if (kept != answer->second && ++differ <= 6) {
      drift += what + ": kept " + kept + ", named " + answer->second + "\n";
    }
  };
  // The rows: one for each live invoice and none else, each with the
  // invoice's columns, its totals (none without them), its paid sum and the
  // party's name and subject lower-cased.
  for (const std::string& row : column(
           "WITH tables AS ("
           "  SELECT i.id, i.direction, i.status, i.project_id, i.sub_project_id, i.contractor_id, i.issue_date,"
           "         i.due_date, i.created_at, i.number, lower(ip.name) AS name_lc, lower(d.subject) AS subject_lc,"
           "         t.payable_cents, t.skonto_cents, t.skonto_days, COALESCE(pay.cents, 0)::bigint AS paid_cents"
           "  FROM invoice i"
           "  LEFT JOIN invoice_totals t ON t.invoice_id = i.id"
           "  LEFT JOIN invoice_party ip ON ip.invoice_id = i.id"
           "  LEFT JOIN document d ON d.id = i.document_id"
           "  LEFT JOIN (SELECT invoice_id, sum(amount_cents) AS cents FROM invoice_payment GROUP BY invoice_id) pay"
           "    ON pay.invoice_id = i.id"
           "  WHERE i.deleted_at IS NULL),"
           " kept AS ("
           "  SELECT invoice_id, direction, status, project_id, sub_project_id, contractor_id, issue_date, due_date,"
           "         created_at, number, name_lc, subject_lc, payable_cents, skonto_cents, skonto_days, paid_cents"
           "  FROM invoice_register_row)"
           " SELECT 'row: kept ' || COALESCE(k::text, 'none') || ', tables ' || COALESCE(t::text, 'none')"
           " FROM (SELECT * FROM kept EXCEPT ALL SELECT * FROM tables) k"
           " FULL JOIN (SELECT * FROM tables EXCEPT ALL SELECT * FROM kept) t ON t.id = k.invoice_id"
           " ORDER BY 1")) {
    if (++differ <= 6) drift += row + "\n";
  }
  for (SysTime today : days) {
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(today)};
    const std::string day = fmt::format("{}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    for (const Opt& direction : {Opt(), Opt("outgoing"), Opt("incoming")}) {
      for (const Opt& status :
           {Opt(), Opt("open"), Opt("issued"), Opt("paid"), Opt("canceled"), Opt("overdue"), Opt("partlyPaid")}) {
        const std::string what = fmt::format("{} direction {} status {}", day, direction.value_or("-"),
                                             status.value_or("-"));
        compare(what, text(invoicestore::sumKeptInvoices(ctx, db, today, direction, status)),
                [&] {
                  return text(q.SummarizeInvoices(
                      ctx, {.Today = today, .ViewerSeesAll = true, .Direction = direction, .Status = status}));
                });
        for (const std::string& project : projects) {
          compare(what + " project " + project,
                  text(q.SumKeptInvoiceRegisterOfProjects(
                      ctx, {.Today = today, .ViewerSeesAll = true, .Direction = direction, .ProjectID = project,
                            .Status = status})),
                  [&] {
                    return text(q.SummarizeInvoices(ctx, {.Today = today,
                                                          .ViewerSeesAll = true,
                                                          .Direction = direction,
                                                          .ProjectID = project,
                                                          .Status = status}));
                  });
        }
        for (const std::string& manager : managers) {
          compare(what + " manager " + manager,
                  text(q.SumKeptInvoiceRegisterOfProjects(ctx, {.Today = today,
                                                                .ViewerSeesAll = false,
                                                                .ViewerEmployeeID = manager,
                                                                .Direction = direction,
                                                                .Status = status})),
                  [&] {
                    return text(q.SummarizeInvoices(ctx, {.Today = today,
                                                          .ViewerSeesAll = false,
                                                          .ViewerEmployeeID = manager,
                                                          .Direction = direction,
                                                          .Status = status}));
                  });
        }
      }
    }
  }
  if (differ > 6) drift += fmt::format("and {} more\n", differ - 6);
  return drift;
}

}  // namespace daze::invoicing::testing
