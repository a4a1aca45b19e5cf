// The register's pages and sums as the service answers them (the kept sums,
// or the statements by the index paths) against the named statements
// ListInvoices and SummarizeInvoices, over every filter and the
// combinations of them, for a viewer who sees all and for project managers,
// on the day before, on and after the day invoices fall due: soft-deleted
// invoices, invoices moved between projects, partly paid, canceled and paid
// ones, discounts whose deadline passes, both directions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "data/dbx/tx.h"
#include "data/tally/tally.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/sql/catalog.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::invoicestore {
namespace {

using namespace std::chrono;
using Opt = std::optional<std::string>;

const Context kCtx = Context::Background();

// Three projects (p1 and p2 managed by w1, p3 by w2), a sub-project and a
// contractor of p1; 60 invoices of both directions spread over them with
// every status, due dates from 2025-06-08 to 2025-06-12 (the days the test
// looks at: 06-09 to 06-11), discounts whose deadline falls on those days,
// payments on some, and parties and
// subjects the search finds. Written with the triggers on, as writers do.
constexpr std::string_view kFill =
    "INSERT INTO contact (id, last_name, created_at, updated_at) "
    "SELECT md5('m' || i)::uuid, 'M ' || i, now(), now() FROM generate_series(1, 3) i;"
    "INSERT INTO employee (id, contact_id, created_at, updated_at) "
    "SELECT md5('w' || i)::uuid, md5('m' || i)::uuid, now(), now() FROM generate_series(1, 3) i;"
    "INSERT INTO project (id, number, name, manager_id, created_at, updated_at) VALUES "
    "  (md5('p1')::uuid, 'P-1', 'Eins', md5('w1')::uuid, now(), now()),"
    "  (md5('p2')::uuid, 'P-2', 'Zwei', md5('w1')::uuid, now(), now()),"
    "  (md5('p3')::uuid, 'P-3', 'Drei', md5('w2')::uuid, now(), now());"
    "INSERT INTO sub_project (id, project_id, sub_no, name, created_at, updated_at) "
    "VALUES (md5('s1')::uuid, md5('p1')::uuid, 1, 'Keller', now(), now());"
    "INSERT INTO contractor (id, project_id, name, created_at, updated_at) "
    "VALUES (md5('k1')::uuid, md5('p1')::uuid, 'Maurer', now(), now());"
    "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
    "SELECT md5('d' || g)::uuid, 'invoice', (ARRAY['Rohbau', 'Dach', 'Fenster'])[1 + g % 3] || ' ' || g, now(), now() "
    "FROM generate_series(1, 60) g;"
    "INSERT INTO invoice (id, document_id, number, status, direction, project_id, sub_project_id, contractor_id, "
    "  issue_date, due_date, created_at, updated_at) "
    "SELECT md5('i' || g)::uuid, md5('d' || g)::uuid, CASE WHEN g % 5 <> 0 THEN 'R-' || g END, "
    "  (ARRAY['issued', 'issued', 'open', 'issued', 'canceled', 'paid'])[1 + g % 6], "
    "  CASE WHEN g % 7 = 0 THEN 'incoming' ELSE 'outgoing' END, "
    "  (ARRAY[md5('p1')::uuid, md5('p2')::uuid, md5('p3')::uuid])[1 + g % 3], "
    "  CASE WHEN g % 3 = 0 AND g % 2 = 0 THEN md5('s1')::uuid END, "
    "  CASE WHEN g % 3 = 0 AND g % 4 = 0 THEN md5('k1')::uuid END, "
    "  CASE WHEN g % 6 <> 2 THEN date '2025-05-20' + g % 9 END, "
    "  CASE WHEN g % 6 <> 2 AND g % 11 <> 0 THEN date '2025-06-08' + g % 5 END, "
    "  timestamptz '2025-06-01 12:00Z' - make_interval(secs => (g % 17) * 3600), now() "
    "FROM generate_series(1, 60) g;"
    "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
    "SELECT md5('i' || g)::uuid, 'Kunde ' || (g % 13), now(), now() FROM generate_series(1, 60) g WHERE g % 10 <> 9;"
    "INSERT INTO invoice_totals (invoice_id, net_cents, skonto_days, skonto_cents, payable_cents, created_at, "
    "  updated_at) "
    "SELECT md5('i' || g)::uuid, 10000, 14 + g % 8, CASE WHEN g % 4 = 0 THEN 0 ELSE 200 + g END, 11700 + g, "
    "  now(), now() FROM generate_series(1, 60) g WHERE g % 12 <> 5;"
    "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
    "SELECT md5('y' || g)::uuid, md5('i' || g)::uuid, 1000 + g, date '2025-06-05', now() "
    "FROM generate_series(1, 60) g WHERE g % 4 = 1;";

// The writes after the fold: moved, soft-deleted, canceled, paid, edited,
// and a project soft-deleted.
constexpr std::string_view kChanges =
    "UPDATE invoice SET project_id = md5('p3')::uuid, sub_project_id = NULL, contractor_id = NULL "
    "WHERE id IN (md5('i1')::uuid, md5('i12')::uuid, md5('i24')::uuid);"
    "UPDATE invoice SET deleted_at = now() WHERE id IN (md5('i7')::uuid, md5('i13')::uuid);"
    "UPDATE invoice SET status = 'canceled' WHERE id = md5('i25')::uuid;"
    "UPDATE invoice SET due_date = date '2025-06-10' WHERE id = md5('i31')::uuid;"
    "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
    "VALUES (md5('y99')::uuid, md5('i3')::uuid, 700, date '2025-06-07', now());"
    "UPDATE invoice_payment SET invoice_id = md5('i4')::uuid WHERE id = md5('y9')::uuid;"
    // Payments on the sub-project's and the contractor's invoices: two
    // issued ones partly paid, and one paid, whose payment no longer counts.
    "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) VALUES "
    "  (md5('y98')::uuid, md5('i36')::uuid, 900, date '2025-06-06', now()),"
    "  (md5('y97')::uuid, md5('i18')::uuid, 400, date '2025-06-06', now()),"
    "  (md5('y96')::uuid, md5('i30')::uuid, 11730, date '2025-06-06', now());"
    "UPDATE invoice SET status = 'paid' WHERE id = md5('i30')::uuid;"
    "UPDATE invoice_totals SET skonto_cents = 500, skonto_days = 20 WHERE invoice_id = md5('i10')::uuid;"
    "DELETE FROM invoice WHERE id = md5('i57')::uuid;"
    // A manager's project soft-deleted: its invoices leave his register.
    "INSERT INTO project (id, number, name, manager_id, created_at, updated_at) "
    "VALUES (md5('p4')::uuid, 'P-4', 'Vier', md5('w1')::uuid, now(), now());"
    "UPDATE invoice SET project_id = md5('p4')::uuid WHERE id IN (md5('i2')::uuid, md5('i3')::uuid);"
    "UPDATE project SET deleted_at = now() WHERE id = md5('p4')::uuid;";

SysTime gToday;
SysTime testClock() { return gToday; }

class RegisterForms : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fresh = dbtest::MigratedWithPool();
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    db_ = std::move(*fresh);
    exec(kFill);
    ASSERT_TRUE(tally::Fold(kCtx, *db_.pool).ok());
    exec(kChanges);
    for (const char* who : {"w1", "w2", "w3"}) {
      auto rows = db_.pool->Query(kCtx, fmt::format("SELECT md5('{}')::uuid::text", who));
      ASSERT_TRUE(rows.ok() && rows->Next());
      employees_.emplace_back(rows->Value(0));
    }
    for (const char* p : {"p1", "p2", "p3", "s1", "k1"}) {
      auto rows = db_.pool->Query(kCtx, fmt::format("SELECT md5('{}')::uuid::text", p));
      ASSERT_TRUE(rows.ok() && rows->Next());
      ids_.emplace_back(rows->Value(0));
    }
  }
  void TearDown() override { SetClock(nullptr); }

  void exec(std::string_view script) {
    Error e = dbx::InTx(kCtx, *db_.pool, {.name = "register.test"},
                        [&](dbx::Tx& tx) -> Error { return tx.ExecScript(kCtx, script); });
    ASSERT_FALSE(e) << e.message();
  }

  // "" when the service's page and sums for p equal the named statements'.
  std::string Compare(const InvoiceListParams& p, SysTime today) {
    const sql::Queries q(*db_.pool);
    const std::string what = fmt::format(
        "sees all {} viewer {} direction {} status {} project {} sub {} contractor {} q {} limit {} offset {}",
        p.SeesAll, p.ViewerEmployeeID, p.Direction.value_or("-"), p.Status.value_or("-"), p.ProjectID.value_or("-"),
        p.SubProjectID.value_or("-"), p.ContractorID.value_or("-"), p.Q.value_or("-"), p.Limit, p.Offset);
    const Opt pattern = p.Q ? Opt("%" + *p.Q + "%") : Opt();
    auto named = q.ListInvoices(kCtx, {.Limit = p.Limit,
                                       .Offset = p.Offset,
                                       .ViewerSeesAll = p.SeesAll,
                                       .ViewerEmployeeID = p.ViewerEmployeeID,
                                       .Direction = p.Direction,
                                       .ContractorID = p.ContractorID,
                                       .ProjectID = p.ProjectID,
                                       .SubProjectID = p.SubProjectID,
                                       .Status = p.Status,
                                       .Today = today,
                                       .Q = pattern});
    if (!named.ok()) return what + ": ListInvoices: " + named.error().message();
    InvoicePageRead page = listInvoicePage(kCtx, q, p, today);
    if (page.Statement) return what + ": page: " + page.Statement.message();
    if (!page.Records.ok()) return what + ": page: " + page.Records.error().message();
    std::string want_ids, got_ids;
    for (const auto& v : *named) want_ids += v.ID.substr(0, 6) + " ";
    for (const auto& r : *page.Records) got_ids += r.Invoice.ID.substr(0, 6) + " ";
    if (want_ids != got_ids) return what + ": page " + got_ids + "want " + want_ids;
    // A search's page on both sides of the bound of its hits: gathered and
    // sorted, or read along the order.
    if (pattern) {
      for (int64_t bound : {0, 1, 5}) {
        InvoicePageRead other = listInvoicePage(kCtx, q, p, today, bound);
        if (other.Statement) return what + ": page within " + std::to_string(bound) + ": " + other.Statement.message();
        if (!other.Records.ok()) return what + ": page: " + other.Records.error().message();
        std::string ids;
        for (const auto& r : *other.Records) ids += r.Invoice.ID.substr(0, 6) + " ";
        if (ids != want_ids) return what + ": page within " + std::to_string(bound) + " " + ids + "want " + want_ids;
      }
    }
    auto sums = q.SummarizeInvoices(kCtx, {.Today = today,
                                           .ViewerSeesAll = p.SeesAll,
                                           .ViewerEmployeeID = p.ViewerEmployeeID,
                                           .Direction = p.Direction,
                                           .ContractorID = p.ContractorID,
                                           .ProjectID = p.ProjectID,
                                           .SubProjectID = p.SubProjectID,
                                           .Status = p.Status,
                                           .Q = pattern});
    if (!sums.ok()) return what + ": SummarizeInvoices: " + sums.error().message();
    const std::string want = fmt::format("{} {} {}", sums->Total, sums->AmountCents, sums->OpenCents);
    // A page that holds every row holds those the sums count: the pages'
    // rules and the sums' are the same.
    if (p.Offset == 0 && std::ssize(*named) < p.Limit && std::ssize(*named) != sums->Total) {
      return what + fmt::format(": {} rows on the whole page, the sums count {}", named->size(), sums->Total);
    }
    auto answered = summarizeInvoices(kCtx, q, p, today);
    if (!answered.ok()) return what + ": sums: " + answered.error().message();
    const std::string got = fmt::format("{} {} {}", answered->Total, answered->AmountCents, answered->OpenCents);
    if (got != want) return what + ": sums " + got + ", want " + want;
    // The counted form too, where the service answers with the kept sums.
    auto counted = q.SumInvoiceRegister(kCtx, registerArgs(sql::SumInvoiceRegisterParams{}, p, today));
    if (!counted.ok()) return what + ": SumInvoiceRegister: " + counted.error().message();
    const std::string c = fmt::format("{} {} {}", counted->Total, counted->AmountCents, counted->OpenCents);
    if (c != want) return what + ": counted sums " + c + ", want " + want;
    return "";
  }

  dbtest::PooledDatabase db_;
  std::vector<std::string> employees_;  // w1, w2, w3 (who manages nothing)
  std::vector<std::string> ids_;        // p1, p2, p3, s1, k1
};

// The register's filters: every parameter of the named ListInvoices but the
// viewer's, the page's window and the day, which the test walks itself; the
// other forms take the same.
std::vector<std::string> registerFilterParams(std::string_view statement) {
  std::vector<std::string> out;
  for (const auto& s : sql::CatalogStatements()) {
    if (s.name != statement) continue;
    for (const auto& f : s.params) {
      if (f.name != "Limit" && f.name != "Offset" && f.name != "ViewerSeesAll" && f.name != "ViewerEmployeeID" &&
          f.name != "Today") {
        out.emplace_back(f.name);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RegisterForms, EveryFilterAnswersAsTheNamedStatements) {
  using Filters = std::map<std::string, Opt>;
  // Each filter parameter: the field of the register's parameters it comes
  // from, and the values the test gives it besides none (each alone, and in
  // the combinations below). A parameter of the register missing here fails
  // the test.
  struct Values {
    Opt InvoiceListParams::*field;
    std::vector<Opt> values;
  };
  const std::map<std::string, Values> values = {
      {"Direction", {&InvoiceListParams::Direction, {"outgoing", "incoming"}}},
      {"ProjectID", {&InvoiceListParams::ProjectID, {ids_[0], ids_[2], "not-an-id"}}},
      {"SubProjectID", {&InvoiceListParams::SubProjectID, {ids_[3]}}},
      {"ContractorID", {&InvoiceListParams::ContractorID, {ids_[4], "not-an-id"}}},
      {"Status",
       {&InvoiceListParams::Status, {"open", "issued", "canceled", "paid", "overdue", "partlyPaid", "unknown"}}},
      // Besides plain words, patterns that the three fields' text would
      // hold across two of them (a number's end, a party's name): no field
      // holds them.
      {"Q", {&InvoiceListParams::Q, {"kunde 1", "R-2", "DACH", "%", "e", "nichts", "2%kunde", "1_ku"}}},
  };
  const std::vector<std::string> params = registerFilterParams("ListInvoices");
  std::vector<std::string> covered;
  for (const auto& [name, v] : values) covered.push_back(name);
  ASSERT_EQ(params, covered) << "the register's filters and the values this test gives them";
  for (std::string_view form : {"ListInvoiceRegisterPage", "SummarizeInvoices", "SumInvoiceRegister"}) {
    EXPECT_EQ(registerFilterParams(form), params) << form;
  }
  // Every value of every filter alone, then combinations of them; each
  // with every status (the status's own values, and none).
  std::vector<Filters> filters = {{}};
  for (const auto& [name, v] : values) {
    if (name == "Status") continue;
    for (const Opt& value : v.values) filters.push_back({{name, value}});
  }
  for (const Filters& f : std::vector<Filters>{
           {{"ProjectID", ids_[0]}, {"SubProjectID", ids_[3]}},
           {{"Direction", "outgoing"}, {"ContractorID", ids_[4]}},
           {{"Direction", "incoming"}, {"SubProjectID", ids_[3]}},
           {{"SubProjectID", ids_[3]}, {"ContractorID", ids_[4]}},
           {{"ProjectID", ids_[1]}, {"ContractorID", ids_[4]}},
           {{"SubProjectID", ids_[3]}, {"Q", "kunde"}},
           {{"ContractorID", ids_[4]}, {"Q", "r-"}},
           {{"Direction", "outgoing"}, {"ProjectID", ids_[1]}, {"Q", "kunde"}},
           {{"Direction", "incoming"}, {"ProjectID", ids_[2]}, {"Q", "r-"}},
       }) {
    filters.push_back(f);
  }
  std::vector<Opt> statuses = {Opt()};
  for (const Opt& s : values.at("Status").values) statuses.push_back(s);
  struct Viewer {
    bool all;
    std::string id;
  };
  const Viewer viewers[] = {{true, ""}, {false, employees_[0]}, {false, employees_[1]}, {false, employees_[2]}};
  size_t compared = 0;
  // The day before the last invoices fall due, the day they do, the day
  // after: an invoice due on a day is overdue from the next, and its
  // discount counts once its deadline lies before the day.
  for (int day = 9; day <= 11; ++day) {
    gToday = SysTime(sys_days(year(2025) / June / day) + hours(15));
    SetClock(testClock);
    const SysTime today = InvoiceService::RegisterToday();
    for (const Viewer& v : viewers) {
      for (const Opt& status : statuses) {
        for (const Filters& f : filters) {
          for (auto [limit, offset] : {std::pair{100, 0}, std::pair{3, 2}}) {
            InvoiceListParams p{.Limit = limit, .Offset = offset, .SeesAll = v.all, .ViewerEmployeeID = v.id};
            p.Status = status;
            for (const auto& [name, value] : f) p.*(values.at(name).field) = value;
            const std::string diff = Compare(p, today);
            EXPECT_EQ(diff, "") << "2025-06-" << day;
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 3 * 4 * statuses.size() * filters.size() * 2);
}

// The kept sums answer only a register narrowed by the filters each kept form
// declares: every filter of the register's map (the one that fills the
// statements' parameters) is given in the situation of each kept form, and
// the sums must be the named statement's, whichever form answers. A filter
// added to the map needs a value here, and a kept form that declares a
// filter it does not apply answers the sums of more than the filter leaves.
TEST_F(RegisterForms, TheKeptSumsAnswerOnlyTheFiltersTheyDeclare) {
  // The map's filters are the statements' parameters.
  std::vector<std::string> mapped;
  forEachRegisterFilter(InvoiceListParams{}, [&](RegisterFilter f, bool, const auto&) {
    if (f != RegisterFilter::Viewer) mapped.emplace_back(registerFilterName(f));
  });
  std::sort(mapped.begin(), mapped.end());
  for (std::string_view form : {"ListInvoiceRegisterPage", "SumInvoiceRegister", "ListInvoices", "SummarizeInvoices"}) {
    EXPECT_EQ(registerFilterParams(form), mapped) << form;
  }
  // A value of each filter that narrows the register, given on top of a
  // kept form's own filters.
  const std::map<std::string_view, std::function<void(InvoiceListParams&)>> narrow = {
      {"Viewer",
       [&](InvoiceListParams& p) {
         p.SeesAll = false;
         p.ViewerEmployeeID = employees_[0];
       }},
      {"Direction", [](InvoiceListParams& p) { p.Direction = "incoming"; }},
      {"ContractorID", [&](InvoiceListParams& p) { p.ContractorID = ids_[4]; }},
      {"ProjectID", [&](InvoiceListParams& p) { p.ProjectID = ids_[0]; }},
      {"SubProjectID", [&](InvoiceListParams& p) { p.SubProjectID = ids_[3]; }},
      {"Status", [](InvoiceListParams& p) { p.Status = "partlyPaid"; }},
      {"Q", [](InvoiceListParams& p) { p.Q = "kunde 1"; }},
  };
  // Each kept form's situation: what it answers with its own filters alone.
  const std::map<std::string_view, InvoiceListParams> situations = {
      {"kept", {.Direction = "outgoing", .Status = "issued", .SeesAll = true}},
      {"kept by project",
       {.ProjectID = ids_[1], .Status = "issued", .SeesAll = false, .ViewerEmployeeID = employees_[0]}},
  };
  gToday = SysTime(sys_days(year(2025) / June / 10) + hours(15));
  SetClock(testClock);
  const SysTime today = InvoiceService::RegisterToday();
  ASSERT_EQ(keptRegisterForms().size(), situations.size());
  for (const KeptRegisterForm& form : keptRegisterForms()) {
    ASSERT_TRUE(situations.contains(form.name)) << form.name;
    const InvoiceListParams& base = situations.at(form.name);
    EXPECT_EQ(keptRegisterFormFor(givenRegisterFilters(base)), &form) << form.name;
    EXPECT_EQ(Compare(base, today), "") << form.name;
    for (size_t i = 0; i < kRegisterFilterCount; ++i) {
      const auto f = static_cast<RegisterFilter>(i);
      const std::string_view name = registerFilterName(f);
      auto it = narrow.find(name);
      if (it == narrow.end()) {
        ADD_FAILURE() << "the register's filter " << name << " has no value in this test";
        continue;
      }
      InvoiceListParams p = base;
      it->second(p);
      p.Limit = 100;
      ASSERT_TRUE(givenRegisterFilters(p).test(i)) << name;
      // A filter the form does not declare leaves it.
      if (!form.covers.test(i)) {
        EXPECT_NE(keptRegisterFormFor(givenRegisterFilters(p)), &form) << form.name << " " << name;
      }
      EXPECT_EQ(Compare(p, today), "") << form.name << " with " << name;
    }
  }
}

// An invoice that falls due moves into the overdue sums by the clock alone:
// no write happens between the days, and the kept sums follow the counted
// ones day by day.
TEST_F(RegisterForms, AnInvoiceFallsDueByTheClockAlone) {
  const sql::Queries q(*db_.pool);
  std::vector<int64_t> totals;
  for (int day = 8; day <= 14; ++day) {
    const SysTime today = SysTime(sys_days(year(2025) / June / day));
    const InvoiceListParams p{.Status = "overdue", .SeesAll = true};
    auto kept = summarizeInvoices(kCtx, q, p, today);
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    auto named = q.SummarizeInvoices(kCtx, {.Today = today, .ViewerSeesAll = true, .Status = "overdue"});
    ASSERT_TRUE(named.ok()) << named.error().message();
    EXPECT_EQ(fmt::format("{} {} {}", kept->Total, kept->AmountCents, kept->OpenCents),
              fmt::format("{} {} {}", named->Total, named->AmountCents, named->OpenCents))
        << "2025-06-" << day;
    totals.push_back(kept->Total);
  }
  // Due dates run from 06-08 to 06-12: none is overdue on 06-08, all from
  // 06-13 on, more on each day between.
  EXPECT_EQ(totals.front(), 0);
  for (size_t i = 1; i < 5; ++i) EXPECT_LT(totals[i], totals[i + 1]) << i;
  EXPECT_EQ(totals[5], totals[6]);
}

}  // namespace
}  // namespace daze::invoicestore
