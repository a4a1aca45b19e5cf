// Mapping the index file read-only, checking its header and sections, and the
// reads of meta text, entries, places, terms (exact and fuzzy) and posting lists.
#include "engines/address/addressindex/index.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engines/address/addressindex/lev.h"

namespace daze::addressindex {

namespace {

// Turns the bytes of an index file into views and answers queries by reading numbers straight out
// of them. Open and New both end in build, which sets the counts, cuts the sections and has to
// succeed before the first read. A typed word goes through the trie to a term number, the term
// directory turns that into two posting lists, and decode turns a list into entry numbers. The
// views point into the mapping or the caller's bytes and own nothing, so they end with them.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  // Copied rather than read through a cast pointer, since the position may be unaligned. The
  // caller has made sure that 4 bytes follow it.
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return le32toh(v);
}

uint64_t u64(std::span<const uint8_t> b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return le64toh(v);
}

Error pathError(std::string_view op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + path + ": " + std::strerror(err));
}

struct Mapping {
  void* addr = nullptr;
  size_t len = 0;
};

Result<Mapping> mapFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return pathError("stat", path, err);
  }
  // mmap refuses a length of 0, so an empty file gets its own message.
  if (st.st_size == 0) {
    ::close(fd);
    return Errorf("{}: empty file", path);
  }
  const size_t len = static_cast<size_t>(st.st_size);
  void* addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) {
    int err = errno;
    ::close(fd);
    return Errorf("mmap {}: {}", path, std::strerror(err));
  }
  ::close(fd);
  // The mapping outlives the closed descriptor; whoever receives it has to unmap it.
  return Mapping{addr, len};
}

}  // namespace

// String i lies between offsets i and i + 1: with offsets 0, 3, 7, string 1 is bytes 3 to 6. Each
// pair is checked here because build looks at the last offset alone. The index is widened before
// the multiplication, which would wrap in 32 bits from 2^30 on.
std::string_view Index::strTable::at(uint32_t i) const {
  if (i >= n) return {};
  const uint32_t from = u32(offs, size_t{i} * 4), to = u32(offs, size_t{i} * 4 + 4);
  if (to < from || to > data.size()) return {};
  return std::string_view(reinterpret_cast<const char*>(data.data()) + from, to - from);
}

Result<std::unique_ptr<Index>> Index::Open(const std::string& path) {
  auto m = mapFile(path);
  if (!m) return m.error();
  std::unique_ptr<Index> ix(new Index());
  // The index takes over the mapping before build runs, so a failed build can release it through
  // Close.
  ix->map_ = m->addr;
  ix->mapLen_ = m->len;
  if (Error err = ix->build(std::span(static_cast<const uint8_t*>(m->addr), m->len))) {
    ix->Close();
    return Wrapf(err, "{}", path);
  }
  return ix;
}

Result<std::unique_ptr<Index>> Index::New(std::span<const uint8_t> bytes) {
  // map_ stays null here, so Close leaves the caller's bytes alone.
  std::unique_ptr<Index> ix(new Index());
  if (Error err = ix->build(bytes)) return err;
  return ix;
}

Index::~Index() { Close(); }

Error Index::Close() {
  if (map_) {
    ::munmap(map_, mapLen_);
    map_ = nullptr;
    mapLen_ = 0;
  }
  return {};
}

Error Index::build(std::span<const uint8_t> b) {
  // The size check covers the fixed header reads below: the last directory field, the length of
  // section 9, starts at 40 + 16 * 9 = 184 and ends at 192.
  if (b.size() < kHeaderSize || std::memcmp(b.data(), kMagic.data(), kMagic.size()) != 0) {
    return Error::New("not an address index");
  }
  if (uint32_t v = u32(b, 8); v != kVersion) return Errorf("address index version {}, want {}", v, kVersion);
  nEntries_ = u32(b, 12);
  nPlaces_ = u32(b, 16);
  nTerms_ = u32(b, 20);
  maxCount_ = u32(b, 24);

  auto cut = [&](size_t k, std::span<const uint8_t>* out) -> Error {
    const uint64_t off = u64(b, 32 + 16 * k), len = u64(b, 40 + 16 * k);
    // Compared by subtraction, since off + len could wrap around for huge values and pass. Testing
    // off first keeps b.size() - off from wrapping in turn.
    if (off > b.size() || len > b.size() - off) return Errorf("section {} runs past the end of the file", k);
    *out = b.subspan(off, len);
    return {};
  };
  for (auto [k, out] : {std::pair{size_t{3}, &places_}, {size_t{4}, &entries_}, {size_t{6}, &termMeta_},
                        {size_t{7}, &zipMeta_}, {size_t{8}, &postings_}}) {
    if (Error err = cut(k, out)) return err;
  }
  for (auto [k, t] : {std::pair{size_t{0}, &streets_}, {size_t{1}, &cities_}, {size_t{2}, &zips_}}) {
    std::span<const uint8_t> s;
    if (Error err = cut(k, &s)) return err;
    if (s.size() < 4) return Error::New("string table is truncated");
    const uint32_t n = u32(s, 0);
    // A table is its count, n + 1 offsets and the blob; for n = 2 the blob starts at byte 4 + 12 =
    // 16. The sum is done in 64 bits because n + 1 would become 0 for the largest n.
    if (s.size() < 4 + 4 * (uint64_t{n} + 1)) return Errorf("string table claims {} entries but is {} bytes", n, s.size());
    t->n = n;
    t->offs = s.subspan(4, 4 * (size_t{n} + 1));
    t->data = s.subspan(4 + 4 * (size_t{n} + 1));
    if (n != 0 && u32(t->offs, size_t{n} * 4) != t->data.size()) {
      return Error::New("string table offsets do not end at the blob");
    }
  }
  // With the exact size established, EntryAt needs no more than a comparison of the number with
  // the count. The same holds for places and terms below.
  if (entries_.size() != uint64_t{nEntries_} * kEntrySize) {
    return Errorf("entries section is {} bytes, want {}", entries_.size(), uint64_t{nEntries_} * kEntrySize);
  }
  if (places_.size() != uint64_t{nPlaces_} * kPlaceSize) {
    return Errorf("places section is {} bytes, want {}", places_.size(), uint64_t{nPlaces_} * kPlaceSize);
  }
  if (termMeta_.size() != uint64_t{nTerms_} * kTermSize) {
    return Errorf("term directory is {} bytes, want {}", termMeta_.size(), uint64_t{nTerms_} * kTermSize);
  }

  std::span<const uint8_t> meta;
  if (Error err = cut(9, &meta)) return err;
  std::string_view text(reinterpret_cast<const char*>(meta.data()), meta.size());
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view key = line.substr(0, tab), value = line.substr(tab + 1);
    if (key == "countries") {
      // A later "countries" line replaces the list instead of extending it, as a repeated key
      // replaces its value below.
      countries_.clear();
      while (!value.empty()) {
        size_t comma = value.find(',');
        countries_.emplace_back(value.substr(0, comma));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
        // Keeps the empty item after a trailing comma, which the loop condition would drop: "AT,"
        // gives "AT" and "". Places refer to countries by position, so empty items count.
        if (value.empty()) countries_.emplace_back();
      }
      continue;
    }
    meta_.insert_or_assign(std::string(key), std::string(value));
  }

  std::span<const uint8_t> trie;
  if (Error err = cut(5, &trie)) return err;
  auto t = Trie::Load(trie);
  if (!t) return t.error();
  fst_ = *t;
  data_ = b;
  return {};
}

std::string Index::Meta(std::string_view key) const {
  auto it = meta_.find(key);
  return it == meta_.end() ? std::string() : it->second;
}

std::vector<std::string> Index::MetaKeys() const {
  std::vector<std::string> keys;
  for (const auto& [k, v] : meta_) keys.push_back(k);
  return keys;
}

std::optional<Entry> Index::EntryAt(uint32_t n) const {
  if (n >= nEntries_) return std::nullopt;
  const size_t at = size_t{n} * kEntrySize;
  return Entry{u32(entries_, at), u32(entries_, at + 4), u32(entries_, at + 8)};
}

std::optional<Place> Index::PlaceAt(uint32_t n) const {
  if (n >= nPlaces_) return std::nullopt;
  const size_t at = size_t{n} * kPlaceSize;
  // Four numbers fill bytes 0 to 15, then come two single bytes; the last two of the 20 are not
  // read.
  return Place{u32(places_, at), u32(places_, at + 4), u32(places_, at + 8), u32(places_, at + 12),
               places_[at + 16], places_[at + 17]};
}

std::string Index::Country(uint8_t n) const { return n < countries_.size() ? countries_[n] : std::string(); }

std::vector<Candidate> Index::Expand(std::string_view word) const {
  std::vector<Candidate> out;
  if (word.empty()) return out;
  // Counted in bytes: "graz" has 4 and gets one edit. The automaton runs in prefix mode, so "wi"
  // with no edits still reaches all terms that begin with it.
  const int budget = word.size() <= 3 ? 0 : word.size() <= 7 ? 1 : 2;
  levAutomaton a(word, budget, true);
  // Bounds the work for short words. The cut falls in walk order, before the ranking, so matches
  // past it are not ranked.
  constexpr size_t kWalkLimit = 20000;
  fst_.Walk(a, [&](std::string_view term, uint64_t number) {
    auto [street, place] = termPostings(number);
    // The distance is computed anew because the automaton's states hold capped values. An id
    // present in both lists counts twice in DF.
    out.push_back(Candidate{std::string(term), distance(a, term), street.len + place.len, number});
    return out.size() < kWalkLimit;
  });
  std::stable_sort(out.begin(), out.end(), [](const Candidate& x, const Candidate& y) {
    if (x.Dist != y.Dist) return x.Dist < y.Dist;
    if (x.DF != y.DF) return x.DF > y.DF;
    return x.Term < y.Term;
  });
  std::vector<Candidate> kept;
  // The quota relies on the sort above. Nine terms at distance 0, four at 1 and six at 2 leave 5 +
  // 4 + 3 = 12.
  int perDist[3] = {0, 0, 0};
  for (Candidate& c : out) {
    if (kept.size() >= 12) break;
    int& n = perDist[std::min(c.Dist, 2)];
    if (n >= 5) continue;
    ++n;
    kept.push_back(std::move(c));
  }
  return kept;
}

std::optional<Candidate> Index::Lookup(std::string_view word) const {
  std::optional<uint64_t> number = fst_.Get(word);
  if (!number) return std::nullopt;
  auto [street, place] = termPostings(*number);
  // The trie's rank is also the record number in the term directory, so Lookup and Expand give a
  // term the same id.
  return Candidate{std::string(word), 0, street.len + place.len, *number};
}

std::pair<Index::list, Index::list> Index::termPostings(uint64_t term) const {
  if (term >= nTerms_) return {};
  const size_t at = static_cast<size_t>(term) * kTermSize;
  list street{u32(termMeta_, at), u32(termMeta_, at + 4)};
  list place{u32(termMeta_, at + 8), u32(termMeta_, at + 12)};
  // One bad offset empties both lists. Lengths are not checked here, since decode stops at the end
  // of the section.
  if (street.off > postings_.size() || place.off > postings_.size()) return {};
  return {street, place};
}

// Each number is the gap to the id before, the first one counted from 0, with 7 bits a byte and
// the low bits first. Bytes 05 83 01 give 5, then 3 + 128 = 131 and so id 136. A number cut off by
// the end of the section is not visited.
bool Index::decode(list l, const Visitor& visit) const {
  uint32_t id = 0, gap = 0;
  unsigned shift = 0;
  uint32_t seen = 0;
  for (uint64_t i = l.off; seen < l.len && i < postings_.size(); ++i) {
    const uint8_t b = postings_[i];
    // Shifting a 32-bit value by 32 or more is undefined, so further bytes of an overlong number
    // are consumed without adding bits.
    if (shift < 32) {
      gap |= static_cast<uint32_t>(b & 0x7F) << shift;
      shift += 7;
    }
    if (b & 0x80) continue;
    id += gap;
    gap = 0;
    shift = 0;
    ++seen;
    if (!visit(id)) return false;
  }
  return true;
}

void Index::Postings(const Candidate& c, bool placeList, const Visitor& visit) const {
  auto lists = termPostings(c.id);
  list l = placeList ? lists.second : lists.first;
  if (l.len == 0) return;
  decode(l, visit);
}

void Index::ZipPostings(std::string_view prefix, const Visitor& visit) const {
  if (prefix.empty()) return;
  uint32_t lo = 0, hi = zips_.n;
  // Binary search for the first code not below the prefix; it needs the codes in ascending byte
  // order. Matching codes then lie side by side: among 0990, 1010, 1020 and 2000, "10" starts at
  // position 1 and the scan ends at 3.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (zips_.at(mid) < prefix) lo = mid + 1;
    else hi = mid;
  }
  for (uint32_t z = lo; z < zips_.n && zips_.at(z).starts_with(prefix); ++z) {
    const uint64_t at = uint64_t{z} * kZipSize;
    // build does not compare this directory's size with the number of codes, so the record is
    // checked here.
    if (at + kZipSize > zipMeta_.size()) return;
    list l{u32(zipMeta_, at), u32(zipMeta_, at + 4)};
    if (l.off > postings_.size()) return;
    // A visitor that stops ends the whole scan, not just the list of this code.
    if (!decode(l, visit)) return;
  }
}

}  // namespace daze::addressindex
