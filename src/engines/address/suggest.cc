// The suggestion engine: typed words expanded into index terms, the entries
// those terms reach scored and grouped into one suggestion per street (per
// postal code where one was named) or place, ranked.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "engines/address/address.h"
#include "engines/address/addressindex/index.h"
#include "engines/address/addressindex/lev.h"
#include "engines/address/dataset.h"

namespace daze::address {

namespace {

using addressindex::Candidate;
using addressindex::Index;
using addressindex::kNoStreet;

// nearSuffix takes the first entry that fits, so the order here decides between suffixes that are
// equally near.
constexpr std::string_view kSuffixes[] = {"strasse", "gasse", "weg", "platz", "allee", "ring"};

constexpr std::pair<std::string_view, std::string_view> kCountryNames[] = {
    {"AT", "Austria"},  {"DE", "Germany"},  {"CH", "Switzerland"}, {"LI", "Liechtenstein"}, {"IT", "Italy"},
    {"FR", "France"},   {"SI", "Slovenia"}, {"SK", "Slovakia"},    {"CZ", "Czechia"},       {"HU", "Hungary"},
    {"PL", "Poland"},   {"NL", "Netherlands"}, {"BE", "Belgium"},  {"LU", "Luxembourg"},    {"DK", "Denmark"},
};

// These cap the postings visited in one query. A single word without a postal code gets the
// smaller budget.
constexpr int kVisitBudget = 60000, kLoneWordBudget = 20000;
// A plan with a higher document count than this only scores entries that other plans have already
// collected, unless it comes first.
constexpr uint32_t kCollectingDF = 150000;
// The share of query words an entry must match. Of three words all are needed, as 2/3 falls short;
// of four, three are enough.
constexpr double kMinCoverage = 0.75;
constexpr int kDefaultLimit = 8, kMaxLimit = 20, kPlacesBesideStreets = 2;

std::string countryName(std::string_view code) {
  for (const auto& [c, name] : kCountryNames) {
    if (c == code) return std::string(name);
  }
  return std::string(code);
}

double countryWeight(std::string_view code) {
  if (code == "AT") return 1.0;
  if (code == "DE") return 0.8;
  if (code == "CH") return 0.7;
  return 0.3;
}

// The edit budget of a word by its length in bytes.
int editBudget(std::string_view w) { return w.size() <= 3 ? 0 : w.size() <= 7 ? 1 : 2; }

// One distinct query word, and its two parts when it reads as a compound.
struct slot {
  std::string token;
  std::optional<std::pair<std::string, std::string>> split;
};

// One lookup to run for a slot. A slot gives one plan for the whole word and, when it splits, two
// more for the parts. size is the number of plans of the same reading that must all reach an entry
// before that reading counts.
struct plan {
  std::string token;
  size_t slot = 0;
  int read = 0;  // 0: the whole word, 1: a part of its split
  int size = 1;
  std::vector<Candidate> cands;
  uint32_t df = 0;
};

// Entry numbers to dense positions 0, 1, ... in the order first seen: open
// addressing over a table doubled when half full.
class denseIds {
 public:
  // The position of the id, or -1.
  int64_t find(uint32_t id) const {
    // An empty table has no valid mask, since size - 1 would wrap. Otherwise the probe must end,
    // because the table is at most half full and so has an empty slot.
    if (slots_.empty()) return -1;
    for (size_t i = hash(id);; i = (i + 1) & mask()) {
      const uint32_t s = slots_[i];
      if (s == 0) return -1;
      if (ids_[s - 1] == id) return s - 1;
    }
  }
  // The position of the id, made when new.
  uint32_t insert(uint32_t id) {
    // Growing comes before hashing, since the start position depends on the table size. With 1024
    // slots the 513th id triggers it.
    if (2 * (ids_.size() + 1) > slots_.size()) grow();
    size_t i = hash(id);
    for (; slots_[i] != 0; i = (i + 1) & mask()) {
      if (ids_[slots_[i] - 1] == id) return slots_[i] - 1;
    }
    ids_.push_back(id);
    slots_[i] = static_cast<uint32_t>(ids_.size());
    return slots_[i] - 1;
  }
  size_t size() const { return ids_.size(); }
  uint32_t id(size_t pos) const { return ids_[pos]; }

 private:
  size_t mask() const { return slots_.size() - 1; }
  size_t hash(uint32_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ULL) >> 20) & mask(); }
  // Rebuilds only the table; ids_ keeps its order. Positions already handed out stay valid, which
  // the arrays indexed by position rely on. The size starts at 1024 and doubles, so it stays a
  // power of two as mask() requires.
  void grow() {
    std::vector<uint32_t> old;
    old.swap(slots_);
    slots_.assign(std::max<size_t>(1024, old.size() * 2), 0);
    for (size_t pos = 0; pos < ids_.size(); ++pos) {
      size_t i = hash(ids_[pos]);
      while (slots_[i] != 0) i = (i + 1) & mask();
      slots_[i] = static_cast<uint32_t>(pos + 1);
    }
  }
  std::vector<uint32_t> slots_;  // position + 1; 0: empty
  std::vector<uint32_t> ids_;
};

// What makes two entries the same suggestion. zip is 0 when postal codes are not told apart, else
// the postal code number plus 1.
struct groupKey {
  uint8_t country;
  uint32_t city, street, zip;
  bool operator==(const groupKey&) const = default;
};
struct groupKeyHash {
  size_t operator()(const groupKey& k) const {
    uint64_t h = k.country;
    h = h * 0x9E3779B97F4A7C15ULL ^ k.city;
    h = h * 0x9E3779B97F4A7C15ULL ^ k.street;
    h = h * 0x9E3779B97F4A7C15ULL ^ k.zip;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// The entries that share a key, folded into one. best, bestEntry and bestPlace describe the member
// with the highest Count, which supplies what is displayed, while match may come from another
// member. name and zip are views, filled in only once grouping is done.
struct group {
  groupKey key;
  uint32_t best = 0;
  addressindex::Entry bestEntry;
  addressindex::Place bestPlace;
  double match = 0, score = 0;
  uint64_t total = 0;
  uint32_t topCount = 0;
  uint32_t zipNo = 0;     // the first member's postal code
  bool manyZips = false;  // members in more than one postal code
  std::string_view name;  // for ordering: street name, or the place's display name
  std::string_view zip;   // the best entry's postal code
};

// The first suffix near the tail: within 1 edit for tails of 4 bytes or
// more, else exactly.
std::optional<std::string_view> nearSuffix(std::string_view tail) {
  // Short tails must match exactly because one edit would change too much of them. "gass" passes
  // as "gasse", but "wek" does not pass as "weg".
  const int within = tail.size() >= 4 ? 1 : 0;
  for (std::string_view s : kSuffixes) {
    if (addressindex::Distance(tail, s) <= within) return s;
  }
  return std::nullopt;
}

// "karntnerring" as "karntner" + "ring" when the head is an index term.
std::optional<std::pair<std::string, std::string>> splitCompound(const Index& ix, std::string_view w) {
  // Seven bytes is a head of 4 plus a tail of 3. The check also keeps w.size() - 3 from falling
  // below the loop's lower bound.
  if (w.size() < 7) return std::nullopt;
  // Tries the shortest tail first. For "karntnerring" the tail "ing" fails, then "ring" fits and
  // "karntner" is looked up. The suffix returned is the listed spelling, not the typed one.
  for (size_t n = w.size() - 3; n >= 4; --n) {
    std::optional<std::string_view> suffix = nearSuffix(w.substr(n));
    if (!suffix) continue;
    if (ix.Lookup(w.substr(0, n))) return std::pair{std::string(w.substr(0, n)), std::string(*suffix)};
  }
  return std::nullopt;
}

// The last typed word when it is an abbreviation that Street writes out
// ("str", "hauptstr"), so that the literal still finds what begins with it.
std::optional<std::string> abbrevAlternative(const ParsedAddress& p) {
  std::string text = p.Street + " " + p.City;
  std::replace(text.begin(), text.end(), ',', ' ');
  std::vector<std::string_view> words = SplitSpace(text);
  if (words.empty()) return std::nullopt;
  std::string w;
  for (char c : fold(words.back())) {
    if (c != '.') w += c;
  }
  // If Street leaves the word unchanged it was no abbreviation, and the ordinary token already
  // covers it.
  if (w.empty() || Street(w) == w) return std::nullopt;
  return w;
}

// How many words the displayed street name has (cut at blanks, hyphens,
// full stops and slashes); 0 for a place entry.
int nameWords(const Index& ix, const addressindex::Entry& e) {
  if (e.Street == kNoStreet) return 0;
  std::string_view name = ix.StreetView(e.Street);
  // Counts the starts of runs between cuts, so neighbouring cuts add nothing: "St.-Veit-Gasse" has
  // 3 words.
  int n = 0;
  bool in = false;
  for (char c : name) {
    const bool cut = c == ' ' || c == '-' || c == '.' || c == '/';
    if (!cut && !in) ++n;
    in = !cut;
  }
  return n;
}

class suggester {
 public:
  // Keeps references, so the index and the context must outlive the object. The members fill up
  // during run, so one object serves one query.
  suggester(const Index& ix, const Context& ctx) : ix_(ix), ctx_(ctx) {}

  std::vector<Suggestion> run(const Query& q) {
    parsed_ = Parse(q.Text);
    if (parsed_ == ParsedAddress{}) return {};
    std::string c(TrimSpace(q.Country));
    for (char& ch : c) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    // A country given in the query wins over one parsed from the text.
    country_ = c.empty() ? parsed_.Country : c;
    limit_ = q.Limit <= 0 ? kDefaultLimit : std::min(q.Limit, kMaxLimit);

    queryTokens();
    // Without a postal code, a lone word under 3 bytes is not searched: "wi" gives nothing, "wie"
    // is looked up.
    if (parsed_.PostalCode.empty() && (slots_.empty() || (slots_.size() == 1 && slots_[0].token.size() < 3))) {
      return {};
    }
    std::vector<Suggestion> out = rank();
    if (placesFirst(out)) {
      // The partition is stable, so the ranking within places and within streets is kept.
      std::stable_partition(out.begin(), out.end(), [](const Suggestion& s) { return s.Kind == "place"; });
    }
    if (out.size() > static_cast<size_t>(limit_)) out.resize(static_cast<size_t>(limit_));
    return out;
  }

 private:
  void queryTokens() {
    std::vector<std::string> words = Tokens(Street(parsed_.Street));
    for (std::string& w : Tokens(City(parsed_.City))) words.push_back(std::move(w));
    for (std::string& w : words) {
      // Repeated words are dropped because coverage divides by the number of slots; "Wien Wien" is
      // one word to match.
      if (std::any_of(slots_.begin(), slots_.end(), [&](const slot& s) { return s.token == w; })) continue;
      slots_.push_back(slot{std::move(w), std::nullopt});
    }
    for (slot& s : slots_) {
      s.split = splitCompound(ix_, s.token);
      // The parts of a split count as query words too, so a typed "karntnerring" also names a
      // street written "Karntner Ring".
      words_.insert(s.token);
      if (s.split) {
        words_.insert(s.split->first);
        words_.insert(s.split->second);
      }
    }
  }

  // Every word of the text's tokens is a query word (and there is one).
  bool allInQuery(std::string_view normalised) const {
    std::vector<std::string> ws = Tokens(normalised);
    return !ws.empty() && std::all_of(ws.begin(), ws.end(), [&](const std::string& w) { return words_.count(w); });
  }

  // Every word of the normalised city name is a query word.
  bool cityNamed(uint32_t cityNorm) {
    // Works out each city once per query, since many entries share one. words_ must be complete
    // before the first call.
    auto [it, added] = cityNamed_.try_emplace(cityNorm, false);
    if (added) it->second = allInQuery(ix_.CityView(cityNorm));
    return it->second;
  }

  // Fills seen_, score_ and cover_ in three stages: expand each slot into plans, run the plans
  // over the postings, then combine the results per slot. Afterwards score_ holds the sum of the
  // slots' best values and cover_ the number of slots matched.
  void accumulate() {
    std::vector<plan> plans;
    std::optional<std::string> alt = abbrevAlternative(parsed_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      plan whole{slots_[i].token, i, 0, 1, ix_.Expand(slots_[i].token), 0};
      if (i + 1 == slots_.size() && alt) {
        for (Candidate& c : ix_.Expand(*alt)) whole.cands.push_back(std::move(c));
      }
      plans.push_back(std::move(whole));
      if (const auto& sp = slots_[i].split) {
        plans.push_back(plan{sp->first, i, 1, 2, ix_.Expand(sp->first), 0});
        plans.push_back(plan{sp->second, i, 1, 2, ix_.Expand(sp->second), 0});
      }
    }
    // A split that loses one part here can no longer reach its size of 2, so that reading adds no
    // score.
    std::erase_if(plans, [](const plan& p) { return p.cands.empty(); });
    for (plan& p : plans) {
      for (const Candidate& c : p.cands) p.df += c.DF;
    }

    // No word reached a term, so the postal code alone supplies the entries. Cover 1 passes rank's
    // threshold with at most one slot; with two slots, 1/2 is too low.
    if (plans.empty()) {
      if (parsed_.PostalCode.empty()) return;
      ix_.ZipPostings(parsed_.PostalCode, [&](uint32_t id) {
        if (seen_.size() >= static_cast<size_t>(kVisitBudget)) return false;
        seen_.insert(id);
        return true;
      });
      score_.assign(seen_.size(), 1.0);
      cover_.assign(seen_.size(), 1);
      return;
    }

    // Rarest first: the budget goes to the most selective words, and the frequent ones then mostly
    // score entries already found.
    std::stable_sort(plans.begin(), plans.end(), [](const plan& a, const plan& b) { return a.df < b.df; });
    // One budget shared by all collecting plans. It counts postings visited, so an entry met twice
    // costs two.
    int budget = slots_.size() == 1 && parsed_.PostalCode.empty() ? kLoneWordBudget : kVisitBudget;
    // The allowed entries are those a collecting plan has put into seen_.
    // Per plan its best score for each entry it reached, as (position,
    // score) pairs; stamp marks the positions the current plan has reached.
    std::vector<std::vector<std::pair<uint32_t, double>>> reached(plans.size());
    // A position counts as reached only if its stamp equals the current plan's mark, which saves
    // clearing the arrays between plans. Marks start at 1 because 0 is the fill value.
    std::vector<uint32_t> stamp;
    std::vector<double> best;
    for (size_t k = 0; k < plans.size(); ++k) {
      const plan& p = plans[k];
      // The first plan collects whatever its size, since otherwise seen_ could stay empty.
      const bool collecting = k == 0 || p.df <= kCollectingDF;
      const uint32_t mark = static_cast<uint32_t>(k + 1);
      std::vector<uint32_t> touched;
      for (const Candidate& c : p.cands) {
        // The exact term scores 1.0, another term at distance 0 scores 0.9, one edit 0.6, and more
        // 0.35.
        double t = c.Dist == 0 ? (c.Term == p.token ? 1.0 : 0.9) : c.Dist == 1 ? 0.6 : 0.35;
        // An edit weighs more in a short word: one edit in a word of 6 bytes gives 0.6 * 6/8 =
        // 0.45.
        if (c.Dist > 0 && p.token.size() < 8) t *= static_cast<double>(p.token.size()) / 8;
        // A hit through the place list is worth a little less than one through the street list.
        for (const auto& [placeList, weight] : {std::pair{false, 1.0}, std::pair{true, 0.9}}) {
          const double v = t * weight;
          ix_.Postings(c, placeList, [&](uint32_t id) {
            int64_t pos;
            if (collecting) {
              if (budget <= 0) return false;
              --budget;
              pos = seen_.insert(id);
              // stamp and best must cover the new position before they are read below. Doubling
              // keeps resizes rare. Positions found by a plan that does not collect are already
              // covered.
              if (static_cast<size_t>(pos) >= stamp.size()) {
                stamp.resize(seen_.size() * 2, 0);
                best.resize(seen_.size() * 2, 0);
              }
            } else {
              pos = seen_.find(id);
              if (pos < 0) return true;
            }
            if (stamp[pos] != mark) {
              stamp[pos] = mark;
              best[pos] = v;
              touched.push_back(static_cast<uint32_t>(pos));
            } else {
              // Takes the best hit, not the sum, so one word matching an entry through several
              // terms or both lists counts once.
              best[pos] = std::max(best[pos], v);
            }
            return true;
          });
        }
      }
      reached[k].reserve(touched.size());
      for (uint32_t pos : touched) reached[k].emplace_back(pos, best[pos]);
    }

    // seen_ grows no further from here, so the arrays can be sized once.
    const size_t n = seen_.size();
    score_.assign(n, 0);
    cover_.assign(n, 0);
    std::vector<double> sum(n), value(n);
    std::vector<int> count(n);
    // Round marks again replace clearing: sumMark changes per slot and reading, valueMark per
    // slot.
    std::vector<uint32_t> sumMark(n, 0), valueMark(n, 0);
    uint32_t sumRound = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      const uint32_t valueRound = static_cast<uint32_t>(i + 1);
      std::vector<uint32_t> valued;
      for (int read = 0; read <= 1; ++read) {
        const int size = read == 0 ? 1 : 2;
        ++sumRound;
        std::vector<uint32_t> summed;
        for (size_t k = 0; k < plans.size(); ++k) {
          if (plans[k].slot != i || plans[k].read != read) continue;
          for (const auto& [pos, v] : reached[k]) {
            if (sumMark[pos] != sumRound) {
              sumMark[pos] = sumRound;
              sum[pos] = 0;
              count[pos] = 0;
              summed.push_back(pos);
            }
            sum[pos] += v;
            ++count[pos];
          }
        }
        for (uint32_t pos : summed) {
          // Every part of the reading must have reached the entry; "ring" without "karntner" does
          // not count.
          if (count[pos] != size) continue;
          if (read == 1) {
            std::optional<addressindex::Entry> e = ix_.EntryAt(seen_.id(pos));
            // The split reading holds only for street names of exactly two words. "Karntner Ring"
            // qualifies; a longer name that merely contains both parts does not, nor does a place
            // entry.
            if (!e || nameWords(ix_, *e) != size) continue;
          }
          // The mean keeps a split comparable with a whole word: parts at 1.0 and 0.9 give 0.95.
          const double v = sum[pos] / size;
          if (valueMark[pos] != valueRound) {
            valueMark[pos] = valueRound;
            value[pos] = v;
            valued.push_back(pos);
          } else {
            // The better of the two readings stands for the slot, so a slot adds at most 1.0 to
            // the score and exactly 1 to the cover.
            value[pos] = std::max(value[pos], v);
          }
        }
      }
      for (uint32_t pos : valued) {
        score_[pos] += value[pos];
        cover_[pos] += 1;
      }
    }
  }

  // Turns the entries from accumulate into groups, scores and sorts these, and builds suggestions
  // up to the limit. Filters on coverage, country and postal code run before grouping, so rejected
  // entries do not add to a group's totals.
  std::vector<Suggestion> rank() {
    accumulate();
    if (std::none_of(cover_.begin(), cover_.end(), [](int c) { return c > 0; }) || ctx_.Done()) return {};
    // At least 1, so that a query with only a postal code does not divide by zero.
    const double s = static_cast<double>(std::max<size_t>(slots_.size(), 1));

    std::unordered_map<groupKey, size_t, groupKeyHash> at;
    std::vector<group> groups;
    for (size_t pos = 0; pos < seen_.size(); ++pos) {
      if (cover_[pos] == 0) continue;
      const uint32_t id = seen_.id(pos);
      const double score = score_[pos];
      std::optional<addressindex::Entry> e = ix_.EntryAt(id);
      if (!e) continue;
      std::optional<addressindex::Place> p = ix_.PlaceAt(e->Place);
      if (!p) continue;
      if (cover_[pos] / s < kMinCoverage) continue;
      if (!country_.empty() && ix_.Country(p->Country) != country_) continue;
      // A prefix is enough: "101" keeps 1010 and 1019.
      if (!parsed_.PostalCode.empty() && !ix_.ZipView(p->Zip).starts_with(parsed_.PostalCode)) continue;
      uint32_t zip = 0;
      if (!parsed_.PostalCode.empty()) {
        zip = p->Zip + 1;
      } else if (e->Street != kNoStreet && cityNamed(p->CityNorm)) {
        // Once the city is named, its streets are listed per postal code. The plus 1 keeps postal
        // code number 0 apart from the 0 that means undivided.
        zip = p->Zip + 1;
      }
      const groupKey key{p->Country, p->CityNorm, e->Street, zip};
      // Maps to an index rather than a pointer, because groups moves its elements when it grows.
      auto [it, added] = at.try_emplace(key, groups.size());
      if (added) {
        groups.push_back(
            group{.key = key, .best = id, .bestEntry = *e, .bestPlace = *p, .match = score / s, .zipNo = p->Zip});
      }
      group& g = groups[it->second];
      g.match = std::max(g.match, score / s);
      g.total += e->Count;
      // A new group starts with topCount 0, so its first member passes through here as well. On
      // equal counts the earlier entry stays.
      if (e->Count > g.topCount) {
        g.topCount = e->Count;
        g.best = id;
        g.bestEntry = *e;
        g.bestPlace = *p;
      }
      // Comparing with the first member is enough: if any two members differ, at least one differs
      // from the first.
      if (p->Zip != g.zipNo) g.manyZips = true;
    }

    const double maxCount = ix_.MaxCount();
    for (group& g : groups) {
      const addressindex::Place& p = g.bestPlace;
      const bool street = g.bestEntry.Street != kNoStreet;
      double prominence;
      if (street) {
        // The logarithm keeps huge counts from drowning the rest: a total of 99 against a maximum
        // of 999 gives 2/3. A maximum of 0 would divide by zero. The total sums several entries,
        // so the ratio can exceed 1.
        prominence = maxCount == 0 ? 0 : std::log1p(static_cast<double>(g.total)) / std::log1p(maxCount);
      } else {
        prominence = std::log1p(static_cast<double>(p.Population)) / std::log1p(2000000.0);
        // Places with flag bit 0 set get a floor, so a small or missing population does not sink
        // them entirely.
        if ((p.Flags & 1) && prominence < 0.15) prominence = 0.15;
      }
      // A full match in AT with prominence 2/3 gives 0.5 + 0.08 + 0.2 = 0.78; the bonuses below
      // can add 0.15 and 0.1.
      g.score = 0.5 * g.match + 0.08 * countryWeight(ix_.Country(p.Country)) + 0.3 * prominence;
      if (cityNamed(p.CityNorm)) g.score += 0.15;
      // The name goes through Street first, as the typed text did, so both sides are compared in
      // the same form.
      if (street && allInQuery(Street(ix_.StreetView(g.bestEntry.Street)))) g.score += 0.1;
      g.name = street ? ix_.StreetView(g.bestEntry.Street) : ix_.CityView(p.City);
      g.zip = ix_.ZipView(p.Zip);
    }
    // Equal scores put the shorter name first, then go by byte order and postal code.
    std::sort(groups.begin(), groups.end(), [](const group& a, const group& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
      if (a.name != b.name) return a.name < b.name;
      return a.zip < b.zip;
    });

    const bool anyStreet =
        std::any_of(groups.begin(), groups.end(), [](const group& g) { return g.bestEntry.Street != kNoStreet; });
    std::vector<Suggestion> out;
    int places = 0;
    for (const group& g : groups) {
      if (out.size() >= static_cast<size_t>(limit_)) break;
      if (g.bestEntry.Street == kNoStreet) {
        // Skips the place but goes on, so streets ranked lower can still fill the list.
        if (anyStreet && places >= kPlacesBesideStreets) continue;
        ++places;
        out.push_back(placeSuggestion(g));
      } else {
        out.push_back(streetSuggestion(g));
      }
    }
    return out;
  }

  // Leaves out whatever is empty without stray blanks or commas: "1010 Wien, Austria", or "Wien,
  // Austria" without a postal code.
  static std::string detailLine(const std::string& zip, const std::string& city, const std::string& code) {
    std::string first(TrimSpace(zip + " " + city));
    std::string name = countryName(code);
    if (name.empty()) return first;
    if (first.empty()) return name;
    return first + ", " + name;
  }

  Suggestion streetSuggestion(const group& g) const {
    Suggestion s;
    s.Kind = "street";
    s.Street = std::string(g.name);
    s.City = ix_.City(g.bestPlace.City);
    s.Country = ix_.Country(g.bestPlace.Country);
    s.HouseNumber = parsed_.HouseNumber;
    // With several postal codes, one is shown only if the best entry holds at least 80% of the
    // group's count: 90 of 100 shows it, 70 of 100 leaves it blank.
    if (!g.manyZips || (g.total > 0 && static_cast<double>(g.topCount) >= 0.8 * static_cast<double>(g.total))) {
      s.PostalCode = g.zip;
    }
    s.StreetLine = std::string(TrimSpace(s.Street + " " + s.HouseNumber));
    s.Label = s.StreetLine;
    s.Detail = detailLine(s.PostalCode, s.City, s.Country);
    return s;
  }

  Suggestion placeSuggestion(const group& g) const {
    Suggestion s;
    s.Kind = "place";
    s.City = std::string(g.name);
    s.Country = ix_.Country(g.bestPlace.Country);
    // Unlike a street, a place spread over several postal codes shows none, however dominant one
    // is.
    if (!g.manyZips) s.PostalCode = g.zip;
    s.Label = std::string(TrimSpace(s.PostalCode + " " + s.City));
    s.Detail = countryName(s.Country);
    return s;
  }

  // Decides whether the query reads as a place name. It does when no street was parsed; a house
  // number speaks against it. Otherwise the top-ranked place must match the typed words one for
  // one, in order.
  bool placesFirst(const std::vector<Suggestion>& out) const {
    auto first = std::find_if(out.begin(), out.end(), [](const Suggestion& s) { return s.Kind == "place"; });
    if (first == out.end()) return false;
    if (parsed_.Street.empty()) return true;
    if (!parsed_.HouseNumber.empty()) return false;
    std::vector<std::string> city = Tokens(City(first->City));
    if (city.size() != slots_.size()) return false;
    for (size_t i = 0; i < city.size(); ++i) {
      const std::string& w = slots_[i].token;
      // An unfinished word counts, so "wie" fits "wien"; failing that, "grax" fits "graz" within
      // its budget of 1 edit.
      if (city[i] == w || city[i].starts_with(w)) continue;
      if (addressindex::Distance(city[i], w) <= editBudget(w)) continue;
      return false;
    }
    return true;
  }

  const Index& ix_;
  const Context& ctx_;
  ParsedAddress parsed_;
  std::string country_;
  int limit_ = kDefaultLimit;
  std::vector<slot> slots_;
  std::unordered_set<std::string> words_;
  // The entries reached, by dense position, with their scores and cover.
  denseIds seen_;
  // Both are indexed by position in seen_ and sized once collecting has ended.
  std::vector<double> score_;
  std::vector<int> cover_;
  std::unordered_map<uint32_t, bool> cityNamed_;  // by normalised city string
};

}  // namespace

// Each call builds its own suggester, so concurrent calls share none of its working state.
std::vector<Suggestion> Dataset::Suggest(const Context& ctx, const Query& q) const {
  if (!ix_) return {};
  return suggester(*ix_, ctx).run(q);
}

}  // namespace daze::address
