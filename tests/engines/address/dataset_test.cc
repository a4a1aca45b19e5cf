// The address dataset over the index built from the hand-written table.
#include "engines/address/dataset.h"

#include <gtest/gtest.h>

#include <random>

#include "testlib/addressfixture.h"

namespace daze::address {
namespace {

using addresstest::FixtureIndex;
using addresstest::TempDir;

// One dataset is opened for the whole suite and shared through the statics. The tests here only
// query it, so none depends on what another left behind or on the order they run in.
class Suggestions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto ds = Dataset::Open(dir_->Write("address.idx", FixtureIndex()));
    ASSERT_TRUE(ds.ok()) << ds.error().message();
    // The smart pointer gives up ownership here, so the raw static owns the dataset until
    // TearDownTestSuite deletes it.
    ds_ = ds->release();
  }
  static void TearDownTestSuite() {
    // The dataset goes before the directory that holds its file, because it reads from a mapping
    // of that file.
    delete ds_;
    delete dir_;
  }

  // An empty country means no filter, and a limit of 0 means the default of eight suggestions.
  static std::vector<Suggestion> Suggest(const std::string& text, const std::string& country = "", int limit = 0) {
    return ds_->Suggest(Context::Background(), Query{text, country, limit});
  }

  static TempDir* dir_;
  static Dataset* ds_;
};
TempDir* Suggestions::dir_ = nullptr;
Dataset* Suggestions::ds_ = nullptr;

// "street Hauptstraße 1030 Wien" per suggestion.
std::vector<std::string> Lines(const std::vector<Suggestion>& items) {
  std::vector<std::string> out;
  for (const Suggestion& s : items) {
    // An empty postal code leaves two blanks in a row, so a city without a code reads "place
    // Wien". The expected strings below rely on that.
    out.push_back(s.Kind + " " + (s.Kind == "street" ? s.Street + " " : "") + s.PostalCode + " " + s.City);
  }
  return out;
}

TEST(Dataset, OpenNamesNothingOrRefuses) {
  TempDir dir;
  struct Case {
    std::string name, path;
    bool available;
    std::string err;
  } cases[] = {
      {"no path", "  ", false, ""},
      {"a path that names nothing", (dir.path() / "missing.idx").string(), false, ""},
      {"a directory without address.idx", dir.path().string(), false, ""},
  };
  // A path that leads to no index is not an error: the result is ok and holds a null pointer. A
  // caller has to check both before using the dataset.
  for (const Case& c : cases) {
    auto ds = Dataset::Open(c.path);
    ASSERT_TRUE(ds.ok()) << c.name << ": " << ds.error().message();
    EXPECT_EQ(*ds, nullptr) << c.name;
  }

  auto noAttribution = addrindex::Build(addresstest::FixtureTable(), {{"attribution", "x"}});
  ASSERT_TRUE(noAttribution.ok());
  // The builder insists on an attribution: blank it in the file's meta.
  std::string bytes = *noAttribution;
  // The new text has the same 13 bytes as the old, so every offset stored in the file still holds.
  // The search runs from the end to hit the meta entry, not an earlier occurrence.
  bytes.replace(bytes.rfind("attribution\tx"), 13, "attributiox\tx");
  std::string path = dir.Write("bare.idx", bytes);
  auto ds = Dataset::Open(path);
  ASSERT_FALSE(ds.ok());
  EXPECT_EQ(ds.error().message(), path + ": dataset has no attribution in meta");

  // At 191 bytes the file is one byte short of the 192 that hold the header and section directory.
  path = dir.Write("short.idx", std::string(191, 'x'));
  ds = Dataset::Open(path);
  ASSERT_FALSE(ds.ok());
  EXPECT_EQ(ds.error().message(), path + ": not an address index");
}

TEST(Dataset, OpensFileOrDirectoryAndReadsMeta) {
  TempDir dir;
  std::string file = dir.Write("address.idx", FixtureIndex());
  // The last form shows that blanks around the path and a trailing slash are accepted.
  for (const std::string& given : {file, dir.path().string(), " " + dir.path().string() + "/ "}) {
    auto ds = Dataset::Open(given);
    ASSERT_TRUE(ds.ok()) << ds.error().message();
    ASSERT_NE(*ds, nullptr);
    Dataset& d = **ds;
    EXPECT_TRUE(d.Available());
    EXPECT_TRUE(d.Path().ends_with("address.idx")) << d.Path();
    EXPECT_EQ(d.Attribution(), "Test streets, hand-written");
    EXPECT_EQ(d.BuiltAt(), "2026-12-01T00:00:00Z");
    EXPECT_EQ(d.Sources(), (std::map<std::string, std::string>{{"places", "3"}, {"streets", "2026-11"}}));
    // Ping and Close return an error value that converts to false on success, hence EXPECT_FALSE.
    EXPECT_FALSE(d.Ping(Context::Background()));
    EXPECT_FALSE(d.Close());
    // A closed dataset stays usable as an object: its accessors turn empty, Suggest finds nothing,
    // and a second Close succeeds too.
    EXPECT_FALSE(d.Available());
    EXPECT_EQ(d.Path(), "");
    EXPECT_EQ(d.Attribution(), "");
    EXPECT_TRUE(d.Sources().empty());
    EXPECT_TRUE(d.Suggest(Context::Background(), {"Wien"}).empty());
    EXPECT_FALSE(d.Close());
  }

  // "source." alone is no source; a later line wins.
  auto b = addrindex::Build(addresstest::FixtureTable(),
                            {{"attribution", "a"}, {"source.", "1"}, {"source.osm.version", "1"},
                             {"source.osm.version", "2"}, {"source.x", "3"}});
  ASSERT_TRUE(b.ok());
  auto ds = Dataset::Open(dir.Write("meta.idx", *b));
  ASSERT_TRUE(ds.ok());
  // "source.x" yields no entry because it lacks the ".version" tail, so only "osm" is left, with
  // the later value 2.
  EXPECT_EQ((*ds)->Sources(), (std::map<std::string, std::string>{{"osm", "2"}}));
}

TEST_F(Suggestions, TooLittleOrCancelledGivesNothing) {
  // "wi" is too short even though Wien is in the index, the third text holds only separators, and
  // the last matches no entry.
  for (const char* q : {"", "wi", "  ,  ", "xyzzyq"}) EXPECT_TRUE(Suggest(q).empty()) << q;
  Context cancelled = Context::Background();
  auto [ctx, cancel] = WithCancel(cancelled);
  cancel();
  // The same text gives suggestions in the tests below, so the empty result comes from the
  // cancellation.
  EXPECT_TRUE(ds_->Suggest(ctx, {"Hauptstraße"}).empty());
}

TEST_F(Suggestions, PostalCodeAloneListsItsEntriesPlacesFirst) {
  std::vector<Suggestion> got = Suggest("1010");
  // Every entry scores alike: the busier street first.
  EXPECT_EQ(Lines(got), (std::vector<std::string>{"place 1010 Wien", "street Kärntner Straße 1010 Wien",
                                                   "street Stephansplatz 1010 Wien", "street Graben 1010 Wien",
                                                   "street Kärntner Ring 1010 Wien", "street Hauptstraße 1010 Wien"}));
  EXPECT_EQ(got[0].Label, "1010 Wien");
  // A place shows only the country as its detail, because its label already carries code and city.
  // A street's detail holds all three.
  EXPECT_EQ(got[0].Detail, "Austria");
  EXPECT_EQ(got[1].Detail, "1010 Wien, Austria");
  EXPECT_EQ(got[1].StreetLine, "Kärntner Straße");

  // A typed prefix reaches every code that begins with it.
  got = Suggest("101");
  std::set<std::string> codes;
  // The set folds repeated codes. With the default limit, all three codes must turn up among the
  // first eight suggestions.
  for (const Suggestion& s : got) codes.insert(s.PostalCode);
  EXPECT_EQ(codes, (std::set<std::string>{"1010", "10115", "10117"}));
}

TEST_F(Suggestions, LimitDefaultsToEightAndStopsAtTwenty) {
  struct Case {
    int limit;
    size_t want;
  } cases[] = {{0, 8}, {-3, 8}, {3, 3}, {50, 20}};
  for (const Case& c : cases) EXPECT_EQ(Suggest("Wien", "", c.limit).size(), c.want) << c.limit;
}

TEST_F(Suggestions, PlacesFirstUnlessAHouseNumberIsTyped) {
  std::vector<Suggestion> wien = Suggest("Wien");
  ASSERT_GE(wien.size(), 3u);
  EXPECT_EQ(Lines(wien)[0], "place  Wien");
  EXPECT_EQ(wien[0].Label, "Wien");

  // Three places outrank some streets; two of them are shown.
  std::vector<std::string> wiener = Lines(Suggest("Wiener", "", 20));
  // The limit of 20 is the largest allowed, so the third place is not missing merely because the
  // default eight were used up.
  EXPECT_EQ(std::count_if(wiener.begin(), wiener.end(), [](const std::string& l) { return l.starts_with("place"); }),
            2)
      << testing::PrintToString(wiener);
  EXPECT_EQ(std::count(wiener.begin(), wiener.end(), "place 3223 Wienerbruck"), 0);

  // Linz's busiest street outranks the place itself; naming the place puts
  // the place first, a house number keeps the ranked order.
  EXPECT_EQ(Lines(Suggest("Linz"))[0], "place 4020 Linz");
  std::vector<Suggestion> numbered = Suggest("Linz 5");
  ASSERT_FALSE(numbered.empty());
  EXPECT_EQ(Lines(numbered)[0], "street Landstraße 4020 Linz");
  // The text names only the city, yet the 5 is read as a house number and appended to the street
  // suggested for it.
  EXPECT_EQ(numbered[0].Label, "Landstraße 5");
}

TEST_F(Suggestions, StreetAcrossPostalCodes) {
  // Worked share for the first case: 30 of 35 is about 0.86, which reaches 0.8, so code 1030 is
  // shown.
  struct Case {
    std::string query;
    std::vector<std::string> want;  // the suggestions of the street in Wien, in order
  } cases[] = {
      // Neither city nor code: once; the heaviest code holds 30 of 35.
      {"Hauptstraße", {"street Hauptstraße 1030 Wien"}},
      // No code holds 0.8 of the count: none shown.
      {"Mariahilfer Straße", {"street Mariahilfer Straße  Wien"}},
      // The city or a code named: once per code.
      {"Hauptstraße, Wien",
       {"street Hauptstraße 1030 Wien", "street Hauptstraße 1010 Wien", "street Hauptstraße 1040 Wien"}},
      {"Hauptstraße 1040", {"street Hauptstraße 1040 Wien"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> inWien;
    for (const std::string& l : Lines(Suggest(c.query))) {
      // Other streets whose names contain "Hauptstraße", such as those with "Wiedner" or
      // "Landstraßer", are left out so that the rest can be compared exactly.
      if (l.ends_with(" Wien") && (l.find("Hauptstraße") != std::string::npos || l.find("Mariahilfer") != std::string::npos) &&
          l.find("Wiedner") == std::string::npos && l.find("Landstraßer") == std::string::npos) {
        inWien.push_back(l);
      }
    }
    EXPECT_EQ(inWien, c.want) << c.query;
  }
}

TEST_F(Suggestions, EqualScoresShorterNameFirst) {
  std::vector<std::string> got = Lines(Suggest("Park"));
  ASSERT_GE(got.size(), 2u);
  // Alphabetical order would put Parkallee first, so this order can only come from the shorter
  // name.
  EXPECT_EQ(got[0], "street Parkweg 8010 Graz");
  EXPECT_EQ(got[1], "street Parkallee 8010 Graz");
}

TEST_F(Suggestions, AbbreviationsAndCompounds) {
  auto streets = [](const std::vector<Suggestion>& items) {
    std::set<std::string> out;
    for (const Suggestion& s : items) out.insert(s.Street);
    return out;
  };
  // The typed text is both an abbreviation of Hauptstraße and a plain prefix of Hauptstrand, so
  // both must appear. Written out in full, it no longer fits the second.
  std::set<std::string> hauptstr = streets(Suggest("hauptstr", "", 20));
  EXPECT_TRUE(hauptstr.count("Hauptstraße")) << testing::PrintToString(hauptstr);
  EXPECT_TRUE(hauptstr.count("Hauptstrand")) << testing::PrintToString(hauptstr);
  EXPECT_FALSE(streets(Suggest("Hauptstraße", "", 20)).count("Hauptstrand"));
  EXPECT_TRUE(streets(Suggest("str", "", 20)).count("Strozzigasse"));

  // A compound typed as one word finds the street written as two, but not one with a further word
  // in front, nor one that shares just the first part.
  std::set<std::string> ring = streets(Suggest("Kärntnerring", "", 20));
  EXPECT_TRUE(ring.count("Kärntner Ring")) << testing::PrintToString(ring);
  EXPECT_FALSE(ring.count("Alter Kärntner Ring"));
  EXPECT_FALSE(ring.count("Kärntner Straße"));
}

TEST_F(Suggestions, CountryFilterAndHouseNumber) {
  for (const char* country : {"ch", " CH "}) {
    std::vector<Suggestion> got = Suggest("Hauptstraße", country);
    // The typed "ß" also finds the Swiss spelling with "ss", and the country code is matched
    // regardless of case and surrounding blanks.
    ASSERT_EQ(Lines(got), (std::vector<std::string>{"street Hauptstrasse 8001 Zürich"})) << country;
    EXPECT_EQ(got[0].Detail, "8001 Zürich, Switzerland");
  }
  // A country typed in the text filters too.
  for (const Suggestion& s : Suggest("Hauptstraße, Deutschland")) EXPECT_EQ(s.Country, "DE");

  std::vector<Suggestion> got = Suggest("Hauptstraße 12, 1010 Wien");
  ASSERT_FALSE(got.empty());
  // The number goes into the label and the street line, while the street name itself stays bare.
  EXPECT_EQ(got[0], (Suggestion{"street", "Hauptstraße 12", "1010 Wien, Austria", "Hauptstraße 12", "Hauptstraße",
                                "12", "1010", "Wien", "AT"}));
}

// Damaged files either fail to open or answer without reading outside the
// mapping (the sanitizer build checks the reads).
TEST(Dataset, DamagedFilesOpenOrFailCleanly) {
  TempDir dir;
  const std::string& good = FixtureIndex();
  // The fixed seed damages the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Half the damage in the header and section directory.
      size_t at = rng() % 2 ? rng() % 192 : rng() % bytes.size();
      bytes[at] = static_cast<char>(rng());
    }
    auto ds = Dataset::Open(dir.Write("damaged.idx", bytes));
    // A damaged file may be refused or count as absent; only one that opened is queried.
    if (!ds.ok() || !*ds) continue;
    ++opened;
    for (const char* q : {"Wien", "1010", "Hauptstr 12, 1030 Wien", "Kärntnerring", "Park", "str", "10"}) {
      for (const Suggestion& s : (*ds)->Suggest(Context::Background(), {q})) EXPECT_FALSE(s.Kind.empty());
    }
  }
  // If no damaged file opened, the queries above would never have run and the test would prove
  // nothing.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace daze::address
