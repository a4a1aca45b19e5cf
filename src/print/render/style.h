// Styles of a theme turned into the concrete values a layout carries, and the
// check of a whole theme for broken references.
//
// A colour reference is a palette name ("ink", "muted", "faint", "rule",
// matched exactly) or a hexadecimal colour; every colour that leaves these
// functions is hexadecimal. None of them changes the theme or keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "print/render/layout.h"
#include "print/render/theme.h"

namespace daze::render {

// "#" and three or six hexadecimal digits of either case.
bool validHex(std::string_view s);

// A palette name's entry, or the reference itself when it is a hexadecimal
// colour. Fails "palette color %s is %q, not a hex color" or
// "unknown color %q".
Result<std::string> resolveColor(const Palette& p, std::string_view ref);

// The theme's font, size and leading, weight "regular", colour "ink".
Result<TextStyle> baseText(const Theme& t);

// `base` with the named text style on top: size, leading, weight and colour
// override when set, italic and underline once on stay on, the font never
// changes. An empty name returns `base`. Fails "unknown text style %q" or
// "text style %q: %w" for its colour.
Result<TextStyle> applyText(const TextStyle& base, const Theme& t, std::string_view name);

// A stroke from a colour reference and a width; width 0 and an empty colour
// take the divider's, and "rule" when the divider names no colour.
Result<Stroke> stroke(std::string_view color, double width, const Theme& t);
// No definition gives no stroke.
Result<std::optional<Stroke>> resolveStroke(const std::optional<StrokeDef>& def, const Theme& t);

// The named row style merged over `so_far`, field by field; nothing is ever
// cleared. An empty name returns `so_far`. Fails "unknown row style %q".
Result<RowStyleDef> mergeRow(RowStyleDef so_far, const Theme& t, std::string_view name);
// An empty name gives the empty grid style. Fails "unknown grid style %q".
Result<GridStyleDef> gridStyle(const Theme& t, std::string_view name);
// The rules resolved to strokes, the inset unchanged (the text style name is
// applied to cells by grid expansion).
Result<RowStyle> rowStyle(const RowStyleDef& def, const Theme& t);

// Every broken reference of the theme, in a fixed order: palette entries,
// an empty ink, header and footer, divider, then text, row and grid styles in
// ascending byte order of their names. Empty when the theme is sound.
std::vector<std::string> checkTheme(const Theme& t);
// checkTheme under the name the printing services call it by when a theme
// is stored.
std::vector<std::string> ValidateTheme(const Theme& t);

}  // namespace daze::render
