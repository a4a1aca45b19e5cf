#include "search/index.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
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

struct Entry {
  int kind = 0;
  std::string id;  // canonical text: its order is the order of the uuids
  int64_t rev = 0;
  TextTrigrams t;
};

// What the walk needs of an entry before it looks at its trigrams: the
// entry, its key (kind and id, in the statement's order) and how many
// distinct trigrams it has.
struct Ref {
  const Entry* e = nullptr;
  Key key;
  uint32_t distinct = 0;
};

Ref RefOf(const Entry& e) {
  return Ref{&e, KeyOf(kSortedKinds[e.kind], e.id), static_cast<uint32_t>(e.t.distinct.size())};
}
using EntryPtr = std::shared_ptr<const Entry>;

// The bulk of the index, built at once: entries and, per trigram, the
// entries that hold it. `refs` holds the same entries, packed, so the walk
// over the postings never touches the entries themselves.
struct Base {
  std::vector<EntryPtr> entries;
  std::vector<Ref> refs;
  std::unordered_map<uint32_t, std::vector<uint32_t>> postings;
  std::unordered_map<Key, uint32_t, KeyHash> slot;  // key -> entry
  size_t bytes = 0;
};

// One version of the index: the base, less the base entries changed or
// removed since, plus the entries written since. Never changed once
// published; a search keeps the version of its snapshot.
struct State {
  std::shared_ptr<const Base> base;
  std::vector<bool> removed;  // by base entry
  std::vector<EntryPtr> added;
  std::unordered_map<Key, size_t, KeyHash> added_slot;  // key -> position in added
  size_t live = 0;                                      // entries held

  // The entry of the key, and its position in the base (-1 for one
  // written since).
  const Entry* Find(const Key& key, int64_t* at = nullptr) const {
    if (at) *at = -1;
    if (auto it = added_slot.find(key); it != added_slot.end()) return added[it->second].get();
    if (auto it = base->slot.find(key); it != base->slot.end() && !removed[it->second]) {
      if (at) *at = it->second;
      return base->entries[it->second].get();
    }
    return nullptr;
  }
};

std::shared_ptr<const Base> BuildBase(std::vector<EntryPtr> entries) {
  auto b = std::make_shared<Base>();
  b->entries = std::move(entries);
  b->slot.reserve(b->entries.size());
  b->refs.reserve(b->entries.size());
  for (uint32_t i = 0; i < b->entries.size(); ++i) {
    const Entry& e = *b->entries[i];
    b->refs.push_back(RefOf(e));
    b->slot.emplace(b->refs.back().key, i);
    for (uint32_t c : e.t.distinct) b->postings[c].push_back(i);
    b->bytes += e.t.Bytes() + e.id.size() + sizeof(Entry) + sizeof(Ref);
  }
  for (auto& [c, list] : b->postings) {
    list.shrink_to_fit();
    b->bytes += list.size() * 4;
  }
  return b;
}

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

Result<EntryPtr> MakeEntry(const CharRules& rules, std::string_view type, std::string id, const std::string& text,
                           int64_t rev) {
  auto e = std::make_shared<Entry>();
  e->kind = KindOf(type);
  e->id = std::move(id);
  e->rev = rev;
  e->t = TextTrigrams::Of(rules, text);
  return EntryPtr(std::move(e));
}

// A state of exactly these entries.
std::shared_ptr<State> Fresh(std::vector<EntryPtr> entries) {
  auto s = std::make_shared<State>();
  s->live = entries.size();
  s->base = BuildBase(std::move(entries));
  s->removed.assign(s->base->entries.size(), false);
  return s;
}

// Loads every row, or brings the index up to the snapshot of `q`: every key
// written or removed by a transaction from the last look's oldest running
// one on is read again as it is now. Removed keys stamped below `pruned`
// may be forgotten: an index whose last look started lower loads afresh.
Error Sync(const Context& ctx, const db::Queries& q, Index& idx, int64_t xmin, int64_t pruned) {
  if (!idx.state || idx.xmin < pruned) {
    ++g_counts.loads;
    DAZE_ASSIGN_OR_RETURN(auto rows, q.SearchIndexAll(ctx));
    std::vector<EntryPtr> entries;
    entries.reserve(rows.size());
    for (auto& r : rows) {
      if (KindOf(r.EntityType) < 0) continue;
      DAZE_ASSIGN_OR_RETURN(auto e, MakeEntry(*idx.rules, r.EntityType, std::move(r.EntityID), r.Text, r.Rev));
      entries.push_back(std::move(e));
    }
    idx.state = Fresh(std::move(entries));
    idx.xmin = xmin;
    return Error();
  }
  DAZE_ASSIGN_OR_RETURN(auto changes, q.SearchIndexChanges(ctx, idx.xmin));
  std::shared_ptr<State> next;
  for (auto& c : changes) {
    const Key key = KeyOf(c.EntityType, c.EntityID);
    const State& cur = next ? *next : *idx.state;
    const Entry* now = cur.Find(key);
    if (c.Present && now && now->rev == c.Rev) continue;  // seen already
    if (!c.Present && !now) continue;
    if (!next) next = std::make_shared<State>(*idx.state);
    if (now) --next->live;
    if (auto it = next->added_slot.find(key); it != next->added_slot.end()) {
      next->added[it->second] = nullptr;
      next->added_slot.erase(it);
    }
    if (auto it = next->base->slot.find(key); it != next->base->slot.end()) next->removed[it->second] = true;
    if (c.Present && KindOf(c.EntityType) >= 0) {
      DAZE_ASSIGN_OR_RETURN(auto e, MakeEntry(*idx.rules, c.EntityType, std::move(c.EntityID), c.Text, c.Rev));
      next->added_slot[key] = next->added.size();
      next->added.push_back(std::move(e));
      ++next->live;
    }
  }
  if (next && next->added.size() > kMaxAdded) {
    std::vector<EntryPtr> all;
    for (size_t i = 0; i < next->base->entries.size(); ++i) {
      if (!next->removed[i]) all.push_back(next->base->entries[i]);
    }
    for (auto& e : next->added) {
      if (e) all.push_back(e);
    }
    next = Fresh(std::move(all));
  }
  if (next) idx.state = std::move(next);
  idx.xmin = xmin;
  return Error();
}

Error Probe(const Context& ctx, const db::Queries& q, Index& idx) {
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
  const Entry* e = nullptr;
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

using IndexedOut = std::optional<std::vector<db::SearchDocumentsLexicalRow>>;

// IndexedRows in the snapshot q reads.
Result<IndexedOut> IndexedRowsIn(const Context& ctx, const db::Queries& q, const db::SearchDocumentsLexicalParams& p) {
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
  const bool plain = !substring && !empty_matches;
  thread_local std::vector<uint16_t> count;
  thread_local std::vector<uint32_t> touched;
  const Base& base = *state->base;
  if (plain) {
    count.assign(base.entries.size(), 0);
    touched.clear();
    for (uint32_t c : qt.sorted) {
      auto it = base.postings.find(c);
      if (it == base.postings.end()) continue;
      for (uint32_t s : it->second) {
        if (count[s]++ == 0) touched.push_back(s);
      }
    }
  }

  DAZE_ASSIGN_OR_RETURN(auto words, q.SearchIndexWords(ctx, {.Query = p.Query,
                                                             .EntityTypes = p.EntityTypes,
                                                             .Substring = p.Substring,
                                                             .WithRank = one_word}));
  struct Worded {
    const Entry* e;
    int common;
    bool known = false;
    double rank = 0;
    bool matches = false;
  };
  std::vector<Worded> worded;
  worded.reserve(words.size());
  std::unordered_map<const Entry*, int> worded_at;
  worded_at.reserve(words.size());
  for (const auto& r : words) {
    int64_t at = -1;
    const Entry* e = state->Find(KeyOf(r.EntityType, r.EntityID), &at);
    if (!e) {  // the index does not hold what the snapshot holds: never serve it
        std::lock_guard<std::mutex> lock(g_mu);
      ++g_counts.misses;
      g_indexes.clear();
      return Out();
    }
    worded_at.emplace(e, static_cast<int>(worded.size()));
    const int common = plain && at >= 0 ? count[at] : CommonCount(qt, e->t);
    worded.push_back({e, common, r.Ranked, r.FtsRank, substring || r.Matches});
  }

  // Candidates by how many query trigrams they hold: all rows with as many
  // share one bound of their word similarity.
  const int nq = static_cast<int>(qt.sorted.size());
  std::vector<std::vector<Ref>> bucket(nq + 1);
  auto bound_of = [&](int common) { return WordSimilarityBound(common, qt); };
  auto may_reach = [&](int common) { return empty_matches || static_cast<double>(bound_of(common)) >= kThreshold; };
  if (substring) {
    for (const Worded& w : worded) bucket[w.common].push_back(RefOf(*w.e));
  } else if (empty_matches) {
    for (size_t i = 0; i < state->base->entries.size(); ++i) {
      const Entry* e = state->base->entries[i].get();
      if (!state->removed[i] && kinds[e->kind]) bucket[CommonCount(qt, e->t)].push_back(state->base->refs[i]);
    }
    for (const auto& e : state->added) {
      if (e && kinds[e->kind]) bucket[CommonCount(qt, e->t)].push_back(RefOf(*e));
    }
  } else {
    for (uint32_t s : touched) {
      if (!may_reach(count[s]) || state->removed[s]) continue;
      const Ref& r = base.refs[s];
      if (kinds[r.key.kind]) bucket[count[s]].push_back(r);
    }
    for (const auto& e : state->added) {
      if (!e || !kinds[e->kind]) continue;
      const int common = CommonCount(qt, e->t);
      if (may_reach(common)) bucket[common].push_back(RefOf(*e));
    }
    // Rows that hold a word but too few trigrams may still match by full text.
    for (const Worded& w : worded) {
      if (!may_reach(w.common)) bucket[w.common].push_back(RefOf(*w.e));
    }
  }

  auto worse = [](const Cand& a, const Cand& b) { return Before(b, a); };
  std::vector<Cand> heap;
  int next_bucket = nq;
  // Puts the candidates of every bucket that could hold the next row.
  auto refill = [&] {
    while (next_bucket >= 0 && (heap.empty() || bound_of(next_bucket) >= heap.front().ws)) {
      for (const Ref& r : bucket[next_bucket]) {
        Cand c;
        c.e = r.e;
        c.key = r.key;
        c.ws = bound_of(next_bucket);
        c.exact = next_bucket == 0;
        c.sim = Similarity(next_bucket, qt, r.distinct);
        auto it = worded_at.find(r.e);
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
    db::SearchIndexRanksParams rp{.Query = p.Query};
    auto add = [&](int i) {
      if (worded[i].known) return;
      worded[i].known = true;  // asked for
      rp.EntityTypes.emplace_back(kSortedKinds[worded[i].e->kind]);
      rp.EntityIds.push_back(worded[i].e->id);
    };
    add(first);
    while (by_common_at < by_common.size() &&
           (rp.EntityIds.size() < kRankBatch || bound_of(worded[by_common[by_common_at]].common) >= ws)) {
      add(by_common[by_common_at++]);
    }
    DAZE_ASSIGN_OR_RETURN(auto rows, q.SearchIndexRanks(ctx, rp));
    for (const auto& r : rows) {
      const Entry* e = state->Find(KeyOf(r.EntityType, r.EntityID));
      auto it = e ? worded_at.find(e) : worded_at.end();
      if (it == worded_at.end()) continue;
      worded[it->second].rank = r.FtsRank;
      worded[it->second].matches = substring || r.Matches;
    }
    return Error();
  };

  const size_t lim = p.Lim > 0 ? static_cast<size_t>(p.Lim) : 0;
  std::vector<Cand> pending;
  std::vector<db::SearchDocumentsLexicalRow> out;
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
            const float ceiling = WordSimilarityCeiling(qt, b.e->t, b.ws);
            if (ceiling < b.ws) {
              b.ws = ceiling;
              return;
            }
          }
          b.ws = WordSimilarity(qt, b.e->t);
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
    db::SearchIndexRowsParams rp{.Query = p.Query,
                                 .DocTypes = p.DocTypes,
                                 .FinancialDocTypes = p.FinancialDocTypes,
                                 .FinanceRead = p.FinanceRead,
                                 .ManagerEmployeeID = p.ManagerEmployeeID};
    for (const Cand& c : pending) {
      rp.EntityTypes.emplace_back(kSortedKinds[c.e->kind]);
      rp.EntityIds.push_back(c.e->id);
    }
    DAZE_ASSIGN_OR_RETURN(auto rows, q.SearchIndexRows(ctx, rp));
    std::unordered_map<Key, size_t, KeyHash> at;
    for (size_t i = 0; i < rows.size(); ++i) at.emplace(KeyOf(rows[i].EntityType, rows[i].EntityID), i);
    checked += pending.size();
    seen_ok += rows.size();
    for (const Cand& c : pending) {
      auto it = at.find(KeyOf(kSortedKinds[c.e->kind], c.e->id));
      if (it == at.end()) continue;
      auto& r = rows[it->second];
      out.push_back(db::SearchDocumentsLexicalRow{.EntityType = std::move(r.EntityType),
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

Result<IndexedOut> IndexedRows(const Context& ctx, dbx::Pool& pool, const db::SearchDocumentsLexicalParams& p) {
  return dbx::InTx(ctx, pool,
                   {.name = "search.indexed", .isolation = dbx::Isolation::kRepeatableRead, .read_only = true},
                   [&](const db::Queries& q) -> Result<IndexedOut> { return IndexedRowsIn(ctx, q, p); });
}

}  // namespace daze::search
