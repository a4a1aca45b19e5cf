// Findings as their stored text "kind:minutes:limit": writing, strict parsing
// with 64-bit bounds, and the violation a finding's kind names.
#include "domains/reckoning/worktimelaw/finding.h"

#include <limits>

#include <fmt/format.h>

#include "base/core/text.h"

namespace daze::worktimelaw {

namespace {

// A signed decimal 64-bit integer: an optional sign and at least one digit,
// nothing else; none on overflow.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum value reads too.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (v < (kMin + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (negative) return v;
  if (v == kMin) return std::nullopt;
  return -v;
}

}  // namespace

std::string Finding::String() const { return fmt::format("{}:{}:{}", Kind, Minutes, Limit); }

std::vector<std::string> FindingStrings(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  out.reserve(findings.size());
  for (const Finding& f : findings) out.push_back(f.String());
  return out;
}

std::optional<Finding> ParseFinding(std::string_view text) {
  size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) return std::nullopt;
  auto minutes = ParseInt64(text.substr(first + 1, second - first - 1));
  auto limit = ParseInt64(text.substr(second + 1));
  if (!minutes || !limit) return std::nullopt;
  return Finding{std::string(text.substr(0, first)), *minutes, *limit};
}

std::vector<Finding> ParseFindings(const std::vector<std::string>& texts) {
  std::vector<Finding> out;
  for (const std::string& t : texts) {
    if (auto f = ParseFinding(TrimSpace(t))) out.push_back(std::move(*f));
  }
  return out;
}

Violation KindOf(std::string_view text) {
  std::string_view s = TrimSpace(text);
  return std::string(s.substr(0, s.find(':')));
}

bool IsFlextimeViolation(std::string_view kind) {
  return kind == kGleitzeitrahmen || kind == kGleitzeitrahmenoffen || kind == kGleitzeitnormalarbeitszeit ||
         kind == kGleitzeitwoche || kind == kGleitzeitdurchschnitt;
}

}  // namespace daze::worktimelaw
