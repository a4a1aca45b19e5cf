// The address index file and its reader.
//
// The file (little-endian, unsigned): a 192-byte header (magic "VAREZAZ1",
// version 1, the counts of entries, places and terms, the largest entry
// count, and a directory of ten sections as offset and length of 64 bits),
// then the sections: 0 street names, 1 city names (display and normalised),
// 2 postal codes (sorted) as string tables; 3 places (20 bytes each);
// 4 entries (12 bytes each); 5 the term trie (trie.h); 6 the term directory
// (16 bytes a term: offset and length of its street list, then of its place
// list); 7 the postal-code directory (8 bytes a code: offset and length);
// 8 the posting lists (LEB128 gaps); 9 meta text ("key<TAB>value" lines,
// "countries" the comma-separated country list).
//
// The reader maps the whole file read-only and shared and answers from the
// mapping without copying it. After opening it reports no errors: every
// read stays inside its section, and numbers out of range give empty results.
// An opened index is immutable and may be read by many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "engines/address/addressindex/trie.h"

namespace daze::addressindex {

inline constexpr std::string_view kMagic = "VAREZAZ1";
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHeaderSize = 192;
inline constexpr size_t kSections = 10;
inline constexpr size_t kPlaceSize = 20, kEntrySize = 12, kTermSize = 16, kZipSize = 8;
// The street number of an entry that stands for its place.
inline constexpr uint32_t kNoStreet = 0xFFFFFFFF;

struct Place {
  uint32_t City = 0;      // string in section 1, as displayed
  uint32_t CityNorm = 0;  // string in section 1, folded
  uint32_t Zip = 0;       // string in section 2
  uint32_t Population = 0;
  uint8_t Country = 0;    // position in the country list
  uint8_t Flags = 0;      // bit 0: prominence floor
};

struct Entry {
  uint32_t Street = kNoStreet;  // string in section 0
  uint32_t Place = 0;
  uint32_t Count = 0;
};

// One index term reached from a typed word.
struct Candidate {
  std::string Term;
  int Dist = 0;     // edits from the typed word
  uint32_t DF = 0;  // ids in the term's two lists
  uint64_t id = 0;  // term number
};

using Visitor = std::function<bool(uint32_t id)>;

class Index {
 public:
  // Maps the file and checks it; errors name the path ("<path>: ...").
  static Result<std::unique_ptr<Index>> Open(const std::string& path);
  // Checks the bytes and builds the views; the bytes must outlive the index.
  static Result<std::unique_ptr<Index>> New(std::span<const uint8_t> bytes);

  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();
  // Releases the mapping once; later calls do nothing. No accessor may be
  // called afterwards.
  Error Close();

  uint32_t NumEntries() const { return nEntries_; }
  uint32_t NumTerms() const { return nTerms_; }
  uint32_t MaxCount() const { return maxCount_; }
  uint32_t NumStreets() const { return streets_.n; }

  // The meta value of the key, "" when absent.
  std::string Meta(std::string_view key) const;
  // Every meta key in ascending byte order ("countries" is not one).
  std::vector<std::string> MetaKeys() const;

  // The records; nothing for a number at or past the count.
  std::optional<Entry> EntryAt(uint32_t n) const;
  std::optional<Place> PlaceAt(uint32_t n) const;
  // Strings of sections 0, 1 and 2; "" out of range or with bad offsets.
  std::string Street(uint32_t n) const { return std::string(streets_.at(n)); }
  std::string City(uint32_t n) const { return std::string(cities_.at(n)); }
  std::string Zip(uint32_t n) const { return std::string(zips_.at(n)); }
  std::string_view StreetView(uint32_t n) const { return streets_.at(n); }
  std::string_view CityView(uint32_t n) const { return cities_.at(n); }
  std::string_view ZipView(uint32_t n) const { return zips_.at(n); }
  // The country code at that position of the list, "" past its end.
  std::string Country(uint8_t n) const;

  // The terms that complete or nearly match a typed word: budget 0 edits up
  // to 3 bytes, 1 up to 7, else 2; ordered by distance, then more postings,
  // then the term; at most 5 per distance and 12 in all.
  std::vector<Candidate> Expand(std::string_view word) const;
  // The exact term (no folding).
  std::optional<Candidate> Lookup(std::string_view word) const;
  // The entry numbers of the candidate's street list (or place list), in
  // ascending order, until the visitor answers false.
  void Postings(const Candidate& c, bool placeList, const Visitor& visit) const;
  // The entry numbers of every postal code that begins with the prefix,
  // codes in ascending byte order, until the visitor answers false.
  void ZipPostings(std::string_view prefix, const Visitor& visit) const;

 private:
  struct strTable {
    std::span<const uint8_t> offs, data;
    uint32_t n = 0;
    std::string_view at(uint32_t i) const;
  };
  struct list {
    uint64_t off = 0;
    uint32_t len = 0;
  };

  Index() = default;
  Error build(std::span<const uint8_t> bytes);
  // The term's street and place lists; empty ones for a bad record.
  std::pair<list, list> termPostings(uint64_t term) const;
  // Decodes one list; false when the visitor stopped.
  bool decode(list l, const Visitor& visit) const;

  std::span<const uint8_t> data_;
  void* map_ = nullptr;  // the mapping this index releases, if any
  size_t mapLen_ = 0;
  strTable streets_, cities_, zips_;
  std::span<const uint8_t> places_, entries_, termMeta_, zipMeta_, postings_;
  Trie fst_;
  uint32_t nEntries_ = 0, nPlaces_ = 0, nTerms_ = 0, maxCount_ = 0;
  std::map<std::string, std::string, std::less<>> meta_;
  std::vector<std::string> countries_;
};

}  // namespace daze::addressindex
