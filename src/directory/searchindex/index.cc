// The per-database trigram index: loaded and synced to the search's snapshot, its
// character rules probed against the server's, and the ranking of candidates by it.
#include "directory/searchindex/index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "directory/searchindex/base.h"
#include "directory/searchindex/trgm.h"
#include "directory/searchindex/workers.h"

namespace daze::searchindex {
namespace {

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

// The index of the database q reads, brought up to its snapshot: its state,
// and its character rules (none when the index cannot serve this database).
struct Snapshot {
  std::shared_ptr<const State> state;
  std::optional<CharRules> rules;
  bool empty_matches = false;
};

Result<Snapshot> LookAtIndex(const Context& ctx, const sql::Queries& q, const std::string& query) {
  Snapshot snap;
  // Snapshots are taken in the order of the looks, so the index only
  // moves forward.
  std::lock_guard<std::mutex> lock(g_mu);
  DAZE_ASSIGN_OR_RETURN(auto st, q.SearchIndexState(ctx, query));
  snap.empty_matches = st.EmptyMatches;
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
    snap.state = idx->state;
    g_counts.entries = static_cast<int64_t>(snap.state->live);
    snap.rules = idx->rules;
  }
  return snap;
}

// A row holding a word of the query: how many query trigrams it holds, and
// its rank and full-text match once read.
struct Worded {
  uint32_t h;
  int common;
  bool known = false;
  double rank = 0;
  bool matches = false;
};

// This thread's buffers, kept from search to search: how many query
// trigrams each base entry holds; per word of the base the query trigrams it
// holds as bits (all 0 between searches), and the words whose bits are set.
std::vector<uint16_t>& QueryCounts() {
  thread_local std::vector<uint16_t> count;
  return count;
}
std::vector<uint64_t>& WordMasks() {
  thread_local std::vector<uint64_t> word_mask;
  return word_mask;
}
std::vector<uint32_t>& MaskedWords() {
  thread_local std::vector<uint32_t> masked;
  return masked;
}

// One search over a version of the index: the candidates in falling order
// of what their word similarity can reach, the exact similarity worked out
// only for those that could still take a place, ranks and visibility read
// from the database as they are needed.
class Ranking {
 public:
  Ranking(const Context& ctx, const sql::Queries& q, const sql::SearchDocumentsLexicalParams& p, const Snapshot& snap,
          Trigrams qt)
      : ctx_(ctx),
        q_(q),
        p_(p),
        state_(snap.state),
        base_(*state_->base),
        empty_matches_(snap.empty_matches),
        qt_(std::move(qt)),
        substring_(!p.Substring.empty()),
        listed_(qt_.sorted.size() <= 64) {}

  ~Ranking() {
    std::vector<uint64_t>& word_mask = WordMasks();
    std::vector<uint32_t>& masked = MaskedWords();
    for (uint32_t w : masked) word_mask[w] = 0;
    masked.clear();
  }

  Result<IndexedOut> Run() {
    for (const auto& k : p_.EntityTypes) {
      if (int i = KindOf(k); i >= 0) kinds_[i] = true;
    }
    CountQueryTrigrams();
    DAZE_ASSIGN_OR_RETURN(bool held, ReadWorded());
    if (!held) return IndexedOut();
    FillBuckets();
    OrderWorded();
    const size_t lim = p_.Lim > 0 ? static_cast<size_t>(p_.Lim) : 0;
    std::vector<Cand> pending;
    std::vector<sql::SearchDocumentsLexicalRow> out;
    while (out.size() < lim) {
      // The next candidates in exact order: as many as places are left, more
      // by the share of rows the caller could not see so far.
      const size_t left = lim - out.size();
      const double share = checked_ == 0 ? 1.0 : std::max(0.05, static_cast<double>(seen_ok_) / checked_);
      const size_t want = std::min<size_t>(left / share + left / 8 + 2, 2000);
      DAZE_RETURN_IF_ERROR(NextCandidates(want, pending));
      if (pending.empty()) break;
      DAZE_RETURN_IF_ERROR(TakeVisible(pending, lim, out));
      pending.clear();
    }
    return IndexedOut(std::move(out));
  }

 private:
  float BoundOf(int common) const { return WordSimilarityBound(common, qt_); }
  bool MayReach(int common) const { return empty_matches_ || static_cast<double>(BoundOf(common)) >= kThreshold; }
  int CommonOf(uint32_t h) const {
    return h & kAdded ? CommonCount(qt_, state_->added[h & ~kAdded]->t) : static_cast<int>(count_[h]);
  }

  // How many query trigrams each base entry holds, from the postings. For a
  // query of at most 64 trigrams the ceilings of base entries are read from
  // their words: which query trigram each of the base's trigrams is, and per
  // word of the base the query trigrams it holds as bits.
  void CountQueryTrigrams() {
    count_.assign(base_.recs.size(), 0);
    qbit_.assign(listed_ ? base_.codes.size() : 0, -1);
    std::vector<uint64_t>& word_mask = WordMasks();
    std::vector<uint32_t>& masked = MaskedWords();
    if (listed_ && word_mask.size() < base_.word_at.size()) word_mask.resize(base_.word_at.size(), 0);
    word_masks_ = word_mask.data();  // this thread's, for the workers too
    for (size_t b = 0; b < qt_.sorted.size(); ++b) {
      const int64_t g = base_.Code(qt_.sorted[b]);
      if (g < 0) continue;
      if (listed_) {
        qbit_[g] = static_cast<int8_t>(b);
        for (uint64_t k = base_.in_words_at[g]; k < base_.in_words_at[g + 1]; ++k) {
          const uint32_t w = base_.in_words[k];
          if (word_mask[w] == 0) masked.push_back(w);
          word_mask[w] |= uint64_t(1) << b;
        }
      }
      const uint8_t* at = base_.post.data() + base_.post_at[g];
      const uint8_t* const end = base_.post.data() + base_.post_at[g + 1];
      for (uint32_t s = UINT32_MAX; at < end;) {
        s += GetVar(at) + 1;
        ++count_[s];
      }
    }
  }

  // The rows that can rank above 0 (they hold a word of the query), or, for
  // a substring query, the only rows that match; their ranks are read when
  // they could take a place. For a query of one word nearly every row that
  // holds it ties at the top by similarity and needs its rank: those come
  // with their ranks at once. False when the index does not hold a row the
  // snapshot holds: it is then never served.
  Result<bool> ReadWorded() {
    const bool one_word = std::none_of(p_.Query.begin(), p_.Query.end(), [](char ch) {
      return ch == ' ' || (ch >= '\t' && ch <= '\r');
    });
    DAZE_ASSIGN_OR_RETURN(auto words, q_.SearchIndexWords(ctx_, {.Query = p_.Query,
                                                                 .EntityTypes = p_.EntityTypes,
                                                                 .Substring = p_.Substring,
                                                                 .WithRank = one_word}));
    worded_.reserve(words.size());
    worded_at_.reserve(words.size());
    for (const auto& r : words) {
      const std::optional<uint32_t> h = state_->Find(KeyOf(r.EntityType, r.EntityID));
      if (!h) {
        std::lock_guard<std::mutex> lock(g_mu);
        ++g_counts.misses;
        g_indexes.clear();
        return false;
      }
      worded_at_.emplace(*h, static_cast<int>(worded_.size()));
      worded_.push_back({*h, CommonOf(*h), r.Ranked, r.FtsRank, substring_ || r.Matches});
    }
    return true;
  }

  // Candidates by how many query trigrams they hold: all rows with as many
  // share one bound of their word similarity.
  void FillBuckets() {
    const int nq = static_cast<int>(qt_.sorted.size());
    bucket_.resize(nq + 1);
    next_bucket_ = nq;
    if (substring_) {
      for (const Worded& w : worded_) bucket_[w.common].push_back(w.h);
      return;
    }
    // The base holds the entries of each kind side by side; MayReach holds
    // from some number of query trigrams on.
    int least = 0;
    while (least <= nq && !MayReach(least)) ++least;
    for (int k = 0; k < 6; ++k) {
      if (!kinds_[k]) continue;
      const uint16_t* const c = count_.data();
      for (uint32_t i = base_.kind_at[k], end = base_.kind_at[k + 1]; i < end; ++i) {
        if (c[i] >= least && !state_->removed[i]) bucket_[c[i]].push_back(i);
      }
    }
    for (uint32_t i = 0; i < state_->added.size(); ++i) {
      const auto& e = state_->added[i];
      if (!e || !kinds_[e->key.kind]) continue;
      const int common = CommonCount(qt_, e->t);
      if (MayReach(common)) bucket_[common].push_back(kAdded | i);
    }
    // Rows that hold a word but too few trigrams may still match by full text.
    if (!empty_matches_) {
      for (const Worded& w : worded_) {
        if (!MayReach(w.common)) bucket_[w.common].push_back(w.h);
      }
    }
  }

  // The rows holding a word of the query, the most query trigrams first:
  // the order their ranks are read in.
  void OrderWorded() {
    by_common_.resize(worded_.size());
    for (size_t i = 0; i < worded_.size(); ++i) by_common_[i] = static_cast<int>(i);
    std::stable_sort(by_common_.begin(), by_common_.end(),
                     [&](int a, int b) { return worded_[a].common > worded_[b].common; });
  }

  static bool Worse(const Cand& a, const Cand& b) { return Before(b, a); }
  void Push(const Cand& c) {
    heap_.push_back(c);
    std::push_heap(heap_.begin(), heap_.end(), Worse);
  }
  Cand Pop() {
    std::pop_heap(heap_.begin(), heap_.end(), Worse);
    Cand c = heap_.back();
    heap_.pop_back();
    return c;
  }

  // Puts the candidates of every bucket that could hold the next row.
  void Refill() {
    while (next_bucket_ >= 0 && (heap_.empty() || BoundOf(next_bucket_) >= heap_.front().ws)) {
      for (uint32_t h : bucket_[next_bucket_]) {
        Cand c;
        c.h = h;
        c.key = state_->KeyOf(h);
        c.ws = BoundOf(next_bucket_);
        c.exact = next_bucket_ == 0;
        c.sim = Similarity(next_bucket_, qt_, state_->Distinct(h));
        auto it = worded_at_.find(h);
        c.worded = it == worded_at_.end() ? -1 : it->second;
        if (c.worded < 0) {
          c.rank = 0;
          c.matches = empty_matches_;
        } else if (worded_[c.worded].known) {
          c.rank = worded_[c.worded].rank;
          c.matches = worded_[c.worded].matches;
          if (!c.matches && static_cast<double>(c.ws) < kThreshold) continue;
        } else {
          c.rank = std::numeric_limits<double>::infinity();  // not read yet
          c.matches = true;                                  // may match
        }
        heap_.push_back(c);
      }
      std::make_heap(heap_.begin(), heap_.end(), Worse);
      --next_bucket_;
    }
  }

  // Reads the rank of `first` and of every other row holding a word of the
  // query that could come before it (as many query trigrams or more), a
  // few more at the least.
  Error ReadRanks(int first, float ws) {
    sql::SearchIndexRanksParams rp{.Query = p_.Query};
    auto add = [&](int i) {
      if (worded_[i].known) return;
      worded_[i].known = true;  // asked for
      rp.EntityTypes.emplace_back(kSortedKinds[state_->KeyOf(worded_[i].h).kind]);
      rp.EntityIds.push_back(state_->Id(worded_[i].h));
    };
    add(first);
    while (by_common_at_ < by_common_.size() &&
           (rp.EntityIds.size() < kRankBatch || BoundOf(worded_[by_common_[by_common_at_]].common) >= ws)) {
      add(by_common_[by_common_at_++]);
    }
    DAZE_ASSIGN_OR_RETURN(auto rows, q_.SearchIndexRanks(ctx_, rp));
    for (const auto& r : rows) {
      const std::optional<uint32_t> h = state_->Find(KeyOf(r.EntityType, r.EntityID));
      auto it = h ? worded_at_.find(*h) : worded_at_.end();
      if (it == worded_at_.end()) continue;
      worded_[it->second].rank = r.FtsRank;
      worded_[it->second].matches = substring_ || r.Matches;
    }
    return Error();
  }

  // Works out the similarities of a batch side by side. A candidate first
  // gets the ceiling from its words; where that lowers its place, it waits
  // for its turn again.
  void Refine(std::vector<Cand>& batch) {
    Workers::Get().For(batch.size(), [&](size_t i) {
      Cand& b = batch[i];
      if (!b.refined) {
        b.refined = true;
        float ceiling;
        if (listed_ && !(b.h & kAdded)) {
          thread_local std::vector<uint32_t> ws;
          thread_local std::vector<uint64_t> masks;
          base_.Words(b.h, ws);
          masks.resize(ws.size());
          // A word that holds all the query trigrams the entry holds
          // reaches the bound: no need to look further.
          uint64_t all = 0;
          for (size_t k = 0; k < ws.size(); ++k) all |= masks[k] = word_masks_[ws[k]];
          const bool whole = std::find(masks.begin(), masks.end(), all) != masks.end();
          ceiling = whole ? WordSimilarityBound(std::popcount(all), qt_)
                          : WordSimilarityCeiling(qt_, base_.Words(), ws.data(), ws.size(), qbit_.data(), masks.data(),
                                                  b.ws);
        } else {
          thread_local TextTrigrams scratch;
          ceiling = WordSimilarityCeiling(qt_, state_->Text(b.h, scratch), b.ws);
        }
        if (ceiling < b.ws) {
          b.ws = ceiling;
          return;
        }
      }
      thread_local TextTrigrams scratch;
      b.ws = WordSimilarity(qt_, state_->Text(b.h, scratch));
      b.exact = true;
    });
  }

  // Moves candidates from the heap into `pending` in exact order until it
  // holds `want` of them or none are left.
  Error NextCandidates(size_t want, std::vector<Cand>& pending) {
    while (pending.size() < want) {
      Refill();
      if (heap_.empty()) break;
      Cand c = Pop();
      // The rank first: it is read for many rows at once, and a low rank
      // may spare the similarity.
      if (c.worded >= 0 && std::isinf(c.rank)) {
        Worded& w = worded_[c.worded];
        if (!w.known) DAZE_RETURN_IF_ERROR(ReadRanks(c.worded, c.ws));
        c.rank = w.rank;
        c.matches = w.matches;
        if (!c.matches && static_cast<double>(c.ws) < kThreshold) continue;
        Push(c);
        continue;
      }
      if (!c.exact) {
        // This one and the next that need their similarity, worked out
        // side by side.
        std::vector<Cand> batch{c};
        while (batch.size() < kExactBatch && !heap_.empty() && !heap_.front().exact &&
               !(heap_.front().worded >= 0 && std::isinf(heap_.front().rank))) {
          batch.push_back(Pop());
        }
        Refine(batch);
        for (Cand& b : batch) {
          if (!b.matches && static_cast<double>(b.ws) < kThreshold) continue;
          Push(b);
        }
        continue;
      }
      if (!c.matches && static_cast<double>(c.ws) < kThreshold) continue;
      pending.push_back(c);
    }
    return Error();
  }

  // Which of the pending candidates the caller may see, and what it shows
  // of them: appended to `out` in their order, up to `lim` rows.
  Error TakeVisible(const std::vector<Cand>& pending, size_t lim, std::vector<sql::SearchDocumentsLexicalRow>& out) {
    sql::SearchIndexRowsParams rp{.Query = p_.Query,
                                  .DocTypes = p_.DocTypes,
                                  .FinancialDocTypes = p_.FinancialDocTypes,
                                  .FinanceRead = p_.FinanceRead,
                                  .ManagerEmployeeID = p_.ManagerEmployeeID};
    for (const Cand& c : pending) {
      rp.EntityTypes.emplace_back(kSortedKinds[c.key.kind]);
      rp.EntityIds.push_back(state_->Id(c.h));
    }
    DAZE_ASSIGN_OR_RETURN(auto rows, q_.SearchIndexRows(ctx_, rp));
    std::unordered_map<Key, size_t, KeyHash> at;
    for (size_t i = 0; i < rows.size(); ++i) at.emplace(KeyOf(rows[i].EntityType, rows[i].EntityID), i);
    checked_ += pending.size();
    seen_ok_ += rows.size();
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
    return Error();
  }

  const Context& ctx_;
  const sql::Queries& q_;
  const sql::SearchDocumentsLexicalParams& p_;
  std::shared_ptr<const State> state_;
  const Base& base_;
  const bool empty_matches_;
  const Trigrams qt_;
  const bool substring_;
  const bool listed_;  // the query's trigrams fit the words' bits
  bool kinds_[6] = {};
  std::vector<uint16_t>& count_ = QueryCounts();
  std::vector<int8_t> qbit_;
  const uint64_t* word_masks_ = nullptr;
  std::vector<Worded> worded_;
  std::unordered_map<uint32_t, int> worded_at_;
  std::vector<int> by_common_;
  size_t by_common_at_ = 0;
  std::vector<std::vector<uint32_t>> bucket_;  // rows
  int next_bucket_ = 0;
  std::vector<Cand> heap_;
  size_t checked_ = 0, seen_ok_ = 0;  // rows asked about and found visible so far
};

// IndexedRows in the snapshot q reads.
Result<IndexedOut> IndexedRowsIn(const Context& ctx, const sql::Queries& q, const sql::SearchDocumentsLexicalParams& p) {
  DAZE_ASSIGN_OR_RETURN(Snapshot snap, LookAtIndex(ctx, q, p.Query));
  if (!snap.rules) return IndexedOut();
  Trigrams qt = Trigrams::Of(*snap.rules, p.Query);
  if (qt.sorted.size() > 60000) return IndexedOut();  // beyond the per-entry counter
  Ranking ranking(ctx, q, p, snap, std::move(qt));
  return ranking.Run();
}

}  // namespace

Result<IndexedOut> IndexedRows(const Context& ctx, dbx::Pool& pool, const sql::SearchDocumentsLexicalParams& p) {
  return dbx::InTx(ctx, pool,
                   {.name = "search.indexed", .isolation = dbx::Isolation::kRepeatableRead, .read_only = true},
                   [&](const sql::Queries& q) -> Result<IndexedOut> { return IndexedRowsIn(ctx, q, p); });
}

}  // namespace daze::searchindex
