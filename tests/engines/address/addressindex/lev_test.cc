// Tests of the edit-distance automaton against the plain dynamic programme: budgets,
// prefix mode, sticky and dead states, merged states, random words.
#include "engines/address/addressindex/lev.h"

#include <gtest/gtest.h>

#include <random>

namespace daze::addressindex {
namespace {

// Walks the automaton over term; -1 once it dies.
int walk(levAutomaton& a, std::string_view term) {
  int s = a.Start();
  for (char c : term) s = a.Accept(s, static_cast<uint8_t>(c));
  return s;
}

// The textbook dynamic programme of the optimal string alignment distance.
int plainOSA(std::string_view a, std::string_view b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

TEST(Distance, Cases) {
  struct Case {
    std::string_view a, b;
    int want;
  } cases[] = {
      {"ab", "ba", 1},          // one swap
      {"ca", "abc", 3},         // a swapped pair is not edited again
      {"strasse", "strase", 1}, //
      {"", "", 0},
      {"", "wien", 4},
      {"wien", "", 4},
      {"wien", "wien", 0},
      {"ö", "o", 2},                      // bytes, not characters
      {"hauptstrasse", "hauptsrtase", 2}, // longer than the stack rows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Distance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(Distance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(LevAutomaton, AcceptsWithinBudget) {
  struct Case {
    std::string_view word;
    int budget;
    bool prefix;
    std::string_view term;
    int dist;  // the exact distance
    bool accepted;
  } cases[] = {
      {"wien", 1, true, "wien", 0, true},
      {"wien", 1, true, "wiener", 0, true},
      {"wien", 1, true, "wein", 1, true},      // a swap
      {"wien", 1, true, "weinberg", 1, true},  // a swap in a prefix
      {"wien", 1, true, "wie", 1, true},
      {"wien", 1, true, "wen", 1, true},
      {"wien", 1, true, "vienna", 1, true},  // its prefix "vien"
      {"wien", 1, true, "wi", 2, false},
      {"wien", 1, true, "", 4, false},
      {"wien", 1, true, "xwien", 1, true},
      {"gasse", 1, false, "gasse", 0, true},
      {"gasse", 1, false, "gase", 1, true},
      {"gasse", 1, false, "gassen", 1, true},
      {"gasse", 1, false, "asse", 1, true},
      {"gasse", 1, false, "gassenweg", 4, false},
      {"gasse", 1, false, "gsase", 1, true},
      {"gasse", 2, false, "gsaes", 2, true},
      {"gasse", 1, false, "gsaes", 2, false},
      {"ca", 2, false, "abc", 3, false},
      {"hauptstrasse", 2, true, "hauptsrtasse 12", 1, true},
  };
  for (const Case& c : cases) {
    levAutomaton a(c.word, c.budget, c.prefix);
    SCOPED_TRACE(std::string(c.word) + " ~ " + std::string(c.term));
    EXPECT_EQ(distance(a, c.term), c.dist);
    EXPECT_EQ(a.IsMatch(walk(a, c.term)), c.accepted);
  }
}

TEST(LevAutomaton, BudgetZeroPrefixAcceptsExactlyCompletions) {
  levAutomaton a("gass", 0, true);
  for (std::string_view term : {"gass", "gasse", "gassenweg", "gas", "gsas", "agass", "", "gast", "gasz"}) {
    int s = walk(a, term);
    EXPECT_EQ(a.IsMatch(s), term.starts_with("gass")) << term;
  }
  // The walk dies at the first byte that leaves the word.
  EXPECT_EQ(walk(a, "gat"), -1);
  EXPECT_TRUE(a.CanMatch(walk(a, "ga")));
}

TEST(LevAutomaton, StickyAndDeadStates) {
  levAutomaton a("wien", 1, true);
  int s = walk(a, "wie");
  EXPECT_FALSE(a.WillAlwaysMatch(a.Start()));
  ASSERT_TRUE(a.WillAlwaysMatch(s));
  for (int c = 0; c < 256; ++c) EXPECT_EQ(a.Accept(s, static_cast<uint8_t>(c)), s);
  EXPECT_TRUE(a.IsMatch(s));
  EXPECT_TRUE(a.CanMatch(s));

  EXPECT_EQ(a.Accept(-1, 'w'), -1);
  EXPECT_FALSE(a.IsMatch(-1));
  EXPECT_FALSE(a.CanMatch(-1));
  EXPECT_FALSE(a.WillAlwaysMatch(-1));

  // Not sticky without prefix mode: the match ends with more bytes.
  levAutomaton b("wien", 1, false);
  int t = walk(b, "wien");
  EXPECT_TRUE(b.IsMatch(t));
  EXPECT_FALSE(b.WillAlwaysMatch(t));
  EXPECT_TRUE(b.IsMatch(b.Accept(t, 'x')));
  EXPECT_EQ(walk(b, "wienxx"), -1);
}

TEST(LevAutomaton, EqualStatesAreMerged) {
  levAutomaton a("gasse", 1, false);
  int x = walk(a, "xa");
  EXPECT_EQ(walk(a, "ya"), x);  // same rows, same last byte
  // Walking the same terms again builds no new state.
  for (std::string_view term : {"gasse", "gase", "asse", "gsase"}) walk(a, term);
  size_t grown = a.stateCount();
  for (std::string_view term : {"gasse", "gase", "asse", "gsase"}) walk(a, term);
  EXPECT_EQ(a.stateCount(), grown);
}

// Random short words over a small alphabet, so that swaps and repeats are
// common; lengths cross the size of the stack rows.
TEST(LevAutomaton, AgreesWithPlainDistanceOnRandomWords) {
  std::mt19937 rng(20261217);
  auto word = [&](size_t maxLen) {
    std::string w(std::uniform_int_distribution<size_t>(0, maxLen)(rng), 'a');
    for (char& c : w) c = "abcd"[std::uniform_int_distribution<int>(0, 3)(rng)];
    return w;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string a = word(9), b = word(9);
    int want = plainOSA(a, b);
    ASSERT_EQ(Distance(a, b), want) << a << " / " << b;

    int budget = round % 3;
    levAutomaton plain(a, budget, false);
    ASSERT_EQ(plain.IsMatch(walk(plain, b)), want <= budget) << a << " / " << b << " budget " << budget;

    // Query words are never empty; an empty word's start state matches in
    // prefix mode but its steps are not sticky, so the walk may die.
    if (a.empty()) continue;
    int best = static_cast<int>(a.size());
    for (size_t k = 1; k <= b.size(); ++k) best = std::min(best, plainOSA(a, std::string_view(b).substr(0, k)));
    levAutomaton prefix(a, budget, true);
    // Prefix mode reads only budget + length bytes: exact within the budget.
    if (best <= budget) {
      ASSERT_EQ(distance(prefix, b), best) << a << " / " << b;
    } else {
      ASSERT_GT(distance(prefix, b), budget) << a << " / " << b;
    }
    ASSERT_EQ(prefix.IsMatch(walk(prefix, b)), best <= budget) << a << " / " << b << " budget " << budget;
  }
}

}  // namespace
}  // namespace daze::addressindex
