// Helpers of the image intake tests: the committed fixtures, pictures drawn
// in memory, PNG files crafted byte by byte and checks of encoded results.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "services/imageintake/imageintake.h"
#include "testlib/testpaths.h"

namespace daze::imageintake::testing {

using Pixel = std::array<uint8_t, 4>;

inline std::string Fixture(const std::string& name) {
  std::ifstream in(testpaths::Source("tests/services/imageintake/testdata/") + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// Every committed picture.
inline const char* const kFixtures[] = {"grey.png",   "palette_trns.png", "rgb16.png",       "rgba.png",
                                        "colour.jpg", "cmyk.jpg",         "progressive.jpg", "orient6.jpg",
                                        "still.webp", "animated.webp"};

// An 8-bit picture with colour(x, y) at every pixel (non-premultiplied).
inline Image Draw(int w, int h, const std::function<Pixel(int, int)>& colour) {
  Image img = Image::New(w, h, 8);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      Pixel p = colour(x, y);
      std::copy(p.begin(), p.end(), img.Row8(y) + 4 * x);
    }
  }
  return img;
}

inline std::string DrawPNG(int w, int h, const std::function<Pixel(int, int)>& colour) {
  auto bytes = EncodePNG(Draw(w, h, colour));
  EXPECT_TRUE(bytes.ok()) << bytes.error().message();
  return bytes.value_or("");
}

inline std::string SolidPNG(int w, int h, Pixel p = {10, 120, 200, 255}) {
  return DrawPNG(w, h, [&](int, int) { return p; });
}

// The 8-bit non-premultiplied pixel of a decoded picture.
inline Pixel At(const Image& img, int x, int y) {
  if (img.depth() == 16) {
    const uint16_t* p = img.Row16(y) + 4 * x;
    return {static_cast<uint8_t>(p[0] >> 8), static_cast<uint8_t>(p[1] >> 8), static_cast<uint8_t>(p[2] >> 8),
            static_cast<uint8_t>(p[3] >> 8)};
  }
  const uint8_t* p = img.Row8(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// True when every channel is within `tolerance` of the expected one.
inline bool Near(Pixel got, Pixel want, int tolerance = 1) {
  for (int i = 0; i < 4; i++) {
    if (std::abs(int{got[i]} - int{want[i]}) > tolerance) return false;
  }
  return true;
}

inline std::string Show(Pixel p) {
  return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]) + ")";
}

// One PNG chunk with its CRC.
inline std::string Chunk(std::string_view type, std::string_view data) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string body = std::string(type) + std::string(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// A PNG of the given header; the rows (filter byte first) are compressed into
// one IDAT, and without rows the file has no IDAT at all.
inline std::string CraftPNG(uint32_t w, uint32_t h, int bit_depth, int colour_type,
                            std::optional<std::string> rows = std::nullopt) {
  std::string ihdr;
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(v >> s);
  }
  ihdr += {static_cast<char>(bit_depth), static_cast<char>(colour_type), 0, 0, 0};
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr);
  if (rows) {
    uLongf n = compressBound(static_cast<uLong>(rows->size()));
    std::string z(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(rows->data()),
                       static_cast<uLong>(rows->size())),
              Z_OK);
    z.resize(n);
    out += Chunk("IDAT", z);
  }
  return out + Chunk("IEND", "");
}

// Decodes an encoded result again and checks that it is what it says.
inline Image Redecode(const Encoded& e) {
  const Format want = e.ContentType == "image/png" ? Format::PNG : Format::JPEG;
  EXPECT_TRUE(e.ContentType == "image/png" || e.ContentType == "image/jpeg") << e.ContentType;
  EXPECT_EQ(Sniff(e.Bytes), want);
  auto img = DecodeStored(Context::Background(), e.Bytes);
  EXPECT_TRUE(img.ok()) << img.error().message();
  if (!img.ok()) return Image();
  EXPECT_EQ(img->width(), e.Width);
  EXPECT_EQ(img->height(), e.Height);
  return std::move(img).value();
}

// The reason and detail of an intake failure; "<ok>" for success, a note for a
// failure of another kind.
inline std::string ReasonOf(const daze::Error& err) {
  const Error* e = AsError(err);
  if (e == nullptr) return "<not an intake error: " + err.message() + ">";
  return std::string(ReasonText(e->Reason)) + ": " + e->Detail;
}
template <class T>
std::string ReasonOf(const Result<T>& r) {
  return r.ok() ? "<ok>" : ReasonOf(r.error());
}

}  // namespace daze::imageintake::testing
