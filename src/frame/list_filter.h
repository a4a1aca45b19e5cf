// List filtering: the list reads take an optional shell pattern `fnmatch`,
// matched case-insensitively against the human-facing fields of each item of
// the page the operation returns (ids, URLs, hashes, tokens and audit
// timestamps never take part). The filter stage of the handler chain buffers
// the answer and rewrites the list in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/json/json.h"
#include "net/http/http.h"

namespace daze::frame {

inline constexpr size_t kFnmatchMaxLength = 300;  // characters

// A compiled shell pattern over code points: `*` any run, `?` one character,
// `[...]` a class of characters and ranges (`^` after `[` negates), `\` makes
// the next character literal. Matches a text only as a whole.
class shellPattern {
 public:
  // Fails with "syntax error in pattern": an unclosed class, a class member
  // or range end that is missing or begins with an unescaped "-" or "]", a
  // "\" at the very end, invalid UTF-8 in a class.
  static Result<shellPattern> Compile(std::string_view pattern);
  // Matches the text as it stands.
  bool Match(std::string_view text) const;
  // Matches normalizeFnmatch(text), without building it for ASCII text.
  bool MatchNormalised(std::string_view text) const;

 private:
  template <class Reader>
  bool run(std::string_view s, Reader read) const;
  struct range {
    uint32_t lo, hi;
  };
  struct token {
    enum Kind : uint8_t { kLiteral, kAny, kStar, kClass } kind;
    bool negated = false;
    uint32_t c = 0;           // kLiteral
    uint32_t first = 0, n = 0;  // kClass: ranges_[first, first + n)
  };
  bool matches(const token& t, uint32_t c) const;
  std::vector<token> tokens_;
  std::vector<range> ranges_;
};

// The form in which patterns and text values are compared: lower-cased,
// "[!" as "[^", every "/" as U+E000 (so a slash is a character like any
// other).
std::string normalizeFnmatch(std::string_view s);

// Whether a request path is one of the filtered lists.
bool isFnmatchListPath(std::string_view path);

// Whether one list item matches (through its members, nested objects and
// lists); `pattern` is compiled from the normalised text.
bool fnmatchItem(const json::Value& item, const shellPattern& pattern);
// Keeps the matching items, in their order.
void filterFnmatchItems(json::Array& items, const shellPattern& pattern);

struct filteredBody {
  std::string body;  // only when changed
  bool changed = false;
};
// A page object's "items" (and its "total"), or a bare array, filtered and
// encoded compactly with sorted members; anything else stays as it is.
Result<filteredBody> filterFnmatchJSON(std::string_view body, const shellPattern& pattern);

// Stage 6 of the handler chain: a GET of a list path with a non-empty
// `fnmatch` runs with a buffered writer and answers the filtered page.
http::Handler fnmatchListMiddleware(http::Handler next);

}  // namespace daze::frame
