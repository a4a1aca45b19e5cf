// Unicode services over UTF-8 text: case mapping, normalisation and
// character classes. Backed by ICU, whose headers stay in unicode.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daze {

// Lower-cases with the full Unicode case mapping of the root locale: one
// character may become several ("İ" gives "i̇"), and a word-final "Σ" gives
// "ς". Ill-formed UTF-8 bytes come out as U+FFFD.
std::string ToLowerFull(std::string_view s);

// The comparison key of a name: white space trimmed from both ends, then
// ToLowerFull. White space inside the name stays as it is.
std::string LowerKey(std::string_view s);

// Lower-cases each character by the simple one-to-one Unicode mapping ("ẞ"
// gives "ß", "İ" gives "i"). Ill-formed UTF-8 bytes are copied unchanged.
std::string ToLowerSimple(std::string_view s);
// The same mapping for one code point.
uint32_t ToLowerSimpleRune(uint32_t c);

// The comparison key of the collation "i;unicode-casemap" (RFC 5051): each
// character replaced by its simple titlecase mapping, then the compatibility
// decomposition (NFKD). Two texts are equal in that collation when their
// keys are, and one contains the other when its key holds the other's key.
// Ill-formed UTF-8 bytes count as U+FFFD.
std::string UnicodeCasemapKey(std::string_view s);

// Canonical decomposition (NFD), every nonspacing mark (category Mn) dropped,
// canonical composition (NFC): "é" gives "e", "Ö" gives "O". Empty when s is
// not well-formed UTF-8 or the normalisation fails.
std::optional<std::string> StripNonspacingMarks(std::string_view s);

// An ASCII form of the text, for places that take nothing else (the plain
// file name of a download): other scripts in Latin letters (ICU's
// "Any-Latin"), the German rules for umlauts and "ß" ("Björn Weiß" gives
// "Bjoern Weiss", "ÄRGER" "AERGER") and then every other Latin letter without
// its marks or as its ASCII spelling ("é" gives "e", "Ł" "L", "æ" "ae"; ICU's
// "de-ASCII"). A character left without an ASCII form (a symbol, an emoji)
// and an ill-formed byte become `unknown`, one each. ASCII text comes back
// as it is.
std::string TransliterateASCII(std::string_view s, char unknown);

// Character classes of a code point: letters (general category L), decimal
// digits (Nd) and white space (the White_Space property: ASCII blanks and
// controls \t..\r, U+0085, U+00A0, U+2000..U+200A, U+3000, ...).
bool IsLetter(uint32_t c);
bool IsDecimalDigit(uint32_t c);
// Combining marks (general category M: Mn, Mc, Me), as in "u" + U+0308.
bool IsMark(uint32_t c);
bool IsSpace(uint32_t c);

// s without white space at both ends.
std::string_view TrimUnicodeSpace(std::string_view s);

// The pieces of s between runs of white space, in order; none for a blank
// text. Ill-formed UTF-8 bytes are not white space.
std::vector<std::string_view> SplitSpace(std::string_view s);

}  // namespace daze
