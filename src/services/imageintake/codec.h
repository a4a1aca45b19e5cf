// Picture decoding and encoding over the C libraries (libpng, libjpeg-turbo,
// libwebp, libexif), the in-memory picture type and source-over compositing.
// The scaling, fitting and cropping built on top live in imageintake.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::imageintake {

// The picture formats recognised by their first bytes. Only PNG and JPEG are
// written.
enum class Format { Unknown = 0, PNG = 1, JPEG = 2, WebP = 3 };

Format Sniff(std::string_view data);

// A colour as 16-bit alpha-premultiplied channels (0 to 65535 each).
struct RGBA64 {
  uint32_t r = 0, g = 0, b = 0, a = 0;
};

// A decoded picture: non-premultiplied RGBA with 8 or 16 bits per channel
// (16-bit samples in host byte order), bounds from 0,0 to width,height.
// Move-only: a picture can take hundreds of megabytes.
class Image {
 public:
  Image() = default;
  // A transparent picture (all bytes zero); an empty one when the pixels
  // cannot be allocated.
  static Image New(int width, int height, int depth = 8);

  int width() const { return width_; }
  int height() const { return height_; }
  int depth() const { return depth_; }
  bool empty() const { return pix_ == nullptr; }
  // Bytes of one row.
  size_t stride() const { return static_cast<size_t>(width_) * 4 * (depth_ / 8); }

  uint8_t* Row8(int y) { return pix_.get() + static_cast<size_t>(y) * stride(); }
  const uint8_t* Row8(int y) const { return pix_.get() + static_cast<size_t>(y) * stride(); }
  const uint16_t* Row16(int y) const { return reinterpret_cast<const uint16_t*>(Row8(y)); }

  // The colour at x,y, 16-bit premultiplied (an 8-bit channel c reads c·0x101).
  RGBA64 At(int x, int y) const;
  // True when every pixel has full alpha.
  bool Opaque() const;

  // Takes over a buffer from malloc of height × stride bytes.
  static Image Adopt(uint8_t* pixels, int width, int height, int depth);

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  int width_ = 0, height_ = 0, depth_ = 8;
  std::unique_ptr<uint8_t, Free> pix_;
};

// Premultiplied 16-bit channels of one 8-bit or 16-bit non-premultiplied pixel.
inline RGBA64 Premultiply8(const uint8_t* p) {
  const uint32_t a = p[3] * 0x101u;
  return {p[0] * 0x101u * a / 0xffff, p[1] * 0x101u * a / 0xffff, p[2] * 0x101u * a / 0xffff, a};
}
inline RGBA64 Premultiply16(const uint16_t* p) {
  const uint32_t a = p[3];
  return {p[0] * a / 0xffff, p[1] * a / 0xffff, p[2] * a / 0xffff, a};
}

// Writes a 16-bit premultiplied colour into an 8-bit non-premultiplied pixel:
// four zero bytes when alpha is 0, else each colour (v·65535÷a)>>8 and alpha
// a>>8, truncating.
inline void SetNRGBA(uint8_t* p, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 0) {
    p[0] = p[1] = p[2] = p[3] = 0;
    return;
  }
  p[0] = static_cast<uint8_t>((r * 65535u / a) >> 8);
  p[1] = static_cast<uint8_t>((g * 65535u / a) >> 8);
  p[2] = static_cast<uint8_t>((b * 65535u / a) >> 8);
  p[3] = static_cast<uint8_t>(a >> 8);
}

// Fills an 8-bit picture with one colour (a plain copy, no blending).
void Fill(Image& canvas, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// Composites `src` over the 8-bit `canvas` with Porter-Duff source-over,
// aligned at 0,0; pixels outside either picture are left alone.
void CompositeOver(Image& canvas, const Image& src);

// Width and height from a picture's header, without decoding pixels. For a
// JPEG whose orientation tag turns it a quarter, the sides are swapped to
// those of the upright picture.
struct Header {
  int64_t width = 0;
  int64_t height = 0;
};

// Limits of the decoders beyond the pixel size the caller checks.
inline constexpr int kMaxDecodeSide = 6000;
inline constexpr int kMaxProgressiveScans = 100;

Result<Header> ReadHeader(Format format, std::string_view data);
// Decodes the whole picture. PNG keeps its bit depth (palette, grey and tRNS
// expanded to RGBA); JPEG (grey, RGB, YCbCr, CMYK, YCCK) and WebP give 8 bits.
// A JPEG's orientation tag is applied, so the result is upright. Refuses sides
// above kMaxDecodeSide, JPEGs of more than kMaxProgressiveScans scans and
// animated WebP.
Result<Image> Decode(Format format, std::string_view data);

// PNG of an 8-bit picture at the default compression: RGB when every pixel is
// opaque, else RGBA.
Result<std::string> EncodePNG(const Image& img);
// Baseline JPEG of an 8-bit picture's colour channels (alpha is ignored).
Result<std::string> EncodeJPEG(const Image& img, int quality);

}  // namespace daze::imageintake
