// The holiday region from the organisation's country and postal code.
#include <fmt/format.h>

#include <cstdint>

#include "services/holiday/errors.h"
#include "services/holiday/holiday.h"

namespace daze::holiday {

namespace {

// Both ends are inclusive. `code` points at a string literal, so a pointer taken from a table
// stays valid for the whole run.
struct Range {
  int from, to;
  const char* code;
};

// Searched in order: the first range that holds the number decides.
constexpr Range kGerman[] = {
    {10000, 14399, "DE-BE"}, {14400, 16999, "DE-BB"}, {17000, 19999, "DE-MV"}, {20000, 22999, "DE-HH"},
    {23000, 25999, "DE-SH"}, {26000, 27999, "DE-NI"}, {28000, 28799, "DE-HB"}, {28800, 33999, "DE-NI"},
    {34000, 36999, "DE-HE"}, {37000, 39999, "DE-NI"}, {40000, 53999, "DE-NW"}, {54000, 56999, "DE-RP"},
    {57000, 59999, "DE-NW"}, {60000, 65999, "DE-HE"}, {66000, 66999, "DE-SL"}, {67000, 69999, "DE-RP"},
    {70000, 79999, "DE-BW"}, {80000, 87999, "DE-BY"}, {88000, 89999, "DE-BW"}, {90000, 97999, "DE-BY"},
    {98000, 99999, "DE-TH"},
};

// Geneva's 1200-1299 lies inside Vaud's 1000-1499 and comes first.
constexpr Range kSwiss[] = {
    {1200, 1299, "CH-GE"}, {1000, 1499, "CH-VD"}, {1500, 1799, "CH-FR"}, {1800, 1999, "CH-VS"},
    {2000, 2099, "CH-NE"}, {2100, 2499, "CH-JU"}, {2500, 3999, "CH-BE"}, {4000, 4499, "CH-BS"},
    {4500, 4999, "CH-SO"}, {5000, 5999, "CH-AG"}, {6000, 6299, "CH-LU"}, {6300, 6399, "CH-ZG"},
    {6400, 6499, "CH-SZ"}, {6500, 6999, "CH-TI"}, {7000, 7799, "CH-GR"}, {8000, 8999, "CH-ZH"},
    {9000, 9099, "CH-SG"}, {9100, 9199, "CH-AR"}, {9200, 9299, "CH-TG"}, {9300, 9499, "CH-SG"},
    {9500, 9599, "CH-TG"}, {9600, 9699, "CH-SG"},
};

// `key` has to be written in the form normalizeCountryKey produces (upper-case ASCII letters and
// digits, umlauts spelled out, no spaces or dots). A key in any other form could not match,
// because NormalizeCountry compares the two for plain equality.
struct CountryName {
  const char* key;
  const char* code;
};

// Austria needs both spellings: a single-character "Ö" folds to "OE", while "O" followed by a
// combining mark loses the mark and gives "OSTERREICH", as does the name typed without the umlaut.
constexpr CountryName kCountries[] = {
    {"AT", "AT"},          {"AUT", "AT"},     {"AUSTRIA", "AT"},     {"OSTERREICH", "AT"},
    {"OESTERREICH", "AT"}, {"DE", "DE"},      {"DEU", "DE"},         {"GERMANY", "DE"},
    {"DEUTSCHLAND", "DE"}, {"CH", "CH"},      {"CHE", "CH"},         {"SUISSE", "CH"},
    {"SCHWEIZ", "CH"},     {"SVIZZERA", "CH"}, {"SWITZERLAND", "CH"},
};

// Unicode white space.
bool isSpaceRune(uint32_t r) {
  return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// Characters outside ASCII that are neither letters nor digits: spaces,
// punctuation, symbols and combining marks (a decomposed "Ö" folds to "O").
// Every other one is kept and so keeps the key from matching.
bool isNonASCIIFiller(uint32_t r) {
  // In this block U+00AA, U+00B5 and U+00BA are letters, so they are not dropped.
  if (r >= 0x80 && r <= 0xBF) return r != 0xAA && r != 0xB5 && r != 0xBA;
  // U+00D7 and U+00F7 are the multiplication and division signs, which sit among the accented
  // letters of Latin-1.
  return r == 0xD7 || r == 0xF7 || (r >= 0x02C2 && r <= 0x02C5) || (r >= 0x02D2 && r <= 0x02DF) ||
         (r >= 0x0300 && r <= 0x036F) || (r >= 0x1AB0 && r <= 0x1AFF) || (r >= 0x1DC0 && r <= 0x1DFF) ||
         (r >= 0x2000 && r <= 0x2BFF) || (r >= 0x3000 && r <= 0x303F) || (r >= 0xFE00 && r <= 0xFE0F) ||
         (r >= 0xFE20 && r <= 0xFE2F) || r == 0xFEFF || (r >= 0xFFF0 && r <= 0xFFFF) || (r >= 0x1F000 && r <= 0x1FAFF);
}

// Trims Unicode white space from both ends.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    uint32_t r = 0;
    size_t n = DecodeRune(s, 0, &r);
    // An invalid byte decodes with length 0 and ends the trimming, so it stays in the text.
    if (n == 0 || !isSpaceRune(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last character.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    uint32_t r = 0;
    size_t n = DecodeRune(s, i, &r);
    // The decoded character must reach exactly to the end of the text. U+00A0 is the bytes C2 A0:
    // `i` steps back to C2, the length is 2, and both bytes go. If stray continuation bytes end
    // the text, the lengths differ and nothing more is cut.
    if (n != s.size() - i || !isSpaceRune(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

// An empty result means that the character has no spelled-out form here; normalizeCountryKey then
// decides whether to drop or keep it.
std::string pieceUpper(uint32_t r) {
  switch (r) {
    case 0xC4: case 0xE4: return "AE";  // Ä ä
    case 0xD6: case 0xF6: return "OE";  // Ö ö
    case 0xDC: case 0xFC: return "UE";  // Ü ü
    case 0xDF: return "SS";             // ß
    default: return {};
  }
}

// Upper case, umlauts and ß spelled out, everything but letters and digits
// dropped: "Österreich" and " ö.sterreich " give "OESTERREICH".
std::string normalizeCountryKey(std::string_view text) {
  std::string_view s = trimSpace(text);
  std::string key;
  // The step is made inside the loop, because a character takes one to four bytes.
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {  // an invalid byte reads as U+FFFD, a symbol
      // Stepping over just the one bad byte lets decoding resume at the next, and without it the
      // loop would never advance.
      ++i;
      continue;
    }
    if (r < 0x80) {
      char c = static_cast<char>(r);
      // ASCII that fits neither branch (spaces, dots, hyphens) adds nothing, so "a.u.t." becomes
      // "AUT".
      if (c >= 'a' && c <= 'z') key += static_cast<char>(c - 'a' + 'A');
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key += c;
    } else if (std::string up = pieceUpper(r); !up.empty()) {
      key += up;
    } else if (!isNonASCIIFiller(r)) {
      // A foreign letter stays in the key as its own bytes. Dropping it would let a different word
      // shrink to a known key: "ATé" must not become "AT".
      key.append(s.substr(i, n));
    }
    i += n;
  }
  return key;
}

// Drops country prefixes and separators and joins what is left, so "A-6900" and "69 00" both give
// "6900". Only ASCII digits count.
std::string onlyDigits(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// The first `n` digits as a number.
int leadingNumber(std::string_view digits, size_t n) {
  // Callers check the length first, so `n` digits are present, and they ask for at most five, so
  // the value stays below 100000. Digits after the first `n` are ignored.
  int v = 0;
  for (char c : digits.substr(0, n)) v = v * 10 + (c - '0');
  return v;
}

Result<std::string> atSubdivision(const std::string& digits) {
  if (digits.size() < 4) return ConfigError("Austrian org.postal_code {} is too short", Quote(digits));
  // This test must come before the switch, which looks at the first digit alone and gives AT-TI
  // for every 6: "6900" ends here as AT-VA, while "6020" goes on to AT-TI.
  if (digits.starts_with("68") || digits.starts_with("69")) return std::string("AT-VA");
  switch (digits[0]) {
    case '1': return std::string("AT-WI");
    case '2': case '3': return std::string("AT-NÖ");
    case '4': return std::string("AT-OÖ");
    case '5': return std::string("AT-SB");
    case '6': return std::string("AT-TI");
    case '7': return std::string("AT-BL");
    case '8': return std::string("AT-SM");
    case '9': return std::string("AT-KÄ");
    // Only a leading 0 gets here, since `digits` holds nothing but digits.
    default: return ConfigError("cannot derive Austrian subdivision from org.postal_code {}", Quote(digits));
  }
}

// Gives nullptr when no range holds the number, for example 7850, which falls in the gap of kSwiss
// between 7799 and 8000. The callers turn that into an error naming the postal code.
template <size_t N>
const char* findRange(const Range (&table)[N], int n) {
  for (const Range& r : table) {
    if (n >= r.from && n <= r.to) return r.code;
  }
  return nullptr;
}

// Looks up the first five digits: "D-80331" arrives as "80331", lies in 80000-87999 and gives
// DE-BY.
Result<std::string> deSubdivision(const std::string& digits) {
  if (digits.size() < 5) return ConfigError("German org.postal_code {} is too short", Quote(digits));
  // Codes below 10000 (a leading 0) are in no range.
  if (const char* code = findRange(kGerman, leadingNumber(digits, 5))) return std::string(code);
  return ConfigError("cannot derive German subdivision from org.postal_code {}", Quote(digits));
}

// Swiss codes are looked up by four digits: "8001" lies in 8000-8999 and gives CH-ZH.
Result<std::string> chSubdivision(const std::string& digits) {
  if (digits.size() < 4) return ConfigError("Swiss org.postal_code {} is too short", Quote(digits));
  if (const char* code = findRange(kSwiss, leadingNumber(digits, 4))) return std::string(code);
  return ConfigError("cannot derive Swiss subdivision from org.postal_code {}", Quote(digits));
}

}  // namespace

Result<std::string> NormalizeCountry(std::string_view text) {
  std::string key = normalizeCountryKey(text);
  for (const CountryName& c : kCountries) {
    if (key == c.key) return std::string(c.code);
  }
  // The trimmed text is tested rather than the key, because the key can be empty for text that is
  // not: "--" folds to nothing, yet it is reported as unsupported, with the text as written.
  if (trimSpace(text).empty()) return ConfigError("org.country is required to derive holiday country");
  return ConfigError("unsupported org.country {} (supported: AT, DE, CH)", Quote(text));
}

// `country_code` is compared exactly, so it has to be the upper-case code that NormalizeCountry
// returns; "at" or "Austria" is refused. The digits are checked first, so a postal code without
// digits gives that error whatever the country.
Result<std::string> SubdivisionFromPostalCode(std::string_view country_code, std::string_view postal_code) {
  std::string digits = onlyDigits(postal_code);
  if (digits.empty()) return ConfigError("org.postal_code {} does not contain digits", Quote(postal_code));
  if (country_code == "AT") return atSubdivision(digits);
  if (country_code == "CH") return chSubdivision(digits);
  if (country_code == "DE") return deSubdivision(digits);
  return ConfigError("unsupported country code {}", Quote(country_code));
}

Result<Region> RegionFromSettings(const std::map<std::string, std::string>& settings) {
  // The views point into `settings`, which outlives them, so nothing is copied here. A missing key
  // takes the same path as an empty value.
  auto value = [&](const char* key) -> std::string_view {
    auto it = settings.find(key);
    return it == settings.end() ? std::string_view() : std::string_view(it->second);
  };
  // The country comes first because it decides how the postal code is read; when both settings are
  // bad, the error is about the country.
  DAZE_ASSIGN_OR_RETURN(std::string country, NormalizeCountry(value("org.country")));
  std::string_view postal = trimSpace(value("org.postal_code"));
  // Tested here so that a blank setting is reported as required and not as a postal code without
  // digits.
  if (postal.empty()) return ConfigError("org.postal_code is required to derive holiday subdivision");
  DAZE_ASSIGN_OR_RETURN(std::string subdivision, SubdivisionFromPostalCode(country, postal));
  return Region{.CountryCode = std::move(country), .SubdivisionCode = std::move(subdivision)};
}

}  // namespace daze::holiday
