// Bounded texts for the model.
#include <string>
#include <string_view>

#include "base/core/text.h"
#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {

std::string Cut(std::string_view text, size_t n) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size()) {
    if (count == n) return std::string(text.substr(0, i)) + "...";
    uint32_t r = 0;
    size_t len = DecodeRune(text, i, &r);
    i += len == 0 ? 1 : len;  // a stray byte counts as one
    ++count;
  }
  return std::string(text);
}

std::string OneLine(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (size_t brk = s.find_first_of("\r\n"); brk != std::string_view::npos) s = TrimSpace(s.substr(0, brk));
  return Cut(s, kSummaryChars);
}

}  // namespace daze::importagent
