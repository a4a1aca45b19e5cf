#include "search/index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "dbx/dbx.h"
#include "dbx/tx.h"
#include "search/trgm.h"

namespace daze::search {
namespace {

// The searchable kinds in the order of their names (the statement orders by
// the kind's text).
constexpr std::string_view kSortedKinds[] = {"company", "contact", "document", "employee", "project", "protocol_item"};

int KindOf(std::string_view type) {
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

Key KeyOf(std::string_view type, std::string_view id) {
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
std::string IdText(const Key& k) {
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

bool KeyBefore(const Key& a, const Key& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.hi != b.hi) return a.hi < b.hi;
  return a.lo < b.lo;
}

void PutVar(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

size_t VarLen(uint32_t v) {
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
  void Add(const Key& key, std::string_view id, int64_t rev, const TextTrigrams& t) {
    Pending e;
    e.rec.key = key;
    e.rec.rev = rev;
    e.rec.distinct = static_cast<uint32_t>(t.distinct.size());
    e.rec.seq = static_cast<uint32_t>(t.size());
    e.rec.words = static_cast<uint32_t>(t.words.size());
    e.rec.own_id = IdText(key) != id;
    if (e.rec.own_id) e.id.assign(id);
    e.codes_at = codes_.size();
    codes_.insert(codes_.end(), t.distinct.begin(), t.distinct.end());
    for (uint32_t c : t.distinct) seen_[c >> 6] |= uint64_t(1) << (c & 63);
    e.words_at = words_.size();
    size_t pos = 0;
    for (uint16_t n : t.words) {
      key_.clear();
      for (size_t k = pos; k < pos + n; ++k) {
        const uint32_t c = t.distinct[t.seq32.empty() ? t.seq16[k] : t.seq32[k]];
        key_.append(reinterpret_cast<const char*>(&c), sizeof c);
      }
      pos += n;
      const uint32_t w = WordOfKey();
      ++word_uses_[w];
      words_.push_back(w);
    }
    pending_.push_back(std::move(e));
  }

  // Entry i of an earlier base, its words taken over without unpacking its
  // trigrams.
  void Add(const Base& old, size_t i) {
    Pending e;
    e.rec = old.recs[i];
    if (e.rec.own_id) e.id = old.Id(i);
    const uint8_t* p = old.Words(i, old_words_);
    e.codes_at = codes_.size();
    uint32_t g = UINT32_MAX;
    for (uint32_t k = 0; k < e.rec.distinct; ++k) {
      g += GetVar(p) + 1;
      const uint32_t c = old.codes[g];
      codes_.push_back(c);
      seen_[c >> 6] |= uint64_t(1) << (c & 63);
    }
    if (from_ != &old) {
      from_ = &old;
      from_word_.assign(old.word_at.size() - 1, UINT32_MAX);
    }
    e.words_at = words_.size();
    for (uint32_t ow : old_words_) {
      uint32_t& w = from_word_[ow];
      if (w == UINT32_MAX) {
        key_.clear();
        for (uint64_t k = old.word_at[ow]; k < old.word_at[ow + 1]; ++k) {
          const uint32_t c = old.codes[old.word_trgm[k]];
          key_.append(reinterpret_cast<const char*>(&c), sizeof c);
        }
        w = WordOfKey();
      }
      ++word_uses_[w];
      words_.push_back(w);
    }
    pending_.push_back(std::move(e));
  }

  std::shared_ptr<const Base> Finish() {
    auto b = std::make_shared<Base>();
    // Every trigram's position in codes: the number of set bits before it.
    std::vector<uint32_t> rank(seen_.size() + 1, 0);
    for (size_t w = 0; w < seen_.size(); ++w) rank[w + 1] = rank[w] + static_cast<uint32_t>(std::popcount(seen_[w]));
    b->codes.reserve(rank.back());
    for (size_t w = 0; w < seen_.size(); ++w) {
      for (uint64_t m = seen_[w]; m != 0; m &= m - 1) b->codes.push_back(static_cast<uint32_t>(w * 64 + std::countr_zero(m)));
    }
    auto pos = [&](uint32_t c) {
      return rank[c >> 6] + static_cast<uint32_t>(std::popcount(seen_[c >> 6] & ((uint64_t(1) << (c & 63)) - 1)));
    };
    // The words, the most used first, so that theirs are the shortest numbers.
    std::vector<uint32_t> by_use(word_keys_.size());
    for (uint32_t w = 0; w < by_use.size(); ++w) by_use[w] = w;
    std::stable_sort(by_use.begin(), by_use.end(), [&](uint32_t x, uint32_t y) { return word_uses_[x] > word_uses_[y]; });
    std::vector<uint32_t> word_no(by_use.size());
    b->word_at.reserve(by_use.size() + 1);
    b->word_at.push_back(0);
    size_t total = 0;
    for (const std::string* k : word_keys_) total += k->size() / sizeof(uint32_t);
    b->word_trgm.reserve(total);
    for (uint32_t n = 0; n < by_use.size(); ++n) {
      const std::string& k = *word_keys_[by_use[n]];
      word_no[by_use[n]] = n;
      for (size_t at = 0; at < k.size(); at += sizeof(uint32_t)) {
        uint32_t c;
        std::memcpy(&c, k.data() + at, sizeof c);
        b->word_trgm.push_back(pos(c));
      }
      b->word_at.push_back(b->word_trgm.size());
    }
    word_ids_.clear();
    word_keys_.clear();
    // Per trigram the words that hold it, each once: counted, then placed.
    b->in_words_at.assign(b->codes.size() + 1, 0);
    std::vector<uint32_t> last_word(b->codes.size(), UINT32_MAX);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint64_t> fill(b->in_words_at.begin(), b->in_words_at.end() - 1);
      if (pass == 1) b->in_words.resize(b->in_words_at.back());
      std::fill(last_word.begin(), last_word.end(), UINT32_MAX);
      for (uint32_t w = 0; w + 1 < b->word_at.size(); ++w) {
        for (uint64_t k = b->word_at[w]; k < b->word_at[w + 1]; ++k) {
          const uint32_t g = b->word_trgm[k];
          if (last_word[g] == w) continue;
          last_word[g] = w;
          if (pass == 0) {
            ++b->in_words_at[g + 1];
          } else {
            b->in_words[fill[g]++] = w;
          }
        }
      }
      if (pass == 0) {
        for (size_t g = 0; g < b->codes.size(); ++g) b->in_words_at[g + 1] += b->in_words_at[g];
      }
    }

    std::sort(pending_.begin(), pending_.end(), [](const Pending& x, const Pending& y) { return KeyBefore(x.rec.key, y.rec.key); });
    // The same key twice (ids that differ only in other characters than
    // hex digits): the first one given stays, as a lookup by key would find.
    pending_.erase(std::unique(pending_.begin(), pending_.end(),
                               [](const Pending& x, const Pending& y) { return x.rec.key == y.rec.key; }),
                   pending_.end());
    const size_t n = pending_.size();
    b->recs.reserve(n);
    std::vector<uint32_t> last(b->codes.size(), UINT32_MAX);
    std::vector<uint64_t> len(b->codes.size() + 1, 0);
    for (uint32_t i = 0; i < n; ++i) {
      Pending& e = pending_[i];
      e.rec.at = b->data.size();
      if (e.rec.own_id) {
        PutVar(b->data, static_cast<uint32_t>(e.id.size()));
        b->data.insert(b->data.end(), e.id.begin(), e.id.end());
      }
      for (uint32_t k = 0; k < e.rec.words; ++k) PutVar(b->data, word_no[words_[e.words_at + k]]);
      uint32_t prev = UINT32_MAX;
      for (uint32_t k = 0; k < e.rec.distinct; ++k) {
        const uint32_t g = pos(codes_[e.codes_at + k]);
        PutVar(b->data, g - prev - 1);
        prev = g;
        len[g] += VarLen(i - last[g] - 1);
        last[g] = i;
      }
      b->recs.push_back(e.rec);
    }
    for (int k = 0; k < 7; ++k) {
      b->kind_at[k] = static_cast<uint32_t>(
          std::partition_point(b->recs.begin(), b->recs.end(), [&](const Rec& r) { return r.key.kind < k; }) -
          b->recs.begin());
    }
    b->post_at.assign(b->codes.size() + 1, 0);
    for (size_t g = 0; g < b->codes.size(); ++g) b->post_at[g + 1] = b->post_at[g] + len[g];
    b->post.resize(b->post_at.back());
    std::fill(last.begin(), last.end(), UINT32_MAX);
    std::vector<uint64_t> fill(b->post_at.begin(), b->post_at.end() - 1);
    std::vector<uint8_t> var;
    for (uint32_t i = 0; i < n; ++i) {
      const Pending& e = pending_[i];
      for (uint32_t k = 0; k < e.rec.distinct; ++k) {
        const uint32_t g = pos(codes_[e.codes_at + k]);
        var.clear();
        PutVar(var, i - last[g] - 1);
        last[g] = i;
        std::memcpy(b->post.data() + fill[g], var.data(), var.size());
        fill[g] += var.size();
      }
    }
    b->data.shrink_to_fit();
    return b;
  }

 private:
  struct Pending {
    Rec rec;
    std::string id;  // when not the key's canonical text
    size_t codes_at = 0, words_at = 0;  // its distinct trigrams in codes_, its words in words_
  };
  // The number of the word whose trigrams' codes key_ holds.
  uint32_t WordOfKey() {
    auto it = word_ids_.find(std::string_view(key_));
    if (it == word_ids_.end()) {
      it = word_ids_.emplace(key_, static_cast<uint32_t>(word_keys_.size())).first;
      word_keys_.push_back(&it->first);
      word_uses_.push_back(0);
    }
    return it->second;
  }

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
constexpr uint32_t kAdded = 0x80000000u;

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

// Rebuilds the base once this many entries were written since.
constexpr size_t kMaxAdded = 4096;

struct Index {
  std::optional<CharRules> rules;  // empty: the index cannot serve this database
  std::shared_ptr<const State> state;
  int64_t xmin = 0;  // oldest transaction running at the last look
  uint64_t used = 0;
};

std::mutex g_mu;
std::map<std::string, std::shared_ptr<Index>> g_indexes;
IndexCounts g_counts;
uint64_t g_clock = 0;
constexpr size_t kMaxIndexes = 8;

// Texts whose similarities the index compares with the server's before
// using its own: case folding and classes beyond ASCII.
const std::vector<std::string> kProbeQueries = {"Müller", "GRÖSSE", "İstanbul", "σίσυφος", "Ǆemal", "x😀y", "ÉLISE"};
const std::vector<std::string> kProbeTexts = {"Müller-Lüdenscheidt MÜLLER", "Größe Straße GRÖẞE", "istanbul İSTANBUL ıi",
                                              "ΣΊΣΥΦΟΣ σίσυφος", "ǅemal ǆemal", "x😀y 😀", "Élise élise"};

EntryPtr MakeEntry(const CharRules& rules, std::string_view type, std::string id, const std::string& text,
                   int64_t rev) {
  auto e = std::make_shared<Entry>();
  e->key = KeyOf(type, id);
  e->id = std::move(id);
  e->rev = rev;
  e->t = TextTrigrams::Of(rules, text);
  return e;
}

// A state of exactly the base's entries.
std::shared_ptr<State> Fresh(BaseBuilder& builder) {
  auto s = std::make_shared<State>();
  s->base = builder.Finish();
  s->live = s->base->recs.size();
  s->removed.assign(s->live, false);
  return s;
}

// Loads every row, or brings the index up to the snapshot of `q`: every key
// written or removed by a transaction from the last look's oldest running
// one on is read again as it is now. Removed keys stamped below `pruned`
// may be forgotten: an index whose last look started lower loads afresh.
Error Sync(const Context& ctx, const sql::Queries& q, Index& idx, int64_t xmin, int64_t pruned) {
  if (!idx.state || idx.xmin < pruned) {
    ++g_counts.loads;
    DAZE_ASSIGN_OR_RETURN(auto rows, q.SearchIndexAll(ctx));
    BaseBuilder builder;
    for (auto& r : rows) {
      if (KindOf(r.EntityType) < 0) continue;
      builder.Add(KeyOf(r.EntityType, r.EntityID), r.EntityID, r.Rev, TextTrigrams::Of(*idx.rules, r.Text));
      r.Text = std::string();
    }
    rows = {};
    idx.state = Fresh(builder);
    idx.xmin = xmin;
    return Error();
  }
  DAZE_ASSIGN_OR_RETURN(auto changes, q.SearchIndexChanges(ctx, idx.xmin));
  std::shared_ptr<State> next;
  for (auto& c : changes) {
    const Key key = KeyOf(c.EntityType, c.EntityID);
    const State& cur = next ? *next : *idx.state;
    const std::optional<uint32_t> now = cur.Find(key);
    if (c.Present && now && cur.Rev(*now) == c.Rev) continue;  // seen already
    if (!c.Present && !now) continue;
    if (!next) next = std::make_shared<State>(*idx.state);
    if (now) --next->live;
    if (auto it = next->added_slot.find(key); it != next->added_slot.end()) {
      next->added[it->second] = nullptr;
      next->added_slot.erase(it);
    }
    if (size_t i = next->base->Find(key); i < next->base->recs.size()) next->removed[i] = true;
    if (c.Present && KindOf(c.EntityType) >= 0) {
      next->added_slot[key] = next->added.size();
      next->added.push_back(MakeEntry(*idx.rules, c.EntityType, std::move(c.EntityID), c.Text, c.Rev));
      ++next->live;
    }
  }
  if (next && next->added.size() > kMaxAdded) {
    BaseBuilder builder;
    const Base& old = *next->base;
    for (size_t i = 0; i < old.recs.size(); ++i) {
      if (!next->removed[i]) builder.Add(old, i);
    }
    for (auto& e : next->added) {
      if (e) builder.Add(e->key, e->id, e->rev, e->t);
    }
    next = Fresh(builder);
  }
  if (next) idx.state = std::move(next);
  idx.xmin = xmin;
  return Error();
}

Error Probe(const Context& ctx, const sql::Queries& q, Index& idx) {
  DAZE_ASSIGN_OR_RETURN(auto rows, q.SearchTrigramProbe(ctx, {.Queries = kProbeQueries, .Texts = kProbeTexts}));
  bool same = rows.size() == kProbeQueries.size();
  for (size_t i = 0; same && i < rows.size(); ++i) {
    const Trigrams qt = Trigrams::Of(*idx.rules, kProbeQueries[i]);
    const TextTrigrams tt = TextTrigrams::Of(*idx.rules, kProbeTexts[i]);
    same = static_cast<double>(WordSimilarity(qt, tt)) == rows[i].WordSim &&
           static_cast<double>(Similarity(CommonCount(qt, tt), qt, tt)) == rows[i].TrgmSim;
  }
  if (!same) idx.rules.reset();
  return Error();
}

// A candidate row: its word similarity (exact, or what it can reach at
// most), full-text rank, trigram similarity and key.
struct Cand {
  float ws = 0;
  bool exact = false;
  bool refined = false;  // ws is no more than the ceiling from its words
  bool matches = false;  // a member whatever its word similarity (or may be, while its rank is unread)
  double rank = 0;       // infinite while unread
  float sim = 0;
  int worded = -1;       // position among the rows holding a word of the query
  uint32_t h = 0;        // its row in the index
  Key key;
};

// The statement's order: word similarity, rank, similarity descending, then
// kind and id ascending.
bool Before(const Cand& a, const Cand& b) {
  if (a.ws != b.ws) return a.ws > b.ws;
  if (a.rank != b.rank) return a.rank > b.rank;
  if (a.sim != b.sim) return a.sim > b.sim;
  if (a.key.kind != b.key.kind) return a.key.kind < b.key.kind;
  if (a.key.hi != b.key.hi) return a.key.hi < b.key.hi;
  return a.key.lo < b.key.lo;
}

constexpr double kThreshold = 0.3;  // pg_trgm.word_similarity_threshold as the setting holds it

// How many candidates get their exact similarity at once.
constexpr size_t kExactBatch = 64;
// How many ranks are read at once at the least.
constexpr size_t kRankBatch = 128;

// A few threads that work out similarities beside the searching one.
class Workers {
 public:
  static Workers& Get() {
    static Workers* w = new Workers(std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1));
    return *w;
  }

  // Runs fn(i) for every i below n, on the workers and the calling thread;
  // returns when all are done.
  void For(size_t n, const std::function<void(size_t)>& fn) {
    if (threads_.empty() || n < 8) {
      for (size_t i = 0; i < n; ++i) fn(i);
      return;
    }
    auto job = std::make_shared<Job>();
    job->n = n;
    job->fn = &fn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(job);
    }
    cv_.notify_all();
    Work(*job);
    // What a worker took is a few microseconds from done: waiting for it on
    // a condition would add the time the scheduler takes to wake this
    // thread, which on a busy machine is far longer.
    while (job->finished.load(std::memory_order_acquire) < n) std::this_thread::yield();
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
    }
    if (job->failed) {  // out of memory on a worker: once more here
      for (size_t i = 0; i < n; ++i) fn(i);
    }
  }

 private:
  struct Job {
    size_t n = 0;
    const std::function<void(size_t)>* fn = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<size_t> finished{0};
  };

  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          std::shared_ptr<Job> job;
          {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [&] {
              for (auto& j : jobs_) {
                if (j->next.load() < j->n) return true;
              }
              return false;
            });
            for (auto& j : jobs_) {
              if (j->next.load() < j->n) job = j;
            }
          }
          if (job) Work(*job);
        }
      });
      threads_.back().detach();
    }
  }

  void Work(Job& job) {
    for (size_t i = job.next++; i < job.n; i = job.next++) {
      try {
        (*job.fn)(i);
      } catch (...) {
        job.failed = true;
      }
      job.finished.fetch_add(1, std::memory_order_release);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace

void ResetIndexes() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_indexes.clear();
}

IndexCounts Counts() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_counts;
}

namespace {

using IndexedOut = std::optional<std::vector<sql::SearchDocumentsLexicalRow>>;

// IndexedRows in the snapshot q reads.
Result<IndexedOut> IndexedRowsIn(const Context& ctx, const sql::Queries& q, const sql::SearchDocumentsLexicalParams& p) {
  using Out = IndexedOut;
  std::shared_ptr<const State> state;
  std::optional<CharRules> rules;
  bool empty_matches = false;
  {
    // Snapshots are taken in the order of the looks, so the index only
    // moves forward.
    std::lock_guard<std::mutex> lock(g_mu);
    DAZE_ASSIGN_OR_RETURN(auto st, q.SearchIndexState(ctx, p.Query));
    empty_matches = st.EmptyMatches;
    auto& slot = g_indexes[st.Ident];
    if (!slot) {
      slot = std::make_shared<Index>();
      if (st.Utf8) slot->rules = CharRules::For(st.Ctype);
      if (slot->rules) {
        Error err = Probe(ctx, q, *slot);
        if (err) {
          g_indexes.erase(st.Ident);
          return err;
        }
      }
      if (g_indexes.size() > kMaxIndexes) {
        auto oldest = std::min_element(g_indexes.begin(), g_indexes.end(),
                                       [](const auto& a, const auto& b) { return a.second->used < b.second->used; });
        if (oldest->second != slot) g_indexes.erase(oldest);
      }
    }
    std::shared_ptr<Index> idx = g_indexes[st.Ident];
    idx->used = ++g_clock;
    if (idx->rules) {
      Error err = Sync(ctx, q, *idx, st.Xmin, st.Pruned);
      if (err) {
        g_indexes.erase(st.Ident);  // read afresh next time
        return err;
      }
      state = idx->state;
      g_counts.entries = static_cast<int64_t>(state->live);
      rules = idx->rules;
    }
  }
  if (!rules) {
    return Out();
  }

  const Trigrams qt = Trigrams::Of(*rules, p.Query);
  if (qt.sorted.size() > 60000) {  // beyond the per-entry counter
    return Out();
  }
  std::vector<bool> kinds(6, false);
  for (const auto& k : p.EntityTypes) {
    if (int i = KindOf(k); i >= 0) kinds[i] = true;
  }
  const bool substring = !p.Substring.empty();

  // The rows that can rank above 0 (they hold a word of the query), or, for
  // a substring query, the only rows that match; their ranks are read when
  // they could take a place. For a query of one word nearly every row that
  // holds it ties at the top by similarity and needs its rank: those come
  // with their ranks at once.
  const bool one_word = std::none_of(p.Query.begin(), p.Query.end(), [](char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
  });
  // How many query trigrams each base entry holds, from the postings.
  thread_local std::vector<uint16_t> count;
  const Base& base = *state->base;
  count.assign(base.recs.size(), 0);
  // For a query of at most 64 trigrams the ceilings of base entries are
  // read from their words: which query trigram each of the base's trigrams
  // is, and per word of the base the query trigrams it holds as bits (left
  // all 0 again when the search ends).
  const bool listed = qt.sorted.size() <= 64;
  std::vector<int8_t> qbit(listed ? base.codes.size() : 0, -1);
  thread_local std::vector<uint64_t> word_mask;
  thread_local std::vector<uint32_t> masked;
  struct Unmask {
    ~Unmask() {
      for (uint32_t w : masked) word_mask[w] = 0;
      masked.clear();
    }
  } unmask;
  if (listed && word_mask.size() < base.word_at.size()) word_mask.resize(base.word_at.size(), 0);
  const uint64_t* const word_masks = word_mask.data();  // this thread's, for the workers too
  for (size_t b = 0; b < qt.sorted.size(); ++b) {
    const int64_t g = base.Code(qt.sorted[b]);
    if (g < 0) continue;
    if (listed) {
      qbit[g] = static_cast<int8_t>(b);
      for (uint64_t k = base.in_words_at[g]; k < base.in_words_at[g + 1]; ++k) {
        const uint32_t w = base.in_words[k];
        if (word_mask[w] == 0) masked.push_back(w);
        word_mask[w] |= uint64_t(1) << b;
      }
    }
    const uint8_t* at = base.post.data() + base.post_at[g];
    const uint8_t* const end = base.post.data() + base.post_at[g + 1];
    for (uint32_t s = UINT32_MAX; at < end;) {
      s += GetVar(at) + 1;
      ++count[s];
    }
  }
  auto common_of = [&](uint32_t h) {
    return h & kAdded ? CommonCount(qt, state->added[h & ~kAdded]->t) : static_cast<int>(count[h]);
  };

  DAZE_ASSIGN_OR_RETURN(auto words, q.SearchIndexWords(ctx, {.Query = p.Query,
                                                             .EntityTypes = p.EntityTypes,
                                                             .Substring = p.Substring,
                                                             .WithRank = one_word}));
  struct Worded {
    uint32_t h;
    int common;
    bool known = false;
    double rank = 0;
    bool matches = false;
  };
  std::vector<Worded> worded;
  worded.reserve(words.size());
  std::unordered_map<uint32_t, int> worded_at;
  worded_at.reserve(words.size());
  for (const auto& r : words) {
    const std::optional<uint32_t> h = state->Find(KeyOf(r.EntityType, r.EntityID));
    if (!h) {  // the index does not hold what the snapshot holds: never serve it
      std::lock_guard<std::mutex> lock(g_mu);
      ++g_counts.misses;
      g_indexes.clear();
      return Out();
    }
    worded_at.emplace(*h, static_cast<int>(worded.size()));
    worded.push_back({*h, common_of(*h), r.Ranked, r.FtsRank, substring || r.Matches});
  }

  // Candidates by how many query trigrams they hold: all rows with as many
  // share one bound of their word similarity.
  const int nq = static_cast<int>(qt.sorted.size());
  std::vector<std::vector<uint32_t>> bucket(nq + 1);  // rows
  auto bound_of = [&](int common) { return WordSimilarityBound(common, qt); };
  auto may_reach = [&](int common) { return empty_matches || static_cast<double>(bound_of(common)) >= kThreshold; };
  if (substring) {
    for (const Worded& w : worded) bucket[w.common].push_back(w.h);
  } else {
    // The base holds the entries of each kind side by side; may_reach
    // holds from some number of query trigrams on.
    int least = 0;
    while (least <= nq && !may_reach(least)) ++least;
    for (int k = 0; k < 6; ++k) {
      if (!kinds[k]) continue;
      const uint16_t* const c = count.data();
      for (uint32_t i = base.kind_at[k], end = base.kind_at[k + 1]; i < end; ++i) {
        if (c[i] >= least && !state->removed[i]) bucket[c[i]].push_back(i);
      }
    }
    for (uint32_t i = 0; i < state->added.size(); ++i) {
      const auto& e = state->added[i];
      if (!e || !kinds[e->key.kind]) continue;
      const int common = CommonCount(qt, e->t);
      if (may_reach(common)) bucket[common].push_back(kAdded | i);
    }
    // Rows that hold a word but too few trigrams may still match by full text.
    if (!empty_matches) {
      for (const Worded& w : worded) {
        if (!may_reach(w.common)) bucket[w.common].push_back(w.h);
      }
    }
  }

  auto worse = [](const Cand& a, const Cand& b) { return Before(b, a); };
  std::vector<Cand> heap;
  int next_bucket = nq;
  // Puts the candidates of every bucket that could hold the next row.
  auto refill = [&] {
    while (next_bucket >= 0 && (heap.empty() || bound_of(next_bucket) >= heap.front().ws)) {
      for (uint32_t h : bucket[next_bucket]) {
        Cand c;
        c.h = h;
        c.key = state->KeyOf(h);
        c.ws = bound_of(next_bucket);
        c.exact = next_bucket == 0;
        c.sim = Similarity(next_bucket, qt, state->Distinct(h));
        auto it = worded_at.find(h);
        c.worded = it == worded_at.end() ? -1 : it->second;
        if (c.worded < 0) {
          c.rank = 0;
          c.matches = empty_matches;
        } else if (worded[c.worded].known) {
          c.rank = worded[c.worded].rank;
          c.matches = worded[c.worded].matches;
          if (!c.matches && static_cast<double>(c.ws) < kThreshold) continue;
        } else {
          c.rank = std::numeric_limits<double>::infinity();  // not read yet
          c.matches = true;                                  // may match
        }
        heap.push_back(c);
      }
      std::make_heap(heap.begin(), heap.end(), worse);
      --next_bucket;
    }
  };
  std::vector<int> by_common(worded.size());
  for (size_t i = 0; i < worded.size(); ++i) by_common[i] = static_cast<int>(i);
  std::stable_sort(by_common.begin(), by_common.end(),
                   [&](int a, int b) { return worded[a].common > worded[b].common; });
  size_t by_common_at = 0;
  // Reads the rank of `first` and of every other row holding a word of the
  // query that could come before it (as many query trigrams or more), a
  // few more at the least.
  auto read_ranks = [&](int first, float ws) -> Error {
    sql::SearchIndexRanksParams rp{.Query = p.Query};
    auto add = [&](int i) {
      if (worded[i].known) return;
      worded[i].known = true;  // asked for
      rp.EntityTypes.emplace_back(kSortedKinds[state->KeyOf(worded[i].h).kind]);
      rp.EntityIds.push_back(state->Id(worded[i].h));
    };
    add(first);
    while (by_common_at < by_common.size() &&
           (rp.EntityIds.size() < kRankBatch || bound_of(worded[by_common[by_common_at]].common) >= ws)) {
      add(by_common[by_common_at++]);
    }
    DAZE_ASSIGN_OR_RETURN(auto rows, q.SearchIndexRanks(ctx, rp));
    for (const auto& r : rows) {
      const std::optional<uint32_t> h = state->Find(KeyOf(r.EntityType, r.EntityID));
      auto it = h ? worded_at.find(*h) : worded_at.end();
      if (it == worded_at.end()) continue;
      worded[it->second].rank = r.FtsRank;
      worded[it->second].matches = substring || r.Matches;
    }
    return Error();
  };

  const size_t lim = p.Lim > 0 ? static_cast<size_t>(p.Lim) : 0;
  std::vector<Cand> pending;
  std::vector<sql::SearchDocumentsLexicalRow> out;
  size_t checked = 0, seen_ok = 0;  // rows asked about and found visible so far
  while (out.size() < lim) {
    // The next candidates in exact order: as many as places are left, more
    // by the share of rows the caller could not see so far.
    const size_t left = lim - out.size();
    const double share = checked == 0 ? 1.0 : std::max(0.05, static_cast<double>(seen_ok) / checked);
    const size_t want = std::min<size_t>(left / share + left / 8 + 2, 2000);
    while (pending.size() < want) {
      refill();
      if (heap.empty()) break;
      std::pop_heap(heap.begin(), heap.end(), worse);
      Cand c = heap.back();
      heap.pop_back();
      // The rank first: it is read for many rows at once, and a low rank
      // may spare the similarity.
      if (c.worded >= 0 && std::isinf(c.rank)) {
        Worded& w = worded[c.worded];
        if (!w.known) DAZE_RETURN_IF_ERROR(read_ranks(c.worded, c.ws));
        c.rank = w.rank;
        c.matches = w.matches;
        if (!c.matches && static_cast<double>(c.ws) < kThreshold) continue;
        heap.push_back(c);
        std::push_heap(heap.begin(), heap.end(), worse);
        continue;
      }
      if (!c.exact) {
        // This one and the next that need their similarity, worked out
        // side by side.
        std::vector<Cand> batch{c};
        while (batch.size() < kExactBatch && !heap.empty() && !heap.front().exact &&
               !(heap.front().worded >= 0 && std::isinf(heap.front().rank))) {
          std::pop_heap(heap.begin(), heap.end(), worse);
          batch.push_back(heap.back());
          heap.pop_back();
        }
        // A candidate first gets the ceiling from its words; where that
        // lowers its place, it waits for its turn again.
        Workers::Get().For(batch.size(), [&](size_t i) {
          Cand& b = batch[i];
          if (!b.refined) {
            b.refined = true;
            float ceiling;
            if (listed && !(b.h & kAdded)) {
              thread_local std::vector<uint32_t> ws;
              thread_local std::vector<uint64_t> masks;
              base.Words(b.h, ws);
              masks.resize(ws.size());
              // A word that holds all the query trigrams the entry holds
              // reaches the bound: no need to look further.
              uint64_t all = 0;
              for (size_t k = 0; k < ws.size(); ++k) all |= masks[k] = word_masks[ws[k]];
              const bool whole = std::find(masks.begin(), masks.end(), all) != masks.end();
              ceiling = whole ? WordSimilarityBound(std::popcount(all), qt)
                              : WordSimilarityCeiling(qt, base.Words(), ws.data(), ws.size(), qbit.data(), masks.data(), b.ws);
            } else {
              thread_local TextTrigrams scratch;
              ceiling = WordSimilarityCeiling(qt, state->Text(b.h, scratch), b.ws);
            }
            if (ceiling < b.ws) {
              b.ws = ceiling;
              return;
            }
          }
          thread_local TextTrigrams scratch;
          b.ws = WordSimilarity(qt, state->Text(b.h, scratch));
          b.exact = true;
        });
        for (Cand& b : batch) {
          if (!b.matches && static_cast<double>(b.ws) < kThreshold) continue;
          heap.push_back(b);
          std::push_heap(heap.begin(), heap.end(), worse);
        }
        continue;
      }
      if (!c.matches && static_cast<double>(c.ws) < kThreshold) continue;
      pending.push_back(c);
    }
    if (pending.empty()) break;
    // Which of them the caller may see, and what it shows of them.
    sql::SearchIndexRowsParams rp{.Query = p.Query,
                                  .DocTypes = p.DocTypes,
                                  .FinancialDocTypes = p.FinancialDocTypes,
                                  .FinanceRead = p.FinanceRead,
                                  .ManagerEmployeeID = p.ManagerEmployeeID};
    for (const Cand& c : pending) {
      rp.EntityTypes.emplace_back(kSortedKinds[c.key.kind]);
      rp.EntityIds.push_back(state->Id(c.h));
    }
    DAZE_ASSIGN_OR_RETURN(auto rows, q.SearchIndexRows(ctx, rp));
    std::unordered_map<Key, size_t, KeyHash> at;
    for (size_t i = 0; i < rows.size(); ++i) at.emplace(KeyOf(rows[i].EntityType, rows[i].EntityID), i);
    checked += pending.size();
    seen_ok += rows.size();
    for (const Cand& c : pending) {
      auto it = at.find(c.key);
      if (it == at.end()) continue;
      auto& r = rows[it->second];
      out.push_back(sql::SearchDocumentsLexicalRow{.EntityType = std::move(r.EntityType),
                                                   .EntityID = std::move(r.EntityID),
                                                   .Text = std::move(r.Text),
                                                   .UpdatedAt = r.UpdatedAt,
                                                   .FtsRank = c.rank,
                                                   .AllTerms = r.AllTerms,
                                                   .WordSim = static_cast<double>(c.ws),
                                                   .TrgmSim = static_cast<double>(c.sim),
                                                   .DocType = std::move(r.DocType),
                                                   .Direction = std::move(r.Direction),
                                                   .RecipientName = std::move(r.RecipientName),
                                                   .InvoiceStatus = std::move(r.InvoiceStatus),
                                                   .ProjectNumber = std::move(r.ProjectNumber)});
      if (out.size() == lim) break;
    }
    pending.clear();
  }
  return Out(std::move(out));
}

}  // namespace

Result<IndexedOut> IndexedRows(const Context& ctx, dbx::Pool& pool, const sql::SearchDocumentsLexicalParams& p) {
  return dbx::InTx(ctx, pool,
                   {.name = "search.indexed", .isolation = dbx::Isolation::kRepeatableRead, .read_only = true},
                   [&](const sql::Queries& q) -> Result<IndexedOut> { return IndexedRowsIn(ctx, q, p); });
}

}  // namespace daze::search
