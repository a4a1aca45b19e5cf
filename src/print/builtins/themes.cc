// The palettes, grid and table-row styles shared by the themes, and the
// "default", "worktime" and "card" themes with their text styles.
#include "print/builtins/themes.h"

namespace daze::builtins {
namespace {

using render::GridStyleDef;
using render::Inset;
using render::Map;
using render::Palette;
using render::RowStyleDef;
using render::StrokeDef;
using render::TextStyleDef;
using render::Theme;

// One constant for all three themes, so a change of font reaches every one of them.
constexpr const char* kFont = "Liberation Sans";

// One palette for "default" and "worktime", so the two stay identical.
const Palette& DefaultPalette() {
  // Built on the first call and kept for the life of the program, which makes the returned
  // reference valid at any time.
  static const Palette p{.Ink = "#111827", .Muted = "#4b5563", .Faint = "#e5e7eb", .Rule = "#9ca3af"};
  return p;
}

Palette CardPalette() { return {.Ink = "#1c1a16", .Muted = "#5c574e", .Faint = "#efeae0", .Rule = "#d8d0bf"}; }

// The gaps apply to "table" and "plain" only. "boxed" sets none, as its rows bring their spacing
// as insets. The Head and Body names refer to the row styles from TableRows and must be renamed
// together with them.
Map<GridStyleDef> Grids(double column_gap, double row_gap) {
  return {
      {"table", {.Head = "head", .ColumnGap = column_gap, .RowGap = row_gap}},
      {"boxed", {.Head = "boxedHead", .Body = "boxed", .Frame = StrokeDef{.Width = 0.5, .Color = "rule"}}},
      {"plain", {.ColumnGap = column_gap, .RowGap = row_gap}},
  };
}

}  // namespace

// The argument reaches just "subtotal" and "sum", the space above their text. The Text names point
// to text styles, so a theme that uses these rows must define "head", "strong" and "emphasis".
Map<RowStyleDef> TableRows(double subtotal_top) {
  const StrokeDef ruled{.Width = 0.45, .Color = "rule"};
  const StrokeDef inked{.Width = 0.7, .Color = "ink"};
  return {
      {"head", {.Text = "head", .Inset = {.Bottom = 1.8}}},
      {"boxedSubtotal", {.Text = "strong"}},
      {"subtotal", {.Text = "emphasis", .Inset = {.Top = subtotal_top}}},
      {"ruled", {.RuleAbove = ruled}},
      {"sum", {.Text = "emphasis", .RuleAbove = ruled, .Inset = {.Top = subtotal_top}}},
      {"boxedHead", {.Text = "head", .Inset = {.Top = 1.4, .Bottom = 1.4, .X = 2.4}}},
      {"boxed", {.RuleAbove = StrokeDef{.Width = 0.4, .Color = "rule"}, .Inset = {.Top = 1.4, .Bottom = 1.4, .X = 2.4}}},
      {"boxedRuled", {.RuleAbove = inked}},
      {"boxedSum", {.Text = "strong", .RuleAbove = inked}},
  };
}

Map<RowStyleDef> WorktimeRows() {
  // Starts from the shared rows with less space above sums, 1.6 instead of the 2 in DefaultTheme.
  Map<RowStyleDef> rows = TableRows(1.6);
  // Replaces the whole entry rather than merging into it, so the text style has to be named again
  // although only the bottom inset changes, from 1.8 to 1.4.
  rows["head"] = {.Text = "head", .Inset = {.Bottom = 1.4}};
  rows["muted"] = {.Text = "muted"};
  return rows;
}

Theme DefaultTheme() {
  Theme t{.Font = kFont, .Size = 9.5, .Leading = 0.58, .Justify = true, .ParSpacing = 2.0, .Footer = "footer",
          .Divider = {.Width = 0.4, .Color = "rule"}};
  t.Palette = DefaultPalette();
  // Nodes refer to these styles by name in plain strings, which the compiler does not check. The
  // protocol uses "label", "overdue" and "note", which of the three themes only this one defines,
  // so renaming a key means searching the templates.
  t.Text = {
      {"footer", {.Size = 7, .Leading = 0.45, .Color = "muted"}},
      {"orgName", {.Size = 9, .Weight = "bold"}},
      {"orgLine", {.Size = 7.4, .Color = "muted"}},
      {"returnLine", {.Size = 6.8, .Color = "muted"}},
      {"address", {.Leading = 0.62}},
      {"label", {.Size = 7.6, .Color = "muted"}},
      {"title", {.Size = 17, .Weight = "bold"}},
      {"subject", {.Size = 11, .Color = "muted"}},
      {"subjectExtra", {.Size = 9, .Color = "muted"}},
      {"strong", {.Weight = "bold"}},
      {"sectionHeading", {.Size = 10.5, .Weight = "bold"}},
      {"muted", {.Color = "muted"}},
      {"overdue", {.Weight = "bold", .Underline = true}},
      {"note", {.Size = 8, .Color = "muted"}},
      {"head", {.Size = 7.6, .Weight = "bold", .Color = "muted"}},
      {"emphasis", {.Weight = "semibold"}},
  };
  t.Row = TableRows(2);
  t.Grid = Grids(5, 3);
  return t;
}

Theme WorktimeTheme() {
  Theme t{.Font = kFont, .Size = 8.5, .Leading = 0.55, .Justify = false, .ParSpacing = 1.5, .Footer = "footer",
          .Divider = {.Width = 0.4, .Color = "rule"}};
  t.Palette = DefaultPalette();
  // "muted" is needed twice here, as a style of its own and as the text of the row that
  // WorktimeRows adds.
  t.Text = {
      {"footer", {.Size = 7, .Leading = 0.45, .Color = "muted"}},
      {"title", {.Size = 14, .Weight = "bold"}},
      {"subtitle", {.Size = 10}},
      {"subject", {.Size = 10}},
      {"sectionHeading", {.Size = 9.5, .Weight = "bold"}},
      {"orgName", {.Size = 9, .Weight = "bold"}},
      {"orgLine", {.Size = 7.4, .Color = "muted"}},
      {"muted", {.Color = "muted"}},
      {"strong", {.Weight = "bold"}},
      {"head", {.Size = 7.6, .Weight = "bold", .Color = "muted"}},
      {"emphasis", {.Weight = "semibold"}},
  };
  t.Row = WorktimeRows();
  t.Grid = Grids(2.4, 2);
  return t;
}

// Sets no footer, row styles or grids, so the names from TableRows and Grids are not available to
// a card. The divider's colour is written out, while the other themes name the palette entry
// "rule"; changing CardPalette leaves it as it is.
Theme CardTheme() {
  Theme t{.Font = kFont, .Size = 11, .Leading = 0.36, .Divider = {.Width = 8, .Color = "#3c69a0"}};
  t.Palette = CardPalette();
  t.Text = {
      {"wordmark", {.Size = 58, .Weight = "bold"}},
      {"wordmarkHero", {.Size = 176, .Weight = "bold"}},
      {"titleXL", {.Size = 104, .Weight = "bold"}},
      {"titleL", {.Size = 84, .Weight = "bold"}},
      {"titleM", {.Size = 64, .Weight = "bold"}},
      {"titleS", {.Size = 50, .Weight = "bold"}},
      {"tagline", {.Size = 30, .Color = "muted"}},
      {"title", {.Weight = "bold"}},
      {"subject", {}},
      {"muted", {.Color = "muted"}},
  };
  return t;
}

}  // namespace daze::builtins
