// Integer and boolean value words: whole and leading integers without overflow,
// and the yes/no words.
#include "config/conf/values.h"

#include <limits>

#include "base/core/text.h"

namespace daze::conf {

namespace {

// Length of the integer at the start of s, 0 when there is none or it
// overflows.
size_t LeadingInt(std::string_view s, int64_t* out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t digits = i;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    auto d = static_cast<uint64_t>(s[i] - '0');
    if (v > (limit - d) / 10) return 0;
    v = v * 10 + d;
  }
  if (i == digits) return 0;
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return i;
}

}  // namespace

bool ParseFlagInt(std::string_view s, int64_t* out) {
  int64_t v;
  if (s.empty() || LeadingInt(s, &v) != s.size()) return false;
  *out = v;
  return true;
}

bool ParseLeadingInt(std::string_view s, int64_t* out) { return LeadingInt(TrimSpace(s), out) != 0; }

bool ParseWordBool(std::string_view s, bool* out) {
  std::string w = ToLowerASCII(TrimSpace(s));
  if (w == "1" || w == "true" || w == "yes" || w == "on") return *out = true, true;
  if (w == "0" || w == "false" || w == "no" || w == "off") return *out = false, true;
  return false;
}

}  // namespace daze::conf
