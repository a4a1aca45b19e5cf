// Encoding an index file: string tables, places and entries, the posting
// lists as LEB128 gaps, the directories and the header.
#include "engines/address/addressindex/write.h"

#include <endian.h>

#include <algorithm>
#include <cstring>

namespace daze::addressindex {

namespace {

// Writes the value least significant byte first by shifting, so the byte order of the host does
// not matter. The width written is sizeof(T), so the type of the argument fixes the size of the
// field in the file.
template <class T>
void putLE(std::string& out, T v) {
  char b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  out.append(b, sizeof(T));
}

// Layout: the count, then one more offset than there are strings, then the bytes end to end.
// {"ab", "c"} gives 2, then 0, 2, 3, then "abc"; string i runs from offset i to offset i + 1.
std::string strTable(const std::vector<std::string>& strings) {
  std::string out;
  putLE<uint32_t>(out, static_cast<uint32_t>(strings.size()));
  uint32_t off = 0;
  putLE<uint32_t>(out, 0);
  for (const std::string& s : strings) {
    off += static_cast<uint32_t>(s.size());
    putLE<uint32_t>(out, off);
  }
  for (const std::string& s : strings) out += s;
  return out;
}

// Appends the list to the postings and returns its offset.
uint32_t putList(std::string& postings, const std::vector<uint32_t>& ids) {
  const uint32_t at = static_cast<uint32_t>(postings.size());
  uint32_t last = 0;
  for (uint32_t id : ids) {
    // Ids must ascend, or the unsigned difference wraps to a huge gap. {5, 300} gives gaps 5 and
    // 295, written as 05 and A7 02.
    uint32_t gap = id - last;
    last = id;
    // The body runs at least once, so a gap of 0 (a list that begins with id 0) still takes one
    // byte.
    do {
      uint8_t b = gap & 0x7F;
      gap >>= 7;
      if (gap) b |= 0x80;
      postings.push_back(static_cast<char>(b));
    } while (gap);
  }
  return at;
}

}  // namespace

std::string Encode(const FileContent& c) {
  std::string sections[kSections];
  sections[0] = strTable(c.streets);
  sections[1] = strTable(c.cities);
  sections[2] = strTable(c.zips);
  for (const Place& p : c.places) {
    putLE(sections[3], p.City);
    putLE(sections[3], p.CityNorm);
    putLE(sections[3], p.Zip);
    putLE(sections[3], p.Population);
    sections[3].push_back(static_cast<char>(p.Country));
    sections[3].push_back(static_cast<char>(p.Flags));
    sections[3].append(2, '\0');
  }
  uint32_t maxCount = 0;
  for (const Entry& e : c.entries) {
    putLE(sections[4], e.Street);
    putLE(sections[4], e.Place);
    putLE(sections[4], e.Count);
    maxCount = std::max(maxCount, e.Count);
  }
  sections[5] = EncodeTrie(c.terms);
  std::string& postings = sections[8];
  for (size_t t = 0; t < c.terms.size(); ++t) {
    // Both lists are indexed by term number, so termStreets and termPlaces need an element for
    // each term, if only an empty one.
    const std::vector<uint32_t>& st = c.termStreets[t];
    const std::vector<uint32_t>& pl = c.termPlaces[t];
    putLE(sections[6], putList(postings, st));
    putLE(sections[6], static_cast<uint32_t>(st.size()));
    putLE(sections[6], putList(postings, pl));
    putLE(sections[6], static_cast<uint32_t>(pl.size()));
  }
  for (const std::vector<uint32_t>& ids : c.zipEntries) {
    putLE(sections[7], putList(postings, ids));
    putLE(sections[7], static_cast<uint32_t>(ids.size()));
  }
  std::string& meta = sections[9];
  meta += "countries\t";
  for (size_t i = 0; i < c.countries.size(); ++i) meta += (i ? "," : "") + c.countries[i];
  meta += '\n';
  for (const auto& [k, v] : c.meta) meta += k + '\t' + v + '\n';

  std::string out(kMagic);
  putLE<uint32_t>(out, kVersion);
  putLE<uint32_t>(out, static_cast<uint32_t>(c.entries.size()));
  putLE<uint32_t>(out, static_cast<uint32_t>(c.places.size()));
  putLE<uint32_t>(out, static_cast<uint32_t>(c.terms.size()));
  putLE<uint32_t>(out, maxCount);
  putLE<uint32_t>(out, 0);
  // Section offsets count from the start of the file. kHeaderSize must therefore equal the magic,
  // the six 4-byte fields and 16 bytes per section.
  uint64_t off = kHeaderSize;
  for (const std::string& s : sections) {
    putLE<uint64_t>(out, off);
    putLE<uint64_t>(out, s.size());
    off += s.size();
  }
  for (const std::string& s : sections) out += s;
  return out;
}

}  // namespace daze::addressindex
