// Trigram similarity computed in the process, equal to the database's pg_trgm
// to the last bit: the same word splitting, case folding, trigram packing
// (three bytes, or a CRC of longer characters), the same word-similarity
// walk and the same single-precision arithmetic.
//
//   auto rules = searchindex::CharRules::For("C.UTF-8");
//   searchindex::Trigrams q = searchindex::Trigrams::Of(*rules, "Müller");
//   searchindex::TextTrigrams t = searchindex::TextTrigrams::Of(*rules, text);
//   float ws = searchindex::WordSimilarity(q, t), sim = searchindex::Similarity(q, t);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daze::searchindex {

// Character classes and case folding of the database's character type
// (pg_database.datctype): "C" and "POSIX" know only ASCII letters; any other
// name is a libc locale, which this process must be able to load.
class CharRules {
 public:
  static std::optional<CharRules> For(std::string_view ctype);
  // The trigrams of a text in text order, repeats included (pg_trgm's
  // generate_trgm_only); with `words`, how many of them each word gave (a
  // word of more than 65535 counts as several).
  void Append(std::string_view text, std::vector<uint32_t>& out, std::vector<uint16_t>* words = nullptr) const;

 private:
  struct Locale;
  std::shared_ptr<Locale> loc_;  // null: ASCII only
};

// A query's distinct trigrams, sorted.
struct Trigrams {
  std::vector<uint32_t> sorted;
  static Trigrams Of(const CharRules& rules, std::string_view text);
};

// What the word similarity needs of a text: its distinct trigrams, sorted,
// and its trigrams in text order as positions into that list.
struct TextTrigrams {
  std::vector<uint32_t> distinct;
  std::vector<uint16_t> seq16;  // used while there are at most 65536 distinct
  std::vector<uint32_t> seq32;  // otherwise
  std::vector<uint16_t> words;  // trigrams per word, in text order
  // Per distinct trigram, the words that hold it: those of trigram i are
  // in_words[in_words_at[i]] up to in_words[in_words_at[i + 1]]. Kept while
  // there are at most 65535 words and seq16 is used, else empty.
  std::vector<uint32_t> in_words_at;
  std::vector<uint16_t> in_words;
  static TextTrigrams Of(const CharRules& rules, std::string_view text);
  size_t size() const { return seq32.empty() ? seq16.size() : seq32.size(); }
  size_t Bytes() const {
    return distinct.size() * 4 + seq16.size() * 2 + seq32.size() * 4 + words.size() * 2 + in_words_at.size() * 4 +
           in_words.size() * 2;
  }
};

// How many of the query's trigrams the text has.
int CommonCount(const Trigrams& q, const TextTrigrams& t);
// pg_trgm's CALCSML: count / (len1 + len2 - count) in single precision.
inline float Sml(int count, int len1, int len2) {
  return static_cast<float>(count) / static_cast<float>(len1 + len2 - count);
}
// similarity(q, text).
inline float Similarity(int common, const Trigrams& q, const TextTrigrams& t) {
  if (q.sorted.empty() || t.distinct.empty()) return 0;
  return Sml(common, static_cast<int>(q.sorted.size()), static_cast<int>(t.distinct.size()));
}
// The same from the number of the text's distinct trigrams.
inline float Similarity(int common, const Trigrams& q, size_t distinct) {
  if (q.sorted.empty() || distinct == 0) return 0;
  return Sml(common, static_cast<int>(q.sorted.size()), static_cast<int>(distinct));
}
// The most the word similarity of a text with `common` of the query's
// trigrams can be.
inline float WordSimilarityBound(int common, const Trigrams& q) {
  if (common == 0) return 0;
  return Sml(common, static_cast<int>(q.sorted.size()), common);
}
// word_similarity(q, text).
float WordSimilarity(const Trigrams& q, const TextTrigrams& t);
// At least word_similarity(q, text), at a fraction of its cost: an extent
// holds query trigrams of the words it touches only, and the words it
// covers whole add their other trigrams. Stops early with a value of at
// least `stop_at` once it reaches that.
float WordSimilarityCeiling(const Trigrams& q, const TextTrigrams& t, float stop_at = 2.0f);

// Words kept once for many texts: word w's trigrams are trigrams[at[w]] up
// to trigrams[at[w + 1]], each a number below `size`.
struct WordList {
  const uint64_t* at = nullptr;
  const uint32_t* trigrams = nullptr;
  size_t size = 0;
};
// The same ceiling for a text given as `n` numbers into such a list, whose
// trigram g is the query's trigram bit[g] (-1: none of the query's). With
// `masks`, the query trigrams (as bits) each of the text's words holds.
// Only for queries of at most 64 trigrams; 0 for a text with none of them.
float WordSimilarityCeiling(const Trigrams& q, const WordList& list, const uint32_t* words, size_t n,
                            const int8_t* bit, const uint64_t* masks = nullptr, float stop_at = 2.0f);

}  // namespace daze::searchindex
