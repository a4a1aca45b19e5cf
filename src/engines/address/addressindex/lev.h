// Fuzzy matching of typed address words against index terms: an edit
// automaton that the term walk drives byte by byte, and the edit distance
// between two words.
//
// The measure is the optimal string alignment distance over bytes: inserting,
// deleting or substituting a byte costs 1, swapping two adjacent bytes costs
// 1, and a swapped pair is not edited again ("ca" to "abc" is 3, not 2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace daze::addressindex {

// A deterministic automaton accepting the byte strings within `max` edits of
// its word; in prefix mode, the strings of which some prefix (the empty one
// and the whole string included) is within `max` edits. States are numbered
// from 0 (the start) as they are first reached; -1 is the dead state from
// which nothing can match. The state table grows while Accept runs, so an
// automaton belongs to the call that built it.
class levAutomaton {
 public:
  // max is the edit budget (0 or more).
  levAutomaton(std::string_view word, int max, bool prefix);

  int Start() const { return 0; }
  // Whether the bytes read so far match.
  bool IsMatch(int state) const;
  // Whether some continuation can still match.
  bool CanMatch(int state) const;
  // Whether every continuation matches (prefix mode, once a prefix matched).
  bool WillAlwaysMatch(int state) const;
  // The state after reading byte c, or -1.
  int Accept(int state, uint8_t c);

  const std::string& query() const { return query_; }
  int max() const { return max_; }
  bool prefix() const { return prefix_; }
  size_t stateCount() const { return states_.size(); }

 private:
  struct levState {
    // row[i]: the edit distance between the bytes read so far and the word's
    // first i bytes, capped at max + 1.
    std::vector<int32_t> row;
    std::vector<int32_t> prev;  // the row before, capped the same way
    uint8_t pc = 0;             // the byte read before the last one
    bool hasPre = false;        // prev and pc are set (all but the start state)
    bool sticky = false;        // prefix mode: every continuation matches
  };

  int intern(std::vector<int32_t> row, const std::vector<int32_t>* prev, uint8_t pc, bool sticky);

  std::string query_;
  int max_;
  bool prefix_;
  std::vector<levState> states_;
  std::unordered_map<std::string, int> ids_;
};

// The distance between the automaton's word and term, in prefix mode the
// least over the term's prefixes. Uncapped by the budget; in prefix mode only
// the first max + (word length) bytes of term are read.
int distance(const levAutomaton& a, std::string_view term);

// The optimal string alignment distance between two words.
int Distance(std::string_view a, std::string_view b);

}  // namespace daze::addressindex
