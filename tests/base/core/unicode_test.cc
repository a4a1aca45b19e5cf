// Tests of the Unicode helpers: full and simple lower-casing, lookup keys,
// marks stripped, ASCII transliteration and the character classes.
#include "base/core/unicode.h"

#include <gtest/gtest.h>

namespace daze {
namespace {

TEST(Unicode, LowerCasing) {
  struct Case {
    std::string_view in, full, simple;
  } cases[] = {
      {"NORDBAU GmbH", "nordbau gmbh", "nordbau gmbh"},
      {"ÄÖÜ ẞ", "äöü ß", "äöü ß"},
      {"İstanbul", "i\u0307stanbul", "istanbul"},  // one character becomes two
      {"ΟΔΟΣ ΑΘΗΝΑΣ", "οδος αθηνας", "οδοσ αθηνασ"},  // word-final sigma
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLowerFull(c.in), c.full) << c.in;
    EXPECT_EQ(ToLowerSimple(c.in), c.simple) << c.in;
  }
  EXPECT_EQ(ToLowerSimple("Ä\xffZ"), "ä\xffz");
  EXPECT_EQ(ToLowerFull("Ä\xffZ"), "ä\uFFFDz");
}

TEST(Unicode, LowerKeyTrimsOnlyTheEnds) {
  EXPECT_EQ(LowerKey(" \t\u00a0Nordbau  GmbH\u3000\n"), "nordbau  gmbh");
  EXPECT_EQ(LowerKey("\u2003 "), "");
}

// Texts equal under "i;unicode-casemap" have equal keys; a decomposed accent
// meets its composed form, a compatibility character its plain one.
TEST(Unicode, UnicodeCasemapKey) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Nordbau GmbH", "NORDBAU gmbh", true},
      {"Müller", "MÜLLER", true},
      {"Müller", "Mu\u0308ller", true},
      {"Nr. \u2460", "NR. 1", true},     // a compatibility form: the circled digit
      {"\uFF2Dü", "MÜ", true},           // the fullwidth letter
      {"Ǆ", "ǆ", true},                 // one titlecase letter for both
      {"Müller", "Muller", false},
      {"straße", "STRASSE", false},      // the simple mapping keeps "ß"
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeCasemapKey(c.a) == UnicodeCasemapKey(c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_EQ(UnicodeCasemapKey("Gruber 7a"), "GRUBER 7A");
  EXPECT_EQ(UnicodeCasemapKey("a\xff" "b"), "A\uFFFDB");
}

TEST(Unicode, StripNonspacingMarks) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  } cases[] = {
      {"é", "e"},
      {"e\u0301", "e"},
      {"Ö Å ñ", "O A n"},
      {"\u1EC7", "e"},     // two marks
      {"\u0915\u0903", "\u0915\u0903"},  // a spacing mark (Mc) stays
      {"ł", "ł"},
      {"plain", "plain"},
      {"\xc3", std::nullopt},  // cut sequence
      {"a\xed\xa0\x80", std::nullopt},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(StripNonspacingMarks(c.in), c.want) << c.in;
}

// The ASCII form a download's plain file name takes.
TEST(Unicode, TransliterateASCII) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Björn Weiß", "Bjoern Weiss"},
      {"Ärger ÄRGER Öl Übel", "Aerger AERGER Oel Uebel"},
      {"Straße STRASSE \u1E9E", "Strasse STRASSE SS"},
      {"Zoë Łódź Čech Ærø œuvre", "Zoe Lodz Cech AEro oeuvre"},
      {"e\u0301", "e"},  // a decomposed letter
      {"Иван Петров", "Ivan Petrov"},
      {"Ελλάδα", "Ellada"},
      {"a\u2603b\U0001F600c", "a_b_c"},  // no ASCII form: one mark each
      {"a\xff" "b\xc3", "a_b_"},          // ill-formed bytes
      {"plain \"text\"\r\n", "plain \"text\"\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TransliterateASCII(c.in, '_'), c.want) << c.in;
  EXPECT_EQ(TransliterateASCII("\u2603", '?'), "?");
}

TEST(Unicode, ClassesAndSpaces) {
  EXPECT_TRUE(IsLetter('a') && IsLetter(0xDF) && IsLetter(0x4E2D));
  EXPECT_FALSE(IsLetter('1') || IsLetter('-') || IsLetter(0x0301));
  EXPECT_TRUE(IsDecimalDigit('7') && IsDecimalDigit(0x0661));
  EXPECT_FALSE(IsDecimalDigit(0x00B2) || IsDecimalDigit('x'));  // superscript two is not Nd

  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(SplitSpace(" a\u00a0b\u3000c \t"), (Parts{"a", "b", "c"}));
  EXPECT_EQ(SplitSpace("\xff x\u2009y"), (Parts{"\xff", "x", "y"}));
  EXPECT_EQ(SplitSpace(" \u0085 "), Parts{});
  EXPECT_EQ(TrimUnicodeSpace("\u00a0 a b\u2028"), "a b");
  EXPECT_EQ(TrimUnicodeSpace("\xff "), "\xff");
}

}  // namespace
}  // namespace daze
