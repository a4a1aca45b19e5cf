// The seeder's sprite sheet: 64 simple figures in 8 rows of 8 on a flat
// light background, drawn from a fixed table and written as an 8-bit
// palette PNG. A figure table that does not leave every grid line between
// the figures empty, or that gives a figure of the wrong size, is refused,
// so a sheet that the seeder could not cut never ships.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/core/error.h"

namespace daze::spritegen {

inline constexpr int kSheetSide = 1254;
inline constexpr int kGrid = 8;

// One figure: its body shape (0-7), body colour (palette index), size and
// place (its box's top-left corner on the sheet).
struct Figure {
  int shape = 0;
  int colour = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

// The built-in table: figure 8·row + column.
std::vector<Figure> DefaultFigures();

// The colours of the sheet, index 0 the background (#F6F6F6).
const std::vector<std::array<uint8_t, 3>>& Palette();

// A drawn sheet: one palette index per pixel, row by row.
struct Sheet {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Draws the figures. Fails, naming the figure, when there are not 64, when
// one reaches onto the line where its row or column is cut or beyond its
// cell, or when its drawn outline is under 100 or over 166 pixels on its
// longer side.
Result<Sheet> Draw(const std::vector<Figure>& figures);

// The sheet as an 8-bit palette PNG.
Result<std::string> EncodePNG(const Sheet& sheet);

}  // namespace daze::spritegen
