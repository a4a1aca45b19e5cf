// Pictures for staff, partner firms and contact persons: avatars cut from
// the built-in sprite sheet, each figure trimmed to its outline and centred
// on a pastel tile. Which records get one, and which figure, follows from a
// hash of the record's own data, never from the random source.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::seed {

class Generator;
struct State;

// The built-in sprite sheet (PNG).
std::string_view MascotSheetPNG();

// FNV-1a, 64 bits.
uint64_t Fnv1a64(std::string_view bytes);

// An 8-bit RGBA picture, row by row.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::array<uint8_t, 4> At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
  void Put(int x, int y, std::array<uint8_t, 4> c) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    for (int k = 0; k < 4; ++k) rgba[i + k] = c[k];
  }
};

// A rectangle from (x0, y0) up to, not including, (x1, y1).
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

Result<Image> DecodePNG(std::string_view png);
Result<std::string> EncodePNG(const Image& img);

// n + 1 cut positions over the counts: the first 0, the last their number,
// each inner one on the emptiest line within half a share of its even
// share, ties to the nearer line and then the earlier.
std::vector<int> CutLines(const std::vector<int64_t>& counts, int n);
// How much of the foreground a pixel is, by its colour distance from the
// background: 0 up to 10, 255 from 40, a ramp between.
int KeyAlpha(std::array<uint8_t, 4> pixel, std::array<uint8_t, 4> background);
std::array<uint8_t, 4> Blend(std::array<uint8_t, 4> tile, std::array<uint8_t, 4> pixel, int alpha);
// The smallest rectangle holding the foreground; the whole rectangle when
// it holds none.
Rect TrimBackground(const Image& img, Rect r, std::array<uint8_t, 4> background);
// The cell's figure trimmed and centred on a square tile of the cell's
// colour, filling 76 % of the tile's side.
Image ComposeMascot(const Image& sheet, Rect cell, int cell_number);
// The 64 cells of a sheet, row by row.
Result<std::vector<Rect>> BuildMascotGrid(const Image& sheet);

// The avatar of a sprite cell as PNG, computed once per cell and process.
Result<std::string> MascotAvatar(int cell);

// Hands out sprite cells: the first free one from the start cell on; when
// all 64 are out, the start cell, and everything is free again.
class MascotPicker {
 public:
  int Pick(int start);

 private:
  std::set<int> taken_;
};

struct PhotoUpload {
  std::string path;
  int cell = 0;
  friend bool operator==(const PhotoUpload&, const PhotoUpload&) = default;
};

// The uploads for the state's employees, firms and contacts, in that order.
std::vector<PhotoUpload> PlanPhotos(const State& st);

// The step.
Error SeedPhotos(Generator& g, const Context& ctx);

}  // namespace daze::seed
