// The trigram arithmetic: characters classified by the database's locale, words
// packed into trigrams, the similarity, its word walk and the ceilings that bound it.
#include "directory/searchindex/trgm.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <locale.h>

namespace daze::searchindex {

struct CharRules::Locale {
  locale_t loc = locale_t(0);
  ~Locale() {
    if (loc != locale_t(0)) freelocale(loc);
  }
};

std::optional<CharRules> CharRules::For(std::string_view ctype) {
  CharRules r;
  if (ctype == "C" || ctype == "POSIX") return r;
  auto l = std::make_shared<Locale>();
  l->loc = newlocale(LC_CTYPE_MASK, std::string(ctype).c_str(), locale_t(0));
  if (l->loc == locale_t(0)) return std::nullopt;
  r.loc_ = std::move(l);
  return r;
}

namespace {

// The byte length of the character starting with `b` (the server's
// pg_mblen for UTF-8).
int CharLen(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xe0) == 0xc0) return 2;
  if ((b & 0xf0) == 0xe0) return 3;
  if ((b & 0xf8) == 0xf0) return 4;
  return 1;
}

uint32_t Decode(const unsigned char* p, int n) {
  switch (n) {
    case 2:
      return ((p[0] & 0x1fu) << 6) | (p[1] & 0x3fu);
    case 3:
      return ((p[0] & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
    case 4:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3fu) << 12) | ((p[2] & 0x3fu) << 6) | (p[3] & 0x3fu);
    default:
      return p[0];
  }
}

void Encode(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The CRC the server packs a trigram of multi-byte characters with (its
// "legacy" CRC-32: the reflected table, shifted the other way).
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t Pack(const unsigned char* p, size_t n) {
  if (n == 3) return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  const auto& table = CrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = table[((crc >> 24) ^ p[i]) & 0xFF] ^ (crc << 8);
  crc ^= 0xFFFFFFFFu;
  // The first three bytes of the CRC as it lies in memory.
  const unsigned char b0 = crc & 0xFF, b1 = (crc >> 8) & 0xFF, b2 = (crc >> 16) & 0xFF;
  return (uint32_t(b0) << 16) | (uint32_t(b1) << 8) | b2;
}

// The trigrams of one padded word: every run of three characters.
void WordTrigrams(const std::string& buf, std::vector<uint32_t>& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf.data());
  const size_t n = buf.size();
  if (n < 3) return;
  size_t starts[3];
  size_t at = 0;
  int have = 0;
  while (at < n) {
    const size_t len = static_cast<size_t>(CharLen(s[at]));
    if (have < 3) {
      starts[have++] = at;
    } else {
      starts[0] = starts[1];
      starts[1] = starts[2];
      starts[2] = at;
    }
    at += len;
    if (at > n) break;  // a cut character ends the word
    if (have == 3) out.push_back(Pack(s + starts[0], at - starts[0]));
  }
}

}  // namespace

void CharRules::Append(std::string_view text, std::vector<uint32_t>& out, std::vector<uint16_t>* words) const {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  auto word_char = [&](size_t at, int len) {
    if (len == 1 || !loc_) return loc_ ? (isalpha_l(s[at], loc_->loc) || isdigit_l(s[at], loc_->loc))
                                       : ((s[at] >= 'a' && s[at] <= 'z') || (s[at] >= 'A' && s[at] <= 'Z') ||
                                          (s[at] >= '0' && s[at] <= '9'));
    const wint_t c = Decode(s + at, len);
    return iswalpha_l(c, loc_->loc) != 0 || iswdigit_l(c, loc_->loc) != 0;
  };
  std::string buf;
  size_t at = 0;
  while (at < n) {
    // Find the next word.
    while (at < n) {
      const int len = CharLen(s[at]);
      if (at + len > n || word_char(at, len)) break;
      at += len;
    }
    if (at >= n) break;
    const size_t begin = at;
    while (at < n) {
      const int len = CharLen(s[at]);
      if (at + len > n || !word_char(at, len)) break;
      at += len;
    }
    if (at == begin) {  // a character cut off at the end
      ++at;
      continue;
    }
    // Lower-case the word, pad it with two blanks in front and one behind.
    buf.assign("  ");
    for (size_t i = begin; i < at;) {
      const int len = CharLen(s[i]);
      if (!loc_) {
        for (int k = 0; k < len; ++k) {
          const unsigned char b = s[i + k];
          buf += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
        }
      } else if (len == 1) {
        Encode(static_cast<uint32_t>(towlower_l(s[i], loc_->loc)), buf);
      } else {
        Encode(static_cast<uint32_t>(towlower_l(Decode(s + i, len), loc_->loc)), buf);
      }
      i += len;
    }
    buf += ' ';
    const size_t before = out.size();
    WordTrigrams(buf, out);
    if (words) {
      for (size_t n = out.size() - before; n > 0;) {
        const size_t part = std::min<size_t>(n, 65535);
        words->push_back(static_cast<uint16_t>(part));
        n -= part;
      }
    }
  }
}

Trigrams Trigrams::Of(const CharRules& rules, std::string_view text) {
  Trigrams t;
  rules.Append(text, t.sorted);
  std::sort(t.sorted.begin(), t.sorted.end());
  t.sorted.erase(std::unique(t.sorted.begin(), t.sorted.end()), t.sorted.end());
  return t;
}

TextTrigrams TextTrigrams::Of(const CharRules& rules, std::string_view text) {
  TextTrigrams t;
  std::vector<uint32_t> seq;
  rules.Append(text, seq, &t.words);
  t.words.shrink_to_fit();
  t.distinct = seq;
  std::sort(t.distinct.begin(), t.distinct.end());
  t.distinct.erase(std::unique(t.distinct.begin(), t.distinct.end()), t.distinct.end());
  t.distinct.shrink_to_fit();
  auto local = [&](uint32_t code) {
    return static_cast<uint32_t>(std::lower_bound(t.distinct.begin(), t.distinct.end(), code) - t.distinct.begin());
  };
  if (t.distinct.size() <= 65536) {
    t.seq16.reserve(seq.size());
    for (uint32_t c : seq) t.seq16.push_back(static_cast<uint16_t>(local(c)));
    if (t.words.size() <= 65535) {
      // Each trigram's words, every word once: counted, then placed.
      const size_t nd = t.distinct.size();
      std::vector<uint32_t> last(nd, UINT32_MAX);
      t.in_words_at.assign(nd + 1, 0);
      size_t pos = 0;
      for (uint32_t w = 0; w < t.words.size(); ++w) {
        for (size_t end = pos + t.words[w]; pos < end; ++pos) {
          const uint16_t l = t.seq16[pos];
          if (last[l] != w) {
            last[l] = w;
            ++t.in_words_at[l + 1];
          }
        }
      }
      for (size_t i = 0; i < nd; ++i) t.in_words_at[i + 1] += t.in_words_at[i];
      t.in_words.resize(t.in_words_at[nd]);
      std::vector<uint32_t> fill(t.in_words_at.begin(), t.in_words_at.end() - 1);
      std::fill(last.begin(), last.end(), UINT32_MAX);
      pos = 0;
      for (uint32_t w = 0; w < t.words.size(); ++w) {
        for (size_t end = pos + t.words[w]; pos < end; ++pos) {
          const uint16_t l = t.seq16[pos];
          if (last[l] != w) {
            last[l] = w;
            t.in_words[fill[l]++] = static_cast<uint16_t>(w);
          }
        }
      }
    }
  } else {
    t.seq32.reserve(seq.size());
    for (uint32_t c : seq) t.seq32.push_back(local(c));
  }
  return t;
}

int CommonCount(const Trigrams& q, const TextTrigrams& t) {
  int n = 0;
  // Both sorted: each search starts where the last one ended.
  auto from = t.distinct.begin();
  for (uint32_t c : q.sorted) {
    from = std::lower_bound(from, t.distinct.end(), c);
    if (from == t.distinct.end()) break;
    n += *from == c ? 1 : 0;
  }
  return n;
}

namespace {

// pg_trgm's iterate_word_similarity without its flags: the greatest
// similarity of the query with an extent of the text, found by moving the
// extent's end over every query trigram and its start forward only.
//
// The server tries every start from the current one to the end; the result
// changes only where the extent loses a trigram (the last occurrence of one
// in it), so this walk keeps those positions in a list, in text order, and
// tries only them. It also stops trying once the query trigrams left in the
// extent could not beat the best value so far. Both give the server's
// result and state exactly: its start moves only on a strictly better value.
template <class Seq>
float Walk(const Seq& seq, const std::vector<uint8_t>& found, int ulen1, std::vector<int>& lastpos) {
  const int len2 = static_cast<int>(seq.size());
  thread_local std::vector<int> next, prev;
  thread_local std::vector<float> reach;  // the most an extent with k query trigrams reaches
  next.resize(len2);
  prev.resize(len2);
  reach.resize(ulen1 + 1);
  for (int k = 0; k <= ulen1; ++k) reach[k] = k == 0 ? 0.0f : Sml(k, ulen1, k);
  int head = -1, tail = -1;
  auto unlink = [&](int p) {
    (prev[p] >= 0 ? next[prev[p]] : head) = next[p];
    (next[p] >= 0 ? prev[next[p]] : tail) = prev[p];
  };
  int ulen2 = 0, count = 0, lower = -1;
  float smlr_max = 0.0f;
  for (int i = 0; i < len2; ++i) {
    const uint32_t trgindex = seq[i];
    if (lower >= 0 || found[trgindex]) {
      if (lastpos[trgindex] < 0) {
        ++ulen2;
        if (found[trgindex]) ++count;
      } else {
        unlink(lastpos[trgindex]);
      }
      lastpos[trgindex] = i;
      prev[i] = tail;
      next[i] = -1;
      (tail >= 0 ? next[tail] : head) = i;
      tail = i;
    }
    if (!found[trgindex]) continue;
    const int upper = i;
    if (lower == -1) {
      lower = i;
      ulen2 = 1;
    }
    float smlr_cur = Sml(count, ulen1, ulen2);
    int tmp_count = count, tmp_ulen2 = ulen2;
    // Start at `lower`, then just after each last occurrence.
    int tmp_lower = lower;
    for (int node = head;;) {
      if (reach[tmp_count] <= smlr_cur) break;
      const float smlr_tmp = Sml(tmp_count, ulen1, tmp_ulen2);
      if (smlr_tmp > smlr_cur) {
        smlr_cur = smlr_tmp;
        ulen2 = tmp_ulen2;
        lower = tmp_lower;
        count = tmp_count;
      }
      while (node >= 0 && node < tmp_lower) node = next[node];
      if (node < 0 || node >= upper) break;
      --tmp_ulen2;
      if (found[seq[node]]) --tmp_count;
      tmp_lower = node + 1;
      node = next[node];
    }
    smlr_max = smlr_max > smlr_cur ? smlr_max : smlr_cur;
    // Positions before the start leave the extent.
    while (head >= 0 && head < lower) {
      lastpos[seq[head]] = -1;
      unlink(head);
    }
  }
  return smlr_max;
}

}  // namespace

namespace {

// The ceiling over a text's words. `words` gives their number (size()),
// and each one's trigrams as ids below `ids` (begin(k), end(k)); bit[id]
// is the query trigram (0 to 63) the id is, or -1. `masks` holds each
// word's query trigrams when they are known already, else null.
// Inlined into the entry points below, each built twice, once for the
// POPCNT instruction, so that its bit counts are that instruction where
// the processor has it and a library call elsewhere.
template <class Words>
[[gnu::always_inline]] inline float Ceiling(const Words& words, const uint64_t* known_masks, const int8_t* bit,
                                            size_t ids, int ulen1, float stop_at) {
  thread_local std::vector<uint64_t> masks_buf;
  thread_local std::vector<uint64_t> suffix;  // the query trigrams of a word and all after it
  thread_local std::vector<uint32_t> mark_buf;
  thread_local uint32_t stamp = 0;
  auto reach = [&](uint64_t m, int junk) __attribute__((always_inline)) {
    const int c = __builtin_popcountll(m);
    return Sml(c, ulen1, c + junk);
  };
  // Per word the query trigrams it holds; single words first, they give
  // most of the answer.
  const size_t n = words.size();
  const uint64_t* masks = known_masks;
  if (!masks) {
    masks_buf.resize(n);
    for (size_t k = 0; k < n; ++k) {
      uint64_t m = 0;
      for (auto p = words.begin(k), end = words.end(k); p < end; ++p) {
        const int8_t b = bit[*p];
        m |= b >= 0 ? uint64_t(1) << b : 0;
      }
      masks_buf[k] = m;
    }
    masks = masks_buf.data();
  }
  float best = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    if (masks[k] != 0) best = std::max(best, reach(masks[k], 0));
  }
  if (best >= stop_at) return best;
  // Extents from word a to word b: the query trigrams of a..b at most, the
  // distinct other trigrams of the words between them at least.
  suffix.resize(n + 1);
  suffix[n] = 0;
  for (size_t k = n; k-- > 0;) suffix[k] = suffix[k + 1] | masks[k];
  if (mark_buf.size() < ids) mark_buf.resize(ids, 0);
  uint32_t* mark = mark_buf.data();
  for (size_t a = 0; a < n; ++a) {
    if (masks[a] == 0) continue;
    if (reach(suffix[a], 0) <= best) break;  // no later start can beat it either
    if (++stamp == 0) {                      // every mark is stale again
      std::fill(mark_buf.begin(), mark_buf.end(), 0);
      stamp = 1;
    }
    uint64_t all = masks[a];
    int junk = 0;
    for (size_t b = a + 1; b < n; ++b) {
      if (b - 1 > a) {  // word b-1 now lies wholly inside
        for (auto p = words.begin(b - 1), end = words.end(b - 1); p < end; ++p) {
          const uint32_t l = *p;
          if (bit[l] < 0 && mark[l] != stamp) {
            mark[l] = stamp;
            ++junk;
          }
        }
      }
      if (reach(all | suffix[b], junk) <= best) break;  // nothing further can beat it
      all |= masks[b];
      if (masks[b] != 0) {
        best = std::max(best, reach(all, junk));
        if (best >= stop_at) return best;
      }
    }
  }
  return best;
}

// A text's words as runs of its trigram sequence.
template <class Seq>
struct SeqWords {
  const Seq& seq;
  const std::vector<size_t>& starts;  // one more than there are words
  size_t size() const { return starts.size() - 1; }
  auto begin(size_t k) const { return seq.data() + starts[k]; }
  auto end(size_t k) const { return seq.data() + starts[k + 1]; }
};

// Words given as numbers into a list of words.
struct ListedWords {
  const WordList& list;
  const uint32_t* w;
  size_t n;
  size_t size() const { return n; }
  const uint32_t* begin(size_t k) const { return list.trigrams + list.at[w[k]]; }
  const uint32_t* end(size_t k) const { return list.trigrams + list.at[w[k] + 1]; }
};

using Found = std::vector<std::pair<uint32_t, int>>;

// `found` lists the query trigrams the text holds: (distinct position, bit).
template <class Seq>
[[gnu::always_inline]] inline float TextCeiling(const Seq& seq, const TextTrigrams& t, const Found& found,
                                                const int8_t* bit, int ulen1, float stop_at) {
  thread_local std::vector<size_t> starts;
  thread_local std::vector<uint64_t> masks;
  const size_t n = t.words.size();
  starts.resize(n + 1);
  size_t pos = 0;
  for (size_t k = 0; k < n; ++k) {
    starts[k] = pos;
    pos += t.words[k];
  }
  starts[n] = pos;
  const uint64_t* known = nullptr;
  if (!t.in_words_at.empty()) {
    // From the words each query trigram is in, without reading the text.
    masks.assign(n, 0);
    for (const auto& [l, b] : found) {
      for (uint32_t k = t.in_words_at[l]; k < t.in_words_at[l + 1]; ++k) masks[t.in_words[k]] |= uint64_t(1) << b;
    }
    known = masks.data();
  }
  return Ceiling(SeqWords<Seq>{seq, starts}, known, bit, t.distinct.size(), ulen1, stop_at);
}

float CeilingPlain(const TextTrigrams& t, const Found& found, const int8_t* bit, int ulen1, float stop_at) {
  return t.seq32.empty() ? TextCeiling(t.seq16, t, found, bit, ulen1, stop_at)
                         : TextCeiling(t.seq32, t, found, bit, ulen1, stop_at);
}

[[gnu::target("popcnt")]] float CeilingPopcnt(const TextTrigrams& t, const Found& found, const int8_t* bit, int ulen1,
                                              float stop_at) {
  return t.seq32.empty() ? TextCeiling(t.seq16, t, found, bit, ulen1, stop_at)
                         : TextCeiling(t.seq32, t, found, bit, ulen1, stop_at);
}

float ListedPlain(const ListedWords& words, const uint64_t* masks, const int8_t* bit, int ulen1, float stop_at) {
  return Ceiling(words, masks, bit, words.list.size, ulen1, stop_at);
}

[[gnu::target("popcnt")]] float ListedPopcnt(const ListedWords& words, const uint64_t* masks, const int8_t* bit,
                                             int ulen1, float stop_at) {
  return Ceiling(words, masks, bit, words.list.size, ulen1, stop_at);
}

const bool kHavePopcnt = [] {
  __builtin_cpu_init();  // may run before the constructor that sets up the check
  return __builtin_cpu_supports("popcnt") != 0;
}();

}  // namespace

float WordSimilarityCeiling(const Trigrams& q, const TextTrigrams& t, float stop_at) {
  const int ulen1 = static_cast<int>(q.sorted.size());
  // Which query trigram each of the text's trigrams is (-1: none).
  thread_local std::vector<int8_t> bit_buf;
  thread_local Found found;
  bit_buf.assign(t.distinct.size(), -1);
  found.clear();
  auto it = t.distinct.begin();
  for (int b = 0; b < ulen1; ++b) {
    it = std::lower_bound(it, t.distinct.end(), q.sorted[b]);
    if (it == t.distinct.end()) break;
    if (*it == q.sorted[b]) {
      if (b >= 64) return WordSimilarityBound(CommonCount(q, t), q);  // too many for a mask
      bit_buf[it - t.distinct.begin()] = static_cast<int8_t>(b);
      found.emplace_back(static_cast<uint32_t>(it - t.distinct.begin()), b);
    }
  }
  if (found.empty()) return 0.0f;
  return kHavePopcnt ? CeilingPopcnt(t, found, bit_buf.data(), ulen1, stop_at)
                     : CeilingPlain(t, found, bit_buf.data(), ulen1, stop_at);
}

float WordSimilarityCeiling(const Trigrams& q, const WordList& list, const uint32_t* words, size_t n,
                            const int8_t* bit, const uint64_t* masks, float stop_at) {
  const ListedWords w{list, words, n};
  const int ulen1 = static_cast<int>(q.sorted.size());
  return kHavePopcnt ? ListedPopcnt(w, masks, bit, ulen1, stop_at) : ListedPlain(w, masks, bit, ulen1, stop_at);
}

float WordSimilarity(const Trigrams& q, const TextTrigrams& t) {
  thread_local std::vector<uint8_t> found;
  thread_local std::vector<int> lastpos;
  found.assign(t.distinct.size(), 0);
  lastpos.assign(t.distinct.size(), -1);
  bool any = false;
  auto it = t.distinct.begin();
  for (uint32_t c : q.sorted) {
    it = std::lower_bound(it, t.distinct.end(), c);
    if (it == t.distinct.end()) break;
    if (*it == c) {
      found[it - t.distinct.begin()] = 1;
      any = true;
    }
  }
  if (!any) return 0.0f;
  const int ulen1 = static_cast<int>(q.sorted.size());
  return t.seq32.empty() ? Walk(t.seq16, found, ulen1, lastpos) : Walk(t.seq32, found, ulen1, lastpos);
}

}  // namespace daze::searchindex
