// The country words and postal-code prefixes, folding and tokens, street and city
// names normalised, and the parse of one typed field into its parts.
#include "engines/address/address.h"

#include <re2/re2.h>

#include <optional>
#include <unordered_map>
#include <utility>

#include "base/core/text.h"
#include "base/core/unicode.h"

namespace daze::address {

namespace {

using Words = std::vector<std::string>;

struct Patterns {
  RE2 postalCode{R"(^\d{4,5}$)"};
  RE2 postalCodeTyped{R"(^\d{2,3}$)"};
  RE2 countryGlued{R"(^([A-Za-z]{1,3})[-\s]?(\d{4,5})$)"};
  RE2 houseNumber{R"(^\d+\s*[a-zA-Z]?([-/]\s*\d+\s*[a-zA-Z]?)*$)"};
  RE2 houseNumberGlued{R"(^(.*[^\d\s])(\d+[a-zA-Z]?([-/]\d+[a-zA-Z]?)*)$)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

using Table = std::unordered_map<std::string_view, std::string_view>;

// Country words: each row is a code and the folded words that name it.
constexpr std::string_view kCountryWords[] = {
    "AT at aut osterreich oesterreich austria autriche",
    "DE de deu deutschland germany allemagne",
    "CH ch che schweiz suisse svizzera switzerland",
    "LI li lie liechtenstein",
    "IT it italien italy italia",
    "FR fr frankreich france",
    "SI si slowenien slovenia slovenija",
    "SK sk slowakei slovakia",
    "CZ cz tschechien czechia",
    "HU hu ungarn hungary",
    "PL pl polen poland",
    "NL nl niederlande netherlands",
    "BE be belgien belgium",
    "LU lu luxemburg luxembourg",
    "DK dk danemark denmark",
};

const Table& countryWords() {
  static const Table t = [] {
    Table t;
    for (std::string_view row : kCountryWords) {
      std::vector<std::string_view> words = SplitSpace(row);
      for (size_t i = 1; i < words.size(); ++i) t.emplace(words[i], words[0]);
    }
    return t;
  }();
  return t;
}

bool matches(std::string_view s, const RE2& re) { return RE2::PartialMatch(s, re); }
bool isHouseNumber(std::string_view w) { return matches(w, patterns().houseNumber); }
bool isSingleLetter(std::string_view w) {
  return w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'));
}

std::string join(Words::const_iterator begin, Words::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) {
    if (it != begin) out += ' ';
    out += *it;
  }
  return out;
}
std::string join(const Words& w) { return join(w.begin(), w.end()); }

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  for (size_t at; (at = s.find(from, i)) != std::string_view::npos; i = at + from.size()) {
    out.append(s.substr(i, at - i));
    out.append(to);
  }
  out.append(s.substr(i));
  return out;
}

std::string_view trimParens(std::string_view w) {
  while (!w.empty() && (w.front() == '(' || w.front() == ')')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '(' || w.back() == ')')) w.remove_suffix(1);
  return w;
}

// A country word found among the words of a segment: its code, and the
// postal code it carried ("A-1060"), if any.
struct CountryWord {
  std::string_view code;
  std::string digits;
};

// first: no word of the text has been kept yet; edge: the word is the first
// or the last of its segment, or stands right before a postal code ("AT 1010").
std::optional<CountryWord> countryToken(std::string_view word, bool first, bool edge) {
  std::string letters, digits;
  if (RE2::PartialMatch(word, patterns().countryGlued, &letters, &digits)) {
    std::string k = fold(letters);
    std::string_view code = CountryOfPostalPrefix(k);
    if (code.empty()) code = CountryOfWord(k);
    if (code.empty()) return std::nullopt;
    return CountryWord{code, std::move(digits)};
  }
  std::string_view bare = word;
  if (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  std::string key = fold(bare);
  std::string_view code = CountryOfWord(key);
  if (code.empty()) return std::nullopt;
  // Short keys are common words too ("de" in "Rue de la Paix"): they count
  // only at the edge of a segment or before a postal code, and never as the
  // text's first word.
  if (key.size() < 4 && (first || !edge)) return std::nullopt;
  return CountryWord{code, ""};
}

// "A", "d", "D-": a postal-code prefix written apart from its postal code.
bool isSeparatePostalPrefix(std::string_view w) {
  if (w.size() == 2 && w[1] == '-') w.remove_suffix(1);
  return w.size() == 1 && !CountryOfPostalPrefix(ToLowerASCII(w)).empty();
}

// Cuts the text into segments at commas and each segment into words, and
// takes the country out of them.
std::vector<Words> splitSegments(std::string_view text, std::string* country) {
  std::vector<Words> segments;
  bool kept = false;
  auto setCountry = [&](std::string_view code) {
    if (country->empty()) *country = code;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::vector<std::string_view> raw;
    for (std::string_view w : SplitSpace(text.substr(start, comma - start))) {
      w = trimParens(w);
      if (!w.empty()) raw.push_back(w);
    }
    start = comma + 1;

    Words words;
    size_t i = 0;
    // "D 80331 München": the letter before the postal code names the country
    // as in "D-80331".
    if (raw.size() >= 2 && isSeparatePostalPrefix(raw[0]) && matches(raw[1], patterns().postalCode)) {
      setCountry(CountryOfPostalPrefix(ToLowerASCII(raw[0].substr(0, 1))));
      i = 1;
    }
    for (; i < raw.size(); ++i) {
      const bool edge = i == 0 || i + 1 == raw.size() || matches(raw[i + 1], patterns().postalCode);
      if (auto c = countryToken(raw[i], !kept, edge)) {
        setCountry(c->code);
        if (c->digits.empty()) continue;
        words.push_back(std::move(c->digits));
      } else {
        words.emplace_back(raw[i]);
      }
      kept = true;
    }
    if (!words.empty()) segments.push_back(std::move(words));
  }
  return segments;
}

struct Position {
  size_t segment;
  size_t word;
};

std::optional<Position> findPostalCode(const std::vector<Words>& segments) {
  for (size_t s = 0; s < segments.size(); ++s) {
    for (size_t j = 0; j < segments[s].size(); ++j) {
      if (matches(segments[s][j], patterns().postalCode)) return Position{s, j};
    }
  }
  // A postal code being typed (2 or 3 digits) counts at the start of a
  // segment or once a house number has been seen.
  bool afterHouseNumber = false;
  for (size_t s = 0; s < segments.size(); ++s) {
    for (size_t j = 0; j < segments[s].size(); ++j) {
      const std::string& w = segments[s][j];
      if (matches(w, patterns().postalCodeTyped) && (j == 0 || afterHouseNumber)) return Position{s, j};
      if (isHouseNumber(w)) afterHouseNumber = true;
    }
  }
  return std::nullopt;
}

// A segment without postal code: the head (street and house number) and the
// rest after the house number (the city).
std::pair<Words, Words> splitAtHouseNumber(const Words& words) {
  size_t at = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    if (isHouseNumber(words[i])) at = i;
  }
  if (at == 0) return {words, {}};
  if (at + 1 < words.size() && isSingleLetter(words[at + 1])) ++at;  // "12 a"
  if (at + 1 == words.size()) return {words, {}};
  return {Words(words.begin(), words.begin() + at + 1), Words(words.begin() + at + 1, words.end())};
}

void splitHouseNumber(const Words& words, ParsedAddress* out) {
  if (words.empty()) return;
  size_t n = words.size();
  size_t k = n;
  if (n >= 2 && isSingleLetter(words[n - 1]) && isHouseNumber(words[n - 2])) --k;
  while (k > 0 && isHouseNumber(words[k - 1])) --k;
  if (k == 0) {
    out->Street = join(words);
    return;
  }
  if (k < n) {
    out->Street = join(words.begin(), words.begin() + k);
    out->HouseNumber = join(words.begin() + k, words.end());
    return;
  }
  std::string text = join(words);
  std::string street, number;
  if (RE2::PartialMatch(text, patterns().houseNumberGlued, &street, &number)) {  // "Hauptstraße12a"
    out->Street = TrimSpace(street);
    out->HouseNumber = TrimSpace(number);
  } else {
    out->Street = std::move(text);
  }
}

void append(Words* to, Words::const_iterator begin, Words::const_iterator end) { to->insert(to->end(), begin, end); }

}  // namespace

std::string_view CountryOfWord(std::string_view key) {
  auto it = countryWords().find(key);
  return it == countryWords().end() ? std::string_view() : it->second;
}

std::string_view CountryOfPostalPrefix(std::string_view key) {
  if (key == "a") return "AT";
  if (key == "d") return "DE";
  return {};
}

std::string fold(std::string_view text) {
  std::string s = replaceAll(ToLowerSimple(text), "ß", "ss");
  if (auto stripped = StripNonspacingMarks(s)) return std::move(*stripped);
  return s;
}

std::vector<std::string> tokens(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == ',') c = ' ';
  }
  std::vector<std::string> out;
  for (std::string_view piece : SplitSpace(spaced)) {
    std::string w;
    for (char c : piece) {
      if (c != '.') w += c;
    }
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

std::string Street(std::string_view text) {
  std::string folded = fold(text);
  for (char& c : folded) {
    if (c == ',') c = ' ';
  }
  Words words;
  for (std::string_view w : SplitSpace(folded)) {
    if (w == "str." || w == "str") {
      words.emplace_back("strasse");
    } else if (w.ends_with("str.")) {
      words.push_back(std::string(w.substr(0, w.size() - 4)) + "strasse");
    } else if (w.size() > 4 && w.ends_with("str")) {
      words.push_back(std::string(w) + "asse");
    } else {
      words.emplace_back(w);
    }
  }
  return join(tokens(join(words)));
}

std::string City(std::string_view text) { return join(tokens(fold(text))); }

std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  auto cut = [&](size_t end) {
    if (end > start) out.emplace_back(text.substr(start, end - start));
  };
  for (size_t i = 0; i < text.size();) {
    uint32_t r;
    size_t n = DecodeRune(text, i, &r);
    if (n == 0 || !(IsLetter(r) || IsDecimalDigit(r))) {
      cut(i);
      i += n == 0 ? 1 : n;
      start = i;
    } else {
      i += n;
    }
  }
  cut(text.size());
  return out;
}

ParsedAddress Parse(std::string_view text) {
  ParsedAddress out;
  std::vector<Words> segments = splitSegments(text, &out.Country);
  if (segments.empty()) return out;

  std::optional<Position> postal = findPostalCode(segments);
  if (!postal) {
    if (segments.size() == 1) {
      auto [head, rest] = splitAtHouseNumber(segments[0]);
      out.City = join(rest);
      splitHouseNumber(head, &out);
    } else {
      Words city;
      for (size_t s = 1; s < segments.size(); ++s) append(&city, segments[s].begin(), segments[s].end());
      out.City = join(city);
      splitHouseNumber(segments[0], &out);
    }
    return out;
  }

  const Words& seg = segments[postal->segment];
  auto at = seg.begin() + static_cast<std::ptrdiff_t>(postal->word);
  out.PostalCode = *at;
  Words segmentStreet;
  std::optional<size_t> usedUp;
  if (at + 1 != seg.end()) {
    out.City = join(at + 1, seg.end());
    segmentStreet.assign(seg.begin(), at);
  } else if (at != seg.begin()) {
    if (isHouseNumber(*(at - 1))) {
      segmentStreet.assign(seg.begin(), at);
    } else {
      out.City = join(seg.begin(), at);
    }
  } else if (postal->segment + 1 < segments.size()) {
    out.City = join(segments[postal->segment + 1]);
    usedUp = postal->segment + 1;
  }

  Words street;
  for (size_t s = 0; s < segments.size(); ++s) {
    if (s == postal->segment) {
      append(&street, segmentStreet.begin(), segmentStreet.end());
    } else if (s != usedUp) {
      append(&street, segments[s].begin(), segments[s].end());
    }
  }
  splitHouseNumber(street, &out);
  return out;
}

}  // namespace daze::address
