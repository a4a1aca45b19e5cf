// Tests of the address index file: defective files refused, records, strings and meta
// read, term expansion and its budgets, exact lookups, the trie walk, postings.
#include "engines/address/addressindex/index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "engines/address/addressindex/lev.h"
#include "engines/address/addressindex/write.h"

namespace daze::addressindex {
namespace {

// A file of `entries` entries in one place, with the terms given (sorted
// here) and per term a street list of df ids.
FileContent withTerms(std::vector<std::pair<std::string, uint32_t>> terms, uint32_t entries = 10) {
  FileContent c;
  c.streets = {"Hauptstraße"};
  c.cities = {"Wien", "wien"};
  c.zips = {"1010"};
  // The test that opens a file reads this place back by its population, and defective-file cases
  // rely on there being exactly one place, whose record takes 20 bytes.
  c.places = {Place{0, 1, 0, 1900000, 0, 0}};
  // The third value rises from 1, so the largest count equals the number of entries: with 2
  // entries MaxCount is 2.
  for (uint32_t i = 0; i < entries; ++i) c.entries.push_back(Entry{0, 0, i + 1});
  c.zipEntries = {{}};
  for (uint32_t i = 0; i < entries; ++i) c.zipEntries[0].push_back(i);
  // The trie numbers terms by their rank in byte order, so sorting has to come before the lists
  // are filled. The term, street and place lists are parallel, and position i in each belongs to
  // the same term.
  std::sort(terms.begin(), terms.end());
  for (const auto& [t, df] : terms) {
    c.terms.push_back(t);
    std::vector<uint32_t> ids;
    // The remainder keeps ids below the entry count. A df above it would repeat ids, which the
    // sort then puts side by side: 12 ids over 10 entries give 0, 0, 1, 1, 2 and so on.
    for (uint32_t i = 0; i < df; ++i) ids.push_back(i % entries);
    std::sort(ids.begin(), ids.end());
    c.termStreets.push_back(ids);
    // The place list stays empty, so a term's DF is the length of its street list alone.
    c.termPlaces.emplace_back();
  }
  c.countries = {"AT"};
  c.meta = {{"attribution", "test"}};
  return c;
}

// The span owns nothing, so the string must outlive it and must not be resized while it is in use.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// An index over its own copy of the bytes.
struct Owned {
  // Members are destroyed in reverse order, so declaring the bytes first lets the index go before
  // the buffer it was built over.
  std::string bytes;
  std::unique_ptr<Index> ix;
  Index* operator->() const { return ix.get(); }
};
Owned mustNew(std::string bytes) {
  Owned o{std::move(bytes), nullptr};
  // The bytes are already in their owner here, so the span points at the buffer that is kept and
  // not at the parameter that was moved from.
  auto ix = Index::New(bytesOf(o.bytes));
  EXPECT_TRUE(ix.ok()) << ix.error().message();
  if (ix) o.ix = std::move(*ix);
  return o;
}

void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(std::string& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
uint64_t get64(const std::string& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
// The section table starts at byte 32 with 16 bytes per section, the offset first and the length 8
// bytes after it. Section 4 has its offset at 96 and its length at 104. Sections 0 to 9 thus fill
// bytes 32 to 191, and a file of 191 bytes is one short.
size_t sectionOffset(const std::string& b, size_t k) { return get64(b, 32 + 16 * k); }

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    // The process id separates test processes running at once, and the counter separates files
    // within one process.
    path_ = (std::filesystem::temp_directory_path() / ("daze-index-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(counter_++)))
                .string();
    // The stream is a temporary that closes at the end of this statement, so all bytes are written
    // before a test opens the path.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

TEST(Index, OpenRefusesDefectiveFiles) {
  // One term and one entry fix the sizes named in the messages: 12 bytes for the entry, 20 for the
  // place and 16 for the term directory.
  const std::string good = Encode(withTerms({{"haupt", 1}}, 1));
  struct Case {
    std::string name;
    std::function<void(std::string&)> mutate;
    std::string want;  // after "<path>: "
  } cases[] = {
      {"191 bytes", [](std::string& b) { b.resize(191); }, "not an address index"},
      {"another magic", [](std::string& b) { b[7] = '2'; }, "not an address index"},
      {"version 2", [](std::string& b) { put32(b, 8, 2); }, "address index version 2, want 1"},
      {"entries section of 13 bytes for one entry", [](std::string& b) { put64(b, 32 + 16 * 4 + 8, 13); },
       "entries section is 13 bytes, want 12"},
      {"places section longer than its records", [](std::string& b) { put64(b, 32 + 16 * 3 + 8, 21); },
       "places section is 21 bytes, want 20"},
      {"term directory of two terms for one", [](std::string& b) { put32(b, 20, 2); },
       "term directory is 16 bytes, want 32"},
      {"offset plus length overflows",
       [](std::string& b) {
         // The offset is 2^64 - 5, and adding 12 wraps round to 7, which would look like a
         // position inside the file. The length stays a valid 12, so only the bounds check can
         // refuse it.
         put64(b, 32 + 16 * 4, UINT64_MAX - 4);
         put64(b, 32 + 16 * 4 + 8, 12);
       },
       "section 4 runs past the end of the file"},
      {"offset past the end", [](std::string& b) { put64(b, 32 + 16 * 9, b.size() + 1); },
       "section 9 runs past the end of the file"},
      {"string table claiming more strings than it holds",
       [](std::string& b) {
         // A table holds a 4-byte count, then one offset more than it has strings. Five strings
         // need 4 + 6 * 4 = 28 bytes before any text, but the length is cut to the 8 bytes of an
         // empty table.
         put32(b, sectionOffset(b, 0), 5);
         put64(b, 32 + 8, 8);
       },
       "string table claims 5 entries but is 8 bytes"},
      {"string table shorter than its count", [](std::string& b) { put64(b, 32 + 16 * 1 + 8, 3); },
       "string table is truncated"},
      {"string offsets ending before the blob",
       [](std::string& b) { put32(b, sectionOffset(b, 2) + 8, 3); }, "string table offsets do not end at the blob"},
      {"no trie in section 5", [](std::string& b) { b[sectionOffset(b, 5)] = 'X'; }, "not an address term trie"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so no defect carries over into the next one.
    std::string bytes = good;
    c.mutate(bytes);
    TempFile f(bytes);
    auto ix = Index::Open(f.path());
    ASSERT_FALSE(ix.ok()) << c.name;
    EXPECT_EQ(ix.error().message(), f.path() + ": " + c.want) << c.name;
  }

  TempFile empty("");
  auto ix = Index::Open(empty.path());
  ASSERT_FALSE(ix.ok());
  EXPECT_EQ(ix.error().message(), empty.path() + ": empty file");
  // A file that cannot be opened gives the system's error text after "open", without the "<path>:
  // " prefix of the other messages.
  ix = Index::Open("/nonexistent/address.idx");
  ASSERT_FALSE(ix.ok());
  EXPECT_EQ(ix.error().message(), "open /nonexistent/address.idx: No such file or directory");
}

TEST(Index, OpensAndReadsRecordsStringsAndMeta) {
  FileContent c = withTerms({{"haupt", 2}}, 2);
  // Entry 0 still refers to street 0, which now has no string. Reading it must give an empty
  // string, as any id past the end of a table does below.
  c.streets.clear();  // a table of 0 strings: 8 bytes
  c.entries[1].Street = kNoStreet;
  c.countries = {"AT", "DE"};
  // The key "attribution" comes twice: the later value "b" wins, and the key list names it once.
  c.meta = {{"attribution", "a"}, {"built_at", "t"}, {"attribution", "b"}, {"no tab", ""}};
  std::string bytes = Encode(c);
  // A line without a TAB is skipped.
  TempFile f(bytes);
  auto opened = Index::Open(f.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  Index& ix = **opened;
  EXPECT_EQ(ix.NumStreets(), 0u);
  EXPECT_EQ(ix.Street(0), "");
  EXPECT_EQ(ix.City(0), "Wien");
  EXPECT_EQ(ix.City(7), "");
  EXPECT_EQ(ix.Zip(0), "1010");
  EXPECT_EQ(ix.Country(1), "DE");
  EXPECT_EQ(ix.Country(2), "");
  EXPECT_EQ(ix.Meta("attribution"), "b");
  EXPECT_EQ(ix.Meta("countries"), "");
  EXPECT_EQ(ix.MetaKeys(), (std::vector<std::string>{"attribution", "built_at", "no tab"}));
  EXPECT_EQ(ix.NumEntries(), 2u);
  EXPECT_EQ(ix.MaxCount(), 2u);
  ASSERT_TRUE(ix.EntryAt(1));
  EXPECT_EQ(ix.EntryAt(1)->Street, kNoStreet);
  EXPECT_FALSE(ix.EntryAt(2));
  ASSERT_TRUE(ix.PlaceAt(0));
  EXPECT_EQ(ix.PlaceAt(0)->Population, 1900000u);
  EXPECT_FALSE(ix.PlaceAt(1));
  // A false result means no error, and closing a second time must report none either.
  EXPECT_FALSE(ix.Close());
  EXPECT_FALSE(ix.Close());
}

std::vector<std::string> terms(const std::vector<Candidate>& cs) {
  std::vector<std::string> out;
  for (const Candidate& c : cs) out.push_back(c.Term);
  return out;
}

// The edit budget grows with the word. Three letters allow none, so "abd" is left out while the
// completion "abcd" counts as distance 0. Five letters allow one, which drops "hxllx" with its two
// changes. Eight allow two, which admits "strabben" but not "stxxxsen" with three.
TEST(Index, ExpandBudgetsByLength) {
  auto ix = mustNew(Encode(withTerms({{"abc", 1}, {"abcd", 1}, {"abd", 1}, {"xabc", 1}, {"hello", 1},
                                      {"helloworld", 1}, {"hallo", 1}, {"helo", 1}, {"hxllx", 1}, {"strassen", 1},
                                      {"strasse", 1}, {"strabben", 1}, {"stxxxsen", 1}, {"trassen", 1}})));
  struct Case {
    std::string word;
    std::set<std::string> want;
  } cases[] = {
      {"abc", {"abc", "abcd"}},
      {"hello", {"hello", "helloworld", "hallo", "helo"}},
      {"strassen", {"strassen", "strasse", "strabben", "trassen"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = terms(ix->Expand(c.word));
    // Compared as a set, because the order of candidates is checked in the next test.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.want) << c.word;
  }
  std::vector<Candidate> hello = ix->Expand("hello");
  for (const Candidate& c : hello) {
    EXPECT_EQ(c.Dist, c.Term.starts_with("hello") ? 0 : 1) << c.Term;
    EXPECT_EQ(c.DF, 1u);
  }
}

TEST(Index, ExpandKeepsFivePerDistanceAndTwelveInAll) {
  std::vector<std::pair<std::string, uint32_t>> set = {
      {"wien", 1},  {"wiena", 3}, {"wienb", 3}, {"wienc", 2}, {"wiend", 5}, {"wiene", 1}, {"wienf", 1},
      {"wein", 1},  {"wian", 1},  {"wiin", 1},  {"wion", 1},  {"wuen", 1},  {"xien", 1},
  };
  auto ix = mustNew(Encode(withTerms(set)));
  // Within a distance the higher DF comes first and ties follow byte order. The exact word gets no
  // preference: "wien" with DF 1 is fifth, just ahead of "wiene" and "wienf", which are cut. At
  // distance 1 all DFs are equal, so "xien" is the sixth and drops out.
  EXPECT_EQ(terms(ix->Expand("wien")), (std::vector<std::string>{"wiend", "wiena", "wienb", "wienc", "wien", "wein",
                                                                  "wian", "wiin", "wion", "wuen"}));

  // Each distance gets six terms, one more than the five it may keep. Distances 0 and 1 take ten
  // places, leaving two of the twelve for distance 2.
  std::vector<std::pair<std::string, uint32_t>> eight = {{"abcdefgh", 1}};
  for (char c : std::string("ijklm")) eight.push_back({std::string("abcdefgh") + c, 1});
  for (char c : std::string("nopqrs")) eight.push_back({std::string("abcdefg") + c, 1});      // one edit
  for (char c : std::string("tuvwxy")) eight.push_back({std::string("abcdef") + c + c, 1});   // two edits
  ix = mustNew(Encode(withTerms(eight)));
  std::vector<Candidate> got = ix->Expand("abcdefgh");
  // The checks below index up to 11, so a shorter result has to end the test here.
  ASSERT_EQ(got.size(), 12u);
  int per[3] = {0, 0, 0};
  for (const Candidate& c : got) ++per[c.Dist];
  EXPECT_EQ(per[0], 5);
  EXPECT_EQ(per[1], 5);
  EXPECT_EQ(per[2], 2);
  EXPECT_EQ(got[10].Term, "abcdeftt");
  EXPECT_EQ(got[11].Term, "abcdefuu");
}

// `count` distinct words of 1 to `longest` letters out of the first
// `letters` of the alphabet.
std::set<std::string> randomWords(uint32_t seed, size_t count, size_t longest, int letters) {
  // A fixed seed and a plain remainder give the same words on each run and platform.
  std::mt19937 rng(seed);
  std::set<std::string> words;
  // Repeats do not grow the set, so count must stay below the number of possible words or the loop
  // never ends. Five letters and up to 9 places give over two million, ample for 3000.
  while (words.size() < count) {
    std::string w;
    const size_t n = 1 + rng() % longest;
    for (size_t i = 0; i < n; ++i) w += static_cast<char>('a' + rng() % letters);
    words.insert(w);
  }
  return words;
}

TEST(Index, LookupIsExactAndNumbersByRank) {
  const std::set<std::string> words = randomWords(7, 3000, 9, 5);
  std::vector<std::pair<std::string, uint32_t>> set;
  for (const std::string& w : words) set.push_back({w, 1});
  auto ix = mustNew(Encode(withTerms(set)));
  uint64_t rank = 0;
  for (const std::string& w : words) {
    auto c = ix->Lookup(w);
    ASSERT_TRUE(c) << w;
    // The set iterates in byte order, so the running counter is the rank the index must have given
    // the word.
    EXPECT_EQ(c->id, rank++) << w;
    EXPECT_EQ(c->Dist, 0);
    EXPECT_EQ(c->DF, 1u);
  }
  // None of these can be in the set: "f" lies outside the five letters, the run of ten is longer
  // than the limit of 9, and "Abc" differs by case.
  for (const char* missing : {"", "f", "aaaaaaaaaa", "Abc"}) EXPECT_FALSE(ix->Lookup(missing)) << missing;
}

// The trie walk finds exactly the terms whose distance is within the budget,
// in byte order, numbered by rank.
TEST(Trie, WalkMatchesTheDistanceOfEveryTerm) {
  const std::set<std::string> words = randomWords(11, 2000, 8, 4);
  std::vector<std::string> sorted(words.begin(), words.end());
  const std::string bytes = EncodeTrie(sorted);
  auto trie = Trie::Load(bytesOf(bytes));
  ASSERT_TRUE(trie.ok());
  for (const char* word : {"ab", "abca", "dcba", "aaaaaaa", "bcd"}) {
    // With budget 2 the word "ab" matches every term, since two edits can replace or remove both
    // its letters, so the walk must then return the whole list.
    for (int budget = 0; budget <= 2; ++budget) {
      levAutomaton a(word, budget, true);
      std::vector<std::string> want;
      for (const std::string& t : sorted) {
        // Above the budget the automaton's distance need not be exact, only larger than the
        // budget, so it is compared with the budget and nothing else.
        if (distance(a, t) <= budget) want.push_back(t);
      }
      std::vector<std::string> got;
      trie->Walk(a, [&](std::string_view t, uint64_t n) {
        got.emplace_back(t);
        EXPECT_EQ(sorted[n], t);
        return true;
      });
      EXPECT_EQ(got, want) << word << " " << budget;
    }
  }
}

TEST(Index, PostingsAndPostalCodes) {
  FileContent c = withTerms({{"a", 0}}, 20);
  // There are only 20 entries, yet 300 must come back: ids are returned as stored. The walk over
  // streets must also end before the places 4 and 5.
  c.termStreets[0] = {1, 2, 300};  // followed in the section by the place list
  c.termPlaces[0] = {4, 5};
  c.zips = {"0999", "1000", "1010", "1099", "1100", "2000"};
  c.zipEntries = {{0}, {1, 2}, {3}, {4, 5, 6}, {7}, {8}};
  auto ix = mustNew(Encode(c));
  auto collect = [&](auto walk, size_t stopAfter = 100) {
    std::vector<uint32_t> got;
    walk([&](uint32_t id) {
      got.push_back(id);
      // The id is stored before the test, so a limit of 2 yields two ids and the false result then
      // ends the walk.
      return got.size() < stopAfter;
    });
    return got;
  };
  auto cand = ix->Lookup("a");
  ASSERT_TRUE(cand);
  // DF counts both lists, 3 streets and 2 places.
  EXPECT_EQ(cand->DF, 5u);
  EXPECT_EQ(collect([&](auto v) { ix->Postings(*cand, false, v); }), (std::vector<uint32_t>{1, 2, 300}));
  EXPECT_EQ(collect([&](auto v) { ix->Postings(*cand, true, v); }), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(collect([&](auto v) { ix->Postings(*cand, false, v); }, 2), (std::vector<uint32_t>{1, 2}));
  Candidate unknown{"x", 0, 0, 99};
  EXPECT_TRUE(collect([&](auto v) { ix->Postings(unknown, false, v); }).empty());

  // Prefix "10" covers 1000, 1010 and 1099 but neither neighbour, 0999 or 1100. The limit of 4
  // falls inside the list of 1099, so a stop must end the whole walk and not just move on to the
  // next code. An empty prefix visits nothing rather than everything.
  struct Case {
    std::string prefix;
    size_t stopAfter;
    std::vector<uint32_t> want;
  } cases[] = {
      {"10", 100, {1, 2, 3, 4, 5, 6}}, {"1", 100, {1, 2, 3, 4, 5, 6, 7}}, {"10", 4, {1, 2, 3, 4}},
      {"1010", 100, {3}},            {"3", 100, {}},                      {"", 100, {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(collect([&](auto v) { ix->ZipPostings(k.prefix, v); }, k.stopAfter), k.want) << k.prefix;
  }
}

}  // namespace
}  // namespace daze::addressindex
