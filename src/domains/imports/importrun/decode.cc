// The text decoding of uploaded files: byte-order marks, UTF-16 of either
// order, UTF-8 and Windows-1252.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/text.h"
#include "domains/imports/importrun/importrun.h"

namespace daze::importrun {
namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 in the given order; none for an odd length or an unpaired surrogate.
std::optional<std::string> DecodeUTF16(std::string_view b, bool big_endian) {
  if (b.size() % 2 != 0) return std::nullopt;
  auto unit = [&](size_t i) -> uint32_t {
    auto hi = static_cast<unsigned char>(b[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(b[big_endian ? i + 1 : i]);
    return (uint32_t(hi) << 8) | lo;
  };
  std::string out;
  out.reserve(b.size() + b.size() / 2);
  for (size_t i = 0; i < b.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= b.size()) return std::nullopt;
      uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// The code points of Windows-1252's bytes 0x80 to 0x9F; 0 marks the five
// bytes it leaves undefined.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

std::optional<std::string> DecodeWindows1252(std::string_view b) {
  std::string out;
  out.reserve(b.size() + b.size() / 2);
  for (char ch : b) {
    auto c = static_cast<unsigned char>(ch);
    uint32_t cp = c;
    if (c >= 0x80 && c <= 0x9F) {
      cp = kCp1252High[c - 0x80];
      if (cp == 0) return std::nullopt;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    bool big = bytes[0] == '\xFE';
    bytes.remove_prefix(2);
    if (auto text = DecodeUTF16(bytes, big)) return std::move(*text);
    return std::string(bytes);
  }
  if (ValidUtf8(bytes)) return std::string(bytes);
  if (auto text = DecodeWindows1252(bytes)) return std::move(*text);
  return std::string(bytes);
}

}  // namespace daze::importrun
