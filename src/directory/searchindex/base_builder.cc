// Building a base: the entries' words numbered once, the most used first,
// their trigrams and postings packed.
#include <bit>
#include <cstring>

#include "directory/searchindex/base.h"

namespace daze::searchindex {

// Collects entries into flat pools and then packs them into one immutable, compressed Base. Both
// Add overloads append an entry's trigram codes and provisional word numbers to shared vectors and
// keep only offsets in pending_; one takes freshly split text, the other re-reads a row of an
// older base. WordOfKey gives equal trigram sequences the same number. Finish comes after the last
// Add: it turns codes into dense positions, renumbers words by use, sorts the entries by key and
// writes their data and postings. It clears the word tables but not words_ or word_uses_, so a
// builder serves for one base.
void BaseBuilder::Add(const Key& key, std::string_view id, int64_t rev, const TextTrigrams& t) {
  Pending e;
  e.rec.key = key;
  e.rec.rev = rev;
  e.rec.distinct = static_cast<uint32_t>(t.distinct.size());
  e.rec.seq = static_cast<uint32_t>(t.size());
  e.rec.words = static_cast<uint32_t>(t.words.size());
  // The id's text is stored only when the key cannot reproduce it exactly.
  e.rec.own_id = IdText(key) != id;
  if (e.rec.own_id) e.id.assign(id);
  e.codes_at = codes_.size();
  codes_.insert(codes_.end(), t.distinct.begin(), t.distinct.end());
  for (uint32_t c : t.distinct) seen_[c >> 6] |= uint64_t(1) << (c & 63);
  e.words_at = words_.size();
  size_t pos = 0;
  // Each n is a word's length in trigrams: lengths 2 and 3 cover sequence places 0-1 and 2-4. The
  // raw bytes of those codes, in order, are the word's identity, and Finish copies them back out.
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

void BaseBuilder::Add(const Base& old, size_t i) {
  Pending e;
  e.rec = old.recs[i];
  if (e.rec.own_id) e.id = old.Id(i);
  // Words fills old_words_ and returns where the row's trigram gaps begin, so it has to run before
  // the loop below.
  const uint8_t* p = old.Words(i, old_words_);
  e.codes_at = codes_.size();
  // Starting at the maximum makes the first step wrap: stored gaps 3, 3, 0 give positions 3, 7, 8.
  uint32_t g = UINT32_MAX;
  for (uint32_t k = 0; k < e.rec.distinct; ++k) {
    g += GetVar(p) + 1;
    const uint32_t c = old.codes[g];
    codes_.push_back(c);
    seen_[c >> 6] |= uint64_t(1) << (c & 63);
  }
  // from_word_ maps the old base's word numbers to this builder's, so each old word is spelled out
  // and looked up once. It holds for one base, told by its address, and starts over when another
  // is given.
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

std::shared_ptr<const Base> BaseBuilder::Finish() {
  auto b = std::make_shared<Base>();
  // Every trigram's position in codes: the number of set bits before it.
  std::vector<uint32_t> rank(seen_.size() + 1, 0);
  for (size_t w = 0; w < seen_.size(); ++w) rank[w + 1] = rank[w] + static_cast<uint32_t>(std::popcount(seen_[w]));
  b->codes.reserve(rank.back());
  for (size_t w = 0; w < seen_.size(); ++w) {
    for (uint64_t m = seen_[w]; m != 0; m &= m - 1) b->codes.push_back(static_cast<uint32_t>(w * 64 + std::countr_zero(m)));
  }
  // Position of a code seen in some Add: for code 130 (word 2, bit 2), with 5 bits set in earlier
  // words and bit 0 set in word 2, it is 5 + 1 = 6. For an unseen code the result would mean
  // nothing.
  auto pos = [&](uint32_t c) {
    return rank[c >> 6] + static_cast<uint32_t>(std::popcount(seen_[c >> 6] & ((uint64_t(1) << (c & 63)) - 1)));
  };
  // The words, the most used first, so that theirs are the shortest numbers.
  std::vector<uint32_t> by_use(word_keys_.size());
  for (uint32_t w = 0; w < by_use.size(); ++w) by_use[w] = w;
  // Ties keep the order of first appearance. Uses were counted in Add, so an entry dropped below
  // for its duplicate key still counts here.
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
  // The first pass counts into slot g + 1 and sums up, so counts 2, 0, 3 become offsets 0, 2, 2,
  // 5; the second places the words from those offsets, in ascending order per trigram. last_word
  // skips a trigram repeated within a word in both passes alike.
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
    // An entry's bytes are its id if it has its own, then its word numbers, then its trigram gaps.
    // Nothing separates them: a reader relies on the counts in rec.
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
      // Only the size of each posting is summed here. A trigram in rows 0, 5 and 6 stores gaps 0,
      // 4, 0, the first one wrapping from UINT32_MAX.
      len[g] += VarLen(i - last[g] - 1);
      last[g] = i;
    }
    b->recs.push_back(e.rec);
  }
  for (int k = 0; k < 7; ++k) {
    // First row of kind k or higher, which needs recs ordered by kind. Kinds 0, 0, 2 give 0, 2, 2,
    // 3, 3, 3, 3; a kind without rows has equal bounds.
    b->kind_at[k] = static_cast<uint32_t>(
        std::partition_point(b->recs.begin(), b->recs.end(), [&](const Rec& r) { return r.key.kind < k; }) -
        b->recs.begin());
  }
  b->post_at.assign(b->codes.size() + 1, 0);
  for (size_t g = 0; g < b->codes.size(); ++g) b->post_at[g + 1] = b->post_at[g] + len[g];
  b->post.resize(b->post_at.back());
  // The second run must meet the same gaps as the first, since post has exactly the bytes counted
  // then.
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

// Numbers the word in key_ in order of first appearance. A new word starts at 0 uses because the
// callers count each use themselves. word_keys_ points at the keys inside word_ids_, so those must
// stay in place until Finish has read them.
uint32_t BaseBuilder::WordOfKey() {
  auto it = word_ids_.find(std::string_view(key_));
  if (it == word_ids_.end()) {
    it = word_ids_.emplace(key_, static_cast<uint32_t>(word_keys_.size())).first;
    word_keys_.push_back(&it->first);
    word_uses_.push_back(0);
  }
  return it->second;
}

}  // namespace daze::searchindex
