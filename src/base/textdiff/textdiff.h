// Word diff of two plain texts: the pieces that stayed, were added or were
// removed, compared token by token (runs of white space and runs of other
// characters). Pure.
//
//   for (const textdiff::Segment& s : textdiff::Words(before, after)) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace daze::textdiff {

// "same", "added" or "removed".
using Kind = std::string;

inline constexpr std::string_view kSame = "same";
inline constexpr std::string_view kAdded = "added";
inline constexpr std::string_view kRemoved = "removed";

struct Segment {
  std::string Kind;  // kSame, kAdded or kRemoved
  std::string Text;
  bool operator==(const Segment&) const = default;
};

// Above this many token pairs (old times new) no table is built: the answer
// is the old text removed and the new one added.
inline constexpr uint64_t kMaxTokenPairs = 1048576;

// The segments that turn `before` into `after`: never an empty text, never
// two neighbours of one kind; "same" and "removed" in order give `before`,
// "same" and "added" give `after`. On a tie a removal comes first.
std::vector<Segment> Words(std::string_view before, std::string_view after);

// The tokens of a text in order: maximal runs of white space (the Unicode
// White_Space property) or of other characters; a byte that is not valid
// UTF-8 is one character that is not white space.
std::vector<std::string_view> tokens(std::string_view text);

// Row i, column j: the length of the longest common subsequence of the old
// tokens from i on and the new tokens from j on; (n+1) rows of (m+1).
std::vector<std::vector<int32_t>> lcsTable(const std::vector<std::string_view>& before,
                                           const std::vector<std::string_view>& after);

// One raw segment per token along the table, not merged.
std::vector<Segment> walk(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                          const std::vector<std::vector<int32_t>>& table);

}  // namespace daze::textdiff
