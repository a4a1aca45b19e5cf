// Layout documents: what a template becomes for one record, with every loop,
// condition, binding and style name resolved. Plain data; the JSON form is
// the codec's (print/render/codec.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "print/render/codec.h"
#include "print/render/template.h"
#include "print/render/theme.h"

namespace daze::render {

using LNode = OneOf<Family::kLayoutNode>;
using LSpan = OneOf<Family::kLayoutSpan>;
using LCell = Seq<LNode>;

// Title, Author and Epoch have no unset state of their own: a default one holds two empty strings
// and 0, and an Epoch of 0 is also the first second of 1970.
struct Meta {
  std::string Title;
  std::string Author;
  int64_t Epoch = 0;  // seconds since 1970-01-01 00:00 UTC
};

// Member types are written render::Meta and render::Page because each member has its type's name,
// which hides the type inside the struct.
struct Layout {
  render::Meta Meta;
  render::Page Page;  // always written
  Seq<LNode> FirstHeader;
  Seq<LNode> FirstFooter;
  Seq<LNode> Header;
  Seq<LNode> Footer;
  Seq<LNode> Body;
};

// stroke() in style.cc fills both fields, so the colour is already hexadecimal and no palette name
// reaches a layout.
struct Stroke {
  double Width = 0;   // pt
  std::string Color;  // hex colour
};

// Holds complete values, not overrides: baseText fills one from the theme and applyText lays a
// named style over a copy.
struct TextStyle {
  std::string Font;
  double Size = 0;     // pt
  double Leading = 0;  // em
  std::string Weight;
  std::string Color;  // hex colour
  bool Italic = false;
  bool Underline = false;
};

// An empty optional means no rule at all, which differs from a rule of width 0.
struct RowStyle {
  std::optional<Stroke> RuleAbove;
  std::optional<Stroke> RuleBelow;
  render::Inset Inset;
};

struct GridColumn {
  render::Width Width;
  std::string Align;
};

// Each cell is a whole sequence of nodes, so one cell can stack paragraphs or hold another grid.
struct GridRow {
  RowStyle Style;
  Seq<LCell> Cells;
};

// --- Layout nodes ---

struct Box {
  // The family declared here must match the table in registry.cc that lists the type, or the
  // program aborts when the tables are built.
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  std::string Dir;
  double Gap = 0;
  Seq<LNode> Children;
};

struct Para {
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  bool Justify = false;
  double Leading = 0;  // em; 0 for the engine's default
  Seq<LSpan> Spans;
};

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

// Head is kept apart from Rows and holds at most one row; without it the grid has only Rows.
struct Grid {
  static constexpr Family kFamily = Family::kLayoutNode;
  std::string ID;
  render::Place Place;
  Seq<GridColumn> Columns;
  double ColumnGap = 0;
  double RowGap = 0;
  std::optional<render::Stroke> Frame;
  std::optional<GridRow> Head;
  Seq<GridRow> Rows;
};

// --- Layout spans ---

struct Run {
  static constexpr Family kFamily = Family::kLayoutSpan;
  std::string Text;
  TextStyle Style;
  std::string Href;
};

// The L prefix keeps this apart from the template's PageNo in the same namespace; both are filed
// as "pageNo", in different families.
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

// The pointer's type picks the overload. Each record here has a matching DAZE_DESCRIBE entry in
// layout.cc, so a new record needs both.
const Descriptor& Describe(const Meta*);
const Descriptor& Describe(const Layout*);
const Descriptor& Describe(const Stroke*);
const Descriptor& Describe(const TextStyle*);
const Descriptor& Describe(const RowStyle*);
const Descriptor& Describe(const GridColumn*);
const Descriptor& Describe(const GridRow*);
const Descriptor& Describe(const Box*);
const Descriptor& Describe(const Para*);
const Descriptor& Describe(const Picture*);
const Descriptor& Describe(const Divider*);
const Descriptor& Describe(const Grid*);
const Descriptor& Describe(const Run*);
const Descriptor& Describe(const LPageNo*);
const Descriptor& Describe(const LPageCount*);
const Descriptor& Describe(const LBreak*);

}  // namespace daze::render
