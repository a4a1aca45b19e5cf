// Encoders and decoders of text, integers, booleans, timestamps, dates, bytea, floats
// and text arrays in PostgreSQL's text forms, with scan errors naming the column.
#include "data/dbx/codec.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace daze::dbx {

namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::sys_days;

// Converts between C++ values and PostgreSQL's text forms. Encoders wrap a value's text in a
// Param, and an empty optional becomes the NULL built here. Decoders check a column for NULL,
// parse its text and turn a parser's refusal into an error naming the column. The optional
// overloads go through DecNullable, which settles NULL itself and leaves the rest to the plain
// overload. ParseDay and Digits move a shared cursor through the text, and the parsers built on
// them accept a value only when nothing is left over.
Param Null() { return Param{{}, true, false}; }

Error NullError(const Rows& r, int col, const char* type) {
  return Errorf("scan error on column index {}, name {}: converting NULL to {} is unsupported", col,
                Quote(r.ColumnName(col)), type);
}

Error ParseError(const Rows& r, int col, const char* type) {
  return Errorf("scan error on column index {}, name {}: cannot parse {} as {}", col, Quote(r.ColumnName(col)),
                Quote(r.Value(col)), type);
}

template <class T>
bool ParseInt(std::string_view s, T* out) {
  // from_chars skips no spaces and takes no plus sign. A number too large for T comes back as an
  // error in ec, and the end check refuses trailing text such as "42x".
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Reads n digits at s[*i].
bool Digits(std::string_view s, size_t* i, size_t n, int* out) {
  if (*i + n > s.size()) return false;
  // The value is built in a local, so a failed call leaves both the cursor and out as they were.
  int v = 0;
  for (size_t k = 0; k < n; k++) {
    char c = s[*i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *i += n;
  *out = v;
  return true;
}

// "YYYY-MM-DD" (four or more year digits, years 1 to 32767) at the start of
// s. PostgreSQL writes years before 1 with " BC" behind the day, which
// callers see as trailing text.
bool ParseDay(std::string_view s, size_t* i, sys_days* out) {
  size_t start = *i;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9') (*i)++;
  int y = 0;
  // ParseInt also fails when the year digits overflow an int, so a long run of digits is refused
  // here.
  if (*i - start < 4 || !ParseInt(s.substr(start, *i - start), &y)) return false;
  // std::chrono::year keeps only a short: check before it could wrap.
  if (y < 1 || y > static_cast<int>(std::chrono::year::max())) return false;
  int m = 0, d = 0;
  // The cursor moves past the separator even when it is the wrong one, so after a false result the
  // position means nothing and the caller has to give up.
  if (*i >= s.size() || s[(*i)++] != '-' || !Digits(s, i, 2, &m)) return false;
  if (*i >= s.size() || s[(*i)++] != '-' || !Digits(s, i, 2, &d)) return false;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Two digits can still name no real day: 2023-02-29 and month 13 are refused here, before the
  // conversion to sys_days.
  if (!ymd.ok()) return false;
  *out = sys_days(ymd);
  return true;
}

// Decodes into a local first, so on an error the caller's optional keeps its former value; NULL
// empties it.
template <class T, class F>
Error DecNullable(const Rows& r, int col, std::optional<T>* out, F dec) {
  if (r.IsNull(col)) {
    out->reset();
    return Error();
  }
  T v{};
  if (Error e = dec(r, col, &v)) return e;
  *out = std::move(v);
  return Error();
}

}  // namespace

std::string FormatTimestamp(SysTime t) {
  // Both floors round towards the past, which keeps the time of day from going negative before
  // 1970: one microsecond before the epoch gives day 1969-12-31 and 23:59:59.999999. Anything
  // finer than a microsecond, the resolution of PostgreSQL timestamps, is dropped.
  auto us = std::chrono::floor<microseconds>(t);
  auto day = std::chrono::floor<days>(us);
  auto rest = us - day;
  auto h = std::chrono::duration_cast<std::chrono::hours>(rest);
  rest -= h;
  auto m = std::chrono::duration_cast<std::chrono::minutes>(rest);
  rest -= m;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(rest);
  rest -= s;
  return fmt::format("{} {:02d}:{:02d}:{:02d}.{:06d}+00", FormatDate(day), h.count(), m.count(), s.count(),
                     rest.count());
}

std::optional<SysTime> ParseTimestamp(std::string_view s) {
  size_t i = 0;
  sys_days day;
  if (!ParseDay(s, &i, &day)) return std::nullopt;
  if (i >= s.size() || (s[i] != ' ' && s[i] != 'T')) return std::nullopt;
  i++;
  int h = 0, m = 0, sec = 0;
  // The order within this condition matters: each length check stands before the s[i++] it guards.
  if (!Digits(s, &i, 2, &h) || i >= s.size() || s[i++] != ':' || !Digits(s, &i, 2, &m) || i >= s.size() ||
      s[i++] != ':' || !Digits(s, &i, 2, &sec)) {
    return std::nullopt;
  }
  int64_t frac_ns = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    // The first digit counts tenths of a second in nanoseconds, so ".25" adds 200,000,000 and
    // 50,000,000. After nine digits scale is 0, and a longer fraction is refused below.
    int64_t scale = 100000000;
    size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac_ns += (s[i] - '0') * scale;
      scale /= 10;
      i++;
      n++;
    }
    if (n == 0 || n > 9) return std::nullopt;
  }
  int off_sec = 0;
  // Minutes and seconds of the offset are optional, as PostgreSQL writes "+00" as well as
  // "+05:30". Text with neither an offset nor a Z is read as UTC.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i++] == '-' ? -1 : 1;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, &i, 2, &oh)) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      i++;
      if (!Digits(s, &i, 2, &om)) return std::nullopt;
      if (i < s.size() && s[i] == ':') {
        i++;
        if (!Digits(s, &i, 2, &os)) return std::nullopt;
      }
    }
    // The sign covers the whole sum: "-03:30" is -(10800 + 1800) = -12600 seconds.
    off_sec = sign * (oh * 3600 + om * 60 + os);
  } else if (i < s.size() && s[i] == 'Z') {
    i++;
  }
  // A second of 60 is let through and carries over in the sum below, so 23:59:60 counts as 86400
  // seconds into the day.
  if (i != s.size() || h > 23 || m > 59 || sec > 60) return std::nullopt;
  // Local time less its offset is UTC: 12:00 at +05:30 becomes 06:30.
  return InstantOf(day, std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec) +
                            std::chrono::nanoseconds(frac_ns) - std::chrono::seconds(off_sec));
}

std::optional<Date> ParseDateText(std::string_view s) {
  size_t i = 0;
  sys_days day;
  // Trailing text is refused, which keeps "0044-03-15 BC" from being read as a day in the year 44.
  if (!ParseDay(s, &i, &day) || i != s.size()) return std::nullopt;
  return day;
}

// Quotes every element, so that an empty string, a comma, a brace or the word NULL inside one
// stays plain text; only quotes and backslashes then need escaping. An empty list gives "{}".
std::string FormatTextArray(const std::vector<std::string>& v) {
  std::string out = "{";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out.push_back(',');
    out.push_back('"');
    for (char c : v[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

std::optional<std::vector<std::string>> ParseTextArray(std::string_view s) {
  // An optional dimension prefix ("[0:1]={...}") is skipped.
  if (!s.empty() && s[0] == '[') {
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    s = s.substr(eq + 1);
  }
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return std::nullopt;
  std::vector<std::string> out;
  // end is the index of the closing brace, and the scans below stop there rather than at the end
  // of the string.
  size_t i = 1, end = s.size() - 1;
  if (i == end) return out;
  for (;;) {
    std::string el;
    if (i < end && s[i] == '"') {
      i++;
      for (;;) {
        // Reaching the closing brace's index inside quotes means that the closing quote is
        // missing.
        if (i >= end) return std::nullopt;
        char c = s[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i >= end) return std::nullopt;
          // The character behind a backslash is taken literally, so an escaped quote does not end
          // the element; this undoes what FormatTextArray writes.
          c = s[i++];
        }
        el.push_back(c);
      }
    } else {
      // Remembers a backslash in a bare element, since an escaped spelling of NULL is text and not
      // the null marker.
      bool escaped = false;
      while (i < end && s[i] != ',') {
        char c = s[i++];
        if (c == '{' || c == '"') return std::nullopt;  // nested or malformed
        if (c == '\\') {
          if (i >= end) return std::nullopt;
          c = s[i++];
          escaped = true;
        }
        el.push_back(c);
      }
      if (!escaped && el == "NULL") return std::nullopt;  // a NULL element has no place in a list of texts
    }
    out.push_back(std::move(el));
    if (i == end) break;
    // Matters after a quoted element, where only a comma may follow: {"a"b} is refused.
    if (s[i] != ',') return std::nullopt;
    i++;
  }
  return out;
}

// Encoders.

Param EncText(const std::string& v) { return Param{v}; }
Param EncText(const std::optional<std::string>& v) { return v ? EncText(*v) : Null(); }
Param EncInt64(int64_t v) { return Param{std::to_string(v)}; }
Param EncInt64(const std::optional<int64_t>& v) { return v ? EncInt64(*v) : Null(); }
Param EncInt32(int32_t v) { return Param{std::to_string(v)}; }
Param EncInt32(const std::optional<int32_t>& v) { return v ? EncInt32(*v) : Null(); }
Param EncBool(bool v) { return Param{v ? "true" : "false"}; }
Param EncBool(const std::optional<bool>& v) { return v ? EncBool(*v) : Null(); }
Param EncTimestamp(SysTime v) { return Param{FormatTimestamp(v)}; }
Param EncTimestamp(const std::optional<SysTime>& v) { return v ? EncTimestamp(*v) : Null(); }
Param EncDate(Date v) { return Param{FormatDate(v)}; }
Param EncDate(const std::optional<Date>& v) { return v ? EncDate(*v) : Null(); }
// The bytes go out as they are, with the third field of Param set, which no other encoder here
// does. DecBytea, by contrast, expects hexadecimal text.
Param EncBytea(const std::string& v) { return Param{v, false, true}; }
Param EncBytea(const std::optional<std::string>& v) { return v ? EncBytea(*v) : Null(); }
Param EncFloat8(double v) {
  if (std::isnan(v)) return Param{"NaN"};
  if (std::isinf(v)) return Param{v > 0 ? "Infinity" : "-Infinity"};
  // Gives the shortest digits that read back as the same double, so 0.1 is sent as 0.1.
  return Param{fmt::format("{}", v)};
}
Param EncFloat8(const std::optional<double>& v) { return v ? EncFloat8(*v) : Null(); }
Param EncTextArray(const std::vector<std::string>& v) { return Param{FormatTextArray(v)}; }
Param EncAny(const std::optional<std::string>& v) { return EncText(v); }

// Decoders.

Error DecText(const Rows& r, int col, std::string* out) {
  if (r.IsNull(col)) return NullError(r, col, "string");
  *out = std::string(r.Value(col));
  return Error();
}
Error DecText(const Rows& r, int col, std::optional<std::string>* out) {
  // The lambda passes a plain std::string pointer, which selects the overload above and not this
  // one again. The other optional decoders rely on the same choice.
  return DecNullable<std::string>(r, col, out, [](const Rows& r, int c, std::string* v) { return DecText(r, c, v); });
}

Error DecInt64(const Rows& r, int col, int64_t* out) {
  if (r.IsNull(col)) return NullError(r, col, "int64");
  if (!ParseInt(r.Value(col), out)) return ParseError(r, col, "int64");
  return Error();
}
Error DecInt64(const Rows& r, int col, std::optional<int64_t>* out) {
  return DecNullable<int64_t>(r, col, out, [](const Rows& r, int c, int64_t* v) { return DecInt64(r, c, v); });
}

Error DecInt32(const Rows& r, int col, int32_t* out) {
  if (r.IsNull(col)) return NullError(r, col, "int32");
  // The range is that of int32_t: 2147483648 is an error here, not a wrapped value.
  if (!ParseInt(r.Value(col), out)) return ParseError(r, col, "int32");
  return Error();
}
Error DecInt32(const Rows& r, int col, std::optional<int32_t>* out) {
  return DecNullable<int32_t>(r, col, out, [](const Rows& r, int c, int32_t* v) { return DecInt32(r, c, v); });
}

Error DecBool(const Rows& r, int col, bool* out) {
  if (r.IsNull(col)) return NullError(r, col, "bool");
  std::string_view v = r.Value(col);
  // PostgreSQL sends a boolean column as t or f, while a boolean cast to text reads true or false.
  if (v == "t" || v == "true") {
    *out = true;
  } else if (v == "f" || v == "false") {
    *out = false;
  } else {
    return ParseError(r, col, "bool");
  }
  return Error();
}
Error DecBool(const Rows& r, int col, std::optional<bool>* out) {
  return DecNullable<bool>(r, col, out, [](const Rows& r, int c, bool* v) { return DecBool(r, c, v); });
}

Error DecTimestamp(const Rows& r, int col, SysTime* out) {
  if (r.IsNull(col)) return NullError(r, col, "timestamp");
  auto t = ParseTimestamp(r.Value(col));
  if (!t) return ParseError(r, col, "timestamptz");
  *out = *t;
  return Error();
}
Error DecTimestamp(const Rows& r, int col, std::optional<SysTime>* out) {
  return DecNullable<SysTime>(r, col, out, [](const Rows& r, int c, SysTime* v) { return DecTimestamp(r, c, v); });
}

Error DecDate(const Rows& r, int col, Date* out) {
  if (r.IsNull(col)) return NullError(r, col, "date");
  auto t = ParseDateText(r.Value(col));
  if (!t) return ParseError(r, col, "date");
  *out = *t;
  return Error();
}
Error DecDate(const Rows& r, int col, std::optional<Date>* out) {
  return DecNullable<Date>(r, col, out, [](const Rows& r, int c, Date* v) { return DecDate(r, c, v); });
}

Error DecBytea(const Rows& r, int col, std::string* out) {
  if (r.IsNull(col)) return NullError(r, col, "bytes");
  std::string_view v = r.Value(col);
  // Only the hex form is accepted, a \x followed by pairs of digits; "\x" alone is an empty value.
  // The even length also keeps v[i + 1] below within the text.
  if (v.size() < 2 || v[0] != '\\' || v[1] != 'x' || v.size() % 2 != 0) return ParseError(r, col, "bytea");
  out->clear();
  out->reserve((v.size() - 2) / 2);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 2; i < v.size(); i += 2) {
    int hi = hex(v[i]), lo = hex(v[i + 1]);
    // out may already hold the bytes before the bad digit, so its content counts only when no
    // error is returned.
    if (hi < 0 || lo < 0) return ParseError(r, col, "bytea");
    // Two digits make one byte: "4f" is 4 * 16 + 15 = 79.
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return Error();
}
Error DecBytea(const Rows& r, int col, std::optional<std::string>* out) {
  return DecNullable<std::string>(r, col, out, [](const Rows& r, int c, std::string* v) { return DecBytea(r, c, v); });
}

Error DecFloat8(const Rows& r, int col, double* out) {
  if (r.IsNull(col)) return NullError(r, col, "float8");
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string v(r.Value(col));
  if (v == "NaN") {
    *out = std::nan("");
    return Error();
  }
  if (v == "Infinity" || v == "-Infinity") {
    *out = v[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return Error();
  }
  char* end = nullptr;
  *out = std::strtod(v.c_str(), &end);
  // Empty text needs its own test: strtod consumes nothing there, and end would equal the end of
  // the string as if all had been read.
  if (v.empty() || end != v.c_str() + v.size()) return ParseError(r, col, "float8");
  return Error();
}
Error DecFloat8(const Rows& r, int col, std::optional<double>* out) {
  return DecNullable<double>(r, col, out, [](const Rows& r, int c, double* v) { return DecFloat8(r, c, v); });
}

Error DecTextArray(const Rows& r, int col, std::vector<std::string>* out) {
  // Unlike the other plain decoders, this one takes NULL as an empty list, so a caller cannot tell
  // it from "{}".
  if (r.IsNull(col)) {
    out->clear();
    return Error();
  }
  auto v = ParseTextArray(r.Value(col));
  if (!v) return ParseError(r, col, "text[]");
  *out = std::move(*v);
  return Error();
}

}  // namespace daze::dbx
