// The holiday region from the organisation's country and postal code.
#include <gtest/gtest.h>

#include "services/holiday/holiday.h"

namespace daze::holiday {
namespace {

// Checks how the organisation's settings become a holiday region. NormalizeCountry folds the
// written country to AT, DE or CH, SubdivisionFromPostalCode finds the state or canton from that
// code and the digits of the postal code, and RegionFromSettings runs the two in that order.
// CodeOrError turns either outcome into one string, so a table row can expect a code or a complete
// error text in the same column.
struct Case {
  std::string in;
  std::string want;  // the code, or the whole error text
};

// The code, or the text of the error (which wraps the configuration error).
std::string CodeOrError(const Result<std::string>& r) {
  // The checks below are EXPECT and not ASSERT because a fatal gtest check returns without a value
  // and so does not compile in a function that returns a string.
  if (r.ok()) return *r;
  EXPECT_TRUE(Is(r.error(), ErrConfiguration)) << r.error().message();
  EXPECT_FALSE(Is(r.error(), ErrProvider)) << r.error().message();
  return r.error().message();
}

TEST(NormalizeCountry, FoldsTheWaysPeopleWriteTheCountries) {
  // Case, dots, hyphens and outer blanks, the no-break space included, do not count: " a.u.t. "
  // and "AUT" give the same key. Input of blanks alone is reported as missing, but "--" is
  // reported as unsupported, since something was entered. The error quotes the input as it was
  // written, leading blank included.
  const Case cases[] = {
      {"AT", "AT"},
      {"Österreich", "AT"},
      {"österreich", "AT"},
      {"Oesterreich", "AT"},
      {"O\u0308sterreich", "AT"},  // decomposed umlaut: the mark is dropped
      {"AUT", "AT"},
      {" a.u.t. ", "AT"},
      {"austria", "AT"},
      {"\u00a0Deutschland\t", "DE"},
      {"deu", "DE"},
      {"Germany", "DE"},
      {"Schweiz", "CH"},
      {"Suisse", "CH"},
      {"Svizzera", "CH"},
      {"c-h", "CH"},
      {"", "holiday configuration: org.country is required to derive holiday country"},
      {" \t\u00a0", "holiday configuration: org.country is required to derive holiday country"},
      {"France", R"(holiday configuration: unsupported org.country "France" (supported: AT, DE, CH))"},
      {" a.t.x", R"(holiday configuration: unsupported org.country " a.t.x" (supported: AT, DE, CH))"},
      {"--", R"(holiday configuration: unsupported org.country "--" (supported: AT, DE, CH))"},
      // A letter outside ASCII is kept, so the key matches nothing.
      {"Schweizé", R"(holiday configuration: unsupported org.country "Schweizé" (supported: AT, DE, CH))"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOrError(NormalizeCountry(c.in)), c.want) << c.in;
}

TEST(SubdivisionFromPostalCode, AustriaAndSwitzerland) {
  // Only the digits are used: "A-6900" is read as 6900, and "12 0" as 120, which is one digit
  // short of the four needed and is quoted in that form. Some areas split a leading digit: 1201 is
  // Geneva while 1199 and 1300 are Vaud, and 6020 is Tirol while 6800 is Vorarlberg. "0123" is
  // long enough but matches no area, so it gets the other error.
  const struct {
    const char* country;
    const char* postal;
    std::string want;
  } cases[] = {
      {"AT", "A-6900", "AT-VA"},
      {"AT", "6800", "AT-VA"},
      {"AT", "6020", "AT-TI"},
      {"AT", "1010", "AT-WI"},
      {"AT", "2000", "AT-NÖ"},
      {"AT", "3100", "AT-NÖ"},
      {"AT", "4020", "AT-OÖ"},
      {"AT", "5020", "AT-SB"},
      {"AT", "7000", "AT-BL"},
      {"AT", "8010", "AT-SM"},
      {"AT", "9020", "AT-KÄ"},
      {"AT", "101", R"(holiday configuration: Austrian org.postal_code "101" is too short)"},
      {"AT", "0123", R"(holiday configuration: cannot derive Austrian subdivision from org.postal_code "0123")"},
      {"CH", "CH-1201", "CH-GE"},
      {"CH", "1199", "CH-VD"},
      {"CH", "1003", "CH-VD"},
      {"CH", "1300", "CH-VD"},
      {"CH", "6300", "CH-ZG"},
      {"CH", "8001", "CH-ZH"},
      {"CH", "9100", "CH-AR"},
      {"CH", "9400", "CH-SG"},
      {"CH", "9500", "CH-TG"},
      {"CH", "9699", "CH-SG"},
      {"CH", "7900", R"(holiday configuration: cannot derive Swiss subdivision from org.postal_code "7900")"},
      {"CH", "9700", R"(holiday configuration: cannot derive Swiss subdivision from org.postal_code "9700")"},
      {"CH", "0999", R"(holiday configuration: cannot derive Swiss subdivision from org.postal_code "0999")"},
      {"CH", "12 0", R"(holiday configuration: Swiss org.postal_code "120" is too short)"},
      {"AT", "ABC", R"(holiday configuration: org.postal_code "ABC" does not contain digits)"},
      {"FR", "75001", R"(holiday configuration: unsupported country code "FR")"},
  };
  for (const auto& c : cases) {
    // The country is printed with the code because the same digits can mean different places.
    EXPECT_EQ(CodeOrError(SubdivisionFromPostalCode(c.country, c.postal)), c.want) << c.country << " " << c.postal;
  }
}

// Both ends of every German range, and the gaps: nothing below 10000, and
// 37000-39999 in Lower Saxony.
TEST(SubdivisionFromPostalCode, GermanRanges) {
  // Neighbouring rows meet without a gap, such as 28799 in Bremen and 28800 in Lower Saxony, so a
  // bound moved by one in either direction fails here. A state may own several ranges: Lower
  // Saxony has 26000-27999, 28800-33999 and 37000-39999.
  const std::pair<int, const char*> table[] = {
      {10000, "DE-BE"}, {14399, "DE-BE"}, {14400, "DE-BB"}, {16999, "DE-BB"}, {17000, "DE-MV"}, {19999, "DE-MV"},
      {20000, "DE-HH"}, {22999, "DE-HH"}, {23000, "DE-SH"}, {25999, "DE-SH"}, {26000, "DE-NI"}, {27999, "DE-NI"},
      {28000, "DE-HB"}, {28799, "DE-HB"}, {28800, "DE-NI"}, {33999, "DE-NI"}, {34000, "DE-HE"}, {36999, "DE-HE"},
      {37000, "DE-NI"}, {39999, "DE-NI"}, {40000, "DE-NW"}, {53999, "DE-NW"}, {54000, "DE-RP"}, {56999, "DE-RP"},
      {57000, "DE-NW"}, {59999, "DE-NW"}, {60000, "DE-HE"}, {65999, "DE-HE"}, {66000, "DE-SL"}, {66999, "DE-SL"},
      {67000, "DE-RP"}, {69999, "DE-RP"}, {70000, "DE-BW"}, {79999, "DE-BW"}, {80000, "DE-BY"}, {87999, "DE-BY"},
      {88000, "DE-BW"}, {89999, "DE-BW"}, {90000, "DE-BY"}, {97999, "DE-BY"}, {98000, "DE-TH"}, {99999, "DE-TH"},
  };
  // Numbers serve here because each has five digits; codes with a leading zero would lose it and
  // are given as text below.
  for (const auto& [n, want] : table) EXPECT_EQ(CodeOrError(SubdivisionFromPostalCode("DE", std::to_string(n))), want) << n;
  // "803310" is cut to 80331, which is in Bavaria. "01067" has its five digits, so it is not too
  // short, but its value of 1067 lies below the first range; the error keeps the zero.
  const Case cases[] = {
      {"D-80331", "DE-BY"},
      {"28195", "DE-HB"},
      {"28800", "DE-NI"},
      {"803310", "DE-BY"},  // only the first five digits count
      {"01067", R"(holiday configuration: cannot derive German subdivision from org.postal_code "01067")"},
      {"09999", R"(holiday configuration: cannot derive German subdivision from org.postal_code "09999")"},
      {"1234", R"(holiday configuration: German org.postal_code "1234" is too short)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOrError(SubdivisionFromPostalCode("DE", c.in)), c.want) << c.in;
}

TEST(RegionFromSettings, CountryThenPostalCode) {
  using Settings = std::map<std::string, std::string>;
  // Both values go through their own clean-up: "Österreich" becomes AT, and " 3100 " with AT
  // becomes AT-NÖ.
  auto region = RegionFromSettings({{"org.country", "Österreich"}, {"org.postal_code", " 3100 "}});
  ASSERT_TRUE(region.ok()) << region.error().message();
  EXPECT_EQ(*region, (Region{"AT", "AT-NÖ"}));

  // The country is settled first: without it the result is the same whether or not a postal code
  // is given, and "Italia" fails although 1010 would be a usable code. A postal code of blanks
  // counts as missing, whereas "ABC" is present and fails later for having no digits.
  const struct {
    Settings settings;
    std::string want;
  } failures[] = {
      {{}, "holiday configuration: org.country is required to derive holiday country"},
      {{{"org.postal_code", "1010"}}, "holiday configuration: org.country is required to derive holiday country"},
      {{{"org.country", "AT"}}, "holiday configuration: org.postal_code is required to derive holiday subdivision"},
      {{{"org.country", "DE"}, {"org.postal_code", " \t"}},
       "holiday configuration: org.postal_code is required to derive holiday subdivision"},
      {{{"org.country", "Italia"}, {"org.postal_code", "1010"}},
       R"(holiday configuration: unsupported org.country "Italia" (supported: AT, DE, CH))"},
      {{{"org.country", "CH"}, {"org.postal_code", "ABC"}},
       R"(holiday configuration: org.postal_code "ABC" does not contain digits)"},
  };
  for (const auto& f : failures) {
    auto got = RegionFromSettings(f.settings);
    // Ends the test if a region comes back, because the lines below read the error.
    ASSERT_FALSE(got.ok()) << f.want;
    EXPECT_EQ(got.error().message(), f.want);
    EXPECT_TRUE(Is(got.error(), ErrConfiguration));
  }
}

}  // namespace
}  // namespace daze::holiday
