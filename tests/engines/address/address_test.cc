// Tests of address text: folding of letters and umlauts, normalised streets and cities,
// tokens, and the parse of free text into street, number, postal code, city and country.
#include "engines/address/address.h"

#include <gtest/gtest.h>

namespace daze::address {
namespace {

using Words = std::vector<std::string>;

TEST(Fold, Cases) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"Groß-Enzersdorf", "gross-enzersdorf"},
      {"Ö", "o"},  // the bare vowel, not "oe"
      {"é", "e"},
      {"e\u0301", "e"},  // already decomposed
      {"ZÜRICH", "zurich"},
      {"GROẞ", "gross"},  // capital sharp s
      {"Łódź", "łodz"},  // a letter without a decomposition stays
      {"Hauptstraße 12", "hauptstrasse 12"},
      // Not well-formed UTF-8: lower-cased and "ß" written out only.
      {"Öß\xff", "\u00f6ss\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold(c.in), c.want) << c.in;
}

TEST(Normalise, StreetCityAndTokens) {
  struct Case {
    std::string (*fn)(std::string_view);
    std::string_view in, want;
    Words tokens;
  } cases[] = {
      {Street, "Linzer Str.", "linzer strasse", {"linzer", "strasse"}},
      {Street, "Haupt-Str.", "haupt-strasse", {"haupt", "strasse"}},
      {Street, "St. Pölten", "st polten", {"st", "polten"}},
      {Street, "Straße", "strasse", {"strasse"}},
      {Street, "str", "strasse", {"strasse"}},
      {Street, "bahnhofstr", "bahnhofstrasse", {"bahnhofstrasse"}},
      {Street, "Hauptstr.", "hauptstrasse", {"hauptstrasse"}},
      {Street, "xstr", "xstr", {"xstr"}},
      {Street, " Am  Hof,4 ", "am hof 4", {"am", "hof", "4"}},
      {City, "Groß-Enzersdorf", "gross-enzersdorf", {"gross", "enzersdorf"}},
      {City, "St. Pölten", "st polten", {"st", "polten"}},
      {City, "Frankfurt a.M.", "frankfurt am", {"frankfurt", "am"}},
      {City, "Wien/Favoriten (10.)", "wien/favoriten (10)", {"wien", "favoriten", "10"}},
      {City, "  ", "", {}},
  };
  for (const Case& c : cases) {
    std::string got = c.fn(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(Tokens(got), c.tokens) << c.in;
  }
}

TEST(Tokens, CutsAtAllButLettersAndDigits) {
  EXPECT_EQ(Tokens("łodz–bałuty 12a"), (Words{"łodz", "bałuty", "12a"}));  // en dash
  EXPECT_EQ(Tokens("a\xff" "b"), (Words{"a", "b"}));
  EXPECT_EQ(Tokens("--"), Words{});
  EXPECT_EQ(tokens("St.,Pölten . x"), (Words{"St", "Pölten", "x"}));
}

TEST(Parse, Cases) {
  struct Case {
    std::string_view in;
    ParsedAddress want;
  } cases[] = {
      {"Hauptstraße 12, 1010 Wien", {"Hauptstraße", "12", "1010", "Wien", ""}},
      {"1010 Wien, Hauptstraße 12", {"Hauptstraße", "12", "1010", "Wien", ""}},
      {"Hauptstraße 12 1010", {"Hauptstraße", "12", "1010", "", ""}},
      {"Wien 1010", {"", "", "1010", "Wien", ""}},
      {"1010 Wien Hauptstr 12", {"", "", "1010", "Wien Hauptstr 12", ""}},
      {"1010, Wien", {"", "", "1010", "Wien", ""}},
      {"Hauptstraße 12 a Wien", {"Hauptstraße", "12 a", "", "Wien", ""}},
      {"Hauptstraße12a", {"Hauptstraße", "12a", "", "", ""}},
      {"Linzer Str. 45/3/12, A-1140 Wien", {"Linzer Str.", "45/3/12", "1140", "Wien", "AT"}},
      {"Bahnhofstrasse 1, 8001 Zürich, Schweiz", {"Bahnhofstrasse", "1", "8001", "Zürich", "CH"}},
      {"Hauptplatz 1-3 4020 Linz", {"Hauptplatz", "1-3", "4020", "Linz", ""}},
      {"Hauptstraße 12 10", {"Hauptstraße", "12", "10", "", ""}},
      {"12 Hauptstraße", {"", "", "12", "Hauptstraße", ""}},
      {"Wien", {"Wien", "", "", "", ""}},
      {"Österreich", {"", "", "", "", "AT"}},
      {"AT Wien", {"AT Wien", "", "", "", ""}},
      {"Wien AT", {"Wien", "", "", "", "AT"}},
      // Sound reading kept: a short country word inside a segment is an
      // ordinary word ("de" is not Germany here).
      {"Rue de la Paix 3", {"Rue de la Paix", "3", "", "", ""}},
      {"Via de Roma 5, 39100 Bozen", {"Via de Roma", "5", "39100", "Bozen", ""}},
      // Sound reading kept: a postal-code letter written apart before a
      // postal code names the country, as "D-80331" does.
      {"Ringstraße 7, D 80331 München", {"Ringstraße", "7", "80331", "München", "DE"}},
      {"A 1010 Wien", {"", "", "1010", "Wien", "AT"}},
      {"Ringstraße 7, d- 80331 München", {"Ringstraße", "7", "80331", "München", "DE"}},
      // A short country word right before a postal code names the country.
      {"Hauptstraße 5 AT 1010 Wien", {"Hauptstraße", "5", "1010", "Wien", "AT"}},
      {"Hauptstraße 5, AT 1010 Wien", {"Hauptstraße", "5", "1010", "Wien", "AT"}},
      {"Hauptstraße 12, 1010 Wien, at", {"Hauptstraße", "12", "1010", "Wien", "AT"}},
      {"Wien (AT)", {"Wien", "", "", "", "AT"}},
      {"a 1140 Wien, Linzer Str. 45", {"Linzer Str.", "45", "1140", "Wien", "AT"}},
      {"Hauptstraße 12 a 1010 Wien", {"Hauptstraße", "12 a", "1010", "Wien", ""}},
      // Country letters glued to the postal code; later country words change nothing.
      {"Seestraße 3, CH-8001 Zürich", {"Seestraße", "3", "8001", "Zürich", "CH"}},
      {"D80331 München, Österreich", {"", "", "80331", "München", "DE"}},
      {"XY-1010 Wien", {"XY-1010 Wien", "", "", "", ""}},
      // A trailing dot, folding and a country word at the end of the text.
      {"Strandvejen 5, 2100 København, Dänemark.", {"Strandvejen", "5", "2100", "København", "DK"}},
      // Several segments without a postal code: the rest is the city.
      {"Hauptstraße 12, Wien, Innere Stadt", {"Hauptstraße", "12", "", "Wien Innere Stadt", ""}},
      {"12 14", {"", "", "12", "14", ""}},
      {"45/3/12", {"45/3/12", "", "", "", ""}},
      {"", {}},
      {" , ,, ", {}},
      {"()", {}},
  };
  for (const Case& c : cases) {
    ParsedAddress got = Parse(c.in);
    EXPECT_EQ(got, c.want) << c.in << " gave [" << got.Street << "|" << got.HouseNumber << "|" << got.PostalCode << "|"
                           << got.City << "|" << got.Country << "]";
  }
}

}  // namespace
}  // namespace daze::address
