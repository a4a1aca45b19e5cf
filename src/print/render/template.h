// Template documents: the page, the common part of nodes and the node, row,
// span and condition kinds. Plain data; the JSON form is the codec's
// (print/render/codec.h). Lengths in millimetres, text sizes in points.
#pragma once

#include <optional>
#include <string>

#include "base/core/error.h"
#include "print/render/codec.h"

namespace daze::render {

using TNode = OneOf<Family::kNode>;
using TRow = OneOf<Family::kRow>;
using TSpan = OneOf<Family::kSpan>;
using Cond = OneOf<Family::kCond>;
// One grid cell: a list of nodes.
using TCell = Seq<TNode>;

// A width: Unit "" automatic, "fr" a share of the free width, "mm" fixed.
struct Width {
  std::string Unit;
  double Value = 0;
};

struct Place {
  double SpaceBefore = 0;  // mm
  render::Width Width;
  std::string Align;  // "left|center|right" and/or "top|middle|bottom", blank separated
  bool Keep = false;
  bool BreakBefore = false;
};

// The common first part of every template node; its fields stand directly in
// the node's JSON object.
struct Base {
  std::string ID;
  std::string Name;
  render::Place Place;
};

struct Page {
  std::string Paper;  // empty: "a4"
  double MarginTop = 0;
  double MarginBottom = 0;
  double MarginLeft = 0;
  double MarginRight = 0;
  double FirstMarginTop = 0;  // 0: MarginTop
  double Width = 0;           // with Height above 0 replaces Paper
  double Height = 0;
  std::string Fill;       // "#rrggbb" or empty
  std::string BodyAlign;  // "", "top", "middle", "bottom"
};

struct TMeta {
  Seq<TSpan> Title;
  Seq<TSpan> Author;
};

struct Template {
  std::string Theme;
  TMeta Meta;
  render::Page Page;
  Seq<TNode> FirstHeader;
  Seq<TNode> FirstFooter;
  Seq<TNode> Header;
  Seq<TNode> Footer;
  Seq<TNode> Body;
};

// --- Parts of nodes (plain records) ---

struct ImageSource {
  std::string SHA;   // a stored image
  std::string Path;  // or an image value of the record
};

struct TColumn {
  render::Width Width;
  std::string Align;
  std::string Style;
};

struct Case {
  render::Cond Cond;
  Seq<TNode> Body;
};

struct StyleRule {
  render::Cond If;
  std::string Style;
};

struct SpanCase {
  render::Cond Cond;
  Seq<TSpan> Spans;
};

// --- Rows ---

struct Row {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  std::string Style;
  Seq<StyleRule> StyleIf;
  Seq<TCell> Cells;
};

struct EachRow {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  std::string Over;
  std::string As;
  Seq<TRow> Else;
  Seq<TRow> Rows;
};

struct IfRow {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  render::Cond Cond;
  Seq<TRow> Then;
  Seq<TRow> Else;
};

struct TableRows {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  std::string Path;
  std::string As;
  std::string Style;
  Seq<StyleRule> StyleIf;
};

// --- Nodes ---

struct TBox {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Dir;  // "row" side by side; "column" or empty stacked
  double Gap = 0;
  Seq<TNode> Children;
};

struct TPara {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Style;
  Seq<TSpan> Spans;
};

struct TPicture {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  ImageSource Src;
  double Width = 0;
  double Height = 0;
  std::string Fit;  // "contain" (also empty), "cover", "stretch"
};

struct TDivider {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
};

struct TGrid {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Style;
  Seq<TColumn> Columns;
  std::optional<Row> Head;  // a plain row, written without "k"
  Seq<TRow> Rows;
};

struct Each {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Over;
  std::string As;
  Seq<TNode> Sep;
  Seq<TNode> Else;
  Seq<TNode> Body;
};

struct If {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  render::Cond Cond;
  Seq<TNode> Then;
  Seq<TNode> Else;
};

struct Switch {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  Seq<Case> Cases;
  Seq<TNode> Default;
};

struct Slot {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Path;
  std::string Style;
};

// --- Spans ---

struct Lit {
  static constexpr Family kFamily = Family::kSpan;
  std::string Text;
  std::string Style;
  bool Bold = false;
  bool Italic = false;
  std::string Href;
};

struct Bind {
  static constexpr Family kFamily = Family::kSpan;
  std::string Path;
  std::string Style;
  std::string Format;
};

struct IfSpan {
  static constexpr Family kFamily = Family::kSpan;
  render::Cond Cond;
  Seq<TSpan> Then;
  Seq<TSpan> Else;
};

struct SwitchSpan {
  static constexpr Family kFamily = Family::kSpan;
  Seq<SpanCase> Cases;
  Seq<TSpan> Default;
};

struct EachSpan {
  static constexpr Family kFamily = Family::kSpan;
  std::string Over;
  std::string As;
  Seq<TSpan> Sep;
  Seq<TSpan> Spans;
};

struct PageNo {
  static constexpr Family kFamily = Family::kSpan;
  std::string Style;
};

struct PageCount {
  static constexpr Family kFamily = Family::kSpan;
  std::string Style;
};

struct Break {
  static constexpr Family kFamily = Family::kSpan;
};

// --- Conditions ---

struct Present {
  static constexpr Family kFamily = Family::kCond;
  std::string Path;
};

struct Not {
  static constexpr Family kFamily = Family::kCond;
  render::Cond Cond;
};

struct And {
  static constexpr Family kFamily = Family::kCond;
  Seq<render::Cond> Conds;
};

struct Or {
  static constexpr Family kFamily = Family::kCond;
  Seq<render::Cond> Conds;
};

struct First {
  static constexpr Family kFamily = Family::kCond;
  std::string As;
};

struct Last {
  static constexpr Family kFamily = Family::kCond;
  std::string As;
};

// Descriptors (template.cc).
const Descriptor& Describe(const Width*);
const Descriptor& Describe(const Place*);
const Descriptor& Describe(const Base*);
const Descriptor& Describe(const Page*);
const Descriptor& Describe(const TMeta*);
const Descriptor& Describe(const Template*);
const Descriptor& Describe(const ImageSource*);
const Descriptor& Describe(const TColumn*);
const Descriptor& Describe(const Case*);
const Descriptor& Describe(const StyleRule*);
const Descriptor& Describe(const SpanCase*);
const Descriptor& Describe(const Row*);
const Descriptor& Describe(const EachRow*);
const Descriptor& Describe(const IfRow*);
const Descriptor& Describe(const TableRows*);
const Descriptor& Describe(const TBox*);
const Descriptor& Describe(const TPara*);
const Descriptor& Describe(const TPicture*);
const Descriptor& Describe(const TDivider*);
const Descriptor& Describe(const TGrid*);
const Descriptor& Describe(const Each*);
const Descriptor& Describe(const If*);
const Descriptor& Describe(const Switch*);
const Descriptor& Describe(const Slot*);
const Descriptor& Describe(const Lit*);
const Descriptor& Describe(const Bind*);
const Descriptor& Describe(const IfSpan*);
const Descriptor& Describe(const SwitchSpan*);
const Descriptor& Describe(const EachSpan*);
const Descriptor& Describe(const PageNo*);
const Descriptor& Describe(const PageCount*);
const Descriptor& Describe(const Break*);
const Descriptor& Describe(const Present*);
const Descriptor& Describe(const Not*);
const Descriptor& Describe(const And*);
const Descriptor& Describe(const Or*);
const Descriptor& Describe(const First*);
const Descriptor& Describe(const Last*);

// Rich-text content may hold only nodes without template logic: dividers,
// boxes of such nodes, pictures of a fixed image, paragraphs of literal text,
// page numbers and line breaks, and grids of plain rows. A refusal names the
// ids of the admitted nodes around the offending element, outermost first.
Error CheckContentNode(const TNode& n);
Error CheckContentRow(const TRow& r);
Error CheckContentSpans(const Seq<TSpan>& spans);

}  // namespace daze::render
