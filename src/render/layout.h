// Layout documents: what a template becomes for one record, with every loop,
// condition, binding and style name resolved. Plain data; the JSON form is
// the codec's (render/codec.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "render/codec.h"
#include "render/template.h"
#include "render/theme.h"

namespace daze::render {

using LNode = OneOf<Family::kLayoutNode>;
using LSpan = OneOf<Family::kLayoutSpan>;
using LCell = List<LNode>;

// Title and Author are finished strings here, where the template's TMeta holds span lists still to
// be evaluated.
struct Meta {
  std::string Title;
  std::string Author;
  int64_t Epoch = 0;  // seconds since 1970-01-01 00:00 UTC
};

// Carries the same page and node lists as Template but no theme name, because styles are already
// written out in the nodes.
struct Layout {
  // The render:: qualifier is needed because the member has the same name as its type and hides it
  // inside the struct.
  render::Meta Meta;
  render::Page Page;  // always written
  List<LNode> FirstHeader;
  List<LNode> FirstFooter;
  List<LNode> Header;
  List<LNode> Footer;
  List<LNode> Body;
};

struct Stroke {
  double Width = 0;   // pt
  std::string Color;  // hex colour
};

// Held by value in each text run and page-number span, so a span can be drawn without looking up a
// style name.
struct TextStyle {
  std::string Font;
  double Size = 0;     // pt
  double Leading = 0;  // em
  std::string Weight;
  std::string Color;  // hex colour
  bool Italic = false;
  bool Underline = false;
};

// An absent rule is an empty optional, which stays distinct from a Stroke whose Width is 0.
struct RowStyle {
  std::optional<Stroke> RuleAbove;
  std::optional<Stroke> RuleBelow;
  render::Inset Inset;
};

struct GridColumn {
  render::Width Width;
  std::string Align;
};

// A cell is itself a list of layout nodes, so a grid can nest inside a cell of another grid.
struct GridRow {
  RowStyle Style;
  List<LCell> Cells;
};

// --- Layout nodes ---

struct Box {
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  std::string Dir;
  double Gap = 0;
  List<LNode> Children;
};

struct Para {
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  bool Justify = false;
  double Leading = 0;  // em; 0 for the engine's default
  List<LSpan> Spans;
};

// Only the image hash remains; a template's ImageSource may instead name a path into the record.
struct Picture {
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  std::string SHA;
  double Width = 0;
  double Height = 0;
  std::string Fit;
};

struct Divider {
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  render::Stroke Stroke;
};

// Rows are plain GridRow values, not a OneOf family as in TGrid, since row loops and conditions
// are already expanded: an EachRow with one plain row over three items becomes three entries.
struct Grid {
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  List<GridColumn> Columns;
  double ColumnGap = 0;
  double RowGap = 0;
  std::optional<render::Stroke> Frame;
  std::optional<GridRow> Head;
  List<GridRow> Rows;
};

// --- Layout spans ---

struct Run {
  static constexpr Family kFamily = Family::kLayoutSpan;
  std::string Text;
  TextStyle Style;
  std::string Href;
};

// Carries a style but no number, so the page number is still open at this stage; LPageCount does
// the same for the total.
struct LPageNo {
  static constexpr Family kFamily = Family::kLayoutSpan;
  TextStyle Style;
};

struct LPageCount {
  static constexpr Family kFamily = Family::kLayoutSpan;
  TextStyle Style;
};

struct LBreak {
  static constexpr Family kFamily = Family::kLayoutSpan;
};

// Overloads are picked by the pointer's static type, one for each struct above; a struct added
// here needs its own to be described.
const Record& Describe(const Meta*);
const Record& Describe(const Layout*);
const Record& Describe(const Stroke*);
const Record& Describe(const TextStyle*);
const Record& Describe(const RowStyle*);
const Record& Describe(const GridColumn*);
const Record& Describe(const GridRow*);
const Record& Describe(const Box*);
const Record& Describe(const Para*);
const Record& Describe(const Picture*);
const Record& Describe(const Divider*);
const Record& Describe(const Grid*);
const Record& Describe(const Run*);
const Record& Describe(const LPageNo*);
const Record& Describe(const LPageCount*);
const Record& Describe(const LBreak*);

}  // namespace daze::render
