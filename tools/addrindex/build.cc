// The index builder: the table's rows read and checked, places with their streets counted
// and numbered into the index's strings, and the synthetic table of the benchmarks.
#include "addrindex/build.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "engines/address/address.h"
#include "engines/address/addressindex/write.h"

namespace daze::addrindex {

namespace {

// Rows are grouped in ordered maps first and numbered only once the whole table is read, so
// string, place and entry numbers follow sorted order and not the table's row order. Build sends
// each row through Fields and number into a map of places. It then walks that map once, giving out
// numbers and gathering the lists of entries by term and by postal code, and hands the lot to
// addressindex::Encode. A malformed row ends the build with its line number. Synthetic shares no
// state with this: it writes seven-column text that Build can read.
constexpr size_t kLongestTerm = 255;

// Places in the order of their postal code, country and name.
struct placeKey {
  // The defaulted comparison goes by declaration order, so reordering these members would renumber
  // the places. With zip first, the entries of one postal code get consecutive numbers.
  std::string zip, country, name;
  auto operator<=>(const placeKey&) const = default;
};
struct placeRows {
  uint32_t population = 0;
  bool floor = false;
  // The sums are 64-bit because repeated rows add up and could pass the 32-bit range of a single
  // count.
  std::map<std::string, uint64_t> counts;  // street ("" the place itself) to count
};

// The whole field must be digits: "12x" stops early and fails the end test, and an empty field, a
// sign or 4294967296 fails too.
Result<uint32_t> number(std::string_view s, size_t line, std::string_view what) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return Errorf("line {}: {} {:?} is not a number", line, what, s);
  return v;
}

// Numbers strings in first-seen order.
struct strings {
  std::vector<std::string> list;
  std::map<std::string, uint32_t, std::less<>> ids;
  // A string's number is its position in list, so list can later be moved into the index as the
  // lookup table itself.
  uint32_t id(std::string_view s) {
    auto it = ids.find(s);
    if (it != ids.end()) return it->second;
    const uint32_t n = static_cast<uint32_t>(list.size());
    list.emplace_back(s);
    ids.emplace(std::string(s), n);
    return n;
  }
};

}  // namespace

// N tabs give N + 1 fields, so "a\t\tb" yields three with an empty middle one, and an empty row
// yields one. The fields are views into the row and must not outlive its text.
std::vector<std::string_view> Fields(std::string_view row) {
  std::vector<std::string_view> f;
  for (size_t at = 0;;) {
    size_t tab = row.find('\t', at);
    f.push_back(row.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) return f;
    at = tab + 1;
  }
}

Result<std::string> Build(std::string_view tsv, const MetaValues& meta) {
  // An attribution with an empty value counts as missing.
  if (std::none_of(meta.begin(), meta.end(), [](const auto& kv) { return kv.first == "attribution" && !kv.second.empty(); })) {
    return Error::New("the meta values lack \"attribution\": name the data's sources and their terms");
  }
  std::map<placeKey, placeRows> places;
  size_t line = 0;
  while (!tsv.empty()) {
    // Counted before blank and comment lines are skipped, so that error messages match the line
    // numbers of the input.
    ++line;
    size_t nl = tsv.find('\n');
    std::string_view row = tsv.substr(0, nl);
    tsv = nl == std::string_view::npos ? std::string_view() : tsv.substr(nl + 1);
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    if (row.empty() || row.front() == '#') continue;
    std::vector<std::string_view> f = Fields(row);
    if (f.size() != 7) return Errorf("line {}: {} fields, want 7", line, f.size());
    if (f[0].size() != 2 || f[1].empty() || f[2].empty()) {
      return Errorf("line {}: country code, postal code and place are required", line);
    }
    auto population = number(f[3], line, "population");
    if (!population) return population.error();
    auto count = number(f[6], line, "count");
    if (!count) return count.error();
    if (f[4] != "0" && f[4] != "1") return Errorf("line {}: floor flag {:?}, want 0 or 1", line, f[4]);
    // An existing place is left untouched here; added tells whether this row is the first for its
    // key.
    auto [it, added] = places.try_emplace(placeKey{std::string(f[1]), std::string(f[0]), std::string(f[2])});
    // The place's own row sets its population and flag, else its first row.
    if (added || f[5].empty()) {
      // When a place has several rows of its own, the last one wins.
      it->second.population = *population;
      it->second.floor = f[4] == "1";
    }
    // Duplicate rows for one street are summed: counts 3 and 4 give 7.
    it->second.counts[std::string(f[5])] += *count;
  }

  addressindex::FileContent c;
  strings streets, cities, countries;
  std::map<std::string, std::vector<uint32_t>> zipEntries;
  std::map<std::string, std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> terms;
  std::vector<std::string> zipOf;  // per place
  std::map<std::string, uint8_t> countryIds;
  std::set<std::string> codes;
  for (const auto& [p, rows] : places) codes.insert(p.country);
  // Country numbers are stored in a uint8_t, so 256 codes just fit as 0 to 255.
  if (codes.size() > 256) return Error::New("more than 256 countries");
  for (const std::string& code : codes) {
    countryIds[code] = static_cast<uint8_t>(c.countries.size());
    c.countries.push_back(code);
  }

  // Words are sorted and made unique so that an entry appears once at most in a term's list, even
  // for a name that repeats a word. As entries are added in rising order, each list comes out
  // ascending.
  auto addTerms = [&](const std::string& normalised, uint32_t entry, bool place) {
    std::vector<std::string> words = address::Tokens(normalised);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    for (const std::string& w : words) {
      // An overlong word, measured in bytes, is left out of the terms; its entry stays and can
      // still be listed under its other words.
      if (w.size() > kLongestTerm) continue;
      auto& lists = terms[w];
      (place ? lists.second : lists.first).push_back(entry);
    }
  };

  for (const auto& [p, rows] : places) {
    const uint32_t placeNo = static_cast<uint32_t>(c.places.size());
    const std::string norm = address::City(p.name);
    // Names and their normalised forms share one string list, so a name equal to its normalised
    // form is stored once. The 0 is a placeholder for the postal code number, which is set after
    // the zip list is complete.
    c.places.push_back(addressindex::Place{cities.id(p.name), cities.id(norm), 0, rows.population,
                                           countryIds[p.country], static_cast<uint8_t>(rows.floor ? 1 : 0)});
    zipOf.push_back(p.zip);
    // The place itself first (made with count 0 when the table has no row
    // for it), then its streets by name.
    std::map<std::string, uint64_t> all = rows.counts;
    // The empty string sorts before every street, which puts the place's own entry first. It also
    // guarantees each place at least one entry.
    all.try_emplace("", 0);
    for (const auto& [street, count] : all) {
      const uint32_t entry = static_cast<uint32_t>(c.entries.size());
      // Sums too large for 32 bits are held at the maximum instead of wrapping to a small weight.
      const uint32_t weight = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
      c.entries.push_back(addressindex::Entry{street.empty() ? addressindex::kNoStreet : streets.id(street), placeNo, weight});
      if (!street.empty()) addTerms(address::Street(street), entry, false);
      // Every street entry is also listed under the words of its place, in the separate place list
      // of each term.
      addTerms(norm, entry, true);
      zipEntries[p.zip].push_back(entry);
    }
  }
  for (const auto& [zip, ids] : zipEntries) {
    c.zips.push_back(zip);
    c.zipEntries.push_back(ids);
  }
  for (size_t i = 0; i < c.places.size(); ++i) {
    // The search needs c.zips sorted, which the map order above provides. It finds an exact match
    // because each place has put at least its own entry under its postal code.
    c.places[i].Zip = static_cast<uint32_t>(std::lower_bound(c.zips.begin(), c.zips.end(), zipOf[i]) - c.zips.begin());
  }
  for (auto& [term, lists] : terms) {
    c.terms.push_back(term);
    c.termStreets.push_back(std::move(lists.first));
    c.termPlaces.push_back(std::move(lists.second));
  }
  c.streets = std::move(streets.list);
  c.cities = std::move(cities.list);
  c.meta = meta;
  return addressindex::Encode(c);
}

}  // namespace daze::addrindex

namespace daze::addrindex {

namespace {

// Each syllable must start with a lower-case ASCII letter, as word() capitalises by arithmetic on
// the first byte.
constexpr std::string_view kSyllables[] = {
    "ba", "be", "bi", "bo", "bu", "da", "de", "di", "do", "du", "fa", "fe", "fi", "fo", "ga", "ge", "gi", "go",
    "ha", "he", "hi", "ho", "ka", "ke", "ki", "ko", "la", "le", "li", "lo", "lu", "ma", "me", "mi", "mo", "mu",
    "na", "ne", "ni", "no", "pa", "pe", "pi", "po", "ra", "re", "ri", "ro", "ru", "sa", "se", "si", "so", "ta",
    "te", "ti", "to", "wa", "we", "wi", "wo", "za", "ze", "zi", "zo", "ber", "dor", "hof", "lin", "tal",
};
constexpr std::string_view kStreetForms[] = {"gasse", "straße", " Weg", "platz", "ring", " Allee", "weg", " Straße"};

struct splitmix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The result lies in 0 to n - 1, and n must not be 0.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// At least one syllable is required, since the first character is overwritten.
std::string word(splitmix& r, int syllables) {
  std::string w;
  for (int i = 0; i < syllables; ++i) w += kSyllables[r.below(std::size(kSyllables))];
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

}  // namespace

std::string Synthetic(size_t entries) {
  constexpr size_t kStreetsPerPlace = 49;
  splitmix r{20261217};
  // 1000000 entries give 20000 places of 50 rows each; any request below 50 still gives one full
  // place.
  const size_t placeCount = std::max<size_t>(1, entries / (kStreetsPerPlace + 1));
  std::string out;
  out.reserve(entries * 48);
  for (size_t p = 0; p < placeCount; ++p) {
    const size_t c = r.below(3);
    const char* country = c == 0 ? "AT" : c == 1 ? "DE" : "CH";
    // DE codes have five digits, 10000 to 99999, and the others four, 1000 to 9999, so none starts
    // with a zero.
    const std::string zip = std::to_string(c == 1 ? 10000 + r.below(90000) : 1000 + r.below(9000));
    const std::string place = word(r, 2 + static_cast<int>(r.below(2)));
    const uint64_t population = 200 + r.below(50000) * (r.below(20) == 0 ? 40 : 1);
    const std::string head = std::string(country) + "\t" + zip + "\t" + place + "\t" + std::to_string(population) + "\t" +
                             (r.below(10) == 0 ? "1" : "0") + "\t";
    // head already ends in a tab, so the second tab leaves the street field empty, which marks the
    // place's own row.
    out += head + "\t" + std::to_string(1 + r.below(5)) + "\n";
    for (size_t s = 0; s < kStreetsPerPlace; ++s) {
      // A few common names everywhere, most names rare.
      splitmix pick{r.below(8) == 0 ? r.below(200) : 1000 + r.below(4000000)};
      std::string name = word(pick, 2 + static_cast<int>(pick.below(2)));
      name += kStreetForms[pick.below(std::size(kStreetForms))];
      out += head + name + "\t" + std::to_string(1 + r.below(40)) + "\n";
    }
  }
  return out;
}

}  // namespace daze::addrindex
