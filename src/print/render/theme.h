// Theme documents: the font, base size and leading, the palette and the named
// text, row and grid styles that templates use by name. Plain data; the JSON
// form is the codec's (print/render/codec.h).
#pragma once

#include <optional>
#include <string>

#include "print/render/codec.h"

namespace daze::render {

// Colours as "#" and three or six hexadecimal digits.
struct Palette {
  std::string Ink;  // base text; must be set
  std::string Muted;
  std::string Faint;
  std::string Rule;  // strokes that name no colour
};

// A text style; zero fields leave the style it is applied on unchanged.
struct TextStyleDef {
  double Size = 0;     // pt
  double Leading = 0;  // em
  std::string Weight;  // "bold", "semibold", ...
  std::string Color;   // palette name or hex colour
  bool Italic = false;
  bool Underline = false;
};

// Width 0 and an empty colour take those of the theme's divider stroke.
struct StrokeDef {
  double Width = 0;  // pt
  std::string Color;
};

// Inner spacing of grid cells in millimetres (also the inset of layout rows).
struct Inset {
  double Top = 0;
  double Bottom = 0;
  double X = 0;
};

struct RowStyleDef {
  std::string Text;  // text style of the row's cells
  std::optional<StrokeDef> RuleAbove;
  std::optional<StrokeDef> RuleBelow;
  render::Inset Inset;
};

struct GridStyleDef {
  std::string Head;  // row style names
  std::string Body;
  std::string First;
  std::string Last;
  double ColumnGap = 0;  // mm
  double RowGap = 0;
  std::optional<StrokeDef> Frame;
  std::optional<StrokeDef> BodyRule;
};

struct Theme {
  std::string Font;
  double Size = 0;     // pt
  double Leading = 0;  // em
  bool Justify = false;
  double ParSpacing = 0;  // mm
  render::Palette Palette;
  std::string Header;  // text style names of the header and footer regions
  std::string Footer;
  Map<TextStyleDef> Text;
  Map<RowStyleDef> Row;
  Map<GridStyleDef> Grid;
  StrokeDef Divider;
};

const Descriptor& Describe(const Palette*);
const Descriptor& Describe(const TextStyleDef*);
const Descriptor& Describe(const StrokeDef*);
const Descriptor& Describe(const Inset*);
const Descriptor& Describe(const RowStyleDef*);
const Descriptor& Describe(const GridStyleDef*);
const Descriptor& Describe(const Theme*);

}  // namespace daze::render
