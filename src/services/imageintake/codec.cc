// The in-memory picture, format sniffing, EXIF orientation, decoding and
// encoding through the format libraries, filling and source-over compositing.
#include "services/imageintake/codec.h"

#include <cstdlib>
#include <cstring>

#include "services/imageintake/formats.h"

namespace daze::imageintake {

// The pixels come from calloc in New or from malloc through Adopt, so they must go back through
// free; the default deleter would use delete.
void Image::Free::operator()(uint8_t* p) const { std::free(p); }

Image Image::New(int width, int height, int depth) {
  Image img;
  if (width < 1 || height < 1 || (depth != 8 && depth != 16)) return img;
  img.width_ = width;
  img.height_ = height;
  img.depth_ = depth;
  // stride() is computed from width_ and depth_, so those fields must be set before this call.
  img.pix_.reset(static_cast<uint8_t*>(std::calloc(img.stride(), static_cast<size_t>(height))));
  // Clearing the sides keeps a failed picture consistent: loops over its rows and columns run zero
  // times and never touch the null buffer.
  if (!img.pix_) img.width_ = img.height_ = 0;
  return img;
}

// Ownership of `pixels` passes to the picture at once. The sides and depth are taken unchecked and
// must describe the buffer, since row addresses are computed from them.
Image Image::Adopt(uint8_t* pixels, int width, int height, int depth) {
  Image img;
  img.pix_.reset(pixels);
  img.width_ = width;
  img.height_ = height;
  img.depth_ = depth;
  return img;
}

RGBA64 Image::At(int x, int y) const {
  // Row16 counts in 16-bit samples and Row8 in bytes, so the offset is four per pixel in both
  // cases. x and y are not checked against the bounds.
  if (depth_ == 16) return Premultiply16(Row16(y) + static_cast<size_t>(x) * 4);
  return Premultiply8(Row8(y) + static_cast<size_t>(x) * 4);
}

// Stops at the first pixel that is not fully opaque. A picture without rows counts as opaque.
bool Image::Opaque() const {
  for (int y = 0; y < height_; y++) {
    if (depth_ == 16) {
      const uint16_t* p = Row16(y);
      for (int x = 0; x < width_; x++) {
        if (p[4 * x + 3] != 0xffff) return false;
      }
    } else {
      const uint8_t* p = Row8(y);
      for (int x = 0; x < width_; x++) {
        if (p[4 * x + 3] != 0xff) return false;
      }
    }
  }
  return true;
}

Format Sniff(std::string_view data) {
  if (data.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return Format::PNG;
  if (data.starts_with("\xff\xd8\xff")) return Format::JPEG;
  // Bytes 4 to 7 of a RIFF file hold its size, so they are skipped and the form name is read at 8.
  // The length test comes first because substr throws when it starts past the end.
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP") return Format::WebP;
  return Format::Unknown;
}

namespace {

// The upright picture for a JPEG orientation tag (2 to 8: the mirror and
// quarter-turn cases). Works in tiles so that both pictures are walked in
// cache-sized pieces.
Image Orient(const Image& src, int orientation) {
  const int w = src.width(), h = src.height();
  // Tags 5 to 8 exchange rows and columns, so the result is h wide and w high.
  const bool swap = orientation >= 5;
  Image dst = Image::New(swap ? h : w, swap ? w : h, 8);
  if (dst.empty()) return dst;
  const int dw = dst.width(), dh = dst.height();
  constexpr int kTile = 32;
  for (int ty = 0; ty < dh; ty += kTile) {
    for (int tx = 0; tx < dw; tx += kTile) {
      for (int y = ty; y < ty + kTile && y < dh; y++) {
        uint8_t* out = dst.Row8(y);
        for (int x = tx; x < tx + kTile && x < dw; x++) {
          // The mapping runs from each target pixel back to its source pixel, so every target
          // pixel is written exactly once. With tag 6 and a 3x2 source the result is 2x3: its
          // pixel 0,0 reads source 0,1 (bottom left) and its pixel 1,0 reads source 0,0 (top
          // left), a quarter turn clockwise.
          int sx = x, sy = y;
          switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            default: break;
          }
          std::memcpy(out + 4 * static_cast<size_t>(x), src.Row8(sy) + 4 * static_cast<size_t>(sx), 4);
        }
      }
    }
  }
  return dst;
}

}  // namespace

Result<Header> ReadHeader(Format format, std::string_view data) {
  switch (format) {
    case Format::PNG:
      return formats::PngHeader(data);
    case Format::JPEG: {
      DAZE_ASSIGN_OR_RETURN(formats::JpegHeader h, formats::JpegReadHeader(data));
      // The swap matches what Decode returns, so limits checked on the header hold for the decoded
      // picture too: a stored 4000x3000 with tag 6 is reported as 3000x4000.
      if (h.orientation >= 5) return Header{h.height, h.width};
      return Header{h.width, h.height};
    }
    case Format::WebP:
      return formats::WebpHeader(data);
    case Format::Unknown:
      break;
  }
  return ::daze::Error::New("the data is not a PNG, JPEG or WebP picture");
}

Result<Image> Decode(Format format, std::string_view data) {
  switch (format) {
    case Format::PNG:
      return formats::PngDecode(data);
    case Format::JPEG: {
      DAZE_ASSIGN_OR_RETURN(formats::JpegPicture pic, formats::JpegDecode(data));
      // An upright picture is moved out as it is. Every other tag needs a second full-size buffer
      // while the first is still held.
      if (pic.orientation == 1) return std::move(pic.image);
      Image upright = Orient(pic.image, pic.orientation);
      // Orient reports a failed allocation as an empty picture, which is turned into an error
      // here.
      if (upright.empty()) return ::daze::Error::New("jpeg: out of memory");
      return upright;
    }
    case Format::WebP:
      return formats::WebpDecode(data);
    case Format::Unknown:
      break;
  }
  return ::daze::Error::New("the data is not a PNG, JPEG or WebP picture");
}

Result<std::string> EncodePNG(const Image& img) { return formats::PngEncode(img); }

Result<std::string> EncodeJPEG(const Image& img, int quality) { return formats::JpegEncode(img, quality); }

void Fill(Image& canvas, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // The loop writes four bytes per pixel, which would be half a pixel at 16 bits, so such a canvas
  // is left unchanged.
  if (canvas.empty() || canvas.depth() != 8) return;
  const uint8_t px[4] = {r, g, b, a};
  for (int y = 0; y < canvas.height(); y++) {
    uint8_t* row = canvas.Row8(y);
    for (int x = 0; x < canvas.width(); x++) std::memcpy(row + 4 * static_cast<size_t>(x), px, 4);
  }
}

void CompositeOver(Image& canvas, const Image& src) {
  if (canvas.empty() || src.empty() || canvas.depth() != 8) return;
  constexpr uint64_t m = 0xffff;
  const int w = std::min(canvas.width(), src.width()), h = std::min(canvas.height(), src.height());
  for (int y = 0; y < h; y++) {
    uint8_t* row = canvas.Row8(y);
    for (int x = 0; x < w; x++) {
      uint8_t* p = row + 4 * static_cast<size_t>(x);
      // At reads a source of either depth into the same 16-bit premultiplied scale as the canvas
      // pixel, so the two can be added directly.
      const RGBA64 s = src.At(x, y);
      const RGBA64 d = Premultiply8(p);
      const uint64_t keep = m - s.a;  // share of the canvas that shows through
      // Premultiplied colours never exceed their alpha, so each sum is at most m·m and each
      // quotient at most 65535. Black with alpha 0x80 over opaque white: s.a is 32896 and keep is
      // 32639, so red becomes 32639 and alpha 65535, stored as 127 and 255.
      SetNRGBA(p, static_cast<uint32_t>((d.r * keep + s.r * m) / m), static_cast<uint32_t>((d.g * keep + s.g * m) / m),
               static_cast<uint32_t>((d.b * keep + s.b * m) / m), static_cast<uint32_t>((d.a * keep + s.a * m) / m));
    }
  }
}

}  // namespace daze::imageintake
