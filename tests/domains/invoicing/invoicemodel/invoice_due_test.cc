// Tests of what an invoice with skonto is due on a day: the payable amount before
// and after the skonto period, and whether a paid sum settles it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/core/text.h"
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

}  // namespace
}  // namespace daze::invoicemodel
