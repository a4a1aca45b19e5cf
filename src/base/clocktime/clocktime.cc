// Reading a clock time into minutes since midnight (seconds and a fraction allowed,
// then dropped), the span between two across midnight, and the "HH:MM" form.
#include "base/clocktime/clocktime.h"

#include <fmt/format.h>

#include "base/core/text.h"

namespace daze::clocktime {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly two digits at s[i] with a value up to max.
bool TwoDigits(std::string_view s, size_t i, int max, int* out) {
  if (i + 2 > s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return false;
  *out = (s[i] - '0') * 10 + (s[i + 1] - '0');
  return *out <= max;
}

}  // namespace

std::optional<int64_t> Minutes(std::string_view text) {
  std::string_view s = TrimSpace(text);
  // Hours: one or two digits, then the colon.
  size_t i = 0;
  int hours = 0;
  while (i < s.size() && i < 2 && IsDigit(s[i])) hours = hours * 10 + (s[i++] - '0');
  if (i == 0 || i >= s.size() || s[i] != ':' || hours > 23) return std::nullopt;
  int minutes = 0;
  if (!TwoDigits(s, i + 1, 59, &minutes)) return std::nullopt;
  i += 3;
  if (i < s.size()) {
    int seconds = 0;
    if (s[i] != ':' || !TwoDigits(s, i + 1, 59, &seconds)) return std::nullopt;
    i += 3;
    if (i < s.size()) {
      // A fraction of a second: a period or comma and at least one digit.
      if (s[i] != '.' && s[i] != ',') return std::nullopt;
      size_t digits = ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      if (i == digits || i != s.size()) return std::nullopt;
    }
  }
  return int64_t{hours} * 60 + minutes;
}

std::optional<int64_t> Span(std::string_view start, std::string_view end) {
  auto from = Minutes(start);
  auto to = Minutes(end);
  if (!from || !to) return std::nullopt;
  if (*to > *from) return *to - *from;
  return *to + 1440 - *from;
}

std::string String(int64_t minutes) {
  // Statements print every span: the common case without formatting.
  if (minutes >= 0 && minutes < 100 * 60) {
    const int64_t h = minutes / 60, m = minutes % 60;
    const char buf[5] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                         static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10)};
    return std::string(buf, sizeof buf);
  }
  return fmt::format("{:02d}:{:02d}", minutes / 60, minutes % 60);
}

}  // namespace daze::clocktime
