// Case mapping, mark stripping and ASCII transliteration over ICU (ASCII text kept
// off it), character classes, and trimming and splitting at Unicode white space.
#include "base/core/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

#include "base/core/text.h"

namespace daze {

namespace {

bool IsASCII(std::string_view s) {
  for (char c : s) {
    // Where plain char is signed, a byte such as 0xC3 is negative, so without the cast it would
    // pass as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The macro writes without any check, so c must be a real code point; it takes one to four bytes,
// which buf always holds.
void AppendRune(std::string* out, uint32_t c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out->append(buf, static_cast<size_t>(n));
}

// The next code point of s at *i, advancing *i; an ill-formed byte is
// returned as -1 and skipped alone.
int64_t NextRune(std::string_view s, size_t* i) {
  uint32_t r;
  size_t n = DecodeRune(s, *i, &r);
  if (n == 0) {
    // DecodeRune gives 0 for a bad sequence, so the step has to be made here, or the callers'
    // loops would never end.
    ++*i;
    return -1;
  }
  *i += n;
  return r;
}

}  // namespace

std::string ToLowerFull(std::string_view s) {
  // For pure ASCII the root locale mapping gives the same result, so the shortcut changes no
  // output.
  if (IsASCII(s)) return ToLowerASCII(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // Naming the root locale keeps the result independent of the process's default locale; under a
  // Turkish one "I" would become a dotless "ı" and keys would differ between machines.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string LowerKey(std::string_view s) { return ToLowerFull(TrimUnicodeSpace(s)); }

std::string ToLowerSimple(std::string_view s) {
  if (IsASCII(s)) return ToLowerASCII(s);
  std::string out;
  // Only a first guess: a mapping can change the encoded length, as U+023A (two bytes) becomes
  // U+2C65 (three bytes).
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    int64_t r = NextRune(s, &i);
    if (r < 0) {
      // NextRune skipped exactly one byte, so the byte at start is all there is to copy.
      out.push_back(s[start]);
    } else {
      AppendRune(&out, ToLowerSimpleRune(static_cast<uint32_t>(r)));
    }
  }
  return out;
}

uint32_t ToLowerSimpleRune(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return static_cast<uint32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::string UnicodeCasemapKey(std::string_view s) {
  // ASCII letters have their upper case as titlecase and NFKD leaves ASCII alone, so this branch
  // builds the same key as the ICU path below.
  if (IsASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  // The order is titlecase first, then decomposition: "é" becomes U+00C9 and then "E" followed by
  // U+0301, the same key that "É" gets.
  icu::UnicodeString titled;
  for (size_t i = 0; i < s.size();) {
    const int64_t r = NextRune(s, &i);
    titled.append(r < 0 ? UChar32{0xFFFD} : u_totitle(static_cast<UChar32>(r)));
  }
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  icu::UnicodeString decomposed = U_SUCCESS(err) ? nfkd->normalize(titled, err) : titled;
  // If ICU cannot normalise, the key is still case-folded but keeps its composed characters.
  if (U_FAILURE(err)) decomposed = titled;
  std::string out;
  decomposed.toUTF8String(out);
  return out;
}

std::optional<std::string> StripNonspacingMarks(std::string_view s) {
  if (IsASCII(s)) return std::string(s);
  // The check must come before fromUTF8, which would turn bad bytes into U+FFFD instead of
  // reporting them.
  for (size_t i = 0; i < s.size();) {
    if (NextRune(s, &i) < 0) return std::nullopt;
  }
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return std::nullopt;
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString decomposed = nfd->normalize(src, err);
  if (U_FAILURE(err)) return std::nullopt;
  // Marks are separate characters only after NFD: "é" is "e" plus U+0301, and dropping the latter
  // leaves "e". The final NFC joins again what was split but not dropped, such as Hangul
  // syllables.
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    // Code points above U+FFFF take two UTF-16 units, so the step is 1 or 2.
    i += U16_LENGTH(c);
  }
  icu::UnicodeString composed = nfc->normalize(kept, err);
  if (U_FAILURE(err)) return std::nullopt;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::string TransliterateASCII(std::string_view s, char unknown) {
  if (IsASCII(s)) return std::string(s);
  // Built once (some 40 ms: the rules of every script); ICU does not promise
  // that one transliterator serves several threads at once.
  static std::mutex mu;
  static std::unique_ptr<icu::Transliterator> latin;
  // Set on the first attempt whether it succeeds or not, so a failed creation is not repeated on
  // each call; latin then stays null and every non-ASCII character ends up as `unknown`.
  static bool tried = false;
  // Decoded here: an ill-formed byte is one U+FFFD (ICU's own decoder may
  // read it as a Latin-1 letter).
  icu::UnicodeString u;
  for (size_t i = 0; i < s.size();) {
    const int64_t r = NextRune(s, &i);
    u.append(static_cast<UChar32>(r < 0 ? 0xFFFD : r));
  }
  {
    // The lock covers both the one-time creation and the use of the shared transliterator;
    // decoding and the output loop work on locals and stay outside it.
    std::lock_guard lock(mu);
    if (!tried) {
      tried = true;
      UErrorCode err = U_ZERO_ERROR;
      latin.reset(icu::Transliterator::createInstance("Any-Latin; de-ASCII", UTRANS_FORWARD, err));
      if (U_FAILURE(err)) latin.reset();
    }
    if (latin) latin->transliterate(u);
  }
  std::string out;
  out.reserve(static_cast<size_t>(u.length()));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // Works per code point, not per UTF-16 unit, so an emoji stored as a surrogate pair gives one
    // `unknown` rather than two.
    out.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : unknown);
    i += U16_LENGTH(c);
  }
  return out;
}

bool IsLetter(uint32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool IsDecimalDigit(uint32_t c) { return u_isdigit(static_cast<UChar32>(c)); }
// The macro yields a mask with the single bit of c's category, so one test covers Mn, Mc and Me.
bool IsMark(uint32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool IsSpace(uint32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Returns a view into s, valid only as long as the text behind s. An ill-formed byte counts as
// content and stops the trimming.
std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t i = begin;
    int64_t r = NextRune(s, &i);
    if (r < 0 || !IsSpace(static_cast<uint32_t>(r))) break;
    begin = i;
  }
  // Scanning forward avoids decoding UTF-8 backwards: end moves past each character that is not
  // white space. For "  a b " begin is 2 and end goes to 3, then 5, giving "a b". A blank text
  // leaves end at begin, so the result is empty.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    int64_t r = NextRune(s, &i);
    if (r < 0 || !IsSpace(static_cast<uint32_t>(r))) end = i;
  }
  return s.substr(begin, end - begin);
}

// The pieces are views into s and must not outlive its text. With "ab  c" the first blank closes
// "ab", the second changes nothing because no piece is open, and "c" opens at offset 4.
std::vector<std::string_view> SplitSpace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool in = false;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    int64_t r = NextRune(s, &i);
    bool space = r >= 0 && IsSpace(static_cast<uint32_t>(r));
    if (space && in) {
      out.push_back(s.substr(start, at - start));
      in = false;
    } else if (!space && !in) {
      start = at;
      in = true;
    }
  }
  // A piece that runs to the end of the text has no white space after it to close it.
  if (in) out.push_back(s.substr(start));
  return out;
}

}  // namespace daze
