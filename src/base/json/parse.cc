// Recursive-descent parser over the whole input (RFC 8259, no extensions).

#include <array>
#include <cstring>
#include <iterator>

#include "base/json/fields.h"
#include "base/json/json.h"
#include "base/json/raw.h"
#include "base/json/utf8.h"

namespace daze::json {
namespace {

// 1 for bytes that end the fast copy of a string: the quote, the backslash,
// control characters and the first byte of every multi-byte sequence.
constexpr auto kStringStop = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  // Continuation bytes are marked too, so a stray 0x80 stops the copy and reaches the UTF-8 check
  // instead of being copied unchecked.
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  t['"'] = t['\\'] = 1;
  return t;
}();

inline bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The character as the error texts show it: 'x', '\'', '"', '\n', '\x01'.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    default: break;
  }
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  // A multi-byte character is named by the single byte at the cursor: C3 A9 is shown as '\xc3'.
  return fmt::format("'\\x{:02x}'", c);
}

// The digit's value, 'b' and 'B' both giving 11, or -1 for a character that is not a hex digit.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One cursor, p_, moves forward through the text. The Parse methods return true with p_ just past
// what they read, or false once err_ holds the reason, and callers pass false straight up. Neither
// the cursor nor err_ is ever reset, so a Parser serves one text and one call of Run or RawItems.
class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& opts)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        max_depth_(opts.max_depth),
        first_value_(opts.first_value) {}

  Result<Value> Run() {
    Value v;
    SkipSpace();
    if (!ParseValue(&v, 0)) return err_;
    // Returns before the trailing check, so with first_value the text "1 x" reads as 1.
    if (first_value_) return v;
    SkipSpace();
    if (p_ != end_) {
      Fail("invalid character " + QuoteChar(*p_) + " after top-level value");
      return err_;
    }
    return v;
  }

  // The raw texts of the members (open '{') or elements (open '[') of the
  // one value of the text; another value is refused as TypeError names it.
  Error RawItems(char open, std::vector<RawMember>* members, std::vector<std::string_view>* elements) {
    SkipSpace();
    if (p_ >= end_ || *p_ != open) {
      // Parsing the whole text first lets a syntax error win over the wrong kind: with open '{',
      // "[1" reports the unexpected end, while "[1]" reports "cannot read array as object".
      Result<Value> v = Run();
      if (!v.ok()) return v.error();
      return TypeError(*v, open == '{' ? "object" : "array");
    }
    if (!RawList(open, members, elements)) return err_;
    SkipSpace();
    if (p_ != end_) {
      FailAt("after top-level value");
      return err_;
    }
    return {};
  }

 private:
  // Walks the outer container only and records where each item starts and ends. Only the vector
  // that matches `open` is touched; the other pointer may be null. The caller has already checked
  // that p_ is on the opening bracket.
  bool RawList(char open, std::vector<RawMember>* members, std::vector<std::string_view>* elements) {
    const bool object = open == '{';
    const char close = object ? '}' : ']';
    ++p_;
    SkipSpace();
    // The empty container is accepted only here, before the loop. After a comma the loop demands
    // another item, which is how "[1,]" is refused.
    if (p_ < end_ && *p_ == close) {
      ++p_;
      return true;
    }
    while (true) {
      SkipSpace();
      std::string key;
      if (object) {
        if (p_ >= end_) return Fail("unexpected end of JSON input");
        if (*p_ != '"') return FailAt("looking for beginning of object key string");
        if (!ParseString(&key)) return false;
        SkipSpace();
        if (p_ >= end_) return Fail("unexpected end of JSON input");
        if (*p_ != ':') return FailAt("after object key");
        ++p_;
        SkipSpace();
      }
      // White space is already skipped and ParseValue stops right after the value, so the raw text
      // has none around it: "[ 1.50 , 2]" yields "1.50" and "2".
      const char* start = p_;
      Value scratch;
      // The value is parsed only to check it and find its end. Depth 1 counts the outer bracket,
      // so nested containers meet the same limit as under Parse.
      if (!ParseValue(&scratch, 1)) return false;
      const std::string_view raw(start, static_cast<size_t>(p_ - start));
      if (object) {
        members->push_back({std::move(key), raw});
      } else {
        elements->push_back(raw);
      }
      SkipSpace();
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == close) {
        ++p_;
        return true;
      }
      return FailAt(object ? "after object key:value pair" : "after array element");
    }
  }

  // May stop at end_, so callers compare p_ with end_ before reading a byte.
  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  // Keeps the first error and takes the offset from p_, so the cursor must still be on the
  // offending byte when this is called. It returns false so that callers can report and leave in
  // one statement.
  bool Fail(std::string msg) {
    if (!err_) err_ = Error::WithPayload(std::move(msg), SyntaxError{static_cast<size_t>(p_ - begin_)}, {ErrSyntax});
    return false;
  }
  bool FailAt(std::string_view context) {
    if (p_ >= end_) return Fail("unexpected end of JSON input");
    return Fail("invalid character " + QuoteChar(*p_) + " " + std::string(context));
  }

  // Expects leading white space to be skipped. `depth` is the number of containers already open:
  // Run passes 0, so the outermost one is level 1, and with max_depth 2 "[[1]]" reads while
  // "[[[1]]]" is refused.
  bool ParseValue(Value* out, int depth) {
    if (p_ >= end_) return Fail("unexpected end of JSON input");
    switch (*p_) {
      case '{': return ParseObject(out, depth + 1);
      case '[': return ParseArray(out, depth + 1);
      case '"': {
        std::string s;
        if (!ParseString(&s)) return false;
        *out = Value(std::move(s));
        return true;
      }
      case 't': return ParseWord("true", Value(true), out);
      case 'f': return ParseWord("false", Value(false), out);
      case 'n': return ParseWord("null", Value(), out);
      default:
        if (*p_ == '-' || IsDigit(*p_)) return ParseNumber(out);
        return FailAt("looking for beginning of value");
    }
  }

  // The first letter was matched by ParseValue's switch, so comparison starts at the second.
  // "trap" fails at the 'a', expecting 'u'. A letter after the complete word is left for the
  // caller to refuse.
  bool ParseWord(std::string_view word, Value v, Value* out) {
    ++p_;
    for (size_t i = 1; i < word.size(); ++i, ++p_) {
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (*p_ != word[i]) {
        return FailAt(fmt::format("in literal {} (expecting {})", word, QuoteChar(word[i])));
      }
    }
    *out = std::move(v);
    return true;
  }

  // Checks the grammar and keeps the literal as text without converting it, so 1e400 parses here
  // and is refused only when read as a double.
  bool ParseNumber(Value* out) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ >= end_) return Fail("unexpected end of JSON input");
    // A leading zero ends the integer part. In "01" the number is 0 and the '1' is left for the
    // caller, which finds neither a comma, a closing bracket nor the end.
    if (*p_ == '0') {
      ++p_;
    } else if (IsDigit(*p_)) {
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    } else {
      return FailAt("in numeric literal");
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (!IsDigit(*p_)) return FailAt("after decimal point in numeric literal");
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (!IsDigit(*p_)) return FailAt("in exponent of numeric literal");
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    *out = Value(NumberText{std::string(start, p_)});
    return true;
  }

  // Reads four hex digits after "\u"; -1 on error (already reported).
  int ReadHex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ >= end_) {
        Fail("unexpected end of JSON input");
        return -1;
      }
      int h = HexVal(*p_);
      if (h < 0) {
        FailAt("in \\u hexadecimal character escape");
        return -1;
      }
      // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 233.
      v = v * 16 + h;
    }
    return v;
  }

  // Decodes the string into `out`, replacing what it held, and leaves p_ past the closing quote.
  // The first stretch of plain bytes is copied in one go; the loop is entered only when something
  // other than the closing quote ended that stretch.
  bool ParseString(std::string* out) {
    ++p_;  // opening quote
    const char* run = p_;
    // Fast path: no escapes and plain ASCII up to the closing quote.
    while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ < end_ && *p_ == '"') {
      out->assign(run, p_);
      ++p_;
      return true;
    }
    // Keeps the plain bytes already scanned, so the loop resumes at the stopping byte instead of
    // starting over.
    out->assign(run, p_);
    while (true) {
      run = p_;
      while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      out->append(run, p_);
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // A raw line feed or tab inside a string is refused; it has to be written as an escape.
      if (c < 0x20) return FailAt("in string literal");
      if (c >= 0x80) {
        uint32_t cp = 0;
        const int n = detail::DecodeUtf8(reinterpret_cast<const unsigned char*>(p_),
                                         reinterpret_cast<const unsigned char*>(end_), &cp);
        // Only one byte is skipped for each replacement character, so decoding tries again at the
        // very next byte and valid text after a bad byte is kept.
        if (n == 0) {
          out->append("\xEF\xBF\xBD", 3);
          ++p_;
        } else {
          // A valid sequence is copied as its original bytes; the decoded code point is not
          // needed.
          out->append(p_, n);
          p_ += n;
        }
        continue;
      }
      // Backslash.
      ++p_;
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      switch (*p_) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          ++p_;
          int u = ReadHex4();
          if (u < 0) return false;
          uint32_t cp = static_cast<uint32_t>(u);
          // Code points above U+FFFF are written as two escapes, a high surrogate (D800 to DBFF)
          // followed by a low one (DC00 to DFFF).
          if (cp >= 0xD800 && cp < 0xDC00) {
            // A high surrogate counts only together with a low one.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const char* save = p_;
              p_ += 2;
              int lo = ReadHex4();
              if (lo < 0) return false;
              if (lo >= 0xDC00 && lo < 0xE000) {
                // Each half supplies ten bits. For D83D DE00: 0x3D shifted left by 10 is 0xF400,
                // the low half adds 0x200, and with 0x10000 the result is U+1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
              } else {
                cp = 0xFFFD;
                p_ = save;  // the second escape stands on its own
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          detail::AppendUtf8(out, cp);
          // ReadHex4 has already moved past the last digit, so the shared step below the switch
          // would swallow the next character.
          continue;  // p_ is already past the escape
        }
        default:
          return FailAt("in string escape code");
      }
      // Steps over the letter of a two-character escape.
      ++p_;
    }
  }

  // Elements and members are collected on the parser's scratch stacks and
  // moved into an exactly sized container at the closing bracket, which spares
  // the growth steps of building each container in place.
  bool ParseArray(Value* out, int depth) {
    // Checked before descending, which bounds the recursion on the call stack. p_ is still on the
    // bracket, so the error's offset points at the container that went too deep.
    if (depth > max_depth_) return Fail("exceeded max depth");
    ++p_;
    SkipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      *out = Value(Array{});
      return true;
    }
    // Nested arrays share values_, and entries below `base` belong to the enclosing ones. In
    // [1,[2,3]] the inner array starts at base 1, pushes 2 and 3, moves both out and shrinks the
    // stack to one entry before the outer array pushes the result.
    const size_t base = values_.size();
    while (true) {
      SkipSpace();
      Value v;
      if (!ParseValue(&v, depth)) return false;
      values_.push_back(std::move(v));
      SkipSpace();
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        // Built from the index only now, because pushes by this array or a nested one may have
        // reallocated the vector and invalidated an earlier iterator.
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(base);
        *out = Value(Array(std::make_move_iterator(first), std::make_move_iterator(values_.end())));
        // Drops the moved-from entries so that the enclosing array finds only its own; the vector
        // keeps its capacity for later arrays.
        values_.erase(first, values_.end());
        return true;
      }
      return FailAt("after array element");
    }
  }

  bool ParseObject(Value* out, int depth) {
    if (depth > max_depth_) return Fail("exceeded max depth");
    ++p_;
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      *out = Value(Object{});
      return true;
    }
    // Works as in ParseArray, on a stack of its own, with `base` marking where this object's
    // members begin.
    const size_t base = members_.size();
    while (true) {
      SkipSpace();
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (*p_ != '"') return FailAt("looking for beginning of object key string");
      Member m;
      if (!ParseString(&m.key)) return false;
      SkipSpace();
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (*p_ != ':') return FailAt("after object key");
      ++p_;
      SkipSpace();
      if (!ParseValue(&m.value, depth)) return false;
      // Keys are not compared with earlier ones, so duplicates stay in input order.
      members_.push_back(std::move(m));
      SkipSpace();
      if (p_ >= end_) return Fail("unexpected end of JSON input");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
        *out = Value(Object(std::make_move_iterator(first), std::make_move_iterator(members_.end())));
        members_.erase(first, members_.end());
        return true;
      }
      return FailAt("after object key:value pair");
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
  bool first_value_;
  // Empty until the first failure; Run and RawItems return it when a Parse step gives false.
  Error err_;
  // Unfinished containers of all nesting levels, innermost on top. A failure may leave entries
  // behind, which go away with the parser.
  std::vector<Value> values_;
  std::vector<Member> members_;
};

}  // namespace

// Strings and number literals are copied into the Value, so `text` need not outlive the call.
Result<Value> Parse(std::string_view text, const ParseOptions& opts) { return Parser(text, opts).Run(); }

// Keys come back decoded while values stay as written. The default options apply, so anything but
// white space after the object is refused.
Result<std::vector<RawMember>> RawMembers(std::string_view text) {
  std::vector<RawMember> out;
  if (Error err = Parser(text, {}).RawItems('{', &out, nullptr)) return err;
  return out;
}

// The views point into `text`, which must outlive them.
Result<std::vector<std::string_view>> RawElements(std::string_view text) {
  std::vector<std::string_view> out;
  if (Error err = Parser(text, {}).RawItems('[', nullptr, &out)) return err;
  return out;
}

// Follows the same grammar as ParseNumber, so a change to one must be made in the other. Unlike
// the parser it has no caller to judge the rest.
bool IsNumberLiteral(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (IsDigit(s[i])) {
    while (i < n && IsDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  // Leftover characters make it false: "01" stops after the zero and "1 " before the space.
  return i == n;
}

}  // namespace daze::json
