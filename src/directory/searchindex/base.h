// Internal: the trigram index's rows and their packed base, the base's
// builder, and one version of the index, shared by the index's upkeep and
// its searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "directory/searchindex/trgm.h"

namespace daze::searchindex {

// The searchable kinds in the order of their names (the statement orders by
// the kind's text).
inline constexpr std::string_view kSortedKinds[] = {"company", "contact", "document", "employee", "project", "protocol_item"};

inline int KindOf(std::string_view type) {
  for (int i = 0; i < 6; ++i) {
    if (kSortedKinds[i] == type) return i;
  }
  return -1;
}

// A row's key: its kind and the 128 bits of its id.
struct Key {
  uint64_t hi = 0, lo = 0;
  int kind = -1;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const { return k.hi * 0x9E3779B97F4A7C15ull ^ k.lo ^ static_cast<size_t>(k.kind); }
};

inline Key KeyOf(std::string_view type, std::string_view id) {
  Key k;
  k.kind = KindOf(type);
  int n = 0;
  for (char ch : id) {
    int v;
    if (ch >= '0' && ch <= '9') {
      v = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      v = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      v = ch - 'A' + 10;
    } else {
      continue;
    }
    uint64_t& half = n < 16 ? k.hi : k.lo;
    half = (half << 4) | static_cast<uint64_t>(v);
    ++n;
  }
  return k;
}

// The canonical text of a uuid key (lower-case hex, 8-4-4-4-12).
inline std::string IdText(const Key& k) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(36, '-');
  int at = 0;
  for (int n = 0; n < 32; ++n) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    const uint64_t half = n < 16 ? k.hi : k.lo;
    s[at++] = kHex[(half >> (4 * (15 - n % 16))) & 0xF];
  }
  return s;
}

inline bool KeyBefore(const Key& a, const Key& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.hi != b.hi) return a.hi < b.hi;
  return a.lo < b.lo;
}

inline void PutVar(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

inline size_t VarLen(uint32_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

inline uint32_t GetVar(const uint8_t*& p) {
  uint32_t v = *p++;
  if (v < 0x80) return v;
  v &= 0x7F;
  for (int shift = 7;; shift += 7) {
    const uint32_t b = *p++;
    v |= (b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

// An entry written since the base was built.
struct Entry {
  Key key;
  std::string id;
  int64_t rev = 0;
  TextTrigrams t;
};
using EntryPtr = std::shared_ptr<const Entry>;

// One entry of the base; its trigrams lie packed in Base::data from `at`:
// its id's text when that is not the canonical text of its key (a length
// and the bytes), its words as positions in the base's list of words and
// its distinct trigrams as ascending positions in Base::codes (the first,
// then each one's distance from the one before less one), all
// variable-length integers.
struct Rec {
  Key key;
  int64_t rev = 0;
  uint64_t at = 0;
  uint32_t distinct = 0, seq = 0, words = 0;  // distinct trigrams, trigrams, words
  bool own_id = false;
};

// The bulk of the index, built at once: the entries in the order of their
// keys; per trigram the entries that hold it (ascending entry numbers, each
// one's distance from the one before less one, variable-length); and every
// word any entry has once, as its trigrams, the most frequent first, with
// per trigram the words that hold it.
struct Base {
  std::vector<Rec> recs;
  std::vector<uint8_t> data;
  std::vector<uint32_t> codes;    // every trigram an entry holds, sorted
  std::vector<uint64_t> post_at;  // per position in codes, where its postings start; one more at the end
  std::vector<uint8_t> post;
  std::vector<uint64_t> word_at;  // per word, where its trigrams start in word_trgm; one more at the end
  std::vector<uint32_t> word_trgm;  // positions in codes
  std::vector<uint64_t> in_words_at;  // per position in codes, where the words holding it start in in_words
  std::vector<uint32_t> in_words;
  uint32_t kind_at[7] = {};  // where the entries of each kind start; one more at the end

  // The entry of the key, or recs.size().
  size_t Find(const Key& key) const {
    auto it = std::lower_bound(recs.begin(), recs.end(), key, [](const Rec& r, const Key& k) { return KeyBefore(r.key, k); });
    return it != recs.end() && it->key == key ? static_cast<size_t>(it - recs.begin()) : recs.size();
  }
  // The position of a trigram in codes, or -1.
  int64_t Code(uint32_t c) const {
    auto it = std::lower_bound(codes.begin(), codes.end(), c);
    return it != codes.end() && *it == c ? it - codes.begin() : -1;
  }
  std::string Id(size_t i) const {
    const Rec& r = recs[i];
    if (!r.own_id) return IdText(r.key);
    const uint8_t* p = data.data() + r.at;
    const uint32_t n = GetVar(p);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  WordList Words() const { return WordList{word_at.data(), word_trgm.data(), codes.size()}; }
  // The words of entry i as positions in the list of words, into `out`;
  // returns where its distinct trigrams start.
  const uint8_t* Words(size_t i, std::vector<uint32_t>& out) const {
    const Rec& r = recs[i];
    const uint8_t* p = data.data() + r.at;
    if (r.own_id) {
      const uint32_t n = GetVar(p);
      p += n;
    }
    out.resize(r.words);
    for (uint32_t k = 0; k < r.words; ++k) out[k] = GetVar(p);
    return p;
  }
  // The trigrams of entry i, into `t`.
  void Text(size_t i, TextTrigrams& t) const {
    const Rec& r = recs[i];
    thread_local std::vector<uint32_t> ws;
    const uint8_t* p = Words(i, ws);
    thread_local std::vector<uint32_t> local_buf;  // position in codes -> position in the entry's trigrams
    if (local_buf.size() < codes.size()) local_buf.resize(codes.size());
    uint32_t* local = local_buf.data();
    t.distinct.resize(r.distinct);
    uint32_t g = UINT32_MAX;
    for (uint32_t k = 0; k < r.distinct; ++k) {
      g += GetVar(p) + 1;
      t.distinct[k] = codes[g];
      local[g] = k;
    }
    t.words.resize(r.words);
    t.in_words_at.clear();
    t.in_words.clear();
    auto fill = [&](auto* seq) {
      for (uint32_t k = 0; k < r.words; ++k) {
        const uint32_t w = ws[k];
        const uint32_t* from = word_trgm.data() + word_at[w];
        const uint32_t* to = word_trgm.data() + word_at[w + 1];
        t.words[k] = static_cast<uint16_t>(to - from);
        for (; from < to; ++from) *seq++ = static_cast<std::remove_pointer_t<decltype(seq)>>(local[*from]);
      }
    };
    if (r.distinct <= 65536) {
      t.seq32.clear();
      t.seq16.resize(r.seq);
      fill(t.seq16.data());
    } else {
      t.seq16.clear();
      t.seq32.resize(r.seq);
      fill(t.seq32.data());
    }
  }
};

// Builds a base from entries given one by one.
class BaseBuilder {
 public:
  void Add(const Key& key, std::string_view id, int64_t rev, const TextTrigrams& t);

  // Entry i of an earlier base, its words taken over without unpacking its
  // trigrams.
  void Add(const Base& old, size_t i);

  std::shared_ptr<const Base> Finish();

 private:
  struct Pending {
    Rec rec;
    std::string id;  // when not the key's canonical text
    size_t codes_at = 0, words_at = 0;  // its distinct trigrams in codes_, its words in words_
  };
  // The number of the word whose trigrams' codes key_ holds.
  uint32_t WordOfKey();

  struct WordHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>()(k); }
  };

  std::vector<Pending> pending_;
  std::vector<uint32_t> codes_;  // each entry's distinct trigrams
  std::vector<uint32_t> words_;  // each entry's words, by first use
  std::vector<uint64_t> seen_ = std::vector<uint64_t>(size_t{1} << 18, 0);  // the trigrams (24 bits) of any entry
  // Every word once, its trigrams' codes as the key.
  std::unordered_map<std::string, uint32_t, WordHash, std::equal_to<>> word_ids_;
  std::vector<const std::string*> word_keys_;
  std::vector<uint64_t> word_uses_;
  std::string key_;
  // For entries of an earlier base: that base, and its words' numbers here.
  const Base* from_ = nullptr;
  std::vector<uint32_t> from_word_;
  std::vector<uint32_t> old_words_;
};

// A row of the index: an entry of the base by its number, or one written
// since (kAdded and its position in State::added).
inline constexpr uint32_t kAdded = 0x80000000u;

// One version of the index: the base, less the base entries changed or
// removed since, plus the entries written since. Never changed once
// published; a search keeps the version of its snapshot.
struct State {
  std::shared_ptr<const Base> base;
  std::vector<bool> removed;  // by base entry
  std::vector<EntryPtr> added;
  std::unordered_map<Key, size_t, KeyHash> added_slot;  // key -> position in added
  size_t live = 0;                                      // entries held

  // The row of the key, if it holds one.
  std::optional<uint32_t> Find(const Key& key) const {
    if (auto it = added_slot.find(key); it != added_slot.end()) return kAdded | static_cast<uint32_t>(it->second);
    if (size_t i = base->Find(key); i < base->recs.size() && !removed[i]) return static_cast<uint32_t>(i);
    return std::nullopt;
  }
  const Key& KeyOf(uint32_t h) const { return h & kAdded ? added[h & ~kAdded]->key : base->recs[h].key; }
  int64_t Rev(uint32_t h) const { return h & kAdded ? added[h & ~kAdded]->rev : base->recs[h].rev; }
  std::string Id(uint32_t h) const { return h & kAdded ? added[h & ~kAdded]->id : base->Id(h); }
  size_t Distinct(uint32_t h) const { return h & kAdded ? added[h & ~kAdded]->t.distinct.size() : base->recs[h].distinct; }
  // The row's trigrams: its own, or those of a base entry unpacked into
  // `scratch`.
  const TextTrigrams& Text(uint32_t h, TextTrigrams& scratch) const {
    if (h & kAdded) return added[h & ~kAdded]->t;
    base->Text(h, scratch);
    return scratch;
  }
};

}  // namespace daze::searchindex
