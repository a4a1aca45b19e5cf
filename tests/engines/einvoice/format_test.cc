// Tests of the e-invoice figures as written: amounts, percentages, quantities, countries,
// decimals, and the model's group allowances, derived values and exemptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engines/einvoice/eas.h"
#include "engines/einvoice/format.h"
#include "engines/einvoice/model.h"
#include "engines/einvoice/xmlutil.h"

namespace daze::einvoice {
namespace {

TEST(Format, AmountsInCents) {
  const struct {
    int64_t cents;
    const char* want;
  } cases[] = {
      {0, "0.00"},
      {5, "0.05"},
      {123456, "1234.56"},
      {-1, "-0.01"},
      {-5, "-0.05"},
      {-100, "-1.00"},
      {std::numeric_limits<int64_t>::max(), "92233720368547758.07"},
      {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatAmountCents(c.cents), c.want) << c.cents;
}

TEST(Format, PercentagesWithoutTrailingZeros) {
  const struct {
    int64_t bp;
    const char* want;
  } cases[] = {
      {2000, "20"}, {2050, "20.5"}, {2005, "20.05"}, {1950, "19.5"}, {1005, "10.05"}, {10, "0.1"},
      {5, "0.05"},  {0, "0"},       {-250, "-2.5"},  {-200, "-2"},   {-5, "-0.05"},   {10000, "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatPercentBp(c.bp), c.want) << c.bp;
}

TEST(Format, QuantityCountryAndDecimal) {
  EXPECT_EQ(formatQuantity(1), "1.0000");
  EXPECT_EQ(formatQuantity(-1), "-1.0000");
  EXPECT_EQ(itoa(0), "0");
  EXPECT_EQ(itoa(-42), "-42");
  const struct {
    const char* code;
    const char* want;
  } countries[] = {{"AT", "Österreich"}, {"DE", "Deutschland"}, {"", ""}, {"CH", "CH"}, {"at", "at"}};
  for (const auto& c : countries) EXPECT_EQ(countryName(c.code), c.want) << c.code;
}

TEST(Model, GroupAllowanceComparesCategoryAndRateExactly) {
  Invoice inv;
  inv.Lines = {{"a", 10000, 2000, "S"}, {"b", 5000, 2000, "S"}, {"c", 3000, 1000, "S"}, {"d", 700, 2000, "s"}};
  const struct {
    VatGroup group;
    int64_t want;
  } cases[] = {
      {{"S", 2000, 15000, 3000}, 0},     // base equals its line sum: no discount fell on it
      {{"S", 2000, 14250, 2850}, 750},   // the share of the discount
      {{"S", 1000, 2850, 285}, 150},     // rate must match too
      {{"Z", 0, 400, 0}, -400},          // no matching line
      {{"s", 2000, 700, 140}, 0},        // "s" is its own category
      {{"S", 2000, 16000, 3200}, -1000}, // base above the lines
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inv.groupAllowanceCents(c.group), c.want) << c.group.TaxCategory << " " << c.group.VatBp;
  }
}

TEST(Model, DerivedValues) {
  const struct {
    const char* scheme;
    const char* id;
    bool want;
  } endpoints[] = {{"9914", "ATU1", true}, {"9914", "", false}, {"", "ATU1", false}, {"", "", false}, {" ", " ", true}};
  for (const auto& c : endpoints) {
    Party p{.EndpointScheme = c.scheme, .EndpointID = c.id};
    EXPECT_EQ(p.HasEndpoint(), c.want) << '"' << c.scheme << "\" \"" << c.id << '"';
  }

  EXPECT_FALSE(Party{.Name = "X"}.HasContact());
  EXPECT_TRUE(Party{.ContactName = "A"}.HasContact());
  EXPECT_TRUE(Party{.Phone = "1"}.HasContact());
  EXPECT_TRUE(Party{.Email = "a@b"}.HasContact());

  EXPECT_TRUE((Invoice{.ServiceStartsOn = "2025-01-01", .ServiceEndsOn = "2025-01-31"}.HasServicePeriod()));
  EXPECT_FALSE(Invoice{.ServiceStartsOn = "2025-01-01"}.HasServicePeriod());
  EXPECT_FALSE(Invoice{.ServiceEndsOn = "2025-01-31"}.HasServicePeriod());

  // Payable is gross minus prepaid; the skonto only matters when paid early.
  Invoice inv{.GrossCents = 618000, .SkontoCents = 7560, .PrepaidCents = 240000};
  EXPECT_EQ(inv.AmountDue().Cents, 378000);
  EXPECT_EQ(inv.AmountDue().String(), "3780.00");
  EXPECT_EQ(inv.AmountIfPaidEarly(), 370440);

  // Line VAT rounds half away from zero.
  EXPECT_EQ(lineVat({"", 33333, 1000, "S"}), 3333);
  EXPECT_EQ(lineVat({"", 12345, 2000, "S"}), 2469);
  EXPECT_EQ(lineVat({"", 25, 2000, "S"}), 5);
  EXPECT_EQ(lineVat({"", -1005, 500, "S"}), -50);
  EXPECT_EQ(lineVat({"", 1010, 500, "S"}), 51);
}

TEST(Model, ExemptionWordingAndSchemes) {
  EXPECT_EQ(ExemptionReasonFor("E"), "Steuerbefreiter Umsatz gemäß § 6 UStG");
  EXPECT_EQ(ExemptionReasonFor("K"), "Innergemeinschaftliche Lieferung gemäß Art. 6 Abs. 1 UStG");
  EXPECT_EQ(ExemptionReasonFor("O"), "Nicht steuerbarer Umsatz");
  EXPECT_EQ(ExemptionReasonFor("AE"), "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge) gemäß § 19 UStG");
  for (const char* none : {"S", "Z", "", "ae", "L"}) EXPECT_EQ(ExemptionReasonFor(none), "") << none;

  for (const char* known : {"9914", "9915", "9919", "0088", "0204", "9930", "0130"}) {
    EXPECT_TRUE(KnownEndpointScheme(known)) << known;
  }
  for (const char* unknown : {"0192", " 9930", "9930 ", "", "88"}) EXPECT_FALSE(KnownEndpointScheme(unknown)) << unknown;
  ASSERT_EQ(EndpointSchemes().size(), 7u);
  EXPECT_EQ(EndpointSchemes().front().Description, "Österreichische Umsatzsteuer-Identifikationsnummer");
  EXPECT_EQ(EndpointSchemes()[4].Code, "0204");
}

}  // namespace
}  // namespace daze::einvoice
