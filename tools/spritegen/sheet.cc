// The sprite sheet drawn: the figures' shapes on a palette canvas, each checked to fit
// its cell at its size, the default figure table, and the 8-bit palette PNG written.
#include "spritegen/sheet.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace daze::spritegen {
namespace {

// Figures are drawn as palette indexes, checked one by one against their grid cell, and encoded as
// a PNG with the same palette. Draw expects one figure per cell, row by row, as DefaultFigures
// lays them out. Each is painted by DrawFigure through a Canvas onto an empty sheet, measured
// there, and copied to the shared sheet only after it passes. EncodePNG then hands the pixels to
// libpng without converting them. The first three indexes are reserved, so figure colour 0 is
// palette index 3.
constexpr uint8_t kBackground = 0, kInk = 1, kWhite = 2, kFirstBody = 3;

// Where the sheet is cut before row or column i.
int Cut(int i) { return kSheetSide * i / kGrid; }

struct Canvas {
  Sheet& s;
  // Points off the sheet are dropped silently, so the drawing methods need no clipping of their
  // own.
  void Set(int x, int y, uint8_t c) {
    if (x >= 0 && y >= 0 && x < s.width && y < s.height) s.pixels[static_cast<size_t>(y) * s.width + x] = c;
  }
  void Ellipse(double cx, double cy, double rx, double ry, uint8_t c) {
    for (int y = static_cast<int>(cy - ry); y <= static_cast<int>(cy + ry) + 1; ++y) {
      for (int x = static_cast<int>(cx - rx); x <= static_cast<int>(cx + rx) + 1; ++x) {
        // Pixels are tested at their centres, hence the 0.5; the loops cover a slightly larger box
        // and this test decides. Both radii must be nonzero.
        const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (dx * dx + dy * dy <= 1.0) Set(x, y, c);
      }
    }
  }
  // x1 and y1 are exclusive, so a box with x1 <= x0 draws nothing.
  void Rect(int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
  }
  // A filled shape given by a test on (u, v) in [0, 1) across the box.
  template <class In>
  void Shape(const Figure& f, uint8_t c, In in) {
    for (int y = 0; y < f.h; ++y) {
      for (int x = 0; x < f.w; ++x) {
        // Shapes are defined on a unit square and stretched to the figure's box, so the round one
        // becomes an ellipse when w and h differ.
        if (in((x + 0.5) / f.w, (y + 0.5) / f.h)) Set(f.x + x, f.y + y, c);
      }
    }
  }
};

// The order matters: the body goes first, then the whites of the eyes, then pupils and mouth, each
// painting over what lies below.
void DrawFigure(Canvas& cv, const Figure& f) {
  const uint8_t body = static_cast<uint8_t>(kFirstBody + f.colour);
  switch (f.shape) {
    case 0:  // round
      cv.Shape(f, body, [](double u, double v) { return (u - .5) * (u - .5) + (v - .5) * (v - .5) <= .25; });
      break;
    case 1:  // box with rounded corners
      cv.Shape(f, body, [](double u, double v) {
        // Distance is measured from an inner square reaching .35 from the centre; the corner
        // radius of .15 (.0225 squared) brings the shape out to the box's edge at .5.
        const double dx = std::max(0.0, std::abs(u - .5) - .35), dy = std::max(0.0, std::abs(v - .5) - .35);
        return dx * dx + dy * dy <= .0225;
      });
      break;
    case 2:  // house: a roof over a block
      // The roof widens from a point at v = 0 to a half-width of .4 * 1.25 = .5, meeting the block
      // at full width.
      cv.Shape(f, body, [](double u, double v) { return v >= .4 || std::abs(u - .5) <= v * 1.25; });
      break;
    case 3:  // capsule
      cv.Shape(f, body, [](double u, double v) {
        // The nearest point on a spine from .3 to .7 serves as the centre, giving straight sides
        // between two rounded ends of height .3.
        const double cy = std::clamp(v, .3, .7);
        return (u - .5) * (u - .5) / .25 + (v - cy) * (v - cy) / .09 <= 1;
      });
      break;
    case 4:  // diamond
      cv.Shape(f, body, [](double u, double v) { return std::abs(u - .5) + std::abs(v - .5) <= .5; });
      break;
    case 5:  // snowman: a small head on a large body
      cv.Shape(f, body, [](double u, double v) {
        // The head spans v from 0 to .44 and the body starts near .31, so the two overlap and form
        // one outline. The body's curve would pass the bottom of the box and is cut flat there.
        return (u - .5) * (u - .5) + (v - .22) * (v - .22) <= .22 * .22 ||
               (u - .5) * (u - .5) + (v - .68) * (v - .68) * 1.9 <= .25 * 1.02;
      });
      break;
    case 6:  // octagon
      cv.Shape(f, body, [](double u, double v) {
        const double a = std::abs(u - .5), b = std::abs(v - .5);
        // The sum limit cuts the corners: on an edge, where a is .5, b may reach .22, leaving a
        // flat side of .44.
        return a <= .5 && b <= .5 && a + b <= .72;
      });
      break;
    default:  // ghost: a dome over a block
      cv.Shape(f, body, [](double u, double v) {
        return v >= .5 ? true : (u - .5) * (u - .5) + (v - .5) * (v - .5) <= .25;
      });
      break;
  }
  // Eyes and a mouth inside the body.
  const double cx = f.x + f.w / 2.0, ey = f.y + f.h * (f.shape == 5 ? .2 : .45);
  const double er = std::min(f.w, f.h) * .09;
  for (double side : {-1.0, 1.0}) {
    cv.Ellipse(cx + side * f.w * .16, ey, er, er, kWhite);
    // The pupil is half the eye's radius and shifted right and down by less than the other half,
    // so it stays inside the white.
    cv.Ellipse(cx + side * f.w * .16 + er * .3, ey + er * .2, er * .5, er * .5, kInk);
  }
  const int my = static_cast<int>(f.y + f.h * (f.shape == 5 ? .3 : .62));
  // Integer division makes the mouth 2 pixels high up to a figure height of 119, and 3 from 120 to
  // 159.
  cv.Rect(static_cast<int>(cx - f.w * .12), my, static_cast<int>(cx + f.w * .12), my + std::max(2, f.h / 40), kInk);
}

}  // namespace

// The order is part of the format, as pixels store positions in this list. Its 15 entries less the
// 3 reserved ones leave figure colours 0 to 11, the range DefaultFigures uses.
const std::vector<std::array<uint8_t, 3>>& Palette() {
  static const std::vector<std::array<uint8_t, 3>> p = {
      {0xF6, 0xF6, 0xF6}, {0x2B, 0x2B, 0x33}, {0xFF, 0xFF, 0xFF},  // background, ink, white
      {0xE4, 0x57, 0x4B}, {0xF2, 0x9E, 0x38}, {0xE8, 0xC5, 0x2E}, {0x6B, 0xB3, 0x4A},
      {0x2F, 0x9E, 0x8F}, {0x3A, 0x8F, 0xD6}, {0x5B, 0x5F, 0xC7}, {0x9B, 0x59, 0xB6},
      {0xD9, 0x5C, 0x9A}, {0x8D, 0x6E, 0x4C}, {0x4F, 0x6D, 0x7A}, {0xA3, 0xB8, 0x38},
  };
  return p;
}

std::vector<Figure> DefaultFigures() {
  std::vector<Figure> out;
  for (int k = 0; k < kGrid * kGrid; ++k) {
    const int row = k / kGrid, col = k % kGrid;
    Figure f;
    f.shape = (k * 3 + row) % 8;
    f.colour = (k * 7 + row * 5) % 12;
    // Widths run from 104 to 144 and heights from 106 to 146. The multipliers scatter the sizes: k
    // = 1 gives width 141, k = 2 gives 137.
    f.w = 104 + (k * 37) % 41;
    f.h = 106 + (k * 53) % 41;
    // Uneven margins: each figure sits somewhere inside its cell, never on
    // the cell's first or last line.
    const int cw = Cut(col + 1) - Cut(col), ch = Cut(row + 1) - Cut(row);
    // The room left after a margin of 2 pixels on each side. In a cell 160 wide, a figure of 141
    // has room 15, so its offset is 2 plus 0 to 15. Without room it starts at the margin, and
    // Draw's checks decide.
    const int room_x = cw - f.w - 4, room_y = ch - f.h - 4;
    f.x = Cut(col) + 2 + (room_x > 0 ? (k * 29) % (room_x + 1) : 0);
    f.y = Cut(row) + 2 + (room_y > 0 ? (k * 17) % (room_y + 1) : 0);
    out.push_back(f);
  }
  return out;
}

Result<Sheet> Draw(const std::vector<Figure>& figures) {
  if (figures.size() != static_cast<size_t>(kGrid * kGrid)) {
    return Errorf("spritegen: want {} figures, got {}", kGrid * kGrid, figures.size());
  }
  Sheet s{kSheetSide, kSheetSide, std::vector<uint8_t>(static_cast<size_t>(kSheetSide) * kSheetSide, kBackground)};
  for (size_t k = 0; k < figures.size(); ++k) {
    const Figure& f = figures[k];
    // Checked before drawing, because DrawFigure narrows the index to a byte without a test of its
    // own.
    if (f.colour < 0 || f.colour + kFirstBody >= static_cast<int>(Palette().size())) {
      return Errorf("spritegen: figure {}: no colour {}", k, f.colour);
    }
    // Drawn alone, so that its outline is its own.
    Sheet alone{kSheetSide, kSheetSide, std::vector<uint8_t>(s.pixels.size(), kBackground)};
    Canvas one{alone};
    DrawFigure(one, f);
    // The bounds start inside out so that the first drawn pixel sets all four; x1 still at -1
    // means nothing was drawn.
    int x0 = kSheetSide, y0 = kSheetSide, x1 = -1, y1 = -1;
    for (int y = 0; y < kSheetSide; ++y) {
      for (int x = 0; x < kSheetSide; ++x) {
        if (alone.pixels[static_cast<size_t>(y) * kSheetSide + x] == kBackground) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    const int row = static_cast<int>(k) / kGrid, col = static_cast<int>(k) % kGrid;
    if (x1 < 0) return Errorf("spritegen: figure {} draws nothing", k);
    // Cut(col + 1) already belongs to the next cell. For a cell cut at 100 and 200, columns 101 to
    // 199 are accepted.
    if (x0 <= Cut(col) || y0 <= Cut(row) || x1 >= Cut(col + 1) || y1 >= Cut(row + 1)) {
      return Errorf("spritegen: figure {} ({}..{} × {}..{}) does not fit its cell ({}..{} × {}..{})", k, x0, x1, y0,
                    y1, Cut(col), Cut(col + 1), Cut(row), Cut(row + 1));
    }
    // Both bounds are inclusive, hence the + 1: columns 10 to 109 make 100 pixels, the smallest
    // size accepted.
    const int side = std::max(x1 - x0 + 1, y1 - y0 + 1);
    if (side < 100 || side > 166) return Errorf("spritegen: figure {} is {} pixels on its longer side", k, side);
    for (size_t i = 0; i < s.pixels.size(); ++i) {
      // Only drawn pixels are copied, as a plain copy of the sheet would wipe out the earlier
      // figures.
      if (alone.pixels[i] != kBackground) s.pixels[i] = alone.pixels[i];
    }
  }
  return s;
}

namespace {

// libpng delivers the file in pieces, and the io pointer is the output string given to
// png_set_write_fn.
void Append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Nothing needs flushing for a string, but a null callback would make libpng use its default,
// which expects a FILE.
void Flush(png_structp) {}
// libpng requires that an error handler not return. The message is saved first, then control jumps
// back to the setjmp in EncodePNG.
[[noreturn]] void Fail(png_structp png, png_const_charp msg) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = msg;
  png_longjmp(png, 1);
}
void Warn(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> EncodePNG(const Sheet& sheet) {
  std::string out, failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, Fail, Warn);
  if (!png) return Error::New("spritegen: png: out of memory");
  png_infop info = png_create_info_struct(png);
  // The palette and row vectors are filled before setjmp, so an error jump does not skip their
  // construction or destructors.
  std::vector<png_color> pal;
  for (const auto& c : Palette()) pal.push_back({c[0], c[1], c[2]});
  std::vector<png_bytep> rows;
  for (int y = 0; y < sheet.height; ++y) {
    // The rows point into the sheet without a copy, so its pixels must stay alive until writing
    // ends. The cast is only there to match libpng's parameter type.
    rows.push_back(const_cast<png_bytep>(sheet.pixels.data() + static_cast<size_t>(y) * sheet.width));
  }
  // Reached twice when libpng fails: setjmp returns 0 at first, then nonzero after Fail jumps
  // here, and the structs are freed before the error is returned.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Errorf("spritegen: png: {}", failure);
  }
  png_set_write_fn(png, &out, Append, Flush);
  // A depth of 8 bits matches the sheet's one byte per pixel, so each row can be passed as it is.
  png_set_IHDR(png, info, static_cast<png_uint_32>(sheet.width), static_cast<png_uint_32>(sheet.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace daze::spritegen
