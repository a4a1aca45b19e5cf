// Address text: folding of names into the words the address index stores,
// normalised street and place names, and the parse of an address typed into
// one field ("Hauptstraße 12, 1010 Wien") into its parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daze::address {

// The parts of a typed address; each may be empty.
struct ParsedAddress {
  std::string Street;  // the street name without the house number
  std::string HouseNumber;
  std::string PostalCode;
  std::string City;
  std::string Country;  // ISO 3166-1 alpha-2 code

  bool operator==(const ParsedAddress&) const = default;
};

// Lower case (the simple one-to-one mapping), "ß" as "ss", accents and other
// nonspacing marks removed: "Groß-Enzersdorf" gives "gross-enzersdorf",
// "Ö" gives "o" (not "oe"). Text that is not well-formed UTF-8 is only
// lower-cased and has its "ß" written out.
std::string fold(std::string_view text);

// The words of a text: cut at commas and white space, full stops removed,
// empty pieces dropped.
std::vector<std::string> tokens(std::string_view text);

// The normalised street name: folded, "str"/"str." and words ending in them
// written out as "strasse" ("Linzer Str." gives "linzer strasse",
// "bahnhofstr" gives "bahnhofstrasse"), full stops removed, words joined by
// single blanks.
std::string Street(std::string_view text);

// The normalised place name: folded, full stops removed, words joined by
// single blanks.
std::string City(std::string_view text);

// The words of a normalised text, cut at every character that is neither a
// letter nor a digit: "haupt-strasse" gives "haupt", "strasse".
std::vector<std::string> Tokens(std::string_view text);

// The country code of a folded country word ("osterreich" gives "AT"), or
// empty.
std::string_view CountryOfWord(std::string_view key);

// The country code of a folded postal-code prefix ("a" gives "AT", "d"
// "DE"), or empty.
std::string_view CountryOfPostalPrefix(std::string_view key);

// Splits free text into street, house number, postal code, city and country.
ParsedAddress Parse(std::string_view text);

}  // namespace daze::address
