// Tests of invoice totals: the default and explicit cascades, skonto on partial
// totals, overflow refused, discounts apportioned, cascades that would compute wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/errors/errors.h"
#include "domains/invoicing/invoicemodel/totals.h"

namespace daze::invoicemodel {
namespace {

using ::testing::ElementsAre;

// An item without a category takes it from its rate when the totals are computed: the wanted tax
// groups below read "S" for the rates 1000 and 2000 and "Z" for rate 0. Rates are basis points, so
// 2000 is 20 %.
TotalsItem Item(int64_t cents, int64_t bp, std::string cat = "", bool subtotal = false) {
  return TotalsItem{.AmountCents = cents, .VatBp = bp, .TaxCategory = std::move(cat), .IsSubtotal = subtotal};
}
// A percent step needs a base to take its rate from, so the helper asks for one; Absolute leaves
// it unset, because its amount is given in cents.
Adjustment Percent(std::string kind, int64_t bp, std::string base) {
  return Adjustment{.Kind = std::move(kind), .Mode = "percent", .RateBp = bp, .BaseRef = std::move(base)};
}
Adjustment Absolute(std::string kind, int64_t cents) {
  return Adjustment{.Kind = std::move(kind), .Mode = "absolute", .AmountCents = cents};
}
Adjustment Vat() { return Adjustment{.Kind = "vat"}; }

TEST(Totals, DefaultCascade) {
  struct Case {
    const char* name;
    std::vector<TotalsItem> items;
    int64_t discount_bp, skonto_bp;
    DocumentTotals want;
  };
  // First case by hand: 300 bp of 15000 is 450, split 150 and 300 over the groups of 5000 and
  // 10000, which leaves 4850 and 9700. VAT is 485 + 1940 = 2425 and gross 16975. Skonto of 200 bp
  // is 339.5, rounded to 340, so 16635 is payable. The wanted groups stand in order of rate, then
  // category, and the comparison depends on that order.
  const Case cases[] = {
      {"two rates with discount and skonto",
       {Item(10000, 2000), Item(5000, 1000)},
       300,
       200,
       {.LineExtensionCents = 15000,
        .AllowanceTotalCents = 450,
        .TaxExclusiveCents = 14550,
        .VatCents = 2425,
        .TaxInclusiveCents = 16975,
        .SkontoCents = 340,
        .PayableCents = 16635,
        .Taxes = {{"S", 1000, 4850, 485}, {"S", 2000, 9700, 1940}}}},
      // Shares 100/99/0 truncated; the cent left goes to the largest
      // remainder, the rate-1000 group.
      {"discount spread by largest remainder",
       {Item(1001, 2000), Item(1000, 1000), Item(1, 0)},
       1000,
       0,
       {.LineExtensionCents = 2002,
        .AllowanceTotalCents = 200,
        .TaxExclusiveCents = 1802,
        .VatCents = 270,
        .TaxInclusiveCents = 2072,
        .PayableCents = 2072,
        .Taxes = {{"Z", 0, 1, 0}, {"S", 1000, 900, 90}, {"S", 2000, 901, 180}}}},
      {"two categories at one rate, AE first; subtotal item ignored",
       {Item(1000, 2000, "S"), Item(500, 2000, "AE"), Item(99999, 2000, "", true)},
       0,
       0,
       {.LineExtensionCents = 1500,
        .TaxExclusiveCents = 1500,
        .VatCents = 300,
        .TaxInclusiveCents = 1800,
        .PayableCents = 1800,
        .Taxes = {{"AE", 2000, 500, 100}, {"S", 2000, 1000, 200}}}},
      {"a group adding up to 0 is left out",
       {Item(1000, 1000), Item(-1000, 1000), Item(500, 2000)},
       0,
       0,
       {.LineExtensionCents = 500,
        .TaxExclusiveCents = 500,
        .VatCents = 100,
        .TaxInclusiveCents = 600,
        .PayableCents = 600,
        .Taxes = {{"S", 2000, 500, 100}}}},
      {"no items", {}, 300, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DocumentTotals> got = ComputeDocumentTotals(c.items, c.discount_bp, c.skonto_bp);
    // The assertion has to come before the dereference: a refused computation holds an error and
    // no totals. It also ends the test, so the cases after a refused one do not run.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Totals, ExplicitCascades) {
  struct Case {
    const char* name;
    std::vector<TotalsItem> items;
    std::vector<Adjustment> steps;
    DocumentTotals want;
  };
  // First case: 100000 less 5 % is 95000, with 19000 VAT 114000 gross. Retention takes 5 % of
  // gross, 5700, and the payment 50000, leaving 58300; skonto on "running" is 2 % of that, 1166,
  // so 57134 is payable. The third case has an item total of 0, which gives no proportion to split
  // by, so the whole discount of 100 falls on the first group: 1000 becomes 900. In the last, both
  // skonto steps take 100 from gross; on "running" the second would be 99.
  const Case cases[] = {
      {"discount, vat, retention, payment, skonto",
       {Item(100000, 2000)},
       {Percent("discount", 500, "items"), Vat(), Percent("retention", 500, "gross"), Absolute("payment", 50000),
        Percent("skonto", 200, "running")},
       {.LineExtensionCents = 100000,
        .AllowanceTotalCents = 5000,
        .TaxExclusiveCents = 95000,
        .VatCents = 19000,
        .TaxInclusiveCents = 114000,
        .SkontoCents = 1166,
        .PayableCents = 57134,
        .Taxes = {{"S", 2000, 95000, 19000}}}},
      {"a discount after vat lowers only payable",
       {Item(10000, 2000)},
       {Vat(), Absolute("discount", 1000), Adjustment{.Kind = "subtotal"}, Absolute("surcharge", 300)},
       {.LineExtensionCents = 10000,
        .TaxExclusiveCents = 10000,
        .VatCents = 2000,
        .TaxInclusiveCents = 12000,
        .PayableCents = 11300,
        .Taxes = {{"S", 2000, 10000, 2000}}}},
      {"item total 0 with a pre-vat discount: the lowest rate's base goes negative",
       {Item(1000, 1000), Item(-1000, 2000)},
       {Absolute("discount", 100), Vat()},
       {.AllowanceTotalCents = 100,
        .TaxExclusiveCents = -100,
        .VatCents = -110,
        .TaxInclusiveCents = -210,
        .PayableCents = -210,
        .Taxes = {{"S", 1000, 900, 90}, {"S", 2000, -1000, -200}}}},
      {"two skonto steps add up",
       {Item(10000, 0)},
       {Vat(), Percent("skonto", 100, "gross"), Percent("skonto", 100, "gross")},
       {.LineExtensionCents = 10000,
        .TaxExclusiveCents = 10000,
        .TaxInclusiveCents = 10000,
        .SkontoCents = 200,
        .PayableCents = 9800,
        .Taxes = {{"Z", 0, 10000, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DocumentTotals> got = EvaluateCascade(c.items, c.steps);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Totals, PartialTotalsTakeSkontoOnWhatIsBilledNow) {
  // Scope: 25000 gross (20833 net at 2000 gives 4167 VAT); prior billed 10000 gross.
  const TotalsItem items[] = {Item(20833, 2000)};
  // Earlier bills come as net and VAT per group: 8000 + 364 = 8364 net and 1600 + 36 = 1636 VAT,
  // together 10000 gross. One group has a rate that no item here has, and it counts all the same.
  const VatGroup prior[] = {{"S", 2000, 8000, 1600}, {"S", 1000, 364, 36}};
  Result<DocumentTotals> got = ComputePartialTotals(items, 0, 200, prior);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->TaxInclusiveCents, 25000);
  EXPECT_EQ(got->PriorNetCents, 8364);
  EXPECT_EQ(got->PriorVatCents, 1636);
  EXPECT_EQ(got->PriorGrossCents, 10000);
  // Skonto is 2 % of what remains after the earlier bills, 25000 - 10000 = 15000, so 300 and not
  // 500; payable is 15000 - 300 = 14700.
  EXPECT_EQ(got->SkontoCents, 300);
  EXPECT_EQ(got->PayableCents, 14700);
  // The tax groups keep the full scope: the earlier bills lower the payable amount but not the
  // bases listed here.
  EXPECT_THAT(got->Taxes, ElementsAre(VatGroup{"S", 2000, 20833, 4167}));
}

TEST(Totals, OverflowIsRefusedNotWrapped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    std::vector<TotalsItem> items;
    std::vector<Adjustment> steps;
  };
  // Every case leaves the 64-bit range at a different step. In the last, the groups add up to 1,
  // so the first one's share would be (kMax / 2) times (kMax / 2) divided by 1, though the
  // discount and both sums fit by themselves.
  const Case cases[] = {
      {"item sum", {Item(kMax, 0), Item(1, 0)}, {Vat()}},
      {"VAT on top of a huge base", {Item(kMax - 10, 2000)}, {Vat()}},
      {"surcharge after vat", {Item(kMax - 10, 0)}, {Vat(), Absolute("surcharge", 100)}},
      {"payment below the range", {Item(std::numeric_limits<int64_t>::min() + 5, 0)}, {Vat(), Absolute("payment", 10)}},
      {"percent step above 100 % of a huge amount", {Item(kMax / 2, 0)}, {Percent("surcharge", 30000, "items"), Vat()}},
      // Mixed signs make one group's proportional share exceed the discount.
      {"discount share beyond 64 bits", {Item(kMax / 2, 1000), Item(-(kMax / 2) + 1, 2000)}, {Absolute("discount", kMax / 2), Vat()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DocumentTotals> got = EvaluateCascade(c.items, c.steps);
    ASSERT_FALSE(got.ok());
    // Overflow answers as a validation error with a fixed text, so a caller can handle it like
    // other refused input; a wrapped sum would look like a valid amount.
    EXPECT_TRUE(Is(got.error(), errors::ErrValidation));
    EXPECT_EQ(got.error().message(), "validation failed: amounts are out of range");
  }
  // Here the items are small and only the sum of the two earlier bills leaves the range, so the
  // check has to cover the adding up of the prior groups too.
  const VatGroup prior[] = {{"S", 0, kMax, 0}, {"S", 0, kMax, 0}};
  const TotalsItem items[] = {Item(100, 0)};
  Result<DocumentTotals> partial = ComputePartialTotals(items, 0, 0, prior);
  ASSERT_FALSE(partial.ok());
  EXPECT_TRUE(Is(partial.error(), ErrAmountsOutOfRange()));
}

TEST(Totals, ApportionDiscountHandsOutTheRestByRemainder) {
  struct Case {
    int64_t discount;
    std::vector<int64_t> sums;
    int64_t total;
    std::vector<int64_t> want;
  };
  // First case: 200 * 1000 / 2002 truncates to 99 with remainder 1802, 200 * 1 to 0 with remainder
  // 200, and 200 * 1001 is exactly 100. The parts make 199, and the missing cent goes to the
  // largest remainder. With a total of 0 nothing can be divided, so the first sum takes it all;
  // without sums the result is empty. A negative discount truncates toward zero and hands out -1
  // at a time.
  const Case cases[] = {
      {200, {1, 1000, 1001}, 2002, {0, 100, 100}},
      {0, {5, 5}, 10, {0, 0}},
      {7, {}, 0, {}},
      {7, {0, 0}, 0, {7, 0}},
      // Equal remainders keep the sorted order: the first two get a cent.
      {2, {1, 1, 1}, 3, {1, 1, 0}},
      {-2, {1, 1, 1}, 3, {-1, -1, 0}},
  };
  for (const Case& c : cases) {
    Result<std::vector<int64_t>> got = apportionDiscount(c.discount, c.sums, c.total);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.discount << " over " << c.total;
  }
}

TEST(Totals, CheckCascadeRefusesWhatWouldComputeWrongFigures) {
  struct Case {
    std::vector<Adjustment> steps;
    const char* want;  // "" for accepted
  };
  // The index in a message counts all steps from 0, subtotals included, as the last case shows
  // with adjustments[1]. Net and gross exist only once the vat step has run, which is why the same
  // bases pass in the first case, where they come after it, and are refused before it.
  const Case cases[] = {
      {{Percent("discount", 300, "items"), Adjustment{.Kind = "subtotal"}, Vat(), Percent("retention", 500, "gross"),
        Absolute("payment", 100), Percent("skonto", 200, "net")},
       ""},
      {{Absolute("discount", 100), Vat()}, ""},
      {{}, "validation failed: adjustments need exactly one vat step"},
      {{Absolute("discount", 100)}, "validation failed: adjustments need exactly one vat step"},
      {{Vat(), Vat()}, "validation failed: adjustments need exactly one vat step"},
      {{Absolute("discount", 1), Absolute("surcharge", 100), Vat()},
       "validation failed: adjustments[1]: only discount and subtotal steps may come before the vat step"},
      {{Percent("skonto", 200, "gross"), Vat()},
       "validation failed: adjustments[0]: only discount and subtotal steps may come before the vat step"},
      {{Percent("discount", 200, "net"), Vat()},
       "validation failed: adjustments[0]: a step before the vat step cannot take its base from net or gross"},
      {{Adjustment{.Kind = "subtotal"}, Percent("discount", 200, "gross"), Vat()},
       "validation failed: adjustments[1]: a step before the vat step cannot take its base from net or gross"},
  };
  for (const Case& c : cases) {
    Error err = CheckCascade(c.steps);
    // The wanted text is a char pointer, so it is compared through a string_view; comparing with
    // "" directly would compare addresses.
    if (std::string_view(c.want).empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      ASSERT_TRUE(err) << c.want;
      EXPECT_EQ(err.message(), c.want);
      EXPECT_TRUE(Is(err, errors::ErrValidation));
    }
  }
}

}  // namespace
}  // namespace daze::invoicemodel
