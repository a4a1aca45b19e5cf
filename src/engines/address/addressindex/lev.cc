// The edit automaton's states (rows of the distance table, interned, sticky once
// a prefix matches) and the three-row distance of two words.
#include "engines/address/addressindex/lev.h"

#include <algorithm>

namespace daze::addressindex {

// Computes edit distances from the classic table of word against term, in two ways. levAutomaton
// makes numbered states of the table's rows, so that a walk over many terms can share the work for
// common beginnings; distance fills the table for one term. A walk starts at state 0, feeds bytes
// to Accept and asks the other methods about the number returned. States cap their values just
// above the budget, so they tell whether a term matches, while distance gives the exact figure.
levAutomaton::levAutomaton(std::string_view word, int max, bool prefix)
    : query_(word), max_(max), prefix_(prefix) {
  std::vector<int32_t> row(query_.size() + 1);
  // Before any byte is read, the first i bytes of the word are i edits away: "wien" gives 0, 1, 2,
  // 3, 4.
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<int32_t>(i);
  intern(std::move(row), nullptr, 0, false);
}

bool levAutomaton::IsMatch(int state) const {
  if (state < 0) return false;
  const levState& s = states_[static_cast<size_t>(state)];
  // The last value compares the bytes read with the whole word.
  return s.sticky || s.row.back() <= max_;
}

bool levAutomaton::CanMatch(int state) const {
  if (state < 0) return false;
  const levState& s = states_[static_cast<size_t>(state)];
  return s.sticky || std::any_of(s.row.begin(), s.row.end(), [&](int32_t v) { return v <= max_; });
}

bool levAutomaton::WillAlwaysMatch(int state) const {
  return state >= 0 && states_[static_cast<size_t>(state)].sticky;
}

int levAutomaton::Accept(int state, uint8_t c) {
  if (state < 0) return -1;
  if (states_[static_cast<size_t>(state)].sticky) return state;
  const levState& s = states_[static_cast<size_t>(state)];
  const std::vector<int32_t>& r = s.row;
  const size_t n = query_.size();
  std::vector<int32_t> next(n + 1);
  next[0] = r[0] + 1;
  for (size_t i = 1; i <= n; ++i) {
    uint8_t w = static_cast<uint8_t>(query_[i - 1]);
    // The three choices are match or substitute, an extra byte read, and a byte of the word left
    // out. For the word "ab", reading "b" turns 0, 1, 2 into 1, 1, 1.
    int32_t v = std::min({r[i - 1] + (c == w ? 0 : 1), r[i] + 1, next[i - 1] + 1});
    // Reading "a" next completes a swapped "ab": the value two rows up and two columns left is 0,
    // so the cost is 1 instead of 2.
    if (s.hasPre && i >= 2 && w == s.pc && c == static_cast<uint8_t>(query_[i - 2])) v = std::min(v, s.prev[i - 2] + 1);
    next[i] = v;
  }
  // No later row gets back within budget. Steps from this row never go below its least value, and
  // a swap adds 1 to a value of the row before that was already at least max.
  if (std::all_of(next.begin(), next.end(), [&](int32_t v) { return v > max_; })) return -1;
  bool sticky = prefix_ && next[n] <= max_;
  return intern(std::move(next), &r, c, sticky);
}

int levAutomaton::intern(std::vector<int32_t> row, const std::vector<int32_t>* prev, uint8_t pc, bool sticky) {
  const int32_t cap = max_ + 1;
  // All values over budget are equivalent, and capping them keeps the number of distinct states
  // finite.
  for (int32_t& v : row) v = std::min(v, cap);
  // prev may lie in states_: copy it before the table grows.
  std::vector<int32_t> capped;
  if (prev) {
    capped = *prev;
    for (int32_t& v : capped) v = std::min(v, cap);
  }

  // Capped values fit one byte for the budgets in use (below 0xFF, the
  // separator); larger budgets take four bytes a value.
  const bool wide = cap >= 0xFF;
  // The key holds all that later steps depend on. Equal rows with a different previous row or byte
  // must stay apart, because a swap could continue differently.
  std::string key;
  key.reserve((row.size() * 2 + 3) * (wide ? 4 : 1));
  auto put = [&](int32_t v) {
    if (!wide) {
      key.push_back(static_cast<char>(v));
      return;
    }
    for (int k = 0; k < 4; ++k) key.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
  };
  for (int32_t v : row) put(v);
  key.push_back(static_cast<char>(0xFF));
  if (prev) {
    for (int32_t v : capped) put(v);
    key.push_back(static_cast<char>(pc));
  }
  if (sticky) key.push_back(1);

  // The table size before the insertion is the new state's number; a known key returns its old
  // number and adds nothing.
  auto [it, added] = ids_.try_emplace(std::move(key), static_cast<int>(states_.size()));
  if (added) {
    states_.push_back(levState{
        .row = std::move(row), .prev = std::move(capped), .pc = pc, .hasPre = prev != nullptr, .sticky = sticky});
  }
  return it->second;
}

int distance(const levAutomaton& a, std::string_view term) {
  const std::string& w = a.query();
  const size_t n = w.size();
  // A longer prefix would need more than max insertions. For "wien" with max 1, "wienerberg" is
  // read as "wiene".
  if (a.prefix()) term = term.substr(0, std::min(term.size(), static_cast<size_t>(a.max()) + n));

  // Three rows: two bytes back, the previous one and the current one; on the
  // stack for words of up to 7 bytes.
  constexpr size_t kStackRow = 8;
  int32_t onStack[3 * kStackRow];
  std::vector<int32_t> onHeap;
  int32_t* base = onStack;
  if (n + 1 > kStackRow) {
    onHeap.resize(3 * (n + 1));
    base = onHeap.data();
  }
  const size_t width = n + 1 > kStackRow ? n + 1 : kStackRow;
  int32_t* back2 = base;
  int32_t* prev = base + width;
  int32_t* cur = base + 2 * width;
  for (size_t i = 0; i <= n; ++i) prev[i] = static_cast<int32_t>(i);

  // The distance to the empty string, which is the answer for an empty term and the first prefix
  // considered in prefix mode.
  int32_t result = static_cast<int32_t>(n);
  for (size_t j = 0; j < term.size(); ++j) {
    const uint8_t c = static_cast<uint8_t>(term[j]);
    cur[0] = static_cast<int32_t>(j + 1);
    for (size_t i = 1; i <= n; ++i) {
      const uint8_t wc = static_cast<uint8_t>(w[i - 1]);
      int32_t v = std::min({prev[i - 1] + (c == wc ? 0 : 1), prev[i] + 1, cur[i - 1] + 1});
      // The test on j also keeps back2 from being read before it holds a row; it is first filled
      // by the rotation below.
      if (j >= 1 && i >= 2 && wc == static_cast<uint8_t>(term[j - 1]) && c == static_cast<uint8_t>(w[i - 2])) {
        v = std::min(v, back2[i - 2] + 1);
      }
      cur[i] = v;
    }
    result = a.prefix() ? std::min(result, cur[n]) : cur[n];
    int32_t* spare = back2;
    back2 = prev;
    prev = cur;
    cur = spare;
  }
  return result;
}

int Distance(std::string_view a, std::string_view b) {
  // The budget does not affect the result, since distance uses max in prefix mode alone.
  levAutomaton aut(a, static_cast<int>(a.size() + b.size()), false);
  return distance(aut, b);
}

}  // namespace daze::addressindex
