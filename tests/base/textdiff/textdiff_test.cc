// Word diff: the documented cases, the bound of the token table, tokens of
// white space and bad UTF-8, and the invariants over random texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/textdiff/textdiff.h"

namespace daze::textdiff {
namespace {

std::string Show(const std::vector<Segment>& segs) {
  std::string out;
  for (const Segment& s : segs) out += (out.empty() ? "" : " | ") + s.Kind + ":[" + s.Text + "]";
  return out;
}

TEST(Words, Cases) {
  struct Case {
    const char* before;
    const char* after;
    const char* want;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a b", "a b", "same:[a b]"},
      {"", "x y", "added:[x y]"},
      {"x y", "", "removed:[x y]"},
      {"the red car", "the blue car", "same:[the ] | removed:[red] | added:[blue] | same:[ car]"},
      {"a  b", "a b", "same:[a] | removed:[  ] | added:[ ] | same:[b]"},
      {"a\nb", "a b", "same:[a] | removed:[\n] | added:[ ] | same:[b]"},
      {"Haus", "haus", "removed:[Haus] | added:[haus]"},
      {"a b c", "a c", "same:[a ] | removed:[b ] | same:[c]"},
      {"a c", "a b c", "same:[a ] | added:[b ] | same:[c]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Words(c.before, c.after)), c.want) << c.before << " / " << c.after;
}

TEST(Words, TokensAreRunsOfSpaceOrNot) {
  EXPECT_EQ(tokens("a\xc2\xa0 b\tc"), (std::vector<std::string_view>{"a", "\xc2\xa0 ", "b", "\t", "c"}));
  // A byte that is not UTF-8 is a character, not space.
  EXPECT_EQ(tokens("a\xff b"), (std::vector<std::string_view>{"a\xff", " ", "b"}));
  EXPECT_TRUE(tokens("").empty());
}

TEST(Words, TokenTableBound) {
  // 1,024 tokens each: 512 words and 512 blanks; one word differs.
  std::string before, after;
  for (int i = 0; i < 512; i++) {
    before += "w" + std::to_string(i) + " ";
    after += (i == 100 ? "x" : "w" + std::to_string(i)) + " ";
  }
  ASSERT_EQ(tokens(before).size(), 1024u);
  std::vector<Segment> diff = Words(before, after);
  ASSERT_EQ(diff.size(), 4u);
  EXPECT_EQ(diff[1], (Segment{"removed", "w100"}));
  EXPECT_EQ(diff[2], (Segment{"added", "x"}));
  // One token more: the whole texts replaced.
  const std::string longer = before + "z";
  ASSERT_EQ(tokens(longer).size(), 1025u);
  EXPECT_EQ(Words(longer, after), (std::vector<Segment>{{"removed", longer}, {"added", after}}));
  EXPECT_EQ(Words(after, longer), (std::vector<Segment>{{"removed", after}, {"added", longer}}));
}

TEST(Words, InvariantsHoldForRandomTexts) {
  std::mt19937 rng(20261217);
  const std::vector<std::string> pieces = {"a", "b", "ab", " ", "  ", "\n", "\xc3\xa4", "\xff", "c"};
  auto text = [&] {
    std::string t;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; i++) t += pieces[rng() % pieces.size()];
    return t;
  };
  for (int round = 0; round < 3000; round++) {
    const std::string before = text(), after = text();
    const std::vector<Segment> diff = Words(before, after);
    std::string old_side, new_side;
    for (size_t i = 0; i < diff.size(); i++) {
      ASSERT_FALSE(diff[i].Text.empty()) << Show(diff);
      if (i > 0) {
        ASSERT_NE(diff[i].Kind, diff[i - 1].Kind) << Show(diff);
      }
      if (diff[i].Kind != "added") old_side += diff[i].Text;
      if (diff[i].Kind != "removed") new_side += diff[i].Text;
    }
    ASSERT_EQ(old_side, before) << Show(diff);
    ASSERT_EQ(new_side, after) << Show(diff);
  }
}

}  // namespace
}  // namespace daze::textdiff
