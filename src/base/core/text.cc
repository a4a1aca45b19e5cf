// UTF-8 checks, quoting, durations, RFC 3339 instants and dates, the process clock
// with its test override, and ASCII trimming and case folding.
#include "base/core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace daze {

// Checks and quotes UTF-8 and converts durations, dates and instants to and from text. DecodeRune
// underlies the validity check and Quote: it needs i < s.size() and returns the length of the
// sequence at i, or 0 when it is malformed, leaving the caller to decide how to go on. The
// duration formatter fills its buffer from the end backwards, while the parsers return nullopt for
// input they refuse. ParseRFC3339 builds on ParseDate and leaves the range check of the instant to
// InstantOf.
size_t DecodeRune(std::string_view s, size_t i, uint32_t* r) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  size_t n;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, *r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, *r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, *r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, and the loop below must not read past
  // it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    *r = (*r << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above U+10FFFF. The bytes C0 AF, for example,
  // decode to 0x2F, which is below the two-byte minimum of 0x80.
  if (*r < min || *r > 0x10FFFF || (*r >= 0xD800 && *r <= 0xDFFF)) return 0;
  return n;
}

bool ValidUtf8(std::string_view s) { return InvalidUtf8At(s) == std::string_view::npos; }

size_t InvalidUtf8At(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII bytes are stepped over without a call to DecodeRune.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t r;
    const size_t n = DecodeRune(s, i, &r);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

namespace {

// Decides which code points Quote copies as they are; those refused here are written as escapes.
bool Printable(uint32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  switch (r) {
    case 0xAD: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF: case 0xFFF9: case 0xFFFA: case 0xFFFB:
      return false;
    default:
      break;
  }
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  // The mask ignores the plane and the lowest bit, so it catches U+FFFE and U+FFFF and the same
  // pair in higher planes, such as U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;        // non-characters
  return true;
}

// Writes the highest digit first and pads with zeros: 7 in two digits gives 07.
void AppendHex(std::string* out, uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out->push_back(hex[(v >> (i * 4)) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    // Escapes one malformed byte and resumes at the next, so a valid character after it is still
    // read whole.
    if (n == 0) {
      out += "\\x";
      AppendHex(&out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (Printable(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          out += "\\x";
          AppendHex(&out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          AppendHex(&out, r, 4);
        } else {
          out += "\\U";
          AppendHex(&out, r, 8);
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

namespace {

// Writes the fraction of v/10^prec with trailing zeros dropped into the
// buffer ending at w; returns new w and v/10^prec.
int FmtFrac(char* buf, int w, uint64_t v, int prec, uint64_t* nv) {
  // Digits come from the right, and print turns on at the first that is not zero. For v = 1500 and
  // prec = 3 the two zeros are skipped, ".5" is written and 1 is left for the whole part.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) {
      --w;
      buf[w] = static_cast<char>('0' + digit);
    }
    v /= 10;
  }
  if (print) {
    --w;
    buf[w] = '.';
  }
  *nv = v;
  return w;
}

int FmtInt(char* buf, int w, uint64_t v) {
  // Zero needs its own branch, as the loop would write nothing for it.
  if (v == 0) {
    --w;
    buf[w] = '0';
  } else {
    while (v > 0) {
      --w;
      buf[w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  }
  return w;
}

}  // namespace

// Writes right to left, unit before number. Below one second it picks a single unit, so 1500 ns
// gives "1.5µs"; from there on it uses hours, minutes and seconds, so 5400 s gives "1h30m0s". Even
// the longest result, 25 characters, fits the buffer.
std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  int w = sizeof(buf);
  int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  bool neg = n < 0;
  // Negated as unsigned, because the magnitude of the smallest int64 does not fit in a signed one.
  if (neg) u = -u;
  if (u < 1000000000ULL) {
    int prec = 0;
    --w;
    buf[w] = 's';
    --w;
    if (u == 0) {
      return "0s";
    } else if (u < 1000ULL) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // "µ" is two bytes in UTF-8.
      --w;
      buf[w] = static_cast<char>(0xC2);
      buf[w + 1] = static_cast<char>(0xB5);
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec, &u);
    w = FmtInt(buf, w, u);
  } else {
    --w;
    buf[w] = 's';
    // Leaves the whole seconds in u, which the divisions below split into minutes and hours.
    w = FmtFrac(buf, w, u, 9, &u);
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      --w;
      buf[w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        --w;
        buf[w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) {
    --w;
    buf[w] = '-';
  }
  return std::string(buf + w, sizeof(buf) - w);
}

// Uses seconds as the only unit, unlike FormatDuration: 90 s stays "90s".
std::string FormatSeconds(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  const uint64_t u = n < 0 ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out = n < 0 ? "-" : "";
  out += std::to_string(u / 1000000000ULL);
  std::string frac = std::to_string(u % 1000000000ULL);
  // Restores the leading zeros to_string drops. For 1.5 ms, 1500000 becomes 001500000, and
  // trimming the end leaves "0.0015s".
  frac.insert(0, 9 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return out + "s";
}

// Takes one sign at the front, then number and unit pairs that are added up, in any order: "1h30m"
// is 5400 s. Only a plain "0" may lack a unit.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    if (i == 0) return std::nullopt;
    std::string num(s.substr(0, i));
    if (num == "." ) return std::nullopt;
    s.remove_prefix(i);
    // The unit is everything up to the next digit or dot, so a blank or a second sign becomes part
    // of it and is refused below.
    size_t j = 0;
    while (j < s.size() && !((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
    std::string_view unit = s.substr(0, j);
    s.remove_prefix(j);
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3;
    else if (unit == "ms") mult = 1e6;
    else if (unit == "s") mult = 1e9;
    else if (unit == "m") mult = 60e9;
    else if (unit == "h") mult = 3600e9;
    else return std::nullopt;
    char* end = nullptr;
    long double v = std::strtold(num.c_str(), &end);
    // A number such as "1.2.3" passes the scan above, but strtold stops at its second dot.
    if (end != num.c_str() + num.size()) return std::nullopt;
    total += v * mult;
  }
  // The bound lies just under the int64 maximum, about 9.22e18, so the cast below cannot overflow.
  if (total > 9.2e18L) return std::nullopt;
  // Rounds the magnitude and applies the sign afterwards: "-1.5ns" gives -2 ns.
  auto ns = static_cast<int64_t>(total + 0.5L);
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

namespace {

// Writes "YYYY-MM-DDTHH:MM:SS" of t to buf (room for 40 bytes and more);
// its length. The fraction of the second goes to *frac_ns.
size_t FormatBase(SysTime t, int64_t* frac_ns, char* buf, size_t cap) {
  using namespace std::chrono;
  // In whole seconds first: the start of the first day (or second) of the
  // range lies before what nanoseconds can count.
  int64_t ns = t.time_since_epoch().count();
  int64_t whole = ns / 1000000000, frac = ns % 1000000000;
  // Division truncates towards zero, so an instant before 1970 is moved down to the second it lies
  // in: -1 ns becomes second -1 with a fraction of 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --whole;
  }
  sys_seconds at{seconds(whole)};
  auto day = floor<days>(at);
  year_month_day ymd{day};
  *frac_ns = frac;
  int64_t s = (at - day).count();
  int n = std::snprintf(buf, cap, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                        static_cast<long long>(s % 60));
  // snprintf reports the length it wanted, so the result is clamped to what the buffer holds.
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), cap - 1);
}

}  // namespace

// Both build the text in a buffer and make one string of it.
std::string FormatRFC3339(SysTime t) {
  int64_t frac;
  char buf[48];
  // Passing 40 of the 48 bytes keeps room for the Z. The fraction is cut off, not rounded.
  size_t n = FormatBase(t, &frac, buf, 40);
  buf[n++] = 'Z';
  return std::string(buf, n);
}

std::string FormatRFC3339Nano(SysTime t) {
  int64_t frac;
  char buf[64];
  size_t n = FormatBase(t, &frac, buf, 40);
  if (frac > 0) {
    buf[n++] = '.';
    // Stops once nothing is left, which drops trailing zeros: 5000000 ns prints as ".005".
    for (int64_t div = 100000000; div > 0 && frac > 0; div /= 10) {
      buf[n++] = static_cast<char>('0' + frac / div);
      frac %= div;
    }
  }
  buf[n++] = 'Z';
  return std::string(buf, n);
}

namespace {

// Reads exactly n digits, with no sign or blank allowed. On failure *out is left untouched.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<std::chrono::year_month_day> ParseDate(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!Digits(s, 0, 4, &y) || !Digits(s, 5, 2, &m) || !Digits(s, 8, 2, &d)) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  // ok() refuses days the calendar lacks, such as 2023-02-29, and the bounds refuse year 0000.
  if (!ymd.ok() || ymd < kFirstDate || ymd > kLastDate) return std::nullopt;
  return ymd;
}

std::string FormatDate(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<SysTime> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  // The shortest form is 19 characters of date and time plus a Z, so the fixed positions read
  // below all exist.
  if (s.size() < 20) return std::nullopt;
  auto date = ParseDate(s.substr(0, 10));
  if (!date || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return std::nullopt;
  int hh, mm, ss;
  if (!Digits(s, 11, 2, &hh) || !Digits(s, 14, 2, &mm) || !Digits(s, 17, 2, &ss)) return std::nullopt;
  // A leap second, written as 60, is refused.
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Each digit is worth a tenth of the one before, so ".5" adds 500000000 ns. A tenth digit is
      // refused, not dropped.
      if (i - start < 9) {
        frac += (s[i] - '0') * scale;
        scale /= 10;
      } else {
        return std::nullopt;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    // The length is tested first, which keeps s[i + 3] inside the text.
    if (i + 6 != s.size() || s[i + 3] != ':' || !Digits(s, i + 1, 2, &oh) || !Digits(s, i + 4, 2, &om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC, which may cross midnight: 00:30 at +02:00 lies 90
  // minutes before the day starts, at 22:30 of the day before.
  return InstantOf(sys_days(*date), hours(hh) + minutes(mm) + seconds(ss) + nanoseconds(frac) - minutes(offset_min));
}

// The result points into the caller's bytes and must not outlive them.
std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes outside A to Z pass unchanged, so UTF-8 text stays valid.
std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Letters beyond ASCII must match byte for byte: "É" and "é" differ.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); i++) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace daze
