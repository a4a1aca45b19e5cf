// The JSON writer: string escaping with a fast path over plain bytes, the shortest
// form of doubles, the writer's calls, and the encoding of a whole value.
#include "base/json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/json/utf8.h"

namespace daze::json {
namespace {

// 0: copied as is; 1: needs a look (escape, or the start of a multi-byte
// sequence that must be validated).
constexpr auto kNeedsLook = [] {
  // Built at compile time and indexed by byte value. 0x7F keeps its 0, so that control character
  // is written unescaped.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

inline void AppendEscape(std::string* out, unsigned char c) {
  switch (c) {
    case '"': out->append("\\\"", 2); return;
    case '\\': out->append("\\\\", 2); return;
    case '\b': out->append("\\b", 2); return;
    case '\f': out->append("\\f", 2); return;
    case '\n': out->append("\\n", 2); return;
    case '\r': out->append("\\r", 2); return;
    case '\t': out->append("\\t", 2); return;
    default: {
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out->append(buf, 6);
    }
  }
}

}  // namespace

// Copies the text in runs: `run` marks the first byte not yet written and p moves ahead of it.
// Bytes that may stay are merely passed over; when one must be replaced, the run before it is
// flushed, the replacement appended and `run` set behind it.
void AppendString(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;
  while (p < end) {
    // Fast path over plain bytes, eight at a time.
    while (end - p >= 8 && !(kNeedsLook[p[0]] | kNeedsLook[p[1]] | kNeedsLook[p[2]] | kNeedsLook[p[3]] |
                             kNeedsLook[p[4]] | kNeedsLook[p[5]] | kNeedsLook[p[6]] | kNeedsLook[p[7]])) {
      p += 8;
    }
    // The fast path can stop exactly at the end, where *p must not be read.
    if (p >= end) break;
    const unsigned char c = *p;
    if (!kNeedsLook[c]) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      uint32_t cp = 0;
      const int n = detail::DecodeUtf8(p, end, &cp);
      // Well-formed sequences stay in the run unchanged, apart from the two line separators that
      // are escaped below.
      if (n > 0 && cp != 0x2028 && cp != 0x2029) {
        p += n;
        continue;
      }
      out->append(reinterpret_cast<const char*>(run), p - run);
      if (n == 0) {
        out->append("\\ufffd", 6);
        ++p;
      } else {
        out->append(cp == 0x2028 ? "\\u2028" : "\\u2029", 6);
        p += n;
      }
      run = p;
      continue;
    }
    out->append(reinterpret_cast<const char*>(run), p - run);
    AppendEscape(out, c);
    ++p;
    run = p;
  }
  // Flushes what follows the last escape, or the whole text if nothing was escaped.
  out->append(reinterpret_cast<const char*>(run), end - run);
  out->push_back('"');
}

// Takes the shortest digits and the exponent from to_chars and places the decimal point itself.
// 1234.5 comes back as "1.2345e+03": digits "12345", k = 5, n = 4, so four digits, a point and the
// last digit are written.
bool AppendDouble(std::string* out, double d) {
  if (!std::isfinite(d)) return false;
  if (d == 0) {
    // -0.0 compares equal to 0, so its sign has to be read from the sign bit.
    if (std::signbit(d)) out->append("-0", 2);
    else out->push_back('0');
    return true;
  }
  // Shortest digits from the scientific form: [-]d[.ddd]e(+|-)xx.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  // The shortest round-trip form of a double has at most 17 digits.
  char digits[24];
  int k = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
  const int n = exp10 + 1;  // position of the decimal point relative to the digits

  char o[48];
  int w = 0;
  if (neg) o[w++] = '-';
  // 1e-6 has n = -5 and is written 0.000001, while 1e-7 has n = -6 and gets an exponent. At the
  // other end 1e20 has n = 21 and is written out, and 1e21 has n = 22.
  if (n > -6 && n <= 21) {
    if (n <= 0) {
      o[w++] = '0';
      o[w++] = '.';
      for (int i = 0; i < -n; ++i) o[w++] = '0';
      for (int i = 0; i < k; ++i) o[w++] = digits[i];
    } else if (k <= n) {
      for (int i = 0; i < k; ++i) o[w++] = digits[i];
      // Zeros fill the places up to the decimal point: 1200 has digits "12" and n = 4, so two are
      // added.
      for (int i = k; i < n; ++i) o[w++] = '0';
    } else {
      for (int i = 0; i < n; ++i) o[w++] = digits[i];
      o[w++] = '.';
      for (int i = n; i < k; ++i) o[w++] = digits[i];
    }
  } else {
    o[w++] = digits[0];
    if (k > 1) {
      o[w++] = '.';
      for (int i = 1; i < k; ++i) o[w++] = digits[i];
    }
    o[w++] = 'e';
    const int e = n - 1;
    o[w++] = e < 0 ? '-' : '+';
    // The sign is already written, so the magnitude goes out without padding: 1e-7, not 1e-07.
    auto er = std::to_chars(o + w, o + sizeof o, e < 0 ? -e : e);
    w = static_cast<int>(er.ptr - o);
  }
  out->append(o, w);
  return true;
}

void AppendInt(std::string* out, int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out->append(buf, r.ptr - buf);
}

Writer& Writer::Key(std::string_view k) {
  Sep();
  AppendString(out_, k);
  out_->push_back(':');
  // The value that follows calls Sep too; clearing the flag keeps a comma from landing after the
  // colon.
  comma_ = false;
  return *this;
}

Writer& Writer::Bool(bool b) {
  Sep();
  if (b) out_->append("true", 4);
  else out_->append("false", 5);
  comma_ = true;
  return *this;
}

Writer& Writer::Int(int64_t n) {
  Sep();
  AppendInt(out_, n);
  comma_ = true;
  return *this;
}

// Kept apart from Int because values above the int64_t maximum would come out negative there.
Writer& Writer::Uint(uint64_t n) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_->append(buf, r.ptr - buf);
  comma_ = true;
  return *this;
}

Writer& Writer::Double(double d) {
  Sep();
  if (!AppendDouble(out_, d)) {
    out_->append("null", 4);
    // null keeps the output well-formed and writing goes on; the first error is kept for error().
    if (!err_) err_ = ErrUnsupportedValue;
  }
  comma_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  Sep();
  AppendString(out_, s);
  comma_ = true;
  return *this;
}

Writer& Writer::RawNumber(std::string_view literal) {
  Sep();
  out_->append(literal);
  comma_ = true;
  return *this;
}

// The text takes the place of one value, so it must be exactly one complete value; nothing here
// checks it.
Writer& Writer::Raw(std::string_view json) {
  Sep();
  out_->append(json);
  comma_ = true;
  return *this;
}

Writer& Writer::Strings(const std::vector<std::string>& list) {
  BeginArray();
  for (const auto& s : list) String(s);
  return EndArray();
}

Writer& Writer::Ints(std::span<const int64_t> list) {
  BeginArray();
  for (int64_t n : list) Int(n);
  return EndArray();
}

Writer& Writer::Write(const Value& v) {
  WriteValue(v, 0);
  return *this;
}

namespace {
// Recognises the marker texts Value(double) stores, and empty text. No JSON number starts with 'N'
// or '+', but '-' starts ordinary negatives, so "-Inf" is compared whole.
bool NonFinite(std::string_view t) { return t.empty() || t[0] == 'N' || t[0] == '+' || t == "-Inf"; }
}  // namespace

void Writer::WriteValue(const Value& v, int depth) {
  switch (v.kind()) {
    case Kind::kNull:
      Null();
      return;
    case Kind::kBool:
      Bool(*v.as_bool());
      return;
    case Kind::kNumber: {
      std::string_view t = v.number_text();
      if (NonFinite(t)) {
        Null();
        if (!err_) err_ = ErrUnsupportedValue;
        return;
      }
      // Going through double gives equal numbers one spelling: 1.0 and 1e0 both become 1. A
      // literal with no finite double, such as 1e400, becomes null with an error.
      if (opts_.canonical_numbers) {
        auto d = v.as_double();
        if (d) Double(*d);
        else {
          Null();
          if (!err_) err_ = ErrUnsupportedValue;
        }
        return;
      }
      RawNumber(t);
      return;
    }
    case Kind::kString:
      String(*v.as_string());
      return;
    case Kind::kArray:
      BeginArray();
      for (const Value& e : *v.as_array()) WriteValue(e, depth + 1);
      EndArray();
      return;
    case Kind::kObject: {
      const Object& o = *v.as_object();
      BeginObject();
      // Insertion order writes duplicate keys as they stand; the sorted branch keeps the last of
      // each. With fewer than two members there is nothing to sort or drop.
      if (opts_.order == Order::kInsertion || o.size() < 2) {
        for (const Member& m : o) {
          Key(m.key);
          WriteValue(m.value, depth + 1);
        }
      } else {
        // Sort member pointers by key, then by position so that the last of
        // equal keys ends each run.
        // Objects of up to 32 members sort on the stack.
        const Member* small[32];
        std::vector<const Member*> large;
        const Member** sorted = small;
        if (o.size() > std::size(small)) {
          large.resize(o.size());
          sorted = large.data();
        }
        const size_t n = o.size();
        for (size_t i = 0; i < n; ++i) sorted[i] = &o[i];
        std::sort(sorted, sorted + n, [](const Member* a, const Member* b) {
          int c = a->key.compare(b->key);
          // std::sort isn't stable, so equal keys are ordered by address, which follows their
          // position in the object.
          return c < 0 || (c == 0 && a < b);
        });
        for (size_t i = 0; i < n; ++i) {
          // Skips a member when the next has the same key. {"b":1,"a":2,"b":3} sorts to a:2, b:1,
          // b:3 and is written {"a":2,"b":3}.
          if (i + 1 < n && sorted[i + 1]->key == sorted[i]->key) continue;
          Key(sorted[i]->key);
          WriteValue(sorted[i]->value, depth + 1);
        }
      }
      EndObject();
      return;
    }
  }
}

// Appends to *out without clearing it. When an error is returned, *out still holds the complete
// text, with null where a number could not be written.
Error EncodeTo(const Value& v, std::string* out, const EncodeOptions& opts) {
  Writer w(out, opts);
  w.Write(v);
  return w.error();
}

Result<std::string> Encode(const Value& v, const EncodeOptions& opts) {
  std::string out;
  // On failure the partial result is discarded and just the error is returned.
  if (Error err = EncodeTo(v, &out, opts)) return err;
  return out;
}

}  // namespace daze::json
