// Tests of what an invoice with skonto is due on a day: the payable amount before
// and after the skonto period, and whether a paid sum settles it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/core/text.h"
#include "domains/documents/docbase/terms.h"
#include "domains/invoicing/invoicemodel/invoice_due.h"

namespace daze::invoicemodel {
namespace {

using namespace std::chrono;

TEST(Invoices, Due) {
  const year_month_day march2{year(2025), March, day(2)};
  const InvoiceDue due{.PayableCents = 9700, .SkontoCents = 300, .SkontoDays = 14, .IssueDate = march2};
  ASSERT_TRUE(due.SkontoUntil().has_value());
  EXPECT_EQ(*due.SkontoUntil(), (year_month_day{year(2025), March, day(16)}));
  EXPECT_EQ(due.On(year_month_day{year(2025), March, day(16)}), 9700);
  EXPECT_EQ(due.On(year_month_day{year(2025), March, day(17)}), 10000);
  // An instant counts by its UTC date.
  EXPECT_EQ(due.On(*ParseRFC3339("2025-03-16T23:59:59Z")), 9700);
  EXPECT_EQ(due.On(*ParseRFC3339("2025-03-17T00:30:00+01:00")), 9700);
  EXPECT_EQ(due.On(*ParseRFC3339("2025-03-17T00:00:00Z")), 10000);

  struct Case {
    int64_t paid;
    std::optional<year_month_day> last;
    bool want;
  };
  const Case cases[] = {
      {9700, year_month_day{year(2025), March, day(10)}, true},
      {9700, year_month_day{year(2025), March, day(16)}, true},
      {9700, year_month_day{year(2025), March, day(17)}, false},
      {9700, std::nullopt, false},
      {9699, year_month_day{year(2025), March, day(3)}, false},
      {10000, year_month_day{year(2025), December, day(31)}, true},
      {10000, std::nullopt, true},
      {0, year_month_day{year(2025), March, day(3)}, false},
      {-5, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(due.Settled(c.paid, c.last), c.want) << c.paid << " " << (c.last ? FormatDate(*c.last) : "-");
  }

  // No skonto or no issue date: no deadline, the payable amount always.
  for (const InvoiceDue& d : {InvoiceDue{.PayableCents = 10000, .SkontoCents = 0, .SkontoDays = 14, .IssueDate = march2},
                              InvoiceDue{.PayableCents = 10000, .SkontoCents = 300, .SkontoDays = 14}}) {
    EXPECT_FALSE(d.SkontoUntil().has_value());
    EXPECT_EQ(d.On(year_month_day{year(2030), January, day(1)}), 10000);
  }
  // Without a deadline the payable amount settles whenever it was paid,
  // as long as the day of the last payment is known.
  const InvoiceDue undated{.PayableCents = 9700, .SkontoCents = 300, .SkontoDays = 14};
  EXPECT_TRUE(undated.Settled(9700, year_month_day{year(2040), March, day(3)}));
  EXPECT_FALSE(undated.Settled(9700, std::nullopt));
  EXPECT_TRUE(undated.Settled(10000, std::nullopt));
}

// The skonto's deadline, the one reckoning of the answers, the issued
// snapshot and the printed totals: calendar days from the issue date.
TEST(Invoices, SkontoDeadline) {
  struct Case {
    year_month_day issued;
    int64_t days;
    year_month_day want;
  } cases[] = {
      {{year(2025), March, day(2)}, 14, {year(2025), March, day(16)}},
      {{year(2025), March, day(2)}, 0, {year(2025), March, day(2)}},     // zero days: the issue date
      {{year(2025), January, day(17)}, 14, {year(2025), January, day(31)}},  // on a month's end
      {{year(2025), January, day(31)}, 30, {year(2025), March, day(2)}},     // across a short February
      {{year(2024), February, day(15)}, 14, {year(2024), February, day(29)}},  // on a leap day
      {{year(2024), February, day(29)}, 1, {year(2024), March, day(1)}},
      {{year(2023), February, day(15)}, 14, {year(2023), March, day(1)}},  // no leap day that year
      {{year(2024), December, day(25)}, 7, {year(2025), January, day(1)}},  // into the next year
      {{year(2025), March, day(2)}, -2, {year(2025), February, day(28)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(year_month_day(docbase::SkontoDeadline(sys_days(c.issued), c.days)), c.want)
        << FormatDate(c.issued) << " + " << c.days;
    // The answers' deadline is the same day.
    const InvoiceDue due{.PayableCents = 9700, .SkontoCents = 300, .SkontoDays = c.days, .IssueDate = c.issued};
    EXPECT_EQ(due.SkontoUntil(), c.want) << FormatDate(c.issued) << " + " << c.days;
  }
  // A stored count beyond the bound stands for the bound, either way.
  const sys_days issued(year(2025) / March / 2);
  EXPECT_EQ(docbase::SkontoDeadline(issued, docbase::kMaxSkontoDays + 1),
            issued + days(docbase::kMaxSkontoDays));
  EXPECT_EQ(docbase::SkontoDeadline(issued, INT64_MAX), issued + days(docbase::kMaxSkontoDays));
  EXPECT_EQ(docbase::SkontoDeadline(issued, INT64_MIN), issued - days(docbase::kMaxSkontoDays));
}

// What is open of an invoice on a day, as the invoices' answers and the bank's
// matches show it.
TEST(Invoices, OpenOnADay) {
  const year_month_day march2{year(2025), March, day(2)}, deadline{year(2025), March, day(16)};
  const year_month_day after{year(2025), March, day(17)};
  const InvoiceDue due{.PayableCents = 9700, .SkontoCents = 300, .SkontoDays = 14, .IssueDate = march2};
  struct Case {
    std::string_view what;
    std::string_view status;
    int64_t paid;
    year_month_day day;
    int64_t want;
  } cases[] = {
      {"issued, paid on the deadline", "issued", 0, deadline, 9700},
      {"issued, paid the day after it", "issued", 0, after, 10000},
      {"issued, paid on the issue date", "issued", 0, march2, 9700},
      {"issued and partly paid", "issued", 4000, deadline, 5700},
      {"issued, partly paid, after the deadline", "issued", 4000, after, 6000},
      {"issued and settled with skonto", "issued", 9700, deadline, 0},
      {"issued and paid beyond the sum", "issued", 10500, after, -500},
      {"a draft: its payable amount", "open", 0, after, 9700},
      {"a draft partly paid", "open", 1000, after, 8700},
      {"cancelled", "canceled", 0, march2, 0},
      {"cancelled and partly paid", "canceled", 4000, after, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(due.OpenOn(c.status, c.paid, c.day), c.want) << c.what;
  // Without a skonto the day does not matter.
  const InvoiceDue plain{.PayableCents = 10000, .IssueDate = march2};
  EXPECT_EQ(plain.OpenOn("issued", 2500, year_month_day{year(2030), January, day(1)}), 7500);
}

}  // namespace
}  // namespace daze::invoicemodel
