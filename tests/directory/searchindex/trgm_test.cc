// The trigram similarities computed in the process against pg_trgm on the
// server: the same float for word_similarity and similarity over many texts
// and queries (umlauts, sharp s, accents, other scripts, four-byte
// characters, digits, punctuation, very long texts); the ceilings of the
// word similarity from a text, the words each trigram is in and a list of
// words agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "directory/searchindex/trgm.h"
#include "testlib/dbtest.h"
#include "testlib/searchcorpus.h"

namespace daze::searchindex {
namespace {

// Holds the trigram code in the process to the server's answers. SetUp opens a fresh database and
// takes the character rules that fit its locale; Compare then sends pairs of query and text to the
// server in batches and computes the same values locally. The tests feed it crafted, realistic and
// random texts. Compare returns descriptions of the differences instead of failing for each, so a
// caller can limit how many it prints. Besides the similarities it checks that the upper bounds
// hold and that the different ways to compute the ceiling give one value.
class TrgmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = pgtest::Fresh();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), dbx::PoolConfig{2, 2, {}, {}, {}});
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    // Which characters are letters and how they fold to lower case depends on the database's
    // locale, so the rules are chosen from the server's own value. A locale without rules stops
    // the test and prints its name.
    auto rows = pool_->Query(ctx_, "SELECT datctype FROM pg_database WHERE datname = current_database()", {});
    ASSERT_TRUE(rows.ok() && rows->Next()) << (rows.ok() ? "no row" : rows.error().message());
    auto rules = CharRules::For(rows->Value(0));
    ASSERT_TRUE(rules.has_value()) << rows->Value(0);
    rules_ = *rules;
  }

  // Compares every pair; returns the differences.
  std::vector<std::string> Compare(const std::vector<std::string>& queries, const std::vector<std::string>& texts) {
    // Flattens queries times texts into two parallel lists, so that entry i of both forms one pair
    // and can travel as two arrays.
    std::vector<std::string> qs, ts;
    for (const auto& q : queries) {
      for (const auto& t : texts) {
        qs.push_back(q);
        ts.push_back(t);
      }
    }
    std::vector<std::string> out;
    // Keeps a statement's arrays to 4000 pairs however many the caller passes in.
    constexpr size_t kBatch = 4000;
    for (size_t at = 0; at < qs.size(); at += kBatch) {
      const size_t end = std::min(qs.size(), at + kBatch);
      std::vector<std::string> bq(qs.begin() + at, qs.begin() + end), bt(ts.begin() + at, ts.begin() + end);
      const dbx::Param args[] = {dbx::EncTextArray(bq), dbx::EncTextArray(bt)};
      // The ordinality column and the ORDER BY tie row i of the reply to entry i of the batch;
      // without them the order would not be guaranteed. The server computes in float4, and
      // widening to float8 is exact, so the values can be compared with plain equality.
      auto rows = pool_->Query(ctx_,
                               "SELECT word_similarity(q, t)::float8, similarity(q, t)::float8 "
                               "FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS u (q, t, n) ORDER BY n",
                               args);
      // A failed statement is returned as a difference, so it cannot pass for agreement.
      if (!rows.ok()) {
        out.push_back(rows.error().message());
        return out;
      }
      for (size_t i = 0; rows->Next(); ++i) {
        double ws = 0, sim = 0;
        EXPECT_FALSE(dbx::DecFloat8(*rows, 0, &ws));
        EXPECT_FALSE(dbx::DecFloat8(*rows, 1, &sim));
        const Trigrams q = Trigrams::Of(rules_, bq[i]);
        const TextTrigrams t = TextTrigrams::Of(rules_, bt[i]);
        const double my_ws = WordSimilarity(q, t), my_sim = Similarity(CommonCount(q, t), q, t);
        if (my_ws != ws || my_sim != sim) {
          out.push_back(fmt::format("query {:?} text {:?}: word similarity {} want {}, similarity {} want {}", bq[i],
                                    bt[i].substr(0, 200), my_ws, ws, my_sim, sim));
        }
        // Two upper limits must hold in order: the word similarity is at most the ceiling, and the
        // ceiling at most the bound from the number of common trigrams. A limit below the real
        // value could not be used to rule out a text.
        if (static_cast<double>(WordSimilarityBound(CommonCount(q, t), q)) < my_ws ||
            static_cast<double>(WordSimilarityCeiling(q, t)) < my_ws ||
            WordSimilarityCeiling(q, t) > WordSimilarityBound(CommonCount(q, t), q)) {
          out.push_back(fmt::format("query {:?} text {:?}: bounds {} and {} around {}", bq[i], bt[i].substr(0, 200),
                                    WordSimilarityBound(CommonCount(q, t), q), WordSimilarityCeiling(q, t), my_ws));
        }
        // The ceiling from the words each trigram is in equals the one from
        // reading the text.
        TextTrigrams read = t;
        read.in_words_at.clear();
        read.in_words.clear();
        if (WordSimilarityCeiling(q, read) != WordSimilarityCeiling(q, t)) {
          out.push_back(fmt::format("query {:?} text {:?}: ceiling {} from the words' lists, {} from the text", bq[i],
                                    bt[i].substr(0, 200), WordSimilarityCeiling(q, t), WordSimilarityCeiling(q, read)));
        }
        // And so does the one from the text as numbers into a list of words.
        if (q.sorted.size() <= 64 && t.seq32.empty()) {
          // Running offsets: words of 4 and 3 trigrams give {0, 4, 7}, and word w covers at[w] up
          // to but not including at[w + 1]. The words are numbered by position, so a repeated word
          // gets a number each time.
          std::vector<uint64_t> at{0};
          std::vector<uint32_t> trigrams(t.seq16.begin(), t.seq16.end()), words;
          for (uint16_t n : t.words) {
            words.push_back(static_cast<uint32_t>(words.size()));
            at.push_back(at.back() + n);
          }
          // Maps each distinct trigram of the text to its position in the query's sorted list, or
          // -1 when the query lacks it. If the third of three is the query's first, the result is
          // {-1, -1, 0}. The binary search needs distinct to be sorted, and positions up to 63 fit
          // an int8_t.
          std::vector<int8_t> bit(t.distinct.size(), -1);
          for (size_t b = 0; b < q.sorted.size(); ++b) {
            auto it = std::lower_bound(t.distinct.begin(), t.distinct.end(), q.sorted[b]);
            if (it != t.distinct.end() && *it == q.sorted[b]) bit[it - t.distinct.begin()] = static_cast<int8_t>(b);
          }
          const WordList list{at.data(), trigrams.data(), t.distinct.size()};
          const float listed = WordSimilarityCeiling(q, list, words.data(), words.size(), bit.data());
          // One mask per word, holding the query trigrams that the word contains: positions 0 and
          // 2 give 5. The one is widened to 64 bits before the shift because positions can go
          // beyond 31. Handing in ready masks must not change the result.
          std::vector<uint64_t> masks(words.size(), 0);
          for (size_t w = 0; w < words.size(); ++w) {
            for (uint64_t k = at[w]; k < at[w + 1]; ++k) masks[w] |= bit[trigrams[k]] >= 0 ? uint64_t(1) << bit[trigrams[k]] : 0;
          }
          const float given = WordSimilarityCeiling(q, list, words.data(), words.size(), bit.data(), masks.data());
          // Exact equality is intended here, since all forms have to yield the same float and not
          // merely a close one.
          if (listed != WordSimilarityCeiling(q, t) || given != listed) {
            out.push_back(fmt::format("query {:?} text {:?}: ceiling {} from the text, {} and {} from a list of words", bq[i],
                                      bt[i].substr(0, 200), WordSimilarityCeiling(q, t), listed, given));
          }
        }
      }
    }
    return out;
  }

  const Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  // Declared after the database so that it is destroyed first, and its connections close before
  // the database goes away.
  std::unique_ptr<dbx::Pool> pool_;
  // A starting value, replaced in SetUp by the rules for the server's locale before any test body
  // runs.
  CharRules rules_ = *CharRules::For("C");
};

TEST_F(TrgmTest, EqualsTheServerOnCraftedTexts) {
  // Collects texts where splitting or folding could differ from the server: empty and
  // punctuation-only input, dotted and dotless i, final sigma, sharp s in both cases, ligatures,
  // digraph letters with a title-case form, and characters outside the basic plane.
  const std::vector<std::string> texts = {
      "", " ", "-", "a", "ab", "abc", "Bau", "bau", "BAU", "Erdbau Baustelle", "Fassadenbau & Bau-Gesellschaft",
      "Müller", "MÜLLER", "Mueller", "Müller-Lüdenscheidt GmbH", "Größe Straße", "Groesse Strasse", "STRASSE",
      "Weißenböck", "Œuvre Ærø Ångström", "Ça va? Élise, Über-Öl", "İstanbul ıIiI", "Ελληνικά ΣΊΣΥΦΟΣ σίσυφος",
      "Москва МОСКВА", "日本語のテキスト", "emoji 😀 x😀y 𝔘𝔫𝔦𝔠𝔬𝔡𝔢", "ﬁne ﬂow Ǆemal ǅ ǆ", "RE-2023-0042",
      "2021-014 2021_014 2021/014", "4020 Linz", "+43 664 1234567", "50% Anzahlung", "C:\\Bau\\2024",
      "office@mueller-bau.at", "1.1\nAbbruch Mauerwerk, 12 m²\n1.2\nEstrich 40 mm", "a b c d e f g h",
      "x1y2z3 123abc abc123", "Zut Zuta Zu Kran", "Thomas Müller\nHauptstraße 12\n4020 Linz\nAT",
      "Hauptstrasse Hauptstraße Haupt-Straße", "Dachsanierung Linz-Urfahr", "Kindergarten Kinder Garten",
      "tab\there\r\nnext", "Ümlaut Ärger Öse ümlaut ärger öse", "ĳssel Ĳssel", "Ꭰ ꭰ", "ǈ Ǉ ǉ", "ẞ ß ss"};
  // Some of these are shorter than three characters. They still have trigrams because pg_trgm pads
  // each word with two spaces before and one after, so "z" gives two. "Zut Zuta" repeats trigrams
  // across its words.
  const std::vector<std::string> queries = {
      "Bau", "bau", "Baum", "Baumeistr", "Mül", "Müller", "Mueller", "MÜLLER", "Thomas Müller", "Größe",
      "Groesse", "Straße", "strasse", "Hauptstrasse", "RE-2023-0042", "2021-014", "4020", "50%", "+43 664",
      "Élise", "ÖL", "İstanbul", "σίσυφος", "москва", "日本", "😀", "Ǆemal", "ﬁne", "Zut Zuta", "a b c",
      "Dachsanierung Linz", "Kindergarten", "x1y2", "Ĳssel", "ǉ", "ẞ", "ab", "z", "Ꭰ"};
  for (const auto& d : Compare(queries, texts)) ADD_FAILURE() << d;
}

TEST_F(TrgmTest, EqualsTheServerOnTheCorpusAndLongTexts) {
  // Texts of the realistic corpus (invoices up to 60 lines), a few very long
  // ones, and queries from their words with letters changed.
  auto db = dbtest::Migrated();
  // A second database with the schema, used just to generate the corpus and read its texts. The
  // comparison itself still runs on the pool from SetUp.
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto pool = dbtest::OpenPool(**db);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  ASSERT_TRUE(searchcorpus::FillRealistic(ctx_, **pool, 400, 11).ok());
  auto rows = (*pool)->Query(ctx_, "SELECT text FROM search_document ORDER BY entity_type, entity_id", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::vector<std::string> texts;
  while (rows->Next()) texts.emplace_back(rows->Value(0));
  // The code below relies on a good number of texts: it joins the first 40 and starts slices at
  // positions up to the number of queries.
  ASSERT_GT(texts.size(), 300u);
  std::string longest;
  for (int i = 0; i < 40; ++i) longest += texts[i] + "\n";
  texts.push_back(longest);
  // Two huge words around a short one: many trigram positions, but few distinct trigrams.
  texts.push_back(std::string(20000, 'a') + " Bau " + std::string(5000, 'x'));
  std::string mixed;
  // Starts with "Müller-baubaubaubauStraße ", so separators, umlauts and long joined words
  // alternate irregularly through thousands of pieces.
  for (int i = 0; i < 3000; ++i) mixed += (i % 7 == 0 ? "Müller-" : i % 5 == 0 ? "Straße " : "bau");
  texts.push_back(mixed);

  std::mt19937 rng(42);
  std::vector<std::string> queries = {"Bau", "Müller", "Baustelle", "Linz", "Estrich", "open", "Hauptstrasse",
                                      "Thomas Müller", "Elektro Huber", "2023", "RE-2023-00", "m²", "Dach sanierung"};
  for (int i = 0; i < 40; ++i) {
    const std::string& t = texts[rng() % texts.size()];
    // A word or two of the text, sometimes cut or with a letter swapped.
    size_t at = rng() % t.size();
    while (at > 0 && t[at - 1] != ' ' && t[at - 1] != '\n') --at;
    // Takes 4 to 21 bytes from the start of a word, or less at the end of the text. The cut may
    // fall inside a word, which yields partial words as queries.
    size_t end = std::min(t.size(), at + 4 + rng() % 18);
    while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xc0) == 0x80) ++end;  // whole characters
    std::string q = t.substr(at, end - at);
    // Swaps two letters in about half of the longer queries. Both bytes must be ASCII, since
    // swapping part of a multi-byte character would make invalid UTF-8, which the server refuses.
    if (q.size() > 4 && rng() % 2 && static_cast<unsigned char>(q[1]) < 0x80 && static_cast<unsigned char>(q[2]) < 0x80) {
      std::swap(q[1], q[2]);
    }
    queries.push_back(q);
  }
  // Every query against every text would be too many pairs for a test: each
  // query meets a slice of the texts, the long ones always.
  std::vector<std::string> differences;
  for (size_t i = 0; i < queries.size(); ++i) {
    // The three long texts were appended last, so they are the final three entries.
    std::vector<std::string> slice(texts.end() - 3, texts.end());
    // Query i starts at text i and takes each seventh from there: query 3 meets texts 3, 10, 17
    // and so on. Neighbouring queries thus see different slices.
    for (size_t k = i; k < texts.size() - 3; k += 7) slice.push_back(texts[k]);
    for (const auto& d : Compare({queries[i]}, slice)) differences.push_back(d);
  }
  // Prints at most 20 differences; the check after the loop fails with the full count.
  for (size_t i = 0; i < std::min<size_t>(differences.size(), 20); ++i) ADD_FAILURE() << differences[i];
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences";
}

TEST_F(TrgmTest, EqualsTheServerOnRandomTextsOfFewTrigrams) {
  // Words from a few letters repeat trigrams often, which exercises how the
  // word-similarity walk moves the start of its extent.
  std::mt19937 rng(7);
  // Two of the five letters take two bytes in UTF-8, so counting bytes instead of characters would
  // show up as a difference.
  const std::vector<std::string> letters = {"a", "b", "c", "ä", "ß"};
  auto word = [&] {
    std::string w;
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) w += letters[rng() % letters.size()];
    return w;
  };
  auto phrase = [&](int words) {
    std::string t;
    // About one join in four is a hyphen, which has to separate words just as a space does.
    for (int i = 0; i < words; ++i) t += (i ? (rng() % 4 ? " " : "-") : "") + word();
    return t;
  };
  std::vector<std::string> differences;
  // The fixed seed makes the rounds repeatable. Each compares 12 queries with 60 texts, 720 pairs,
  // which fits one batch; texts run from 1 to 80 words.
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> queries, texts;
    for (int i = 0; i < 12; ++i) queries.push_back(phrase(1 + static_cast<int>(rng() % 3)));
    for (int i = 0; i < 60; ++i) texts.push_back(phrase(1 + static_cast<int>(rng() % 80)));
    for (const auto& d : Compare(queries, texts)) differences.push_back(d);
  }
  for (size_t i = 0; i < std::min<size_t>(differences.size(), 20); ++i) ADD_FAILURE() << differences[i];
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences";
}

}  // namespace
}  // namespace daze::searchindex
