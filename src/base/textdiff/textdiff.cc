// The word diff: tokens split at white-space boundaries, a longest-common-subsequence
// table over them, and the walk that yields merged same, added and removed pieces.
#include "base/textdiff/textdiff.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/core/unicode.h"

namespace daze::textdiff {

namespace {

// Whether the character at s[i] is white space; its length in *len (1 for
// a byte that is not valid UTF-8).
bool spaceAt(std::string_view s, size_t i, size_t* len) {
  uint32_t r = 0;
  const size_t n = DecodeRune(s, i, &r);
  // Counting one byte here keeps the loop in tokens moving past a byte that does not decode.
  if (n == 0) {
    *len = 1;
    return false;
  }
  *len = n;
  return IsSpace(r);
}

// Drops empty texts and joins neighbours of one kind.
std::vector<Segment> merged(std::vector<Segment> raw) {
  std::vector<Segment> out;
  for (Segment& s : raw) {
    if (s.Text.empty()) continue;
    if (!out.empty() && out.back().Kind == s.Kind) {
      out.back().Text += s.Text;
    } else {
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace

// The views point into `text`, which must outlive them.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0, len = 0;
  bool space = false;
  while (i < text.size()) {
    const bool here = spaceAt(text, i, &len);
    // The first test covers the first character, when `space` says nothing yet. "a  b" splits into
    // "a", two spaces and "b".
    if (i > start && here != space) {
      out.push_back(text.substr(start, i - start));
      start = i;
    }
    space = here;
    i += len;
  }
  // The last run has no boundary after it to close it; an empty text yields no token.
  if (i > start) out.push_back(text.substr(start, i - start));
  return out;
}

std::vector<std::vector<int32_t>> lcsTable(const std::vector<std::string_view>& before,
                                           const std::vector<std::string_view>& after) {
  const size_t n = before.size(), m = after.size();
  std::vector<std::vector<int32_t>> t(n + 1);
  // The extra row and column stay zero and stand for a side with no tokens left, so the reads at i
  // + 1 and j + 1 need no bounds test.
  for (auto& row : t) row.assign(m + 1, 0);
  // Filled from the end backwards, because each cell needs its neighbours below, to the right and
  // diagonally between them.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      t[i][j] = before[i] == after[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t;
}

// The table must come from lcsTable for these same two lists, as its size and values are taken on
// trust.
std::vector<Segment> walk(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                          const std::vector<std::vector<int32_t>>& table) {
  std::vector<Segment> out;
  size_t i = 0, j = 0;
  while (i < before.size() && j < after.size()) {
    if (before[i] == after[j]) {
      out.push_back({std::string(kSame), std::string(before[i])});
      i++;
      j++;
    } else if (table[i + 1][j] < table[i][j + 1]) {
      out.push_back({std::string(kAdded), std::string(after[j])});
      j++;
    } else {
      // A tie lands here: "a" against "b" has 0 on both sides, so "a" is removed before "b" is
      // added.
      out.push_back({std::string(kRemoved), std::string(before[i])});
      i++;
    }
  }
  // At most one of these two loops does anything, since the one above ends when a side runs out.
  for (; i < before.size(); i++) out.push_back({std::string(kRemoved), std::string(before[i])});
  for (; j < after.size(); j++) out.push_back({std::string(kAdded), std::string(after[j])});
  return out;
}

std::vector<Segment> Words(std::string_view before, std::string_view after) {
  if (before == after) {
    if (before.empty()) return {};
    return {{std::string(kSame), std::string(before)}};
  }
  const std::vector<std::string_view> a = tokens(before), b = tokens(after);
  // The product is the number of cells to compare. 1024 by 1024 tokens is exactly the limit and
  // still gets a table.
  if (static_cast<uint64_t>(a.size()) * static_cast<uint64_t>(b.size()) > kMaxTokenPairs) {
    return merged({{std::string(kRemoved), std::string(before)}, {std::string(kAdded), std::string(after)}});
  }
  return merged(walk(a, b, lcsTable(a, b)));
}

}  // namespace daze::textdiff
